#include <frame/Methods.h>
#include <frame/Registration.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonExtCallback.h>

namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1 {

using ::android::hardware::hidl_vec;
using ::android::hardware::HidlInstrumentor;
using ::android::hardware::IInterface;
using ::android::hardware::Return;

namespace {
namespace methods {
FP_METHOD(IOrvaneFingerprintDaemonExtCallback, onDump, 1, Oneway);
}  // namespace methods

using Bn = BnHwOrvaneFingerprintDaemonExtCallback;
constexpr frame::StubEntry kDispatch[] = {
        frame::entry<methods::onDump>(&Bn::_hidl_onDump),
};
}  // namespace

FP_INTERFACE_DEFINE(IOrvaneFingerprintDaemonExtCallback)

// Client proxy.

Return<void> BpHwOrvaneFingerprintDaemonExtCallback::_hidl_onDump(IInterface* _hidl_this,
                                                                  HidlInstrumentor*, int64_t devId,
                                                                  int32_t cmdId,
                                                                  const hidl_vec<uint8_t>& data) {
    return frame::marshal<methods::onDump>(_hidl_this, devId, cmdId, data);
}

Return<void> BpHwOrvaneFingerprintDaemonExtCallback::onDump(int64_t devId, int32_t cmdId,
                                                            const hidl_vec<uint8_t>& data) {
    return _hidl_onDump(this, this, devId, cmdId, data);
}

// Server stub.

FP_DEFINE_ON_TRANSACT(BnHwOrvaneFingerprintDaemonExtCallback, kDispatch)
FP_DEFINE_UNMARSHALLER(BnHwOrvaneFingerprintDaemonExtCallback, onDump, methods::onDump)

// Passthrough wrapper.

Return<void> BsOrvaneFingerprintDaemonExtCallback::onDump(int64_t devId, int32_t cmdId,
                                                          const hidl_vec<uint8_t>& data) {
    return frame::passthrough<methods::onDump>(this, devId, cmdId, data);
}

}  // namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1

FP_REGISTER_FACTORIES(IOrvaneFingerprintDaemonExtCallback, 4)
