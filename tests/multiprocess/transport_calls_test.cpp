// Call semantics across processes: oneway order and limits, nested
// callbacks, binder objects and descriptors in parcels, size limits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <thread>

#include <cutils/native_handle.h>
#include <hidl/HidlTransportSupport.h>
#include <hwbinder/IPCThreadState.h>
#include <hwbinder/ProcessState.h>

#include "TransportTestService.h"
#include "TransportTestSupport.h"

using namespace transport_test;
using ::android::DEAD_OBJECT;
using ::android::FAILED_TRANSACTION;
using ::android::OK;
using ::android::sp;
using ::android::status_t;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::android::hardware::ProcessState;

namespace {

status_t oneway(const sp<IBinder>& binder, uint32_t code, int32_t seq) {
    Parcel data;
    data.writeInt32(seq);
    return binder->transact(code, data, nullptr, IBinder::FLAG_ONEWAY);
}

status_t events(const sp<IBinder>& binder, uint32_t* count, bool* ordered) {
    Parcel data;
    Parcel reply;
    status_t err = binder->transact(EVENTS, data, &reply, 0);
    if (err == OK) err = reply.readUint32(count);
    if (err == OK) err = reply.readBool(ordered);
    return err;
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
        uint32_t count = 0;
        bool ordered = false;
        CHILD_CHECK(eventually([&] {
            return events(binder, &count, &ordered) == OK && count == kEvents;
        }));
        CHILD_CHECK(ordered);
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
        // Two-way calls still get through, and the gate opens.
        Parcel data;
        Parcel reply;
        CHILD_CHECK(binder->transact(OPEN_GATE, data, &reply, 0) == OK);
        uint32_t count = 0;
        bool ordered = false;
        CHILD_CHECK(eventually([&] {
            return events(binder, &count, &ordered) == OK && count == static_cast<uint32_t>(accepted);
        }));
        CHILD_CHECK(ordered);
        // Once drained, oneway calls are accepted again.
        CHILD_CHECK(oneway(binder, EVENT, accepted) == OK);
        return 0;
    });
    EXPECT_EQ(client.wait(120s), 0);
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
        const char text[] = "through the broker";
        CHILD_CHECK(write(fd, text, strlen(text)) == static_cast<ssize_t>(strlen(text)));
        native_handle_t* handle = native_handle_create(1, 1);
        handle->data[0] = fd;
        handle->data[1] = 7;
        size_t before = openFdCount();
        Parcel data;
        Parcel reply;
        CHILD_CHECK(data.writeNativeHandleNoDup(handle) == OK);
        CHILD_CHECK(binder->transact(READ_FD, data, &reply, 0) == OK);
        const char* answer = reply.readCString();
        CHILD_CHECK(answer != nullptr && strcmp(answer, text) == 0);
        CHILD_CHECK(openFdCount() == before);  // nothing kept or leaked on the way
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
