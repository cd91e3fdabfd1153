#include "WireProbe.h"

namespace fptest {

void expectToken(const Parcel& p, const char* descriptor) {
    EXPECT_TRUE(p.enforceInterface(descriptor)) << "interface token " << descriptor;
}

void expectU32(const Parcel& p, uint32_t v) {
    uint32_t got = 0;
    ASSERT_EQ(p.readUint32(&got), ::android::OK);
    EXPECT_EQ(got, v);
}

void expectI32(const Parcel& p, int32_t v) {
    int32_t got = 0;
    ASSERT_EQ(p.readInt32(&got), ::android::OK);
    EXPECT_EQ(got, v);
}

void expectI64(const Parcel& p, int64_t v) {
    int64_t got = 0;
    ASSERT_EQ(p.readInt64(&got), ::android::OK);
    EXPECT_EQ(got, v);
}

void expectU8(const Parcel& p, uint8_t v) {
    uint8_t got = 0;
    ASSERT_EQ(p.readUint8(&got), ::android::OK);
    EXPECT_EQ(got, v);
}

void expectNullBinder(const Parcel& p) {
    sp<IBinder> b;
    ASSERT_EQ(p.readNullableStrongBinder(&b), ::android::OK);
    EXPECT_EQ(b, nullptr);
}

void expectBinder(const Parcel& p) {
    sp<IBinder> b;
    ASSERT_EQ(p.readNullableStrongBinder(&b), ::android::OK);
    EXPECT_NE(b, nullptr);
}

void expectEnd(const Parcel& p) {
    EXPECT_EQ(p.dataAvail(), 0u) << "the request holds nothing more";
}

}  // namespace fptest
