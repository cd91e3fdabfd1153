/*
 * Reads whether the build is debuggable, taking a missing property as false, and returns the
 * calling process's id.
 */
#include <hidl/HidlInternal.h>

#include <unistd.h>

#include <cutils/properties.h>

namespace android {
namespace hardware {
namespace details {

bool debuggable() {
    return property_get_bool("ro.debuggable", false) != 0;
}

pid_t getPidIfSharable() {
    return getpid();
}

}  // namespace details
}  // namespace hardware
}  // namespace android
