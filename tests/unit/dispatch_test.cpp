// Every stub's dispatch: its own codes only in their own mode, everything
// else to the base stub.
#include <gtest/gtest.h>

#include "AllImpls.h"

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

}  // namespace
}  // namespace fptest
