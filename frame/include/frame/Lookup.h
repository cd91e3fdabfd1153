// Casting, service lookup and registration, the same for every interface.
#pragma once

#include <android/hidl/manager/1.0/IServiceManager.h>
#include <frame/Common.h>

namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::frame {

// `parent` as an I: null stays null; an object the runtime's cast check says
// is not an I gives null (or, with emitError, the check's failed status); a
// remote object gives a new proxy over its binder; a local one the object itself.
template <typename I>
::android::hardware::Return<::android::sp<I>> castFromBase(
    const ::android::sp<::android::hidl::base::V1_0::IBase>& parent, bool emitError) {
    return ::android::hardware::details::castInterface<I, ::android::hidl::base::V1_0::IBase,
                                                       typename Traits<I>::Proxy>(
        parent, I::descriptor, emitError);
}

// The service registered as `serviceName`: a new proxy when it is remote,
// the object itself when it is in this process, null when there is none.
// `retry` waits for the service to appear.
template <typename I>
::android::sp<I> lookupService(const std::string& serviceName, bool retry, bool getStub) {
    return ::android::hardware::details::getServiceInternal<typename Traits<I>::Proxy, I>(
        serviceName, retry, getStub);
}

// Reports the registration to the runtime (always first), then adds `self` to
// the service manager under the name's text up to its first NUL.
// INVALID_OPERATION without a service manager; UNKNOWN_ERROR when the
// transport failed or the service manager refused; OK otherwise.
template <typename I>
::android::status_t registerAsService(I* self, const std::string& serviceName) {
    ::android::hardware::details::onRegistration(kPackage, Traits<I>::name, serviceName);
    ::android::sp<::android::hidl::manager::V1_0::IServiceManager> sm =
        ::android::hardware::defaultServiceManager();
    if (sm == nullptr) return ::android::INVALID_OPERATION;
    ::android::hardware::Return<bool> added =
        sm->add(::android::hardware::hidl_string(serviceName.c_str()),
                ::android::sp<::android::hidl::base::V1_0::IBase>(self));
    return added.isOk() && added ? ::android::OK : ::android::UNKNOWN_ERROR;
}

// Asks the service manager to report registrations of I as `serviceName`
// (the whole name) to `notification`. False without a service manager, on a
// transport failure or a refusal.
template <typename I>
bool registerForNotifications(
    const std::string& serviceName,
    const ::android::sp<::android::hidl::manager::V1_0::IServiceNotification>& notification) {
    ::android::sp<::android::hidl::manager::V1_0::IServiceManager> sm =
        ::android::hardware::defaultServiceManager();
    if (sm == nullptr) return false;
    ::android::hardware::Return<bool> success = sm->registerForNotifications(
        ::android::hardware::hidl_string(I::descriptor), ::android::hardware::hidl_string(serviceName),
        notification);
    return success.isOk() && success;
}

}  // namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::frame
