// android.hidl.manager@1.0::IServiceManager: the registry of hwbinder
// services, by interface descriptor and instance name.
#pragma once

#include <stdint.h>

#include <functional>

#include <android/hidl/base/1.0/IBase.h>
#include <android/hidl/manager/1.0/IServiceNotification.h>

namespace android {
namespace hidl {
namespace manager {
namespace V1_0 {

struct IServiceManager : public ::android::hidl::base::V1_0::IBase {
    static const char* descriptor;  // "android.hidl.manager@1.0::IServiceManager"

    enum class Transport : uint8_t {
        EMPTY = 0,
        HWBINDER = 1,
        PASSTHROUGH = 2,
    };

    // The service registered as `name` under the descriptor `fqName`, or null.
    virtual ::android::hardware::Return<::android::sp<::android::hidl::base::V1_0::IBase>> get(
        const ::android::hardware::hidl_string& fqName,
        const ::android::hardware::hidl_string& name) = 0;

    // Registers `service` as `name` under every descriptor of its interface
    // chain, replacing earlier registrations; false when it is refused.
    virtual ::android::hardware::Return<bool> add(
        const ::android::hardware::hidl_string& name,
        const ::android::sp<::android::hidl::base::V1_0::IBase>& service) = 0;

    virtual ::android::hardware::Return<Transport> getTransport(
        const ::android::hardware::hidl_string& fqName,
        const ::android::hardware::hidl_string& name) = 0;

    // Every registration as "descriptor/instance".
    using list_cb = std::function<void(
        const ::android::hardware::hidl_vec<::android::hardware::hidl_string>& fqInstanceNames)>;
    virtual ::android::hardware::Return<void> list(list_cb _hidl_cb) = 0;

    using listByInterface_cb = std::function<void(
        const ::android::hardware::hidl_vec<::android::hardware::hidl_string>& instanceNames)>;
    virtual ::android::hardware::Return<void> listByInterface(
        const ::android::hardware::hidl_string& fqName, listByInterface_cb _hidl_cb) = 0;

    // Asks for onRegistration calls for `fqName` (and `name`, unless it is
    // empty); registrations present now are reported at once as preexisting.
    virtual ::android::hardware::Return<bool> registerForNotifications(
        const ::android::hardware::hidl_string& fqName, const ::android::hardware::hidl_string& name,
        const ::android::sp<IServiceNotification>& callback) = 0;

    ::android::hardware::Return<void> interfaceChain(interfaceChain_cb _hidl_cb) override;
    ::android::hardware::Return<void> interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) override;

    static ::android::hardware::Return<::android::sp<IServiceManager>> castFrom(
        const ::android::sp<::android::hidl::base::V1_0::IBase>& parent, bool emitError = false);
};

}  // namespace V1_0
}  // namespace manager
}  // namespace hidl
}  // namespace android
