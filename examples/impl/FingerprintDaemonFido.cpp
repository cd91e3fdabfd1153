// IOrvaneFingerprintDaemonFido of the example daemon: FIDO authentication
// over the enrolled fingers, reported on the client's
// IOrvaneFingerprintDaemonFidoCallback.
#include "FingerprintServices.h"

#include <algorithm>

#include "ExampleProtocol.h"

namespace fingerprint_example {

using Target = EventTarget<fp::IOrvaneFingerprintDaemonFidoCallback>;
using Callback = fp::IOrvaneFingerprintDaemonFidoCallback;

FingerprintDaemonFido::FingerprintDaemonFido(const sp<FingerprintDevice>& device)
    : mDevice(device) {}

Return<void> FingerprintDaemonFido::initCallback(const sp<Callback>& callback) {
    mCallback->set(callback);
    return ::android::hardware::Void();
}

Return<int32_t> FingerprintDaemonFido::authenticateFido(uint32_t groupId,
                                                        const hidl_vec<uint8_t>& aaid,
                                                        const hidl_vec<uint8_t>& finalChallenge) {
    FingerprintDevice::Finger finger{0, 0};
    std::vector<uint8_t> uvt;
    if (mDevice->firstFingerOf(static_cast<int32_t>(groupId), &finger)) {
        // The user verification token that a real daemon would sign in its
        // trusted application: here the request itself, copied out of the
        // call's arguments.
        uvt.assign(aaid.begin(), aaid.end());
        uvt.insert(uvt.end(), finalChallenge.begin(), finalChallenge.end());
    }
    reportLater(*mDevice, mCallback, [finger, uvt](const Target& client) {
        client.send("onAuthenticatedFido", [&](Callback& cb) {
            return cb.onAuthenticatedFido(kDeviceId, finger.fingerId, uvt);
        });
    });
    return kOk;
}

Return<int32_t> FingerprintDaemonFido::stopAuthenticateFido() {
    return kOk;
}

Return<int32_t> FingerprintDaemonFido::isIdValid(uint32_t groupId, uint32_t fingerId) {
    return mDevice->isEnrolled(static_cast<int32_t>(groupId), static_cast<int32_t>(fingerId))
               ? kIdValid
               : kIdInvalid;
}

// The results go through _hidl_cb, exactly once and before returning. Over
// hwbinder the library sends the reply from inside that call; the vectors
// passed to it need to live only until it returns.
Return<void> FingerprintDaemonFido::getIdList(uint32_t groupId, getIdList_cb _hidl_cb) {
    const hidl_vec<int32_t> ids = mDevice->fingersOf(static_cast<int32_t>(groupId));
    _hidl_cb(kOk, ids);
    return ::android::hardware::Void();
}

Return<void> FingerprintDaemonFido::invokeFidoCommand(const hidl_vec<uint8_t>& inBuf,
                                                      invokeFidoCommand_cb _hidl_cb) {
    hidl_vec<uint8_t> outBuf(inBuf.size());
    std::reverse_copy(inBuf.begin(), inBuf.end(), outBuf.begin());
    _hidl_cb(kOk, outBuf);
    return ::android::hardware::Void();
}

}  // namespace fingerprint_example
