// IOrvaneFingerprintDaemon of the example daemon: test commands whose
// outcome is reported on the client's IOrvaneFingerprintDaemonCallback.
#include "FingerprintServices.h"

#include "ExampleProtocol.h"

namespace fingerprint_example {

using Target = EventTarget<fp::IOrvaneFingerprintDaemonCallback>;
using Callback = fp::IOrvaneFingerprintDaemonCallback;

FingerprintDaemon::FingerprintDaemon(const sp<FingerprintDevice>& device) : mDevice(device) {}

Return<void> FingerprintDaemon::initCallback(const sp<Callback>& callback) {
    // Over hwbinder `callback` is a proxy of the client's object; in process
    // it is the passthrough wrapper around it, which queues our events.
    mCallback->set(callback);
    return ::android::hardware::Void();
}

Return<int32_t> FingerprintDaemon::testCmd(uint32_t cmdId, const hidl_vec<uint8_t>& data) {
    // `data` lies in the request and goes with it: the events get a copy.
    const std::vector<uint8_t> bytes = data;
    int32_t result = kOk;
    switch (cmdId) {
        case kCmdEnroll:
            result = enroll(bytes);
            break;
        case kCmdAuthenticate:
            authenticate(bytes);
            break;
        case kCmdRemove:
            remove(bytes);
            break;
        case kCmdError:
            error(bytes);
            break;
        default:
            result = kErrInvalid;
            break;
    }
    // Every command, known or not, ends its events with an echo of its data.
    const int32_t cmd = static_cast<int32_t>(cmdId);
    reportLater(*mDevice, mCallback, [cmd, bytes](const Target& client) {
        client.send("onTestCmd", [&](Callback& cb) { return cb.onTestCmd(kDeviceId, cmd, bytes); });
    });
    return result;
}

int32_t FingerprintDaemon::enroll(const std::vector<uint8_t>& data) {
    const int32_t groupId = data.empty() ? 0 : data[0];
    FingerprintDevice::Finger finger{};
    if (!mDevice->enroll(groupId, &finger)) {
        reportLater(*mDevice, mCallback, [](const Target& client) {
            client.send("onError", [](Callback& cb) { return cb.onError(kDeviceId, kErrorNoSpace); });
        });
        return kErrNoSpace;
    }
    // One touch per step: the sensor acquires an image, the template grows.
    reportLater(*mDevice, mCallback, [finger](const Target& client) {
        for (int32_t remaining = kEnrollSteps - 1; remaining >= 0; --remaining) {
            client.send("onAcquired",
                      [](Callback& cb) { return cb.onAcquired(kDeviceId, kAcquiredGood); });
            client.send("onEnrollResult", [&](Callback& cb) {
                return cb.onEnrollResult(kDeviceId, finger.fingerId, finger.groupId, remaining);
            });
        }
    });
    return kOk;
}

void FingerprintDaemon::authenticate(const std::vector<uint8_t>& data) {
    FingerprintDevice::Finger finger{0, 0};  // id 0: not recognised
    std::vector<uint8_t> token;
    if (mDevice->firstFinger(&finger)) {
        // The token binds the operation to the finger: operation id, then
        // the finger id (little-endian).
        token = data;
        for (int shift = 0; shift < 32; shift += 8) {
            token.push_back(static_cast<uint8_t>(static_cast<uint32_t>(finger.fingerId) >> shift));
        }
    }
    reportLater(*mDevice, mCallback, [finger, token](const Target& client) {
        client.send("onAcquired", [](Callback& cb) { return cb.onAcquired(kDeviceId, kAcquiredGood); });
        client.send("onAuthenticated", [&](Callback& cb) {
            return cb.onAuthenticated(kDeviceId, finger.fingerId, finger.groupId, token);
        });
    });
}

void FingerprintDaemon::remove(const std::vector<uint8_t>& data) {
    const int32_t fingerId = data.empty() ? 0 : data[0];
    const std::vector<FingerprintDevice::Finger> removed = mDevice->remove(fingerId);
    reportLater(*mDevice, mCallback, [removed](const Target& client) {
        for (const FingerprintDevice::Finger& f : removed) {
            client.send("onRemoved", [&](Callback& cb) {
                return cb.onRemoved(kDeviceId, f.fingerId, f.groupId);
            });
        }
    });
}

void FingerprintDaemon::error(const std::vector<uint8_t>& data) {
    const int32_t code = data.empty() ? kErrorHwUnavailable : data[0];
    if (code == kErrorLockout) mDevice->setLockedOut(true);
    reportLater(*mDevice, mCallback, [code](const Target& client) {
        client.send("onError", [&](Callback& cb) { return cb.onError(kDeviceId, code); });
    });
}

}  // namespace fingerprint_example
