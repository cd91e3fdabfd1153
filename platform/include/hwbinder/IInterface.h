// IInterface and BpInterface: how an interface object and its binder find
// each other. IInterface::asBinder gives the binder an object travels as: a
// proxy's remote binder (BpInterface::onAsBinder).
#pragma once

#include <hwbinder/IBinder.h>

namespace android {
namespace hardware {

class IInterface : public virtual RefBase {
public:
    IInterface();
    static sp<IBinder> asBinder(const IInterface*);
    static sp<IBinder> asBinder(const sp<IInterface>&);

protected:
    virtual ~IInterface();
    virtual IBinder* onAsBinder() = 0;
};

// Holds a proxy's remote binder for the proxy's whole life: the binder is
// strongly referenced from the proxy's construction until its destruction, so
// remote() is valid in every method and in the destructors of subclasses.
class BpHwRefBase : public virtual RefBase {
protected:
    explicit BpHwRefBase(const sp<IBinder>& o);
    ~BpHwRefBase() override;
    void onFirstRef() override;
    void onLastStrongRef(const void* id) override;
    bool onIncStrongAttempted(uint32_t flags, const void* id) override;

public:
    inline IBinder* remote() const { return mRemote; }

private:
    BpHwRefBase(const BpHwRefBase& o) = delete;
    BpHwRefBase& operator=(const BpHwRefBase& o) = delete;

    IBinder* const mRemote;
};

template <typename INTERFACE>
class BpInterface : public INTERFACE, public IInterface, public BpHwRefBase {
public:
    explicit BpInterface(const sp<IBinder>& remote);

protected:
    IBinder* onAsBinder() override;
};

template <typename INTERFACE>
inline BpInterface<INTERFACE>::BpInterface(const sp<IBinder>& remote) : BpHwRefBase(remote) {}

template <typename INTERFACE>
inline IBinder* BpInterface<INTERFACE>::onAsBinder() {
    return remote();
}

}  // namespace hardware
}  // namespace android
