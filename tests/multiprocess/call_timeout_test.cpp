// Two-way calls made with a timeout (IPCThreadState::setCallTimeout) and the
// broker's CANCEL frame behind them: a call not answered in time returns
// TIMED_OUT, its late reply never reaches the caller, and the caller gets
// exactly one answer for every call, whether the real reply or the cancel
// came first.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <thread>

#include <android/hidl/manager/1.0/IServiceManager.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/ServiceManagement.h>
#include <hidl/Static.h>
#include <hwbinder/IPCThreadState.h>
#include <hwbinder/Parcel.h>

#include "RawBrokerPeer.h"
#include "TransportSocket.h"
#include "TransportTestService.h"
#include "TransportTestSupport.h"
#include "TransportWire.h"

using namespace transport_test;
using namespace ::android::hardware::transport;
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
// int32 delay in ms, int32 x -> int32 x + 1, answered after the delay.
constexpr uint32_t SLOW_ECHO = 100;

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

// The test service's codes, and SLOW_ECHO.
class SlowStub : public TestStub {
public:
    explicit SlowStub(const sp<TestImpl>& impl) : TestStub(impl) {}
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                        TransactCallback cb) override {
        if (code != SLOW_ECHO) return TestStub::onTransact(code, data, reply, flags, cb);
        int32_t delayMs, x;
        status_t err = data.readInt32(&delayMs);
        if (err == OK) err = data.readInt32(&x);
        if (err != OK) return err;
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        return reply->writeInt32(x + 1);
    }
};

// A service process: the slow service as "slow", served on four threads.
int serveSlowService(Channel* ready) {
    ::android::hardware::configureRpcThreadpool(4, true);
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

// SLOW_ECHO through the process's transport: the status, and the answer in *out.
status_t slowEcho(const sp<IBinder>& binder, int32_t delayMs, int32_t x, int32_t* out) {
    Parcel data;
    Parcel reply;
    data.writeInt32(delayMs);
    data.writeInt32(x);
    status_t err = binder->transact(SLOW_ECHO, data, &reply, 0);
    if (err != OK) return err;
    return reply.readInt32(out);
}

std::vector<uint8_t> int32Form(std::initializer_list<int32_t> values) {
    Parcel p;
    for (int32_t v : values) p.writeInt32(v);
    std::vector<uint8_t> form;
    std::vector<int> fds;
    p.appendByteForm(&form, &fds, nullptr);
    return form;
}

class CallTimeout : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker.running());
        service.reset(new Child([this] { return serveSlowService(&channel); }));
        ASSERT_EQ(channel.receive(), "ready");
    }
    TestBroker broker;
    Channel channel;
    std::unique_ptr<Child> service;
};

TEST_F(CallTimeout, CallNotAnsweredInTimeReturnsTimedOutAndItsLateReplyIsDropped) {
    Child client([] {
        sp<IBase> base = ::android::hardware::details::getRawServiceInternal(kSlowDescriptor,
                                                                              "slow", true, false);
        CHILD_CHECK(base != nullptr);
        sp<IBinder> binder = ::android::hardware::toBinder<IBase>(base);
        IPCThreadState* self = IPCThreadState::self();
        self->setCallTimeout(std::chrono::milliseconds(1000));
        int32_t answer = 0;
        CHILD_CHECK(slowEcho(binder, 2000, 1, &answer) == TIMED_OUT);
        // The next calls on this thread get their own answers, before and
        // after the late one reached the broker.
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

// CANCEL in raw frames: what the broker answers, and that the caller's next
// call still gets its own reply.
TEST_F(CallTimeout, CancelAnswersOnlyACallStillWithoutAnswer) {
    struct Case {
        const char* what;
        bool call;             // a call is sent before CANCEL
        uint32_t code;         // its code
        int32_t delayMs;       // SLOW_ECHO's delay
        bool answerFirst;      // its reply is read before CANCEL goes
        status_t answer;       // what the call is answered with
        int waitAfterMs;       // before the next call
    };
    const Case cases[] = {
        {"cancelled while the callee never answers", true, BLOCK, 0, false, TIMED_OUT, 0},
        {"cancelled before a late answer", true, SLOW_ECHO, 1000, false, TIMED_OUT, 1300},
        {"cancel after the answer came", true, SLOW_ECHO, 0, true, OK, 0},
        {"cancel with no call at all", false, 0, 0, false, OK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawBrokerPeer peer(broker.socketPath());
        ASSERT_TRUE(peer.ok());
        const int32_t handle = peer.lookup(kSlowDescriptor, "slow");
        ASSERT_GT(handle, 0);
        Frame f;
        if (c.call) {
            std::vector<uint8_t> form = int32Form({c.delayMs, 1});
            OutgoingTransaction tr{handle, c.code, 0, TXN_WAITS, 0};
            ASSERT_EQ(writeFrame(peer.threadFd(), FRAME_TRANSACTION, &tr, sizeof(tr), form.data(),
                                 form.size()),
                      OK);
            if (c.answerFirst) {
                ASSERT_TRUE(peer.next(&f));
                ASSERT_EQ(f.header.type, FRAME_REPLY);
            }
        }
        ASSERT_EQ(writeFrame(peer.threadFd(), FRAME_CANCEL, nullptr, 0, nullptr, 0), OK);
        if (c.call && !c.answerFirst) {
            ASSERT_TRUE(peer.next(&f));
            ASSERT_EQ(f.header.type, FRAME_REPLY);
        }
        if (c.call) {
            StatusPayload sp;
            ASSERT_GE(f.payload.size(), sizeof(sp));
            memcpy(&sp, f.payload.data(), sizeof(sp));
            EXPECT_EQ(sp.status, c.answer);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(c.waitAfterMs));
        std::vector<uint8_t> reply;
        ASSERT_EQ(peer.transact(handle, SLOW_ECHO, int32Form({0, 7}), 0, &reply), OK);
        Parcel p;
        ASSERT_EQ(p.setFromByteForm(reply.data(), reply.size(), {}, nullptr), OK);
        int32_t answer = 0;
        ASSERT_EQ(p.readInt32(&answer), OK);
        EXPECT_EQ(answer, 8);
    }
}

// CANCEL that does not fit the protocol closes the connection that sent it.
TEST_F(CallTimeout, MalformedCancelClosesItsConnection) {
    RawBrokerPeer peer(broker.socketPath());
    ASSERT_TRUE(peer.ok());
    U32Command junk{1, 0};
    ASSERT_EQ(writeFrame(peer.threadFd(), FRAME_CANCEL, &junk, sizeof(junk), nullptr, 0), OK);
    Frame f;
    EXPECT_EQ(readFrame(peer.threadFd(), &f), ::android::DEAD_OBJECT);
}

}  // namespace
