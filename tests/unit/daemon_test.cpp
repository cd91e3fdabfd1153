// The core daemon interface and its callback on the wire, in dispatch, on
// every error path, and in the hand-over of callbacks on all three sides.
#include <frame/Methods.h>
#include <gtest/gtest.h>
#include <hidl/HidlPassthroughSupport.h>
#include <hidl/Static.h>
#include <hwbinder/ProcessState.h>

#include <thread>

#include "AllImpls.h"
#include "WireProbe.h"

namespace fptest {
namespace {

using ::android::OK;
using ::android::hardware::ProcessState;
using ::android::hardware::details::getBnConstructorMap;
using ::android::hardware::details::getBsConstructorMap;
using ::android::hidl::base::V1_0::BnHwBase;
using ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::
        BnHwOrvaneFingerprintDaemon;
using ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::
        BnHwOrvaneFingerprintDaemonCallback;
using ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::
        BpHwOrvaneFingerprintDaemon;
using ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::
        BpHwOrvaneFingerprintDaemonCallback;
using ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::
        BsOrvaneFingerprintDaemon;
using ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::
        BsOrvaneFingerprintDaemonCallback;

const char* const kDaemon = IOrvaneFingerprintDaemon::descriptor;
const char* const kCallback = IOrvaneFingerprintDaemonCallback::descriptor;

// Each case ties one proxy call to what must be seen at both ends: the transaction code and flags
// it is sent with, the request's layout field by field, and the call the implementation should
// record. The daemon's methods go out with flags 0 as two-way calls, the callback's with flags 1
// as oneway calls. The two tests that follow share this table, so a new method needs one entry
// here to be covered in both directions.
std::vector<WireCase> wireCases() {
    // Builds a fresh proxy over whatever binder the check supplies. The cases capture these
    // helpers by copy, because they are used after this function has returned.
    auto daemon = [](const sp<IBinder>& b) {
        return sp<IOrvaneFingerprintDaemon>(new BpHwOrvaneFingerprintDaemon(b));
    };
    auto callback = [](const sp<IBinder>& b) {
        return sp<IOrvaneFingerprintDaemonCallback>(new BpHwOrvaneFingerprintDaemonCallback(b));
    };
    const std::string D = "IOrvaneFingerprintDaemon", C = "IOrvaneFingerprintDaemonCallback";
    const std::vector<uint8_t> bytes = {0, 1, 0x7f, 0x80, 0xff};
    // The same bytes in the element type of the expected record. They widen from unsigned bytes,
    // so 0xff becomes 255 and not -1.
    const std::vector<int32_t> wide(bytes.begin(), bytes.end());
    return {
            {"testCmd(7, [])",
             D,
             "testCmd",
             [=](auto b) { (void)daemon(b)->testCmd(7, {}); },
             2,
             0,
             [](const Parcel& p) {
                 expectToken(p, kDaemon);
                 expectU32(p, 7);
                 // An empty vector is still written and has to be read as a field of its own; it
                 // is not left out of the request.
                 expectVec<uint8_t>(p, {});
                 expectEnd(p);
             },
             {"testCmd", {7}, {{}}}},
            {"testCmd(max, bytes)",
             D,
             "testCmd",
             [=](auto b) { (void)daemon(b)->testCmd(0xffffffffu, bytes); },
             2,
             0,
             [=](const Parcel& p) {
                 // Uses the largest uint32 to catch a sign mix-up: the expected record holds
                 // 4294967295, so a value that passed through a signed 32-bit type would show up
                 // as -1. The bytes include 0x7f and 0x80, the two sides of the sign bit.
                 expectToken(p, kDaemon);
                 expectU32(p, 0xffffffffu);
                 expectVec<uint8_t>(p, bytes);
                 expectEnd(p);
             },
             {"testCmd", {0xffffffffu}, {wide}}},
            {"initCallback(null)",
             D,
             "initCallback",
             [=](auto b) { (void)daemon(b)->initCallback(nullptr); },
             1,
             0,
             [](const Parcel& p) {
                 expectToken(p, kDaemon);
                 // A null callback takes up a place in the request as a null binder, and the
                 // implementation's record shows it as 0.
                 expectNullBinder(p);
                 expectEnd(p);
             },
             {"initCallback", {0}, {}}},
            {"onEnrollResult",
             C,
             "onEnrollResult",
             [=](auto b) { (void)callback(b)->onEnrollResult(1, -2, 3, 4); },
             1,
             1,
             [](const Parcel& p) {
                 // The callback's requests share one layout: the token, a 64-bit value, then the
                 // 32-bit values, and last the vector if there is one. The arguments here all
                 // differ, so two swapped fields would be noticed.
                 expectToken(p, kCallback);
                 expectI64(p, 1);
                 expectI32(p, -2);
                 expectI32(p, 3);
                 expectI32(p, 4);
                 expectEnd(p);
             },
             {"onEnrollResult", {1, -2, 3, 4}, {}}},
            {"onAcquired",
             C,
             "onAcquired",
             [=](auto b) { (void)callback(b)->onAcquired(INT64_MIN, 5); },
             2,
             1,
             [](const Parcel& p) {
                 expectToken(p, kCallback);
                 // The extreme value would be damaged if the field were narrowed to 32 bits
                 // anywhere on its way.
                 expectI64(p, INT64_MIN);
                 expectI32(p, 5);
                 expectEnd(p);
             },
             {"onAcquired", {INT64_MIN, 5}, {}}},
            {"onAuthenticated",
             C,
             "onAuthenticated",
             [=](auto b) { (void)callback(b)->onAuthenticated(9, 8, 7, bytes); },
             3,
             1,
             [=](const Parcel& p) {
                 expectToken(p, kCallback);
                 expectI64(p, 9);
                 expectI32(p, 8);
                 expectI32(p, 7);
                 // The vector comes after both 32-bit values, as the method's last argument.
                 expectVec<uint8_t>(p, bytes);
                 expectEnd(p);
             },
             {"onAuthenticated", {9, 8, 7}, {wide}}},
            {"onError",
             C,
             "onError",
             [=](auto b) { (void)callback(b)->onError(-1, INT32_MIN); },
             4,
             1,
             [](const Parcel& p) {
                 // Two negative values, to show that the sign survives in both widths.
                 expectToken(p, kCallback);
                 expectI64(p, -1);
                 expectI32(p, INT32_MIN);
                 expectEnd(p);
             },
             {"onError", {-1, INT32_MIN}, {}}},
            {"onRemoved",
             C,
             "onRemoved",
             [=](auto b) { (void)callback(b)->onRemoved(INT64_MAX, 2, 3); },
             5,
             1,
             [](const Parcel& p) {
                 expectToken(p, kCallback);
                 expectI64(p, INT64_MAX);
                 expectI32(p, 2);
                 expectI32(p, 3);
                 expectEnd(p);
             },
             {"onRemoved", {INT64_MAX, 2, 3}, {}}},
            {"onTestCmd",
             C,
             "onTestCmd",
             [=](auto b) { (void)callback(b)->onTestCmd(4, 5, {}); },
             6,
             1,
             [](const Parcel& p) {
                 expectToken(p, kCallback);
                 expectI64(p, 4);
                 expectI32(p, 5);
                 // The end check after the empty vector makes sure that nothing follows it in the
                 // request.
                 expectVec<uint8_t>(p, {});
                 expectEnd(p);
             },
             {"onTestCmd", {4, 5}, {{}}}},
    };
}

TEST(DaemonWire, RequestsCarryTheTokenThenEachArgumentInOrder) {
    for (const auto& c : wireCases()) checkRequestLayout(c);
}

TEST(DaemonWire, TheStubHandsTheImplementationExactlyWhatWasSent) {
    sp<RecordingDaemon> daemon = new RecordingDaemon();
    sp<RecordingCallback> callback = new RecordingCallback();
    for (const auto& c : wireCases()) {
        // The stub has to belong to the case's interface, because a request that carries another
        // interface's token is refused.
        if (c.interfaceName == "IOrvaneFingerprintDaemon") {
            checkDelivery(c, ::android::hardware::toBinder<IOrvaneFingerprintDaemon>(daemon),
                          daemon->log);
        } else {
            checkDelivery(c,
                          ::android::hardware::toBinder<IOrvaneFingerprintDaemonCallback>(callback),
                          callback->log);
        }
    }
}

TEST(DaemonWire, SingleResultsComeBackUnchanged) {
    sp<RecordingDaemon> impl = new RecordingDaemon();
    sp<IOrvaneFingerprintDaemon> remote = remoteOf<IOrvaneFingerprintDaemon>(impl);
    // Negative and extreme results are plain values here. -1 must arrive as -1 in a successful
    // return and not be taken for an error status.
    for (int32_t value : {0, -1, 1, INT32_MAX, INT32_MIN}) {
        impl->testCmdResult = value;
        Return<int32_t> r = remote->testCmd(3, {1, 2});
        ASSERT_TRUE(r.isOk());
        EXPECT_EQ(static_cast<int32_t>(r), value);
    }
}

TEST(DaemonWire, VectorsReachTheImplementationInPlaceInTheRequest) {
    sp<RecordingDaemon> impl = new RecordingDaemon();
    sp<LoopbackBinder> loopback;
    sp<IOrvaneFingerprintDaemon> remote = remoteOf<IOrvaneFingerprintDaemon>(impl, &loopback);
    // Its element address is the reference point for both halves. Over the binder the
    // implementation must see another address, and through the wrapper this very one, so an
    // implementation behind a wrapper reads memory that the caller owns.
    hidl_vec<uint8_t> data = {9, 8, 7};
    ASSERT_TRUE(remote->testCmd(1, data).isOk());
    EXPECT_NE(impl->lastDataAddress(), static_cast<const void*>(data.data()))
            << "across the loopback the implementation sees the received copy";

    sp<BsOrvaneFingerprintDaemon> wrapper = new BsOrvaneFingerprintDaemon(impl);
    ASSERT_TRUE(wrapper->testCmd(1, data).isOk());
    EXPECT_EQ(impl->lastDataAddress(), static_cast<const void*>(data.data()))
            << "through a wrapper the implementation sees the caller's own vector";
}

// ---- Dispatch and errors on the stub ---------------------------------------

class StubDispatch : public ::testing::Test {
protected:
    // Members are initialised in the order of declaration, so both implementations must stay above
    // the stubs that are built from them.
    sp<RecordingDaemon> daemon = new RecordingDaemon();
    sp<RecordingCallback> callback = new RecordingCallback();
    sp<BnHwOrvaneFingerprintDaemon> daemonStub = new BnHwOrvaneFingerprintDaemon(daemon);
    sp<BnHwOrvaneFingerprintDaemonCallback> callbackStub =
            new BnHwOrvaneFingerprintDaemonCallback(callback);

    // A well-formed request for each code.
    static void writeDaemonRequest(uint32_t code, Parcel* p) {
        p->writeInterfaceToken(kDaemon);
        if (code == 1) {
            p->writeStrongBinder(nullptr);
        } else if (code == 2) {
            p->writeUint32(5);
            // Static so that it outlives the parcel, which may refer to the vector's memory
            // instead of copying it.
            static const hidl_vec<uint8_t> empty;
            frame::writeAll(*p, empty);
        }
    }
    static void writeCallbackRequest(uint32_t code, Parcel* p) {
        static const hidl_vec<uint8_t> empty;
        p->writeInterfaceToken(kCallback);
        // These two values open every callback request. The switch adds what the code needs beyond
        // them; codes 2 and 4 take nothing more and so have no case.
        p->writeInt64(1);
        p->writeInt32(2);
        switch (code) {
            case 1:
                p->writeInt32(3);
                p->writeInt32(4);
                break;
            case 3:
                p->writeInt32(3);
                frame::writeAll(*p, empty);
                break;
            case 5:
                p->writeInt32(3);
                break;
            case 6:
                frame::writeAll(*p, empty);
                break;
        }
    }
    // Sums both logs, so a result of zero shows that neither implementation was reached.
    size_t calls() { return daemon->log.size() + callback->log.size(); }
};

TEST_F(StubDispatch, OnlyBitZeroOfTheFlagsCounts) {
    // Flags 2 is a two-way call; flags 3 a oneway one.
    for (uint32_t code = 1; code <= 2; ++code) {
        Parcel data, reply;
        writeDaemonRequest(code, &data);
        // 2 is binary 10, so bit zero is clear and the two-way methods accept the call.
        EXPECT_EQ(daemonStub->transact(code, data, &reply, 2), OK);
    }
    for (uint32_t code = 1; code <= 6; ++code) {
        Parcel data, reply;
        writeCallbackRequest(code, &data);
        // 3 is binary 11, so bit zero is set, as the oneway methods expect, and the other set bit
        // changes nothing.
        EXPECT_EQ(callbackStub->transact(code, data, &reply, 3), OK);
    }
    // Two daemon codes plus six callback codes, each of which reached its implementation once.
    EXPECT_EQ(calls(), 8u);
}

TEST_F(StubDispatch, AForeignTokenOrATruncatedRequestIsRefusedBeforeAnySection) {
    struct Case {
        const char* name;
        std::function<void(Parcel*)> write;
        bool badType;
    };
    // All requests go to code 2, which expects the daemon's token, a uint32 and a vector. A wrong
    // or absent token must give BAD_TYPE; for a request that breaks off after a correct token, any
    // error will do.
    const std::vector<Case> cases = {
            {"callback's token",
             [](Parcel* p) {
                 p->writeInterfaceToken(kCallback);
                 p->writeUint32(5);
             },
             true},
            {"no token", [](Parcel* p) { p->writeUint32(5); }, true},
            {"token only", [](Parcel* p) { p->writeInterfaceToken(kDaemon); }, false},
            {"no vector",
             [](Parcel* p) {
                 p->writeInterfaceToken(kDaemon);
                 p->writeUint32(5);
             },
             false},
            {"vector header without elements",
             [](Parcel* p) {
                 static const hidl_vec<uint8_t> v = {1, 2};
                 size_t h;
                 p->writeInterfaceToken(kDaemon);
                 p->writeUint32(5);
                 // Writes only the vector's header, which claims two elements, and no buffer for
                 // the elements themselves. The header is static because the parcel is read after
                 // this function has returned.
                 p->writeBuffer(&v, sizeof(v), &h);
             },
             false},
            {"an int64 where the uint32 belongs",
             [](Parcel* p) {
                 p->writeInterfaceToken(kDaemon);
                 p->writeStrongBinder(nullptr);
             },
             false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Parcel data, reply;
        c.write(&data);
        // Started before the call, so the empty list below shows that the request was refused
        // before a trace section was opened, as well as before the implementation was called.
        TraceCapture trace;
        status_t r = daemonStub->transact(2, data, &reply, 0);
        if (c.badType) {
            EXPECT_EQ(r, ::android::BAD_TYPE);
        } else {
            EXPECT_NE(r, OK);
        }
        EXPECT_EQ(calls(), 0u);
        EXPECT_TRUE(trace.allSections().empty());
    }
}

// A handler that always fails this way, to be put into a dispatch table without involving a real
// method.
status_t returnsUnexpectedNull(BnHwBase*, const Parcel&, Parcel*, IBinder::TransactCallback) {
    return ::android::UNEXPECTED_NULL;
}

TEST_F(StubDispatch, AnUnexpectedNullBecomesANullPointerStatusInTheReply) {
    static constexpr frame::StubEntry table[] = {{1, false, &returnsUnexpectedNull}};
    Parcel data, reply;
    // dispatch returns OK although the handler failed: the error travels inside the reply as a
    // Status, so the transaction itself counts as done.
    EXPECT_EQ(frame::dispatch(table, daemonStub.get(), 1, data, &reply, 0, nullptr), OK);
    // The position stands behind what was just written, and with no callback given the test
    // rewinds the reply by itself.
    reply.setDataPosition(0);
    Status status;
    ASSERT_EQ(::android::hardware::readFromParcel(&status, reply), OK);
    EXPECT_EQ(status.exceptionCode(), Status::EX_NULL_POINTER);
    EXPECT_EQ(status.exceptionMessage(), "");
}

TEST(DaemonErrors, AFailedServerStatusReachesTheClientAndNoResultIsRead) {
    struct Case {
        const char* name;
        std::function<void(Parcel*)> reply;
        int32_t exception;
    };
    // A failed status from the server reaches the client with its code and message. The two short
    // replies fail on the client's side instead, once for lack of a result and once for lack of a
    // status, and both become EX_TRANSACTION_FAILED.
    const std::vector<Case> cases = {
            {"failed status",
             [](Parcel* r) {
                 (void)::android::hardware::writeToParcel(
                         Status::fromExceptionCode(Status::EX_ILLEGAL_STATE, "busy"), r);
                 // Bait: a client that read on past the failed status would find a value here.
                 r->writeInt32(77);
             },
             Status::EX_ILLEGAL_STATE},
            {"no result after an OK status",
             [](Parcel* r) { (void)::android::hardware::writeToParcel(Status::ok(), r); },
             Status::EX_TRANSACTION_FAILED},
            {"empty reply", [](Parcel*) {}, Status::EX_TRANSACTION_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the server's place behind the loopback and answers with the case's reply, so
        // broken replies can be produced that a real stub would not write.
        sp<WireProbe> probe = new WireProbe();
        probe->reply = c.reply;
        sp<IOrvaneFingerprintDaemon> remote =
                new BpHwOrvaneFingerprintDaemon(new LoopbackBinder(probe));
        TraceCapture trace;
        Return<int32_t> r = remote->testCmd(1, {});
        ASSERT_FALSE(r.isOk());
        EXPECT_EQ(r.status().exceptionCode(), c.exception);
        if (c.exception == Status::EX_ILLEGAL_STATE) {
            EXPECT_EQ(r.status().exceptionMessage(), "busy");
        }
        // Checked after a failed call on purpose, since an early return on an error path is where
        // a section could be left open.
        trace.balancedSections();
    }
}

TEST(DaemonErrors, MarshallerFailuresCloseTheSectionAndSendNothing) {
    sp<RecordingDaemon> impl = new RecordingDaemon();
    sp<LoopbackBinder> loopback;
    sp<IOrvaneFingerprintDaemon> remote = remoteOf<IOrvaneFingerprintDaemon>(impl, &loopback);

    // A local callback that cannot get a stub: nothing is sent.
    const std::string key = kCallback;
    // The stub factories are shared by the whole process, so the entry is saved here and put back
    // once the call has been made.
    auto factory = getBnConstructorMap().get(key, nullptr);
    getBnConstructorMap().erase(key);
    {
        // Confined to this block so that its sections are not mixed with those of the second
        // capture further down.
        TraceCapture trace;
        Return<void> r = remote->initCallback(new RecordingCallback());
        // An EXPECT and not an ASSERT: a failure here must not leave the test before the factory
        // is restored below.
        EXPECT_EQ(r.status().transactionError(), ::android::UNKNOWN_ERROR);
        trace.balancedSections();
    }
    getBnConstructorMap().set(key, factory);
    EXPECT_EQ(impl->log.size(), 0u);

    // A dead server.
    loopback->kill();
    // With the server dead, a call with a result and one without must both report the failure, and
    // both must close their sections.
    TraceCapture trace;
    Return<int32_t> r = remote->testCmd(1, {});
    EXPECT_EQ(r.status().transactionError(), ::android::DEAD_OBJECT);
    Return<void> v = remote->initCallback(nullptr);
    EXPECT_EQ(v.status().transactionError(), ::android::DEAD_OBJECT);
    trace.balancedSections();
}

TEST(DaemonErrors, AFailedInitCallbackStillGivesTheClientOk) {
    sp<RecordingDaemon> impl = new RecordingDaemon();
    impl->initCallbackStatus = Status::fromExceptionCode(Status::EX_ILLEGAL_STATE);
    sp<IOrvaneFingerprintDaemon> remote = remoteOf<IOrvaneFingerprintDaemon>(impl);
    // A void method has no result whose absence the client could notice, so the implementation's
    // failed status is not passed on. The log entry shows that the call did arrive, which means OK
    // here tells the client only that it was delivered.
    EXPECT_TRUE(remote->initCallback(nullptr).isOk());
    EXPECT_EQ(impl->log.size(), 1u);
}

TEST(DaemonErrorsDeathTest, AFailedSingleResultEndsTheServingProcess) {
    // In this style googletest starts the test binary anew for the child instead of carrying on
    // from a plain fork, which matters in a process that may already run other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A method with a single result hands back its value inside the Return. When the
    // implementation returns a failed one, the stub has no value to send, and trying to take it
    // out ends the process. An implementation must therefore report its errors through the value
    // itself. Everything is set up inside the statement, so it happens in the child.
    EXPECT_DEATH(
            {
                sp<RecordingDaemon> impl = new RecordingDaemon();
                impl->testCmdStatus =
                        Status::fromExceptionCode(Status::EX_ILLEGAL_STATE, "no sensor");
                sp<IOrvaneFingerprintDaemon> remote = remoteOf<IOrvaneFingerprintDaemon>(impl);
                (void)remote->testCmd(1, {});
            },
            "Attempted to retrieve value from failed HIDL call");
}

// ---- Callbacks ----------------------------------------------------------------

TEST(DaemonCallbacks, ANullCallbackArrivesAsNullAndStillStartsTheThreadPool) {
    sp<RecordingDaemon> impl = new RecordingDaemon();
    sp<IOrvaneFingerprintDaemon> remote = remoteOf<IOrvaneFingerprintDaemon>(impl);
    impl->callback();
    // ProcessState is one object for the whole process and other tests add to its counter, so only
    // the difference is checked.
    const size_t before = ProcessState::self()->threadPoolStartRequests();
    ASSERT_TRUE(remote->initCallback(nullptr).isOk());
    EXPECT_EQ(ProcessState::self()->threadPoolStartRequests(), before + 1);
    EXPECT_EQ(impl->callback(), nullptr);
    EXPECT_EQ(impl->log.size(), 1u);

    sp<BsOrvaneFingerprintDaemon> wrapper = new BsOrvaneFingerprintDaemon(impl);
    // Null needs no wrapping, so it gets an OK return and not the error given for a callback that
    // cannot be wrapped.
    ASSERT_TRUE(wrapper->initCallback(nullptr).isOk());
    EXPECT_EQ(impl->callback(), nullptr);
}

TEST(DaemonCallbacks, ALocalCallbackReachesARemoteDaemonAsANewProxy) {
    sp<RecordingDaemon> impl = new RecordingDaemon();
    sp<IOrvaneFingerprintDaemon> remote = remoteOf<IOrvaneFingerprintDaemon>(impl);
    sp<RecordingCallback> client = new RecordingCallback();
    ASSERT_TRUE(remote->initCallback(client).isOk());
    sp<IOrvaneFingerprintDaemonCallback> received = impl->callback();
    ASSERT_NE(received, nullptr);
    // The daemon gets a proxy to the client's object, so an event it sends goes back over the
    // binder to reach the client.
    EXPECT_TRUE(received->isRemote());
    EXPECT_NE(dynamic_cast<BpHwOrvaneFingerprintDaemonCallback*>(received.get()), nullptr);
    EXPECT_NE(received.get(), client.get());

    ASSERT_TRUE(received->onAcquired(11, 12).isOk());
    ASSERT_TRUE(received->onTestCmd(13, 14, {1, 2, 3}).isOk());
    // Read without waiting, although events are oneway: this relies on the loopback having
    // delivered them by the time the calls return.
    const auto calls = client->log.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (Call{"onAcquired", {11, 12}, {}}));
    EXPECT_EQ(calls[1], (Call{"onTestCmd", {13, 14}, {{1, 2, 3}}}));
}

TEST(DaemonCallbacks, ACallbackThatLivesWithTheDaemonArrivesAsItself) {
    sp<RecordingDaemon> impl = new RecordingDaemon();
    sp<IOrvaneFingerprintDaemon> remote = remoteOf<IOrvaneFingerprintDaemon>(impl);
    // The callback object lives on the daemon's side; the client holds a proxy.
    sp<RecordingCallback> daemonSide = new RecordingCallback();
    sp<IOrvaneFingerprintDaemonCallback> proxy =
            remoteOf<IOrvaneFingerprintDaemonCallback>(daemonSide);
    // The proxy's binder is what travels. On the daemon's side that binder leads to a local stub,
    // so the implementation behind it is handed over directly and later events need no trip over a
    // binder.
    ASSERT_TRUE(remote->initCallback(proxy).isOk());
    EXPECT_EQ(impl->callback().get(), daemonSide.get());
}

TEST(DaemonCallbacks, APassthroughDaemonWrapsLocalCallbacksAndPassesProxies) {
    sp<RecordingDaemon> impl = new RecordingDaemon();
    sp<BsOrvaneFingerprintDaemon> wrapper = new BsOrvaneFingerprintDaemon(impl);

    sp<RecordingCallback> client = new RecordingCallback();
    TraceCapture trace;
    ASSERT_TRUE(wrapper->initCallback(client).isOk());
    // A local callback arrives inside a wrapper and not as the client's object, because events
    // must not run on the daemon's own thread. The wrapper is still a local object, as isRemote
    // shows.
    auto* wrapped = dynamic_cast<BsOrvaneFingerprintDaemonCallback*>(impl->callback().get());
    ASSERT_NE(wrapped, nullptr);
    EXPECT_FALSE(wrapped->isRemote());

    sp<IOrvaneFingerprintDaemonCallback> proxy = remoteOf<IOrvaneFingerprintDaemonCallback>(client);
    ASSERT_TRUE(wrapper->initCallback(proxy).isOk());
    EXPECT_EQ(impl->callback().get(), proxy.get()) << "a proxy passes unchanged";
    auto sections = trace.balancedSections();
    // Both calls ran on the calling thread, so both sections are listed under it, one for each
    // initCallback.
    EXPECT_EQ(sections[currentTid()],
              (std::vector<std::string>{
                      "HIDL::IOrvaneFingerprintDaemon::initCallback::passthrough",
                      "HIDL::IOrvaneFingerprintDaemon::initCallback::passthrough"}));
}

TEST(DaemonCallbacks, ACallbackThatCannotBeWrappedIsRefused) {
    sp<RecordingDaemon> impl = new RecordingDaemon();
    sp<BsOrvaneFingerprintDaemon> wrapper = new BsOrvaneFingerprintDaemon(impl);
    const std::string key = kCallback;
    auto factory = getBsConstructorMap().get(key, nullptr);
    // Without a factory under this descriptor the callback cannot get a wrapper. The entry is put
    // back right after the call and before any check, so a failing check cannot leave the shared
    // map changed.
    getBsConstructorMap().erase(key);
    TraceCapture trace;
    Return<void> r = wrapper->initCallback(new RecordingCallback());
    getBsConstructorMap().set(key, factory);
    EXPECT_EQ(r.status().exceptionCode(), Status::EX_TRANSACTION_FAILED);
    EXPECT_EQ(r.status().exceptionMessage(), "Cannot wrap passthrough interface.");
    // The refusal comes before the implementation is called: it never receives an unwrapped
    // callback.
    EXPECT_EQ(impl->log.size(), 0u);
    trace.balancedSections();
}

TEST(DaemonCallbacks, EventsThroughAWrappedCallbackAreQueuedInOrder) {
    sp<RecordingDaemon> impl = new RecordingDaemon();
    sp<BsOrvaneFingerprintDaemon> wrapper = new BsOrvaneFingerprintDaemon(impl);
    sp<RecordingCallback> client = new RecordingCallback();
    std::mutex gateLock;
    std::condition_variable gateCond;
    bool open = false;
    // Holds the client's object at the start of an event until the gate opens. The wait tests open
    // as its condition, so an event that starts only after the gate was opened does not block.
    client->beforeEvent = [&] {
        std::unique_lock<std::mutex> l(gateLock);
        gateCond.wait(l, [&] { return open; });
    };
    ASSERT_TRUE(wrapper->initCallback(client).isOk());
    // This is the wrapper made by initCallback, not client itself, so the calls below go into its
    // queue.
    sp<IOrvaneFingerprintDaemonCallback> events = impl->callback();

    // Started after initCallback, so that call's own section does not show up in the counts at the
    // end.
    TraceCapture trace;
    hidl_vec<uint8_t> token = {4, 5, 6};
    // Each returns at once although the client's object is blocked.
    ASSERT_TRUE(events->onAcquired(1, 2).isOk());
    ASSERT_TRUE(events->onAuthenticated(1, 3, 4, token).isOk());
    ASSERT_TRUE(events->onError(1, 5).isOk());
    token[0] = 99;  // the queued event owns its own copy
    // Replaces the vector altogether, so a queued event that still pointed at the old elements
    // would read released memory.
    token = hidl_vec<uint8_t>();
    // The gate is still shut. Had any event run on this thread, the test would have hung before
    // this line.
    EXPECT_EQ(client->log.size(), 0u);
    {
        // The flag is set under the lock, so a waiter cannot find it false and then miss the
        // notification.
        std::lock_guard<std::mutex> l(gateLock);
        open = true;
    }
    gateCond.notify_all();
    ASSERT_TRUE(client->log.waitForCount(3));
    const auto calls = client->log.calls();
    EXPECT_EQ(calls[0], (Call{"onAcquired", {1, 2}, {}}));
    EXPECT_EQ(calls[1], (Call{"onAuthenticated", {1, 3, 4}, {{4, 5, 6}}}));
    EXPECT_EQ(calls[2], (Call{"onError", {1, 5}, {}}));
    // Events run on another thread than the caller's, and all three on the same one, which is what
    // keeps them in order.
    EXPECT_NE(calls[0].tid, currentTid());
    EXPECT_EQ(calls[0].tid, calls[1].tid);
    EXPECT_EQ(calls[1].tid, calls[2].tid);

    // Each event's section is opened on the daemon's thread and closed by its
    // task on the queue's thread.
    auto* queue = dynamic_cast<BsOrvaneFingerprintDaemonCallback*>(events.get());
    ASSERT_NE(queue, nullptr) << "the daemon got a passthrough wrapper of the callback";
    // The third log entry can appear before the task that wrote it has finished and closed its
    // section, so the queue must be drained before the sections are counted.
    ASSERT_TRUE(drainOnewayQueue(queue));
    auto counts = trace.countsPerThread();
    // Each pair counts sections opened and sections closed. This thread opened three and closed
    // none, and the queue's thread did the reverse, so a check for balance within a single thread
    // would not fit here.
    EXPECT_EQ(counts[currentTid()], std::make_pair(3, 0));
    EXPECT_EQ(counts[calls[0].tid], std::make_pair(0, 3));
}

}  // namespace
}  // namespace fptest
