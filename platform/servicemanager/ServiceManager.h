// The service registry behind handle 0: an ordinary HIDL service of the
// hwservicemanager program (served through BnHwServiceManager on its thread
// pool).
//
// A service is registered under every descriptor of its interface chain,
// which `add` asks the service for (a call back into the registering
// process while its `add` call is waiting); a service that does not answer
// within kInterfaceChainTimeout (ServiceManager.cpp) is refused, and so is
// a registration of a process that has kAddsInProgressPerProcess of them
// waiting already. Registrations and notification
// requests of a process are dropped when the process dies (the registry
// links to the death of every service and notification object it keeps).
//
// Locking: one mutex guards the tables; no call into another process is
// made while it is held.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <android/hidl/manager/1.0/IServiceManager.h>
#include <hwbinder/IBinder.h>

namespace android {
namespace hidl {
namespace manager {
namespace V1_0 {
namespace implementation {

class ServiceManager : public IServiceManager {
public:
    ServiceManager();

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
    ::android::hardware::Return<bool> registerForNotifications(
        const ::android::hardware::hidl_string& fqName, const ::android::hardware::hidl_string& name,
        const ::android::sp<IServiceNotification>& callback) override;

    // The process behind `who` died: forget what it registered and asked for.
    void binderDied(const ::android::wp<::android::hardware::IBinder>& who);

private:
    struct Registration {
        ::android::sp<::android::hidl::base::V1_0::IBase> service;
        ::android::sp<::android::hardware::IBinder> binder;
    };
    struct Listener {
        std::string fqName;
        std::string name;  // empty: every instance
        ::android::sp<IServiceNotification> callback;
        ::android::sp<::android::hardware::IBinder> binder;
    };
    using Key = std::pair<std::string, std::string>;  // descriptor, instance

    // Links to the death of a remote binder unless an entry kept here holds
    // it already. False when it is dead already.
    //
    // What is watched is read from the entries themselves: they hold their
    // binder strongly, so its address names no other object while they
    // last. A record of bare addresses would outlive the proxies: one freed
    // when its registration is replaced leaves its address to the next
    // proxy, which would pass for watched without ever being linked. A
    // binder that lost its last entry while it still lives is linked once
    // more when it comes back; its death then arrives twice, and the second
    // notice finds nothing left to drop.
    bool watch(const ::android::sp<::android::hardware::IBinder>& binder);
    // Whether a registration or notification request holds `binder`.
    // Called with mLock held.
    bool keptLocked(const ::android::hardware::IBinder* binder) const;

    std::mutex mLock;
    // Registrations waiting for their interface chain, by calling process.
    std::map<pid_t, int> mAddsInProgress;
    std::map<Key, Registration> mServices;
    std::vector<Listener> mListeners;
    ::android::sp<::android::hardware::IBinder::DeathRecipient> mDeathRecipient;
};

}  // namespace implementation
}  // namespace V1_0
}  // namespace manager
}  // namespace hidl
}  // namespace android
