// IOrvaneFingerprintDaemonFido: FIDO authentication. getIdList and invokeFidoCommand deliver
// their two results through a synchronous callback that the implementation
// must call exactly once before it returns.
#pragma once

#include <frame/Frame.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonFidoCallback.h>

FP_INTERFACE_TRAITS(IOrvaneFingerprintDaemonFido, BpHwOrvaneFingerprintDaemonFido,
                    BnHwOrvaneFingerprintDaemonFido, BsOrvaneFingerprintDaemonFido)

namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1 {

struct IOrvaneFingerprintDaemonFido : public ::android::hidl::base::V1_0::IBase {
    FP_INTERFACE_DECLARE(IOrvaneFingerprintDaemonFido)

    using getIdList_cb = std::function<void(int32_t result,
                                            const ::android::hardware::hidl_vec<int32_t>& idList)>;
    using invokeFidoCommand_cb = std::function<void(
            int32_t result, const ::android::hardware::hidl_vec<uint8_t>& outBuf)>;
    virtual ::android::hardware::Return<void> initCallback(
            const ::android::sp<IOrvaneFingerprintDaemonFidoCallback>& callback) = 0;
    virtual ::android::hardware::Return<int32_t> authenticateFido(
            uint32_t groupId, const ::android::hardware::hidl_vec<uint8_t>& aaid,
            const ::android::hardware::hidl_vec<uint8_t>& finalChallenge) = 0;
    virtual ::android::hardware::Return<int32_t> stopAuthenticateFido() = 0;
    virtual ::android::hardware::Return<int32_t> isIdValid(uint32_t groupId, uint32_t fingerId) = 0;
    virtual ::android::hardware::Return<void> getIdList(uint32_t groupId,
                                                        getIdList_cb _hidl_cb) = 0;
    virtual ::android::hardware::Return<void> invokeFidoCommand(
            const ::android::hardware::hidl_vec<uint8_t>& inBuf, invokeFidoCommand_cb _hidl_cb) = 0;
};

struct BpHwOrvaneFingerprintDaemonFido
    : public ::android::hardware::BpInterface<IOrvaneFingerprintDaemonFido>,
      public ::android::hardware::HidlInstrumentor {
    FP_PROXY_DECLARE(BpHwOrvaneFingerprintDaemonFido, IOrvaneFingerprintDaemonFido)

    static ::android::hardware::Return<void> _hidl_initCallback(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor,
            const ::android::sp<IOrvaneFingerprintDaemonFidoCallback>& callback);
    static ::android::hardware::Return<int32_t> _hidl_authenticateFido(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor, uint32_t groupId,
            const ::android::hardware::hidl_vec<uint8_t>& aaid,
            const ::android::hardware::hidl_vec<uint8_t>& finalChallenge);
    static ::android::hardware::Return<int32_t> _hidl_stopAuthenticateFido(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor);
    static ::android::hardware::Return<int32_t> _hidl_isIdValid(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor, uint32_t groupId,
            uint32_t fingerId);
    static ::android::hardware::Return<void> _hidl_getIdList(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor, uint32_t groupId,
            IOrvaneFingerprintDaemonFido::getIdList_cb _hidl_cb);
    static ::android::hardware::Return<void> _hidl_invokeFidoCommand(
            ::android::hardware::IInterface* _hidl_this,
            ::android::hardware::HidlInstrumentor* _hidl_this_instrumentor,
            const ::android::hardware::hidl_vec<uint8_t>& inBuf,
            IOrvaneFingerprintDaemonFido::invokeFidoCommand_cb _hidl_cb);

    ::android::hardware::Return<void> initCallback(
            const ::android::sp<IOrvaneFingerprintDaemonFidoCallback>& callback) override;
    ::android::hardware::Return<int32_t> authenticateFido(
            uint32_t groupId, const ::android::hardware::hidl_vec<uint8_t>& aaid,
            const ::android::hardware::hidl_vec<uint8_t>& finalChallenge) override;
    ::android::hardware::Return<int32_t> stopAuthenticateFido() override;
    ::android::hardware::Return<int32_t> isIdValid(uint32_t groupId, uint32_t fingerId) override;
    ::android::hardware::Return<void> getIdList(uint32_t groupId, getIdList_cb _hidl_cb) override;
    ::android::hardware::Return<void> invokeFidoCommand(
            const ::android::hardware::hidl_vec<uint8_t>& inBuf,
            invokeFidoCommand_cb _hidl_cb) override;
};

struct BnHwOrvaneFingerprintDaemonFido : public ::android::hidl::base::V1_0::BnHwBase {
    FP_STUB_DECLARE(BnHwOrvaneFingerprintDaemonFido, IOrvaneFingerprintDaemonFido)

    FP_UNMARSHALLER(initCallback);
    FP_UNMARSHALLER(authenticateFido);
    FP_UNMARSHALLER(stopAuthenticateFido);
    FP_UNMARSHALLER(isIdValid);
    FP_UNMARSHALLER(getIdList);
    FP_UNMARSHALLER(invokeFidoCommand);
};

struct BsOrvaneFingerprintDaemonFido : public IOrvaneFingerprintDaemonFido,
                                       public ::android::hardware::HidlInstrumentor {
    FP_PASSTHROUGH_DECLARE(BsOrvaneFingerprintDaemonFido, IOrvaneFingerprintDaemonFido)

    // getIdList and invokeFidoCommand refuse an empty _hidl_cb; their results
    // reach it by reference, outside the call's section.
    ::android::hardware::Return<void> initCallback(
            const ::android::sp<IOrvaneFingerprintDaemonFidoCallback>& callback) override;
    ::android::hardware::Return<int32_t> authenticateFido(
            uint32_t groupId, const ::android::hardware::hidl_vec<uint8_t>& aaid,
            const ::android::hardware::hidl_vec<uint8_t>& finalChallenge) override;
    ::android::hardware::Return<int32_t> stopAuthenticateFido() override;
    ::android::hardware::Return<int32_t> isIdValid(uint32_t groupId, uint32_t fingerId) override;
    ::android::hardware::Return<void> getIdList(uint32_t groupId, getIdList_cb _hidl_cb) override;
    ::android::hardware::Return<void> invokeFidoCommand(
            const ::android::hardware::hidl_vec<uint8_t>& inBuf,
            invokeFidoCommand_cb _hidl_cb) override;
};

}  // namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1
