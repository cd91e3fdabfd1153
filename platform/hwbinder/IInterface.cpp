// IInterface and BpHwRefBase: how an interface object and its binder find
// each other.
#include <hwbinder/IInterface.h>

namespace android {
namespace hardware {

IInterface::IInterface() {}

IInterface::~IInterface() {}

sp<IBinder> IInterface::asBinder(const IInterface* iface) {
    if (iface == nullptr) return nullptr;
    return const_cast<IInterface*>(iface)->onAsBinder();
}

sp<IBinder> IInterface::asBinder(const sp<IInterface>& iface) {
    return asBinder(iface.get());
}

BpHwRefBase::BpHwRefBase(const sp<IBinder>& o) : mRemote(o.get()) {
    // Released by the destructor only: a proxy being torn down (its last
    // strong reference gone, subclass destructors running) still has it.
    if (mRemote != nullptr) mRemote->incStrong(this);
}

BpHwRefBase::~BpHwRefBase() {
    if (mRemote != nullptr) mRemote->decStrong(this);
}

void BpHwRefBase::onFirstRef() {
    // Nothing to acquire: the remote binder is held since construction.
    RefBase::onFirstRef();
}

void BpHwRefBase::onLastStrongRef(const void* id) {
    // Nothing to release yet: the destructor, which follows, does that.
    RefBase::onLastStrongRef(id);
}

bool BpHwRefBase::onIncStrongAttempted(uint32_t flags, const void* id) {
    // Reviving the proxy is safe only while it still has its remote binder,
    // which it keeps until it is destroyed.
    return mRemote != nullptr && RefBase::onIncStrongAttempted(flags, id);
}

}  // namespace hardware
}  // namespace android
