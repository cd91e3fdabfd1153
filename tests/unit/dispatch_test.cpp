// Every stub's dispatch: its own codes only in their own mode, everything
// else to the base stub; and the order of its trace section and its reply.
#include <cutils/trace_recorder.h>
#include <gtest/gtest.h>

#include "AllImpls.h"
#include "RecordingServices.h"
#include "RequestForms.h"

namespace fptest {
namespace {

using ::android::hidl::base::V1_0::IBase;

// How many own methods an interface has and whether they are oneway.
template <typename I>
struct Shape;
#define FP_SHAPE(I, N, ONEWAY)                 \
    template <>                                \
    struct Shape<I> {                          \
        static constexpr uint32_t methods = N; \
        static constexpr bool oneway = ONEWAY; \
    }
FP_SHAPE(IOrvaneFingerprintDaemon, 2, false);
FP_SHAPE(IOrvaneFingerprintDaemonCallback, 6, true);
FP_SHAPE(IOrvaneFingerprintDaemonExt, 16, false);
FP_SHAPE(IOrvaneFingerprintDaemonExtCallback, 1, true);
FP_SHAPE(IOrvaneFingerprintDaemonFido, 6, false);
FP_SHAPE(IOrvaneFingerprintDaemonFidoCallback, 1, true);
FP_SHAPE(IOrvaneFingerprintDaemonHbd, 4, false);
FP_SHAPE(IOrvaneFingerprintDaemonHbdCallback, 1, false);
#undef FP_SHAPE

template <typename I>
class DispatchTest : public ::testing::Test {
protected:
    using Impl = typename ImplFor<I>::type;
    sp<Impl> impl = new Impl();
    sp<IBinder> stub = new typename frame::Traits<I>::Stub(impl);
};
TYPED_TEST_SUITE(DispatchTest, AllInterfaces);

TYPED_TEST(DispatchTest, CodesOutsideTheInterfaceGoToTheBaseStub) {
    constexpr uint32_t n = Shape<TypeParam>::methods;
    for (uint32_t code : {0u, n + 1, n + 2, 0x00ffffffu}) {
        for (uint32_t flags : {0u, 1u}) {
            Parcel data, reply;
            data.writeInterfaceToken(TypeParam::descriptor);
            EXPECT_EQ(this->stub->transact(code, data, &reply, flags),
                      ::android::UNKNOWN_TRANSACTION)
                    << "code " << code;
        }
    }
    Parcel ping, pong;
    ping.writeInterfaceToken(IBase::descriptor);
    EXPECT_EQ(this->stub->transact(IBinder::PING_TRANSACTION, ping, &pong, 0), ::android::OK);
    EXPECT_EQ(this->impl->log.size(), 0u);
}

TYPED_TEST(DispatchTest, AModeThatDoesNotMatchIsRefusedWithNothingReadCalledOrWritten) {
    const bool oneway = Shape<TypeParam>::oneway;
    for (uint32_t code = 1; code <= Shape<TypeParam>::methods; ++code) {
        for (uint32_t wrongFlags :
             oneway ? std::vector<uint32_t>{0, 2} : std::vector<uint32_t>{1, 3}) {
            SCOPED_TRACE(::testing::Message() << "code " << code << " flags " << wrongFlags);
            Parcel data, reply;
            data.writeInterfaceToken(TypeParam::descriptor);
            data.writeUint32(1);
            TraceCapture trace;
            EXPECT_EQ(this->stub->transact(code, data, &reply, wrongFlags),
                      ::android::UNKNOWN_ERROR);
            EXPECT_EQ(data.dataPosition(), 0u) << "nothing was read";
            EXPECT_EQ(reply.dataSize(), 0u) << "nothing was written";
            EXPECT_TRUE(trace.allSections().empty());
        }
    }
    EXPECT_EQ(this->impl->log.size(), 0u);
}

TYPED_TEST(DispatchTest, AForeignTokenIsBadTypeForEveryCode) {
    for (uint32_t code = 1; code <= Shape<TypeParam>::methods; ++code) {
        Parcel data, reply;
        data.writeInterfaceToken(IBase::descriptor);
        EXPECT_EQ(this->stub->transact(code, data, &reply, Shape<TypeParam>::oneway ? 1 : 0),
                  ::android::BAD_TYPE);
    }
    EXPECT_EQ(this->impl->log.size(), 0u);
}

// A caller may be woken as soon as the stub hands the reply over, so the
// stub's "::server" section must have ended by then, for every two-way
// method: those with one result and those with a result callback hand the
// reply over themselves, from inside the call.
TEST(StubTraceOrder, TheServerSectionHasEndedWhenTheReplyIsHandedOver) {
    for (const RequestForm& form : requestForms()) {
        if (form.oneway()) continue;
        SCOPED_TRACE(form.name);
        RecordingSet set;
        sp<IBinder> stub = set.stub(form.interfaceIndex);
        Parcel data, reply;
        ASSERT_EQ(data.setFromByteForm(form.bytes.data(), form.bytes.size(), {}, nullptr),
                  ::android::OK);

        TraceCapture trace;
        int handedOver = 0;
        std::vector<::android::trace_recorder::Event> atReply;
        EXPECT_EQ(stub->transact(form.code, data, &reply, form.flags,
                                 [&](const Parcel&) {
                                     ++handedOver;
                                     atReply = ::android::trace_recorder::snapshot();
                                 }),
                  ::android::OK);
        trace.stop();
        EXPECT_EQ(handedOver, 1);

        const std::string server = std::string("HIDL::") + interfaceName(form.interfaceIndex) +
                                   form.name.substr(form.name.find("::")) + "::server";
        int open = 0;
        bool begun = false;
        for (const auto& e : atReply) {
            if (e.begin) begun = begun || e.name == server;
            open += e.begin ? 1 : -1;
        }
        EXPECT_TRUE(begun) << server << " had not begun when the reply was handed over";
        EXPECT_EQ(open, 0) << "a section was still open when the reply was handed over";
    }
}

}  // namespace
}  // namespace fptest
