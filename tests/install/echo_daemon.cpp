// echo_daemon: registers the consumer's EchoDaemon as
// IOrvaneFingerprintDaemon/default with the hwservicemanager found through
// HWBINDER_SOCKET, and serves it until the transport goes away.
#include <stdio.h>

#include <hidl/HidlTransportSupport.h>

#include "EchoDaemon.h"

int main() {
    ::android::hardware::configureRpcThreadpool(2, true /* callerWillJoin */);
    const ::android::sp<consumer::fp::IOrvaneFingerprintDaemon> service = new consumer::EchoDaemon();
    const ::android::status_t status = service->registerAsService("default");
    if (status != ::android::OK) {
        fprintf(stderr, "echo_daemon: registerAsService failed (%d)\n", status);
        return 1;
    }
    printf("echo_daemon: serving\n");
    fflush(stdout);
    ::android::hardware::joinRpcThreadpool();
    return 1;
}
