// IOrvaneFingerprintDaemonHbdCallback: HBD data, implemented by a client and handed to the daemon
// with IOrvaneFingerprintDaemonHbd::initCallback. onHbdData is the one two-way
// callback method: the daemon waits until the client's implementation returned.
#pragma once

#include <frame/Frame.h>

FP_INTERFACE_TRAITS(IOrvaneFingerprintDaemonHbdCallback, BpHwOrvaneFingerprintDaemonHbdCallback,
                    BnHwOrvaneFingerprintDaemonHbdCallback, BsOrvaneFingerprintDaemonHbdCallback)

namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1 {

struct IOrvaneFingerprintDaemonHbdCallback : public ::android::hidl::base::V1_0::IBase {
    FP_INTERFACE_DECLARE(IOrvaneFingerprintDaemonHbdCallback)

    virtual ::android::hardware::Return<void> onHbdData(
            int64_t devId, int32_t heartBeatRate, int32_t status,
            const ::android::hardware::hidl_vec<int32_t>& displayData,
            const ::android::hardware::hidl_vec<int32_t>& rawData) = 0;
};

struct BpHwOrvaneFingerprintDaemonHbdCallback
    : public ::android::hardware::BpInterface<IOrvaneFingerprintDaemonHbdCallback>,
      public ::android::hardware::HidlInstrumentor {
    FP_PROXY_DECLARE(BpHwOrvaneFingerprintDaemonHbdCallback, IOrvaneFingerprintDaemonHbdCallback)

    static ::android::hardware::Return<void> _hidl_onHbdData(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor, int64_t devId,
            int32_t heartBeatRate, int32_t status,
            const ::android::hardware::hidl_vec<int32_t>& displayData,
            const ::android::hardware::hidl_vec<int32_t>& rawData);

    ::android::hardware::Return<void> onHbdData(
            int64_t devId, int32_t heartBeatRate, int32_t status,
            const ::android::hardware::hidl_vec<int32_t>& displayData,
            const ::android::hardware::hidl_vec<int32_t>& rawData) override;
};

struct BnHwOrvaneFingerprintDaemonHbdCallback : public ::android::hidl::base::V1_0::BnHwBase {
    FP_STUB_DECLARE(BnHwOrvaneFingerprintDaemonHbdCallback, IOrvaneFingerprintDaemonHbdCallback)

    FP_UNMARSHALLER(onHbdData);
};

struct BsOrvaneFingerprintDaemonHbdCallback : public IOrvaneFingerprintDaemonHbdCallback,
                                              public ::android::hardware::HidlInstrumentor {
    FP_PASSTHROUGH_DECLARE(BsOrvaneFingerprintDaemonHbdCallback,
                           IOrvaneFingerprintDaemonHbdCallback)

    // Calls the implementation directly, on the caller's thread, with the
    // caller's own vectors: nothing is queued.
    ::android::hardware::Return<void> onHbdData(
            int64_t devId, int32_t heartBeatRate, int32_t status,
            const ::android::hardware::hidl_vec<int32_t>& displayData,
            const ::android::hardware::hidl_vec<int32_t>& rawData) override;
};

}  // namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1
