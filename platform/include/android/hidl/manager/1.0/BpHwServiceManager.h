// The client proxy of IServiceManager: one transaction per method on the
// service manager's binder (handle 0 for defaultServiceManager()).
#pragma once

#include <android/hidl/base/1.0/BpHwBase.h>
#include <android/hidl/manager/1.0/IServiceManager.h>
#include <hidl/HidlSupport.h>
#include <hwbinder/IInterface.h>

namespace android {
namespace hidl {
namespace manager {
namespace V1_0 {

// Transaction codes, in declaration order.
enum : uint32_t {
    // Codes are the wire contract between this proxy and the stub that answers it, so an existing
    // value must not change. A further method would take the next free one, 7.
    kServiceManagerGet = 1,
    kServiceManagerAdd = 2,
    kServiceManagerGetTransport = 3,
    kServiceManagerList = 4,
    kServiceManagerListByInterface = 5,
    // BnHwServiceManager passes codes it does not handle to BnHwBase, which is why base calls such
    // as ping have no entry in this list.
    kServiceManagerRegisterForNotifications = 6,
};

// Callers hold this as a plain IServiceManager, and each result comes wrapped in a Return that
// also carries a transport failure, so a failed get can be told from a null service. Link and
// unlink a death recipient through the same proxy object, because the links are kept in its own
// mBase and another proxy on the same binder does not share them.
struct BpHwServiceManager : public ::android::hardware::BpInterface<IServiceManager>,
                            public ::android::hardware::HidlInstrumentor {
    // When fromBinder has this type as its ProxyType, it builds a new proxy on each call, and only
    // for a binder that is non-null and has no localBinder().
    explicit BpHwServiceManager(const ::android::sp<::android::hardware::IBinder>& _hidl_impl);

    // toBinder relies on this answer: true makes it send the remote binder already held, while
    // false would make it look for a local stub in gBnMap or build one around the proxy.
    bool isRemote() const override { return true; }

    ::android::hardware::Return<::android::sp<::android::hidl::base::V1_0::IBase>> get(
        const ::android::hardware::hidl_string& fqName,
        const ::android::hardware::hidl_string& name) override;
    ::android::hardware::Return<bool> add(
        const ::android::hardware::hidl_string& name,
        const ::android::sp<::android::hidl::base::V1_0::IBase>& service) override;
    ::android::hardware::Return<Transport> getTransport(
        const ::android::hardware::hidl_string& fqName,
        const ::android::hardware::hidl_string& name) override;
    ::android::hardware::Return<void> list(list_cb _hidl_cb) override;
    ::android::hardware::Return<void> listByInterface(const ::android::hardware::hidl_string& fqName,
                                                      listByInterface_cb _hidl_cb) override;
    // Starts this process's thread pool first: the notifications arrive on it.
    ::android::hardware::Return<bool> registerForNotifications(
        const ::android::hardware::hidl_string& fqName, const ::android::hardware::hidl_string& name,
        const ::android::sp<IServiceNotification>& callback) override;

    // The base interface, over the same binder.
    ::android::hardware::Return<void> interfaceChain(interfaceChain_cb _hidl_cb) override;
    ::android::hardware::Return<void> debug(
        const ::android::hardware::hidl_handle& fd,
        const ::android::hardware::hidl_vec<::android::hardware::hidl_string>& options) override;
    ::android::hardware::Return<void> interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) override;
    ::android::hardware::Return<void> getHashChain(getHashChain_cb _hidl_cb) override;
    ::android::hardware::Return<void> setHALInstrumentation() override;
    ::android::hardware::Return<bool> linkToDeath(
        const ::android::sp<::android::hardware::hidl_death_recipient>& recipient,
        uint64_t cookie) override;
    ::android::hardware::Return<void> ping() override;
    ::android::hardware::Return<void> getDebugInfo(getDebugInfo_cb _hidl_cb) override;
    ::android::hardware::Return<void> notifySyspropsChanged() override;
    ::android::hardware::Return<bool> unlinkToDeath(
        const ::android::sp<::android::hardware::hidl_death_recipient>& recipient) override;

private:
    // Death links are kept by a base proxy over the same binder.
    ::android::sp<::android::hidl::base::V1_0::BpHwBase> mBase;
};

}  // namespace V1_0
}  // namespace manager
}  // namespace hidl
}  // namespace android
