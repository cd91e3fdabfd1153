// The hwbinder service manager and service lookup.
#pragma once

#include <string>
#include <vector>

#include <android/hidl/base/1.0/IBase.h>
#include <utils/StrongPointer.h>

namespace android {
namespace hidl {
namespace manager {
namespace V1_0 {
struct IServiceManager;
}  // namespace V1_0
}  // namespace manager
}  // namespace hidl

namespace hardware {

// The service manager of this system, or null when no broker is reachable.
sp<::android::hidl::manager::V1_0::IServiceManager> defaultServiceManager();

// The in-process ("passthrough") service manager: finds implementations in
// "<package>-impl.so" libraries on the search path (HIDL_PASSTHROUGH_PATH, a
// colon-separated list of directories) through their HIDL_FETCH_<Interface>
// entry points.
sp<::android::hidl::manager::V1_0::IServiceManager> getPassthroughServiceManager();

namespace details {

// Reports that `package`::`interface`/`instance` is being registered by this
// process (logged, and kept for tools and tests).
void onRegistration(const std::string& packageName, const std::string& interfaceName,
                    const std::string& instanceName);

struct RegistrationReport {
    std::string packageName;
    std::string interfaceName;
    std::string instanceName;
};
// The reports this process made so far, oldest first (at most the last 256).
std::vector<RegistrationReport> registrationReports();

// The object registered as `instance` under `descriptor`. With `getStub` the
// in-process implementation itself; otherwise the service manager's entry
// (waiting for it to appear when `retry` is set), or else an in-process
// implementation wrapped in its passthrough wrapper. Null when none is found.
// While it waits (retry) it logs every few seconds; it stops waiting when the
// service manager can no longer be reached.
sp<::android::hidl::base::V1_0::IBase> getRawServiceInternal(const std::string& descriptor,
                                                             const std::string& instance,
                                                             bool retry, bool getStub);

}  // namespace details
}  // namespace hardware
}  // namespace android
