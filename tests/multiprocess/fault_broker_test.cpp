// The broker killed while every process has a call waiting: two clients
// wait in testCmd (the daemon holds both calls), and the daemon waits in a
// two-way onHbdData that one of the clients holds. All three calls return
// DEAD_OBJECT instead of hanging, and so does every later call of those
// processes, from old threads and new ones; every death recipient linked in
// them is told once, with its cookie, as for the death of the object's
// process. A broker restarted on the same socket path, or on a new one,
// then serves new processes end to end.
#include <gtest/gtest.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/ServiceManagement.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "AllImpls.h"
#include "FaultSupport.h"
#include "TransportTestSupport.h"

namespace {

using namespace transport_test;
using namespace fptest;
using ::android::DEAD_OBJECT;
using ::android::OK;
using ::android::hardware::configureRpcThreadpool;
using ::android::hardware::hidl_death_recipient;
using ::android::hardware::joinRpcThreadpool;
using ::android::hardware::Void;

constexpr uint32_t kHold = 0xdead;  // testCmd: held until the process ends

::android::status_t transportError(const Status& s) {
    return s.exceptionCode() == Status::EX_TRANSACTION_FAILED ? s.transactionError()
                                                             : ::android::UNKNOWN_ERROR;
}

// Waits (bounded) for something that never comes: the call stays open.
void hold() {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(60), [] { return false; });
}

class HoldingCore : public RecordingDaemon {
public:
    explicit HoldingCore(Channel* progress) : mProgress(progress) {}
    Return<int32_t> testCmd(uint32_t cmd, const hidl_vec<uint8_t>& data) override {
        if (cmd == kHold) {
            mProgress->send("holding");
            hold();
        }
        sp<IOrvaneFingerprintDaemonCallback> cb = callback();
        if (cb != nullptr) (void)cb->onTestCmd(1, static_cast<int32_t>(cmd), data);
        return static_cast<int32_t>(cmd + 1);
    }

private:
    Channel* mProgress;
};

// initCallback starts a two-way onHbdData that the client holds.
class CallingHbd : public RecordingHbd {
public:
    explicit CallingHbd(Channel* report) : mReport(report) {}
    Return<void> initCallback(const sp<IOrvaneFingerprintDaemonHbdCallback>& cb) override {
        std::lock_guard<std::mutex> lock(mLock);
        mCalls++;
        std::thread([this, cb] {
            Return<void> r = cb->onHbdData(1, 2, 3, {4}, {5});
            mReport->send("daemon " + std::to_string(transportError(r.status())));
            std::lock_guard<std::mutex> lock(mLock);
            mReported++;
            mDone.notify_all();
        }).detach();
        return Void();
    }
    // The daemon's pool returns when the broker goes; its own calls end at
    // the same time and report before the process exits.
    void waitForReports() {
        std::unique_lock<std::mutex> lock(mLock);
        mDone.wait_for(lock, std::chrono::seconds(10), [this] { return mReported == mCalls; });
    }

private:
    Channel* mReport;
    std::mutex mLock;
    std::condition_variable mDone;
    int mCalls = 0;
    int mReported = 0;
};

int runDaemon(Channel* ready, Channel* progress, Channel* report) {
    configureRpcThreadpool(4, true);
    sp<HoldingCore> core = new HoldingCore(progress);
    sp<CallingHbd> hbd = new CallingHbd(report);
    CHILD_CHECK(core->registerAsService("default") == OK);
    CHILD_CHECK(hbd->registerAsService("default") == OK);
    ready->send("ready");
    joinRpcThreadpool();
    hbd->waitForReports();
    return 0;
}

class HeldHbdData : public RecordingHbdCallback {
public:
    explicit HeldHbdData(Channel* progress) : mProgress(progress) {}
    Return<void> onHbdData(int64_t, int32_t, int32_t, const hidl_vec<int32_t>&,
                           const hidl_vec<int32_t>&) override {
        mProgress->send("holding");
        hold();
        return Void();
    }

private:
    Channel* mProgress;
};

// Counts the notices and remembers the cookies they came with.
struct Deaths final : hidl_death_recipient {
    void serviceDied(uint64_t cookie, const wp<::android::hidl::base::V1_0::IBase>&) override {
        std::lock_guard<std::mutex> lock(m);
        cookies.push_back(cookie);
        cv.notify_all();
    }
    std::vector<uint64_t> waitFor(size_t n, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, timeout, [&] { return cookies.size() >= n; });
        return cookies;
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint64_t> cookies;
};

// A client waiting in testCmd when the broker goes; `withHbd` also holds
// the daemon's onHbdData. Afterwards every call fails, and keeps failing
// once a new broker runs (this process's broker is gone for good).
int runClient(const char* name, bool withHbd, Channel* progress, Channel* report, Channel* go) {
    configureRpcThreadpool(2, false);
    sp<IOrvaneFingerprintDaemon> core = IOrvaneFingerprintDaemon::getService();
    CHILD_CHECK(core != nullptr);
    sp<Deaths> deaths = new Deaths();
    constexpr uint64_t kCookie = 0xC00C1E;
    CHILD_CHECK(core->linkToDeath(deaths, kCookie));
    if (withHbd) {
        sp<IOrvaneFingerprintDaemonHbd> hbd = IOrvaneFingerprintDaemonHbd::getService();
        CHILD_CHECK(hbd != nullptr);
        CHILD_CHECK(hbd->initCallback(new HeldHbdData(progress)).isOk());
    }
    Return<int32_t> held = core->testCmd(kHold, {});
    report->send(std::string(name) + " " + std::to_string(transportError(held.status())));
    auto failsDead = [](const Return<int32_t>& r) {
        return !r.isOk() && r.isDeadObject();
    };
    CHILD_CHECK(failsDead(core->testCmd(1, {})));
    // Without a broker no object can be reached again: the recipient hears
    // of it once, and linking anew fails.
    CHILD_CHECK((deaths->waitFor(1) == std::vector<uint64_t>{kCookie}));
    sp<Deaths> late = new Deaths();
    CHILD_CHECK(!core->linkToDeath(late, 1));
    bool fromNewThread = false;
    std::thread([&] { fromNewThread = failsDead(core->testCmd(1, {})); }).join();
    CHILD_CHECK(fromNewThread);
    CHILD_CHECK(IOrvaneFingerprintDaemon::tryGetService() == nullptr);
    CHILD_CHECK(go->receive() == "restarted");
    CHILD_CHECK(failsDead(core->testCmd(1, {})));
    CHILD_CHECK(IOrvaneFingerprintDaemon::tryGetService() == nullptr);
    CHILD_CHECK(deaths->waitFor(2, 100ms).size() == 1);  // and only once
    return 0;
}

// A new client of a new daemon: lookup, a call, a callback event.
int runFreshClient() {
    sp<IOrvaneFingerprintDaemon> core = IOrvaneFingerprintDaemon::getService();
    CHILD_CHECK(core != nullptr);
    sp<RecordingCallback> events = new RecordingCallback();
    CHILD_CHECK(core->initCallback(events).isOk());
    CHILD_CHECK(static_cast<int32_t>(core->testCmd(41, {7})) == 42);
    CHILD_CHECK(events->log.waitForCount(1));
    CHILD_CHECK((events->log.calls()[0] == Call{"onTestCmd", {1, 41}, {{7}}}));
    return 0;
}

enum class Restart { SamePath, NewPath };

class FaultBroker : public ::testing::TestWithParam<Restart> {
protected:
    void SetUp() override { ASSERT_TRUE(broker.running()); }
    TestBroker broker;
};

TEST_P(FaultBroker, PendingCallsOfEveryProcessFailAndARestartedBrokerServesNewOnes) {
    Channel ready, progress, report, goFirst, goSecond;
    auto daemon = std::make_unique<Child>([&] { return runDaemon(&ready, &progress, &report); });
    ASSERT_EQ(ready.receive(), "ready");
    Child first([&] { return runClient("first", false, &progress, &report, &goFirst); });
    Child second([&] { return runClient("second", true, &progress, &report, &goSecond); });
    // Two testCmd calls held by the daemon, one onHbdData held by the second client.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(progress.receive(), "holding");

    broker.kill(SIGKILL);
    std::set<std::string> ended;
    for (int i = 0; i < 3; ++i) ended.insert(report.receive());
    const std::string dead = std::to_string(DEAD_OBJECT);
    EXPECT_EQ(ended, (std::set<std::string>{"first " + dead, "second " + dead, "daemon " + dead}));
    daemon.reset();  // its pool threads may still sit in the held calls

    std::unique_ptr<BrokerProcess> samePath;
    std::unique_ptr<TestBroker> newPath;
    if (GetParam() == Restart::SamePath) {
        samePath = std::make_unique<BrokerProcess>(broker.socketPath());
        ASSERT_TRUE(samePath->running());
        useBroker(broker.socketPath());
    } else {
        newPath = std::make_unique<TestBroker>();  // points HWBINDER_SOCKET at itself
        ASSERT_TRUE(newPath->running());
    }
    goFirst.send("restarted");
    goSecond.send("restarted");
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.wait(), 0);

    Channel ready2, progress2, report2;
    Child daemon2([&] { return runDaemon(&ready2, &progress2, &report2); });
    ASSERT_EQ(ready2.receive(), "ready");
    Child fresh(runFreshClient);
    EXPECT_EQ(fresh.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Restarts, FaultBroker, ::testing::Values(Restart::SamePath, Restart::NewPath),
                         [](const ::testing::TestParamInfo<Restart>& info) {
                             return info.param == Restart::SamePath ? "SamePath" : "NewPath";
                         });

}  // namespace
