#include <frame/Methods.h>
#include <frame/Registration.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonCallback.h>

namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1 {

using ::android::hardware::hidl_vec;
using ::android::hardware::HidlInstrumentor;
using ::android::hardware::IInterface;
using ::android::hardware::Return;

namespace {
namespace methods {
FP_METHOD(IOrvaneFingerprintDaemonCallback, onEnrollResult, 1, Oneway);
FP_METHOD(IOrvaneFingerprintDaemonCallback, onAcquired, 2, Oneway);
FP_METHOD(IOrvaneFingerprintDaemonCallback, onAuthenticated, 3, Oneway);
FP_METHOD(IOrvaneFingerprintDaemonCallback, onError, 4, Oneway);
FP_METHOD(IOrvaneFingerprintDaemonCallback, onRemoved, 5, Oneway);
FP_METHOD(IOrvaneFingerprintDaemonCallback, onTestCmd, 6, Oneway);
}  // namespace methods

using Bn = BnHwOrvaneFingerprintDaemonCallback;
constexpr frame::StubEntry kDispatch[] = {
        frame::entry<methods::onEnrollResult>(&Bn::_hidl_onEnrollResult),
        frame::entry<methods::onAcquired>(&Bn::_hidl_onAcquired),
        frame::entry<methods::onAuthenticated>(&Bn::_hidl_onAuthenticated),
        frame::entry<methods::onError>(&Bn::_hidl_onError),
        frame::entry<methods::onRemoved>(&Bn::_hidl_onRemoved),
        frame::entry<methods::onTestCmd>(&Bn::_hidl_onTestCmd),
};
}  // namespace

FP_INTERFACE_DEFINE(IOrvaneFingerprintDaemonCallback)

// Client proxy.

Return<void> BpHwOrvaneFingerprintDaemonCallback::_hidl_onEnrollResult(
        IInterface* _hidl_this, HidlInstrumentor*, int64_t devId, int32_t fingerId, int32_t groupId,
        int32_t remaining) {
    return frame::marshal<methods::onEnrollResult>(_hidl_this, devId, fingerId, groupId, remaining);
}
Return<void> BpHwOrvaneFingerprintDaemonCallback::_hidl_onAcquired(IInterface* _hidl_this,
                                                                   HidlInstrumentor*, int64_t devId,
                                                                   int32_t acquiredInfo) {
    return frame::marshal<methods::onAcquired>(_hidl_this, devId, acquiredInfo);
}
Return<void> BpHwOrvaneFingerprintDaemonCallback::_hidl_onAuthenticated(
        IInterface* _hidl_this, HidlInstrumentor*, int64_t devId, int32_t fingerId, int32_t groupId,
        const hidl_vec<uint8_t>& token) {
    return frame::marshal<methods::onAuthenticated>(_hidl_this, devId, fingerId, groupId, token);
}
Return<void> BpHwOrvaneFingerprintDaemonCallback::_hidl_onError(IInterface* _hidl_this,
                                                                HidlInstrumentor*, int64_t devId,
                                                                int32_t error) {
    return frame::marshal<methods::onError>(_hidl_this, devId, error);
}
Return<void> BpHwOrvaneFingerprintDaemonCallback::_hidl_onRemoved(IInterface* _hidl_this,
                                                                  HidlInstrumentor*, int64_t devId,
                                                                  int32_t fingerId,
                                                                  int32_t groupId) {
    return frame::marshal<methods::onRemoved>(_hidl_this, devId, fingerId, groupId);
}
Return<void> BpHwOrvaneFingerprintDaemonCallback::_hidl_onTestCmd(IInterface* _hidl_this,
                                                                  HidlInstrumentor*, int64_t devId,
                                                                  int32_t cmdId,
                                                                  const hidl_vec<uint8_t>& result) {
    return frame::marshal<methods::onTestCmd>(_hidl_this, devId, cmdId, result);
}

Return<void> BpHwOrvaneFingerprintDaemonCallback::onEnrollResult(int64_t devId, int32_t fingerId,
                                                                 int32_t groupId,
                                                                 int32_t remaining) {
    return _hidl_onEnrollResult(this, this, devId, fingerId, groupId, remaining);
}
Return<void> BpHwOrvaneFingerprintDaemonCallback::onAcquired(int64_t devId, int32_t acquiredInfo) {
    return _hidl_onAcquired(this, this, devId, acquiredInfo);
}
Return<void> BpHwOrvaneFingerprintDaemonCallback::onAuthenticated(int64_t devId, int32_t fingerId,
                                                                  int32_t groupId,
                                                                  const hidl_vec<uint8_t>& token) {
    return _hidl_onAuthenticated(this, this, devId, fingerId, groupId, token);
}
Return<void> BpHwOrvaneFingerprintDaemonCallback::onError(int64_t devId, int32_t error) {
    return _hidl_onError(this, this, devId, error);
}
Return<void> BpHwOrvaneFingerprintDaemonCallback::onRemoved(int64_t devId, int32_t fingerId,
                                                            int32_t groupId) {
    return _hidl_onRemoved(this, this, devId, fingerId, groupId);
}
Return<void> BpHwOrvaneFingerprintDaemonCallback::onTestCmd(int64_t devId, int32_t cmdId,
                                                            const hidl_vec<uint8_t>& result) {
    return _hidl_onTestCmd(this, this, devId, cmdId, result);
}

// Server stub.

FP_DEFINE_ON_TRANSACT(BnHwOrvaneFingerprintDaemonCallback, kDispatch)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonCallback, onEnrollResult, methods::onEnrollResult)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonCallback, onAcquired, methods::onAcquired)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonCallback, onAuthenticated,
                       methods::onAuthenticated)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonCallback, onError, methods::onError)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonCallback, onRemoved, methods::onRemoved)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonCallback, onTestCmd, methods::onTestCmd)

// Passthrough wrapper.

Return<void> BsOrvaneFingerprintDaemonCallback::onEnrollResult(int64_t devId, int32_t fingerId,
                                                               int32_t groupId, int32_t remaining) {
    return frame::passthrough<methods::onEnrollResult>(this, devId, fingerId, groupId, remaining);
}
Return<void> BsOrvaneFingerprintDaemonCallback::onAcquired(int64_t devId, int32_t acquiredInfo) {
    return frame::passthrough<methods::onAcquired>(this, devId, acquiredInfo);
}
Return<void> BsOrvaneFingerprintDaemonCallback::onAuthenticated(int64_t devId, int32_t fingerId,
                                                                int32_t groupId,
                                                                const hidl_vec<uint8_t>& token) {
    return frame::passthrough<methods::onAuthenticated>(this, devId, fingerId, groupId, token);
}
Return<void> BsOrvaneFingerprintDaemonCallback::onError(int64_t devId, int32_t error) {
    return frame::passthrough<methods::onError>(this, devId, error);
}
Return<void> BsOrvaneFingerprintDaemonCallback::onRemoved(int64_t devId, int32_t fingerId,
                                                          int32_t groupId) {
    return frame::passthrough<methods::onRemoved>(this, devId, fingerId, groupId);
}
Return<void> BsOrvaneFingerprintDaemonCallback::onTestCmd(int64_t devId, int32_t cmdId,
                                                          const hidl_vec<uint8_t>& result) {
    return frame::passthrough<methods::onTestCmd>(this, devId, cmdId, result);
}

}  // namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1

FP_REGISTER_FACTORIES(IOrvaneFingerprintDaemonCallback, 2)
