// IOrvaneFingerprintDaemon: the fingerprint daemon's core interface. A client
// hands the daemon its event callback and runs test commands.
#pragma once

#include <frame/Frame.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonCallback.h>

FP_INTERFACE_TRAITS(IOrvaneFingerprintDaemon, BpHwOrvaneFingerprintDaemon,
                    BnHwOrvaneFingerprintDaemon, BsOrvaneFingerprintDaemon)

namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1 {

struct IOrvaneFingerprintDaemon : public ::android::hidl::base::V1_0::IBase {
    FP_INTERFACE_DECLARE(IOrvaneFingerprintDaemon)

    // The callback on which the daemon reports its events; null withdraws it.
    virtual ::android::hardware::Return<void> initCallback(
            const ::android::sp<IOrvaneFingerprintDaemonCallback>& callback) = 0;
    virtual ::android::hardware::Return<int32_t> testCmd(
            uint32_t cmdId, const ::android::hardware::hidl_vec<uint8_t>& data) = 0;
};

struct BpHwOrvaneFingerprintDaemon
    : public ::android::hardware::BpInterface<IOrvaneFingerprintDaemon>,
      public ::android::hardware::HidlInstrumentor {
    FP_PROXY_DECLARE(BpHwOrvaneFingerprintDaemon, IOrvaneFingerprintDaemon)

    static ::android::hardware::Return<void> _hidl_initCallback(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor,
            const ::android::sp<IOrvaneFingerprintDaemonCallback>& callback);
    static ::android::hardware::Return<int32_t> _hidl_testCmd(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor, uint32_t cmdId,
            const ::android::hardware::hidl_vec<uint8_t>& data);

    ::android::hardware::Return<void> initCallback(
            const ::android::sp<IOrvaneFingerprintDaemonCallback>& callback) override;
    ::android::hardware::Return<int32_t> testCmd(
            uint32_t cmdId, const ::android::hardware::hidl_vec<uint8_t>& data) override;
};

struct BnHwOrvaneFingerprintDaemon : public ::android::hidl::base::V1_0::BnHwBase {
    FP_STUB_DECLARE(BnHwOrvaneFingerprintDaemon, IOrvaneFingerprintDaemon)

    FP_UNMARSHALLER(initCallback);
    FP_UNMARSHALLER(testCmd);
};

struct BsOrvaneFingerprintDaemon : public IOrvaneFingerprintDaemon,
                                   public ::android::hardware::HidlInstrumentor {
    FP_PASSTHROUGH_DECLARE(BsOrvaneFingerprintDaemon, IOrvaneFingerprintDaemon)

    // A local callback reaches the implementation wrapped in its own
    // passthrough wrapper, so the daemon's events on it are queued.
    ::android::hardware::Return<void> initCallback(
            const ::android::sp<IOrvaneFingerprintDaemonCallback>& callback) override;
    ::android::hardware::Return<int32_t> testCmd(
            uint32_t cmdId, const ::android::hardware::hidl_vec<uint8_t>& data) override;
};

}  // namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1
