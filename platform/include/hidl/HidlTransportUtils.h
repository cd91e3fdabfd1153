// Interface identity checks of the HIDL runtime.
#pragma once

#include <string>

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/Status.h>

namespace android {
namespace hardware {
namespace details {

// Whether `interface` can be used as the interface `castTo`: true when
// `castTo` is IBase's descriptor or one of the object's interface chain (for
// a remote object the chain is a transaction). A failed transaction gives a
// failed Return; with `emitError` it is also logged.
Return<bool> canCastInterface(::android::hidl::base::V1_0::IBase* interface, const char* castTo,
                              bool emitError = false);

// The object's own descriptor, or "" when it cannot be obtained.
std::string getDescriptor(::android::hidl::base::V1_0::IBase* interface);

}  // namespace details
}  // namespace hardware
}  // namespace android
