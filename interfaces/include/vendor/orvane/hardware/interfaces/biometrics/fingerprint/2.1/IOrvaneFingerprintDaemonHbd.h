// IOrvaneFingerprintDaemonHbd: HBD control. The daemon delivers HBD data on the client's
// IOrvaneFingerprintDaemonHbdCallback, two-way.
#pragma once

#include <frame/Frame.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonHbdCallback.h>

FP_INTERFACE_TRAITS(IOrvaneFingerprintDaemonHbd, BpHwOrvaneFingerprintDaemonHbd,
                    BnHwOrvaneFingerprintDaemonHbd, BsOrvaneFingerprintDaemonHbd)

namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1 {

struct IOrvaneFingerprintDaemonHbd : public ::android::hidl::base::V1_0::IBase {
    FP_INTERFACE_DECLARE(IOrvaneFingerprintDaemonHbd)

    virtual ::android::hardware::Return<void> initCallback(
            const ::android::sp<IOrvaneFingerprintDaemonHbdCallback>& callback) = 0;
    virtual ::android::hardware::Return<int32_t> startHbd() = 0;
    virtual ::android::hardware::Return<int32_t> stopHbd() = 0;
    // A byte, not a boolean: every value 0..255 travels unchanged.
    virtual ::android::hardware::Return<int32_t> enableBioAssayFeature(uint8_t enableFlag) = 0;
};

struct BpHwOrvaneFingerprintDaemonHbd
    : public ::android::hardware::BpInterface<IOrvaneFingerprintDaemonHbd>,
      public ::android::hardware::HidlInstrumentor {
    FP_PROXY_DECLARE(BpHwOrvaneFingerprintDaemonHbd, IOrvaneFingerprintDaemonHbd)

    static ::android::hardware::Return<void> _hidl_initCallback(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor,
            const ::android::sp<IOrvaneFingerprintDaemonHbdCallback>& callback);
    static ::android::hardware::Return<int32_t> _hidl_startHbd(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor);
    static ::android::hardware::Return<int32_t> _hidl_stopHbd(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor);
    static ::android::hardware::Return<int32_t> _hidl_enableBioAssayFeature(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor, uint8_t enableFlag);

    ::android::hardware::Return<void> initCallback(
            const ::android::sp<IOrvaneFingerprintDaemonHbdCallback>& callback) override;
    ::android::hardware::Return<int32_t> startHbd() override;
    ::android::hardware::Return<int32_t> stopHbd() override;
    ::android::hardware::Return<int32_t> enableBioAssayFeature(uint8_t enableFlag) override;
};

struct BnHwOrvaneFingerprintDaemonHbd : public ::android::hidl::base::V1_0::BnHwBase {
    FP_STUB_DECLARE(BnHwOrvaneFingerprintDaemonHbd, IOrvaneFingerprintDaemonHbd)

    FP_UNMARSHALLER(initCallback);
    FP_UNMARSHALLER(startHbd);
    FP_UNMARSHALLER(stopHbd);
    FP_UNMARSHALLER(enableBioAssayFeature);
};

struct BsOrvaneFingerprintDaemonHbd : public IOrvaneFingerprintDaemonHbd,
                                      public ::android::hardware::HidlInstrumentor {
    FP_PASSTHROUGH_DECLARE(BsOrvaneFingerprintDaemonHbd, IOrvaneFingerprintDaemonHbd)

    ::android::hardware::Return<void> initCallback(
            const ::android::sp<IOrvaneFingerprintDaemonHbdCallback>& callback) override;
    ::android::hardware::Return<int32_t> startHbd() override;
    ::android::hardware::Return<int32_t> stopHbd() override;
    ::android::hardware::Return<int32_t> enableBioAssayFeature(uint8_t enableFlag) override;
};

}  // namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1
