// IOrvaneFingerprintDaemonExtCallback: the dump events of the extension interface, implemented by a
// client and handed to the daemon with IOrvaneFingerprintDaemonExt::initCallback.
#pragma once

#include <frame/Frame.h>

FP_INTERFACE_TRAITS(IOrvaneFingerprintDaemonExtCallback, BpHwOrvaneFingerprintDaemonExtCallback,
                    BnHwOrvaneFingerprintDaemonExtCallback, BsOrvaneFingerprintDaemonExtCallback)

namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1 {

struct IOrvaneFingerprintDaemonExtCallback : public ::android::hidl::base::V1_0::IBase {
    FP_INTERFACE_DECLARE(IOrvaneFingerprintDaemonExtCallback)

    virtual ::android::hardware::Return<void> onDump(
            int64_t devId, int32_t cmdId, const ::android::hardware::hidl_vec<uint8_t>& data) = 0;
};

struct BpHwOrvaneFingerprintDaemonExtCallback
    : public ::android::hardware::BpInterface<IOrvaneFingerprintDaemonExtCallback>,
      public ::android::hardware::HidlInstrumentor {
    FP_PROXY_DECLARE(BpHwOrvaneFingerprintDaemonExtCallback, IOrvaneFingerprintDaemonExtCallback)

    static ::android::hardware::Return<void> _hidl_onDump(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor, int64_t devId,
            int32_t cmdId, const ::android::hardware::hidl_vec<uint8_t>& data);

    ::android::hardware::Return<void> onDump(
            int64_t devId, int32_t cmdId,
            const ::android::hardware::hidl_vec<uint8_t>& data) override;
};

struct BnHwOrvaneFingerprintDaemonExtCallback : public ::android::hidl::base::V1_0::BnHwBase {
    FP_STUB_DECLARE(BnHwOrvaneFingerprintDaemonExtCallback, IOrvaneFingerprintDaemonExtCallback)

    FP_UNMARSHALLER(onDump);
};

struct BsOrvaneFingerprintDaemonExtCallback : public IOrvaneFingerprintDaemonExtCallback,
                                              public ::android::hardware::HidlInstrumentor {
    FP_PASSTHROUGH_DECLARE(BsOrvaneFingerprintDaemonExtCallback,
                           IOrvaneFingerprintDaemonExtCallback)

    // Posts the event, with its own copy of the vector, to the oneway queue.
    ::android::hardware::Return<void> onDump(
            int64_t devId, int32_t cmdId,
            const ::android::hardware::hidl_vec<uint8_t>& data) override;
};

}  // namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1
