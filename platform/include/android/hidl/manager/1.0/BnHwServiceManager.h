// The server stub of IServiceManager: serves the manager's transactions on
// an implementation (the registry inside hwservicemanager) and hands every
// other code to the base stub.
#pragma once

#include <android/hidl/base/1.0/BnHwBase.h>
#include <android/hidl/manager/1.0/IServiceManager.h>

namespace android {
namespace hidl {
namespace manager {
namespace V1_0 {

struct BnHwServiceManager : public ::android::hidl::base::V1_0::BnHwBase {
    explicit BnHwServiceManager(const ::android::sp<IServiceManager>& _hidl_impl);

    ::android::status_t onTransact(uint32_t _hidl_code, const ::android::hardware::Parcel& _hidl_data,
                                   ::android::hardware::Parcel* _hidl_reply, uint32_t _hidl_flags = 0,
                                   TransactCallback _hidl_cb = nullptr) override;

    // The implementation this stub serves, as its own interface.
    ::android::sp<IServiceManager> getImpl() { return _hidl_mImpl; }

private:
    ::android::sp<IServiceManager> _hidl_mImpl;
};

}  // namespace V1_0
}  // namespace manager
}  // namespace hidl
}  // namespace android
