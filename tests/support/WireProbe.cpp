/*
 * Checks single calls against a table case from both ends of the transport. One check puts a
 * recording probe behind the proxy and reads the request value by value; the other puts a real
 * stub there and looks at what the implementation logged. The readers share the parcel's read
 * position, so a case must call them in the order in which the proxy writes.
 */
#include "WireProbe.h"

namespace fptest {

void expectToken(const Parcel& p, const char* descriptor) {
    EXPECT_TRUE(p.enforceInterface(descriptor)) << "interface token " << descriptor;
}

void expectU32(const Parcel& p, uint32_t v) {
    uint32_t got = 0;
    // ASSERT_EQ leaves only this helper: after a failed read the caller's next readers still run.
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

std::function<void(Parcel*)> okWithInt32(int32_t value) {
    return [value](Parcel* r) {
        (void)::android::hardware::writeToParcel(Status::ok(), r);
        r->writeInt32(value);
    };
}

void checkRequestLayout(const WireCase& c) {
    SCOPED_TRACE(c.name);
    sp<WireProbe> probe = new WireProbe();
    probe->check = c.request;
    probe->reply = c.reply ? c.reply : okWithInt32(0);
    TraceCapture trace;
    c.invoke(new LoopbackBinder(probe));
    // lastCode and lastFlags hold just the latest transaction, so exactly one must have arrived
    // for them to describe this call.
    EXPECT_EQ(probe->count, 1);
    EXPECT_EQ(probe->lastCode, c.code);
    EXPECT_EQ(probe->lastFlags, c.flags);
    auto sections = trace.balancedSections();
    EXPECT_EQ(sections[currentTid()],
              std::vector<std::string>{"HIDL::" + c.interfaceName + "::" + c.method + "::client"});
}

void checkDelivery(const WireCase& c, const sp<IBinder>& stub, const CallLog& log) {
    SCOPED_TRACE(c.name);
    const size_t before = log.size();
    TraceCapture trace;
    c.invoke(new LoopbackBinder(stub));
    const auto calls = log.calls();
    // The log may already hold earlier calls: with 3 before, 4 are expected. Stopping here also
    // keeps back() off an empty list.
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back(), c.received);
    const auto names = trace.allSections();
    const std::string server = "HIDL::" + c.interfaceName + "::" + c.method + "::server";
    EXPECT_NE(std::find(names.begin(), names.end(), server), names.end()) << server;
    trace.balancedSections();
}

}  // namespace fptest
