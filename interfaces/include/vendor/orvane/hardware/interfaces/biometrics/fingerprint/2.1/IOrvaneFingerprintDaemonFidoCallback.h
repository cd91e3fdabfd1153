// IOrvaneFingerprintDaemonFidoCallback: the FIDO authentication events, implemented by a client and
// handed to the daemon with IOrvaneFingerprintDaemonFido::initCallback.
#pragma once

#include <frame/Frame.h>

FP_INTERFACE_TRAITS(IOrvaneFingerprintDaemonFidoCallback, BpHwOrvaneFingerprintDaemonFidoCallback,
                    BnHwOrvaneFingerprintDaemonFidoCallback, BsOrvaneFingerprintDaemonFidoCallback)

namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1 {

struct IOrvaneFingerprintDaemonFidoCallback : public ::android::hidl::base::V1_0::IBase {
    FP_INTERFACE_DECLARE(IOrvaneFingerprintDaemonFidoCallback)

    virtual ::android::hardware::Return<void> onAuthenticatedFido(
            int64_t devId, int32_t fingerId,
            const ::android::hardware::hidl_vec<uint8_t>& uvtData) = 0;
};

struct BpHwOrvaneFingerprintDaemonFidoCallback
    : public ::android::hardware::BpInterface<IOrvaneFingerprintDaemonFidoCallback>,
      public ::android::hardware::HidlInstrumentor {
    FP_PROXY_DECLARE(BpHwOrvaneFingerprintDaemonFidoCallback, IOrvaneFingerprintDaemonFidoCallback)

    static ::android::hardware::Return<void> _hidl_onAuthenticatedFido(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor, int64_t devId,
            int32_t fingerId, const ::android::hardware::hidl_vec<uint8_t>& uvtData);

    ::android::hardware::Return<void> onAuthenticatedFido(
            int64_t devId, int32_t fingerId,
            const ::android::hardware::hidl_vec<uint8_t>& uvtData) override;
};

struct BnHwOrvaneFingerprintDaemonFidoCallback : public ::android::hidl::base::V1_0::BnHwBase {
    FP_STUB_DECLARE(BnHwOrvaneFingerprintDaemonFidoCallback, IOrvaneFingerprintDaemonFidoCallback)

    FP_UNMARSHALLER(onAuthenticatedFido);
};

struct BsOrvaneFingerprintDaemonFidoCallback : public IOrvaneFingerprintDaemonFidoCallback,
                                               public ::android::hardware::HidlInstrumentor {
    FP_PASSTHROUGH_DECLARE(BsOrvaneFingerprintDaemonFidoCallback,
                           IOrvaneFingerprintDaemonFidoCallback)

    // Posts the event, with its own copy of the vector, to the oneway queue.
    ::android::hardware::Return<void> onAuthenticatedFido(
            int64_t devId, int32_t fingerId,
            const ::android::hardware::hidl_vec<uint8_t>& uvtData) override;
};

}  // namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1
