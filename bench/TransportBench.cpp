// Calls across processes over the real transport: a private broker
// (hwservicemanager on a socket of its own), a forked daemon process that
// registers an IOrvaneFingerprintDaemon, and the benchmark process as its
// client.
//
//   TestCmdRoundTrip/N      testCmd with an N-byte vector: proxy, broker,
//                           stub, implementation and the reply back.
//   TestCmdThroughput/threads:T
//                           T threads of the benchmark process each call
//                           testCmd with a 64-byte vector, back to back;
//                           items_per_second is the calls per second of the
//                           whole process. Each thread's first call (which
//                           connects it) comes before the measured ones.
//   OnewayEvents/...        the daemon sends a burst of oneway events
//                           (onAcquired, or onTestCmd with a vector) from a
//                           thread of its own to the benchmark process's
//                           callback; time is per event received. send_ns
//                           is how long the daemon's oneway call took to
//                           return, per event, and refused_sends how often
//                           the transport refused one (then retried).
//
// One broker and one daemon (16 pool threads, so that every client thread
// of the throughput benchmark can be served at once) serve the whole run;
// stopTransport() ends them.
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <hidl/HidlTransportSupport.h>

#include "BenchCommon.h"
#include "BenchImpls.h"
#include "TransportTestSupport.h"

namespace fpbench {
namespace {

using namespace std::chrono_literals;
using ::android::hardware::configureRpcThreadpool;
using ::android::hardware::joinRpcThreadpool;

constexpr char kInstance[] = "bench";

// testCmd codes the benchmark daemon understands besides a plain echo. The
// burst codes take (uint32 count, uint32 vector size) in the vector and
// answer at once; the events follow from the daemon's sender thread.
constexpr uint32_t kEcho = 1;
constexpr uint32_t kBurstAcquired = 0xb0001;
constexpr uint32_t kBurstTestCmd = 0xb0002;
constexpr uint32_t kRefusedSends = 0xb0003;  // answers how many sends were refused so far
constexpr uint32_t kSendTime = 0xb0004;      // answers the last burst's ns per send

struct Burst {
    uint32_t code;
    uint32_t count;
    uint32_t vectorSize;
};

// The daemon of the benchmark: echoes testCmd, and sends event bursts to
// the client's callback from its own sender thread, as a sensor thread
// would. A send the transport refuses (the client's oneway queue is full)
// is retried after a pause and counted.
class BurstDaemon : public EchoDaemon {
public:
    BurstDaemon() : mSender([this] { sendLoop(); }) {}
    ~BurstDaemon() override {
        {
            std::lock_guard<std::mutex> lock(mLock);
            mStop = true;
        }
        mWake.notify_all();
        mSender.join();
    }

    Return<int32_t> testCmd(uint32_t cmdId, const hidl_vec<uint8_t>& data) override {
        if (cmdId == kRefusedSends) return static_cast<int32_t>(mRefused.load());
        if (cmdId == kSendTime) return mSendNs.load();
        if (cmdId != kBurstAcquired && cmdId != kBurstTestCmd) {
            return EchoDaemon::testCmd(cmdId, data);
        }
        Burst b{cmdId, 0, 0};
        if (data.size() < 8) return -1;
        memcpy(&b.count, &data[0], 4);
        memcpy(&b.vectorSize, &data[4], 4);
        {
            std::lock_guard<std::mutex> lock(mLock);
            mBursts.push_back(b);
        }
        mWake.notify_all();
        return 0;
    }

private:
    void sendLoop() {
        for (;;) {
            Burst b;
            {
                std::unique_lock<std::mutex> lock(mLock);
                mWake.wait(lock, [this] { return mStop || !mBursts.empty(); });
                if (mStop) return;
                b = mBursts.front();
                mBursts.pop_front();
            }
            sp<IOrvaneFingerprintDaemonCallback> cb = callback();
            if (cb == nullptr) continue;
            hidl_vec<uint8_t> result(b.vectorSize);
            auto start = std::chrono::steady_clock::now();
            for (uint32_t i = 0; i < b.count; i++) {
                for (int attempt = 0;; attempt++) {
                    Return<void> ret = b.code == kBurstAcquired
                                               ? cb->onAcquired(1, static_cast<int32_t>(i))
                                               : cb->onTestCmd(1, static_cast<int32_t>(i), result);
                    if (ret.isOk()) break;
                    mRefused++;
                    if (attempt == 1000) return;  // the client is gone
                    std::this_thread::sleep_for(50us);
                }
            }
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now() - start);
            if (b.count > 0) mSendNs.store(static_cast<int32_t>(ns.count() / b.count));
        }
    }

    std::mutex mLock;
    std::condition_variable mWake;
    std::deque<Burst> mBursts;
    bool mStop = false;
    std::atomic<uint32_t> mRefused{0};
    std::atomic<int32_t> mSendNs{0};
    std::thread mSender;
};

struct Transport {
    std::unique_ptr<transport_test::TestBroker> broker;
    transport_test::Channel channel;
    std::unique_ptr<transport_test::Child> daemon;
    sp<IOrvaneFingerprintDaemon> service;
    sp<CountingCallback> callback;
    std::string error;
};

Transport* gTransport = nullptr;
std::mutex gTransportLock;  // the threads of a throughput run start together

constexpr size_t kDaemonThreads = 16;

// Starts the broker and the daemon on first use; null (with the reason in
// *error) when they cannot be had. Any benchmark thread may call it.
Transport* transport(std::string* error) {
    std::lock_guard<std::mutex> guard(gTransportLock);
    if (gTransport != nullptr) {
        *error = gTransport->error;
        return gTransport->error.empty() ? gTransport : nullptr;
    }
    gTransport = new Transport;
    Transport& t = *gTransport;
    t.broker.reset(new transport_test::TestBroker);
    if (!t.broker->running()) {
        t.error = "the broker (hwservicemanager) did not start";
    } else {
        t.daemon.reset(new transport_test::Child([&t] {
            configureRpcThreadpool(kDaemonThreads, true);
            sp<BurstDaemon> daemon = new BurstDaemon;
            if (daemon->registerAsService(kInstance) != ::android::OK) return 2;
            t.channel.send("ready");
            joinRpcThreadpool();
            return 0;
        }));
        if (t.channel.receive(30s) != "ready") {
            t.error = "the daemon did not register";
        }
    }
    if (t.error.empty()) {
        configureRpcThreadpool(2, false);
        t.service = IOrvaneFingerprintDaemon::getService(kInstance);
        if (t.service == nullptr) t.error = "no daemon service";
    }
    if (t.error.empty()) {
        t.callback = new CountingCallback;
        if (!t.service->initCallback(t.callback).isOk()) t.error = "initCallback failed";
    }
    *error = t.error;
    return t.error.empty() ? gTransport : nullptr;
}

// The transport, or null after skipping `state` with the reason.
Transport* transportFor(benchmark::State& state) {
    std::string error;
    Transport* t = transport(&error);
    if (t == nullptr) state.SkipWithError(error.c_str());
    return t;
}

// One echo round trip; false when the call failed or the answer is wrong.
bool echo(Transport* t, const hidl_vec<uint8_t>& data) {
    Return<int32_t> ret = t->service->testCmd(kEcho, data);
    return ret.isOk() && ret.withDefault(-1) == static_cast<int32_t>(data.size());
}

void echoLoop(benchmark::State& state, Transport* t, const hidl_vec<uint8_t>& data) {
    for (auto _ : state) {
        if (!echo(t, data)) {
            state.SkipWithError("testCmd failed");
            break;
        }
    }
}

void TestCmdRoundTrip(benchmark::State& state) {
    Transport* t = transportFor(state);
    if (t == nullptr) return;
    echoLoop(state, t, hidl_vec<uint8_t>(static_cast<size_t>(state.range(0))));
}

void TestCmdThroughput(benchmark::State& state) {
    Transport* t = transportFor(state);
    if (t == nullptr) return;
    const hidl_vec<uint8_t> data(static_cast<size_t>(kSmallVector));
    // A thread connects on its first call; that is set-up, not throughput.
    if (!echo(t, data)) {
        state.SkipWithError("testCmd failed");
        return;
    }
    echoLoop(state, t, data);
    state.SetItemsProcessed(state.iterations());
}

constexpr uint32_t kBatch = 1000;

void onewayEvents(benchmark::State& state, uint32_t code, uint32_t vectorSize) {
    Transport* t = transportFor(state);
    if (t == nullptr) return;
    hidl_vec<uint8_t> request(8);
    memcpy(&request[0], &kBatch, 4);
    memcpy(&request[4], &vectorSize, 4);
    int32_t refusedBefore = t->service->testCmd(kRefusedSends, request).withDefault(0);
    while (state.KeepRunningBatch(kBatch)) {
        uint64_t target = t->callback->received() + kBatch;
        if (!t->service->testCmd(code, request).isOk()) {
            state.SkipWithError("burst request failed");
            break;
        }
        if (!t->callback->waitFor(target, 30s)) {
            state.SkipWithError("events did not arrive");
            break;
        }
    }
    int32_t refusedAfter = t->service->testCmd(kRefusedSends, request).withDefault(0);
    state.counters["refused_sends"] = refusedAfter - refusedBefore;
    // How long the daemon's oneway call took to return, per event, in its
    // last burst: the sender's share of the time per event.
    state.counters["send_ns"] = t->service->testCmd(kSendTime, request).withDefault(0);
    state.SetItemsProcessed(state.iterations());
}

void OnewayAcquired(benchmark::State& state) {
    onewayEvents(state, kBurstAcquired, 0);
}

void OnewayTestCmd(benchmark::State& state) {
    onewayEvents(state, kBurstTestCmd, static_cast<uint32_t>(state.range(0)));
}

}  // namespace

bool registerTransport() {
    benchmark::RegisterBenchmark("TestCmdRoundTrip", TestCmdRoundTrip)
            ->Arg(kSmallVector)
            ->Arg(kLargeVector)
            ->UseRealTime();
    runPerThreadCount(benchmark::RegisterBenchmark("TestCmdThroughput", TestCmdThroughput));
    benchmark::RegisterBenchmark("OnewayEvents/onAcquired", OnewayAcquired)->UseRealTime();
    benchmark::RegisterBenchmark("OnewayEvents/onTestCmd", OnewayTestCmd)
            ->Arg(kSmallVector)
            ->UseRealTime();
    return true;
}

void stopTransport() {
    if (gTransport == nullptr) return;
    // The daemon and the broker go; this process's transport threads see
    // their connections close. The process exits right after.
    gTransport->daemon.reset();
    gTransport->broker.reset();
}

}  // namespace fpbench
