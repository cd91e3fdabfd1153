// HIDL values in parcels: vectors, strings, handles and Status, through the
// templates and functions of hidl/HidlBinderSupport.h, in memory and through
// the byte form.
#include <gtest/gtest.h>

#include <hidl/HidlBinderSupport.h>
#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <hwbinder/Parcel.h>

#include "ParcelTestSupport.h"
#include "ParcelWire.h"

namespace android {
namespace hardware {
namespace {

using test::getAt;
using test::readVec;
using test::setAt;
using test::writeVec;

status_t writeStrings(const hidl_vec<hidl_string>& vec, Parcel* p) {
    size_t elements;
    status_t err = writeVec(vec, p, &elements);
    for (size_t i = 0; err == OK && i < vec.size(); ++i) {
        err = writeEmbeddedToParcel(vec[i], p, elements, i * sizeof(hidl_string));
    }
    return err;
}

status_t readStrings(const Parcel& p, const hidl_vec<hidl_string>** out) {
    size_t elements;
    status_t err = readVec(p, out, &elements);
    for (size_t i = 0; err == OK && i < (*out)->size(); ++i) {
        err = readEmbeddedFromParcel((**out)[i], p, elements, i * sizeof(hidl_string));
    }
    return err;
}

using HidlValues = test::ParcelPathTest;
INSTANTIATE_TEST_SUITE_P(Paths, HidlValues, test::kPaths, test::pathName);

TEST_P(HidlValues, VectorsRoundTrip) {
    hidl_vec<uint8_t> bytes{1, 2, 3, 250};
    hidl_vec<int32_t> ints{-1, 0, 1 << 30};
    hidl_vec<int32_t> empty;
    Parcel p;
    size_t h;
    ASSERT_EQ(OK, writeVec(bytes, &p, &h));
    ASSERT_EQ(OK, writeVec(ints, &p, &h));
    ASSERT_EQ(OK, writeVec(empty, &p, &h));
    EXPECT_EQ(6u, p.objectsCount());  // the empty vector has both buffers too

    const Parcel& r = deliver(p);
    const hidl_vec<uint8_t>* gotBytes = nullptr;
    const hidl_vec<int32_t>* gotInts = nullptr;
    const hidl_vec<int32_t>* gotEmpty = nullptr;
    ASSERT_EQ(OK, readVec(r, &gotBytes, &h));
    ASSERT_EQ(OK, readVec(r, &gotInts, &h));
    ASSERT_EQ(OK, readVec(r, &gotEmpty, &h));
    EXPECT_EQ(bytes, *gotBytes);
    EXPECT_EQ(ints, *gotInts);
    EXPECT_EQ(0u, gotEmpty->size());
    EXPECT_EQ(0u, r.dataAvail());
    if (received()) {
        // The headers refer to their elements inside the received parcel.
        EXPECT_TRUE(test::pointsIntoItsParcel(gotBytes));
        EXPECT_TRUE(test::pointsIntoItsParcel(gotInts));
        EXPECT_NE(ints.data(), gotInts->data());
    } else {
        EXPECT_EQ(ints.data(), gotInts->data());
    }
}

TEST_P(HidlValues, StringVectorRoundTrip) {
    hidl_vec<hidl_string> chain{"pkg@1.0::IFoo", "", "android.hidl.base@1.0::IBase"};
    Parcel p;
    ASSERT_EQ(OK, writeStrings(chain, &p));
    const Parcel& r = deliver(p);
    const hidl_vec<hidl_string>* got = nullptr;
    ASSERT_EQ(OK, readStrings(r, &got));
    EXPECT_EQ(chain, *got);
    EXPECT_STREQ("", (*got)[1].c_str());
    EXPECT_EQ(0u, r.dataAvail());
}

TEST_P(HidlValues, HandleRoundTrip) {
    native_handle_t* nh = native_handle_create(1, 2);
    nh->data[0] = test::newFd();
    nh->data[1] = 11;
    nh->data[2] = 12;
    hidl_handle handle(nh);
    hidl_handle none;
    Parcel p;
    size_t h1, h2;
    ASSERT_EQ(OK, p.writeBuffer(&handle, sizeof(handle), &h1));
    ASSERT_EQ(OK, writeEmbeddedToParcel(handle, &p, h1, 0));
    ASSERT_EQ(OK, p.writeBuffer(&none, sizeof(none), &h2));
    ASSERT_EQ(OK, writeEmbeddedToParcel(none, &p, h2, 0));

    const Parcel& r = deliver(p);
    const void* out;
    size_t h;
    ASSERT_EQ(OK, r.readBuffer(sizeof(hidl_handle), &h, &out));
    const auto* got = static_cast<const hidl_handle*>(out);
    ASSERT_EQ(OK, readEmbeddedFromParcel(*got, r, h, 0));
    ASSERT_NE(nullptr, got->getNativeHandle());
    EXPECT_EQ(1, got->getNativeHandle()->numFds);
    EXPECT_EQ(12, got->getNativeHandle()->data[2]);
    EXPECT_EQ(received(), got->getNativeHandle() != nh);
    ASSERT_EQ(OK, r.readBuffer(sizeof(hidl_handle), &h, &out));
    got = static_cast<const hidl_handle*>(out);
    ASSERT_EQ(OK, readEmbeddedFromParcel(*got, r, h, 0));
    EXPECT_EQ(nullptr, got->getNativeHandle());
    native_handle_close(nh);
    native_handle_delete(nh);
}

TEST_P(HidlValues, StatusRoundTrip) {
    const Status statuses[] = {
            Status::ok(),
            Status::fromExceptionCode(Status::EX_ILLEGAL_ARGUMENT, "bad argument"),
            Status::fromExceptionCode(Status::EX_NULL_POINTER),
            Status::fromStatusT(DEAD_OBJECT),
            Status::fromExceptionCode(Status::EX_TRANSACTION_FAILED, "queue full"),
    };
    Parcel p;
    for (const Status& s : statuses) ASSERT_EQ(OK, writeToParcel(s, &p));
    const Parcel& r = deliver(p);
    for (const Status& s : statuses) {
        SCOPED_TRACE(s.description());
        Status got = Status::fromExceptionCode(Status::EX_SECURITY, "stale");
        ASSERT_EQ(OK, readFromParcel(&got, r));
        EXPECT_EQ(s.exceptionCode(), got.exceptionCode());
        EXPECT_EQ(s.transactionError(), got.transactionError());
        EXPECT_EQ(s.exceptionMessage(), got.exceptionMessage());
    }
    EXPECT_EQ(0u, r.dataAvail());
}

TEST(StatusLayout, OkIsOneInt) {
    Parcel p;
    ASSERT_EQ(OK, writeToParcel(Status::ok(), &p));
    EXPECT_EQ(4u, p.dataSize());
    Parcel q;
    ASSERT_EQ(OK, writeToParcel(Status::fromStatusT(DEAD_OBJECT), &q));
    q.setDataPosition(0);
    int32_t ex, err;
    ASSERT_EQ(OK, q.readInt32(&ex));
    ASSERT_EQ(OK, q.readInt32(&err));
    EXPECT_EQ(Status::EX_TRANSACTION_FAILED, ex);
    EXPECT_EQ(DEAD_OBJECT, err);
    EXPECT_STREQ("", q.readCString());
}

TEST(StatusLayout, UnknownLayoutsAreRefused) {
    struct Case {
        const char* name;
        std::function<void(Parcel*)> write;
    };
    const Case cases[] = {
            {"empty", [](Parcel*) {}},
            {"exception without the rest", [](Parcel* p) { p->writeInt32(Status::EX_SECURITY); }},
            {"no message", [](Parcel* p) {
                 p->writeInt32(Status::EX_SECURITY);
                 p->writeInt32(0);
             }},
            {"message without NUL", [](Parcel* p) {
                 p->writeInt32(Status::EX_SECURITY);
                 p->writeInt32(0);
                 p->write("abcd", 4);
             }},
            {"unknown exception", [](Parcel* p) {
                 p->writeInt32(42);
                 p->writeInt32(0);
                 p->writeCString("");
             }},
            {"error code without a failed transaction", [](Parcel* p) {
                 p->writeInt32(Status::EX_ILLEGAL_STATE);
                 p->writeInt32(DEAD_OBJECT);
                 p->writeCString("");
             }},
            {"failed transaction with error OK", [](Parcel* p) {
                 p->writeInt32(Status::EX_TRANSACTION_FAILED);
                 p->writeInt32(OK);
                 p->writeCString("");
             }},
            {"a binder where the status is", [](Parcel* p) { p->writeStrongBinder(nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parcel p;
        c.write(&p);
        p.setDataPosition(0);
        Status s = Status::fromExceptionCode(Status::EX_SECURITY, "untouched");
        EXPECT_NE(OK, readFromParcel(&s, p));
        EXPECT_EQ(0u, p.dataPosition());
        EXPECT_EQ("untouched", s.exceptionMessage());
    }
}

// A peer's header claims more than its buffer holds: refused before reading.
TEST(HidlValuesReceived, HeadersClaimingMoreThanTheirBuffersAreRefused) {
    hidl_string text("abc");
    hidl_vec<int32_t> ints{1, 2};
    Parcel p;
    size_t h;
    ASSERT_EQ(OK, p.writeBuffer(&text, sizeof(text), &h));
    ASSERT_EQ(OK, writeEmbeddedToParcel(text, &p, h, 0));
    ASSERT_EQ(OK, writeVec(ints, &p, &h));
    std::vector<uint8_t> good;
    std::vector<int> fds;
    ASSERT_EQ(OK, p.appendByteForm(&good, &fds, nullptr));
    const test::FormMap m(good);
    const size_t textHeader = m.bufferOffset;       // hidl_string copy
    const size_t textChars = textHeader + 16;       // "abc\0", padded to 8
    const size_t intsHeader = textChars + 8;        // hidl_vec copy

    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>*)> corrupt;
        bool stringFails;
        bool vectorFails;
    };
    const Case cases[] = {
            {"string size huge", [&](std::vector<uint8_t>* b) { setAt<uint32_t>(b, textHeader + 8, 0xffffffff); }, true, false},
            {"string size one more", [&](std::vector<uint8_t>* b) { setAt<uint32_t>(b, textHeader + 8, 4); }, true, false},
            {"string without its NUL", [&](std::vector<uint8_t>* b) { (*b)[textChars + 3] = 'd'; }, true, false},
            {"vector count huge", [&](std::vector<uint8_t>* b) { setAt<uint32_t>(b, intsHeader + 8, 0x40000001); }, false, true},
            {"vector count one more", [&](std::vector<uint8_t>* b) { setAt<uint32_t>(b, intsHeader + 8, 3); }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        c.corrupt(&bytes);
        Parcel r;
        ASSERT_EQ(OK, r.setFromByteForm(bytes.data(), bytes.size(), {}, nullptr));
        const void* out;
        ASSERT_EQ(OK, r.readBuffer(sizeof(hidl_string), &h, &out));
        EXPECT_EQ(c.stringFails, readEmbeddedFromParcel(*static_cast<const hidl_string*>(out), r,
                                                        h, 0) != OK);
        if (c.stringFails) continue;
        const hidl_vec<int32_t>* vec = nullptr;
        EXPECT_EQ(c.vectorFails, readVec(r, &vec, &h) != OK);
    }
}

}  // namespace
}  // namespace hardware
}  // namespace android
