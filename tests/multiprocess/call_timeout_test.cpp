// Two-way calls made with a timeout (IPCThreadState::setCallTimeout): a
// call not answered in time returns TIMED_OUT, the calling thread gives its
// channel up, so the late reply goes nowhere (the server sees the channel
// close and is not held by it) and the caller's next call, on a new
// channel, gets its own answer. A call answered in time, and a call made
// without a timeout, are not affected.
//
// The service manager's own bound on interfaceChain is
// servicemanager_hostile_test's.
#include <gtest/gtest.h>

#include <thread>

#include <android/hidl/manager/1.0/IServiceManager.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/ServiceManagement.h>
#include <hidl/Static.h>
#include <hwbinder/Binder.h>
#include <hwbinder/IPCThreadState.h>
#include <hwbinder/Parcel.h>

#include "TransportTestService.h"
#include "TransportTestSupport.h"

using namespace transport_test;
using ::android::OK;
using ::android::sp;
using ::android::status_t;
using ::android::TIMED_OUT;
using ::android::hardware::hidl_string;
using ::android::hardware::IBinder;
using ::android::hardware::IPCThreadState;
using ::android::hardware::Parcel;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hidl::base::V1_0::IBase;

namespace {

constexpr const char* kSlowDescriptor = "test.transport@1.0::ISlow";
// int32 delay in ms, int32 x, uint32 padding -> int32 x + 1 and a buffer of
// `padding` bytes, answered after the delay.
constexpr uint32_t SLOW_ECHO = 100;
// binder callback, int32 timeout in ms, int32 delay, int32 again ->
// int32 status of SLOW_ECHO(delay, 1) on the callback made with the
// timeout; when `again`, then the status and answer of a SLOW_ECHO(0, 10)
// on it without one.
constexpr uint32_t NESTED_SLOW_ECHO = 101;
// A reply far larger than a socket's buffer: a server writing it to a
// channel nobody reads would wait until its write timeout.
constexpr uint32_t kLargeReply = 768 * 1024;

class SlowImpl : public TestImpl {
public:
    Return<void> interfaceChain(interfaceChain_cb cb) override {
        cb({hidl_string(kSlowDescriptor), hidl_string(IBase::descriptor)});
        return Void();
    }
    Return<void> interfaceDescriptor(interfaceDescriptor_cb cb) override {
        cb(hidl_string(kSlowDescriptor));
        return Void();
    }
};

// SLOW_ECHO, for the service and for a client's callback alike.
status_t answerSlowEcho(const Parcel& data, Parcel* reply) {
    int32_t delayMs, x;
    uint32_t padding;
    status_t err = data.readInt32(&delayMs);
    if (err == OK) err = data.readInt32(&x);
    if (err == OK) err = data.readUint32(&padding);
    if (err != OK) return err;
    if (padding > kLargeReply) return ::android::BAD_VALUE;
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    // The reply refers to the buffer until it has been sent.
    static const std::vector<uint8_t> zeros(kLargeReply, 0);
    size_t handle;
    err = reply->writeInt32(x + 1);
    if (err == OK) err = reply->writeBuffer(zeros.data(), padding, &handle);
    return err;
}

// SLOW_ECHO through the process's transport: the status, and the answer in *out.
status_t slowEcho(const sp<IBinder>& binder, int32_t delayMs, int32_t x, int32_t* out,
                  uint32_t padding = 0) {
    Parcel data;
    Parcel reply;
    data.writeInt32(delayMs);
    data.writeInt32(x);
    data.writeUint32(padding);
    status_t err = binder->transact(SLOW_ECHO, data, &reply, 0);
    if (err != OK) return err;
    return reply.readInt32(out);
}

// The test service's codes, SLOW_ECHO and NESTED_SLOW_ECHO.
class SlowStub : public TestStub {
public:
    explicit SlowStub(const sp<TestImpl>& impl) : TestStub(impl) {}
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                        TransactCallback cb) override {
        if (code == SLOW_ECHO) return answerSlowEcho(data, reply);
        if (code != NESTED_SLOW_ECHO) return TestStub::onTransact(code, data, reply, flags, cb);
        sp<IBinder> callback;
        int32_t timeoutMs, delayMs, again;
        status_t err = data.readStrongBinder(&callback);
        if (err == OK) err = data.readInt32(&timeoutMs);
        if (err == OK) err = data.readInt32(&delayMs);
        if (err == OK) err = data.readInt32(&again);
        if (err != OK) return err;
        IPCThreadState* self = IPCThreadState::self();
        int32_t answer = 0;
        self->setCallTimeout(std::chrono::milliseconds(timeoutMs));
        reply->writeInt32(slowEcho(callback, delayMs, 1, &answer));
        self->setCallTimeout(std::chrono::milliseconds(0));
        if (again != 0) {
            answer = 0;
            reply->writeInt32(slowEcho(callback, 0, 10, &answer));
            reply->writeInt32(answer);
        }
        return OK;
    }
};

// A client's callback that answers SLOW_ECHO.
class SlowCallback : public ::android::hardware::BHwBinder {
protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                        TransactCallback cb) override {
        if (code != SLOW_ECHO) return BHwBinder::onTransact(code, data, reply, flags, cb);
        return answerSlowEcho(data, reply);
    }
};

// A service process: the slow service as "slow", served on `threads` threads.
int serveSlowService(Channel* ready, size_t threads) {
    ::android::hardware::configureRpcThreadpool(threads, true);
    ::android::hardware::details::getBnConstructorMap().set(
            kSlowDescriptor, [](void* iface) -> sp<IBinder> {
                return new SlowStub(static_cast<SlowImpl*>(static_cast<IBase*>(iface)));
            });
    auto sm = ::android::hardware::defaultServiceManager();
    if (sm == nullptr) return 2;
    Return<bool> added = sm->add(hidl_string("slow"), sp<IBase>(new SlowImpl()));
    if (!added.isOk() || !added) return 3;
    ready->send("ready");
    ::android::hardware::joinRpcThreadpool();
    return 0;
}

sp<IBinder> findSlowService() {
    sp<IBase> base =
            ::android::hardware::details::getRawServiceInternal(kSlowDescriptor, "slow", true, false);
    return base == nullptr ? nullptr : ::android::hardware::toBinder<IBase>(base);
}

class CallTimeout : public ::testing::Test {
protected:
    void startService(size_t threads) {
        ASSERT_TRUE(broker.running());
        service.reset(new Child([this, threads] { return serveSlowService(&ready, threads); }));
        ASSERT_EQ(ready.receive(), "ready");
    }
    TestBroker broker;
    Channel ready;
    std::unique_ptr<Child> service;
};

TEST_F(CallTimeout, CallNotAnsweredInTimeReturnsTimedOutAndItsLateReplyIsDropped) {
    ASSERT_NO_FATAL_FAILURE(startService(4));
    Child client([] {
        sp<IBinder> binder = findSlowService();
        CHILD_CHECK(binder != nullptr);
        IPCThreadState* self = IPCThreadState::self();
        self->setCallTimeout(std::chrono::milliseconds(1000));
        int32_t answer = 0;
        CHILD_CHECK(slowEcho(binder, 2000, 1, &answer) == TIMED_OUT);
        // The next calls on this thread get their own answers, before and
        // after the late one was sent.
        CHILD_CHECK(slowEcho(binder, 0, 10, &answer) == OK);
        CHILD_CHECK(answer == 11);
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        CHILD_CHECK(slowEcho(binder, 0, 20, &answer) == OK);
        CHILD_CHECK(answer == 21);
        // A reply within the timeout is the answer.
        CHILD_CHECK(slowEcho(binder, 50, 30, &answer) == OK);
        CHILD_CHECK(answer == 31);
        // Without a timeout the thread waits as long as it takes.
        self->setCallTimeout(std::chrono::milliseconds(0));
        CHILD_CHECK(slowEcho(binder, 1500, 40, &answer) == OK);
        CHILD_CHECK(answer == 41);
        return 0;
    });
    EXPECT_EQ(client.wait(), 0);
}

// The service has one pool thread: the call after the timed-out one is
// served only once that thread is done with the late reply.
TEST_F(CallTimeout, TheLateReplyNeitherHoldsTheServerNorKeepsItsChannel) {
    ASSERT_NO_FATAL_FAILURE(startService(1));
    Channel fromClient;
    Channel toClient;
    Child client([&] {
        sp<IBinder> binder = findSlowService();
        CHILD_CHECK(binder != nullptr);
        IPCThreadState* self = IPCThreadState::self();
        int32_t answer = 0;
        CHILD_CHECK(slowEcho(binder, 0, 1, &answer) == OK && answer == 2);
        fromClient.send("channel");
        CHILD_CHECK(toClient.receive() == "go");
        self->setCallTimeout(std::chrono::milliseconds(300));
        CHILD_CHECK(slowEcho(binder, 1000, 10, &answer, kLargeReply) == TIMED_OUT);
        // Far less than the server's write timeout, far more than the rest
        // of the slow call.
        self->setCallTimeout(std::chrono::milliseconds(5000));
        CHILD_CHECK(slowEcho(binder, 0, 20, &answer) == OK);
        CHILD_CHECK(answer == 21);
        fromClient.send("answered");
        CHILD_CHECK(toClient.receive() == "exit");
        return 0;
    });
    ASSERT_EQ(fromClient.receive(), "channel");
    // The service's descriptors with the client's first channel open.
    const size_t withOneChannel = openFdCount(service->pid());
    ASSERT_GT(withOneChannel, 0u);
    toClient.send("go");
    ASSERT_EQ(fromClient.receive(), "answered");
    // The client calls on a second channel now; the service closed the
    // first one when its late reply found it closed.
    EXPECT_TRUE(eventually([&] { return openFdCount(service->pid()) == withOneChannel; }, 10s))
            << openFdCount(service->pid()) << " descriptors, " << withOneChannel << " expected";
    toClient.send("exit");
    EXPECT_EQ(client.wait(), 0);
}

// A call given up inside a call chain (the service calls back into the
// client within the client's call to it) must leave the chain's channel to
// the calls it is nested in: the outer call gets its answer, a later call
// back on the chain gets its own answer (not the late one), and the
// channel goes on serving the client.
TEST_F(CallTimeout, ACallGivenUpInsideACallChainLeavesTheOuterCallItsAnswer) {
    ASSERT_NO_FATAL_FAILURE(startService(2));
    Child client([] {
        sp<IBinder> binder = findSlowService();
        CHILD_CHECK(binder != nullptr);
        sp<IBinder> callback = new SlowCallback();
        // again = 1: the late reply comes while the service waits for its
        // next call back; 0: while its pool reads the channel again.
        for (int32_t again : {1, 0}) {
            Parcel data;
            Parcel reply;
            data.writeStrongBinder(callback);
            data.writeInt32(300);   // the service's timeout
            data.writeInt32(1000);  // the callback's delay
            data.writeInt32(again);
            CHILD_CHECK(binder->transact(NESTED_SLOW_ECHO, data, &reply, 0) == OK);
            int32_t first = OK;
            CHILD_CHECK(reply.readInt32(&first) == OK);
            CHILD_CHECK(first == TIMED_OUT);
            if (again != 0) {
                int32_t second = -1;
                int32_t answer = 0;
                CHILD_CHECK(reply.readInt32(&second) == OK && reply.readInt32(&answer) == OK);
                CHILD_CHECK(second == OK);
                CHILD_CHECK(answer == 11);
            }
            int32_t answer = 0;
            CHILD_CHECK(slowEcho(binder, 0, 20, &answer) == OK);
            CHILD_CHECK(answer == 21);
        }
        return 0;
    });
    EXPECT_EQ(client.wait(), 0);
}

}  // namespace
