// The passthrough wrapper frame: the oneway queue, the base-interface
// forwarding with its result relays and sections, and the two-way and oneway
// forwarding of the interfaces' own methods.
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <hidl/HidlPassthroughSupport.h>

#include <future>
#include <set>
#include <thread>

#include "AllImpls.h"
#include "LogCapture.h"

namespace fptest {
namespace {

using ::android::hardware::hidl_death_recipient;
using ::android::hardware::hidl_handle;
using ::android::hardware::hidl_string;
using ::android::hidl::base::V1_0::DebugInfo;
using ::android::hidl::base::V1_0::IBase;
using Wrapper = frame::Traits<IOrvaneFingerprintDaemon>::Passthrough;
using CallbackWrapper = frame::Traits<IOrvaneFingerprintDaemonCallback>::Passthrough;

constexpr char kQueueFull[] = "Passthrough oneway function queue exceeds maximum size.";

// A gate the first queued task waits at, so that the tests control how many
// tasks are pending.
class Gate {
public:
    void wait() {
        std::unique_lock<std::mutex> l(mLock);
        mEntered = true;
        mCond.notify_all();
        mCond.wait(l, [&] { return mOpen; });
    }
    void waitEntered() {
        std::unique_lock<std::mutex> l(mLock);
        mCond.wait(l, [&] { return mEntered; });
    }
    void open() {
        std::lock_guard<std::mutex> l(mLock);
        mOpen = true;
        mCond.notify_all();
    }

private:
    std::mutex mLock;
    std::condition_variable mCond;
    bool mEntered = false;
    bool mOpen = false;
};

TEST(PassthroughQueue, AcceptsAtOnceAndRunsInOrderOnItsOwnThread) {
    sp<Wrapper> wrapper = new Wrapper(new RecordingDaemon());
    std::mutex lock;
    std::condition_variable cond;
    std::vector<int> order;
    std::set<pid_t> threads;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(wrapper->addOnewayTask([&, i] {
                               std::lock_guard<std::mutex> l(lock);
                               order.push_back(i);
                               threads.insert(currentTid());
                               cond.notify_all();
                           })
                            .isOk());
    }
    ASSERT_TRUE(waitFor(lock, cond, [&] { return order.size() == 100; }));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(currentTid()), 0u) << "tasks never run on the caller's thread";
}

TEST(PassthroughQueue, RefusesBeyond3000PendingAndAcceptsAgainOnceDrained) {
    sp<RecordingCallback> impl = new RecordingCallback();
    sp<CallbackWrapper> wrapper = new CallbackWrapper(impl);
    Gate gate;
    ASSERT_TRUE(wrapper->addOnewayTask([&] { gate.wait(); }).isOk());
    gate.waitEntered();  // running: no longer pending

    for (int i = 0; i < 3000; ++i) {
        ASSERT_TRUE(wrapper->onAcquired(i, 0).isOk()) << "task " << i;
    }
    TraceCapture trace;
    Return<void> refused = wrapper->onAcquired(3000, 0);
    ASSERT_FALSE(refused.isOk());
    EXPECT_EQ(refused.status().exceptionCode(), Status::EX_TRANSACTION_FAILED);
    EXPECT_EQ(refused.status().exceptionMessage(), kQueueFull);
    Return<void> refusedTask = wrapper->addOnewayTask([] {});
    EXPECT_FALSE(refusedTask.isOk());
    Return<void> refusedSysprops = wrapper->notifySyspropsChanged();
    EXPECT_EQ(refusedSysprops.status().exceptionMessage(), kQueueFull);
    auto sections = trace.balancedSections();  // both refusals closed their sections here
    EXPECT_EQ(
            sections[currentTid()],
            (std::vector<std::string>{
                    "HIDL::IOrvaneFingerprintDaemonCallback::onAcquired::passthrough",
                    "HIDL::IOrvaneFingerprintDaemonCallback::notifySyspropsChanged::passthrough"}));

    gate.open();
    ASSERT_TRUE(impl->log.waitForCount(3000));
    // Wait for the queue to drain fully, then it accepts again.
    std::promise<void> drained;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        Return<void> r = wrapper->addOnewayTask([&] { drained.set_value(); });
        if (r.isOk()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(drained.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto calls = impl->log.calls();
    ASSERT_EQ(calls.size(), 3000u);
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].ints[0], static_cast<int64_t>(i));
}

// A daemon implementation whose base-interface operations can be scripted.
struct ScriptedBase : RecordingDaemon {
    int resultCalls = 1;  // how many times result callbacks are called
    Status status;        // what the operations return
    std::atomic<int> instrumentations{0};
    std::atomic<int> syspropsCalls{0};
    std::function<void()> onSysprops;
    sp<hidl_death_recipient> lastRecipient;
    uint64_t lastCookie = 0;

    Return<void> interfaceChain(interfaceChain_cb cb) override {
        for (int i = 0; i < resultCalls; ++i)
            cb(hidl_vec<hidl_string>{"chain" + std::to_string(i)});
        return status;
    }
    Return<void> interfaceDescriptor(interfaceDescriptor_cb cb) override {
        for (int i = 0; i < resultCalls; ++i) cb("descriptor" + std::to_string(i));
        return status;
    }
    Return<void> getHashChain(getHashChain_cb cb) override {
        for (int i = 0; i < resultCalls; ++i) cb({});
        return status;
    }
    Return<void> getDebugInfo(getDebugInfo_cb cb) override {
        for (int i = 0; i < resultCalls; ++i)
            cb(DebugInfo{i, 0, DebugInfo::Architecture::IS_32BIT});
        return status;
    }
    Return<void> setHALInstrumentation() override {
        ++instrumentations;
        return status;
    }
    Return<void> notifySyspropsChanged() override {
        if (onSysprops) onSysprops();
        ++syspropsCalls;
        return Status::fromExceptionCode(Status::EX_ILLEGAL_STATE);
    }
    Return<bool> linkToDeath(const sp<hidl_death_recipient>& r, uint64_t cookie) override {
        lastRecipient = r;
        lastCookie = cookie;
        if (!status.isOk()) return status;
        return cookie % 2 == 0;
    }
    Return<bool> unlinkToDeath(const sp<hidl_death_recipient>& r) override {
        lastRecipient = r;
        if (!status.isOk()) return status;
        return r == nullptr;
    }
};

struct ResultCase {
    const char* op;
    std::function<Return<void>(const sp<IBase>&, int* calls)> call;  // with a counting callback
    std::function<Return<void>(const sp<IBase>&)> callWithEmptyCallback;
};

std::vector<ResultCase> resultCases() {
    return {
            {"interfaceChain",
             [](const sp<IBase>& w, int* calls) {
                 return w->interfaceChain([=](const auto&) { ++*calls; });
             },
             [](const sp<IBase>& w) { return w->interfaceChain(nullptr); }},
            {"interfaceDescriptor",
             [](const sp<IBase>& w, int* calls) {
                 return w->interfaceDescriptor([=](const auto&) { ++*calls; });
             },
             [](const sp<IBase>& w) { return w->interfaceDescriptor(nullptr); }},
            {"getHashChain",
             [](const sp<IBase>& w, int* calls) {
                 return w->getHashChain([=](const auto&) { ++*calls; });
             },
             [](const sp<IBase>& w) { return w->getHashChain(nullptr); }},
            {"getDebugInfo",
             [](const sp<IBase>& w, int* calls) {
                 return w->getDebugInfo([=](const auto&) { ++*calls; });
             },
             [](const sp<IBase>& w) { return w->getDebugInfo(nullptr); }},
    };
}

std::string section(const char* op) {
    return std::string("HIDL::IOrvaneFingerprintDaemon::") + op + "::passthrough";
}

TEST(PassthroughBase, EmptyResultCallbacksAreRefusedBeforeAnything) {
    sp<ScriptedBase> impl = new ScriptedBase();
    sp<IBase> wrapper = new Wrapper(impl);
    for (const auto& c : resultCases()) {
        SCOPED_TRACE(c.op);
        impl->resultCalls = 1;
        TraceCapture trace;
        Return<void> r = c.callWithEmptyCallback(wrapper);
        EXPECT_EQ(r.status().exceptionCode(), Status::EX_ILLEGAL_ARGUMENT);
        EXPECT_EQ(r.status().exceptionMessage(), "Null synchronous callback passed.");
        EXPECT_TRUE(trace.allSections().empty());
    }
}

TEST(PassthroughBase, RelaysCloseTheSectionOnceWhateverTheImplementationDoes) {
    sp<ScriptedBase> impl = new ScriptedBase();
    sp<IBase> wrapper = new Wrapper(impl);
    struct Script {
        int resultCalls;
        Status status;
    };
    const std::vector<Script> scripts = {
            {1, Status()},
            {0, Status()},  // never calls its callback: the section closes when it returns
            {2, Status()},  // calls twice: the caller's callback twice, one section
            {1, Status::fromExceptionCode(Status::EX_ILLEGAL_STATE, "after the result")},
    };
    for (const auto& c : resultCases()) {
        for (const auto& s : scripts) {
            SCOPED_TRACE(std::string(c.op) + " x" + std::to_string(s.resultCalls));
            impl->resultCalls = s.resultCalls;
            impl->status = s.status;
            int calls = 0;
            TraceCapture trace;
            Return<void> r = c.call(wrapper, &calls);
            EXPECT_EQ(calls, s.resultCalls);
            EXPECT_EQ(r.isOk(), s.status.isOk());
            if (!s.status.isOk()) {
                EXPECT_EQ(r.status().exceptionMessage(), "after the result");
            }
            auto sections = trace.balancedSections();
            EXPECT_EQ(sections[currentTid()], std::vector<std::string>{section(c.op)});
        }
    }
}

TEST(PassthroughBase, TheCallersCallbackRunsOutsideTheSection) {
    sp<IBase> wrapper = new Wrapper(new RecordingDaemon());
    TraceCapture trace;
    bool sectionOpenDuringCallback = true;
    hidl_vec<hidl_string> seen;
    ASSERT_TRUE(wrapper->interfaceChain([&](const hidl_vec<hidl_string>& chain) {
                           auto events = ::android::trace_recorder::snapshot();
                           sectionOpenDuringCallback = events.empty() || events.back().begin;
                           seen = chain;
                       })
                        .isOk());
    EXPECT_FALSE(sectionOpenDuringCallback);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(std::string(seen[0]), IOrvaneFingerprintDaemon::descriptor)
            << "the implementation's own answer, passed on";
}

struct NullRecipient : hidl_death_recipient {
    void serviceDied(uint64_t, const wp<IBase>&) override {}
};

TEST(PassthroughBase, ForwardingOperationsPassArgumentsAndResultsUnchanged) {
    sp<ScriptedBase> impl = new ScriptedBase();
    sp<IBase> wrapper = new Wrapper(impl);
    sp<hidl_death_recipient> recipient = new NullRecipient();
    TraceCapture trace;
    EXPECT_TRUE(wrapper->linkToDeath(recipient, 4));
    EXPECT_EQ(impl->lastRecipient, recipient);
    EXPECT_EQ(impl->lastCookie, 4u);
    EXPECT_FALSE(wrapper->linkToDeath(nullptr, 5)) << "a null recipient is passed on too";
    EXPECT_EQ(impl->lastRecipient, nullptr);
    EXPECT_TRUE(wrapper->unlinkToDeath(nullptr));
    EXPECT_TRUE(wrapper->ping().isOk());
    EXPECT_TRUE(wrapper->debug(hidl_handle(), {"-a"}).isOk());
    impl->status = Status::fromExceptionCode(Status::EX_SECURITY);
    Return<bool> failed = wrapper->linkToDeath(recipient, 0);
    EXPECT_EQ(failed.status().exceptionCode(), Status::EX_SECURITY);
    auto sections = trace.balancedSections();
    EXPECT_EQ(sections[currentTid()],
              (std::vector<std::string>{section("linkToDeath"), section("linkToDeath"),
                                        section("unlinkToDeath"), section("ping"), section("debug"),
                                        section("linkToDeath")}));
}

TEST(PassthroughBase, SetHalInstrumentationReconfiguresOnlyTheWrapper) {
    sp<ScriptedBase> impl = new ScriptedBase();
    sp<Wrapper> wrapper = new Wrapper(impl);
    EXPECT_EQ(wrapper->instrumentationInterfaceName(), "IOrvaneFingerprintDaemon");
    property_set("hal.instrumentation.enable", "true");
    TraceCapture trace;
    EXPECT_TRUE(wrapper->setHALInstrumentation().isOk());
    EXPECT_TRUE(trace.allSections().empty());
    property_set("hal.instrumentation.enable", "");
    EXPECT_EQ(impl->instrumentations, 0);
    EXPECT_EQ(wrapper->instrumentationConfigureCount(), 1);
    EXPECT_TRUE(wrapper->isInstrumentationEnabled());
}

TEST(PassthroughBase, SetHalInstrumentationFromManyThreadsAtOnceCountsEveryCall) {
    constexpr int kThreads = 4;
    constexpr int kCallsEach = 1000;
    sp<Wrapper> wrapper = new Wrapper(new ScriptedBase());
    property_set("hal.instrumentation.enable", "true");
    {
        ::android::test::LogCapture quiet;  // one line per call
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < kCallsEach; ++i) {
                    EXPECT_TRUE(wrapper->setHALInstrumentation().isOk());
                    EXPECT_TRUE(wrapper->isInstrumentationEnabled());
                }
            });
        }
        for (auto& t : threads) t.join();
    }
    property_set("hal.instrumentation.enable", "");
    EXPECT_EQ(wrapper->instrumentationConfigureCount(), kThreads * kCallsEach);
    EXPECT_TRUE(wrapper->isInstrumentationEnabled());
}

TEST(PassthroughBase, SyspropsAreQueuedAfterEarlierTasksAndTheirFailureIsSilent) {
    sp<ScriptedBase> impl = new ScriptedBase();
    sp<Wrapper> wrapper = new Wrapper(impl);
    Gate gate;
    std::vector<std::string> order;
    std::mutex lock;
    ASSERT_TRUE(wrapper->addOnewayTask([&] {
                           gate.wait();
                           std::lock_guard<std::mutex> l(lock);
                           order.push_back("earlier");
                       })
                        .isOk());
    impl->onSysprops = [&] {
        std::lock_guard<std::mutex> l(lock);
        order.push_back("sysprops");
    };
    TraceCapture trace;
    EXPECT_TRUE(wrapper->notifySyspropsChanged().isOk()) << "returns before the implementation ran";
    EXPECT_EQ(impl->syspropsCalls, 0);
    gate.open();
    for (int i = 0; i < 1000 && impl->syspropsCalls == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(impl->syspropsCalls, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        std::lock_guard<std::mutex> l(lock);
        EXPECT_EQ(order, (std::vector<std::string>{"earlier", "sysprops"}));
    }
    // Opened here, closed by the task on the queue's thread.
    auto counts = trace.countsPerThread();
    EXPECT_EQ(counts[currentTid()], std::make_pair(1, 0));
    EXPECT_EQ(counts.size(), 2u);
    EXPECT_EQ(trace.allSections(), std::vector<std::string>{section("notifySyspropsChanged")});
}

struct Mortal : ScriptedBase {
    std::atomic<bool>* gone;
    explicit Mortal(std::atomic<bool>* g) : gone(g) {}
    ~Mortal() override { *gone = true; }
};

TEST(PassthroughBase, APendingSyspropsTaskKeepsTheImplementationAlive) {
    std::atomic<bool> gone{false};
    Gate gate;
    {
        sp<Wrapper> wrapper = new Wrapper(new Mortal(&gone));
        ASSERT_TRUE(wrapper->addOnewayTask([&] { gate.wait(); }).isOk());
        gate.waitEntered();
        ASSERT_TRUE(wrapper->notifySyspropsChanged().isOk());
    }
    EXPECT_FALSE(gone) << "the wrapper went, the task still holds the implementation";
    gate.open();
    for (int i = 0; i < 1000 && !gone; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace fptest
