// IOrvaneFingerprintDaemonExt: the fingerprint daemon's extension commands. A client hands the
// daemon its dump callback and drives fifteen commands, each answered with
// one int32.
#pragma once

#include <frame/Frame.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonExtCallback.h>

FP_INTERFACE_TRAITS(IOrvaneFingerprintDaemonExt, BpHwOrvaneFingerprintDaemonExt,
                    BnHwOrvaneFingerprintDaemonExt, BsOrvaneFingerprintDaemonExt)

namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1 {

struct IOrvaneFingerprintDaemonExt : public ::android::hidl::base::V1_0::IBase {
    FP_INTERFACE_DECLARE(IOrvaneFingerprintDaemonExt)

    virtual ::android::hardware::Return<void> initCallback(
            const ::android::sp<IOrvaneFingerprintDaemonExtCallback>& callback) = 0;
    virtual ::android::hardware::Return<int32_t> setSafeClass(uint32_t safeClass) = 0;
    virtual ::android::hardware::Return<int32_t> navigate(uint32_t navConfig) = 0;
    virtual ::android::hardware::Return<int32_t> stopNavigation() = 0;
    // A byte, not a boolean: every value 0..255 travels unchanged.
    virtual ::android::hardware::Return<int32_t> enableFingerprintModule(uint8_t enableFlag) = 0;
    virtual ::android::hardware::Return<int32_t> cameraCapture() = 0;
    virtual ::android::hardware::Return<int32_t> stopCameraCapture() = 0;
    virtual ::android::hardware::Return<int32_t> enableFfFeature(uint8_t enableFlag) = 0;
    virtual ::android::hardware::Return<int32_t> screenOn() = 0;
    virtual ::android::hardware::Return<int32_t> screenOff() = 0;
    virtual ::android::hardware::Return<int32_t> enumerate() = 0;
    virtual ::android::hardware::Return<int32_t> reset_lockout() = 0;
    virtual ::android::hardware::Return<int32_t> dumpCmd(
            uint32_t cmdId, const ::android::hardware::hidl_vec<uint8_t>& param) = 0;
    virtual ::android::hardware::Return<int32_t> lockout() = 0;
    virtual ::android::hardware::Return<int32_t> pauseEnroll() = 0;
    virtual ::android::hardware::Return<int32_t> resumeEnroll() = 0;
};

struct BpHwOrvaneFingerprintDaemonExt
    : public ::android::hardware::BpInterface<IOrvaneFingerprintDaemonExt>,
      public ::android::hardware::HidlInstrumentor {
    FP_PROXY_DECLARE(BpHwOrvaneFingerprintDaemonExt, IOrvaneFingerprintDaemonExt)

    static ::android::hardware::Return<void> _hidl_initCallback(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor,
            const ::android::sp<IOrvaneFingerprintDaemonExtCallback>& callback);
    static ::android::hardware::Return<int32_t> _hidl_setSafeClass(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor, uint32_t safeClass);
    static ::android::hardware::Return<int32_t> _hidl_navigate(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor, uint32_t navConfig);
    static ::android::hardware::Return<int32_t> _hidl_stopNavigation(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor);
    static ::android::hardware::Return<int32_t> _hidl_enableFingerprintModule(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor, uint8_t enableFlag);
    static ::android::hardware::Return<int32_t> _hidl_cameraCapture(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor);
    static ::android::hardware::Return<int32_t> _hidl_stopCameraCapture(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor);
    static ::android::hardware::Return<int32_t> _hidl_enableFfFeature(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor, uint8_t enableFlag);
    static ::android::hardware::Return<int32_t> _hidl_screenOn(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor);
    static ::android::hardware::Return<int32_t> _hidl_screenOff(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor);
    static ::android::hardware::Return<int32_t> _hidl_enumerate(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor);
    static ::android::hardware::Return<int32_t> _hidl_reset_lockout(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor);
    static ::android::hardware::Return<int32_t> _hidl_dumpCmd(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor, uint32_t cmdId,
            const ::android::hardware::hidl_vec<uint8_t>& param);
    static ::android::hardware::Return<int32_t> _hidl_lockout(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor);
    static ::android::hardware::Return<int32_t> _hidl_pauseEnroll(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor);
    static ::android::hardware::Return<int32_t> _hidl_resumeEnroll(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor);

    ::android::hardware::Return<void> initCallback(
            const ::android::sp<IOrvaneFingerprintDaemonExtCallback>& callback) override;
    ::android::hardware::Return<int32_t> setSafeClass(uint32_t safeClass) override;
    ::android::hardware::Return<int32_t> navigate(uint32_t navConfig) override;
    ::android::hardware::Return<int32_t> stopNavigation() override;
    ::android::hardware::Return<int32_t> enableFingerprintModule(uint8_t enableFlag) override;
    ::android::hardware::Return<int32_t> cameraCapture() override;
    ::android::hardware::Return<int32_t> stopCameraCapture() override;
    ::android::hardware::Return<int32_t> enableFfFeature(uint8_t enableFlag) override;
    ::android::hardware::Return<int32_t> screenOn() override;
    ::android::hardware::Return<int32_t> screenOff() override;
    ::android::hardware::Return<int32_t> enumerate() override;
    ::android::hardware::Return<int32_t> reset_lockout() override;
    ::android::hardware::Return<int32_t> dumpCmd(
            uint32_t cmdId, const ::android::hardware::hidl_vec<uint8_t>& param) override;
    ::android::hardware::Return<int32_t> lockout() override;
    ::android::hardware::Return<int32_t> pauseEnroll() override;
    ::android::hardware::Return<int32_t> resumeEnroll() override;
};

struct BnHwOrvaneFingerprintDaemonExt : public ::android::hidl::base::V1_0::BnHwBase {
    FP_STUB_DECLARE(BnHwOrvaneFingerprintDaemonExt, IOrvaneFingerprintDaemonExt)

    FP_UNMARSHALLER(initCallback);
    FP_UNMARSHALLER(setSafeClass);
    FP_UNMARSHALLER(navigate);
    FP_UNMARSHALLER(stopNavigation);
    FP_UNMARSHALLER(enableFingerprintModule);
    FP_UNMARSHALLER(cameraCapture);
    FP_UNMARSHALLER(stopCameraCapture);
    FP_UNMARSHALLER(enableFfFeature);
    FP_UNMARSHALLER(screenOn);
    FP_UNMARSHALLER(screenOff);
    FP_UNMARSHALLER(enumerate);
    FP_UNMARSHALLER(reset_lockout);
    FP_UNMARSHALLER(dumpCmd);
    FP_UNMARSHALLER(lockout);
    FP_UNMARSHALLER(pauseEnroll);
    FP_UNMARSHALLER(resumeEnroll);
};

struct BsOrvaneFingerprintDaemonExt : public IOrvaneFingerprintDaemonExt,
                                      public ::android::hardware::HidlInstrumentor {
    FP_PASSTHROUGH_DECLARE(BsOrvaneFingerprintDaemonExt, IOrvaneFingerprintDaemonExt)

    // All sixteen run on the caller's thread; a local callback reaches the
    // implementation wrapped, so the daemon's onDump calls on it are queued.
    ::android::hardware::Return<void> initCallback(
            const ::android::sp<IOrvaneFingerprintDaemonExtCallback>& callback) override;
    ::android::hardware::Return<int32_t> setSafeClass(uint32_t safeClass) override;
    ::android::hardware::Return<int32_t> navigate(uint32_t navConfig) override;
    ::android::hardware::Return<int32_t> stopNavigation() override;
    ::android::hardware::Return<int32_t> enableFingerprintModule(uint8_t enableFlag) override;
    ::android::hardware::Return<int32_t> cameraCapture() override;
    ::android::hardware::Return<int32_t> stopCameraCapture() override;
    ::android::hardware::Return<int32_t> enableFfFeature(uint8_t enableFlag) override;
    ::android::hardware::Return<int32_t> screenOn() override;
    ::android::hardware::Return<int32_t> screenOff() override;
    ::android::hardware::Return<int32_t> enumerate() override;
    ::android::hardware::Return<int32_t> reset_lockout() override;
    ::android::hardware::Return<int32_t> dumpCmd(
            uint32_t cmdId, const ::android::hardware::hidl_vec<uint8_t>& param) override;
    ::android::hardware::Return<int32_t> lockout() override;
    ::android::hardware::Return<int32_t> pauseEnroll() override;
    ::android::hardware::Return<int32_t> resumeEnroll() override;
};

}  // namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1
