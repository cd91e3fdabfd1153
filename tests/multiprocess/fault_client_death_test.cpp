// A client killed while the daemon is calling its callbacks: the daemon
// streams oneway events (IOrvaneFingerprintDaemonCallback::onAcquired) and
// two-way HBD data (IOrvaneFingerprintDaemonHbdCallback::onHbdData) to two
// client processes from threads of its own. One client is killed with an
// onHbdData call in flight; the daemon's streams to it end with
// DEAD_OBJECT, and the other client keeps getting its events, in order,
// and its answers.
#include <gtest/gtest.h>
#include <hidl/HidlTransportSupport.h>
#include <hwbinder/IPCThreadState.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "AllImpls.h"
#include "TransportTestSupport.h"

namespace {

using namespace transport_test;
using namespace fptest;
using ::android::DEAD_OBJECT;
using ::android::FAILED_TRANSACTION;
using ::android::OK;
using ::android::hardware::configureRpcThreadpool;
using ::android::hardware::IPCThreadState;
using ::android::hardware::joinRpcThreadpool;
using ::android::hardware::Void;

::android::status_t transportError(const Status& s) {
    return s.exceptionCode() == Status::EX_TRANSACTION_FAILED ? s.transactionError()
                                                             : ::android::UNKNOWN_ERROR;
}

// Calls `send(i)` for i = 0, 1, ... until a call fails for another reason
// than a full queue, then reports "<what> <client pid> <status>".
template <typename Send>
void stream(const char* what, pid_t client, Channel* report, Send send) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    ::android::status_t err = ::android::TIMED_OUT;
    for (int32_t i = 0; std::chrono::steady_clock::now() < deadline;) {
        Status s = send(i);
        if (s.isOk()) {
            ++i;
            continue;
        }
        err = transportError(s);
        if (err == FAILED_TRANSACTION) {
            std::this_thread::yield();  // the client's oneway queue is full for now
            continue;
        }
        break;
    }
    report->send(std::string(what) + " " + std::to_string(client) + " " + std::to_string(err));
}

class StreamingCore : public IOrvaneFingerprintDaemon {
public:
    explicit StreamingCore(Channel* report) : mReport(report) {}
    Return<void> initCallback(const sp<IOrvaneFingerprintDaemonCallback>& cb) override {
        const pid_t client = IPCThreadState::self()->getCallingPid();
        std::thread([cb, client, report = mReport] {
            stream("core", client, report, [&](int32_t i) { return cb->onAcquired(client, i).status(); });
        }).detach();
        return Void();
    }
    Return<int32_t> testCmd(uint32_t cmd, const hidl_vec<uint8_t>&) override {
        return static_cast<int32_t>(cmd + 1);
    }

private:
    Channel* mReport;
};

class StreamingHbd : public RecordingHbd {
public:
    explicit StreamingHbd(Channel* report) : mReport(report) {}
    Return<void> initCallback(const sp<IOrvaneFingerprintDaemonHbdCallback>& cb) override {
        const pid_t client = IPCThreadState::self()->getCallingPid();
        std::thread([cb, client, report = mReport] {
            stream("hbd", client, report,
                   [&](int32_t i) { return cb->onHbdData(client, i, 0, {i}, {}).status(); });
        }).detach();
        return Void();
    }

private:
    Channel* mReport;
};

int runDaemon(Channel* ready, Channel* report) {
    configureRpcThreadpool(4, true);
    sp<StreamingCore> core = new StreamingCore(report);
    sp<StreamingHbd> hbd = new StreamingHbd(report);
    CHILD_CHECK(core->registerAsService("default") == OK);
    CHILD_CHECK(hbd->registerAsService("default") == OK);
    ready->send("ready");
    joinRpcThreadpool();
    return 0;
}

// Counts the events of one stream and checks that they come in order.
class Counter {
public:
    void seen(int32_t i) {
        std::lock_guard<std::mutex> lock(mLock);
        if (i != mCount) mOutOfOrder = true;
        ++mCount;
        mCond.notify_all();
    }
    bool waitFor(int32_t n) {
        std::unique_lock<std::mutex> lock(mLock);
        return mCond.wait_for(lock, std::chrono::seconds(30), [&] { return mCount >= n; });
    }
    int32_t count() {
        std::lock_guard<std::mutex> lock(mLock);
        return mCount;
    }
    bool inOrder() {
        std::lock_guard<std::mutex> lock(mLock);
        return !mOutOfOrder;
    }

private:
    std::mutex mLock;
    std::condition_variable mCond;
    int32_t mCount = 0;
    bool mOutOfOrder = false;
};

class Events : public RecordingCallback {
public:
    Counter counter;
    Return<void> onAcquired(int64_t, int32_t i) override {
        counter.seen(i);
        return Void();
    }
};

class HbdData : public RecordingHbdCallback {
public:
    Counter counter;
    std::atomic<bool> stall{false};  // from now on every call waits (for the kill)
    Return<void> onHbdData(int64_t, int32_t i, int32_t, const hidl_vec<int32_t>& display,
                           const hidl_vec<int32_t>&) override {
        if (display.size() == 1 && display[0] == i) counter.seen(i);
        while (stall) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return Void();
    }
};

// A client: hands both callbacks over and reports once both streams flow.
// The doomed one then stalls its HBD callback, so that the daemon has a
// two-way call waiting on it when it is killed.
int runClient(bool doomed, Channel* progress, Channel* go) {
    configureRpcThreadpool(2, false);
    sp<IOrvaneFingerprintDaemon> core = IOrvaneFingerprintDaemon::getService();
    sp<IOrvaneFingerprintDaemonHbd> hbd = IOrvaneFingerprintDaemonHbd::getService();
    CHILD_CHECK(core != nullptr && hbd != nullptr);
    sp<Events> events = new Events();
    sp<HbdData> data = new HbdData();
    CHILD_CHECK(core->initCallback(events).isOk());
    CHILD_CHECK(hbd->initCallback(data).isOk());
    CHILD_CHECK(events->counter.waitFor(200) && data->counter.waitFor(50));
    if (doomed) {
        data->stall = true;
        progress->send("flowing");
        for (;;) pause();
    }
    progress->send("flowing");
    CHILD_CHECK(go->receive() == "check");
    // After the other client died: more events, in order, and answers.
    const int32_t e0 = events->counter.count(), d0 = data->counter.count();
    CHILD_CHECK(events->counter.waitFor(e0 + 500));
    CHILD_CHECK(data->counter.waitFor(d0 + 100));
    CHILD_CHECK(events->counter.inOrder() && data->counter.inOrder());
    for (uint32_t i = 0; i < 50; ++i) CHILD_CHECK(static_cast<int32_t>(core->testCmd(i, {})) == int32_t(i) + 1);
    return 0;
}

class FaultClientDeath : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(broker.running()); }
    TestBroker broker;
};

TEST_F(FaultClientDeath, TheDaemonGetsDeadObjectFromTheDeadClientsCallbacksAndServesTheOthers) {
    Channel ready, report, doomedProgress, survivorProgress, go;
    Child daemon([&] { return runDaemon(&ready, &report); });
    ASSERT_EQ(ready.receive(), "ready");
    Child doomed([&] { return runClient(true, &doomedProgress, nullptr); });
    Child survivor([&] { return runClient(false, &survivorProgress, &go); });
    ASSERT_EQ(doomedProgress.receive(), "flowing");
    ASSERT_EQ(survivorProgress.receive(), "flowing");
    doomed.kill(SIGKILL);
    // Both of the daemon's streams to the dead client end, with DEAD_OBJECT.
    std::set<std::string> ended;
    for (int i = 0; i < 2; ++i) ended.insert(report.receive());
    const std::string pid = std::to_string(doomed.pid());
    const std::string dead = std::to_string(DEAD_OBJECT);
    EXPECT_EQ(ended, (std::set<std::string>{"core " + pid + " " + dead, "hbd " + pid + " " + dead}));
    go.send("check");
    EXPECT_EQ(survivor.wait(), 0);
}

}  // namespace
