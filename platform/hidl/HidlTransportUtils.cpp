// Asks an interface object about its own type, through calls that work on local objects and
// proxies alike. The answers arrive in callbacks that run before the call returns, so they are
// captured in locals.
#define LOG_TAG "HidlTransportUtils"

#include <hidl/HidlTransportUtils.h>

#include <string.h>

#include <log/log.h>

namespace android {
namespace hardware {
namespace details {

using ::android::hidl::base::V1_0::IBase;

Return<bool> canCastInterface(IBase* interface, const char* castTo, bool emitError) {
    if (interface == nullptr || castTo == nullptr) return false;
    // Every interface is an IBase: no need to ask the object.
    if (strcmp(castTo, IBase::descriptor) == 0) return true;

    bool canCast = false;
    Return<void> chainRet = interface->interfaceChain([&](const hidl_vec<hidl_string>& types) {
        for (const hidl_string& type : types) {
            if (type == castTo) {
                canCast = true;
                return;
            }
        }
    });
    if (!chainRet.isOk()) {
        if (emitError) {
            ALOGE("canCastInterface: interfaceChain failed for %s: %s", castTo,
                  chainRet.description().c_str());
        }
        // A failed call is passed on as an error, so callers can tell it from a plain "no".
        return StatusOf(chainRet);
    }
    return canCast;
}

std::string getDescriptor(IBase* interface) {
    if (interface == nullptr) return "";
    std::string myDescriptor;
    Return<void> ret = interface->interfaceDescriptor(
        [&](const hidl_string& descriptor) { myDescriptor = descriptor; });
    // A failed call and a null interface both give an empty string, which wrapPassthroughInternal
    // treats as failure.
    if (!ret.isOk()) return "";
    return myDescriptor;
}

}  // namespace details
}  // namespace hardware
}  // namespace android
