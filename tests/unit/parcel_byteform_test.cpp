// The byte form of a parcel: its exact layout, what the receiver rebuilds,
// and the refusal of every malformed form without leaks.
#include <string.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <hidl/HidlSupport.h>
#include <hwbinder/Binder.h>
#include <hwbinder/Parcel.h>

#include "ParcelTestSupport.h"
#include "ParcelWire.h"

namespace android {
namespace hardware {
namespace {

using test::FormMap;
using test::getAt;
using test::setAt;
using test::TableTranslator;
using test::toHex;

// Compares against literal bytes, not a second encoder, so any change of field order, width or
// padding shows up. A parcel rebuilt by the same code could hide such a change.
TEST(ByteFormGolden, SmallParcel) {
    hidl_vec<uint8_t> vec{1, 2, 3};
    Parcel p;
    size_t parent, child;
    ASSERT_EQ(OK, p.writeInt32(7));
    ASSERT_EQ(OK, p.writeUint8(0xab));
    ASSERT_EQ(OK, p.writeBuffer(&vec, sizeof(vec), &parent));
    // parent is the index that writeBuffer() gave the header, here 0. Offset 0 is where the
    // vector's pointer lies, the slot the receiver has to fill with the elements' new address.
    ASSERT_EQ(OK, p.writeEmbeddedBuffer(vec.data(), vec.size(), &child, parent, 0));
    ASSERT_EQ(OK, p.writeStrongBinder(nullptr));

    std::vector<uint8_t> bytes = {0xee};  // bytes already there are kept
    std::vector<int> fds;
    // No translator is needed, since the only binder in the parcel is null.
    ASSERT_EQ(OK, p.appendByteForm(&bytes, &fds, nullptr));
    EXPECT_TRUE(fds.empty());
    // The sections add up to 32 bytes of header, 104 of data, 16 of table and 24 of buffers.
    // Objects start at 8, 48 and 88 because the two scalars take 8 bytes and each buffer object
    // 40; the 16-byte binder object ends the data at 104.
    const std::string expected =
            std::string("ee") +
            // header: magic, dataSize 104, 3 objects, bufferSize 24, no fds, reserved
            "48575043" "68000000" "03000000" "18000000" "00000000" "000000000000000000000000" +
            // int32 7, uint8 0xab padded
            "07000000" "ab000000" +
            // buffer: type, flags 0, offset 0, length 16, parent 0, parentOffset 0
            "852a7074" "00000000" "0000000000000000" "1000000000000000" "0000000000000000"
            "0000000000000000" +
            // buffer: type, has parent, offset 16, length 3, parent 0, parentOffset 0
            "852a7074" "01000000" "1000000000000000" "0300000000000000" "0000000000000000"
            "0000000000000000" +
            // null binder
            "852a6273" "00000000" "0000000000000000" +
            // object table 8, 48, 88, padded to 16 bytes
            "08000000" "30000000" "58000000" "00000000" +
            // the header copy: pointer slot zeroed, count 3, owns buffer, zero padding
            "0000000000000000" "03000000" "01" "000000" +
            // the elements, padded to 8
            "010203" "0000000000";
    EXPECT_EQ(expected, toHex(bytes));
}

// Descriptor numbers mean nothing in another process, so the bytes carry -1 in their slots and the
// numbers go into the separate vector, in the order of the handle.
TEST(ByteFormGolden, DescriptorSlotsAreMinusOneAndTravelBeside) {
    native_handle_t* h = native_handle_create(2, 1);
    h->data[0] = test::newFd();
    h->data[1] = test::newFd();
    h->data[2] = 0x11223344;
    Parcel p;
    ASSERT_EQ(OK, p.writeNativeHandleNoDup(h));
    std::vector<uint8_t> bytes;
    std::vector<int> fds = {99};  // descriptors already there are kept
    ASSERT_EQ(OK, p.appendByteForm(&bytes, &fds, nullptr));
    // The numbers are the handle's own, not duplicates. The handle therefore still owns them and
    // is closed at the end of the test.
    EXPECT_EQ((std::vector<int>{99, h->data[0], h->data[1]}), fds);
    FormMap map(bytes);
    EXPECT_EQ(2u, getAt<wire::ParcelHeader>(bytes, 0).fdCount);
    // native_handle_t: version 12, 2 fds, 1 int; fds as -1; then the int; padding.
    EXPECT_EQ(std::string("0c000000" "02000000" "01000000" "ffffffff" "ffffffff" "44332211"),
              toHex(std::vector<uint8_t>(bytes.begin() + map.bufferOffset, bytes.end())));
    // Writing a handle produces two objects: object 0 is the buffer with the native_handle_t,
    // object 1 names the descriptor slots inside it.
    const auto fdArray = getAt<wire::FdArrayObject>(bytes, map.objects[1]);
    EXPECT_EQ(wire::OBJECT_FD_ARRAY, fdArray.type);
    EXPECT_EQ(2u, fdArray.numFds);
    EXPECT_EQ(0u, fdArray.parent);
    // The descriptors follow three 4-byte fields (version, numFds, numInts), hence offset 12.
    EXPECT_EQ(12u, fdArray.parentOffset);
    native_handle_close(h);
    native_handle_delete(h);
}

// The sample parcel of the tests below: values around every kind of object.
struct Sample {
    // The object numbers noted on the right are used as literal parent indices here and as table
    // indices in the tests. Inserting or moving a write shifts them, and the parents, the
    // corrupted offsets and the expected count of 11 must follow. The members below are already
    // initialised when this body runs, so binder, vec and strings can be used at once.
    Sample() {
        handle = native_handle_create(1, 1);
        handle->data[0] = test::newFd();
        handle->data[1] = 5;
        strings[0] = "one";
        strings[1] = "three";
        EXPECT_EQ(OK, p.writeInterfaceToken("pkg@1.0::IFoo"));
        EXPECT_EQ(OK, p.writeStrongBinder(binder));  // object 0
        size_t h;
        EXPECT_EQ(OK, p.writeBuffer(&vec, sizeof(vec), &h));                      // 1
        // 8 bytes are the two int32 elements; parent 1 is the vector header just written.
        EXPECT_EQ(OK, p.writeEmbeddedBuffer(vec.data(), 8, &h, 1, 0));            // 2
        EXPECT_EQ(OK, p.writeInt32(-1));
        EXPECT_EQ(OK, p.writeBuffer(&strings, sizeof(strings), &h));              // 3
        // 32 bytes are two hidl_string structures of 16 bytes each. The text of the second
        // therefore hangs at parent offset 16, that of the first at 0.
        EXPECT_EQ(OK, p.writeEmbeddedBuffer(strings.data(), 32, &h, 3, 0));       // 4
        // The lengths include the terminating zero: 4 for "one", 6 for "three".
        EXPECT_EQ(OK, p.writeEmbeddedBuffer(strings[0].c_str(), 4, &h, 4, 0));    // 5
        EXPECT_EQ(OK, p.writeEmbeddedBuffer(strings[1].c_str(), 6, &h, 4, 16));   // 6
        EXPECT_EQ(OK, p.writeNativeHandleNoDup(handle));                          // 7, 8
        EXPECT_EQ(OK, p.writeStrongBinder(nullptr));                              // 9
        EXPECT_EQ(OK, p.writeStrongBinder(nullptr));  // 10: an odd count pads the table
        // Registered before appendByteForm(), which asks the translator for the binder's kind and
        // id. The same table turns handle 42 back into this binder on receipt.
        translator.add(BinderTranslator::KIND_HANDLE, 42, binder);
        EXPECT_EQ(OK, p.appendByteForm(&bytes, &fds, &translator));
    }
    // fds holds the same descriptor numbers as the handle, so closing the handle covers both.
    // Tests pass duplicates to a receiving parcel because it closes what it is given.
    ~Sample() {
        native_handle_close(handle);
        native_handle_delete(handle);
    }
    sp<IBinder> binder = new BHwBinder();
    hidl_vec<int32_t> vec{4, 5};
    hidl_vec<hidl_string> strings{hidl_string(), hidl_string()};
    native_handle_t* handle;
    Parcel p;
    TableTranslator translator;
    std::vector<uint8_t> bytes;
    std::vector<int> fds;
};

// Reads the sample's token, binder and vector from a parcel rebuilt from
// its byte form; *header and *elements are the vector's two buffers there,
// each 8-byte aligned.
void readSampleHead(const Parcel& r, const Sample& s, const void** header, const void** elements) {
    ASSERT_TRUE(r.enforceInterface("pkg@1.0::IFoo"));
    sp<IBinder> binder;
    ASSERT_EQ(OK, r.readStrongBinder(&binder));
    EXPECT_EQ(s.binder, binder);
    size_t h;
    ASSERT_EQ(OK, r.readBuffer(16, &h, header));
    ASSERT_EQ(OK, r.readNullableEmbeddedBuffer(8, &h, 1, 0, elements));
    const auto* vec = static_cast<const hidl_vec<int32_t>*>(*header);
    // The pointer inside the header must have been set to the rebuilt elements; the bytes carried
    // only zero in that slot.
    EXPECT_EQ(*elements, vec->data());
    ASSERT_EQ(2u, vec->size());
    EXPECT_EQ(4, (*vec)[0]);
    EXPECT_EQ(5, (*vec)[1]);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(*header) % 8);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(*elements) % 8);
}

TEST(ByteFormReceive, RebuildsPointersDescriptorsAndBinders) {
    Sample s;
    Parcel r;
    // Receives duplicates, so that the sample and the rebuilt parcel each close descriptors of
    // their own.
    ASSERT_EQ(OK, r.setFromByteForm(s.bytes.data(), s.bytes.size(), test::dupFds(s.fds),
                                    &s.translator));
    EXPECT_EQ(s.p.dataSize(), r.dataSize());
    EXPECT_EQ(s.p.objectsCount(), r.objectsCount());
    // The parcel is positioned at its start, ready for reading without a call to set the position.
    EXPECT_EQ(0u, r.dataPosition());
    const void* header;
    const void* elements;
    ASSERT_NO_FATAL_FAILURE(readSampleHead(r, s, &header, &elements));
    // The vector must point into the receiver's memory and not at the sender's elements, which
    // would go unnoticed here because both live in one process.
    EXPECT_NE(s.vec.data(), static_cast<const hidl_vec<int32_t>*>(header)->data());
    sp<IBinder> binder;
    size_t h;

    int32_t i;
    ASSERT_EQ(OK, r.readInt32(&i));
    EXPECT_EQ(-1, i);
    ASSERT_EQ(OK, r.readBuffer(16, &h, &header));
    ASSERT_EQ(OK, r.readEmbeddedBuffer(32, &h, 3, 0, &elements));
    const void* text;
    // text is overwritten by the next read, so the address compared further down belongs to the
    // second string.
    ASSERT_EQ(OK, r.readEmbeddedBuffer(4, &h, 4, 0, &text));
    ASSERT_EQ(OK, r.readEmbeddedBuffer(6, &h, 4, 16, &text));
    const auto* strings = static_cast<const hidl_vec<hidl_string>*>(header);
    ASSERT_EQ(2u, strings->size());
    EXPECT_EQ("one", (*strings)[0]);
    EXPECT_EQ("three", (*strings)[1]);
    EXPECT_EQ(text, (*strings)[1].c_str());

    const native_handle_t* handle;
    ASSERT_EQ(OK, r.readNativeHandleNoDup(&handle));
    EXPECT_EQ(5, handle->data[1]);
    // The received handle holds the duplicate, so an equal number would mean that the sender's
    // descriptor had been used.
    EXPECT_NE(s.handle->data[0], handle->data[0]);
    ASSERT_EQ(OK, r.readNullableStrongBinder(&binder));
    EXPECT_EQ(nullptr, binder);
    ASSERT_EQ(OK, r.readNullableStrongBinder(&binder));
    // Nothing is left over: the reads above account for every value and object in the stream.
    EXPECT_EQ(0u, r.dataAvail());
}

// Sending a received parcel on has to zero the pointers and blank the descriptors again; a local
// address or number left in place would make the bytes differ.
TEST(ByteFormReceive, RebuiltParcelTurnsIntoTheSameBytes) {
    Sample s;
    Parcel r;
    ASSERT_EQ(OK, r.setFromByteForm(s.bytes.data(), s.bytes.size(), test::dupFds(s.fds),
                                    &s.translator));
    std::vector<uint8_t> again;
    std::vector<int> fds;
    ASSERT_EQ(OK, r.appendByteForm(&again, &fds, &s.translator));
    EXPECT_EQ(toHex(s.bytes), toHex(again));
    // Only the counts can match, as the rebuilt parcel holds duplicates with other numbers.
    EXPECT_EQ(s.fds.size(), fds.size());
}

// This overload takes ownership of the block. It may keep the buffers where they lie only if that
// leaves them 8-byte aligned, which the structures read from them need.
TEST(ByteFormReceive, AHandedOverBlockIsUsedInPlaceWhenItsBufferAreaIsAligned) {
    Sample s;
    const FormMap m(s.bytes);
    struct Case {
        const char* name;
        size_t misalign;  // bytes the buffer area lies off an 8-byte boundary
        bool inPlace;
    };
    const Case cases[] = {
            {"aligned area: used where it lies", 0, true},
            {"area 4 bytes off: copied", 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Blocks are 8-aligned: put the form where its area lands as asked.
        const size_t at = (8 - m.bufferOffset % 8 + c.misalign) % 8;
        std::unique_ptr<uint8_t[]> block(new uint8_t[at + s.bytes.size()]);
        uint8_t* form = block.get() + at;
        memcpy(form, s.bytes.data(), s.bytes.size());
        // The limits are noted before the call because block gives up its memory there; they serve
        // to tell whether the header lies inside it.
        const uint8_t* begin = block.get();
        const uint8_t* end = form + s.bytes.size();
        // Counted before dupFds(), so the duplicates must be gone again once the inner scope has
        // destroyed the parcel.
        const size_t before = test::openFdCount();
        {
            Parcel r;
            ASSERT_EQ(OK, r.setFromByteForm(std::move(block), form, s.bytes.size(),
                                            test::dupFds(s.fds), &s.translator));
            const void* header;
            const void* elements;
            ASSERT_NO_FATAL_FAILURE(readSampleHead(r, s, &header, &elements));
            const auto* p = static_cast<const uint8_t*>(header);
            EXPECT_EQ(c.inPlace, p >= begin && p < end);
            // The rebuilt parcel is the same as from a copy.
            std::vector<uint8_t> again;
            std::vector<int> fds;
            ASSERT_EQ(OK, r.appendByteForm(&again, &fds, &s.translator));
            EXPECT_EQ(toHex(s.bytes), toHex(again));
        }
        EXPECT_EQ(before, test::openFdCount());
    }
    // A refused form frees the block and closes the descriptors.
    std::vector<uint8_t> bad = s.bytes;
    setAt<uint32_t>(&bad, 0, 0);  // magic
    std::unique_ptr<uint8_t[]> block(new uint8_t[bad.size()]);
    // Fetched in a statement of its own: the order in which arguments are evaluated is not fixed,
    // so block.get() inside the call could find the pointer already moved from.
    uint8_t* form = block.get();
    memcpy(form, bad.data(), bad.size());
    const size_t before = test::openFdCount();
    Parcel r;
    EXPECT_EQ(BAD_VALUE, r.setFromByteForm(std::move(block), form, bad.size(), test::dupFds(s.fds),
                                           &s.translator));
    EXPECT_EQ(0u, r.dataSize());
    EXPECT_EQ(before, test::openFdCount());
}

TEST(ByteFormSend, FailureLeavesTheOutputsAsTheyWere) {
    // Refuses every binder it is asked to flatten, with an error distinct from the parcel's own so
    // that the test can see it passed through unchanged.
    struct Refusing : BinderTranslator {
        status_t flattenBinder(const sp<IBinder>&, uint32_t*, uint64_t*) override {
            return PERMISSION_DENIED;
        }
        status_t unflattenBinder(uint32_t, uint64_t, sp<IBinder>*) override { return OK; }
    } refusing;
    native_handle_t* h = native_handle_create(1, 0);
    // Descriptor 0 is borrowed, not opened here, so the handle is deleted at the end without being
    // closed.
    h->data[0] = 0;
    Parcel p;
    // The handle comes before the binder, so the parcel has a descriptor to offer as well. Neither
    // its number nor any bytes may remain in the outputs when the binder fails.
    ASSERT_EQ(OK, p.writeNativeHandleNoDup(h));
    ASSERT_EQ(OK, p.writeStrongBinder(new BHwBinder()));
    std::vector<uint8_t> bytes = {1, 2};
    std::vector<int> fds = {3};
    EXPECT_EQ(PERMISSION_DENIED, p.appendByteForm(&bytes, &fds, &refusing));
    EXPECT_EQ((std::vector<uint8_t>{1, 2}), bytes);
    EXPECT_EQ((std::vector<int>{3}), fds);
    // A non-null binder without a translator is a different error from a translator that refuses;
    // the outputs stay untouched in both cases.
    EXPECT_EQ(INVALID_OPERATION, p.appendByteForm(&bytes, &fds, nullptr));
    EXPECT_EQ(2u, bytes.size());
    native_handle_delete(h);
}

// The two halves fill the limit by themselves, and the 32-byte header, two 40-byte objects and the
// 8-byte table take the form past it. The writes succeed; the limit is applied when the byte form
// is made.
TEST(ByteFormSend, FormLargerThanTheLimitIsRefused) {
    std::vector<uint8_t> half(Parcel::kMaxByteFormSize / 2);
    Parcel p;
    size_t h;
    ASSERT_EQ(OK, p.writeBuffer(half.data(), half.size(), &h));
    ASSERT_EQ(OK, p.writeBuffer(half.data(), half.size(), &h));
    std::vector<uint8_t> bytes;
    std::vector<int> fds;
    EXPECT_EQ(BAD_VALUE, p.appendByteForm(&bytes, &fds, nullptr));
    EXPECT_TRUE(bytes.empty());
}

// --- Malformed forms ----------------------------------------------------------

class MalformedForms : public testing::Test {
protected:
    // Receives `bytes` with duplicates of the sample's descriptors and checks
    // that it is refused with no trace: parcel empty and usable, every
    // received descriptor closed.
    void expectRefused(const std::vector<uint8_t>& bytes, std::vector<int> fds,
                       status_t expected = 0) {
        // Taken before the duplicates are made, so a match at the end means that the refused call
        // closed all of them.
        const size_t before = test::openFdCount();
        std::vector<int> dups = test::dupFds(fds);
        Parcel r;
        // Gives the parcel earlier content, so that the size of 0 checked below shows that a
        // refusal clears it and does not merely add nothing.
        ASSERT_EQ(OK, r.writeInt32(1));
        status_t err = r.setFromByteForm(bytes.data(), bytes.size(), std::move(dups),
                                         &mSample.translator);
        EXPECT_NE(OK, err);
        // 0 is the value of OK and can't be an expected error, which leaves it free to mean that
        // any error will do.
        if (expected != 0) {
            EXPECT_EQ(expected, err);
        }
        EXPECT_EQ(0u, r.dataSize());
        EXPECT_EQ(0u, r.objectsCount());
        EXPECT_EQ(before, test::openFdCount());
        // Still usable: the sample form is accepted afterwards.
        EXPECT_EQ(OK, r.setFromByteForm(mSample.bytes.data(), mSample.bytes.size(),
                                        test::dupFds(mSample.fds), &mSample.translator));
    }

    Sample mSample;
};

// The descriptors stay correct throughout, so the length is the only thing wrong. The cuts fall
// inside the header, the data, the table and the buffers; the extra byte checks that trailing data
// is refused too.
TEST_F(MalformedForms, TruncatedAtEveryOffsetOrExtended) {
    const std::vector<uint8_t>& good = mSample.bytes;
    for (size_t n = 0; n < good.size(); ++n) {
        SCOPED_TRACE(n);
        expectRefused(std::vector<uint8_t>(good.begin(), good.begin() + n), mSample.fds);
    }
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    expectRefused(longer, mSample.fds);
}

TEST_F(MalformedForms, EachDefectIsRefused) {
    // Holds offsets into the good form. They stay valid for the copies because the corruptions
    // overwrite fields and never insert or remove bytes.
    const FormMap m(mSample.bytes);
    // Field positions used below: a binder object has its kind at 4 and id at 8; a buffer object
    // its flags at 4, offset at 8, length at 16, parent at 24 and parent offset at 32; a
    // descriptor array its count at 8, parent at 16 and parent offset at 24.
    const size_t binder = m.objects[0];
    const size_t vecHeader = m.objects[1];
    const size_t vecData = m.objects[2];
    const size_t strData = m.objects[4];
    const size_t handleBuf = m.objects[7];
    const size_t fdArray = m.objects[8];
    using Bytes = std::vector<uint8_t>;
    struct Case {
        const char* name;
        std::function<void(Bytes*)> corrupt;
        status_t expected;  // 0: any error
    };
    // The huge numbers aim at sums that wrap in 64 bits. A length of 2^64 - 4 rounds up to 0, a
    // parent offset of 2^64 - 8 plus an 8-byte pointer gives 0, and 2^62 descriptors of 4 bytes
    // also give 0, so a check on the sum alone would pass. Other cases sit just past a limit:
    // descriptor offset 20 lies at the end of the 20-byte handle, while a count of 2 at offset 12
    // still fits there and only disagrees with the header.
    const Case cases[] = {
            {"bad magic", [](Bytes* b) { setAt<uint32_t>(b, 0, 0x12345678); }, BAD_VALUE},
            {"reserved not zero", [](Bytes* b) { setAt<uint32_t>(b, 28, 1); }, BAD_VALUE},
            {"data size not a multiple of 4", [](Bytes* b) { setAt<uint32_t>(b, 4, getAt<uint32_t>(*b, 4) + 2); }, BAD_VALUE},
            {"sizes not adding up", [](Bytes* b) { setAt<uint32_t>(b, 4, getAt<uint32_t>(*b, 4) + 8); }, BAD_VALUE},
            {"buffer size not a multiple of 8", [](Bytes* b) { setAt<uint32_t>(b, 12, getAt<uint32_t>(*b, 12) - 4); }, BAD_VALUE},
            {"too many objects", [](Bytes* b) { setAt<uint32_t>(b, 8, wire::kMaxObjects + 1); }, BAD_VALUE},
            {"table entry misaligned", [&](Bytes* b) { setAt<uint32_t>(b, m.tableEntry(1), getAt<uint32_t>(*b, m.tableEntry(1)) + 2); }, BAD_VALUE},
            {"table not increasing", [&](Bytes* b) {
                 // Swaps the first two entries, so each still points at a real object and only the
                 // order is wrong.
                 const uint32_t first = getAt<uint32_t>(*b, m.tableEntry(0));
                 setAt<uint32_t>(b, m.tableEntry(0), getAt<uint32_t>(*b, m.tableEntry(1)));
                 setAt<uint32_t>(b, m.tableEntry(1), first);
             }, BAD_VALUE},
            {"objects overlapping", [&](Bytes* b) { setAt<uint32_t>(b, m.tableEntry(2), getAt<uint32_t>(*b, m.tableEntry(1)) + 8); }, BAD_VALUE},
            {"object past the stream", [&](Bytes* b) { setAt<uint32_t>(b, m.tableEntry(10), getAt<uint32_t>(*b, 4) - 4); }, 0},
            {"object beyond the stream", [&](Bytes* b) { setAt<uint32_t>(b, m.tableEntry(10), 0x7ffffff0); }, BAD_VALUE},
            {"table padding not zero", [&](Bytes* b) { setAt<uint32_t>(b, m.tableEntry(11), 1); }, BAD_VALUE},
            {"unknown object type", [&](Bytes* b) { setAt<uint32_t>(b, binder, 0x12345678); }, BAD_TYPE},
            {"unknown binder kind", [&](Bytes* b) { setAt<uint32_t>(b, binder + 4, 7); }, BAD_TYPE},
            {"null binder with an id", [&](Bytes* b) { setAt<uint64_t>(b, m.objects[9] + 8, 1); }, BAD_VALUE},
            {"unknown buffer flag", [&](Bytes* b) { setAt<uint32_t>(b, vecHeader + 4, 0x10); }, BAD_VALUE},
            {"null buffer with a length", [&](Bytes* b) { setAt<uint32_t>(b, vecHeader + 4, wire::FLAG_NULL); }, BAD_VALUE},
            {"top-level buffer naming a parent", [&](Bytes* b) { setAt<uint64_t>(b, vecHeader + 24, 1); }, BAD_VALUE},
            {"buffer not where the previous one ended", [&](Bytes* b) { setAt<uint64_t>(b, vecData + 8, 24); }, BAD_VALUE},
            {"buffer running past the area", [&](Bytes* b) { setAt<uint64_t>(b, handleBuf + 16, 4096); }, BAD_VALUE},
            {"huge buffer length", [&](Bytes* b) { setAt<uint64_t>(b, vecData + 16, ~uint64_t{0} - 3); }, BAD_VALUE},
            {"child longer than its place", [&](Bytes* b) { setAt<uint64_t>(b, vecData + 16, 16); }, BAD_VALUE},
            {"child naming itself as parent", [&](Bytes* b) { setAt<uint64_t>(b, vecData + 24, 2); }, BAD_VALUE},
            {"child naming a later parent", [&](Bytes* b) { setAt<uint64_t>(b, vecData + 24, 3); }, BAD_VALUE},
            {"parent is a binder", [&](Bytes* b) { setAt<uint64_t>(b, vecData + 24, 0); }, BAD_VALUE},
            {"parent index huge", [&](Bytes* b) { setAt<uint64_t>(b, vecData + 24, ~uint64_t{0}); }, BAD_VALUE},
            {"parent offset misaligned", [&](Bytes* b) { setAt<uint64_t>(b, strData + 32, 4); }, BAD_VALUE},
            {"parent offset outside the parent", [&](Bytes* b) { setAt<uint64_t>(b, strData + 32, 16); }, BAD_VALUE},
            {"parent offset wrapping around", [&](Bytes* b) { setAt<uint64_t>(b, strData + 32, ~uint64_t{0} - 7); }, BAD_VALUE},
            {"descriptor array reserved not zero", [&](Bytes* b) { setAt<uint32_t>(b, fdArray + 4, 1); }, BAD_VALUE},
            {"descriptor count times size overflowing", [&](Bytes* b) { setAt<uint64_t>(b, fdArray + 8, uint64_t{1} << 62); }, BAD_VALUE},
            {"descriptors outside the parent", [&](Bytes* b) { setAt<uint64_t>(b, fdArray + 24, 20); }, BAD_VALUE},
            {"descriptor offset wrapping around", [&](Bytes* b) { setAt<uint64_t>(b, fdArray + 24, ~uint64_t{0} - 3); }, BAD_VALUE},
            {"descriptor offset misaligned", [&](Bytes* b) { setAt<uint64_t>(b, fdArray + 24, 2); }, BAD_VALUE},
            {"descriptor parent is no buffer", [&](Bytes* b) { setAt<uint64_t>(b, fdArray + 16, 0); }, BAD_VALUE},
            {"descriptor array counting more than the header", [&](Bytes* b) { setAt<uint64_t>(b, fdArray + 8, 2); }, BAD_VALUE},
            {"header counting more descriptors than arrive", [](Bytes* b) { setAt<uint32_t>(b, 16, 2); }, BAD_VALUE},
            {"translator refusing an id", [&](Bytes* b) { setAt<uint64_t>(b, binder + 8, 43); }, NAME_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy, so defects don't add up and the error belongs to the
        // one named.
        Bytes bytes = mSample.bytes;
        c.corrupt(&bytes);
        expectRefused(bytes, mSample.fds, c.expected);
    }
}

// Defects that only a form of a particular shape can carry.
TEST(MalformedSmallForms, EachDefectIsRefused) {
    using Bytes = std::vector<uint8_t>;
    // Builds a valid form from the writes of one case, to be damaged afterwards. It passes no
    // translator, so the writes may contain null binders but no others.
    auto formOf = [](const std::function<void(Parcel*)>& write) {
        Parcel p;
        write(&p);
        Bytes bytes;
        std::vector<int> fds;
        EXPECT_EQ(OK, p.appendByteForm(&bytes, &fds, nullptr));
        return bytes;
    };
    // Static, so that the lambdas below can use it without a capture and its address stays valid
    // after they return.
    static const uint8_t kByte = 0;
    struct Case {
        const char* name;
        Bytes bytes;
    };
    std::vector<Case> cases;
    {
        // Shortened by two bytes, with the header agreeing.
        Bytes b = formOf([](Parcel* p) { p->writeInt64(1); });
        // The stream shrinks from 8 to 6 bytes in both the header and the vector. The sizes still
        // add up, which leaves the multiple-of-4 rule as the one broken.
        setAt<uint32_t>(&b, 4, 6);
        b.resize(b.size() - 2);
        cases.push_back({"data size not a multiple of 4", b});
    }
    {
        // A valid type word near the end: the object would run past the stream.
        Bytes b = formOf([](Parcel* p) {
            p->writeStrongBinder(nullptr);
            p->writeUint32(wire::OBJECT_BINDER);
            p->writeUint32(BinderTranslator::KIND_LOCAL);
        });
        // The stream is 24 bytes long: a 16-byte binder object and two words that look like the
        // start of another. With the entry moved to 16 the type and kind read as valid, but the
        // object would need bytes up to 32.
        setAt<uint32_t>(&b, test::FormMap(b).tableEntry(0), 16);
        cases.push_back({"object running past the stream", b});
    }
    {
        Bytes b = formOf([](Parcel* p) {
            size_t h;
            p->writeBuffer(&kByte, 1, &h);
        });
        // The one-byte buffer takes 8 bytes once padded. Header and form both grow by 8, so the
        // sizes agree but no buffer object accounts for the second half of the area.
        setAt<uint32_t>(&b, 12, getAt<uint32_t>(b, 12) + 8);
        b.resize(b.size() + 8);
        cases.push_back({"buffer area longer than its buffers", b});
    }
    {
        // No buffer area: a length that wraps the area cursor back to zero.
        Bytes b = formOf([](Parcel* p) {
            size_t h;
            p->writeBuffer(&kByte, 0, &h);
        });
        // The length becomes 2^64 - 3, and rounding it up to a multiple of 8 wraps to 0, exactly
        // the size of the empty area.
        setAt<uint64_t>(&b, test::FormMap(b).objects[0] + 16, ~uint64_t{0} - 2);
        cases.push_back({"buffer length wrapping the area", b});
    }
    // Accepts any id, so a refusal can't come from the translator and must come from the checks on
    // the form.
    struct AcceptAll : BinderTranslator {
        status_t flattenBinder(const sp<IBinder>&, uint32_t*, uint64_t*) override { return OK; }
        status_t unflattenBinder(uint32_t, uint64_t, sp<IBinder>* out) override {
            *out = new BHwBinder();
            return OK;
        }
    } acceptAll;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parcel r;
        EXPECT_NE(OK, r.setFromByteForm(c.bytes.data(), c.bytes.size(), {}, &acceptAll));
        EXPECT_EQ(0u, r.dataSize());
        EXPECT_EQ(0u, r.objectsCount());
    }
}

TEST_F(MalformedForms, DescriptorCountNotMatchingWhatArrived) {
    // The header counts one descriptor. Too few and too many are both refused, and in the second
    // case the surplus one has to be closed as well.
    expectRefused(mSample.bytes, {}, BAD_VALUE);
    std::vector<int> two = mSample.fds;
    two.push_back(mSample.fds[0]);
    expectRefused(mSample.bytes, two, BAD_VALUE);
}

TEST_F(MalformedForms, NoTranslatorForABinder) {
    Parcel r;
    const size_t before = test::openFdCount();
    // The descriptors are valid and already handed over when the binder can't be resolved, so they
    // must still be closed on this path.
    EXPECT_EQ(INVALID_OPERATION, r.setFromByteForm(mSample.bytes.data(), mSample.bytes.size(),
                                                   test::dupFds(mSample.fds), nullptr));
    EXPECT_EQ(0u, r.dataSize());
    EXPECT_EQ(before, test::openFdCount());
}

// Well-formed in structure, wrong in content: accepted, but the reads that
// meet the defect refuse it.
TEST(ByteFormContent, ReadsCheckWhatValidationCannot) {
    hidl_vec<uint8_t> vec{1, 2, 3, 4};
    Parcel p;
    size_t parent, h;
    ASSERT_EQ(OK, p.writeBuffer(&vec, sizeof(vec), &parent));
    ASSERT_EQ(OK, p.writeEmbeddedBuffer(vec.data(), 4, &h, parent, 0));
    ASSERT_EQ(OK, p.writeEmbeddedBuffer(vec.data(), 4, &h, parent, 0));  // same slot again
    std::vector<uint8_t> bytes;
    std::vector<int> fds;
    ASSERT_EQ(OK, p.appendByteForm(&bytes, &fds, nullptr));
    Parcel r;
    ASSERT_EQ(OK, r.setFromByteForm(bytes.data(), bytes.size(), {}, nullptr));
    const void* out;
    ASSERT_EQ(OK, r.readBuffer(16, &h, &out));
    // The header holds the second child's address, not the first's.
    EXPECT_EQ(BAD_VALUE, r.readEmbeddedBuffer(4, &h, parent, 0, &out));
}

// Validation looks at objects, not at what a buffer holds, so a damaged native_handle_t gets
// through setFromByteForm() and has to be caught by the read.
TEST(ByteFormContent, MalformedNativeHandlesAreRefusedOnRead) {
    native_handle_t* handle = native_handle_create(1, 1);
    handle->data[0] = test::newFd();
    Parcel p;
    ASSERT_EQ(OK, p.writeNativeHandleNoDup(handle));
    std::vector<uint8_t> good;
    std::vector<int> fds;
    ASSERT_EQ(OK, p.appendByteForm(&good, &fds, nullptr));
    const FormMap m(good);
    using Bytes = std::vector<uint8_t>;
    struct Case {
        const char* name;
        std::function<void(Bytes*)> corrupt;
    };
    // The handle is the only buffer, so it starts the area: version at 0, descriptor count at 4,
    // integer count at 8.
    const size_t h = m.bufferOffset;
    // The good handle takes 12 + 4 * 2 = 20 bytes. With an integer count of 0 it would take 16,
    // which no longer fits the buffer's length. An array at offset 16 still lies inside the 20
    // bytes, so validation passes it, but the handle's descriptors start at 12.
    const Case cases[] = {
            {"wrong version", [&](Bytes* b) { setAt<int32_t>(b, h, 16); }},
            {"negative descriptor count", [&](Bytes* b) { setAt<int32_t>(b, h + 4, -1); }},
            {"descriptor count above the limit", [&](Bytes* b) { setAt<int32_t>(b, h + 4, NATIVE_HANDLE_MAX_FDS + 1); }},
            {"integer count above the limit", [&](Bytes* b) { setAt<int32_t>(b, h + 8, NATIVE_HANDLE_MAX_INTS + 1); }},
            {"counts not matching the length", [&](Bytes* b) { setAt<int32_t>(b, h + 8, 0); }},
            {"array at another offset", [&](Bytes* b) { setAt<uint64_t>(b, m.objects[1] + 24, 16); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = good;
        c.corrupt(&bytes);
        const size_t before = test::openFdCount();
        {
            Parcel r;
            ASSERT_EQ(OK, r.setFromByteForm(bytes.data(), bytes.size(), test::dupFds(fds), nullptr));
            const native_handle_t* got;
            EXPECT_EQ(BAD_VALUE, r.readNullableNativeHandleNoDup(&got));
            // A failed read leaves the position where it was, not halfway through the handle's two
            // objects.
            EXPECT_EQ(0u, r.dataPosition());
        }
        // The read failed but the parcel had already received the duplicates, so destroying it at
        // the end of the scope must close them.
        EXPECT_EQ(before, test::openFdCount());
    }
    native_handle_close(handle);
    native_handle_delete(handle);
}

// --- The broker's routines ----------------------------------------------------

TEST(ByteFormBroker, ValidateReportsTheLayout) {
    Sample s;
    wire::ByteFormLayout layout;
    // Takes the number of descriptors, not the descriptors themselves: a caller can check a form
    // without owning or translating anything in it.
    ASSERT_EQ(OK, wire::validateByteForm(s.bytes.data(), s.bytes.size(), s.fds.size(), &layout));
    const FormMap m(s.bytes);
    EXPECT_EQ(m.dataOffset, layout.dataOffset);
    EXPECT_EQ(s.p.dataSize(), layout.dataSize);
    EXPECT_EQ(m.tableOffset, layout.tableOffset);
    EXPECT_EQ(11u, layout.objectCount);
    EXPECT_EQ(m.bufferOffset, layout.bufferOffset);
    EXPECT_EQ(s.bytes.size() - m.bufferOffset, layout.bufferSize);
    EXPECT_EQ(1u, layout.fdCount);
    // The form itself is unchanged and valid; announcing 0 descriptors against the header's 1 is
    // enough to have it refused.
    EXPECT_EQ(BAD_VALUE, wire::validateByteForm(s.bytes.data(), s.bytes.size(), 0, &layout));
    EXPECT_EQ(BAD_VALUE, wire::validateByteForm(nullptr, 0, 0));
}

TEST(ByteFormBroker, ForEachBinderObjectRewritesInPlace) {
    Sample s;
    // Unaligned, as behind a frame header.
    std::vector<uint8_t> framed(3, 0);
    // An offset of 3 puts every multi-byte field off its natural alignment, so both routines must
    // work without assuming an aligned form.
    framed.insert(framed.end(), s.bytes.begin(), s.bytes.end());
    uint8_t* form = framed.data() + 3;
    wire::ByteFormLayout layout;
    ASSERT_EQ(OK, wire::validateByteForm(form, s.bytes.size(), s.fds.size(), &layout));
    std::vector<std::pair<uint32_t, uint64_t>> seen;
    // Runs once for each binder object, null ones included, in stream order. What the visitor
    // changes in obj ends up in the form, while sizes and offsets stay the same, so layout remains
    // valid for the second walk below.
    ASSERT_EQ(OK, wire::forEachBinderObject(form, layout, [&](wire::BinderObject* obj) {
                  seen.emplace_back(obj->kind, obj->id);
                  if (obj->kind == BinderTranslator::KIND_HANDLE) {
                      obj->kind = BinderTranslator::KIND_LOCAL;
                      obj->id = 7;
                  }
                  return OK;
              }));
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint64_t>>{{BinderTranslator::KIND_HANDLE, 42},
                                                           {BinderTranslator::KIND_NULL, 0},
                                                           {BinderTranslator::KIND_NULL, 0}}),
              seen);

    // Knows only the rewritten kind and id. Had the form kept handle 42, the receive below would
    // fail instead of giving back the binder.
    TableTranslator receiver;
    receiver.add(BinderTranslator::KIND_LOCAL, 7, s.binder);
    Parcel r;
    ASSERT_EQ(OK, r.setFromByteForm(form, s.bytes.size(), test::dupFds(s.fds), &receiver));
    ASSERT_TRUE(r.enforceInterface("pkg@1.0::IFoo"));
    sp<IBinder> binder;
    ASSERT_EQ(OK, r.readStrongBinder(&binder));
    EXPECT_EQ(s.binder, binder);

    // A visitor's error stops the walk and comes back.
    size_t visits = 0;
    // The sample has three binder objects, so a single visit shows that the walk ended at the
    // first error.
    EXPECT_EQ(PERMISSION_DENIED, wire::forEachBinderObject(form, layout, [&](wire::BinderObject*) {
                  ++visits;
                  return PERMISSION_DENIED;
              }));
    EXPECT_EQ(1u, visits);
}

}  // namespace
}  // namespace hardware
}  // namespace android
