// Recording implementations of the core daemon interface and its callback.
#pragma once

#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemon.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonCallback.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "FrameTestSupport.h"

namespace fptest {

using ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::
        IOrvaneFingerprintDaemon;
using ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::
        IOrvaneFingerprintDaemonCallback;

class RecordingDaemon : public IOrvaneFingerprintDaemon {
public:
    CallLog log;
    Status initCallbackStatus;  // what initCallback returns
    Status testCmdStatus;       // a failure here is what testCmd returns
    std::atomic<int32_t> testCmdResult{0};
    // Runs inside initCallback with the callback received (e.g. to call it back).
    std::function<void(const sp<IOrvaneFingerprintDaemonCallback>&)> onInitCallback;

    sp<IOrvaneFingerprintDaemonCallback> callback() {
        std::lock_guard<std::mutex> lock(mLock);
        return mCallback;
    }
    // The address of the last testCmd vector's elements, as the implementation saw them.
    const void* lastDataAddress() const { return mLastData.load(); }

    Return<void> initCallback(const sp<IOrvaneFingerprintDaemonCallback>& cb) override {
        {
            std::lock_guard<std::mutex> lock(mLock);
            mCallback = cb;
        }
        log.add({"initCallback", {cb != nullptr}, {}, currentTid()});
        if (onInitCallback) onInitCallback(cb);
        return initCallbackStatus;
    }

    Return<int32_t> testCmd(uint32_t cmdId, const hidl_vec<uint8_t>& data) override {
        mLastData.store(data.data());
        log.add({"testCmd", {cmdId}, {widen(data)}, currentTid()});
        if (!testCmdStatus.isOk()) return testCmdStatus;
        return testCmdResult.load();
    }

private:
    std::mutex mLock;
    sp<IOrvaneFingerprintDaemonCallback> mCallback;
    std::atomic<const void*> mLastData{nullptr};
};

class RecordingCallback : public IOrvaneFingerprintDaemonCallback {
public:
    CallLog log;
    // Runs at the start of every event (e.g. to block the queue).
    std::function<void()> beforeEvent;
    Status result;  // what every event returns

    Return<void> onEnrollResult(int64_t devId, int32_t fingerId, int32_t groupId,
                                int32_t remaining) override {
        return record({"onEnrollResult", {devId, fingerId, groupId, remaining}, {}, 0});
    }
    Return<void> onAcquired(int64_t devId, int32_t acquiredInfo) override {
        return record({"onAcquired", {devId, acquiredInfo}, {}, 0});
    }
    Return<void> onAuthenticated(int64_t devId, int32_t fingerId, int32_t groupId,
                                 const hidl_vec<uint8_t>& token) override {
        return record({"onAuthenticated", {devId, fingerId, groupId}, {widen(token)}, 0});
    }
    Return<void> onError(int64_t devId, int32_t error) override {
        return record({"onError", {devId, error}, {}, 0});
    }
    Return<void> onRemoved(int64_t devId, int32_t fingerId, int32_t groupId) override {
        return record({"onRemoved", {devId, fingerId, groupId}, {}, 0});
    }
    Return<void> onTestCmd(int64_t devId, int32_t cmdId, const hidl_vec<uint8_t>& r) override {
        return record({"onTestCmd", {devId, cmdId}, {widen(r)}, 0});
    }

private:
    Return<void> record(Call call) {
        if (beforeEvent) beforeEvent();
        call.tid = currentTid();
        log.add(std::move(call));
        return result;
    }
};

// The recording implementation of each interface, for typed tests.
template <typename I>
struct ImplFor;
template <>
struct ImplFor<IOrvaneFingerprintDaemon> {
    using type = RecordingDaemon;
};
template <>
struct ImplFor<IOrvaneFingerprintDaemonCallback> {
    using type = RecordingCallback;
};

}  // namespace fptest
