// fingerprint_client: the example client of the fingerprint daemon.
//
// Looks up the daemon's four services, hands each its callback, drives
// every command and checks every answer and event (client/Scenario.h).
// Exits 0 when everything arrived as expected, 1 otherwise (saying what is
// wrong or missing), 2 on a usage error.
//
//   fingerprint_client [--passthrough] [--instance NAME] [--timeout SECONDS]
//
// By default the services are remote: served by fingerprintd and found
// through hwservicemanager (HWBINDER_SOCKET), waiting for them to be
// registered. With --passthrough the daemon's implementation is loaded into
// this process instead: run without a reachable service manager and with
// HIDL_PASSTHROUGH_PATH naming the directory of
// "vendor.orvane.hardware.interfaces.biometrics.fingerprint@2.1-impl.so";
// the same lookup then finds the implementation there and returns it in its
// passthrough wrapper.
//
// --timeout bounds each wait: for a service to appear, and for the events
// of one step.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include <hidl/HidlTransportSupport.h>

#include "Scenario.h"
#include "ServiceSet.h"

using ::android::sp;
using namespace ::fingerprint_example;

namespace {

struct Options {
    bool passthrough = false;
    std::string instance = "default";
    std::chrono::seconds timeout{10};
};

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--passthrough") == 0) {
            o->passthrough = true;
        } else if (strcmp(argv[i], "--instance") == 0 && i + 1 < argc) {
            o->instance = argv[++i];
        } else if (strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
            const long seconds = strtol(argv[++i], nullptr, 10);
            if (seconds <= 0) return false;
            o->timeout = std::chrono::seconds(seconds);
        } else {
            return false;
        }
    }
    return true;
}

// getService waits as long as it takes for the service to be registered.
// This bounds the wait: if the lookup has not returned in time, the client
// says which service it was waiting for and ends (the lookup cannot be
// called off).
class LookupWatchdog {
public:
    explicit LookupWatchdog(std::chrono::seconds timeout) : mTimeout(timeout) {}

    template <typename I>
    sp<I> getService(const std::string& instance) {
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            const auto deadline = std::chrono::steady_clock::now() + mTimeout;
            while (!done && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (done) return;
            fprintf(stdout, "FAILED: %s/%s did not appear within %lld s\n", I::descriptor,
                    instance.c_str(), static_cast<long long>(mTimeout.count()));
            fflush(stdout);
            _exit(1);
        });
        sp<I> service = I::getService(instance);
        done = true;
        watchdog.join();
        return service;
    }

private:
    const std::chrono::seconds mTimeout;
};

// Looks up one service and says what it got. False when there is none, or
// when it is not of the kind this mode wants.
template <typename I>
bool lookUp(LookupWatchdog& watchdog, const Options& options, sp<I>* out) {
    sp<I> service = watchdog.getService<I>(options.instance);
    if (service == nullptr) {
        printf("%s/%s: not found\n", I::descriptor, options.instance.c_str());
        return false;
    }
    const bool remote = service->isRemote();
    printf("%s/%s: %s\n", I::descriptor, options.instance.c_str(),
           remote ? "remote (a proxy over hwbinder)" : "in process (a passthrough wrapper)");
    if (remote == options.passthrough) {
        printf("  but this run wants it %s\n", options.passthrough ? "in process" : "remote");
        return false;
    }
    *out = service;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, &options)) {
        fprintf(stderr,
                "usage: fingerprint_client [--passthrough] [--instance NAME] [--timeout SECONDS]\n");
        return 2;
    }
    // The daemon's events arrive on this process's hwbinder threads; the
    // first initCallback starts them. Two are enough for the oneway events
    // and the two-way HBD samples to never wait for each other.
    ::android::hardware::configureRpcThreadpool(2, false /* callerWillJoin */);

    int status = 0;
    {
        LookupWatchdog watchdog(options.timeout);
        ServiceSet services;
        bool found = lookUp(watchdog, options, &services.core);
        found = lookUp(watchdog, options, &services.ext) && found;
        found = lookUp(watchdog, options, &services.fido) && found;
        found = lookUp(watchdog, options, &services.hbd) && found;
        if (!found) {
            printf("FAILED: not every service was found as wanted\n");
            if (options.passthrough && getenv("HIDL_PASSTHROUGH_PATH") == nullptr) {
                printf("  (--passthrough finds the implementation through HIDL_PASSTHROUGH_PATH)\n");
            }
            return 1;
        }

        ScenarioOptions scenarioOptions;
        scenarioOptions.eventTimeout = options.timeout;
        scenarioOptions.out = &std::cout;
        const ScenarioResult result = runScenario(services, scenarioOptions);
        std::cout << "\n";
        if (result.ok()) {
            std::cout << "OK: " << result.calls << " calls answered and " << result.events
                      << " events received as expected\n";
        } else {
            std::cout << "FAILED: " << result.problems.size() << " problem(s):\n";
            for (const std::string& p : result.problems) std::cout << "  " << p << "\n";
            status = 1;
        }
        std::cout.flush();
        // The services (proxies or wrappers) go here, before the process ends.
    }
    return status;
}
