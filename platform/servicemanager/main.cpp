// hwservicemanager: the hwbinder broker and the service manager in one
// program.
//
// The broker's event loop runs on a thread of its own and listens on the
// socket path ($HWBINDER_SOCKET, or the per-user default). The service
// manager is an ordinary HIDL service of this program: its connections to
// the broker are socketpairs this program makes, which lets it (and only
// it) register as the context object, handle 0 of every process.
//
// One broker per socket path (Broker::listen): a second one started on the
// path exits with status 1. SIGTERM or SIGINT stops the program and removes
// its socket (not one that has taken its place).
// HWBINDER_BROKER_LIMITS ("name=value,...", names as in BrokerLimits)
// changes the broker's limits, for tests that drive a peer past one.
#define LOG_TAG "hwservicemanager"

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <android/hidl/manager/1.0/BnHwServiceManager.h>
#include <hwbinder/ProcessState.h>
#include <log/log.h>

#include "Broker.h"
#include "ServiceManager.h"
#include "TransportSocket.h"

using ::android::sp;
using ::android::hardware::ProcessState;
using ::android::hardware::broker::Broker;
using ::android::hardware::broker::BrokerLimits;
using ::android::hidl::manager::V1_0::BnHwServiceManager;
using ::android::hidl::manager::V1_0::implementation::ServiceManager;

namespace {
// Threads serving the service manager's transactions.
constexpr size_t kManagerThreads = 8;
}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Every thread started from here on inherits the mask; the main thread
    // takes the signals with sigwait.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    BrokerLimits limits;
    const char* limitSpec = getenv("HWBINDER_BROKER_LIMITS");
    if (limitSpec != nullptr && BrokerLimits::parse(limitSpec, &limits) != ::android::OK) {
        ALOGE("Cannot read HWBINDER_BROKER_LIMITS: %s", limitSpec);
        return 1;
    }
    Broker broker(limits);
    const std::string path = ::android::hardware::transport::brokerSocketPath();
    ::android::status_t status = broker.listen(path);
    if (status != ::android::OK) {
        ALOGE("Cannot listen on %s: %s", path.c_str(), ::android::statusToString(status).c_str());
        return 1;
    }
    ProcessState::setConnectionFactory([&broker]() -> int {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
        broker.adoptTrustedConnection(sv[0]);
        return sv[1];
    });
    std::thread loop([&broker] { broker.run(); });

    sp<ServiceManager> manager = new ServiceManager();
    sp<BnHwServiceManager> stub = new BnHwServiceManager(manager);
    sp<ProcessState> ps = ProcessState::self();
    ps->setThreadPoolConfiguration(kManagerThreads, false);
    status = ps->becomeContextManager(stub);
    if (status != ::android::OK) {
        ALOGE("Cannot become the context object: %s", ::android::statusToString(status).c_str());
        broker.stop();
        loop.join();
        _exit(1);
    }
    ps->startThreadPool();
    broker.startAccepting();
    ALOGI("Serving on %s", path.c_str());

    int sig = 0;
    sigwait(&stopSignals, &sig);
    broker.stop();
    loop.join();
    broker.removeSocket();
    // The service manager's threads are blocked on their connections; the
    // process ends without unwinding them.
    _exit(0);
}
