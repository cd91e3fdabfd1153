// The in-process form of the consumer's daemon: the runtime loads
// "<package>-impl.so" from HIDL_PASSTHROUGH_PATH and calls
// HIDL_FETCH_<Interface> with the instance name when no service manager has
// the instance.
#include <string.h>

#include "EchoDaemon.h"

extern "C" consumer::fp::IOrvaneFingerprintDaemon* HIDL_FETCH_IOrvaneFingerprintDaemon(
        const char* instance) {
    if (instance == nullptr || strcmp(instance, "default") != 0) return nullptr;
    // Returned without a reference of ours: the caller's sp takes the first.
    return new consumer::EchoDaemon();
}
