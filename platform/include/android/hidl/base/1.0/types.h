// Types of the base interface android.hidl.base@1.0.
#pragma once

#include <stdint.h>

namespace android {
namespace hidl {
namespace base {
namespace V1_0 {

// What getDebugInfo reports about an object.
struct DebugInfo {
    enum class Architecture : int32_t {
        UNKNOWN = 0,
        IS_64BIT = 1,
        IS_32BIT = 2,
    };

    int32_t pid;        // serving process, or -1 when not shared
    uint64_t ptr;       // object address when debuggable, else 0
    Architecture arch;
};

static_assert(sizeof(DebugInfo) == 24, "DebugInfo travels as 24 bytes");

}  // namespace V1_0
}  // namespace base
}  // namespace hidl
}  // namespace android
