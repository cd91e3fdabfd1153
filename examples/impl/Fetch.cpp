// The in-process entry points of the example daemon, for
// "vendor.orvane.hardware.interfaces.biometrics.fingerprint@2.1-impl.so".
//
// A client that finds no service manager (or asks for the implementation
// itself) has the HIDL runtime load this library from HIDL_PASSTHROUGH_PATH
// and call HIDL_FETCH_<Interface> with the instance name. The runtime then
// wraps what it gets in the interface's passthrough wrapper, so the client
// calls the daemon's code on its own thread and receives the oneway events
// through the wrappers' queues.
//
// The four services of one process share one simulated sensor, as they do
// inside fingerprintd; it lives as long as any of them does.
#define LOG_TAG "fingerprintd-impl"

#include <mutex>
#include <string>

#include <log/log.h>

#include "FingerprintServices.h"

namespace fingerprint_example {
namespace {

// The only instance the example serves.
constexpr const char* kInstance = "default";

sp<FingerprintDevice> sharedDevice() {
    static std::mutex lock;
    static ::android::wp<FingerprintDevice> device;
    std::lock_guard<std::mutex> guard(lock);
    sp<FingerprintDevice> d = device.promote();
    if (d == nullptr) {
        d = new FingerprintDevice();
        device = d;
    }
    return d;
}

template <typename Service>
Service* fetch(const char* instance, const char* interface) {
    if (instance == nullptr || std::string(instance) != kInstance) {
        ALOGW("%s/%s: no such instance", interface, instance == nullptr ? "(null)" : instance);
        return nullptr;
    }
    // Returned without a reference of ours: the caller's sp takes the first.
    return new Service(sharedDevice());
}

}  // namespace
}  // namespace fingerprint_example

using namespace ::fingerprint_example;

extern "C" fp::IOrvaneFingerprintDaemon* HIDL_FETCH_IOrvaneFingerprintDaemon(const char* instance) {
    return fetch<FingerprintDaemon>(instance, "IOrvaneFingerprintDaemon");
}

extern "C" fp::IOrvaneFingerprintDaemonExt* HIDL_FETCH_IOrvaneFingerprintDaemonExt(
        const char* instance) {
    return fetch<FingerprintDaemonExt>(instance, "IOrvaneFingerprintDaemonExt");
}

extern "C" fp::IOrvaneFingerprintDaemonFido* HIDL_FETCH_IOrvaneFingerprintDaemonFido(
        const char* instance) {
    return fetch<FingerprintDaemonFido>(instance, "IOrvaneFingerprintDaemonFido");
}

extern "C" fp::IOrvaneFingerprintDaemonHbd* HIDL_FETCH_IOrvaneFingerprintDaemonHbd(
        const char* instance) {
    return fetch<FingerprintDaemonHbd>(instance, "IOrvaneFingerprintDaemonHbd");
}
