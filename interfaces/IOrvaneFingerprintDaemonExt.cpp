#include <frame/Methods.h>
#include <frame/Registration.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonExt.h>

namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1 {

using ::android::sp;
using ::android::hardware::hidl_vec;
using ::android::hardware::HidlInstrumentor;
using ::android::hardware::IInterface;
using ::android::hardware::Return;

namespace {
namespace methods {
FP_METHOD(IOrvaneFingerprintDaemonExt, initCallback, 1, TwoWay);
FP_METHOD(IOrvaneFingerprintDaemonExt, setSafeClass, 2, TwoWay);
FP_METHOD(IOrvaneFingerprintDaemonExt, navigate, 3, TwoWay);
FP_METHOD(IOrvaneFingerprintDaemonExt, stopNavigation, 4, TwoWay);
FP_METHOD(IOrvaneFingerprintDaemonExt, enableFingerprintModule, 5, TwoWay);
FP_METHOD(IOrvaneFingerprintDaemonExt, cameraCapture, 6, TwoWay);
FP_METHOD(IOrvaneFingerprintDaemonExt, stopCameraCapture, 7, TwoWay);
FP_METHOD(IOrvaneFingerprintDaemonExt, enableFfFeature, 8, TwoWay);
FP_METHOD(IOrvaneFingerprintDaemonExt, screenOn, 9, TwoWay);
FP_METHOD(IOrvaneFingerprintDaemonExt, screenOff, 10, TwoWay);
FP_METHOD(IOrvaneFingerprintDaemonExt, enumerate, 11, TwoWay);
FP_METHOD(IOrvaneFingerprintDaemonExt, reset_lockout, 12, TwoWay);
FP_METHOD(IOrvaneFingerprintDaemonExt, dumpCmd, 13, TwoWay);
FP_METHOD(IOrvaneFingerprintDaemonExt, lockout, 14, TwoWay);
FP_METHOD(IOrvaneFingerprintDaemonExt, pauseEnroll, 15, TwoWay);
FP_METHOD(IOrvaneFingerprintDaemonExt, resumeEnroll, 16, TwoWay);
}  // namespace methods

using Bn = BnHwOrvaneFingerprintDaemonExt;
constexpr frame::StubEntry kDispatch[] = {
        frame::entry<methods::initCallback>(&Bn::_hidl_initCallback),
        frame::entry<methods::setSafeClass>(&Bn::_hidl_setSafeClass),
        frame::entry<methods::navigate>(&Bn::_hidl_navigate),
        frame::entry<methods::stopNavigation>(&Bn::_hidl_stopNavigation),
        frame::entry<methods::enableFingerprintModule>(&Bn::_hidl_enableFingerprintModule),
        frame::entry<methods::cameraCapture>(&Bn::_hidl_cameraCapture),
        frame::entry<methods::stopCameraCapture>(&Bn::_hidl_stopCameraCapture),
        frame::entry<methods::enableFfFeature>(&Bn::_hidl_enableFfFeature),
        frame::entry<methods::screenOn>(&Bn::_hidl_screenOn),
        frame::entry<methods::screenOff>(&Bn::_hidl_screenOff),
        frame::entry<methods::enumerate>(&Bn::_hidl_enumerate),
        frame::entry<methods::reset_lockout>(&Bn::_hidl_reset_lockout),
        frame::entry<methods::dumpCmd>(&Bn::_hidl_dumpCmd),
        frame::entry<methods::lockout>(&Bn::_hidl_lockout),
        frame::entry<methods::pauseEnroll>(&Bn::_hidl_pauseEnroll),
        frame::entry<methods::resumeEnroll>(&Bn::_hidl_resumeEnroll),
};
}  // namespace

FP_INTERFACE_DEFINE(IOrvaneFingerprintDaemonExt)

// Client proxy.

Return<void> BpHwOrvaneFingerprintDaemonExt::_hidl_initCallback(
        IInterface* _hidl_this, HidlInstrumentor*,
        const sp<IOrvaneFingerprintDaemonExtCallback>& callback) {
    return frame::marshal<methods::initCallback>(_hidl_this, callback);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::_hidl_setSafeClass(IInterface* _hidl_this,
                                                                   HidlInstrumentor*,
                                                                   uint32_t safeClass) {
    return frame::marshal<methods::setSafeClass>(_hidl_this, safeClass);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::_hidl_navigate(IInterface* _hidl_this,
                                                               HidlInstrumentor*,
                                                               uint32_t navConfig) {
    return frame::marshal<methods::navigate>(_hidl_this, navConfig);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::_hidl_stopNavigation(IInterface* _hidl_this,
                                                                     HidlInstrumentor*) {
    return frame::marshal<methods::stopNavigation>(_hidl_this);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::_hidl_enableFingerprintModule(
        IInterface* _hidl_this, HidlInstrumentor*, uint8_t enableFlag) {
    return frame::marshal<methods::enableFingerprintModule>(_hidl_this, enableFlag);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::_hidl_cameraCapture(IInterface* _hidl_this,
                                                                    HidlInstrumentor*) {
    return frame::marshal<methods::cameraCapture>(_hidl_this);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::_hidl_stopCameraCapture(IInterface* _hidl_this,
                                                                        HidlInstrumentor*) {
    return frame::marshal<methods::stopCameraCapture>(_hidl_this);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::_hidl_enableFfFeature(IInterface* _hidl_this,
                                                                      HidlInstrumentor*,
                                                                      uint8_t enableFlag) {
    return frame::marshal<methods::enableFfFeature>(_hidl_this, enableFlag);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::_hidl_screenOn(IInterface* _hidl_this,
                                                               HidlInstrumentor*) {
    return frame::marshal<methods::screenOn>(_hidl_this);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::_hidl_screenOff(IInterface* _hidl_this,
                                                                HidlInstrumentor*) {
    return frame::marshal<methods::screenOff>(_hidl_this);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::_hidl_enumerate(IInterface* _hidl_this,
                                                                HidlInstrumentor*) {
    return frame::marshal<methods::enumerate>(_hidl_this);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::_hidl_reset_lockout(IInterface* _hidl_this,
                                                                    HidlInstrumentor*) {
    return frame::marshal<methods::reset_lockout>(_hidl_this);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::_hidl_dumpCmd(IInterface* _hidl_this,
                                                              HidlInstrumentor*, uint32_t cmdId,
                                                              const hidl_vec<uint8_t>& param) {
    return frame::marshal<methods::dumpCmd>(_hidl_this, cmdId, param);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::_hidl_lockout(IInterface* _hidl_this,
                                                              HidlInstrumentor*) {
    return frame::marshal<methods::lockout>(_hidl_this);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::_hidl_pauseEnroll(IInterface* _hidl_this,
                                                                  HidlInstrumentor*) {
    return frame::marshal<methods::pauseEnroll>(_hidl_this);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::_hidl_resumeEnroll(IInterface* _hidl_this,
                                                                   HidlInstrumentor*) {
    return frame::marshal<methods::resumeEnroll>(_hidl_this);
}

Return<void> BpHwOrvaneFingerprintDaemonExt::initCallback(
        const sp<IOrvaneFingerprintDaemonExtCallback>& callback) {
    return _hidl_initCallback(this, this, callback);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::setSafeClass(uint32_t safeClass) {
    return _hidl_setSafeClass(this, this, safeClass);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::navigate(uint32_t navConfig) {
    return _hidl_navigate(this, this, navConfig);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::stopNavigation() {
    return _hidl_stopNavigation(this, this);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::enableFingerprintModule(uint8_t enableFlag) {
    return _hidl_enableFingerprintModule(this, this, enableFlag);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::cameraCapture() {
    return _hidl_cameraCapture(this, this);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::stopCameraCapture() {
    return _hidl_stopCameraCapture(this, this);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::enableFfFeature(uint8_t enableFlag) {
    return _hidl_enableFfFeature(this, this, enableFlag);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::screenOn() { return _hidl_screenOn(this, this); }
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::screenOff() { return _hidl_screenOff(this, this); }
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::enumerate() { return _hidl_enumerate(this, this); }
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::reset_lockout() {
    return _hidl_reset_lockout(this, this);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::dumpCmd(uint32_t cmdId,
                                                        const hidl_vec<uint8_t>& param) {
    return _hidl_dumpCmd(this, this, cmdId, param);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::lockout() { return _hidl_lockout(this, this); }
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::pauseEnroll() {
    return _hidl_pauseEnroll(this, this);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonExt::resumeEnroll() {
    return _hidl_resumeEnroll(this, this);
}

// Server stub.

FP_DEFINE_ON_TRANSACT(BnHwOrvaneFingerprintDaemonExt, kDispatch)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonExt, initCallback, methods::initCallback)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonExt, setSafeClass, methods::setSafeClass)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonExt, navigate, methods::navigate)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonExt, stopNavigation, methods::stopNavigation)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonExt, enableFingerprintModule,
                       methods::enableFingerprintModule)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonExt, cameraCapture, methods::cameraCapture)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonExt, stopCameraCapture,
                       methods::stopCameraCapture)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonExt, enableFfFeature, methods::enableFfFeature)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonExt, screenOn, methods::screenOn)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonExt, screenOff, methods::screenOff)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonExt, enumerate, methods::enumerate)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonExt, reset_lockout, methods::reset_lockout)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonExt, dumpCmd, methods::dumpCmd)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonExt, lockout, methods::lockout)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonExt, pauseEnroll, methods::pauseEnroll)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonExt, resumeEnroll, methods::resumeEnroll)

// Passthrough wrapper.

Return<void> BsOrvaneFingerprintDaemonExt::initCallback(
        const sp<IOrvaneFingerprintDaemonExtCallback>& callback) {
    return frame::passthrough<methods::initCallback>(this, callback);
}
Return<int32_t> BsOrvaneFingerprintDaemonExt::setSafeClass(uint32_t safeClass) {
    return frame::passthrough<methods::setSafeClass>(this, safeClass);
}
Return<int32_t> BsOrvaneFingerprintDaemonExt::navigate(uint32_t navConfig) {
    return frame::passthrough<methods::navigate>(this, navConfig);
}
Return<int32_t> BsOrvaneFingerprintDaemonExt::stopNavigation() {
    return frame::passthrough<methods::stopNavigation>(this);
}
Return<int32_t> BsOrvaneFingerprintDaemonExt::enableFingerprintModule(uint8_t enableFlag) {
    return frame::passthrough<methods::enableFingerprintModule>(this, enableFlag);
}
Return<int32_t> BsOrvaneFingerprintDaemonExt::cameraCapture() {
    return frame::passthrough<methods::cameraCapture>(this);
}
Return<int32_t> BsOrvaneFingerprintDaemonExt::stopCameraCapture() {
    return frame::passthrough<methods::stopCameraCapture>(this);
}
Return<int32_t> BsOrvaneFingerprintDaemonExt::enableFfFeature(uint8_t enableFlag) {
    return frame::passthrough<methods::enableFfFeature>(this, enableFlag);
}
Return<int32_t> BsOrvaneFingerprintDaemonExt::screenOn() {
    return frame::passthrough<methods::screenOn>(this);
}
Return<int32_t> BsOrvaneFingerprintDaemonExt::screenOff() {
    return frame::passthrough<methods::screenOff>(this);
}
Return<int32_t> BsOrvaneFingerprintDaemonExt::enumerate() {
    return frame::passthrough<methods::enumerate>(this);
}
Return<int32_t> BsOrvaneFingerprintDaemonExt::reset_lockout() {
    return frame::passthrough<methods::reset_lockout>(this);
}
Return<int32_t> BsOrvaneFingerprintDaemonExt::dumpCmd(uint32_t cmdId,
                                                      const hidl_vec<uint8_t>& param) {
    return frame::passthrough<methods::dumpCmd>(this, cmdId, param);
}
Return<int32_t> BsOrvaneFingerprintDaemonExt::lockout() {
    return frame::passthrough<methods::lockout>(this);
}
Return<int32_t> BsOrvaneFingerprintDaemonExt::pauseEnroll() {
    return frame::passthrough<methods::pauseEnroll>(this);
}
Return<int32_t> BsOrvaneFingerprintDaemonExt::resumeEnroll() {
    return frame::passthrough<methods::resumeEnroll>(this);
}

}  // namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1

FP_REGISTER_FACTORIES(IOrvaneFingerprintDaemonExt, 3)
