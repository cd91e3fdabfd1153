// The package's four services end to end across processes: a daemon process
// registers them, client processes find them, call every method kind, hand
// over every kind of callback and receive the events.
#include <gtest/gtest.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/ServiceManagement.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "AllImpls.h"
#include "TransportTestSupport.h"

namespace {

using namespace transport_test;
using namespace fptest;
using ::android::OK;
using ::android::hardware::configureRpcThreadpool;
using ::android::hardware::hidl_death_recipient;
using ::android::hardware::joinRpcThreadpool;
using ::android::hardware::Void;
using ::android::hidl::base::V1_0::IBase;

// Runs a daemon process and one or more client processes against a broker that each test owns, and
// checks inside the clients that results, events and errors arrive as sent. The daemon structs
// hand an event to the callback a client gave through initCallback and answer with a computed or
// preset number, so a client can check both. runDaemon registers all four services before it sends
// "ready", and tests wait for that message unless they are about a lookup that comes too early. A
// client body returns 0 once its checks have held, which the test reads through wait().
constexpr uint32_t kBurst = 0xb0b0;  // testCmd: send data[0..3] (LE) onAcquired events
constexpr uint32_t kBlock = 0xdead;  // testCmd: never answer

// The daemon's implementations: the recording ones, reporting on their
// clients' callbacks as a real daemon would.
struct Daemon : RecordingDaemon {
    Return<int32_t> testCmd(uint32_t cmdId, const hidl_vec<uint8_t>& data) override {
        // Keeps a pool thread busy for an hour, far longer than the restart test needs: it kills
        // this process while the call is pending, so its client gets an error instead of an
        // answer.
        if (cmdId == kBlock) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
        if (cmdId == kBurst && data.size() == 4) {
            // Lowest byte first: {0x10, 0x27, 0, 0} gives 16 + 39 * 256 = 10000. The cast keeps a
            // top byte of 0x80 or more from being shifted into the sign bit of an int.
            const uint32_t n = data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24;
            // The thread owns copies of the callback and n because it outlives this call: testCmd
            // returns the count while events are still going out. One thread sends them all, so
            // they leave in index order.
            std::thread([cb = callback(), n] {
                for (uint32_t i = 0; i < n; ++i) (void)cb->onAcquired(i, static_cast<int32_t>(i));
            }).detach();
            return static_cast<int32_t>(n);
        }
        // A client without a callback still gets its answer. The leading 1 marks events of this
        // service; Ext sends 2, Fido 3 and Hbd 4 in the same place, so an event routed to the
        // wrong callback shows.
        sp<IOrvaneFingerprintDaemonCallback> cb = callback();
        if (cb != nullptr) (void)cb->onTestCmd(1, static_cast<int32_t>(cmdId), data);
        // The answer depends on the command and on every byte: command 10 with {1, 2} gives 10 + 3
        // = 13.
        int32_t sum = 0;
        for (uint8_t b : data) sum += b;
        return static_cast<int32_t>(cmdId) + sum;
    }
};

struct Ext : RecordingExt {
    Return<int32_t> dumpCmd(uint32_t cmdId, const hidl_vec<uint8_t>& param) override {
        sp<IOrvaneFingerprintDaemonExtCallback> cb = callback.get();
        if (cb != nullptr) (void)cb->onDump(2, static_cast<int32_t>(cmdId), param);
        return RecordingExt::dumpCmd(cmdId, param);
    }
};

struct Fido : RecordingFido {
    // The event carries the challenge and not the aaid, so group 6 with challenge {8, 9} must
    // reach the client as {3, 6} and {8, 9}.
    Return<int32_t> authenticateFido(uint32_t groupId, const hidl_vec<uint8_t>& aaid,
                                     const hidl_vec<uint8_t>& challenge) override {
        sp<IOrvaneFingerprintDaemonFidoCallback> cb = callback.get();
        if (cb != nullptr)
            (void)cb->onAuthenticatedFido(3, static_cast<int32_t>(groupId), challenge);
        return RecordingFido::authenticateFido(groupId, aaid, challenge);
    }
};

// startHbd delivers HBD data two-way, back into the client during its call.
struct Hbd : RecordingHbd {
    // The answer tells the outcomes apart: -1 without a callback, -2 if the call into the client
    // failed, 1 once the client has handled the data.
    Return<int32_t> startHbd() override {
        sp<IOrvaneFingerprintDaemonHbdCallback> cb = callback.get();
        if (cb == nullptr) return -1;
        Return<void> r = cb->onHbdData(4, 70, 0, {1, 2, 3}, {});
        return r.isOk() ? 1 : -2;
    }
};

int runDaemon(Channel* ready, size_t poolThreads = 4) {
    // The second argument announces that the calling thread will join the pool, so it counts among
    // poolThreads; joinRpcThreadpool below keeps that promise.
    configureRpcThreadpool(poolThreads, true);
    sp<Daemon> daemon = new Daemon();
    sp<Ext> ext = new Ext();
    sp<Fido> fido = new Fido();
    sp<Hbd> hbd = new Hbd();
    for (int32_t code = 2; code <= 16; ++code) ext->results.set("r" + std::to_string(code), code);
    // A negative preset shows that the sign survives the trip to the client.
    ext->results.set("lockout", -1);
    ext->results.set("enumerate", 5);
    fido->results.set("isIdValid", 1);
    fido->results.set("getIdList", 2);
    fido->results.set("invokeFidoCommand", 3);
    hbd->results.set("enableBioAssayFeature", 255);
    CHILD_CHECK(daemon->registerAsService("default") == OK);
    CHILD_CHECK(ext->registerAsService("default") == OK);
    CHILD_CHECK(fido->registerAsService("default") == OK);
    CHILD_CHECK(hbd->registerAsService("default") == OK);
    // Only after the last registration: a client that looks up with tryGetService does not wait
    // for a service that is still to come.
    ready->send("ready");
    joinRpcThreadpool();
    return 0;
}

class PackageEndToEnd : public ::testing::Test {
protected:
    // Built before SetUp and destroyed after the test body's locals, so it outlives the daemon and
    // client handles of its test.
    TestBroker broker;
    void SetUp() override { ASSERT_TRUE(broker.running()); }
};

TEST_F(PackageEndToEnd, EveryServiceMethodAndCallbackAcrossProcesses) {
    Channel ready;
    Child daemon([&] { return runDaemon(&ready); });
    ASSERT_EQ(ready.receive(), "ready");
    Child client([&] {
        // One pool thread: the daemon's two-way onHbdData during startHbd
        // comes back to the thread waiting in startHbd.
        configureRpcThreadpool(1, false);
        sp<IOrvaneFingerprintDaemon> core = IOrvaneFingerprintDaemon::getService();
        sp<IOrvaneFingerprintDaemonExt> ext = IOrvaneFingerprintDaemonExt::getService();
        sp<IOrvaneFingerprintDaemonFido> fido = IOrvaneFingerprintDaemonFido::tryGetService();
        sp<IOrvaneFingerprintDaemonHbd> hbd = IOrvaneFingerprintDaemonHbd::tryGetService();
        CHILD_CHECK(core != nullptr && ext != nullptr && fido != nullptr && hbd != nullptr);
        CHILD_CHECK(core->isRemote() && ext->isRemote() && fido->isRemote() && hbd->isRemote());
        // Callbacks are handed over as objects and not registered by name, so this lookup has
        // nothing to find.
        CHILD_CHECK(IOrvaneFingerprintDaemonCallback::tryGetService() == nullptr);

        sp<RecordingCallback> coreEvents = new RecordingCallback();
        sp<RecordingExtCallback> dumps = new RecordingExtCallback();
        sp<RecordingFidoCallback> fidoEvents = new RecordingFidoCallback();
        sp<RecordingHbdCallback> hbdData = new RecordingHbdCallback();
        // The callbacks go in before any other call: without one the daemon drops its events, and
        // startHbd answers -1.
        CHILD_CHECK(core->initCallback(coreEvents).isOk());
        CHILD_CHECK(ext->initCallback(dumps).isOk());
        CHILD_CHECK(fido->initCallback(fidoEvents).isOk());
        CHILD_CHECK(hbd->initCallback(hbdData).isOk());

        // Core: single result and oneway events.
        CHILD_CHECK(static_cast<int32_t>(core->testCmd(10, {1, 2})) == 13);
        // onTestCmd is oneway, so it may arrive after testCmd has returned; reading the log
        // without waiting would be a race.
        CHILD_CHECK(coreEvents->log.waitForCount(1));
        // The inner parentheses keep the commas inside the braces from being taken as separators
        // of macro arguments.
        CHILD_CHECK((coreEvents->log.calls()[0] == Call{"onTestCmd", {1, 10}, {{1, 2}}}));

        // Extension: all fifteen commands, and a dump event.
        CHILD_CHECK(static_cast<int32_t>(ext->lockout()) == -1);
        CHILD_CHECK(static_cast<int32_t>(ext->enumerate()) == 5);
        const std::vector<std::function<Return<int32_t>()>> commands = {
                [&] { return ext->setSafeClass(1); },
                [&] { return ext->navigate(2); },
                [&] { return ext->stopNavigation(); },
                [&] { return ext->enableFingerprintModule(2); },
                [&] { return ext->cameraCapture(); },
                [&] { return ext->stopCameraCapture(); },
                [&] { return ext->enableFfFeature(255); },
                [&] { return ext->screenOn(); },
                [&] { return ext->screenOff(); },
                [&] { return ext->reset_lockout(); },
                [&] { return ext->dumpCmd(9, {7, 7, 7}); },
                [&] { return ext->pauseEnroll(); },
                [&] { return ext->resumeEnroll(); },
        };
        // Only the transport status is checked here, not the values. The dumpCmd entry also
        // triggers the onDump event awaited next.
        for (const auto& command : commands) CHILD_CHECK(command().isOk());
        CHILD_CHECK(dumps->log.waitForCount(1));
        CHILD_CHECK((dumps->log.calls()[0] == Call{"onDump", {2, 9}, {{7, 7, 7}}}));

        // FIDO: single results, both result callbacks, an authentication event.
        CHILD_CHECK(static_cast<int32_t>(fido->isIdValid(4, 5)) == 1);
        CHILD_CHECK(fido->authenticateFido(6, {1}, {8, 9}).isOk());
        CHILD_CHECK(fido->stopAuthenticateFido().isOk());
        int32_t result = 0;
        std::vector<int32_t> ids;
        // The vector is valid only during the callback, so its elements are copied out for the
        // check that follows.
        CHILD_CHECK(fido->getIdList(1, [&](int32_t r, const hidl_vec<int32_t>& l) {
                            result = r;
                            ids.assign(l.begin(), l.end());
                        }).isOk());
        CHILD_CHECK(result == 2 && ids == (std::vector<int32_t>{3, 1, 4}));
        std::vector<uint8_t> out;
        CHILD_CHECK(fido->invokeFidoCommand({5}, [&](int32_t r, const hidl_vec<uint8_t>& o) {
                            result = r;
                            out.assign(o.begin(), o.end());
                        }).isOk());
        CHILD_CHECK(result == 3 && out == (std::vector<uint8_t>{0xca, 0xfe}));
        CHILD_CHECK(fidoEvents->log.waitForCount(1));
        CHILD_CHECK((fidoEvents->log.calls()[0] == Call{"onAuthenticatedFido", {3, 6}, {{8, 9}}}));

        // HBD: the two-way callback runs during the client's own call.
        CHILD_CHECK(static_cast<int32_t>(hbd->startHbd()) == 1);
        // No wait is needed: the daemon answers startHbd only after its two-way onHbdData has
        // returned, so the entry is already in the log.
        CHILD_CHECK(hbdData->log.size() == 1);
        CHILD_CHECK((hbdData->log.calls()[0] == Call{"onHbdData", {4, 70, 0}, {{1, 2, 3}, {}}}));
        CHILD_CHECK(static_cast<int32_t>(hbd->enableBioAssayFeature(255)) == 255);
        CHILD_CHECK(hbd->stopHbd().isOk());
        return 0;
    });
    EXPECT_EQ(client.wait(), 0);
}

TEST_F(PackageEndToEnd, TenThousandOnewayEventsArriveInOrder) {
    Channel ready;
    Child daemon([&] { return runDaemon(&ready); });
    ASSERT_EQ(ready.receive(), "ready");
    Child client([&] {
        sp<IOrvaneFingerprintDaemon> core = IOrvaneFingerprintDaemon::getService();
        CHILD_CHECK(core != nullptr);
        sp<RecordingCallback> events = new RecordingCallback();
        CHILD_CHECK(core->initCallback(events).isOk());
        const uint32_t n = 10000;
        // 10000 is 0x2710, sent as 0x10, 0x27, 0, 0. The reply confirms the decoded count, not
        // that the events have arrived.
        CHILD_CHECK(static_cast<int32_t>(
                            core->testCmd(kBurst, {n & 0xff, (n >> 8) & 0xff, 0, 0})) == 10000);
        CHILD_CHECK(events->log.waitForCount(n, std::chrono::seconds(60)));
        const auto calls = events->log.calls();
        CHILD_CHECK(calls.size() == n);
        // Event i must carry i in both fields, so a lost, repeated or swapped event fails at the
        // first index that is off.
        for (uint32_t i = 0; i < n; ++i) {
            CHILD_CHECK(calls[i].method == "onAcquired" && calls[i].ints[0] == i &&
                        calls[i].ints[1] == i);
        }
        return 0;
    });
    EXPECT_EQ(client.wait(), 0);
}

// Sixteen threads with 200 calls each make 3200 calls for a pool of four, so calls must queue, and
// a reply given to the wrong caller shows as a wrong number.
TEST_F(PackageEndToEnd, SixteenThreadsInFourProcessesGetTheirOwnAnswers) {
    Channel ready;
    Child daemon([&] { return runDaemon(&ready, 4); });
    ASSERT_EQ(ready.receive(), "ready");
    std::vector<std::unique_ptr<Child>> clients;
    for (int p = 0; p < 4; ++p) {
        clients.push_back(std::make_unique<Child>([p] {
            sp<IOrvaneFingerprintDaemon> core = IOrvaneFingerprintDaemon::getService();
            CHILD_CHECK(core != nullptr);
            std::atomic<int> wrong{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t) {
                threads.emplace_back([&, t] {
                    for (uint32_t i = 0; i < 200; ++i) {
                        // Process 2, thread 3, round 7 sends 203007 and expects 203007 + 7 + 1 =
                        // 203015. The ranges do not overlap, so every caller expects a different
                        // answer, and no command equals kBurst or kBlock.
                        const uint32_t cmd = static_cast<uint32_t>(p * 100000 + t * 1000) + i;
                        const uint8_t b = static_cast<uint8_t>(i);
                        Return<int32_t> r = core->testCmd(cmd, {b, 1});
                        if (!r.isOk() ||
                            static_cast<int32_t>(r) != static_cast<int32_t>(cmd + b + 1)) {
                            ++wrong;
                        }
                    }
                });
            }
            // The threads use wrong and core by reference, so they must end before the count is
            // read and the body returns.
            for (auto& th : threads) th.join();
            CHILD_CHECK(wrong == 0);
            return 0;
        }));
    }
    for (auto& c : clients) EXPECT_EQ(c->wait(), 0);
}

struct Deaths : hidl_death_recipient {
    std::atomic<int> count{0};
    std::atomic<uint64_t> cookie{0};
    void serviceDied(uint64_t c, const wp<IBase>&) override {
        // Stored before the count goes up, so whoever sees the new count also reads the cookie
        // that belongs to it.
        cookie = c;
        ++count;
    }
};

TEST_F(PackageEndToEnd, ALookupWaitsForTheDaemonAndFindsItAgainAfterARestart) {
    Channel progress;
    Child client([&] {
        // Started before any daemon: getService waits for the registration.
        sp<IOrvaneFingerprintDaemon> core = IOrvaneFingerprintDaemon::getService();
        CHILD_CHECK(core != nullptr);
        CHILD_CHECK(static_cast<int32_t>(core->testCmd(1, {})) == 1);
        sp<Deaths> deaths = new Deaths();
        // Linked before "blocking" is sent, because the test kills the daemon soon after that
        // message. A failed call counts as false.
        CHILD_CHECK(core->linkToDeath(deaths, 77).withDefault(false));
        // Sent before the call, since this thread can report nothing while blocked in it; the test
        // adds a short sleep for that gap.
        progress.send("blocking");
        Return<int32_t> blocked = core->testCmd(kBlock, {});
        CHILD_CHECK(!blocked.isOk() && blocked.isDeadObject());
        // The death notice travels apart from the failed call and may come later, hence the
        // polling.
        CHILD_CHECK(eventually([&] { return deaths->count == 1; }));
        CHILD_CHECK(deaths->cookie == 77);
        progress.send("dead");
        // The service manager hears of the death on its own: until it has,
        // a lookup may still hand out the dead daemon, whose calls fail.
        sp<IOrvaneFingerprintDaemon> again;
        CHILD_CHECK(eventually([&] {
            // Each attempt replaces the proxy, and the ping rejects one that still leads to the
            // dead daemon.
            again = IOrvaneFingerprintDaemon::getService();
            return again != nullptr && again->ping().isOk();
        }));
        CHILD_CHECK(static_cast<int32_t>(again->testCmd(2, {3})) == 5);
        // Still one: neither the new daemon nor the calls to it may repeat the notice.
        CHILD_CHECK(deaths->count == 1);
        return 0;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the client wait first
    Channel ready;
    auto first = std::make_unique<Child>([&] { return runDaemon(&ready); });
    ASSERT_EQ(ready.receive(), "ready");
    ASSERT_EQ(progress.receive(), "blocking");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the call reaches the daemon
    // SIGKILL cannot be handled, so the daemon goes without answering the pending call or tidying
    // up.
    first->kill(SIGKILL);
    ASSERT_EQ(progress.receive(), "dead");
    // Started only after "dead", so the client has seen the first daemon's end before a
    // replacement exists.
    Child second([&] { return runDaemon(&ready); });
    ASSERT_EQ(ready.receive(), "ready");
    EXPECT_EQ(client.wait(), 0);
}

}  // namespace
