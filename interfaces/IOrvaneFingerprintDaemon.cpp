#include <frame/Methods.h>
#include <frame/Registration.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemon.h>

namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1 {

using ::android::sp;
using ::android::hardware::hidl_vec;
using ::android::hardware::HidlInstrumentor;
using ::android::hardware::IInterface;
using ::android::hardware::Return;

namespace {
namespace methods {
FP_METHOD(IOrvaneFingerprintDaemon, initCallback, 1, TwoWay);
FP_METHOD(IOrvaneFingerprintDaemon, testCmd, 2, TwoWay);
}  // namespace methods

using Bn = BnHwOrvaneFingerprintDaemon;
constexpr frame::StubEntry kDispatch[] = {
        frame::entry<methods::initCallback>(&Bn::_hidl_initCallback),
        frame::entry<methods::testCmd>(&Bn::_hidl_testCmd),
};
}  // namespace

FP_INTERFACE_DEFINE(IOrvaneFingerprintDaemon)

// Client proxy.

Return<void> BpHwOrvaneFingerprintDaemon::_hidl_initCallback(
        IInterface* _hidl_this, HidlInstrumentor*,
        const sp<IOrvaneFingerprintDaemonCallback>& callback) {
    return frame::marshal<methods::initCallback>(_hidl_this, callback);
}
Return<int32_t> BpHwOrvaneFingerprintDaemon::_hidl_testCmd(IInterface* _hidl_this,
                                                           HidlInstrumentor*, uint32_t cmdId,
                                                           const hidl_vec<uint8_t>& data) {
    return frame::marshal<methods::testCmd>(_hidl_this, cmdId, data);
}

Return<void> BpHwOrvaneFingerprintDaemon::initCallback(
        const sp<IOrvaneFingerprintDaemonCallback>& callback) {
    return _hidl_initCallback(this, this, callback);
}
Return<int32_t> BpHwOrvaneFingerprintDaemon::testCmd(uint32_t cmdId,
                                                     const hidl_vec<uint8_t>& data) {
    return _hidl_testCmd(this, this, cmdId, data);
}

// Server stub.

FP_DEFINE_ON_TRANSACT(BnHwOrvaneFingerprintDaemon, kDispatch)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemon, initCallback, methods::initCallback)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemon, testCmd, methods::testCmd)

// Passthrough wrapper.

Return<void> BsOrvaneFingerprintDaemon::initCallback(
        const sp<IOrvaneFingerprintDaemonCallback>& callback) {
    return frame::passthrough<methods::initCallback>(this, callback);
}
Return<int32_t> BsOrvaneFingerprintDaemon::testCmd(uint32_t cmdId, const hidl_vec<uint8_t>& data) {
    return frame::passthrough<methods::testCmd>(this, cmdId, data);
}

}  // namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1

FP_REGISTER_FACTORIES(IOrvaneFingerprintDaemon, 1)
