// android.hidl.manager@1.0::IServiceNotification: what a client implements to
// hear of service registrations (IServiceManager::registerForNotifications).
#pragma once

#include <android/hidl/base/1.0/IBase.h>

namespace android {
namespace hidl {
namespace manager {
namespace V1_0 {

struct IServiceNotification : public ::android::hidl::base::V1_0::IBase {
    static const char* descriptor;  // "android.hidl.manager@1.0::IServiceNotification"

    // oneway. `preexisting`: the registration existed before the request.
    virtual ::android::hardware::Return<void> onRegistration(
        const ::android::hardware::hidl_string& fqName, const ::android::hardware::hidl_string& name,
        bool preexisting) = 0;

    ::android::hardware::Return<void> interfaceChain(interfaceChain_cb _hidl_cb) override;
    ::android::hardware::Return<void> interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) override;

    static ::android::hardware::Return<::android::sp<IServiceNotification>> castFrom(
        const ::android::sp<::android::hidl::base::V1_0::IBase>& parent, bool emitError = false);
};

}  // namespace V1_0
}  // namespace manager
}  // namespace hidl
}  // namespace android
