// The extension, FIDO and HBD interfaces and their callbacks: wire layouts,
// results, FIDO's result callbacks, and the hand-over of each callback.
#include <frame/Methods.h>
#include <gtest/gtest.h>
#include <hwbinder/ProcessState.h>

#include <thread>

#include "AllImpls.h"
#include "WireProbe.h"

namespace fptest {
namespace {

using ::android::hidl::base::V1_0::IBase;
using v21::BpHwOrvaneFingerprintDaemonExt;
using v21::BpHwOrvaneFingerprintDaemonExtCallback;
using v21::BpHwOrvaneFingerprintDaemonFido;
using v21::BpHwOrvaneFingerprintDaemonFidoCallback;
using v21::BpHwOrvaneFingerprintDaemonHbd;
using v21::BpHwOrvaneFingerprintDaemonHbdCallback;
using v21::BsOrvaneFingerprintDaemonExt;
using v21::BsOrvaneFingerprintDaemonExtCallback;
using v21::BsOrvaneFingerprintDaemonFido;
using v21::BsOrvaneFingerprintDaemonFidoCallback;
using v21::BsOrvaneFingerprintDaemonHbd;
using v21::BsOrvaneFingerprintDaemonHbdCallback;

const std::string E = "IOrvaneFingerprintDaemonExt", EC = "IOrvaneFingerprintDaemonExtCallback",
                  F = "IOrvaneFingerprintDaemonFido", FC = "IOrvaneFingerprintDaemonFidoCallback",
                  H = "IOrvaneFingerprintDaemonHbd", HC = "IOrvaneFingerprintDaemonHbdCallback";

template <typename Bp>
auto on(const sp<IBinder>& b) {
    return sp<Bp>(new Bp(b));
}

// A single-result method without arguments of the extension interface.
WireCase extNoArgs(const char* method, uint32_t code,
                   Return<int32_t> (IOrvaneFingerprintDaemonExt::*fn)()) {
    return {std::string(method),
            E,
            method,
            [=](auto b) { (void)(on<BpHwOrvaneFingerprintDaemonExt>(b).get()->*fn)(); },
            code,
            0,
            [](const Parcel& p) {
                expectToken(p, IOrvaneFingerprintDaemonExt::descriptor);
                expectEnd(p);
            },
            {method, {}, {}}};
}

std::vector<WireCase> extCases() {
    using X = IOrvaneFingerprintDaemonExt;
    const char* const kExt = X::descriptor;
    auto ext = [](const sp<IBinder>& b) { return on<BpHwOrvaneFingerprintDaemonExt>(b); };
    std::vector<WireCase> cases = {
            {"initCallback(null)",
             E,
             "initCallback",
             [=](auto b) { (void)ext(b)->initCallback(nullptr); },
             1,
             0,
             [=](const Parcel& p) {
                 expectToken(p, kExt);
                 expectNullBinder(p);
                 expectEnd(p);
             },
             {"initCallback", {0}, {}}},
            {"setSafeClass(7)",
             E,
             "setSafeClass",
             [=](auto b) { (void)ext(b)->setSafeClass(7); },
             2,
             0,
             [=](const Parcel& p) {
                 expectToken(p, kExt);
                 expectU32(p, 7);
                 expectEnd(p);
             },
             {"setSafeClass", {7}, {}}},
            {"navigate(max)",
             E,
             "navigate",
             [=](auto b) { (void)ext(b)->navigate(0xffffffffu); },
             3,
             0,
             [=](const Parcel& p) {
                 expectToken(p, kExt);
                 expectU32(p, 0xffffffffu);
                 expectEnd(p);
             },
             {"navigate", {0xffffffffu}, {}}},
            {"enableFingerprintModule(2)",
             E,
             "enableFingerprintModule",
             [=](auto b) { (void)ext(b)->enableFingerprintModule(2); },
             5,
             0,
             [=](const Parcel& p) {
                 expectToken(p, kExt);
                 expectU8(p, 2);
                 expectEnd(p);
             },
             {"enableFingerprintModule", {2}, {}}},
            {"enableFfFeature(255)",
             E,
             "enableFfFeature",
             [=](auto b) { (void)ext(b)->enableFfFeature(255); },
             8,
             0,
             [=](const Parcel& p) {
                 expectToken(p, kExt);
                 expectU8(p, 255);
                 expectEnd(p);
             },
             {"enableFfFeature", {255}, {}}},
            {"dumpCmd(5, bytes)",
             E,
             "dumpCmd",
             [=](auto b) {
                 (void)ext(b)->dumpCmd(5, {1, 2, 3});
             },
             13,
             0,
             [=](const Parcel& p) {
                 expectToken(p, kExt);
                 expectU32(p, 5);
                 expectVec<uint8_t>(p, {1, 2, 3});
                 expectEnd(p);
             },
             {"dumpCmd", {5}, {{1, 2, 3}}}},
            {"dumpCmd(0, [])",
             E,
             "dumpCmd",
             [=](auto b) { (void)ext(b)->dumpCmd(0, {}); },
             13,
             0,
             [=](const Parcel& p) {
                 expectToken(p, kExt);
                 expectU32(p, 0);
                 expectVec<uint8_t>(p, {});
                 expectEnd(p);
             },
             {"dumpCmd", {0}, {{}}}},
            extNoArgs("stopNavigation", 4, &X::stopNavigation),
            extNoArgs("cameraCapture", 6, &X::cameraCapture),
            extNoArgs("stopCameraCapture", 7, &X::stopCameraCapture),
            extNoArgs("screenOn", 9, &X::screenOn),
            extNoArgs("screenOff", 10, &X::screenOff),
            extNoArgs("enumerate", 11, &X::enumerate),
            extNoArgs("reset_lockout", 12, &X::reset_lockout),
            extNoArgs("lockout", 14, &X::lockout),
            extNoArgs("pauseEnroll", 15, &X::pauseEnroll),
            extNoArgs("resumeEnroll", 16, &X::resumeEnroll),
    };
    return cases;
}

std::vector<WireCase> extCallbackCases() {
    return {{"onDump",
             EC,
             "onDump",
             [](auto b) {
                 (void)on<BpHwOrvaneFingerprintDaemonExtCallback>(b)->onDump(-3, 4, {9, 9});
             },
             1,
             1,
             [](const Parcel& p) {
                 expectToken(p, IOrvaneFingerprintDaemonExtCallback::descriptor);
                 expectI64(p, -3);
                 expectI32(p, 4);
                 expectVec<uint8_t>(p, {9, 9});
                 expectEnd(p);
             },
             {"onDump", {-3, 4}, {{9, 9}}}}};
}

std::vector<WireCase> fidoCases() {
    const char* const kFido = IOrvaneFingerprintDaemonFido::descriptor;
    auto fido = [](const sp<IBinder>& b) { return on<BpHwOrvaneFingerprintDaemonFido>(b); };
    auto idListReply = [](Parcel* r) {
        static const hidl_vec<int32_t> ids = {7};
        (void)::android::hardware::writeToParcel(Status::ok(), r);
        frame::writeAll(*r, int32_t(0), ids);
    };
    auto bytesReply = [](Parcel* r) {
        static const hidl_vec<uint8_t> out = {7};
        (void)::android::hardware::writeToParcel(Status::ok(), r);
        frame::writeAll(*r, int32_t(0), out);
    };
    return {
            {"initCallback(null)",
             F,
             "initCallback",
             [=](auto b) { (void)fido(b)->initCallback(nullptr); },
             1,
             0,
             [=](const Parcel& p) {
                 expectToken(p, kFido);
                 expectNullBinder(p);
                 expectEnd(p);
             },
             {"initCallback", {0}, {}}},
            {"authenticateFido",
             F,
             "authenticateFido",
             [=](auto b) {
                 (void)fido(b)->authenticateFido(6, {1}, {2, 3});
             },
             2,
             0,
             [=](const Parcel& p) {
                 expectToken(p, kFido);
                 expectU32(p, 6);
                 expectVec<uint8_t>(p, {1});
                 expectVec<uint8_t>(p, {2, 3});
                 expectEnd(p);
             },
             {"authenticateFido", {6}, {{1}, {2, 3}}}},
            {"stopAuthenticateFido",
             F,
             "stopAuthenticateFido",
             [=](auto b) { (void)fido(b)->stopAuthenticateFido(); },
             3,
             0,
             [=](const Parcel& p) {
                 expectToken(p, kFido);
                 expectEnd(p);
             },
             {"stopAuthenticateFido", {}, {}}},
            {"isIdValid(a, b)",
             F,
             "isIdValid",
             [=](auto b) { (void)fido(b)->isIdValid(11, 22); },
             4,
             0,
             [=](const Parcel& p) {
                 expectToken(p, kFido);
                 expectU32(p, 11);
                 expectU32(p, 22);
                 expectEnd(p);
             },
             {"isIdValid", {11, 22}, {}}},
            {"getIdList(3)",
             F,
             "getIdList",
             [=](auto b) { (void)fido(b)->getIdList(3, [](int32_t, const hidl_vec<int32_t>&) {}); },
             5,
             0,
             [=](const Parcel& p) {
                 expectToken(p, kFido);
                 expectU32(p, 3);
                 expectEnd(p);
             },
             {"getIdList", {3}, {}},
             idListReply},
            {"invokeFidoCommand",
             F,
             "invokeFidoCommand",
             [=](auto b) {
                 (void)fido(b)->invokeFidoCommand({5, 6, 7},
                                                  [](int32_t, const hidl_vec<uint8_t>&) {});
             },
             6,
             0,
             [=](const Parcel& p) {
                 expectToken(p, kFido);
                 expectVec<uint8_t>(p, {5, 6, 7});
                 expectEnd(p);
             },
             {"invokeFidoCommand", {}, {{5, 6, 7}}},
             bytesReply},
    };
}

std::vector<WireCase> fidoCallbackCases() {
    return {{"onAuthenticatedFido",
             FC,
             "onAuthenticatedFido",
             [](auto b) {
                 (void)on<BpHwOrvaneFingerprintDaemonFidoCallback>(b)->onAuthenticatedFido(8, -9,
                                                                                           {1});
             },
             1,
             1,
             [](const Parcel& p) {
                 expectToken(p, IOrvaneFingerprintDaemonFidoCallback::descriptor);
                 expectI64(p, 8);
                 expectI32(p, -9);
                 expectVec<uint8_t>(p, {1});
                 expectEnd(p);
             },
             {"onAuthenticatedFido", {8, -9}, {{1}}}}};
}

std::vector<WireCase> hbdCases() {
    const char* const kHbd = IOrvaneFingerprintDaemonHbd::descriptor;
    auto hbd = [](const sp<IBinder>& b) { return on<BpHwOrvaneFingerprintDaemonHbd>(b); };
    return {
            {"initCallback(null)",
             H,
             "initCallback",
             [=](auto b) { (void)hbd(b)->initCallback(nullptr); },
             1,
             0,
             [=](const Parcel& p) {
                 expectToken(p, kHbd);
                 expectNullBinder(p);
                 expectEnd(p);
             },
             {"initCallback", {0}, {}}},
            {"startHbd",
             H,
             "startHbd",
             [=](auto b) { (void)hbd(b)->startHbd(); },
             2,
             0,
             [=](const Parcel& p) {
                 expectToken(p, kHbd);
                 expectEnd(p);
             },
             {"startHbd", {}, {}}},
            {"stopHbd",
             H,
             "stopHbd",
             [=](auto b) { (void)hbd(b)->stopHbd(); },
             3,
             0,
             [=](const Parcel& p) {
                 expectToken(p, kHbd);
                 expectEnd(p);
             },
             {"stopHbd", {}, {}}},
            {"enableBioAssayFeature(255)",
             H,
             "enableBioAssayFeature",
             [=](auto b) { (void)hbd(b)->enableBioAssayFeature(255); },
             4,
             0,
             [=](const Parcel& p) {
                 expectToken(p, kHbd);
                 expectU8(p, 255);
                 expectEnd(p);
             },
             {"enableBioAssayFeature", {255}, {}}},
    };
}

std::vector<WireCase> hbdCallbackCases() {
    const char* const kCb = IOrvaneFingerprintDaemonHbdCallback::descriptor;
    auto cb = [](const sp<IBinder>& b) { return on<BpHwOrvaneFingerprintDaemonHbdCallback>(b); };
    auto ok = [](Parcel* r) { (void)::android::hardware::writeToParcel(Status::ok(), r); };
    return {
            {"onHbdData(different lengths)",
             HC,
             "onHbdData",
             [=](auto b) {
                 (void)cb(b)->onHbdData(1, 72, 0, {1, -2, 3}, {INT32_MIN});
             },
             1,
             0,
             [=](const Parcel& p) {
                 expectToken(p, kCb);
                 expectI64(p, 1);
                 expectI32(p, 72);
                 expectI32(p, 0);
                 expectVec<int32_t>(p, {1, -2, 3});
                 expectVec<int32_t>(p, {INT32_MIN});
                 expectEnd(p);
             },
             {"onHbdData", {1, 72, 0}, {{1, -2, 3}, {INT32_MIN}}},
             ok},
            {"onHbdData(both empty)",
             HC,
             "onHbdData",
             [=](auto b) { (void)cb(b)->onHbdData(2, 0, -1, {}, {}); },
             1,
             0,
             [=](const Parcel& p) {
                 expectToken(p, kCb);
                 expectI64(p, 2);
                 expectI32(p, 0);
                 expectI32(p, -1);
                 expectVec<int32_t>(p, {});
                 expectVec<int32_t>(p, {});
                 expectEnd(p);
             },
             {"onHbdData", {2, 0, -1}, {{}, {}}},
             ok},
    };
}

template <typename I, typename Impl>
void checkAll(const std::vector<WireCase>& cases, const sp<Impl>& impl) {
    sp<IBinder> stub = ::android::hardware::toBinder<I>(impl);
    for (const auto& c : cases) {
        checkRequestLayout(c);
        checkDelivery(c, stub, impl->log);
    }
}

TEST(MoreWire, EveryRequestCarriesItsArgumentsInOrderAndArrivesExactly) {
    checkAll<IOrvaneFingerprintDaemonExt>(extCases(), sp<RecordingExt>(new RecordingExt()));
    checkAll<IOrvaneFingerprintDaemonExtCallback>(
            extCallbackCases(), sp<RecordingExtCallback>(new RecordingExtCallback()));
    checkAll<IOrvaneFingerprintDaemonFido>(fidoCases(), sp<RecordingFido>(new RecordingFido()));
    checkAll<IOrvaneFingerprintDaemonFidoCallback>(
            fidoCallbackCases(), sp<RecordingFidoCallback>(new RecordingFidoCallback()));
    checkAll<IOrvaneFingerprintDaemonHbd>(hbdCases(), sp<RecordingHbd>(new RecordingHbd()));
    checkAll<IOrvaneFingerprintDaemonHbdCallback>(
            hbdCallbackCases(), sp<RecordingHbdCallback>(new RecordingHbdCallback()));
}

TEST(MoreWire, ResultsComeBackUnchanged) {
    sp<RecordingExt> ext = new RecordingExt();
    sp<IOrvaneFingerprintDaemonExt> remoteExt = remoteOf<IOrvaneFingerprintDaemonExt>(ext);
    ext->results.set("lockout", -1);
    ext->results.set("dumpCmd", INT32_MIN);
    ext->results.set("enableFfFeature", INT32_MAX);
    EXPECT_EQ(static_cast<int32_t>(remoteExt->lockout()), -1);
    EXPECT_EQ(static_cast<int32_t>(remoteExt->dumpCmd(1, {})), INT32_MIN);
    EXPECT_EQ(static_cast<int32_t>(remoteExt->enableFfFeature(255)), INT32_MAX);

    sp<RecordingFido> fido = new RecordingFido();
    sp<IOrvaneFingerprintDaemonFido> remoteFido = remoteOf<IOrvaneFingerprintDaemonFido>(fido);
    fido->results.set("isIdValid", 1);
    fido->results.set("getIdList", -7);
    fido->results.set("invokeFidoCommand", 3);
    EXPECT_EQ(static_cast<int32_t>(remoteFido->isIdValid(1, 2)), 1);
    for (const auto& ids : {hidl_vec<int32_t>{}, hidl_vec<int32_t>{5, -6, INT32_MAX}}) {
        fido->idList = ids;
        int calls = 0;
        ASSERT_TRUE(remoteFido
                            ->getIdList(1,
                                        [&](int32_t r, const hidl_vec<int32_t>& got) {
                                            ++calls;
                                            EXPECT_EQ(r, -7);
                                            EXPECT_EQ(got, ids);
                                        })
                            .isOk());
        EXPECT_EQ(calls, 1);
    }
    fido->outBuf = hidl_vec<uint8_t>{0, 255, 128};
    int calls = 0;
    ASSERT_TRUE(remoteFido
                        ->invokeFidoCommand({1},
                                            [&](int32_t r, const hidl_vec<uint8_t>& out) {
                                                ++calls;
                                                EXPECT_EQ(r, 3);
                                                EXPECT_EQ(out, (hidl_vec<uint8_t>{0, 255, 128}));
                                            })
                        .isOk());
    EXPECT_EQ(calls, 1);

    sp<RecordingHbd> hbd = new RecordingHbd();
    hbd->results.set("startHbd", 42);
    EXPECT_EQ(static_cast<int32_t>(remoteOf<IOrvaneFingerprintDaemonHbd>(hbd)->startHbd()), 42);
}

// ---- FIDO's result callbacks --------------------------------------------------

TEST(FidoResultCallback, AnEmptyCallbackIsRefusedWithNothingSentOrCalled) {
    sp<WireProbe> probe = new WireProbe();
    sp<IOrvaneFingerprintDaemonFido> proxy =
            new BpHwOrvaneFingerprintDaemonFido(new LoopbackBinder(probe));
    sp<RecordingFido> impl = new RecordingFido();
    sp<IOrvaneFingerprintDaemonFido> wrapper = new BsOrvaneFingerprintDaemonFido(impl);
    for (const auto& target : {proxy, wrapper}) {
        TraceCapture trace;
        Return<void> a = target->getIdList(1, nullptr);
        Return<void> b = target->invokeFidoCommand({1}, nullptr);
        for (const auto* r : {&a, &b}) {
            EXPECT_EQ(r->status().exceptionCode(), Status::EX_ILLEGAL_ARGUMENT);
            EXPECT_EQ(r->status().exceptionMessage(), "Null synchronous callback passed.");
        }
        EXPECT_TRUE(trace.allSections().empty());
    }
    EXPECT_EQ(probe->count, 0);
    EXPECT_EQ(impl->log.size(), 0u);
}

TEST(FidoResultCallback, AFailedReplyIsReturnedAndTheCallbackNotCalled) {
    sp<WireProbe> probe = new WireProbe();
    probe->reply = [](Parcel* r) {
        (void)::android::hardware::writeToParcel(
                Status::fromExceptionCode(Status::EX_SECURITY, "denied"), r);
    };
    sp<IOrvaneFingerprintDaemonFido> proxy =
            new BpHwOrvaneFingerprintDaemonFido(new LoopbackBinder(probe));
    int calls = 0;
    TraceCapture trace;
    Return<void> r = proxy->getIdList(1, [&](int32_t, const hidl_vec<int32_t>&) { ++calls; });
    EXPECT_EQ(r.status().exceptionCode(), Status::EX_SECURITY);
    EXPECT_EQ(r.status().exceptionMessage(), "denied");
    // A reply whose results cannot be read.
    probe->reply = [](Parcel* r) { (void)::android::hardware::writeToParcel(Status::ok(), r); };
    Return<void> r2 =
            proxy->invokeFidoCommand({}, [&](int32_t, const hidl_vec<uint8_t>&) { ++calls; });
    EXPECT_EQ(r2.status().exceptionCode(), Status::EX_TRANSACTION_FAILED);
    EXPECT_EQ(calls, 0);
    trace.balancedSections();
}

TEST(FidoResultCallback, TheReplyLeavesFromInsideTheImplementationsCall) {
    // The stub hands the reply over when the implementation calls _hidl_cb,
    // before the implementation returns: the client's callback runs while the
    // implementation is still inside its call.
    struct LateFido : RecordingFido {
        std::atomic<bool> returned{false};
        Return<void> getIdList(uint32_t, getIdList_cb cb) override {
            cb(1, {2});
            returned = true;
            return ::android::hardware::Void();
        }
    };
    sp<LateFido> impl = new LateFido();
    sp<IOrvaneFingerprintDaemonFido> remote = remoteOf<IOrvaneFingerprintDaemonFido>(impl);
    sp<LoopbackBinder> loopback;
    remote = remoteOf<IOrvaneFingerprintDaemonFido>(impl, &loopback);
    TraceCapture trace;
    ASSERT_TRUE(remote->getIdList(1, [](int32_t, const hidl_vec<int32_t>&) {}).isOk());
    EXPECT_TRUE(impl->returned);
    const auto sections = trace.balancedSections()[currentTid()];
    EXPECT_EQ(sections,
              (std::vector<std::string>{"HIDL::IOrvaneFingerprintDaemonFido::getIdList::client",
                                        "HIDL::IOrvaneFingerprintDaemonFido::getIdList::server"}));
}

class FidoResultCallbackDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    static void call(int resultCalls, bool invoke) {
        sp<RecordingFido> impl = new RecordingFido();
        impl->resultCalls = resultCalls;
        sp<IOrvaneFingerprintDaemonFido> remote = remoteOf<IOrvaneFingerprintDaemonFido>(impl);
        if (invoke) {
            (void)remote->invokeFidoCommand({1}, [](int32_t, const hidl_vec<uint8_t>&) {});
        } else {
            (void)remote->getIdList(1, [](int32_t, const hidl_vec<int32_t>&) {});
        }
    }
};

TEST_F(FidoResultCallbackDeathTest, ACallbackCalledTwiceEndsTheServingProcess) {
    EXPECT_DEATH(call(2, false),
                 "vendor\\.orvane\\.hardware\\.interfaces\\.biometrics\\.fingerprint@2\\.1::"
                 "OrvaneFingerprintDaemonFido.*getIdList: _hidl_cb called a second time, but must "
                 "be called once\\.");
    EXPECT_DEATH(call(2, true),
                 "invokeFidoCommand: _hidl_cb called a second time, but must be called once\\.");
}

TEST_F(FidoResultCallbackDeathTest, ACallbackNeverCalledEndsTheServingProcess) {
    EXPECT_DEATH(call(0, false),
                 "OrvaneFingerprintDaemonFido.*getIdList: _hidl_cb not called, but must be called "
                 "once\\.");
    EXPECT_DEATH(call(0, true),
                 "invokeFidoCommand: _hidl_cb not called, but must be called once\\.");
}

TEST(FidoResultCallback, AWrapperRelaysEveryCallAndClosesItsSectionOnce) {
    sp<RecordingFido> impl = new RecordingFido();
    sp<IOrvaneFingerprintDaemonFido> wrapper = new BsOrvaneFingerprintDaemonFido(impl);
    for (int resultCalls : {0, 1, 2}) {
        SCOPED_TRACE(resultCalls);
        impl->resultCalls = resultCalls;
        impl->idList = hidl_vec<int32_t>{4, 2};
        int calls = 0;
        TraceCapture trace;
        ASSERT_TRUE(wrapper->getIdList(9,
                                       [&](int32_t, const hidl_vec<int32_t>& ids) {
                                           ++calls;
                                           EXPECT_EQ(&ids, &impl->idList)
                                                   << "the implementation's own vector";
                                       })
                            .isOk());
        EXPECT_EQ(calls, resultCalls);
        EXPECT_EQ(trace.balancedSections()[currentTid()],
                  std::vector<std::string>{
                          "HIDL::IOrvaneFingerprintDaemonFido::getIdList::passthrough"});
    }
    impl->resultCalls = 1;
    impl->status = Status::fromExceptionCode(Status::EX_ILLEGAL_STATE);
    int calls = 0;
    Return<void> r =
            wrapper->invokeFidoCommand({}, [&](int32_t, const hidl_vec<uint8_t>&) { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(r.status().exceptionCode(), Status::EX_ILLEGAL_STATE) << "returned unchanged";
}

// ---- Callbacks of the three service interfaces ---------------------------------

struct ServiceCase {
    const char* name;
    // initCallback with the given kind of callback on a remote and on a
    // passthrough service; answers what the service's implementation received.
    std::function<sp<IBase>(const char* kind, bool passthrough)> deliver;
};

template <typename S, typename C, typename SImpl, typename CImpl, typename BpC, typename BsC>
ServiceCase serviceCase(const char* name) {
    return {name, [](const char* kind, bool passthrough) -> sp<IBase> {
                sp<SImpl> impl = new SImpl();
                sp<S> service = passthrough
                                        ? sp<S>(new typename frame::Traits<S>::Passthrough(impl))
                                        : remoteOf<S>(sp<S>(impl));
                sp<C> callback;
                if (std::string(kind) == "local") callback = new CImpl();
                if (std::string(kind) == "proxy") callback = remoteOf<C>(sp<C>(new CImpl()));
                EXPECT_TRUE(service->initCallback(callback).isOk());
                sp<C> received = impl->callback.get();
                if (received == nullptr) return nullptr;
                if (std::string(kind) == "proxy" && passthrough) {
                    EXPECT_EQ(received.get(), callback.get()) << "a proxy passes unchanged";
                }
                if (std::string(kind) == "local") {
                    if (passthrough) {
                        EXPECT_NE(dynamic_cast<BsC*>(received.get()), nullptr) << "arrives wrapped";
                    } else {
                        EXPECT_NE(dynamic_cast<BpC*>(received.get()), nullptr)
                                << "arrives as a proxy";
                    }
                }
                return received;
            }};
}

TEST(ServiceCallbacks, EachServiceReceivesNullLocalAndRemoteCallbacksAsItShould) {
    const std::vector<ServiceCase> cases = {
            serviceCase<IOrvaneFingerprintDaemonExt, IOrvaneFingerprintDaemonExtCallback,
                        RecordingExt, RecordingExtCallback, BpHwOrvaneFingerprintDaemonExtCallback,
                        BsOrvaneFingerprintDaemonExtCallback>("ext"),
            serviceCase<IOrvaneFingerprintDaemonFido, IOrvaneFingerprintDaemonFidoCallback,
                        RecordingFido, RecordingFidoCallback,
                        BpHwOrvaneFingerprintDaemonFidoCallback,
                        BsOrvaneFingerprintDaemonFidoCallback>("fido"),
            serviceCase<IOrvaneFingerprintDaemonHbd, IOrvaneFingerprintDaemonHbdCallback,
                        RecordingHbd, RecordingHbdCallback, BpHwOrvaneFingerprintDaemonHbdCallback,
                        BsOrvaneFingerprintDaemonHbdCallback>("hbd"),
    };
    for (const auto& c : cases) {
        for (bool passthrough : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (passthrough ? " passthrough" : " remote"));
            const size_t starts =
                    ::android::hardware::ProcessState::self()->threadPoolStartRequests();
            EXPECT_EQ(c.deliver("null", passthrough), nullptr);
            if (!passthrough) {
                EXPECT_EQ(::android::hardware::ProcessState::self()->threadPoolStartRequests(),
                          starts + 1);
            }
            sp<IBase> local = c.deliver("local", passthrough);
            ASSERT_NE(local, nullptr);
            EXPECT_EQ(local->isRemote(), !passthrough);
            sp<IBase> proxy = c.deliver("proxy", passthrough);
            ASSERT_NE(proxy, nullptr);
        }
    }
}

TEST(ServiceCallbacks, OnewayEventsThroughWrappersAreQueuedInOrderWithTheirOwnCopies) {
    std::mutex gateLock;
    std::condition_variable gateCond;
    bool open = false;
    auto gate = [&] {
        std::unique_lock<std::mutex> l(gateLock);
        gateCond.wait(l, [&] { return open; });
    };
    sp<RecordingExtCallback> dump = new RecordingExtCallback();
    sp<RecordingFidoCallback> fido = new RecordingFidoCallback();
    dump->beforeEvent = gate;
    fido->beforeEvent = gate;
    sp<BsOrvaneFingerprintDaemonExtCallback> dumpWrapper =
            new BsOrvaneFingerprintDaemonExtCallback(dump);
    sp<BsOrvaneFingerprintDaemonFidoCallback> fidoWrapper =
            new BsOrvaneFingerprintDaemonFidoCallback(fido);

    {
        hidl_vec<uint8_t> data = {1, 2, 3};
        for (int i = 0; i < 5; ++i) {
            data[0] = static_cast<uint8_t>(i);
            ASSERT_TRUE(dumpWrapper->onDump(i, i, data).isOk())
                    << "returns while the client is blocked";
            ASSERT_TRUE(fidoWrapper->onAuthenticatedFido(i, i, data).isOk());
        }
        data = hidl_vec<uint8_t>();  // the caller's vector goes; the queued events keep copies
    }
    EXPECT_EQ(dump->log.size() + fido->log.size(), 0u);
    {
        std::lock_guard<std::mutex> l(gateLock);
        open = true;
    }
    gateCond.notify_all();
    ASSERT_TRUE(dump->log.waitForCount(5));
    ASSERT_TRUE(fido->log.waitForCount(5));
    for (const CallLog* log : {&dump->log, &fido->log}) {
        const auto calls = log->calls();
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(calls[i].ints[0], i);
            EXPECT_EQ(calls[i].vectors[0], (std::vector<int32_t>{i, 2, 3}));
            EXPECT_EQ(calls[i].tid, calls[0].tid);
            EXPECT_NE(calls[i].tid, currentTid());
        }
    }
    EXPECT_TRUE(drainOnewayQueue(dumpWrapper.get()));
    EXPECT_TRUE(drainOnewayQueue(fidoWrapper.get()));
}

TEST(ServiceCallbacks, HbdDataThroughAWrapperRunsOnTheCallersThreadWithItsOwnVectors) {
    sp<RecordingHbdCallback> client = new RecordingHbdCallback();
    std::atomic<bool> inside{false};
    client->beforeEvent = [&] {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        inside = false;
    };
    sp<IOrvaneFingerprintDaemonHbdCallback> wrapper =
            new BsOrvaneFingerprintDaemonHbdCallback(client);
    hidl_vec<int32_t> display = {1, 2}, raw = {3};
    TraceCapture trace;
    ASSERT_TRUE(wrapper->onHbdData(5, 60, 1, display, raw).isOk());
    EXPECT_FALSE(inside) << "returns only after the client's object returned";
    ASSERT_EQ(client->log.size(), 1u);
    EXPECT_EQ(client->log.calls()[0].tid, currentTid());
    EXPECT_EQ(client->lastDisplay.load(), &display);
    EXPECT_EQ(client->lastRaw.load(), &raw);
    EXPECT_EQ(trace.balancedSections()[currentTid()],
              std::vector<std::string>{
                      "HIDL::IOrvaneFingerprintDaemonHbdCallback::onHbdData::passthrough"});
}

}  // namespace
}  // namespace fptest
