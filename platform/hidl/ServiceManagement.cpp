// Placeholder until the broker transport lands: no service manager, and no
// in-process implementations to find.
#define LOG_TAG "HidlServiceManagement"

#include <hidl/ServiceManagement.h>

#include <android/hidl/manager/1.0/IServiceManager.h>
#include <log/log.h>

namespace android {
namespace hardware {

using ::android::hidl::base::V1_0::IBase;
using ::android::hidl::manager::V1_0::IServiceManager;

sp<IServiceManager> defaultServiceManager() {
    return nullptr;
}

sp<IServiceManager> getPassthroughServiceManager() {
    return nullptr;
}

namespace details {

void onRegistration(const std::string& packageName, const std::string& interfaceName,
                    const std::string& instanceName) {
    ALOGI("Registering %s::%s/%s", packageName.c_str(), interfaceName.c_str(),
          instanceName.c_str());
}

sp<IBase> getRawServiceInternal(const std::string& /*descriptor*/, const std::string& /*instance*/,
                                bool /*retry*/, bool /*getStub*/) {
    return nullptr;
}

}  // namespace details
}  // namespace hardware
}  // namespace android
