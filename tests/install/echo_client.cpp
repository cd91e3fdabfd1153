// echo_client: finds IOrvaneFingerprintDaemon/default with getService, hands
// it a callback, runs one testCmd and waits for the callback's onTestCmd.
//
//   echo_client              the service must be remote (echo_daemon over the
//                            installed hwservicemanager)
//   echo_client --passthrough
//                            it must be in process (the -impl library found on
//                            HIDL_PASSTHROUGH_PATH, no service manager reachable)
//
// Exits 0 when the answer and the event are as EchoDaemon.h says and the call
// ran where the mode wants it, 1 otherwise; the whole run is bounded by
// --timeout SECONDS (default 10) through an alarm, as getService waits for
// a registration as long as it takes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <hidl/HidlTransportSupport.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonCallback.h>

#include "EchoDaemon.h"

namespace {

using ::android::sp;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::android::hardware::Void;
using consumer::fp::IOrvaneFingerprintDaemon;
using consumer::fp::IOrvaneFingerprintDaemonCallback;

// Keeps the first onTestCmd; the other events are not expected.
class EchoCallback : public IOrvaneFingerprintDaemonCallback {
public:
    struct Event {
        int64_t devId = 0;
        int32_t cmdId = 0;
        std::vector<uint8_t> result;
    };

    Return<void> onTestCmd(int64_t devId, int32_t cmdId, const hidl_vec<uint8_t>& result) override {
        std::lock_guard<std::mutex> guard(mLock);
        if (!mHave) {
            mEvent = Event{devId, cmdId, result};
            mHave = true;
            mChanged.notify_all();
        }
        return Void();
    }
    Return<void> onEnrollResult(int64_t, int32_t, int32_t, int32_t) override { return unexpected(); }
    Return<void> onAcquired(int64_t, int32_t) override { return unexpected(); }
    Return<void> onAuthenticated(int64_t, int32_t, int32_t, const hidl_vec<uint8_t>&) override {
        return unexpected();
    }
    Return<void> onError(int64_t, int32_t) override { return unexpected(); }
    Return<void> onRemoved(int64_t, int32_t, int32_t) override { return unexpected(); }

    bool wait(std::chrono::seconds timeout, Event* out) {
        std::unique_lock<std::mutex> guard(mLock);
        if (!mChanged.wait_for(guard, timeout, [this] { return mHave; })) return false;
        *out = mEvent;
        return true;
    }

    bool sawUnexpected() {
        std::lock_guard<std::mutex> guard(mLock);
        return mUnexpected;
    }

private:
    Return<void> unexpected() {
        std::lock_guard<std::mutex> guard(mLock);
        mUnexpected = true;
        return Void();
    }

    std::mutex mLock;
    std::condition_variable mChanged;
    bool mHave = false;
    bool mUnexpected = false;
    Event mEvent;
};

int fail(const char* what) {
    printf("FAILED: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool passthrough = false;
    unsigned timeout = 10;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--passthrough") == 0) {
            passthrough = true;
        } else if (strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
            timeout = static_cast<unsigned>(strtoul(argv[++i], nullptr, 10));
        } else {
            fprintf(stderr, "usage: echo_client [--passthrough] [--timeout SECONDS]\n");
            return 2;
        }
    }
    if (timeout == 0) return 2;
    alarm(timeout * 2);  // default action: the process ends, the check fails

    // The callback's events arrive on this process's hwbinder thread.
    ::android::hardware::configureRpcThreadpool(1, false /* callerWillJoin */);

    int status = 0;
    {
        const sp<IOrvaneFingerprintDaemon> service = IOrvaneFingerprintDaemon::getService("default");
        if (service == nullptr) return fail("IOrvaneFingerprintDaemon/default not found");
        if (service->isRemote() == passthrough) {
            return fail(passthrough ? "the service is remote, not in process"
                                    : "the service is in process, not remote");
        }

        const sp<EchoCallback> callback = new EchoCallback();
        if (!service->initCallback(callback).isOk()) return fail("initCallback did not go through");

        const std::vector<uint8_t> data = {1, 2, 3, 250};
        const uint32_t cmdId = 7;
        const Return<int32_t> result = service->testCmd(cmdId, data);
        if (!result.isOk()) return fail("testCmd did not go through");
        if (static_cast<int32_t>(result) != consumer::expectedResult(cmdId, data)) {
            return fail("testCmd answered a wrong result");
        }

        EchoCallback::Event event;
        if (!callback->wait(std::chrono::seconds(timeout), &event)) {
            return fail("no onTestCmd event arrived");
        }
        const std::vector<uint8_t> reversed(data.rbegin(), data.rend());
        if (event.cmdId != static_cast<int32_t>(cmdId) || event.result != reversed) {
            status = fail("onTestCmd carried wrong values");
        } else if ((event.devId == getpid()) != passthrough) {
            status = fail(passthrough ? "testCmd ran in another process"
                                      : "testCmd ran in this process");
        } else if (callback->sawUnexpected()) {
            status = fail("an event other than onTestCmd arrived");
        }
        if (!service->initCallback(nullptr).isOk()) status = fail("withdrawing the callback failed");
    }
    if (status == 0) printf("OK: %s testCmd answered, onTestCmd received\n",
                            passthrough ? "in-process" : "remote");
    return status;
}
