// Parcel writes and reads: every pair round trips, in memory and through the
// byte form; wrong reads fail without moving the position.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include <hwbinder/Binder.h>
#include <hwbinder/Parcel.h>

#include "ParcelTestSupport.h"
#include "ParcelWire.h"

namespace android {
namespace hardware {
namespace {

using test::crossOver;
using test::TableTranslator;

using ParcelPath = test::ParcelPathTest;
INSTANTIATE_TEST_SUITE_P(Paths, ParcelPath, test::kPaths, test::pathName);

TEST_P(ParcelPath, PlainValuesRoundTrip) {
    Parcel p;
    const uint8_t raw[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(OK, p.writeInterfaceToken("pkg@1.0::IFoo"));
    ASSERT_EQ(OK, p.writeInt8(-5));
    ASSERT_EQ(OK, p.writeUint8(250));
    ASSERT_EQ(OK, p.writeInt16(-300));
    ASSERT_EQ(OK, p.writeUint16(65000));
    ASSERT_EQ(OK, p.writeInt32(std::numeric_limits<int32_t>::min()));
    ASSERT_EQ(OK, p.writeUint32(std::numeric_limits<uint32_t>::max()));
    ASSERT_EQ(OK, p.writeInt64(std::numeric_limits<int64_t>::min()));
    ASSERT_EQ(OK, p.writeUint64(0x0123456789abcdefULL));
    ASSERT_EQ(OK, p.writeFloat(1.5f));
    ASSERT_EQ(OK, p.writeDouble(-2.25));
    ASSERT_EQ(OK, p.writeBool(true));
    ASSERT_EQ(OK, p.writeBool(false));
    ASSERT_EQ(OK, p.writeCString("hello"));
    ASSERT_EQ(OK, p.writeCString(""));
    ASSERT_EQ(OK, p.writeString(std::string("a\0b", 3)));
    ASSERT_EQ(OK, p.write(raw, sizeof(raw)));
    ASSERT_EQ(OK, p.writeInt32(42));

    const Parcel& r = deliver(p);
    EXPECT_TRUE(r.enforceInterface("pkg@1.0::IFoo"));
    int8_t i8;
    uint8_t u8;
    int16_t i16;
    uint16_t u16;
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    uint64_t u64;
    float f;
    double d;
    bool b1, b2;
    std::string s;
    uint8_t rawOut[5];
    ASSERT_EQ(OK, r.readInt8(&i8));
    EXPECT_EQ(-5, i8);
    ASSERT_EQ(OK, r.readUint8(&u8));
    EXPECT_EQ(250, u8);
    ASSERT_EQ(OK, r.readInt16(&i16));
    EXPECT_EQ(-300, i16);
    ASSERT_EQ(OK, r.readUint16(&u16));
    EXPECT_EQ(65000, u16);
    ASSERT_EQ(OK, r.readInt32(&i32));
    EXPECT_EQ(std::numeric_limits<int32_t>::min(), i32);
    ASSERT_EQ(OK, r.readUint32(&u32));
    EXPECT_EQ(std::numeric_limits<uint32_t>::max(), u32);
    ASSERT_EQ(OK, r.readInt64(&i64));
    EXPECT_EQ(std::numeric_limits<int64_t>::min(), i64);
    ASSERT_EQ(OK, r.readUint64(&u64));
    EXPECT_EQ(0x0123456789abcdefULL, u64);
    ASSERT_EQ(OK, r.readFloat(&f));
    EXPECT_EQ(1.5f, f);
    ASSERT_EQ(OK, r.readDouble(&d));
    EXPECT_EQ(-2.25, d);
    ASSERT_EQ(OK, r.readBool(&b1));
    ASSERT_EQ(OK, r.readBool(&b2));
    EXPECT_TRUE(b1);
    EXPECT_FALSE(b2);
    const char* hello = r.readCString();
    ASSERT_NE(nullptr, hello);
    EXPECT_STREQ("hello", hello);
    const char* empty = r.readCString();
    ASSERT_NE(nullptr, empty);
    EXPECT_STREQ("", empty);
    ASSERT_EQ(OK, r.readString(&s));
    EXPECT_EQ(std::string("a\0b", 3), s);
    ASSERT_EQ(OK, r.read(rawOut, sizeof(rawOut)));
    EXPECT_EQ(0, memcmp(raw, rawOut, sizeof(raw)));
    ASSERT_EQ(OK, r.readInt32(&i32));
    EXPECT_EQ(42, i32);
    EXPECT_EQ(0u, r.dataAvail());
    EXPECT_EQ(NOT_ENOUGH_DATA, r.readInt32(&i32));
}

TEST(ParcelLayout, NarrowValuesAndStringsArePaddedWithZeros) {
    Parcel p;
    ASSERT_EQ(OK, p.writeUint8(0xff));
    ASSERT_EQ(OK, p.writeInt16(-1));
    ASSERT_EQ(OK, p.writeBool(true));
    ASSERT_EQ(OK, p.writeCString("abc"));
    ASSERT_EQ(OK, p.writeCString("abcd"));
    const std::vector<uint8_t> expected = {0xff, 0, 0, 0, 0xff, 0xff, 0,   0,   1,   0,
                                           0,    0, 'a', 'b', 'c', 0,   'a', 'b', 'c', 'd',
                                           0,    0, 0,   0};
    ASSERT_EQ(expected.size(), p.dataSize());
    EXPECT_EQ(expected, std::vector<uint8_t>(p.data(), p.data() + p.dataSize()));
}

TEST(ParcelLayout, PositionCapacityAndFreeData) {
    Parcel p;
    EXPECT_EQ(0u, p.dataSize());
    ASSERT_EQ(OK, p.writeInt32(1));
    ASSERT_EQ(OK, p.writeInt32(2));
    p.setDataPosition(100);
    EXPECT_EQ(8u, p.dataPosition());  // clamped to the end
    p.setDataPosition(4);
    int32_t v;
    ASSERT_EQ(OK, p.readInt32(&v));
    EXPECT_EQ(2, v);

    ASSERT_EQ(OK, p.setDataCapacity(4096));
    EXPECT_GE(p.dataCapacity(), 4096u);
    EXPECT_EQ(8u, p.dataSize());
    EXPECT_EQ(BAD_VALUE, p.setDataCapacity(Parcel::kMaxByteFormSize + 1));

    ASSERT_EQ(OK, p.writeStrongBinder(new BHwBinder()));
    p.freeData();
    EXPECT_EQ(0u, p.dataSize());
    EXPECT_EQ(0u, p.dataPosition());
    EXPECT_EQ(0u, p.objectsCount());
    ASSERT_EQ(OK, p.writeInt32(3));
    p.setDataPosition(0);
    ASSERT_EQ(OK, p.readInt32(&v));
    EXPECT_EQ(3, v);
}

TEST(ParcelLayout, GrowsPastTheInlineStorage) {
    Parcel p;
    for (int32_t i = 0; i < 1000; ++i) ASSERT_EQ(OK, p.writeInt32(i));
    for (int i = 0; i < 40; ++i) ASSERT_EQ(OK, p.writeStrongBinder(nullptr));
    p.setDataPosition(0);
    for (int32_t i = 0; i < 1000; ++i) {
        int32_t v;
        ASSERT_EQ(OK, p.readInt32(&v));
        ASSERT_EQ(i, v);
    }
    EXPECT_EQ(40u, p.objectsCount());
}

TEST(ParcelLayout, StreamLargerThanAByteFormIsRefused) {
    Parcel p;
    std::vector<uint8_t> big(Parcel::kMaxByteFormSize);
    EXPECT_EQ(BAD_VALUE, p.write(big.data(), big.size() + 1));
    EXPECT_EQ(0u, p.dataSize());
    EXPECT_EQ(BAD_VALUE, p.writeBuffer(big.data(), Parcel::kMaxByteFormSize + 1, nullptr));
    EXPECT_EQ(0u, p.objectsCount());
}

TEST_P(ParcelPath, BindersRoundTrip) {
    sp<IBinder> a = new BHwBinder();
    sp<IBinder> b = new BHwBinder();
    Parcel p;
    ASSERT_EQ(OK, p.writeStrongBinder(a));
    ASSERT_EQ(OK, p.writeStrongBinder(nullptr));
    ASSERT_EQ(OK, p.writeStrongBinder(b));
    ASSERT_EQ(OK, p.writeStrongBinder(a));
    EXPECT_EQ(4u, p.objectsCount());

    const Parcel& r = deliver(p);
    sp<IBinder> got;
    ASSERT_EQ(OK, r.readStrongBinder(&got));
    EXPECT_EQ(a, got);
    // A null binder: refused by the strict read, which leaves it in place.
    const size_t pos = r.dataPosition();
    EXPECT_EQ(UNEXPECTED_NULL, r.readStrongBinder(&got));
    EXPECT_EQ(pos, r.dataPosition());
    ASSERT_EQ(OK, r.readNullableStrongBinder(&got));
    EXPECT_EQ(nullptr, got);
    ASSERT_EQ(OK, r.readNullableStrongBinder(&got));
    EXPECT_EQ(b, got);
    ASSERT_EQ(OK, r.readStrongBinder(&got));
    EXPECT_EQ(a, got);
}

TEST(ParcelBinders, ParcelHoldsAStrongReference) {
    wp<IBinder> weak;
    {
        Parcel p;
        {
            sp<IBinder> binder = new BHwBinder();
            weak = binder;
            ASSERT_EQ(OK, p.writeStrongBinder(binder));
        }
        EXPECT_NE(nullptr, weak.promote());
    }
    EXPECT_EQ(nullptr, weak.promote());
}

TEST(ParcelTokens, EnforceInterface) {
    Parcel p;
    ASSERT_EQ(OK, p.writeInterfaceToken("pkg@1.0::IFoo"));
    ASSERT_EQ(OK, p.writeInt32(7));
    p.setDataPosition(0);
    EXPECT_FALSE(p.enforceInterface("pkg@1.0::IBar"));
    EXPECT_FALSE(p.enforceInterface("pkg@1.0::IFo"));
    EXPECT_FALSE(p.enforceInterface(nullptr));
    EXPECT_EQ(0u, p.dataPosition());
    EXPECT_TRUE(p.enforceInterface("pkg@1.0::IFoo"));
    int32_t v;
    ASSERT_EQ(OK, p.readInt32(&v));
    EXPECT_EQ(7, v);

    Parcel none;
    EXPECT_FALSE(none.enforceInterface("pkg@1.0::IFoo"));
}

// A parcel with plain values around each kind of object, and reads that do
// not fit what is at the position.
TEST_P(ParcelPath, WrongReadsFailAndLeaveThePositionUsable) {
    uint64_t header[2] = {0, 0};
    Parcel p;
    ASSERT_EQ(OK, p.writeInt32(1));                  // 0
    ASSERT_EQ(OK, p.writeStrongBinder(nullptr));     // 4..20
    ASSERT_EQ(OK, p.writeUint32(256));               // 20
    ASSERT_EQ(OK, p.writeUint32(2));                 // 24
    size_t handle;
    ASSERT_EQ(OK, p.writeBuffer(header, sizeof(header), &handle));  // 28..68
    ASSERT_EQ(OK, p.writeUint32(3));                 // 68: a string of 3...
    ASSERT_EQ(OK, p.write("abcd", 4));               // 72: ...without its NUL
    ASSERT_EQ(OK, p.writeUint32(wire::OBJECT_BINDER));  // 76..92: looks like a binder
    ASSERT_EQ(OK, p.writeUint32(BinderTranslator::KIND_NULL));
    ASSERT_EQ(OK, p.writeUint64(0));
    const uint32_t shortBuffer = sizeof(native_handle_t);  // a plausible version field
    size_t shortHandle;
    ASSERT_EQ(OK, p.writeBuffer(&shortBuffer, sizeof(shortBuffer), &shortHandle));  // 92..132
    ASSERT_EQ(OK, p.write("abcd", 4));               // 132: no NUL before the end
    const Parcel& r = deliver(p);

    struct Case {
        const char* name;
        size_t pos;
        std::function<status_t(const Parcel&)> read;
        status_t expected;
    };
    int32_t i32;
    int64_t i64;
    uint8_t u8;
    bool b;
    std::string s;
    sp<IBinder> binder;
    const void* buf;
    size_t h;
    const native_handle_t* nh;
    static uint8_t sink[16];
    const Case cases[] = {
            {"read of a huge length", 0,
             [&](const Parcel& q) { return q.read(sink, SIZE_MAX); }, NOT_ENOUGH_DATA},
            {"int64 running into a binder", 0, [&](const Parcel& q) { return q.readInt64(&i64); },
             BAD_TYPE},
            {"binder read at an int", 0,
             [&](const Parcel& q) { return q.readNullableStrongBinder(&binder); }, BAD_TYPE},
            {"buffer read at an int", 0,
             [&](const Parcel& q) { return q.readBuffer(16, &h, &buf); }, BAD_TYPE},
            {"int read at a binder", 4, [&](const Parcel& q) { return q.readInt32(&i32); },
             BAD_TYPE},
            {"int read inside a binder", 8, [&](const Parcel& q) { return q.readInt32(&i32); },
             BAD_TYPE},
            {"buffer read at a binder", 4,
             [&](const Parcel& q) { return q.readBuffer(16, &h, &buf); }, BAD_TYPE},
            {"native handle read at a binder", 4,
             [&](const Parcel& q) { return q.readNullableNativeHandleNoDup(&nh); }, BAD_TYPE},
            {"uint8 whose padding is not zero", 20,
             [&](const Parcel& q) { return q.readUint8(&u8); }, BAD_VALUE},
            {"bool that is neither 0 nor 1", 24, [&](const Parcel& q) { return q.readBool(&b); },
             BAD_VALUE},
            {"string longer than the data", 24,
             [&](const Parcel& q) { return q.readString(&s); }, BAD_TYPE},
            {"binder read at a buffer", 28,
             [&](const Parcel& q) { return q.readNullableStrongBinder(&binder); }, BAD_TYPE},
            {"buffer of another size", 28,
             [&](const Parcel& q) { return q.readBuffer(8, &h, &buf); }, BAD_VALUE},
            {"top-level buffer read as embedded", 28,
             [&](const Parcel& q) { return q.readNullableEmbeddedBuffer(16, &h, 0, 0, &buf); },
             BAD_VALUE},
            {"native handle read at a plain buffer", 28,
             [&](const Parcel& q) { return q.readNativeHandleNoDup(&nh); }, BAD_VALUE},
            {"string without its NUL", 68, [&](const Parcel& q) { return q.readString(&s); },
             BAD_VALUE},
            {"binder forged in plain data", 76,
             [&](const Parcel& q) { return q.readNullableStrongBinder(&binder); }, BAD_TYPE},
            {"native handle read at a short buffer", 92,
             [&](const Parcel& q) { return q.readNullableNativeHandleNoDup(&nh); }, BAD_VALUE},
            {"int64 past the end", 132, [&](const Parcel& q) { return q.readInt64(&i64); },
             NOT_ENOUGH_DATA},
            {"binder at the end", 136,
             [&](const Parcel& q) { return q.readNullableStrongBinder(&binder); },
             NOT_ENOUGH_DATA},
            {"int at the end", 136, [&](const Parcel& q) { return q.readInt32(&i32); },
             NOT_ENOUGH_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r.setDataPosition(c.pos);
        EXPECT_EQ(c.expected, c.read(r));
        EXPECT_EQ(c.pos, r.dataPosition());
    }
    // C strings that do not end before an object or the end of the data.
    r.setDataPosition(132);
    EXPECT_EQ(nullptr, r.readCString());
    EXPECT_EQ(132u, r.dataPosition());
    r.setDataPosition(4);
    EXPECT_EQ(nullptr, r.readCString());
    EXPECT_EQ(4u, r.dataPosition());

    // After all that, the right reads in the right order still work.
    r.setDataPosition(0);
    uint32_t u32;
    ASSERT_EQ(OK, r.readInt32(&i32));
    EXPECT_EQ(1, i32);
    ASSERT_EQ(OK, r.readNullableStrongBinder(&binder));
    ASSERT_EQ(OK, r.readUint32(&u32));
    EXPECT_EQ(256u, u32);
    ASSERT_EQ(OK, r.readUint32(&u32));
    ASSERT_EQ(OK, r.readBuffer(16, &h, &buf));
    EXPECT_EQ(handle, h);
}

TEST_P(ParcelPath, NestedBuffersRoundTrip) {
    // A header that points at its elements, as a hidl_vec does.
    struct Header {
        const void* data;
        uint64_t count;
    };
    const int32_t elements[3] = {10, 20, 30};
    Header header{elements, 3};
    Header empty{nullptr, 0};
    Parcel p;
    size_t parent, child, emptyParent, emptyChild;
    ASSERT_EQ(OK, p.writeBuffer(&header, sizeof(header), &parent));
    ASSERT_EQ(OK, p.writeEmbeddedBuffer(elements, sizeof(elements), &child, parent, 0));
    ASSERT_EQ(OK, p.writeBuffer(&empty, sizeof(empty), &emptyParent));
    ASSERT_EQ(OK, p.writeEmbeddedBuffer(nullptr, 0, &emptyChild, emptyParent, 0));
    EXPECT_EQ(0u, parent);
    EXPECT_EQ(1u, child);
    EXPECT_EQ(2u, emptyParent);
    EXPECT_EQ(3u, emptyChild);

    const Parcel& r = deliver(p);
    const void* out;
    size_t h;
    ASSERT_EQ(OK, r.readBuffer(sizeof(Header), &h, &out));
    EXPECT_EQ(parent, h);
    const auto* got = static_cast<const Header*>(out);
    const void* elems;
    const size_t pos = r.dataPosition();
    EXPECT_EQ(BAD_VALUE, r.readBuffer(sizeof(elements), &h, &elems));  // it has a parent
    EXPECT_EQ(BAD_VALUE, r.readEmbeddedBuffer(sizeof(elements), &h, parent, 8, &elems));
    EXPECT_EQ(BAD_VALUE, r.readEmbeddedBuffer(sizeof(elements), &h, 2, 0, &elems));
    EXPECT_EQ(BAD_VALUE, r.readEmbeddedBuffer(8, &h, parent, 0, &elems));
    EXPECT_EQ(pos, r.dataPosition());
    ASSERT_EQ(OK, r.readEmbeddedBuffer(sizeof(elements), &h, parent, 0, &elems));
    EXPECT_EQ(child, h);
    EXPECT_EQ(got->data, elems);
    EXPECT_EQ(0, memcmp(elements, elems, sizeof(elements)));
    if (received()) {
        // The copy lives in the received parcel, elements right after the header.
        EXPECT_NE(static_cast<const void*>(&header), out);
        EXPECT_EQ(static_cast<const uint8_t*>(out) + sizeof(Header), elems);
    } else {
        EXPECT_EQ(static_cast<const void*>(&header), out);
    }

    ASSERT_EQ(OK, r.readBuffer(sizeof(Header), &h, &out));
    // A null child: only the nullable read, only with length 0.
    EXPECT_EQ(UNEXPECTED_NULL, r.readEmbeddedBuffer(0, &h, emptyParent, 0, &elems));
    EXPECT_EQ(BAD_VALUE, r.readNullableEmbeddedBuffer(4, &h, emptyParent, 0, &elems));
    ASSERT_EQ(OK, r.readNullableEmbeddedBuffer(0, &h, emptyParent, 0, &elems));
    EXPECT_EQ(nullptr, elems);
}

TEST_P(ParcelPath, NullTopLevelBuffer) {
    Parcel p;
    size_t h;
    ASSERT_EQ(OK, p.writeBuffer(nullptr, 0, &h));
    const Parcel& r = deliver(p);
    const void* out = &h;
    EXPECT_EQ(UNEXPECTED_NULL, r.readBuffer(0, &h, &out));
    ASSERT_EQ(OK, r.readNullableBuffer(0, &h, &out));
    EXPECT_EQ(nullptr, out);
}

TEST_P(ParcelPath, EmptyNonNullBufferStaysNonNull) {
    const uint8_t byte = 0;
    Parcel p;
    size_t h;
    ASSERT_EQ(OK, p.writeBuffer(&byte, 0, &h));
    const Parcel& r = deliver(p);
    const void* out = nullptr;
    ASSERT_EQ(OK, r.readBuffer(0, &h, &out));
    EXPECT_NE(nullptr, out);
}

TEST(ParcelBuffers, EmbeddedBufferNeedsAnEarlierParentThatHoldsIt) {
    uint64_t parentMem[2] = {0, 0};
    uint8_t child[4] = {};
    Parcel p;
    size_t parent, h;
    ASSERT_EQ(OK, p.writeBuffer(parentMem, sizeof(parentMem), &parent));
    ASSERT_EQ(OK, p.writeStrongBinder(nullptr));
    ASSERT_EQ(OK, p.writeBuffer(nullptr, 0, &h));  // a null parent
    struct Case {
        const char* name;
        size_t parent;
        size_t offset;
    };
    const Case cases[] = {
            {"no such object", 9, 0},
            {"parent is a binder", 1, 0},
            {"parent is null", 2, 0},
            {"offset misaligned", parent, 4},
            {"slot past the parent's end", parent, 16},
            {"offset far outside", parent, SIZE_MAX - 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BAD_VALUE, p.writeEmbeddedBuffer(child, sizeof(child), &h, c.parent, c.offset));
        EXPECT_EQ(3u, p.objectsCount());
    }
    EXPECT_EQ(BAD_VALUE, p.writeBuffer(nullptr, 4, &h));

    // In memory the parent must point at the child when it is read.
    parentMem[1] = reinterpret_cast<uintptr_t>(child);
    ASSERT_EQ(OK, p.writeEmbeddedBuffer(child, sizeof(child), &h, parent, 0));
    p.setDataPosition(0);
    const void* out;
    ASSERT_EQ(OK, p.readBuffer(sizeof(parentMem), &h, &out));
    sp<IBinder> b;
    ASSERT_EQ(OK, p.readNullableStrongBinder(&b));
    ASSERT_EQ(OK, p.readNullableBuffer(0, &h, &out));
    EXPECT_EQ(BAD_VALUE, p.readEmbeddedBuffer(sizeof(child), &h, parent, 0, &out));
    parentMem[0] = reinterpret_cast<uintptr_t>(child);
    EXPECT_EQ(OK, p.readEmbeddedBuffer(sizeof(child), &h, parent, 0, &out));
}

TEST(ParcelBuffers, EmbeddedBufferIsReadOnlyUnderItsOwnParent) {
    // Two headers pointing at the same elements; only the first is the parent.
    const int32_t elements[2] = {1, 2};
    const int32_t* first[2] = {elements, nullptr};
    const int32_t* second[2] = {elements, nullptr};
    Parcel p;
    size_t a, b, h;
    ASSERT_EQ(OK, p.writeBuffer(first, sizeof(first), &a));
    ASSERT_EQ(OK, p.writeBuffer(second, sizeof(second), &b));
    ASSERT_EQ(OK, p.writeEmbeddedBuffer(elements, sizeof(elements), &h, a, 0));
    p.setDataPosition(0);
    const void* out;
    ASSERT_EQ(OK, p.readBuffer(sizeof(first), &h, &out));
    ASSERT_EQ(OK, p.readBuffer(sizeof(second), &h, &out));
    EXPECT_EQ(BAD_VALUE, p.readEmbeddedBuffer(sizeof(elements), &h, b, 0, &out));
    EXPECT_EQ(OK, p.readEmbeddedBuffer(sizeof(elements), &h, a, 0, &out));
}

// --- Native handles -----------------------------------------------------------

bool sameFile(int a, int b) {
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

class NativeHandles : public ParcelPath {
protected:
    void SetUp() override {
        mHandle = native_handle_create(2, 3);
        mHandle->data[0] = test::newFd();
        mHandle->data[1] = test::newFd();
        mHandle->data[2] = 7;
        mHandle->data[3] = 8;
        mHandle->data[4] = 9;
    }
    void TearDown() override {
        native_handle_close(mHandle);
        native_handle_delete(mHandle);
    }
    void expectSameHandle(const native_handle_t* got) {
        ASSERT_NE(nullptr, got);
        ASSERT_EQ(2, got->numFds);
        ASSERT_EQ(3, got->numInts);
        for (int i = 0; i < 2; ++i) EXPECT_TRUE(sameFile(mHandle->data[i], got->data[i]));
        EXPECT_EQ(7, got->data[2]);
        EXPECT_EQ(8, got->data[3]);
        EXPECT_EQ(9, got->data[4]);
        if (received()) {
            EXPECT_NE(mHandle, got);
            EXPECT_NE(mHandle->data[0], got->data[0]);
        } else {
            EXPECT_EQ(mHandle, got);
        }
    }
    native_handle_t* mHandle = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Paths, NativeHandles, test::kPaths, test::pathName);

TEST_P(NativeHandles, TopLevelRoundTrip) {
    Parcel p;
    ASSERT_EQ(OK, p.writeNativeHandleNoDup(mHandle));
    ASSERT_EQ(OK, p.writeNativeHandleNoDup(nullptr));
    EXPECT_EQ(3u, p.objectsCount());  // buffer + descriptor array, null buffer
    const Parcel& r = deliver(p);
    const native_handle_t* got;
    ASSERT_EQ(OK, r.readNativeHandleNoDup(&got));
    expectSameHandle(got);
    const size_t pos = r.dataPosition();
    EXPECT_EQ(UNEXPECTED_NULL, r.readNativeHandleNoDup(&got));
    EXPECT_EQ(pos, r.dataPosition());
    ASSERT_EQ(OK, r.readNullableNativeHandleNoDup(&got));
    EXPECT_EQ(nullptr, got);
    EXPECT_EQ(0u, r.dataAvail());
}

TEST_P(NativeHandles, EmbeddedRoundTrip) {
    struct Holder {
        const native_handle_t* handle;
        uint64_t pad;
    };
    Holder holder{mHandle, 0};
    Holder none{nullptr, 0};
    Parcel p;
    size_t parent, nullParent;
    ASSERT_EQ(OK, p.writeBuffer(&holder, sizeof(holder), &parent));
    ASSERT_EQ(OK, p.writeEmbeddedNativeHandle(mHandle, parent, 0));
    ASSERT_EQ(OK, p.writeBuffer(&none, sizeof(none), &nullParent));
    ASSERT_EQ(OK, p.writeEmbeddedNativeHandle(nullptr, nullParent, 0));
    EXPECT_EQ(BAD_VALUE, p.writeEmbeddedNativeHandle(mHandle, parent, 4));

    const Parcel& r = deliver(p);
    const void* out;
    size_t h;
    const native_handle_t* got;
    ASSERT_EQ(OK, r.readBuffer(sizeof(Holder), &h, &out));
    EXPECT_EQ(BAD_VALUE, r.readEmbeddedNativeHandle(parent, 8, &got));
    ASSERT_EQ(OK, r.readEmbeddedNativeHandle(parent, 0, &got));
    expectSameHandle(got);
    EXPECT_EQ(static_cast<const Holder*>(out)->handle, got);
    ASSERT_EQ(OK, r.readBuffer(sizeof(Holder), &h, &out));
    EXPECT_EQ(UNEXPECTED_NULL, r.readEmbeddedNativeHandle(nullParent, 0, &got));
    ASSERT_EQ(OK, r.readNullableEmbeddedNativeHandle(nullParent, 0, &got));
    EXPECT_EQ(nullptr, got);
}

TEST(NativeHandleWrites, RefuseMalformedHandles) {
    native_handle_t* h = native_handle_create(1, 0);
    h->data[0] = 0;
    Parcel p;
    h->version = 4;
    EXPECT_EQ(BAD_VALUE, p.writeNativeHandleNoDup(h));
    h->version = sizeof(native_handle_t);
    h->numFds = -1;
    EXPECT_EQ(BAD_VALUE, p.writeNativeHandleNoDup(h));
    h->numFds = NATIVE_HANDLE_MAX_FDS + 1;
    EXPECT_EQ(BAD_VALUE, p.writeNativeHandleNoDup(h));
    h->numFds = 1;
    EXPECT_EQ(0u, p.objectsCount());
    EXPECT_EQ(0u, p.dataSize());
    native_handle_delete(h);
}

TEST(NativeHandleReceive, ParcelOwnsAndClosesTheDescriptors) {
    native_handle_t* h = native_handle_create(1, 0);
    h->data[0] = test::newFd();
    const size_t before = test::openFdCount();
    {
        Parcel p;
        ASSERT_EQ(OK, p.writeNativeHandleNoDup(h));
        Parcel received;
        TableTranslator translator;
        ASSERT_EQ(OK, crossOver(p, &received, &translator));
        EXPECT_EQ(before + 1, test::openFdCount());
        received.freeData();
        EXPECT_EQ(before, test::openFdCount());
        ASSERT_EQ(OK, crossOver(p, &received, &translator));
        EXPECT_EQ(before + 1, test::openFdCount());
    }
    EXPECT_EQ(before, test::openFdCount());
    native_handle_close(h);
    native_handle_delete(h);
}

}  // namespace
}  // namespace hardware
}  // namespace android
