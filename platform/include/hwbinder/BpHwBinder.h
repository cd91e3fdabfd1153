// BpHwBinder: a reference to an object of another process, by the handle
// that the transport gave this process for it. transact() sends through the
// calling thread's connection (IPCThreadState); death notices arrive from the
// transport and are passed on to the linked recipients exactly once.
#pragma once

#include <mutex>
#include <vector>

#include <hwbinder/IBinder.h>

namespace android {
namespace hardware {

class BpHwBinder : public IBinder {
public:
    explicit BpHwBinder(int32_t handle);

    int32_t handle() const { return mHandle; }

    status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0,
                      TransactCallback callback = nullptr) override;
    status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie = nullptr,
                         uint32_t flags = 0) override;
    status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = nullptr,
                           uint32_t flags = 0, wp<DeathRecipient>* outRecipient = nullptr) override;

    void attachObject(const void* objectID, void* object, void* cleanupCookie,
                      object_cleanup_func func) override;
    void* findObject(const void* objectID) const override;
    void detachObject(const void* objectID) override;

    BpHwBinder* remoteBinder() override;

    // True once the transport reported the object's process dead.
    bool isDead() const;

    // Called by the transport when the object's process died: marks the
    // binder dead and tells every linked recipient once. Later calls do nothing.
    void sendObituary();

protected:
    ~BpHwBinder() override;
    void onFirstRef() override;
    void onLastStrongRef(const void* id) override;

    // Hooks for the transport behind this reference. The defaults talk to the
    // process's broker connection; a loopback binder overrides them.
    virtual status_t transactRemote(uint32_t code, const Parcel& data, Parcel* reply,
                                    uint32_t flags);
    // Called when the first recipient is linked / the last one unlinked.
    virtual status_t requestDeathNotification();
    virtual void clearDeathNotification();

private:
    struct Obituary {
        wp<DeathRecipient> recipient;
        void* cookie;
        uint32_t flags;
    };

    const int32_t mHandle;
    // Serialises link and unlink, so that the first link and the last unlink
    // talk to the transport one at a time; held while they do, which is why
    // sendObituary never takes it.
    std::mutex mLinkLock;
    // Guards the state below; never held while calling out.
    mutable std::mutex mLock;
    bool mAlive = true;
    bool mObitsSent = false;
    std::vector<Obituary> mObituaries;
    details::BinderObjectTable mObjects;
};

}  // namespace hardware
}  // namespace android
