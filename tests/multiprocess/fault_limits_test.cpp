// The transport's limits with the package's interfaces: more concurrent
// two-way calls than the daemon has pool threads (with and without
// callbacks into the client during the calls), a oneway flood beyond the
// receiver's pending limit, and vectors at and just beyond the transaction
// size limit in both directions.
#include <frame/Codec.h>
#include <gtest/gtest.h>
#include <hidl/HidlTransportSupport.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "AllImpls.h"
#include "TransportTestSupport.h"
#include "TransportWire.h"

namespace {

using namespace transport_test;
using namespace fptest;
using ::android::FAILED_TRANSACTION;
using ::android::OK;
using ::android::hardware::configureRpcThreadpool;
using ::android::hardware::hidl_vec;
using ::android::hardware::joinRpcThreadpool;
using ::android::hardware::Void;

// testCmd commands of the daemon below.
constexpr uint32_t kSum = 1;       // -> a checksum of the bytes
constexpr uint32_t kBusy = 2;      // data: calls in all (LE32); each is held until the next one
                                   // has arrived -> the most calls seen inside at once
constexpr uint32_t kHbdInts = 3;   // data: n (LE32) -> status of onHbdData with n ints
constexpr uint32_t kFlood = 4;     // data: event size (LE32); floods onTestCmd, reports
constexpr uint32_t kOneMore = 5;   // one more onTestCmd event -> its status
constexpr uint32_t kBusyDone = 6;  // a client thread has made all its kBusy calls
constexpr size_t kDaemonThreads = 2;

uint32_t le32(const hidl_vec<uint8_t>& d) {
    return d.size() < 4 ? 0 : d[0] | d[1] << 8 | d[2] << 16 | uint32_t(d[3]) << 24;
}
hidl_vec<uint8_t> le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

int32_t checksum(const hidl_vec<uint8_t>& d) {
    uint32_t h = 2166136261u;
    for (uint8_t b : d) h = (h ^ b) * 16777619u;
    return static_cast<int32_t>(h ^ static_cast<uint32_t>(d.size()));
}

hidl_vec<uint8_t> pattern(size_t n) {
    hidl_vec<uint8_t> v;
    v.resize(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + 7);
    return v;
}

::android::status_t transportError(const Status& s) {
    if (s.isOk()) return OK;
    return s.exceptionCode() == Status::EX_TRANSACTION_FAILED ? s.transactionError()
                                                              : ::android::UNKNOWN_ERROR;
}

// The byte form size of a request that `write` makes, with empty vectors.
size_t formSize(const char* descriptor, const std::function<void(Parcel*)>& write) {
    Parcel p;
    p.writeInterfaceToken(descriptor);
    write(&p);
    std::vector<uint8_t> bytes;
    std::vector<int> fds;
    EXPECT_EQ(p.appendByteForm(&bytes, &fds, nullptr), OK);
    return bytes.size();
}

size_t floor8(size_t n) { return n & ~size_t{7}; }

// The largest testCmd vector whose request fits the limit.
size_t largestTestCmdBytes() {
    const hidl_vec<uint8_t> empty;
    const size_t base = formSize(IOrvaneFingerprintDaemon::descriptor, [&](Parcel* p) {
        p->writeUint32(0);
        frame::writeAll(*p, empty);
    });
    return floor8(Parcel::kMaxByteFormSize - base);
}

// The largest first vector of onHbdData (the second empty) that fits.
size_t largestHbdInts() {
    const hidl_vec<int32_t> empty;
    const size_t base = formSize(IOrvaneFingerprintDaemonHbdCallback::descriptor, [&](Parcel* p) {
        p->writeInt64(0);
        p->writeInt32(0);
        p->writeInt32(0);
        frame::writeAll(*p, empty, empty);
    });
    return floor8(Parcel::kMaxByteFormSize - base) / sizeof(int32_t);
}

// What one onTestCmd event with `bytes` of data counts against the receiver.
size_t onewayCharge(size_t bytes) {
    const hidl_vec<uint8_t> empty;
    const size_t form = formSize(IOrvaneFingerprintDaemonCallback::descriptor, [&](Parcel* p) {
        p->writeInt64(0);
        p->writeInt32(0);
        frame::writeAll(*p, empty);
    });
    return sizeof(::android::hardware::transport::FrameHeader) +
           sizeof(::android::hardware::transport::ChannelTransaction) + form +
           ((bytes + 7) & ~size_t{7});
}

class LimitsCore : public RecordingDaemon {
public:
    LimitsCore(const sp<RecordingHbd>& hbd, Channel* report) : mHbd(hbd), mReport(report) {}

    Return<int32_t> testCmd(uint32_t cmd, const hidl_vec<uint8_t>& data) override {
        switch (cmd) {
            case kSum:
                return checksum(data);
            case kBusy: {
                // Holding every call until the next one is being served keeps
                // the pool as full as it can be. A call is let go once every
                // other client thread has finished: the one call left to come
                // may be its own thread's next one.
                std::unique_lock<std::mutex> lock(mLock);
                const size_t total = le32(data);
                const size_t threads =
                        data.size() >= 8 ? le32(hidl_vec<uint8_t>(data.begin() + 4, data.end()))
                                         : 1;
                const size_t arrival = ++mArrived;
                ++mInside;
                mMaxInside = std::max(mMaxInside, mInside);
                mCond.notify_all();
                // Bounded only so that a broken transport fails the test instead of hanging it.
                mCond.wait_for(lock, std::chrono::seconds(30), [&] {
                    return mArrived >= std::min(arrival + 1, total) || mDone + 1 >= threads;
                });
                --mInside;
                return static_cast<int32_t>(mMaxInside);
            }
            case kBusyDone: {
                std::lock_guard<std::mutex> lock(mLock);
                ++mDone;
                mCond.notify_all();
                return 0;
            }
            case kHbdInts: {
                sp<IOrvaneFingerprintDaemonHbdCallback> cb = mHbd->callback.get();
                if (cb == nullptr) return -1;
                hidl_vec<int32_t> display;
                display.resize(le32(data));
                for (size_t i = 0; i < display.size(); ++i)
                    display[i] = static_cast<int32_t>(i * 7);
                return transportError(cb->onHbdData(1, 2, 3, display, {}).status());
            }
            case kFlood: {
                sp<IOrvaneFingerprintDaemonCallback> cb = callback();
                if (cb == nullptr) return -1;
                const size_t size = le32(data);
                std::thread([cb, size, report = mReport] {
                    const hidl_vec<uint8_t> payload = pattern(size);
                    for (int32_t i = 0;; ++i) {
                        Return<void> r = cb->onTestCmd(size, i, payload);
                        if (!r.isOk()) {
                            report->send(std::to_string(i) + " " +
                                         std::to_string(transportError(r.status())));
                            return;
                        }
                    }
                }).detach();
                return 0;
            }
            case kOneMore: {
                sp<IOrvaneFingerprintDaemonCallback> cb = callback();
                return cb == nullptr ? -1 : transportError(cb->onTestCmd(0, -1, {}).status());
            }
        }
        return static_cast<int32_t>(cmd + 1);
    }

private:
    sp<RecordingHbd> mHbd;
    Channel* mReport;
    std::mutex mLock;
    std::condition_variable mCond;
    size_t mInside = 0;
    size_t mArrived = 0;
    size_t mMaxInside = 0;
    size_t mDone = 0;  // client threads that made all their kBusy calls
};

// startHbd calls the client back, two-way, during the client's call.
class CallbackHbd : public RecordingHbd {
public:
    Return<int32_t> startHbd() override {
        sp<IOrvaneFingerprintDaemonHbdCallback> cb = callback.get();
        if (cb == nullptr) return -1;
        return cb->onHbdData(1, 2, 3, {4}, {5}).isOk() ? 1 : -2;
    }
};

int runDaemon(Channel* ready, Channel* report) {
    configureRpcThreadpool(kDaemonThreads, true);
    sp<CallbackHbd> hbd = new CallbackHbd();
    sp<LimitsCore> core = new LimitsCore(hbd, report);
    CHILD_CHECK(core->registerAsService("default") == OK);
    CHILD_CHECK(hbd->registerAsService("default") == OK);
    ready->send("ready");
    joinRpcThreadpool();
    return 0;
}

class FaultLimits : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker.running());
        daemon = std::make_unique<Child>([this] { return runDaemon(&ready, &report); });
        ASSERT_EQ(ready.receive(), "ready");
    }
    TestBroker broker;
    Channel ready, report;
    std::unique_ptr<Child> daemon;
};

// Starts `threads` threads at once, each running `body(t)`; all must return true.
bool together(int threads, const std::function<bool(int)>& body) {
    std::atomic<int> waiting{threads};
    std::atomic<int> failed{0};
    std::vector<std::thread> all;
    for (int t = 0; t < threads; ++t) {
        all.emplace_back([&, t] {
            --waiting;
            while (waiting > 0) std::this_thread::yield();
            if (!body(t)) ++failed;
        });
    }
    for (auto& th : all) th.join();
    return failed == 0;
}

TEST_F(FaultLimits, MoreConcurrentCallsThanPoolThreadsComplete) {
    Child client([] {
        configureRpcThreadpool(1, false);
        sp<IOrvaneFingerprintDaemon> core = IOrvaneFingerprintDaemon::getService();
        sp<IOrvaneFingerprintDaemonHbd> hbd = IOrvaneFingerprintDaemonHbd::getService();
        CHILD_CHECK(core != nullptr && hbd != nullptr);
        // The daemon's HBD data calls this process back; inside that call it
        // calls the daemon again, which reaches the daemon thread waiting on it.
        struct Nested : RecordingHbdCallback {
            sp<IOrvaneFingerprintDaemon> core;
            std::atomic<int> ok{0};
            Return<void> onHbdData(int64_t, int32_t, int32_t, const hidl_vec<int32_t>&,
                                   const hidl_vec<int32_t>&) override {
                if (static_cast<int32_t>(core->testCmd(kSum, {9})) == checksum({9})) ++ok;
                return Void();
            }
        };
        sp<Nested> nested = new Nested();
        nested->core = core;
        CHILD_CHECK(hbd->initCallback(nested).isOk());

        constexpr int kThreads = 4 * kDaemonThreads;
        constexpr int kRounds = 25;
        // Plain calls: the pool fills up, and never more calls are inside the
        // daemon than it has threads; the others wait their turn.
        std::atomic<int32_t> mostInside{0};
        hidl_vec<uint8_t> busy = le32(kThreads * kRounds);
        hidl_vec<uint8_t> threads = le32(kThreads);
        busy = hidl_vec<uint8_t>(std::vector<uint8_t>{busy[0], busy[1], busy[2], busy[3],
                                                      threads[0], threads[1], threads[2],
                                                      threads[3]});
        CHILD_CHECK(together(kThreads, [&](int) {
            for (int i = 0; i < kRounds; ++i) {
                Return<int32_t> r = core->testCmd(kBusy, busy);
                if (!r.isOk()) return false;
                const int32_t inside = r;
                int32_t seen = mostInside;
                while (inside > seen && !mostInside.compare_exchange_weak(seen, inside)) {
                }
            }
            return core->testCmd(kBusyDone, {}).isOk();
        }));
        if (mostInside != static_cast<int32_t>(kDaemonThreads)) {
            fprintf(stderr, "at most %d calls inside the daemon at once\n", mostInside.load());
        }
        CHILD_CHECK(mostInside == static_cast<int32_t>(kDaemonThreads));
        // Calls during which the daemon calls back, and the callback calls in again.
        CHILD_CHECK(together(kThreads, [&](int) {
            for (int i = 0; i < kRounds; ++i) {
                if (static_cast<int32_t>(hbd->startHbd()) != 1) return false;
            }
            return true;
        }));
        CHILD_CHECK(nested->ok == kThreads * kRounds);
        return 0;
    });
    EXPECT_EQ(client.wait(120s), 0);
}

TEST_F(FaultLimits, AOnewayFloodBeyondThePendingLimitIsRefusedAndEveryAcceptedEventArrivesInOrder) {
    struct Case {
        const char* name;
        size_t eventBytes;
        size_t expectedAccepted;  // the pending limits: 16384 calls or 8 MiB (plus the credit)
    };
    const Case cases[] = {
            {"small events: the count limit", 16, 16384},
            {"large events: the byte limit", 8192, (8u << 20) / onewayCharge(8192)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Channel go;
        Child client([&] {
            sp<IOrvaneFingerprintDaemon> core = IOrvaneFingerprintDaemon::getService();
            CHILD_CHECK(core != nullptr);
            // The first event waits for the test's word: every later one
            // stays queued for this process until the limit refuses more.
            std::mutex m;
            std::condition_variable cv;
            bool open = false;
            sp<RecordingCallback> events = new RecordingCallback();
            events->beforeEvent = [&] {
                std::unique_lock<std::mutex> lock(m);
                cv.wait_for(lock, std::chrono::seconds(60), [&] { return open; });
            };
            CHILD_CHECK(core->initCallback(events).isOk());
            CHILD_CHECK(static_cast<int32_t>(core->testCmd(kFlood, le32(c.eventBytes))) == 0);
            const std::string accepted = go.receive(std::chrono::seconds(60));
            CHILD_CHECK(!accepted.empty());
            {
                std::lock_guard<std::mutex> lock(m);
                open = true;
                cv.notify_all();
            }
            const size_t n = std::stoul(accepted);
            CHILD_CHECK(events->log.waitForCount(n, std::chrono::seconds(60)));
            // Drained, the queue takes events again.
            CHILD_CHECK(static_cast<int32_t>(core->testCmd(kOneMore, {})) == OK);
            CHILD_CHECK(events->log.waitForCount(n + 1));
            const auto calls = events->log.calls();
            CHILD_CHECK(calls.size() == n + 1);
            for (size_t i = 0; i < n; ++i) {
                CHILD_CHECK(calls[i].ints[1] == static_cast<int64_t>(i));
                CHILD_CHECK(calls[i].vectors[0].size() == c.eventBytes);
            }
            CHILD_CHECK(calls[n].ints[1] == -1);
            return 0;
        });
        // The daemon's flood: how many were accepted, and why the next was not.
        const std::string line = report.receive(std::chrono::seconds(60));
        size_t accepted = 0;
        int status = 0;
        ASSERT_EQ(sscanf(line.c_str(), "%zu %d", &accepted, &status), 2) << line;
        EXPECT_EQ(status, FAILED_TRANSACTION);
        // Calls the daemon's thread sent on credit are taken even beyond
        // the limit, by that thread's credit at most.
        EXPECT_GE(accepted, c.expectedAccepted);
        EXPECT_LE(accepted, c.expectedAccepted + ::android::hardware::transport::kOnewayCreditCalls);
        go.send(std::to_string(accepted));
        EXPECT_EQ(client.wait(120s), 0);
    }
}

TEST_F(FaultLimits, VectorsUpToTheSizeLimitArriveWholeAndOneByteMoreFails) {
    Child client([] {
        sp<IOrvaneFingerprintDaemon> core = IOrvaneFingerprintDaemon::getService();
        sp<IOrvaneFingerprintDaemonHbd> hbd = IOrvaneFingerprintDaemonHbd::getService();
        CHILD_CHECK(core != nullptr && hbd != nullptr);
        sp<RecordingHbdCallback> data = new RecordingHbdCallback();
        CHILD_CHECK(hbd->initCallback(data).isOk());

        // testCmd: client to daemon.
        const size_t most = largestTestCmdBytes();
        struct Case {
            size_t bytes;
            ::android::status_t expected;
        };
        for (const Case& c : {Case{most, OK}, Case{most + 1, FAILED_TRANSACTION}, Case{3, OK}}) {
            const hidl_vec<uint8_t> v = pattern(c.bytes);
            Return<int32_t> r = core->testCmd(kSum, v);
            if (c.expected == OK) {
                CHILD_CHECK(r.isOk() && static_cast<int32_t>(r) == checksum(v));
            } else {
                CHILD_CHECK(!r.isOk() && transportError(r.status()) == c.expected);
            }
        }
        // onHbdData: daemon to client, two-way, during a testCmd.
        const size_t mostInts = largestHbdInts();
        for (const Case& c :
             {Case{mostInts, OK}, Case{mostInts + 1, FAILED_TRANSACTION}, Case{3, OK}}) {
            const size_t before = data->log.size();
            CHILD_CHECK(static_cast<int32_t>(core->testCmd(kHbdInts, le32(c.bytes))) == c.expected);
            CHILD_CHECK(data->log.size() == before + (c.expected == OK ? 1 : 0));
            if (c.expected != OK) continue;
            const Call got = data->log.calls().back();
            CHILD_CHECK(got.vectors[0].size() == c.bytes && got.vectors[1].empty());
            for (size_t i = 0; i < c.bytes; ++i)
                CHILD_CHECK(got.vectors[0][i] == static_cast<int32_t>(i * 7));
        }
        return 0;
    });
    EXPECT_EQ(client.wait(), 0);
}

}  // namespace
