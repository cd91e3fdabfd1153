// Wrapping an in-process implementation in its passthrough wrapper.
#pragma once

#include <android/hidl/base/1.0/IBase.h>

namespace android {
namespace hardware {
namespace details {

// The passthrough wrapper made by the factory registered under the object's
// descriptor; the object itself when it is null or remote; null when no
// wrapper can be made.
sp<::android::hidl::base::V1_0::IBase> wrapPassthroughInternal(
    sp<::android::hidl::base::V1_0::IBase> iface);

template <typename IType>
sp<IType> wrapPassthrough(sp<IType> iface) {
    return static_cast<IType*>(wrapPassthroughInternal(iface).get());
}

}  // namespace details
}  // namespace hardware
}  // namespace android
