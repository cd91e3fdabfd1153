// The serving process killed (SIGKILL) in the middle of a stream of calls:
// a client process runs four threads of two-way testCmd calls on the
// daemon and two threads of oneway onTestCmd calls on a callback object
// that the daemon's process serves, while the test kills the daemon after
// a number of received calls that changes from run to run. The daemon
// writes down every call it receives before it answers.
//
// Then: every call that was waiting returns DEAD_OBJECT (the test fails
// when one is still waiting after kHangBound), no thread hangs, each death
// recipient is told exactly once, every testCmd the client got an answer
// to is in the daemon's record, and the oneway calls the daemon received
// from each thread are the first ones that thread sent, in order, none
// missing in between.
#include <gtest/gtest.h>
#include <hidl/HidlTransportSupport.h>

#include <atomic>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "CoreImpls.h"
#include "FaultSupport.h"
#include "TransportTestSupport.h"

namespace {

using namespace transport_test;
using namespace fptest;
using ::android::DEAD_OBJECT;
using ::android::FAILED_TRANSACTION;
using ::android::OK;
using ::android::hardware::configureRpcThreadpool;
using ::android::hardware::hidl_death_recipient;
using ::android::hardware::joinRpcThreadpool;
using ::android::hardware::Void;
using ::android::hidl::base::V1_0::IBase;

constexpr int kTwoWayThreads = 4;
constexpr int kOnewayThreads = 2;
constexpr int kRecipientsOnDaemon = 3;
constexpr int kRecipientsOnSink = 2;
// Longer than any wait for a dead process can take; only a hang gets there.
constexpr auto kHangBound = std::chrono::seconds(10);

int32_t answerTo(uint32_t cmd) { return static_cast<int32_t>(cmd ^ 0x5a5a5a5au); }

class RecordingCore : public IOrvaneFingerprintDaemon {
public:
    explicit RecordingCore(const RecordFile* record) : mRecord(record) {}
    Return<void> initCallback(const sp<IOrvaneFingerprintDaemonCallback>&) override { return Void(); }
    Return<int32_t> testCmd(uint32_t cmd, const hidl_vec<uint8_t>&) override {
        mRecord->append("T " + std::to_string(cmd));  // before the answer leaves
        return answerTo(cmd);
    }

private:
    const RecordFile* mRecord;
};

class RecordingSink : public IOrvaneFingerprintDaemonCallback {
public:
    explicit RecordingSink(const RecordFile* record) : mRecord(record) {}
    Return<void> onEnrollResult(int64_t, int32_t, int32_t, int32_t) override { return Void(); }
    Return<void> onAcquired(int64_t, int32_t) override { return Void(); }
    Return<void> onAuthenticated(int64_t, int32_t, int32_t, const hidl_vec<uint8_t>&) override {
        return Void();
    }
    Return<void> onError(int64_t, int32_t) override { return Void(); }
    Return<void> onRemoved(int64_t, int32_t, int32_t) override { return Void(); }
    Return<void> onTestCmd(int64_t thread, int32_t seq, const hidl_vec<uint8_t>&) override {
        mRecord->append("O " + std::to_string(thread) + " " + std::to_string(seq));
        return Void();
    }

private:
    const RecordFile* mRecord;
};

int runDaemon(const RecordFile* record, Channel* ready) {
    configureRpcThreadpool(4, true);
    sp<RecordingCore> core = new RecordingCore(record);
    sp<RecordingSink> sink = new RecordingSink(record);
    CHILD_CHECK(core->registerAsService("default") == OK);
    CHILD_CHECK(sink->registerAsService("sink") == OK);
    ready->send("ready");
    joinRpcThreadpool();
    return 0;
}

struct Deaths : hidl_death_recipient {
    void serviceDied(uint64_t, const wp<IBase>&) override { ++count; }
    std::atomic<int> count{0};
};

// What one client thread saw.
struct Stream {
    std::vector<uint32_t> acked;  // two-way: commands answered
    uint32_t sent = 0;            // oneway: calls accepted
    bool failed = false;
    ::android::status_t failure = OK;  // the transport error of the call that failed
    int64_t started = 0;               // when that call began
    int64_t returned = 0;              // and when it returned
};

template <typename R>
bool deadObject(const R& r) {
    return !r.isOk() && r.isDeadObject();
}

::android::status_t transportError(const Status& s) {
    return s.exceptionCode() == Status::EX_TRANSACTION_FAILED ? s.transactionError()
                                                             : ::android::UNKNOWN_ERROR;
}

int runClient(const RecordFile* record, Channel* toTest, Channel* fromTest) {
    sp<IOrvaneFingerprintDaemon> core = IOrvaneFingerprintDaemon::getService();
    sp<IOrvaneFingerprintDaemonCallback> sink = IOrvaneFingerprintDaemonCallback::getService("sink");
    CHILD_CHECK(core != nullptr && sink != nullptr);
    std::vector<sp<Deaths>> recipients;
    for (int i = 0; i < kRecipientsOnDaemon + kRecipientsOnSink; ++i) {
        recipients.push_back(new Deaths());
        sp<IBase> target = i < kRecipientsOnDaemon ? sp<IBase>(core) : sp<IBase>(sink);
        CHILD_CHECK(target->linkToDeath(recipients.back(), 100 + i).withDefault(false));
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<Stream> streams(kTwoWayThreads + kOnewayThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kTwoWayThreads; ++t) {
        threads.emplace_back([&, t] {
            Stream& s = streams[t];
            for (uint32_t seq = 0; std::chrono::steady_clock::now() < deadline; ++seq) {
                const uint32_t cmd = uint32_t(t) << 24 | seq;
                const int64_t start = monotonicNs();
                Return<int32_t> r = core->testCmd(cmd, {static_cast<uint8_t>(seq)});
                if (!r.isOk()) {
                    s.failed = true;
                    s.failure = transportError(r.status());
                    s.started = start;
                    s.returned = monotonicNs();
                    return;
                }
                if (static_cast<int32_t>(r) != answerTo(cmd)) {
                    s.failed = true;  // a wrong answer counts as a failure of its own kind
                    s.failure = ::android::BAD_VALUE;
                    return;
                }
                s.acked.push_back(cmd);
            }
        });
    }
    for (int t = 0; t < kOnewayThreads; ++t) {
        threads.emplace_back([&, t] {
            Stream& s = streams[kTwoWayThreads + t];
            while (std::chrono::steady_clock::now() < deadline) {
                const int64_t start = monotonicNs();
                Return<void> r = sink->onTestCmd(t, static_cast<int32_t>(s.sent), {});
                if (r.isOk()) {
                    ++s.sent;
                    continue;
                }
                const ::android::status_t err = transportError(r.status());
                if (err == FAILED_TRANSACTION) {
                    std::this_thread::yield();  // the daemon's queue is full for now
                    continue;
                }
                s.failed = true;
                s.failure = err;
                s.started = start;
                s.returned = monotonicNs();
                return;
            }
        });
    }
    toTest->send("running");
    for (auto& th : threads) th.join();

    const std::string killed = fromTest->receive();
    CHILD_CHECK(killed.rfind("killed ", 0) == 0);
    const int64_t killNs = std::stoll(killed.substr(7));

    // Every stream ended in DEAD_OBJECT, soon after the kill.
    int inFlight = 0;
    int64_t slowest = 0;
    for (const Stream& s : streams) {
        CHILD_CHECK(s.failed);
        CHILD_CHECK(s.failure == DEAD_OBJECT);
        if (s.started < killNs) ++inFlight;
        slowest = std::max(slowest, s.returned - std::max(s.started, killNs));
    }
    CHILD_CHECK(slowest < std::chrono::nanoseconds(kHangBound).count());

    // Each recipient is told once, and only once.
    CHILD_CHECK(eventually([&] {
        for (auto& r : recipients)
            if (r->count < 1) return false;
        return true;
    }, kHangBound));
    CHILD_CHECK(deadObject(core->testCmd(1, {})));
    CHILD_CHECK(deadObject(sink->onAcquired(1, 1)));
    CHILD_CHECK(!core->linkToDeath(new Deaths(), 1).withDefault(false));
    int fired = 0;
    for (auto& r : recipients) {
        CHILD_CHECK(r->count == 1);
        fired += r->count;
    }

    // Nothing acknowledged is missing from the daemon's record; oneway calls
    // arrived as a gapless prefix of what each thread sent.
    std::set<std::string> received;
    std::vector<std::vector<uint32_t>> onewaySeen(kOnewayThreads);
    for (const std::string& line : record->lines()) {
        received.insert(line);
        unsigned thread, seq;
        if (sscanf(line.c_str(), "O %u %u", &thread, &seq) == 2 && thread < kOnewayThreads) {
            onewaySeen[thread].push_back(seq);
        }
    }
    size_t acked = 0;
    int lost = 0;
    for (int t = 0; t < kTwoWayThreads; ++t) {
        for (uint32_t cmd : streams[t].acked) {
            ++acked;
            if (received.count("T " + std::to_string(cmd)) == 0) ++lost;
        }
    }
    uint32_t onewaySent = 0, onewayReceived = 0;
    for (int t = 0; t < kOnewayThreads; ++t) {
        const auto& seen = onewaySeen[t];
        for (size_t i = 0; i < seen.size(); ++i) CHILD_CHECK(seen[i] == i);
        CHILD_CHECK(seen.size() <= streams[kTwoWayThreads + t].sent);
        onewaySent += streams[kTwoWayThreads + t].sent;
        onewayReceived += static_cast<uint32_t>(seen.size());
    }
    std::ostringstream figures;
    figures << "in flight when killed " << inFlight << "/" << streams.size() << ", recipients fired "
            << fired << "/" << recipients.size() << ", acknowledged calls lost " << lost << "/"
            << acked << ", oneway received " << onewayReceived << "/" << onewaySent
            << ", slowest DEAD_OBJECT " << slowest / 1000000.0 << " ms after the kill";
    toTest->send(figures.str());
    CHILD_CHECK(lost == 0);
    return 0;
}

class FaultKill : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override { ASSERT_TRUE(broker.running()); }
    TestBroker broker;
};

TEST_P(FaultKill, ServiceKilledDuringStreamsOfCalls) {
    std::mt19937 rng(GetParam());
    // After how many received calls the daemon is killed.
    const size_t killAfter = std::uniform_int_distribution<size_t>(1, 4000)(rng);
    RecordFile record;
    Channel ready, toTest, fromTest;
    auto daemon = std::make_unique<Child>([&] { return runDaemon(&record, &ready); });
    ASSERT_EQ(ready.receive(), "ready");
    Child client([&] { return runClient(&record, &toTest, &fromTest); });
    ASSERT_EQ(toTest.receive(), "running");
    ASSERT_TRUE(eventually([&] { return record.lineCount() >= killAfter; }));
    const int64_t killNs = monotonicNs();
    daemon->kill(SIGKILL);
    fromTest.send("killed " + std::to_string(killNs));
    const std::string figures = toTest.receive();
    printf("kill after %zu received calls: %s\n", killAfter, figures.c_str());
    RecordProperty("figures", figures);
    EXPECT_EQ(client.wait(), 0) << figures;
}

INSTANTIATE_TEST_SUITE_P(KillPoints, FaultKill, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

}  // namespace
