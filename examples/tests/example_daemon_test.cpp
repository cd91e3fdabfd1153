// The example daemon in one process: the client's whole scenario through
// every road a call can take, and the daemon's behaviour where the
// scenario does not go (limits, threads calling back, failing callbacks,
// the in-process entry points).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <hidl/HidlTransportSupport.h>
#include <hwbinder/LoopbackBinder.h>

#include "CallbackSlot.h"
#include "ClientCallbacks.h"
#include "ExampleProtocol.h"
#include "FingerprintServices.h"
#include "Scenario.h"

using namespace ::fingerprint_example;
using ::android::DEAD_OBJECT;
using ::android::FAILED_TRANSACTION;
using ::android::sp;
using ::android::hardware::IBinder;
using ::android::hardware::LoopbackBinder;
using ::android::hardware::Status;
using ::android::hardware::toBinder;
using ::android::hardware::Void;
using namespace std::chrono_literals;

namespace {

// The test process never reaches a real broker: the transport looks for
// one at a path where nothing listens (a proxy's initCallback tries to
// start the thread pool, and the passthrough lookup asks for the service
// manager first).
class NoBrokerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        char dir[] = "/tmp/fp-example-test.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        mDir = dir;
        setenv("HWBINDER_SOCKET", (mDir + "/none/socket").c_str(), 1);
        setenv("HIDL_PASSTHROUGH_PATH", FP_EXAMPLE_IMPL_DIR, 1);
    }
    void TearDown() override {
        rmdir((mDir + "/none").c_str());
        rmdir(mDir.c_str());
    }

private:
    std::string mDir;
};
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new NoBrokerEnvironment);

// ---- The roads ----------------------------------------------------------------

enum class Road {
    Direct,       // the client calls the implementation objects themselves
    Passthrough,  // through the passthrough wrappers, as an in-process client does
    Loopback,     // through proxies and stubs, every call in its wire form
    Fetched,      // looked up like fingerprint_client --passthrough: via the -impl library
};

std::string roadName(const ::testing::TestParamInfo<Road>& info) {
    switch (info.param) {
        case Road::Direct:
            return "Direct";
        case Road::Passthrough:
            return "Passthrough";
        case Road::Loopback:
            return "Loopback";
        case Road::Fetched:
            return "Fetched";
    }
    return "Unknown";
}

template <typename I>
sp<I> wrapped(const sp<I>& impl) {
    return ::android::hardware::details::wrapPassthrough(impl);
}

template <typename Bp, typename I>
sp<I> overLoopback(const sp<I>& impl) {
    sp<IBinder> stub = toBinder<I>(impl);
    if (stub == nullptr) return nullptr;
    return new Bp(new LoopbackBinder(stub));
}

ServiceSet servicesOn(Road road) {
    if (road == Road::Fetched) {
        return ServiceSet{fp::IOrvaneFingerprintDaemon::getService("default"),
                          fp::IOrvaneFingerprintDaemonExt::getService("default"),
                          fp::IOrvaneFingerprintDaemonFido::getService("default"),
                          fp::IOrvaneFingerprintDaemonHbd::getService("default")};
    }
    ServiceSet impl = makeFingerprintServices(new FingerprintDevice());
    switch (road) {
        case Road::Direct:
            return impl;
        case Road::Passthrough:
            return ServiceSet{wrapped(impl.core), wrapped(impl.ext), wrapped(impl.fido),
                              wrapped(impl.hbd)};
        case Road::Loopback:
            return ServiceSet{overLoopback<fp::BpHwOrvaneFingerprintDaemon>(impl.core),
                              overLoopback<fp::BpHwOrvaneFingerprintDaemonExt>(impl.ext),
                              overLoopback<fp::BpHwOrvaneFingerprintDaemonFido>(impl.fido),
                              overLoopback<fp::BpHwOrvaneFingerprintDaemonHbd>(impl.hbd)};
        case Road::Fetched:
            break;
    }
    return ServiceSet{};
}

class ExampleOnEveryRoad : public ::testing::TestWithParam<Road> {
protected:
    void SetUp() override {
        services = servicesOn(GetParam());
        ASSERT_NE(services.core, nullptr);
        ASSERT_NE(services.ext, nullptr);
        ASSERT_NE(services.fido, nullptr);
        ASSERT_NE(services.hbd, nullptr);
    }

    // Runs the client's scenario; on failure the narration is shown.
    void runClient() {
        std::ostringstream narration;
        ScenarioOptions options;
        options.eventTimeout = 20s;  // generous: only a broken daemon takes long
        options.out = &narration;
        const ScenarioResult result = runScenario(services, options);
        EXPECT_TRUE(result.ok()) << narration.str();
        // Every one of the 28 service methods, some more than once.
        EXPECT_GE(result.calls, 28u);
    }

    ServiceSet services;
};

TEST_P(ExampleOnEveryRoad, ClientGetsEveryAnswerAndEvent) {
    runClient();
}

// The scenario leaves the daemon as it found it: a second client (or a
// second run of the same one) sees the same daemon.
TEST_P(ExampleOnEveryRoad, SecondRunFindsTheDaemonAsTheFirstLeftIt) {
    runClient();
    runClient();
}

// A client that stops HBD from inside onHbdData reaches the daemon on the
// very thread that delivers the sample (in process directly, over hwbinder
// as a nested call). The daemon must not wait for that thread to end.
TEST_P(ExampleOnEveryRoad, StopHbdFromInsideTheSample) {
    struct StoppingCallback : public fp::IOrvaneFingerprintDaemonHbdCallback {
        sp<fp::IOrvaneFingerprintDaemonHbd> hbd;
        std::mutex lock;
        std::condition_variable done;
        int samples = 0;
        int32_t stopResult = 1;
        Return<void> onHbdData(int64_t, int32_t, int32_t, const hidl_vec<int32_t>&,
                               const hidl_vec<int32_t>&) override {
            int32_t r = hbd->stopHbd().withDefault(-1000);
            std::lock_guard<std::mutex> g(lock);
            ++samples;
            stopResult = r;
            done.notify_all();
            return Void();
        }
    };
    sp<StoppingCallback> callback = new StoppingCallback();
    callback->hbd = services.hbd;
    ASSERT_TRUE(services.hbd->initCallback(callback).isOk());
    ASSERT_EQ(static_cast<int32_t>(services.hbd->startHbd()), kOk);
    {
        std::unique_lock<std::mutex> g(callback->lock);
        ASSERT_TRUE(callback->done.wait_for(g, 20s, [&] { return callback->samples > 0; }));
        EXPECT_EQ(callback->stopResult, kOk);
    }
    // The run has ended: HBD can start again at once.
    EXPECT_EQ(static_cast<int32_t>(services.hbd->startHbd()), kOk);
    EXPECT_EQ(static_cast<int32_t>(services.hbd->stopHbd()), kOk);
    callback->hbd = nullptr;
    EXPECT_TRUE(services.hbd->initCallback(nullptr).isOk());
}

// A client stuck in onHbdData keeps the sample thread inside that call;
// stopHbd must still return (the test gives up on it after a generous
// wait, then lets the client go). Once the stuck call has returned no
// further sample comes.
TEST_P(ExampleOnEveryRoad, StopHbdReturnsWhileTheClientIsStuckInASample) {
    struct StuckCallback : public fp::IOrvaneFingerprintDaemonHbdCallback {
        std::mutex lock;
        std::condition_variable changed;
        int samples = 0;
        bool released = false;
        Return<void> onHbdData(int64_t, int32_t, int32_t, const hidl_vec<int32_t>&,
                               const hidl_vec<int32_t>&) override {
            std::unique_lock<std::mutex> g(lock);
            ++samples;
            changed.notify_all();
            changed.wait(g, [&] { return released; });
            return Void();
        }
        void release() {
            std::lock_guard<std::mutex> g(lock);
            released = true;
            changed.notify_all();
        }
    };
    sp<StuckCallback> callback = new StuckCallback();
    ASSERT_TRUE(services.hbd->initCallback(callback).isOk());
    ASSERT_EQ(static_cast<int32_t>(services.hbd->startHbd()), kOk);
    {
        std::unique_lock<std::mutex> g(callback->lock);
        ASSERT_TRUE(callback->changed.wait_for(g, 20s, [&] { return callback->samples > 0; }));
    }
    std::future<int32_t> stopped = std::async(std::launch::async, [&] {
        return static_cast<int32_t>(services.hbd->stopHbd().withDefault(-1000));
    });
    const bool returned = stopped.wait_for(10s) == std::future_status::ready;
    callback->release();
    EXPECT_TRUE(returned) << "stopHbd waited for the client's onHbdData";
    EXPECT_EQ(stopped.get(), kOk);

    std::this_thread::sleep_for(3 * kHbdInterval);
    {
        std::lock_guard<std::mutex> g(callback->lock);
        EXPECT_EQ(callback->samples, 1);
    }
    EXPECT_TRUE(services.hbd->initCallback(nullptr).isOk());
}

INSTANTIATE_TEST_SUITE_P(Roads, ExampleOnEveryRoad,
                         ::testing::Values(Road::Direct, Road::Passthrough, Road::Loopback,
                                           Road::Fetched),
                         roadName);

// ---- The daemon's rules, on its own objects -------------------------------------

class ExampleDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(services.core->initCallback(coreCallback).isOk());
    }

    // The core events of the next command, as text.
    std::vector<std::string> run(uint32_t cmd, const std::vector<uint8_t>& data,
                                 size_t expectedEvents, int32_t expectedResult = kOk) {
        EXPECT_EQ(static_cast<int32_t>(services.core->testCmd(cmd, data)), expectedResult);
        return log->take(expectedEvents, 20s);
    }

    sp<FingerprintDevice> device = new FingerprintDevice();
    ServiceSet services = makeFingerprintServices(device);
    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    sp<CoreCallback> coreCallback = new CoreCallback(log);
};

TEST_F(ExampleDaemon, EnrollStopsAtTheFingerLimit) {
    for (int32_t id = 1; id <= kMaxFingers; ++id) {
        run(kCmdEnroll, {}, 2 * kEnrollSteps + 1);
    }
    EXPECT_EQ(run(kCmdEnroll, {}, 2, kErrNoSpace),
              (std::vector<std::string>{text::onError(kDeviceId, kErrorNoSpace),
                                        text::onTestCmd(kDeviceId, kCmdEnroll, {})}));
    EXPECT_EQ(static_cast<int32_t>(services.ext->enumerate()), kMaxFingers);
}

TEST_F(ExampleDaemon, RemovedIdsAreReusedAndRemoveAllGoesInIdOrder) {
    for (int i = 0; i < 3; ++i) run(kCmdEnroll, {5}, 2 * kEnrollSteps + 1);
    EXPECT_EQ(run(kCmdRemove, {2}, 2),
              (std::vector<std::string>{text::onRemoved(kDeviceId, 2, 5),
                                        text::onTestCmd(kDeviceId, kCmdRemove, {2})}));
    // The smallest free id comes back.
    std::vector<std::string> enroll = run(kCmdEnroll, {6}, 2 * kEnrollSteps + 1);
    ASSERT_EQ(enroll.size(), 2u * kEnrollSteps + 1);
    EXPECT_EQ(enroll[1], text::onEnrollResult(kDeviceId, 2, 6, kEnrollSteps - 1));
    EXPECT_EQ(run(kCmdRemove, {}, 4),
              (std::vector<std::string>{text::onRemoved(kDeviceId, 1, 5),
                                        text::onRemoved(kDeviceId, 2, 6),
                                        text::onRemoved(kDeviceId, 3, 5),
                                        text::onTestCmd(kDeviceId, kCmdRemove, {})}));
    EXPECT_EQ(static_cast<int32_t>(services.ext->enumerate()), 0);
}

TEST_F(ExampleDaemon, AuthenticationWithoutFingersIsNotRecognised) {
    EXPECT_EQ(run(kCmdAuthenticate, {9, 9}, 3),
              (std::vector<std::string>{text::onAcquired(kDeviceId, kAcquiredGood),
                                        text::onAuthenticated(kDeviceId, 0, 0, {}),
                                        text::onTestCmd(kDeviceId, kCmdAuthenticate, {9, 9})}));
}

TEST_F(ExampleDaemon, EventsWithoutCallbackAreDropped) {
    ASSERT_TRUE(services.core->initCallback(nullptr).isOk());
    EXPECT_EQ(static_cast<int32_t>(services.core->testCmd(kCmdEnroll, {})), kOk);
    // A callback handed over later gets only what is reported later.
    ASSERT_TRUE(services.core->initCallback(coreCallback).isOk());
    EXPECT_EQ(run(kCmdError, {}, 2),
              (std::vector<std::string>{text::onError(kDeviceId, kErrorHwUnavailable),
                                        text::onTestCmd(kDeviceId, kCmdError, {})}));
    EXPECT_TRUE(log->takeAll().empty());
}

// HBD without anyone to deliver to ends by itself; it can then be started again.
TEST_F(ExampleDaemon, HbdWithoutCallbackEndsAndCanStartAgain) {
    ASSERT_EQ(static_cast<int32_t>(services.hbd->startHbd()), kOk);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int32_t again = kErrBusy;
    while (again == kErrBusy && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
        again = services.hbd->startHbd();
    }
    EXPECT_EQ(again, kOk);
    EXPECT_EQ(static_cast<int32_t>(services.hbd->stopHbd()), kOk);
    EXPECT_EQ(static_cast<int32_t>(services.hbd->stopHbd()), kOk);  // stopping twice is fine
    EXPECT_FALSE(device->settings().hbdRunning);
}

// Destroying the HBD service while it delivers ends the delivery first.
TEST_F(ExampleDaemon, HbdServiceGoesWhileDelivering) {
    std::shared_ptr<EventLog> hbdLog = std::make_shared<EventLog>();
    ASSERT_TRUE(services.hbd->initCallback(new HbdCallback(hbdLog)).isOk());
    ASSERT_EQ(static_cast<int32_t>(services.hbd->startHbd()), kOk);
    ASSERT_TRUE(hbdLog->waitForHbd(2, 20s));
    services.hbd = nullptr;  // the last reference: joins the sample thread
    const size_t delivered = hbdLog->hbdSamples().size();
    std::this_thread::sleep_for(3 * kHbdInterval);
    EXPECT_EQ(hbdLog->hbdSamples().size(), delivered);
}

// ---- CallbackSlot ---------------------------------------------------------------

TEST(CallbackSlot, KeepsOrForgetsTheCallbackByWhatItReturned) {
    struct Case {
        const char* name;
        Status returned;
        bool delivered;
        bool kept;
    };
    const Case cases[] = {
        {"ok", Status::ok(), true, true},
        {"client gone", Status::fromStatusT(DEAD_OBJECT), false, false},
        {"transport failure", Status::fromStatusT(FAILED_TRANSACTION), false, true},
        {"client's own failure", Status::fromExceptionCode(Status::EX_ILLEGAL_ARGUMENT), false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Answering : public fp::IOrvaneFingerprintDaemonExtCallback {
            Status answer;
            Return<void> onDump(int64_t, int32_t, const hidl_vec<uint8_t>&) override {
                return answer;
            }
        };
        sp<Answering> callback = new Answering();
        callback->answer = c.returned;
        CallbackSlot<fp::IOrvaneFingerprintDaemonExtCallback> slot;
        slot.set(callback);
        EXPECT_EQ(slot.send("onDump", [](fp::IOrvaneFingerprintDaemonExtCallback& cb) {
            return cb.onDump(kDeviceId, 1, {});
        }), c.delivered);
        EXPECT_EQ(slot.get() != nullptr, c.kept);
    }
}

TEST(CallbackSlot, NothingToSendWithoutCallback) {
    CallbackSlot<fp::IOrvaneFingerprintDaemonExtCallback> slot;
    bool called = false;
    EXPECT_FALSE(slot.send("onDump", [&](fp::IOrvaneFingerprintDaemonExtCallback&) {
        called = true;
        return Return<void>();
    }));
    EXPECT_FALSE(called);
}

// ---- The in-process entry points ----------------------------------------------

class ImplLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string path = std::string(FP_EXAMPLE_IMPL_DIR) +
                                 "/vendor.orvane.hardware.interfaces.biometrics.fingerprint@2.1-impl.so";
        mHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(mHandle, nullptr) << dlerror();
    }
    void TearDown() override {
        if (mHandle != nullptr) dlclose(mHandle);
    }

    template <typename I>
    sp<I> fetch(const char* interface, const char* instance) {
        using Fetch = I* (*)(const char*);
        auto f = reinterpret_cast<Fetch>(dlsym(mHandle, ("HIDL_FETCH_" + std::string(interface)).c_str()));
        EXPECT_NE(f, nullptr) << interface;
        return f == nullptr ? nullptr : sp<I>(f(instance));
    }

    void* mHandle = nullptr;
};

TEST_F(ImplLibrary, FetchesOnlyTheDefaultInstance) {
    EXPECT_NE(fetch<fp::IOrvaneFingerprintDaemon>("IOrvaneFingerprintDaemon", "default"), nullptr);
    EXPECT_EQ(fetch<fp::IOrvaneFingerprintDaemon>("IOrvaneFingerprintDaemon", "other"), nullptr);
    EXPECT_EQ(fetch<fp::IOrvaneFingerprintDaemonExt>("IOrvaneFingerprintDaemonExt", "other"), nullptr);
    EXPECT_EQ(fetch<fp::IOrvaneFingerprintDaemonFido>("IOrvaneFingerprintDaemonFido", "other"), nullptr);
    EXPECT_EQ(fetch<fp::IOrvaneFingerprintDaemonHbd>("IOrvaneFingerprintDaemonHbd", "other"), nullptr);
    EXPECT_EQ(fetch<fp::IOrvaneFingerprintDaemon>("IOrvaneFingerprintDaemon", nullptr), nullptr);
}

// The services fetched in one process share one sensor, as in fingerprintd.
TEST_F(ImplLibrary, FetchedServicesShareOneSensor) {
    sp<fp::IOrvaneFingerprintDaemon> core =
        fetch<fp::IOrvaneFingerprintDaemon>("IOrvaneFingerprintDaemon", "default");
    sp<fp::IOrvaneFingerprintDaemonFido> fido =
        fetch<fp::IOrvaneFingerprintDaemonFido>("IOrvaneFingerprintDaemonFido", "default");
    ASSERT_NE(core, nullptr);
    ASSERT_NE(fido, nullptr);
    ASSERT_EQ(static_cast<int32_t>(core->testCmd(kCmdEnroll, {4})), kOk);
    EXPECT_EQ(static_cast<int32_t>(fido->isIdValid(4, 1)), kIdValid);
    sp<fp::IOrvaneFingerprintDaemonExt> ext =
        fetch<fp::IOrvaneFingerprintDaemonExt>("IOrvaneFingerprintDaemonExt", "default");
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(static_cast<int32_t>(ext->enumerate()), 1);
    ASSERT_EQ(static_cast<int32_t>(core->testCmd(kCmdRemove, {})), kOk);
}

}  // namespace
