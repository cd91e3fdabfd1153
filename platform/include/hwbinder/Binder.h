// BHwBinder: a local object that serves transactions. The transport hands
// every incoming transaction to transact(), which passes it to onTransact().
// For a two-way call the reply goes back to the caller when onTransact calls
// the reply callback, or, if it never does, once onTransact has returned
// (carrying onTransact's error status when that is not OK).
#pragma once

#include <hwbinder/IBinder.h>

namespace android {
namespace hardware {

class BHwBinder : public IBinder {
public:
    BHwBinder();

    // Rewinds `data` and runs onTransact on the calling thread with a reply
    // callback that rewinds the reply and passes it to `callback`. When
    // onTransact returns OK for a two-way call without having called it, the
    // filled reply is passed to `callback` then. Returns onTransact's status.
    status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0,
                      TransactCallback callback = nullptr) final;

    // Local objects cannot die apart from their process: INVALID_OPERATION.
    status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie = nullptr,
                         uint32_t flags = 0) override;
    status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = nullptr,
                           uint32_t flags = 0, wp<DeathRecipient>* outRecipient = nullptr) override;

    void attachObject(const void* objectID, void* object, void* cleanupCookie,
                      object_cleanup_func func) override;
    void* findObject(const void* objectID) const override;
    void detachObject(const void* objectID) override;

    BHwBinder* localBinder() override;

    // The scheduling policy and priority the transport should give threads
    // that serve this object.
    int getMinSchedulingPolicy() const { return schedPolicy; }
    int getMinSchedulingPriority() const { return schedPriority; }

protected:
    ~BHwBinder() override;
    virtual status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                uint32_t flags = 0, TransactCallback callback = nullptr);

    int schedPolicy;
    int schedPriority;

private:
    details::BinderObjectTable mObjects;
};

}  // namespace hardware
}  // namespace android
