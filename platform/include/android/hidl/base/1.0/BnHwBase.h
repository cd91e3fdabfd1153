// The base stub: a BHwBinder that serves the base interface's transactions
// on an implementation. Every interface's stub derives from it and hands it
// every transaction code it does not handle itself.
#pragma once

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlSupport.h>
#include <hwbinder/Binder.h>
#include <hwbinder/Parcel.h>

namespace android {
namespace hidl {
namespace base {
namespace V1_0 {

struct BnHwBase : public ::android::hardware::BHwBinder, public ::android::hardware::HidlInstrumentor {
    explicit BnHwBase(const ::android::sp<IBase>& _hidl_impl);
    explicit BnHwBase(const ::android::sp<IBase>& _hidl_impl, const std::string& HidlInstrumentor_package,
                      const std::string& HidlInstrumentor_interface);

    ~BnHwBase() override;

    // Serves the base interface's transactions; UNKNOWN_TRANSACTION for any
    // other code.
    ::android::status_t onTransact(uint32_t _hidl_code, const ::android::hardware::Parcel& _hidl_data,
                                   ::android::hardware::Parcel* _hidl_reply, uint32_t _hidl_flags = 0,
                                   TransactCallback _hidl_cb = nullptr) override;

    // The implementation this stub serves.
    ::android::sp<IBase> getImpl() { return _hidl_mImpl; }

private:
    ::android::sp<IBase> _hidl_mImpl;
};

}  // namespace V1_0
}  // namespace base
}  // namespace hidl
}  // namespace android
