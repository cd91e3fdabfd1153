// The transport under a storm of signals: a timer interrupts the blocking
// system calls of client and service all the time (a handler without
// SA_RESTART, as libFuzzer's and many programs' timers have), and every call
// still gets its own answer, no oneway call is lost, and a call with a
// timeout is not given up early.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/time.h>

#include <atomic>

#include <hidl/HidlTransportSupport.h>
#include <hwbinder/IBinder.h>
#include <hwbinder/IPCThreadState.h>
#include <hwbinder/Parcel.h>

#include "TransportTestService.h"
#include "TransportTestSupport.h"

using namespace transport_test;
using ::android::OK;
using ::android::sp;
using ::android::status_t;
using ::android::hardware::IBinder;
using ::android::hardware::IPCThreadState;
using ::android::hardware::Parcel;

namespace {

std::atomic<uint64_t> gSignals{0};

void countSignal(int) {
    gSignals.fetch_add(1, std::memory_order_relaxed);
}

// SIGALRM every 200 µs from now on in this process, handled without
// SA_RESTART: an interrupted system call fails with EINTR.
void startSignalStorm() {
    struct sigaction sa {};
    sa.sa_handler = countSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGALRM, &sa, nullptr);
    itimerval every{{0, 200}, {0, 200}};
    setitimer(ITIMER_REAL, &every, nullptr);
}

TEST(TransportSignals, CallsAreAnsweredWhileSignalsInterruptEveryWait) {
    TestBroker broker;
    ASSERT_TRUE(broker.running());
    Channel channel;
    Child service([&] {
        startSignalStorm();
        return serveTestService("default", &channel, 4);
    });
    ASSERT_EQ(channel.receive(), "ready");
    Child client([] {
        startSignalStorm();
        sp<IBinder> binder = findTestService("default", true);
        CHILD_CHECK(binder != nullptr);
        constexpr int kCalls = 2000;
        for (int round = 0; round < 2; ++round) {
            // The second round waits for its replies with a timeout.
            IPCThreadState::self()->setCallTimeout(
                    std::chrono::milliseconds(round == 0 ? 0 : 10000));
            for (int i = 0; i < kCalls; ++i) {
                int32_t answer = 0;
                CHILD_CHECK(echo(binder, i, &answer) == OK);
                CHILD_CHECK(answer == i + 1);
                Parcel data;
                data.writeInt32(round * kCalls + i);
                CHILD_CHECK(binder->transact(EVENT, data, nullptr, IBinder::FLAG_ONEWAY) == OK);
            }
        }
        uint32_t count = 0;
        bool ordered = false;
        CHILD_CHECK(eventually([&] {
            return events(binder, &count, &ordered) == OK && count == 2 * kCalls;
        }));
        CHILD_CHECK(ordered);
        // The storm did reach the calls.
        CHILD_CHECK(gSignals.load() > 100);
        return 0;
    });
    EXPECT_EQ(client.wait(), 0);
}

}  // namespace
