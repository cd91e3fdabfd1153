// The package's interfaces end to end over the real transport: a daemon
// process registers IOrvaneFingerprintDaemon, a client process finds it,
// calls it and receives its events on a callback object.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <hidl/HidlTransportSupport.h>
#include <hidl/ServiceManagement.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemon.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonCallback.h>

#include "TransportTestSupport.h"

using namespace transport_test;
using ::android::OK;
using ::android::sp;
using ::android::wp;
using ::android::hardware::configureRpcThreadpool;
using ::android::hardware::hidl_death_recipient;
using ::android::hardware::hidl_vec;
using ::android::hardware::joinRpcThreadpool;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hidl::base::V1_0::IBase;
using ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::IOrvaneFingerprintDaemon;
using ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::
    IOrvaneFingerprintDaemonCallback;

namespace {

// The daemon: testCmd answers cmdId + the data's length and reports the
// command on the client's callback (a oneway event) before answering.
struct Daemon : public IOrvaneFingerprintDaemon {
    Return<void> initCallback(const sp<IOrvaneFingerprintDaemonCallback>& callback) override {
        std::lock_guard<std::mutex> lock(mLock);
        mCallback = callback;
        return Void();
    }
    Return<int32_t> testCmd(uint32_t cmdId, const hidl_vec<uint8_t>& data) override {
        sp<IOrvaneFingerprintDaemonCallback> callback;
        {
            std::lock_guard<std::mutex> lock(mLock);
            callback = mCallback;
        }
        if (callback != nullptr) callback->onTestCmd(7, static_cast<int32_t>(cmdId), data).isOk();
        return static_cast<int32_t>(cmdId + data.size());
    }

private:
    std::mutex mLock;
    sp<IOrvaneFingerprintDaemonCallback> mCallback;
};

struct Events : public IOrvaneFingerprintDaemonCallback {
    Return<void> onEnrollResult(int64_t, int32_t, int32_t, int32_t) override { return Void(); }
    Return<void> onAcquired(int64_t, int32_t) override { return Void(); }
    Return<void> onAuthenticated(int64_t, int32_t, int32_t, const hidl_vec<uint8_t>&) override {
        return Void();
    }
    Return<void> onError(int64_t, int32_t) override { return Void(); }
    Return<void> onRemoved(int64_t, int32_t, int32_t) override { return Void(); }
    Return<void> onTestCmd(int64_t devId, int32_t cmdId, const hidl_vec<uint8_t>& result) override {
        std::lock_guard<std::mutex> lock(mLock);
        mReceived.push_back({devId, cmdId, std::vector<uint8_t>(result.begin(), result.end())});
        return Void();
    }
    struct Event {
        int64_t devId;
        int32_t cmdId;
        std::vector<uint8_t> result;
    };
    std::vector<Event> received() {
        std::lock_guard<std::mutex> lock(mLock);
        return mReceived;
    }

private:
    std::mutex mLock;
    std::vector<Event> mReceived;
};

struct DeathCounter : public hidl_death_recipient {
    void serviceDied(uint64_t cookie, const wp<IBase>&) override {
        if (cookie == 42) deaths++;
    }
    std::atomic<int> deaths{0};
};

int runDaemon(Channel* ready) {
    configureRpcThreadpool(4, true);
    sp<Daemon> daemon = new Daemon();
    if (daemon->registerAsService("default") != OK) return 2;
    // The registration was reported to the runtime first.
    auto reports = ::android::hardware::details::registrationReports();
    if (reports.empty() ||
        reports.back().packageName != "vendor.orvane.hardware.interfaces.biometrics.fingerprint@2.1" ||
        reports.back().interfaceName != "IOrvaneFingerprintDaemon" ||
        reports.back().instanceName != "default") {
        return 3;
    }
    ready->send("ready");
    joinRpcThreadpool();
    return 0;
}

TEST(FingerprintTransport, ClientCallsDaemonAndReceivesEvents) {
    TestBroker broker;
    ASSERT_TRUE(broker.running());
    Channel ready;
    Channel progress;
    Child daemon([&] { return runDaemon(&ready); });
    ASSERT_EQ(ready.receive(), "ready");
    Child client([&] {
        CHILD_CHECK(IOrvaneFingerprintDaemon::tryGetService("absent") == nullptr);
        sp<IOrvaneFingerprintDaemon> service = IOrvaneFingerprintDaemon::getService("default");
        CHILD_CHECK(service != nullptr && service->isRemote());
        sp<Events> events = new Events();
        CHILD_CHECK(service->initCallback(events).isOk());
        for (uint32_t cmd = 1; cmd <= 50; cmd++) {
            hidl_vec<uint8_t> data(std::vector<uint8_t>(cmd % 5, static_cast<uint8_t>(cmd)));
            Return<int32_t> answer = service->testCmd(cmd, data);
            CHILD_CHECK(answer.isOk());
            CHILD_CHECK(static_cast<int32_t>(answer) == static_cast<int32_t>(cmd + cmd % 5));
        }
        // Oneway events of one callback object arrive in the order sent.
        CHILD_CHECK(eventually([&] { return events->received().size() == 50; }));
        std::vector<Events::Event> got = events->received();
        for (size_t i = 0; i < got.size(); i++) {
            CHILD_CHECK(got[i].devId == 7 && got[i].cmdId == static_cast<int32_t>(i + 1));
            CHILD_CHECK(got[i].result == std::vector<uint8_t>((i + 1) % 5, static_cast<uint8_t>(i + 1)));
        }
        // The daemon dies: the death recipient hears of it once, calls fail.
        sp<DeathCounter> recipient = new DeathCounter();
        CHILD_CHECK(service->linkToDeath(recipient, 42).withDefault(false));
        progress.send("linked");
        CHILD_CHECK(eventually([&] { return recipient->deaths == 1; }));
        Return<int32_t> after = service->testCmd(1, hidl_vec<uint8_t>());
        CHILD_CHECK(!after.isOk() && after.isDeadObject());
        return 0;
    });
    ASSERT_EQ(progress.receive(), "linked");
    daemon.kill(SIGKILL);
    EXPECT_EQ(client.wait(), 0);
}

}  // namespace
