// Small facts about this process that the HIDL runtime reports.
#pragma once

#include <sys/types.h>

namespace android {
namespace hardware {
namespace details {

// Whether the system is debuggable (the property "ro.debuggable" is true).
// Debug information then includes object addresses.
bool debuggable();

// This process's id, to report in debug information.
pid_t getPidIfSharable();

}  // namespace details
}  // namespace hardware
}  // namespace android
