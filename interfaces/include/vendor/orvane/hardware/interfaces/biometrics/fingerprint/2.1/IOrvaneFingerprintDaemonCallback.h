// IOrvaneFingerprintDaemonCallback: the events of the fingerprint daemon's
// core interface, implemented by a client and handed to the daemon with
// IOrvaneFingerprintDaemon::initCallback. Every method is oneway: the daemon
// never waits for the client and learns nothing of how it handled an event.
#pragma once

#include <frame/Frame.h>

FP_INTERFACE_TRAITS(IOrvaneFingerprintDaemonCallback, BpHwOrvaneFingerprintDaemonCallback,
                    BnHwOrvaneFingerprintDaemonCallback, BsOrvaneFingerprintDaemonCallback)

namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1 {

struct IOrvaneFingerprintDaemonCallback : public ::android::hidl::base::V1_0::IBase {
    FP_INTERFACE_DECLARE(IOrvaneFingerprintDaemonCallback)

    virtual ::android::hardware::Return<void> onEnrollResult(int64_t devId, int32_t fingerId,
                                                             int32_t groupId,
                                                             int32_t remaining) = 0;
    virtual ::android::hardware::Return<void> onAcquired(int64_t devId, int32_t acquiredInfo) = 0;
    virtual ::android::hardware::Return<void> onAuthenticated(
            int64_t devId, int32_t fingerId, int32_t groupId,
            const ::android::hardware::hidl_vec<uint8_t>& token) = 0;
    virtual ::android::hardware::Return<void> onError(int64_t devId, int32_t error) = 0;
    virtual ::android::hardware::Return<void> onRemoved(int64_t devId, int32_t fingerId,
                                                        int32_t groupId) = 0;
    virtual ::android::hardware::Return<void> onTestCmd(
            int64_t devId, int32_t cmdId, const ::android::hardware::hidl_vec<uint8_t>& result) = 0;
};

struct BpHwOrvaneFingerprintDaemonCallback
    : public ::android::hardware::BpInterface<IOrvaneFingerprintDaemonCallback>,
      public ::android::hardware::HidlInstrumentor {
    FP_PROXY_DECLARE(BpHwOrvaneFingerprintDaemonCallback, IOrvaneFingerprintDaemonCallback)

    static ::android::hardware::Return<void> _hidl_onEnrollResult(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor, int64_t devId,
            int32_t fingerId, int32_t groupId, int32_t remaining);
    static ::android::hardware::Return<void> _hidl_onAcquired(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor, int64_t devId,
            int32_t acquiredInfo);
    static ::android::hardware::Return<void> _hidl_onAuthenticated(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor, int64_t devId,
            int32_t fingerId, int32_t groupId, const ::android::hardware::hidl_vec<uint8_t>& token);
    static ::android::hardware::Return<void> _hidl_onError(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor, int64_t devId,
            int32_t error);
    static ::android::hardware::Return<void> _hidl_onRemoved(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor, int64_t devId,
            int32_t fingerId, int32_t groupId);
    static ::android::hardware::Return<void> _hidl_onTestCmd(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor, int64_t devId,
            int32_t cmdId, const ::android::hardware::hidl_vec<uint8_t>& result);

    ::android::hardware::Return<void> onEnrollResult(int64_t devId, int32_t fingerId,
                                                     int32_t groupId, int32_t remaining) override;
    ::android::hardware::Return<void> onAcquired(int64_t devId, int32_t acquiredInfo) override;
    ::android::hardware::Return<void> onAuthenticated(
            int64_t devId, int32_t fingerId, int32_t groupId,
            const ::android::hardware::hidl_vec<uint8_t>& token) override;
    ::android::hardware::Return<void> onError(int64_t devId, int32_t error) override;
    ::android::hardware::Return<void> onRemoved(int64_t devId, int32_t fingerId,
                                                int32_t groupId) override;
    ::android::hardware::Return<void> onTestCmd(
            int64_t devId, int32_t cmdId,
            const ::android::hardware::hidl_vec<uint8_t>& result) override;
};

struct BnHwOrvaneFingerprintDaemonCallback : public ::android::hidl::base::V1_0::BnHwBase {
    FP_STUB_DECLARE(BnHwOrvaneFingerprintDaemonCallback, IOrvaneFingerprintDaemonCallback)

    FP_UNMARSHALLER(onEnrollResult);
    FP_UNMARSHALLER(onAcquired);
    FP_UNMARSHALLER(onAuthenticated);
    FP_UNMARSHALLER(onError);
    FP_UNMARSHALLER(onRemoved);
    FP_UNMARSHALLER(onTestCmd);
};

struct BsOrvaneFingerprintDaemonCallback : public IOrvaneFingerprintDaemonCallback,
                                           public ::android::hardware::HidlInstrumentor {
    FP_PASSTHROUGH_DECLARE(BsOrvaneFingerprintDaemonCallback, IOrvaneFingerprintDaemonCallback)

    // Each posts the event, with copies of its arguments, to the oneway queue.
    ::android::hardware::Return<void> onEnrollResult(int64_t devId, int32_t fingerId,
                                                     int32_t groupId, int32_t remaining) override;
    ::android::hardware::Return<void> onAcquired(int64_t devId, int32_t acquiredInfo) override;
    ::android::hardware::Return<void> onAuthenticated(
            int64_t devId, int32_t fingerId, int32_t groupId,
            const ::android::hardware::hidl_vec<uint8_t>& token) override;
    ::android::hardware::Return<void> onError(int64_t devId, int32_t error) override;
    ::android::hardware::Return<void> onRemoved(int64_t devId, int32_t fingerId,
                                                int32_t groupId) override;
    ::android::hardware::Return<void> onTestCmd(
            int64_t devId, int32_t cmdId,
            const ::android::hardware::hidl_vec<uint8_t>& result) override;
};

}  // namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1
