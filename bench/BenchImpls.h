// The implementations the benchmarks call: a daemon whose testCmd answers
// at once, and a client callback that counts the events it receives.
#pragma once

#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemon.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonCallback.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace fpbench {

using ::android::sp;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::
        IOrvaneFingerprintDaemon;
using ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::
        IOrvaneFingerprintDaemonCallback;

// testCmd answers the vector's size; initCallback keeps the callback.
class EchoDaemon : public IOrvaneFingerprintDaemon {
public:
    Return<void> initCallback(const sp<IOrvaneFingerprintDaemonCallback>& cb) override {
        std::lock_guard<std::mutex> lock(mLock);
        mCallback = cb;
        return Void();
    }
    Return<int32_t> testCmd(uint32_t /*cmdId*/, const hidl_vec<uint8_t>& data) override {
        return static_cast<int32_t>(data.size());
    }
    sp<IOrvaneFingerprintDaemonCallback> callback() {
        std::lock_guard<std::mutex> lock(mLock);
        return mCallback;
    }

private:
    std::mutex mLock;
    sp<IOrvaneFingerprintDaemonCallback> mCallback;
};

// Counts onAcquired and onTestCmd events. Runs on the hwbinder thread that
// delivers them; waitFor() runs on the benchmark's thread.
class CountingCallback : public IOrvaneFingerprintDaemonCallback {
public:
    Return<void> onEnrollResult(int64_t, int32_t, int32_t, int32_t) override { return Void(); }
    Return<void> onAcquired(int64_t, int32_t) override { return count(); }
    Return<void> onAuthenticated(int64_t, int32_t, int32_t, const hidl_vec<uint8_t>&) override {
        return Void();
    }
    Return<void> onError(int64_t, int32_t) override { return Void(); }
    Return<void> onRemoved(int64_t, int32_t, int32_t) override { return Void(); }
    Return<void> onTestCmd(int64_t, int32_t, const hidl_vec<uint8_t>&) override { return count(); }

    uint64_t received() const { return mReceived.load(); }
    // Waits until `target` events have arrived in total; false on timeout.
    bool waitFor(uint64_t target, std::chrono::milliseconds timeout) {
        mTarget.store(target);  // seq_cst with count(): one of the two sees the other
        std::unique_lock<std::mutex> lock(mLock);
        return mArrived.wait_for(lock, timeout, [&] { return received() >= target; });
    }

private:
    Return<void> count() {
        uint64_t n = mReceived.fetch_add(1) + 1;
        if (n >= mTarget.load()) {
            std::lock_guard<std::mutex> lock(mLock);
            mArrived.notify_all();
        }
        return Void();
    }

    std::atomic<uint64_t> mReceived{0};
    std::atomic<uint64_t> mTarget{UINT64_MAX};
    std::mutex mLock;
    std::condition_variable mArrived;
};

}  // namespace fpbench
