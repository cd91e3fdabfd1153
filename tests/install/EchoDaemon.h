// The consumer's daemon: IOrvaneFingerprintDaemon implemented against the
// installed headers only, served by echo_daemon and loaded in process from
// the -impl library.
//
// testCmd(cmdId, data) answers cmdId plus the sum of the bytes of data and
// reports onTestCmd(pid of the serving process, cmdId, data reversed) on the
// callback given last to initCallback. The client checks both, and from the
// pid whether the call ran in its own process.
#pragma once

#include <unistd.h>

#include <mutex>
#include <vector>

#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemon.h>

namespace consumer {

namespace fp = ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1;
using ::android::sp;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;

// What the client expects testCmd to answer.
inline int32_t expectedResult(uint32_t cmdId, const std::vector<uint8_t>& data) {
    int32_t sum = static_cast<int32_t>(cmdId);
    for (uint8_t b : data) sum += b;
    return sum;
}

class EchoDaemon : public fp::IOrvaneFingerprintDaemon {
public:
    Return<void> initCallback(const sp<fp::IOrvaneFingerprintDaemonCallback>& callback) override {
        std::lock_guard<std::mutex> guard(mLock);
        mCallback = callback;
        return ::android::hardware::Void();
    }

    Return<int32_t> testCmd(uint32_t cmdId, const hidl_vec<uint8_t>& data) override {
        const std::vector<uint8_t> bytes = data;
        sp<fp::IOrvaneFingerprintDaemonCallback> callback;
        {
            std::lock_guard<std::mutex> guard(mLock);
            callback = mCallback;
        }
        // Oneway: queued for the client, called without the lock held.
        if (callback != nullptr) {
            const std::vector<uint8_t> reversed(bytes.rbegin(), bytes.rend());
            const Return<void> sent =
                    callback->onTestCmd(getpid(), static_cast<int32_t>(cmdId), reversed);
            if (!sent.isOk()) return -1;
        }
        return expectedResult(cmdId, bytes);
    }

private:
    std::mutex mLock;
    sp<fp::IOrvaneFingerprintDaemonCallback> mCallback;
};

}  // namespace consumer
