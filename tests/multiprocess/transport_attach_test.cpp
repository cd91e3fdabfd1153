// A thread that cannot attach to the broker (here: the broker is stopped
// for longer than the handshake may take) gets an error for that call only.
// The process's transport is lost only when the broker is really gone: once
// the broker runs again, new threads attach, calls work and lookups answer.
//
// And many threads of one process starting at once all attach, although the
// broker lets only a few connections of a process wait for their handshake.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <hwbinder/IBinder.h>

#include "TransportTestService.h"
#include "TransportTestSupport.h"

namespace {

using namespace transport_test;
using ::android::DEAD_OBJECT;
using ::android::OK;
using ::android::sp;
using ::android::status_t;
using ::android::hardware::IBinder;

// ECHO on a thread of its own (so that it needs a new connection).
status_t echoFromNewThread(const sp<IBinder>& binder) {
    status_t err = OK;
    std::thread([&] {
        int32_t answer = 0;
        err = echo(binder, 1, &answer);
        if (err == OK && answer != 2) err = ::android::BAD_VALUE;
    }).join();
    return err;
}

TEST(TransportAttach, AThreadThatCannotAttachFailsAloneAndLaterThreadsAttach) {
    TestBroker broker;
    ASSERT_TRUE(broker.running());
    Channel ready, progress, go;
    Child service([&] { return serveTestService("default", &ready, 2); });
    ASSERT_EQ(ready.receive(), "ready");

    Child client([&] {
        sp<IBinder> binder = findTestService("default");
        CHILD_CHECK(binder != nullptr);
        CHILD_CHECK(echoFromNewThread(binder) == OK);
        progress.send("attached");
        CHILD_CHECK(go.receive() == "stopped");
        // No answer to ATTACH in time: this call fails, but not as dead.
        status_t stalled = echoFromNewThread(binder);
        CHILD_CHECK(stalled != OK && stalled != DEAD_OBJECT);
        progress.send("failed");
        CHILD_CHECK(go.receive() == "resumed");
        CHILD_CHECK(echoFromNewThread(binder) == OK);
        CHILD_CHECK(findTestService("default", false) != nullptr);
        return 0;
    });
    ASSERT_EQ(progress.receive(), "attached");
    ASSERT_EQ(::kill(broker.pid(), SIGSTOP), 0);
    ASSERT_TRUE(everyThreadStopped(broker.pid()));
    go.send("stopped");
    EXPECT_EQ(progress.receive(), "failed");
    ASSERT_EQ(::kill(broker.pid(), SIGCONT), 0);
    go.send("resumed");
    EXPECT_EQ(client.wait(), 0);
}

TEST(TransportAttach, ManyThreadsStartingAtOnceAllAttach) {
    constexpr int kThreads = 48;  // far more than may wait for their handshake
    TestBroker broker;
    ASSERT_TRUE(broker.running());
    Channel ready;
    Child service([&] { return serveTestService("default", &ready, 4); });
    ASSERT_EQ(ready.receive(), "ready");
    Child client([] {
        sp<IBinder> binder = findTestService("default");
        CHILD_CHECK(binder != nullptr);
        std::mutex m;
        std::condition_variable cv;
        bool go = false;
        std::atomic<int> answered{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&] {
                {
                    std::unique_lock<std::mutex> lock(m);
                    cv.wait(lock, [&] { return go; });
                }
                int32_t answer = 0;
                if (echo(binder, 1, &answer) == OK && answer == 2) answered++;
            });
        }
        {
            std::lock_guard<std::mutex> lock(m);
            go = true;
        }
        cv.notify_all();
        for (auto& t : threads) t.join();
        CHILD_CHECK(answered == kThreads);
        return 0;
    });
    EXPECT_EQ(client.wait(), 0);
}

}  // namespace
