// fingerprintd: the example fingerprint daemon.
//
// Serves IOrvaneFingerprintDaemon, IOrvaneFingerprintDaemonExt,
// IOrvaneFingerprintDaemonFido and IOrvaneFingerprintDaemonHbd, as instance
// "default" (or the one given with --instance), over one simulated sensor.
// It needs a running hwservicemanager (the socket from HWBINDER_SOCKET, as
// every program of the system) and serves until it is killed or the
// service manager goes away.
//
//   fingerprintd [--instance NAME] [--threads N]
#define LOG_TAG "fingerprintd"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <hidl/HidlTransportSupport.h>
#include <log/log.h>

#include "FingerprintServices.h"

using ::android::OK;
using ::android::sp;
using ::android::status_t;
using ::android::hardware::configureRpcThreadpool;
using ::android::hardware::joinRpcThreadpool;
using namespace ::fingerprint_example;

namespace {

void usage() {
    fprintf(stderr, "usage: fingerprintd [--instance NAME] [--threads N]\n");
}

// Registers one service and says how it went.
template <typename I>
bool registerService(const sp<I>& service, const std::string& instance) {
    const status_t status = service->registerAsService(instance);
    if (status != OK) {
        ALOGE("Registering %s/%s failed: %s", I::descriptor, instance.c_str(),
              ::android::statusToString(status).c_str());
        return false;
    }
    ALOGI("Registered %s/%s", I::descriptor, instance.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string instance = "default";
    // Threads serving incoming calls, the main thread included. Two-way
    // onHbdData waits in the client, not here, so a few are plenty.
    size_t threads = 4;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--instance") == 0 && i + 1 < argc) {
            instance = argv[++i];
        } else if (strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = strtoul(argv[++i], nullptr, 10);
        } else {
            usage();
            return 2;
        }
    }
    if (threads == 0) {
        usage();
        return 2;
    }

    // Before anything touches the transport: the main thread joins the pool
    // at the end.
    configureRpcThreadpool(threads, true /* callerWillJoin */);

    const sp<FingerprintDevice> device = new FingerprintDevice();
    const ServiceSet services = makeFingerprintServices(device);
    bool ok = registerService(services.core, instance);
    ok = registerService(services.ext, instance) && ok;
    ok = registerService(services.fido, instance) && ok;
    ok = registerService(services.hbd, instance) && ok;
    if (!ok) {
        ALOGE("Not every service could be registered; is hwservicemanager running?");
        return 1;
    }

    ALOGI("Serving");
    joinRpcThreadpool();
    // Only when the connection to the service manager's broker has ended.
    ALOGE("Lost the hwbinder transport; exiting");
    return 1;
}
