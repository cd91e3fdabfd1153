#include <frame/Methods.h>
#include <frame/Registration.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonHbdCallback.h>

namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1 {

using ::android::hardware::hidl_vec;
using ::android::hardware::HidlInstrumentor;
using ::android::hardware::IInterface;
using ::android::hardware::Return;

namespace {
namespace methods {
FP_METHOD(IOrvaneFingerprintDaemonHbdCallback, onHbdData, 1, TwoWay);
}  // namespace methods

using Bn = BnHwOrvaneFingerprintDaemonHbdCallback;
constexpr frame::StubEntry kDispatch[] = {
        frame::entry<methods::onHbdData>(&Bn::_hidl_onHbdData),
};
}  // namespace

FP_INTERFACE_DEFINE(IOrvaneFingerprintDaemonHbdCallback)

// Client proxy.

Return<void> BpHwOrvaneFingerprintDaemonHbdCallback::_hidl_onHbdData(
        IInterface* _hidl_this, HidlInstrumentor*, int64_t devId, int32_t heartBeatRate,
        int32_t status, const hidl_vec<int32_t>& displayData, const hidl_vec<int32_t>& rawData) {
    return frame::marshal<methods::onHbdData>(_hidl_this, devId, heartBeatRate, status, displayData,
                                              rawData);
}

Return<void> BpHwOrvaneFingerprintDaemonHbdCallback::onHbdData(int64_t devId, int32_t heartBeatRate,
                                                               int32_t status,
                                                               const hidl_vec<int32_t>& displayData,
                                                               const hidl_vec<int32_t>& rawData) {
    return _hidl_onHbdData(this, this, devId, heartBeatRate, status, displayData, rawData);
}

// Server stub.

FP_DEFINE_ON_TRANSACT(BnHwOrvaneFingerprintDaemonHbdCallback, kDispatch)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonHbdCallback, onHbdData, methods::onHbdData)

// Passthrough wrapper.

Return<void> BsOrvaneFingerprintDaemonHbdCallback::onHbdData(int64_t devId, int32_t heartBeatRate,
                                                             int32_t status,
                                                             const hidl_vec<int32_t>& displayData,
                                                             const hidl_vec<int32_t>& rawData) {
    return frame::passthrough<methods::onHbdData>(this, devId, heartBeatRate, status, displayData,
                                                  rawData);
}

}  // namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1

FP_REGISTER_FACTORIES(IOrvaneFingerprintDaemonHbdCallback, 8)
