#include <frame/Methods.h>
#include <frame/Registration.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonFido.h>

namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1 {

using ::android::sp;
using ::android::hardware::hidl_vec;
using ::android::hardware::HidlInstrumentor;
using ::android::hardware::IInterface;
using ::android::hardware::Return;

namespace {
namespace methods {
FP_METHOD(IOrvaneFingerprintDaemonFido, initCallback, 1, TwoWay);
FP_METHOD(IOrvaneFingerprintDaemonFido, authenticateFido, 2, TwoWay);
FP_METHOD(IOrvaneFingerprintDaemonFido, stopAuthenticateFido, 3, TwoWay);
FP_METHOD(IOrvaneFingerprintDaemonFido, isIdValid, 4, TwoWay);
FP_METHOD(IOrvaneFingerprintDaemonFido, getIdList, 5, TwoWay);
FP_METHOD(IOrvaneFingerprintDaemonFido, invokeFidoCommand, 6, TwoWay);
}  // namespace methods

using Bn = BnHwOrvaneFingerprintDaemonFido;
constexpr frame::StubEntry kDispatch[] = {
        frame::entry<methods::initCallback>(&Bn::_hidl_initCallback),
        frame::entry<methods::authenticateFido>(&Bn::_hidl_authenticateFido),
        frame::entry<methods::stopAuthenticateFido>(&Bn::_hidl_stopAuthenticateFido),
        frame::entry<methods::isIdValid>(&Bn::_hidl_isIdValid),
        frame::entry<methods::getIdList>(&Bn::_hidl_getIdList),
        frame::entry<methods::invokeFidoCommand>(&Bn::_hidl_invokeFidoCommand),
};
}  // namespace

FP_INTERFACE_DEFINE(IOrvaneFingerprintDaemonFido)

// Client proxy.

Return<void> BpHwOrvaneFingerprintDaemonFido::_hidl_initCallback(
        IInterface* _hidl_this, HidlInstrumentor*,
        const sp<IOrvaneFingerprintDaemonFidoCallback>& callback) {
    return frame::marshal<methods::initCallback>(_hidl_this, callback);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonFido::_hidl_authenticateFido(
        IInterface* _hidl_this, HidlInstrumentor*, uint32_t groupId, const hidl_vec<uint8_t>& aaid,
        const hidl_vec<uint8_t>& finalChallenge) {
    return frame::marshal<methods::authenticateFido>(_hidl_this, groupId, aaid, finalChallenge);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonFido::_hidl_stopAuthenticateFido(IInterface* _hidl_this,
                                                                            HidlInstrumentor*) {
    return frame::marshal<methods::stopAuthenticateFido>(_hidl_this);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonFido::_hidl_isIdValid(IInterface* _hidl_this,
                                                                 HidlInstrumentor*,
                                                                 uint32_t groupId,
                                                                 uint32_t fingerId) {
    return frame::marshal<methods::isIdValid>(_hidl_this, groupId, fingerId);
}
Return<void> BpHwOrvaneFingerprintDaemonFido::_hidl_getIdList(
        IInterface* _hidl_this, HidlInstrumentor*, uint32_t groupId,
        IOrvaneFingerprintDaemonFido::getIdList_cb _hidl_cb) {
    return frame::marshal<methods::getIdList>(_hidl_this, groupId, _hidl_cb);
}
Return<void> BpHwOrvaneFingerprintDaemonFido::_hidl_invokeFidoCommand(
        IInterface* _hidl_this, HidlInstrumentor*, const hidl_vec<uint8_t>& inBuf,
        IOrvaneFingerprintDaemonFido::invokeFidoCommand_cb _hidl_cb) {
    return frame::marshal<methods::invokeFidoCommand>(_hidl_this, inBuf, _hidl_cb);
}

Return<void> BpHwOrvaneFingerprintDaemonFido::initCallback(
        const sp<IOrvaneFingerprintDaemonFidoCallback>& callback) {
    return _hidl_initCallback(this, this, callback);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonFido::authenticateFido(
        uint32_t groupId, const hidl_vec<uint8_t>& aaid, const hidl_vec<uint8_t>& finalChallenge) {
    return _hidl_authenticateFido(this, this, groupId, aaid, finalChallenge);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonFido::stopAuthenticateFido() {
    return _hidl_stopAuthenticateFido(this, this);
}
Return<int32_t> BpHwOrvaneFingerprintDaemonFido::isIdValid(uint32_t groupId, uint32_t fingerId) {
    return _hidl_isIdValid(this, this, groupId, fingerId);
}
Return<void> BpHwOrvaneFingerprintDaemonFido::getIdList(uint32_t groupId, getIdList_cb _hidl_cb) {
    return _hidl_getIdList(this, this, groupId, _hidl_cb);
}
Return<void> BpHwOrvaneFingerprintDaemonFido::invokeFidoCommand(const hidl_vec<uint8_t>& inBuf,
                                                                invokeFidoCommand_cb _hidl_cb) {
    return _hidl_invokeFidoCommand(this, this, inBuf, _hidl_cb);
}

// Server stub.

FP_DEFINE_ON_TRANSACT(BnHwOrvaneFingerprintDaemonFido, kDispatch)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonFido, initCallback, methods::initCallback)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonFido, authenticateFido, methods::authenticateFido)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonFido, stopAuthenticateFido,
                       methods::stopAuthenticateFido)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonFido, isIdValid, methods::isIdValid)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonFido, getIdList, methods::getIdList)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonFido, invokeFidoCommand,
                       methods::invokeFidoCommand)

// Passthrough wrapper.

Return<void> BsOrvaneFingerprintDaemonFido::initCallback(
        const sp<IOrvaneFingerprintDaemonFidoCallback>& callback) {
    return frame::passthrough<methods::initCallback>(this, callback);
}
Return<int32_t> BsOrvaneFingerprintDaemonFido::authenticateFido(
        uint32_t groupId, const hidl_vec<uint8_t>& aaid, const hidl_vec<uint8_t>& finalChallenge) {
    return frame::passthrough<methods::authenticateFido>(this, groupId, aaid, finalChallenge);
}
Return<int32_t> BsOrvaneFingerprintDaemonFido::stopAuthenticateFido() {
    return frame::passthrough<methods::stopAuthenticateFido>(this);
}
Return<int32_t> BsOrvaneFingerprintDaemonFido::isIdValid(uint32_t groupId, uint32_t fingerId) {
    return frame::passthrough<methods::isIdValid>(this, groupId, fingerId);
}
Return<void> BsOrvaneFingerprintDaemonFido::getIdList(uint32_t groupId, getIdList_cb _hidl_cb) {
    return frame::passthrough<methods::getIdList>(this, groupId, _hidl_cb);
}
Return<void> BsOrvaneFingerprintDaemonFido::invokeFidoCommand(const hidl_vec<uint8_t>& inBuf,
                                                              invokeFidoCommand_cb _hidl_cb) {
    return frame::passthrough<methods::invokeFidoCommand>(this, inBuf, _hidl_cb);
}

}  // namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1

FP_REGISTER_FACTORIES(IOrvaneFingerprintDaemonFido, 5)
