// IOrvaneFingerprintDaemonExt of the example daemon: settings of the
// simulated sensor, enumeration, lockout, and the status dump reported on
// the client's IOrvaneFingerprintDaemonExtCallback.
#include "FingerprintServices.h"

#include "ExampleProtocol.h"

namespace fingerprint_example {

using Callback = fp::IOrvaneFingerprintDaemonExtCallback;
using Settings = FingerprintDevice::Settings;

FingerprintDaemonExt::FingerprintDaemonExt(const sp<FingerprintDevice>& device)
    : mDevice(device) {}

Return<void> FingerprintDaemonExt::initCallback(const sp<Callback>& callback) {
    mCallback->set(callback);
    return ::android::hardware::Void();
}

template <typename Change>
int32_t FingerprintDaemonExt::setting(Change&& change) {
    mDevice->changeSettings(std::forward<Change>(change));
    return kOk;
}

Return<int32_t> FingerprintDaemonExt::setSafeClass(uint32_t safeClass) {
    return setting([=](Settings& s) { s.safeClass = safeClass; });
}

Return<int32_t> FingerprintDaemonExt::navigate(uint32_t navConfig) {
    return setting([=](Settings& s) { s.navigation = navConfig; });
}

Return<int32_t> FingerprintDaemonExt::stopNavigation() {
    return setting([](Settings& s) { s.navigation = 0; });
}

// The flags are bytes, not booleans: every value is kept as it came.
Return<int32_t> FingerprintDaemonExt::enableFingerprintModule(uint8_t enableFlag) {
    return setting([=](Settings& s) { s.fingerprintModule = enableFlag; });
}

Return<int32_t> FingerprintDaemonExt::cameraCapture() {
    return setting([](Settings& s) { s.cameraCapturing = true; });
}

Return<int32_t> FingerprintDaemonExt::stopCameraCapture() {
    return setting([](Settings& s) { s.cameraCapturing = false; });
}

Return<int32_t> FingerprintDaemonExt::enableFfFeature(uint8_t enableFlag) {
    return setting([=](Settings& s) { s.ffFeature = enableFlag; });
}

Return<int32_t> FingerprintDaemonExt::screenOn() {
    return setting([](Settings& s) { s.screenOn = true; });
}

Return<int32_t> FingerprintDaemonExt::screenOff() {
    return setting([](Settings& s) { s.screenOn = false; });
}

Return<int32_t> FingerprintDaemonExt::enumerate() {
    return mDevice->fingerCount();
}

Return<int32_t> FingerprintDaemonExt::reset_lockout() {
    mDevice->setLockedOut(false);
    return kOk;
}

Return<int32_t> FingerprintDaemonExt::dumpCmd(uint32_t cmdId, const hidl_vec<uint8_t>& param) {
    if (cmdId != kDumpStatus) return kErrInvalid;
    std::string text = mDevice->status();
    if (param.size() != 0) text += " param=" + std::to_string(param.size()) + " bytes";
    const std::vector<uint8_t> dump(text.begin(), text.end());
    // Reported from inside the call, before the answer: the client's thread
    // still waits in dumpCmd while the oneway onDump is on its way. The
    // client receives it on one of its own threads (or, in process, on the
    // callback wrapper's queue) and must not expect it before or after the
    // answer in particular.
    mCallback->send("onDump", [&](Callback& cb) {
        return cb.onDump(kDeviceId, static_cast<int32_t>(cmdId), dump);
    });
    return kOk;
}

Return<int32_t> FingerprintDaemonExt::lockout() {
    return mDevice->lockedOut() ? kLockoutSeconds : kNotLockedOut;
}

Return<int32_t> FingerprintDaemonExt::pauseEnroll() {
    return setting([](Settings& s) { s.enrollPaused = true; });
}

Return<int32_t> FingerprintDaemonExt::resumeEnroll() {
    return setting([](Settings& s) { s.enrollPaused = false; });
}

}  // namespace fingerprint_example
