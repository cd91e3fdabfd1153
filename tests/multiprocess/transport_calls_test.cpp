// Call semantics across processes: oneway order and limits, nested
// callbacks, binder objects and descriptors in parcels, size limits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <cutils/native_handle.h>
#include <hidl/HidlTransportSupport.h>
#include <hwbinder/IPCThreadState.h>
#include <hwbinder/ProcessState.h>

#include "TransportTestService.h"
#include "TransportTestSupport.h"
#include "TransportWire.h"

using namespace transport_test;
using ::android::DEAD_OBJECT;
using ::android::FAILED_TRANSACTION;
using ::android::OK;
using ::android::sp;
using ::android::status_t;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::android::hardware::ProcessState;
using ::android::hardware::transport::kOnewayCreditCalls;

namespace {

// The broker's default limit of pending oneway calls per receiving process.
constexpr int kPendingOnewayLimit = 16384;

status_t oneway(const sp<IBinder>& binder, uint32_t code, int32_t seq) {
    Parcel data;
    data.writeInt32(seq);
    return binder->transact(code, data, nullptr, IBinder::FLAG_ONEWAY);
}

// A oneway EVENT with `seq`, made larger by `padding` (which the service ignores).
status_t paddedEvent(const sp<IBinder>& binder, int32_t seq, const std::vector<uint8_t>& padding) {
    Parcel data;
    data.writeInt32(seq);
    data.write(padding.data(), padding.size());
    return binder->transact(EVENT, data, nullptr, IBinder::FLAG_ONEWAY);
}

class TransportCalls : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(broker.running()); }
    void startService(size_t threads = 4) {
        service.reset(new Child([this, threads] { return serveTestService("default", &channel, threads); }));
        ASSERT_EQ(channel.receive(), "ready");
    }
    TestBroker broker;
    Channel channel;
    std::unique_ptr<Child> service;
};

TEST_F(TransportCalls, OnewayCallsArriveInOrderNoneLost) {
    startService(4);  // several pool threads, yet one node's oneway calls go one at a time
    Child client([] {
        sp<IBinder> binder = findTestService("default");
        CHILD_CHECK(binder != nullptr);
        constexpr int kEvents = 10000;
        for (int i = 0; i < kEvents; i++) CHILD_CHECK(oneway(binder, EVENT, i) == OK);
        CHILD_CHECK(allEventsArriveInOrder(binder, kEvents));
        return 0;
    });
    EXPECT_EQ(client.wait(), 0);
}

TEST_F(TransportCalls, OnewayFloodBeyondLimitIsRefusedAndAcceptedOnesArriveInOrder) {
    startService(4);
    Child client([] {
        sp<IBinder> binder = findTestService("default");
        CHILD_CHECK(binder != nullptr);
        // The first call waits at the gate; every later one stays queued in
        // the broker until the limit refuses more.
        int accepted = 0;
        status_t refused = OK;
        for (int i = 0; i < 100000; i++) {
            status_t err = oneway(binder, GATED_EVENT, i);
            if (err != OK) {
                refused = err;
                break;
            }
            accepted++;
        }
        CHILD_CHECK(refused == FAILED_TRANSACTION);
        CHILD_CHECK(accepted > 1000);
        // Calls sent on credit may go beyond the limit, by the credit at most.
        CHILD_CHECK(accepted <= kPendingOnewayLimit + static_cast<int>(kOnewayCreditCalls));
        // Two-way calls still get through, and the gate opens.
        Parcel data;
        Parcel reply;
        CHILD_CHECK(binder->transact(OPEN_GATE, data, &reply, 0) == OK);
        CHILD_CHECK(allEventsArriveInOrder(binder, static_cast<uint32_t>(accepted)));
        // Once drained, oneway calls are accepted again.
        CHILD_CHECK(oneway(binder, EVENT, accepted) == OK);
        return 0;
    });
    EXPECT_EQ(client.wait(120s), 0);
}

TEST_F(TransportCalls, OnewayCallsToADeadServiceFailWithinTheCreditAndThenAlways) {
    struct Case {
        const char* what;
        std::chrono::milliseconds pause;  // between two calls
    };
    const Case cases[] = {
        {"flood", 0ms},
        {"one call every few milliseconds", 3ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startService(2);
        Channel go;
        // A second client watches the service, so that the one calling
        // knows when the broker has seen the death (its own proxy must not
        // hear of it: that would fail the calls before the transport does).
        Channel watched;
        Child watcher([&] {
            sp<IBinder> binder = findTestService("default");
            CHILD_CHECK(binder != nullptr);
            ProcessState::self()->startThreadPool();
            struct Recipient : IBinder::DeathRecipient {
                void binderDied(const ::android::wp<IBinder>&) override { died = true; }
                std::atomic<bool> died{false};
            };
            sp<Recipient> recipient = new Recipient();
            CHILD_CHECK(binder->linkToDeath(recipient) == OK);
            watched.send("linked");
            CHILD_CHECK(eventually([&] { return recipient->died.load(); }));
            watched.send("dead");
            return 0;
        });
        ASSERT_EQ(watched.receive(), "linked");
        Child client([&] {
            sp<IBinder> binder = findTestService("default");
            CHILD_CHECK(binder != nullptr);
            for (int i = 0; i < 10; i++) CHILD_CHECK(oneway(binder, EVENT, i) == OK);
            channel.send("calling");
            CHILD_CHECK(go.receive() == "dead");
            int okAfterDeath = 0;
            status_t err = OK;
            for (int i = 0; i < 10000 && err == OK; i++) {
                err = oneway(binder, EVENT, i);
                if (err == OK) okAfterDeath++;
                std::this_thread::sleep_for(c.pause);
            }
            CHILD_CHECK(err == DEAD_OBJECT);
            CHILD_CHECK(okAfterDeath <= static_cast<int>(kOnewayCreditCalls));
            for (int i = 0; i < 100; i++) CHILD_CHECK(oneway(binder, EVENT, i) == DEAD_OBJECT);
            return 0;
        });
        ASSERT_EQ(channel.receive(), "calling");
        service->kill(SIGKILL);
        ASSERT_EQ(watched.receive(), "dead");
        go.send("dead");
        EXPECT_EQ(client.wait(), 0);
        EXPECT_EQ(watcher.wait(), 0);
        service.reset();
    }
}

TEST_F(TransportCalls, OnewayCallsThatCallOutRunOneAtATimeInOrder) {
    startService(4);
    Child client([] {
        sp<IBinder> binder = findTestService("default");
        CHILD_CHECK(binder != nullptr);
        ProcessState::self()->startThreadPool();
        CHILD_CHECK(storeCallback(binder, new EchoBinder()) == OK);
        // Sent faster than they run, so that the broker hands the service's
        // thread several at once while it waits inside one of them.
        constexpr uint32_t kCalls = 500;
        for (uint32_t i = 0; i < kCalls; i++) {
            CHILD_CHECK(oneway(binder, CALLING_EVENT, static_cast<int32_t>(i)) == OK);
        }
        CHILD_CHECK(allEventsArriveInOrder(binder, kCalls));
        uint32_t overlapCount = 1;
        CHILD_CHECK(overlaps(binder, &overlapCount) == OK && overlapCount == 0);
        return 0;
    });
    EXPECT_EQ(client.wait(), 0);
}

TEST_F(TransportCalls, OnewayCallsOfThreadsThatEndRightAfterSendingAllArriveInTheirOrder) {
    startService(4);
    Child client([] {
        sp<IBinder> binder = findTestService("default");
        CHILD_CHECK(binder != nullptr);
        // Large enough that the broker reads each thread's calls in several
        // pieces; few enough that no thread waits for its credit.
        const std::vector<uint8_t> padding(4000, 7);
        constexpr int kThreads = 20;
        constexpr int kCallsEach = 50;
        int32_t seq = 0;
        std::atomic<int> failures{0};
        for (int t = 0; t < kThreads; t++) {
            // Each thread starts once the one before has sent everything and
            // ended (closing its connection): its calls come after those.
            std::thread([&] {
                for (int i = 0; i < kCallsEach; i++) {
                    if (paddedEvent(binder, seq++, padding) != OK) failures++;
                }
            }).join();
        }
        CHILD_CHECK(failures == 0);
        CHILD_CHECK(allEventsArriveInOrder(binder, kThreads * kCallsEach));
        return 0;
    });
    EXPECT_EQ(client.wait(), 0);
}

TEST_F(TransportCalls, OnewayCallsHandedFromThreadToThreadArriveInTheOrderSent) {
    startService(4);
    Child client([] {
        sp<IBinder> binder = findTestService("default");
        CHILD_CHECK(binder != nullptr);
        // Two threads take turns: each sends a batch, then lets the other go
        // on. A batch is large enough that the broker reads it in several
        // pieces, so the other thread's calls arrive while it still reads.
        const std::vector<uint8_t> padding(4000, 7);
        constexpr int kTurns = 20;
        constexpr int kBatch = 40;
        std::mutex lock;
        std::condition_variable turnChanged;
        int turn = 0;
        int32_t seq = 0;
        std::atomic<int> failures{0};
        auto sender = [&](int parity) {
            for (;;) {
                std::unique_lock<std::mutex> guard(lock);
                turnChanged.wait(guard, [&] { return turn >= kTurns || turn % 2 == parity; });
                if (turn >= kTurns) return;
                for (int i = 0; i < kBatch; i++) {
                    if (paddedEvent(binder, seq++, padding) != OK) failures++;
                }
                turn++;
                turnChanged.notify_all();
            }
        };
        std::thread even(sender, 0);
        std::thread odd(sender, 1);
        even.join();
        odd.join();
        CHILD_CHECK(failures == 0);
        CHILD_CHECK(allEventsArriveInOrder(binder, kTurns * kBatch));
        return 0;
    });
    EXPECT_EQ(client.wait(), 0);
}

TEST_F(TransportCalls, NestedCallbackWithOneThreadPool) {
    startService(1);  // the joined main thread is the service's only thread
    Child client([] {
        // No thread pool in the client either: the callback comes back to
        // the thread waiting for CALL_BACK's reply.
        sp<IBinder> binder = findTestService("default");
        CHILD_CHECK(binder != nullptr);
        sp<IBinder> callback = new EchoBinder();
        for (int i = 0; i < 20; i++) {
            Parcel data;
            Parcel reply;
            data.writeStrongBinder(callback);
            data.writeInt32(i);
            CHILD_CHECK(binder->transact(CALL_BACK, data, &reply, 0) == OK);
            int32_t answer = 0;
            CHILD_CHECK(reply.readInt32(&answer) == OK && answer == i + 1000);
        }
        CHILD_CHECK(ProcessState::self()->threadPoolStartRequests() == 0);
        return 0;
    });
    EXPECT_EQ(client.wait(), 0);
}

TEST_F(TransportCalls, ClientObjectIsCalledBackAndReleased) {
    startService(4);
    Child client([] {
        sp<IBinder> binder = findTestService("default");
        CHILD_CHECK(binder != nullptr);
        ProcessState::self()->startThreadPool();
        {
            sp<IBinder> callback = new EchoBinder();
            Parcel data;
            Parcel reply;
            data.writeStrongBinder(callback);
            CHILD_CHECK(binder->transact(STORE_CALLBACK, data, &reply, 0) == OK);
            CHILD_CHECK(ProcessState::self()->exportedNodeCount() == 1);
        }
        // The service calls the stored object from its own thread: it
        // arrives on this process's pool.
        Parcel data;
        Parcel reply;
        CHILD_CHECK(binder->transact(CALL_STORED, data, &reply, 0) == OK);
        int32_t status = -1;
        CHILD_CHECK(reply.readInt32(&status) == OK && status == OK);
        // Sent back, it arrives here as the local object itself.
        {
            Parcel none;
            Parcel back;
            CHILD_CHECK(binder->transact(RETURN_STORED, none, &back, 0) == OK);
            sp<IBinder> home;
            CHILD_CHECK(back.readStrongBinder(&home) == OK);
            CHILD_CHECK(home->localBinder() != nullptr);
            CHILD_CHECK(dynamic_cast<EchoBinder*>(home.get()) != nullptr);
        }
        // Storing another object drops the service's reference to the first:
        // this process lets it go once the broker says so.
        sp<IBinder> other = new EchoBinder();
        Parcel data2;
        Parcel reply2;
        data2.writeStrongBinder(other);
        CHILD_CHECK(binder->transact(STORE_CALLBACK, data2, &reply2, 0) == OK);
        CHILD_CHECK(eventually([] { return ProcessState::self()->exportedNodeCount() == 1; }));
        return 0;
    });
    EXPECT_EQ(client.wait(), 0);
}

TEST_F(TransportCalls, NativeHandleCarriesRealDescriptor) {
    startService(2);
    Child client([] {
        sp<IBinder> binder = findTestService("default");
        CHILD_CHECK(binder != nullptr);
        int fd = memfd_create("transport-test", MFD_CLOEXEC);
        CHILD_CHECK(fd >= 0);
        const char text[] = "across processes";
        CHILD_CHECK(write(fd, text, strlen(text)) == static_cast<ssize_t>(strlen(text)));
        native_handle_t* handle = native_handle_create(1, 1);
        handle->data[0] = fd;
        handle->data[1] = 7;
        // The second call counts: the first one also opened the channel to the service.
        for (int call = 0; call < 2; call++) {
            size_t before = openFdCount();
            Parcel data;
            Parcel reply;
            CHILD_CHECK(lseek(fd, 0, SEEK_SET) == 0);
            CHILD_CHECK(data.writeNativeHandleNoDup(handle) == OK);
            CHILD_CHECK(binder->transact(READ_FD, data, &reply, 0) == OK);
            const char* answer = reply.readCString();
            CHILD_CHECK(answer != nullptr && strcmp(answer, text) == 0);
            if (call == 1) CHILD_CHECK(openFdCount() == before);  // nothing kept or leaked on the way
        }
        native_handle_close(handle);
        native_handle_delete(handle);
        return 0;
    });
    EXPECT_EQ(client.wait(), 0);
}

TEST_F(TransportCalls, TransactionSizeLimit) {
    startService(2);
    Child client([] {
        sp<IBinder> binder = findTestService("default");
        CHILD_CHECK(binder != nullptr);
        struct Case {
            size_t bytes;    // the buffer SUM adds up
            size_t padding;  // a second buffer that only adds to the size
            status_t expected;
        };
        // Room for the parcel's own header, the length and the buffer objects.
        const size_t underLimit = Parcel::kMaxByteFormSize - 1024;
        const size_t half = Parcel::kMaxByteFormSize / 2;
        const Case cases[] = {
            {underLimit, 0, OK},
            {half, half, FAILED_TRANSACTION},
            {4096, 0, OK},  // the connection is still usable afterwards
        };
        for (const Case& c : cases) {
            std::vector<uint8_t> payload(c.bytes, 1);
            std::vector<uint8_t> padding(c.padding, 2);
            Parcel data;
            Parcel reply;
            size_t handle;
            CHILD_CHECK(data.writeUint64(payload.size()) == OK);
            CHILD_CHECK(data.writeBuffer(payload.data(), payload.size(), &handle) == OK);
            if (c.padding > 0) {
                CHILD_CHECK(data.writeBuffer(padding.data(), padding.size(), &handle) == OK);
            }
            status_t err = binder->transact(SUM, data, &reply, 0);
            if (err != c.expected) fprintf(stderr, "%zu bytes: %d\n", c.bytes, err);
            CHILD_CHECK(err == c.expected);
            if (err == OK) {
                uint64_t sum = 0;
                CHILD_CHECK(reply.readUint64(&sum) == OK && sum == c.bytes);
            }
        }
        return 0;
    });
    EXPECT_EQ(client.wait(), 0);
}

}  // namespace
