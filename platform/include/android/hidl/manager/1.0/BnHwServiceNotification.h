// The server stub of IServiceNotification: a client's notification object
// as the service manager reaches it. Its factory is entered in the stub
// factory map when libhidlbase is loaded, so that a local notification
// object can cross hwbinder.
#pragma once

#include <android/hidl/base/1.0/BnHwBase.h>
#include <android/hidl/manager/1.0/IServiceNotification.h>

namespace android {
namespace hidl {
namespace manager {
namespace V1_0 {

struct BnHwServiceNotification : public ::android::hidl::base::V1_0::BnHwBase {
    explicit BnHwServiceNotification(const ::android::sp<IServiceNotification>& _hidl_impl);

    ::android::status_t onTransact(uint32_t _hidl_code, const ::android::hardware::Parcel& _hidl_data,
                                   ::android::hardware::Parcel* _hidl_reply, uint32_t _hidl_flags = 0,
                                   TransactCallback _hidl_cb = nullptr) override;

    // The implementation this stub serves, as its own interface.
    ::android::sp<IServiceNotification> getImpl() { return _hidl_mImpl; }

private:
    ::android::sp<IServiceNotification> _hidl_mImpl;
};

}  // namespace V1_0
}  // namespace manager
}  // namespace hidl
}  // namespace android
