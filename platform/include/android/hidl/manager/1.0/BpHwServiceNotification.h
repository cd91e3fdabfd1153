// The client proxy of IServiceNotification: how the service manager calls a
// client's notification object (oneway).
#pragma once

#include <android/hidl/base/1.0/BpHwBase.h>
#include <android/hidl/manager/1.0/IServiceNotification.h>
#include <hidl/HidlSupport.h>
#include <hwbinder/IInterface.h>

namespace android {
namespace hidl {
namespace manager {
namespace V1_0 {

// Numbering starts again at 1 for each interface. This does not clash with kServiceManagerGet,
// because a code is interpreted by the stub behind the binder it is sent to.
enum : uint32_t {
    kServiceNotificationOnRegistration = 1,
};

// Roles are reversed here: the service manager is the caller and the client's process serves the
// object. As onRegistration is oneway, an ok result does not show that the client has handled the
// call. Death links go through mBase, so unlinking needs the proxy that linked.
struct BpHwServiceNotification : public ::android::hardware::BpInterface<IServiceNotification>,
                                 public ::android::hardware::HidlInstrumentor {
    explicit BpHwServiceNotification(const ::android::sp<::android::hardware::IBinder>& _hidl_impl);

    // Makes toBinder pass on the client's own binder instead of wrapping this proxy in a new stub.
    bool isRemote() const override { return true; }

    ::android::hardware::Return<void> onRegistration(const ::android::hardware::hidl_string& fqName,
                                                     const ::android::hardware::hidl_string& name,
                                                     bool preexisting) override;

    ::android::hardware::Return<void> interfaceChain(interfaceChain_cb _hidl_cb) override;
    ::android::hardware::Return<void> interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) override;
    ::android::hardware::Return<void> ping() override;
    ::android::hardware::Return<bool> linkToDeath(
        const ::android::sp<::android::hardware::hidl_death_recipient>& recipient,
        uint64_t cookie) override;
    ::android::hardware::Return<bool> unlinkToDeath(
        const ::android::sp<::android::hardware::hidl_death_recipient>& recipient) override;

private:
    ::android::sp<::android::hidl::base::V1_0::BpHwBase> mBase;
};

}  // namespace V1_0
}  // namespace manager
}  // namespace hidl
}  // namespace android
