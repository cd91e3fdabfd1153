// A local object that records the transactions it receives and answers as a
// test says, plus readers that check a request value by value. Put behind a
// LoopbackBinder it shows exactly what a proxy sends.
#pragma once

#include <hidl/HidlBinderSupport.h>
#include <hwbinder/Binder.h>

#include "FrameTestSupport.h"

namespace fptest {

class WireProbe : public ::android::hardware::BHwBinder {
public:
    // Reads and checks the request (in order).
    std::function<void(const Parcel&)> check;
    // Writes the reply (default: an OK status alone).
    std::function<void(Parcel*)> reply = [](Parcel* r) {
        (void)::android::hardware::writeToParcel(Status::ok(), r);
    };
    std::atomic<uint32_t> lastCode{0};
    std::atomic<uint32_t> lastFlags{0};
    std::atomic<int> count{0};

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* replyParcel, uint32_t flags,
                        TransactCallback cb) override {
        lastCode = code;
        lastFlags = flags;
        ++count;
        if (check) check(data);
        if (reply) reply(replyParcel);
        if (cb) cb(*replyParcel);
        return ::android::OK;
    }
};

// Request readers: each reads one value and checks it (gtest failures).
void expectToken(const Parcel& p, const char* descriptor);
void expectU32(const Parcel& p, uint32_t v);
void expectI32(const Parcel& p, int32_t v);
void expectI64(const Parcel& p, int64_t v);
void expectU8(const Parcel& p, uint8_t v);
void expectNullBinder(const Parcel& p);
void expectBinder(const Parcel& p);
template <typename E>
void expectVec(const Parcel& p, const std::vector<E>& expected) {
    size_t parent;
    const void* header = nullptr;
    ASSERT_EQ(p.readBuffer(sizeof(hidl_vec<E>), &parent, &header), ::android::OK);
    const auto* vec = static_cast<const hidl_vec<E>*>(header);
    size_t child;
    ASSERT_EQ(::android::hardware::readEmbeddedFromParcel(*vec, p, parent, 0, &child),
              ::android::OK);
    EXPECT_EQ(std::vector<E>(vec->begin(), vec->end()), expected);
}
// Nothing is left to read.
void expectEnd(const Parcel& p);

// One call of a wire table: how to make it on a proxy over a binder, what
// its request must hold, and what the implementation must receive.
struct WireCase {
    std::string name;
    std::string interfaceName;  // for the section names
    std::string method;
    std::function<void(const sp<IBinder>& binder)> invoke;
    uint32_t code;
    uint32_t flags;
    std::function<void(const Parcel&)> request;
    Call received;
    // What a probe answers a two-way call with (default: an OK status and an int32 0).
    std::function<void(Parcel*)> reply = nullptr;
};

// Makes the call on a proxy over a loopback to a probe: checks code, flags,
// the request value by value, and the client section.
void checkRequestLayout(const WireCase& c);
// Makes the call on a proxy over a loopback to `stub`: the implementation
// behind it (whose calls `log` records) receives exactly c.received, inside
// the server section.
void checkDelivery(const WireCase& c, const sp<IBinder>& stub, const CallLog& log);

// A probe answer: an OK status and one int32.
std::function<void(Parcel*)> okWithInt32(int32_t value);

}  // namespace fptest
