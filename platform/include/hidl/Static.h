// The HIDL runtime's process-wide maps. Each map has its own mutex. They are
// never destroyed, so threads still running at process exit may use them.
#pragma once

#include <functional>
#include <string>

#include <hidl/ConcurrentMap.h>
#include <hwbinder/Binder.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

namespace android {
namespace hidl {
namespace base {
namespace V1_0 {
struct IBase;
}  // namespace V1_0
}  // namespace base
}  // namespace hidl

namespace hardware {
namespace details {

// A scheduling policy (SCHED_NORMAL is 0) and priority.
struct SchedPrio {
    int sched_policy;
    int prio;
};

// Local interface object -> its server stub (weakly held). Recorded when an
// object first crosses hwbinder; a stub removes its own entry when it goes.
extern ConcurrentMap<const ::android::hidl::base::V1_0::IBase*, wp<::android::hardware::BHwBinder>>&
    gBnMap;

// Service object -> the scheduling policy its stub's threads should run with.
extern ConcurrentMap<wp<::android::hidl::base::V1_0::IBase>, SchedPrio>& gServicePrioMap;

// Descriptor -> factory of a server stub for a local object of that interface.
using BnConstructorMap = ConcurrentMap<std::string, std::function<sp<IBinder>(void*)>>;
// Descriptor -> factory of a passthrough wrapper for a local object.
using BsConstructorMap =
    ConcurrentMap<std::string, std::function<sp<::android::hidl::base::V1_0::IBase>(void*)>>;

// The same maps on every call; they live as long as the process.
BnConstructorMap& getBnConstructorMap();
BsConstructorMap& getBsConstructorMap();

}  // namespace details
}  // namespace hardware
}  // namespace android
