#include <frame/Methods.h>
#include <frame/Registration.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonFidoCallback.h>

namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1 {

using ::android::hardware::hidl_vec;
using ::android::hardware::HidlInstrumentor;
using ::android::hardware::IInterface;
using ::android::hardware::Return;

namespace {
namespace methods {
FP_METHOD(IOrvaneFingerprintDaemonFidoCallback, onAuthenticatedFido, 1, Oneway);
}  // namespace methods

using Bn = BnHwOrvaneFingerprintDaemonFidoCallback;
constexpr frame::StubEntry kDispatch[] = {
        frame::entry<methods::onAuthenticatedFido>(&Bn::_hidl_onAuthenticatedFido),
};
}  // namespace

FP_INTERFACE_DEFINE(IOrvaneFingerprintDaemonFidoCallback)

// Client proxy.

Return<void> BpHwOrvaneFingerprintDaemonFidoCallback::_hidl_onAuthenticatedFido(
        IInterface* _hidl_this, HidlInstrumentor*, int64_t devId, int32_t fingerId,
        const hidl_vec<uint8_t>& uvtData) {
    return frame::marshal<methods::onAuthenticatedFido>(_hidl_this, devId, fingerId, uvtData);
}

Return<void> BpHwOrvaneFingerprintDaemonFidoCallback::onAuthenticatedFido(
        int64_t devId, int32_t fingerId, const hidl_vec<uint8_t>& uvtData) {
    return _hidl_onAuthenticatedFido(this, this, devId, fingerId, uvtData);
}

// Server stub.

FP_DEFINE_ON_TRANSACT(BnHwOrvaneFingerprintDaemonFidoCallback, kDispatch)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonFidoCallback, onAuthenticatedFido,
                       methods::onAuthenticatedFido)

// Passthrough wrapper.

Return<void> BsOrvaneFingerprintDaemonFidoCallback::onAuthenticatedFido(
        int64_t devId, int32_t fingerId, const hidl_vec<uint8_t>& uvtData) {
    return frame::passthrough<methods::onAuthenticatedFido>(this, devId, fingerId, uvtData);
}

}  // namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1

FP_REGISTER_FACTORIES(IOrvaneFingerprintDaemonFidoCallback, 6)
