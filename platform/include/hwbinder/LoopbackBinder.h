// A loopback binder: a reference to a local BHwBinder that behaves as if the
// object lived in another process. Every request and reply crosses in its
// byte form and is rebuilt (and validated) on the other side; a local binder
// object inside a parcel arrives on the other side as a new loopback binder,
// and a loopback binder arrives as the local object it stands for. It can be
// made to die: linked recipients are then told once, and later transactions
// fail with DEAD_OBJECT.
//
// This lets proxies, stubs and parcels be exercised end to end inside one
// process (tests, examples); across processes the broker plays the same part.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include <hwbinder/BpHwBinder.h>

namespace android {
namespace hardware {

class LoopbackBinder : public BpHwBinder {
public:
    explicit LoopbackBinder(const sp<IBinder>& target);

    const sp<IBinder>& target() const { return mTarget; }

    // Makes the "remote process" of this binder die.
    void kill();

    // What crossed most recently, for tests: the request's and the reply's byte forms.
    std::vector<uint8_t> lastRequestBytes() const;
    std::vector<uint8_t> lastReplyBytes() const;
    size_t transactionCount() const;

    // Makes the next link requests fail with `status` (OK restores normal links).
    void failLinksWith(status_t status);

protected:
    status_t transactRemote(uint32_t code, const Parcel& data, Parcel* reply,
                            uint32_t flags) override;
    status_t requestDeathNotification() override;
    void clearDeathNotification() override;

private:
    sp<IBinder> mTarget;
    mutable std::mutex mStatsLock;
    std::vector<uint8_t> mLastRequest;
    std::vector<uint8_t> mLastReply;
    size_t mTransactions = 0;
    std::atomic<status_t> mLinkStatus{OK};
};

}  // namespace hardware
}  // namespace android
