#include <frame/Methods.h>
#include <frame/Registration.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonHbd.h>

namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1 {

using ::android::sp;
using ::android::hardware::HidlInstrumentor;
using ::android::hardware::IInterface;
using ::android::hardware::Return;

namespace {
namespace methods {
FP_METHOD(IOrvaneFingerprintDaemonHbd, initCallback, 1, TwoWay);
FP_METHOD(IOrvaneFingerprintDaemonHbd, startHbd, 2, TwoWay);
FP_METHOD(IOrvaneFingerprintDaemonHbd, stopHbd, 3, TwoWay);
FP_METHOD(IOrvaneFingerprintDaemonHbd, enableBioAssayFeature, 4, TwoWay);
}  // namespace methods

using Bn = BnHwOrvaneFingerprintDaemonHbd;
constexpr frame::StubEntry kDispatch[] = {
        frame::entry<methods::initCallback>(&Bn::_hidl_initCallback),
        frame::entry<methods::startHbd>(&Bn::_hidl_startHbd),
        frame::entry<methods::stopHbd>(&Bn::_hidl_stopHbd),
        frame::entry<methods::enableBioAssayFeature>(&Bn::_hidl_enableBioAssayFeature),
};
}  // namespace

FP_INTERFACE_DEFINE(IOrvaneFingerprintDaemonHbd)

// Client proxy.

Return<void> BpHwOrvaneFingerprintDaemonHbd::_hidl_initCallback(
        IInterface* _hidl_this, HidlInstrumentor*,
        const sp<IOrvaneFingerprintDaemonHbdCallback>& callback) {
    return frame::marshal<methods::initCallback>(_hidl_this, callback);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonHbd::_hidl_startHbd(IInterface* _hidl_this,
                                                               HidlInstrumentor*) {
    return frame::marshal<methods::startHbd>(_hidl_this);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonHbd::_hidl_stopHbd(IInterface* _hidl_this,
                                                              HidlInstrumentor*) {
    return frame::marshal<methods::stopHbd>(_hidl_this);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonHbd::_hidl_enableBioAssayFeature(IInterface* _hidl_this,
                                                                            HidlInstrumentor*,
                                                                            uint8_t enableFlag) {
    return frame::marshal<methods::enableBioAssayFeature>(_hidl_this, enableFlag);
}

Return<void> BpHwOrvaneFingerprintDaemonHbd::initCallback(
        const sp<IOrvaneFingerprintDaemonHbdCallback>& callback) {
    return _hidl_initCallback(this, this, callback);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonHbd::startHbd() { return _hidl_startHbd(this, this); }
Return<int32_t> BpHwOrvaneFingerprintDaemonHbd::stopHbd() { return _hidl_stopHbd(this, this); }
Return<int32_t> BpHwOrvaneFingerprintDaemonHbd::enableBioAssayFeature(uint8_t enableFlag) {
    return _hidl_enableBioAssayFeature(this, this, enableFlag);
}

// Server stub.

FP_DEFINE_ON_TRANSACT(BnHwOrvaneFingerprintDaemonHbd, kDispatch)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonHbd, initCallback, methods::initCallback)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonHbd, startHbd, methods::startHbd)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonHbd, stopHbd, methods::stopHbd)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonHbd, enableBioAssayFeature,
                       methods::enableBioAssayFeature)

// Passthrough wrapper.

Return<void> BsOrvaneFingerprintDaemonHbd::initCallback(
        const sp<IOrvaneFingerprintDaemonHbdCallback>& callback) {
    return frame::passthrough<methods::initCallback>(this, callback);
}
Return<int32_t> BsOrvaneFingerprintDaemonHbd::startHbd() {
    return frame::passthrough<methods::startHbd>(this);
}
Return<int32_t> BsOrvaneFingerprintDaemonHbd::stopHbd() {
    return frame::passthrough<methods::stopHbd>(this);
}
Return<int32_t> BsOrvaneFingerprintDaemonHbd::enableBioAssayFeature(uint8_t enableFlag) {
    return frame::passthrough<methods::enableBioAssayFeature>(this, enableFlag);
}

}  // namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1

FP_REGISTER_FACTORIES(IOrvaneFingerprintDaemonHbd, 7)
