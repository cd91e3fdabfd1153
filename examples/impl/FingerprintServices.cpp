#include "FingerprintServices.h"

namespace fingerprint_example {

ServiceSet makeFingerprintServices(const sp<FingerprintDevice>& device) {
    ServiceSet services;
    services.core = new FingerprintDaemon(device);
    services.ext = new FingerprintDaemonExt(device);
    services.fido = new FingerprintDaemonFido(device);
    services.hbd = new FingerprintDaemonHbd(device);
    return services;
}

}  // namespace fingerprint_example
