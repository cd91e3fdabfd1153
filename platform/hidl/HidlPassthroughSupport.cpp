#include <hidl/HidlPassthroughSupport.h>

#include <hidl/HidlTransportUtils.h>
#include <hidl/Static.h>

namespace android {
namespace hardware {
namespace details {

using ::android::hidl::base::V1_0::IBase;

sp<IBase> wrapPassthroughInternal(sp<IBase> iface) {
    if (iface == nullptr || iface->isRemote()) return iface;
    std::string myDescriptor = getDescriptor(iface.get());
    if (myDescriptor.empty()) return nullptr;
    auto func = getBsConstructorMap().get(myDescriptor, nullptr);
    if (!func) return nullptr;
    // The factory takes the object's address as the interface it registered
    // for; IBase is the primary base of every interface class, so the address
    // is the same.
    return func(static_cast<void*>(iface.get()));
}

}  // namespace details
}  // namespace hardware
}  // namespace android
