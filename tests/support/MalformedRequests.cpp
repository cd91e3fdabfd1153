/*
 * Builds a table of broken variants of one valid request, each with the stage and status at which
 * a receiver must stop it, plus a few harmless variants it must serve. Changes made through
 * EditableForm are encoded again and mostly test the stub, while changes written straight into the
 * bytes test the check of the form itself. Edits start from a fresh copy of the valid form, so
 * defects do not add up. Object indices and offsets come from the unedited form, which must
 * therefore be valid.
 */
#include "MalformedRequests.h"

#include <limits.h>
#include <string.h>

#include <frame/Codec.h>
#include <hidl/HidlSupport.h>
#include <hwbinder/IBinder.h>

namespace fptest {

namespace frame = ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::frame;
namespace wire = ::android::hardware::wire;
using ::android::BAD_TYPE;
using ::android::BAD_VALUE;
using ::android::OK;
using ::android::UNKNOWN_ERROR;
using ::android::status_t;
using ::android::hardware::BinderTranslator;
using ::android::hardware::hidl_vec;
using ::android::hardware::Parcel;

namespace {

// Copies the value bytewise, so `at` need not be aligned for T; the caller keeps at + sizeof(T)
// within the vector.
template <typename T>
void storeAt(std::vector<uint8_t>* bytes, size_t at, T value) {
    memcpy(bytes->data() + at, &value, sizeof(T));
}

// Field offsets inside the wire structs (ParcelWire.h).
constexpr size_t kBufferFlags = 4;
constexpr size_t kBufferLength = 16;
constexpr size_t kBufferParent = 24;
constexpr size_t kBufferParentOffset = 32;
constexpr size_t kBinderKind = 4;
constexpr size_t kBinderId = 8;
// Inside a hidl_vec header: the element pointer (8 bytes), the count (4), the
// owner flag (1), padding (3).
constexpr size_t kVecPadding = 13;

}  // namespace

std::vector<MalformedCase> malformedCases(const RequestForm& form) {
    std::vector<MalformedCase> out;
    const uint32_t flags = form.flags;
    auto add = [&](std::string name, std::vector<uint8_t> bytes, Stage stage, status_t status,
                   uint32_t caseFlags) {
        out.push_back({std::move(name), std::move(bytes), caseFlags, stage, status});
    };
    auto edited = [&](std::string name, Stage stage, status_t status,
                      const std::function<void(EditableForm*)>& edit) {
        EditableForm e(form.bytes);
        edit(&e);
        add(std::move(name), e.encode(), stage, status, flags);
    };
    auto raw = [&](std::string name, Stage stage, status_t status,
                   const std::function<void(std::vector<uint8_t>*)>& edit) {
        std::vector<uint8_t> bytes = form.bytes;
        edit(&bytes);
        add(std::move(name), std::move(bytes), stage, status, flags);
    };

    // The byte form cut at every byte, or longer than it says.
    for (size_t n = 0; n < form.bytes.size(); ++n) {
        // n stays below the full size, so the valid form is never listed as refused; n = 0 gives
        // an empty form.
        add("byte form cut to " + std::to_string(n) + " bytes",
            std::vector<uint8_t>(form.bytes.begin(), form.bytes.begin() + static_cast<long>(n)),
            Stage::Refused, BAD_VALUE, flags);
    }
    raw("byte form with 8 bytes more than it says", Stage::Refused, BAD_VALUE,
        [](std::vector<uint8_t>* b) { b->resize(b->size() + 8, 0); });

    // The request cut at every value boundary: well formed, but short.
    const EditableForm base(form.bytes);
    // Steps of 4 bytes: a 12-byte stream is cut to 0, 4 and 8. The error depends on which read
    // runs out first, so any error will do.
    for (size_t n = 0; n < base.data.size(); n += 4) {
        edited("request cut to " + std::to_string(n) + " of " + std::to_string(base.data.size()) +
                       " bytes",
               Stage::Stub, 0, [n](EditableForm* e) { e->truncateData(n); });
    }

    // Token and mode.
    edited("token with one letter changed", Stage::Stub, BAD_TYPE,
           [](EditableForm* e) { e->data[0] ^= 0x20; });
    edited("token cut short by a NUL", Stage::Stub, BAD_TYPE, [](EditableForm* e) { e->data[10] = 0; });
    // The exclusive or turns a two-way request into a oneway one and the reverse; the bytes stay
    // valid, and this is the one case with flags of its own.
    add("sent with the other mode", form.bytes, Stage::Stub, UNKNOWN_ERROR,
        flags ^ ::android::hardware::IBinder::FLAG_ONEWAY);

    // Vectors.
    const auto vectors = base.vectors();
    for (size_t k = 0; k < vectors.size(); ++k) {
        const EditableForm::Vector v = vectors[k];
        const std::string which = "vector " + std::to_string(k) + ": ";
        const uint32_t count = base.count(v);
        struct CountCase {
            const char* name;
            uint32_t count;
        };
        // 0x40000001 elements of 4 bytes make 0x100000004 bytes, which cut to 32 bits is 4, the
        // size of a single element. A receiver has to compare lengths without that wrap.
        std::vector<CountCase> counts = {{"count one more than its elements", count + 1},
                                         {"count 0 with elements present", 0},
                                         {"count INT32_MAX", INT32_MAX},
                                         {"count UINT32_MAX", UINT32_MAX},
                                         {"count whose byte length wraps 32 bits", 0x40000001u}};
        // With a count of 1, one less would repeat the count 0 case above.
        if (count > 1) counts.push_back({"count one less than its elements", count - 1});
        for (const CountCase& c : counts) {
            edited(which + c.name, Stage::Stub, BAD_VALUE,
                   [&](EditableForm* e) { e->setCount(v, c.count); });
        }
        // The flag and the empty content go together, while the header keeps its count and so
        // disagrees with the buffer of a filled vector.
        edited(which + "null element buffer", Stage::Stub, BAD_VALUE, [&](EditableForm* e) {
            auto obj = e->buffer(v.elements);
            obj.flags |= wire::FLAG_NULL;
            e->setBuffer(v.elements, obj);
            e->contents[v.elements].clear();
        });
        // The element pointer sits at offset 0 and the count at 8. Offset 8 is aligned and inside
        // the 16-byte header, so the form passes its own validation and the stub has to notice.
        edited(which + "elements stored at the header's offset 8", Stage::Stub, BAD_VALUE,
               [&](EditableForm* e) {
                   auto obj = e->buffer(v.elements);
                   obj.parentOffset = 8;
                   e->setBuffer(v.elements, obj);
               });
        // Parent and offset are zeroed with the flag, so the buffer becomes a proper top-level one
        // and the form stays well formed.
        edited(which + "elements not embedded in the header", Stage::Stub, BAD_VALUE,
               [&](EditableForm* e) {
                   auto obj = e->buffer(v.elements);
                   obj.flags &= ~wire::FLAG_HAS_PARENT;
                   obj.parent = 0;
                   obj.parentOffset = 0;
                   e->setBuffer(v.elements, obj);
               });
        edited(which + "header 8 bytes longer than a hidl_vec", Stage::Stub, BAD_VALUE,
               [&](EditableForm* e) { e->contents[v.header].resize(24, 0); });
        // The elements go first, so no buffer is left naming the emptied header as its parent.
        edited(which + "null header, elements left out", Stage::NullPointer, 0, [&](EditableForm* e) {
            e->dropObject(v.elements);
            auto obj = e->buffer(v.header);
            obj.flags |= wire::FLAG_NULL;
            e->setBuffer(v.header, obj);
            e->contents[v.header].clear();
        });
        edited(which + "header and elements left out of the object table", Stage::Stub, 0,
               [&](EditableForm* e) {
                   e->dropObject(v.elements);
                   e->dropObject(v.header);
               });
        edited(which + "a null binder where the header belongs", Stage::Stub, 0,
               [&](EditableForm* e) {
                   e->dropObject(v.elements);
                   e->contents[v.header].clear();
                   e->setBinder(v.header, {wire::OBJECT_BINDER, BinderTranslator::KIND_NULL, 0});
               });
        // The sender's pointer means nothing to the receiver, which must take the address from the
        // element buffer; a request served normally shows that the value did no harm.
        edited(which + "garbage in the header's element pointer", Stage::Accepted, OK,
               [&](EditableForm* e) { memset(e->contents[v.header].data(), 0xA5, 8); });
        edited(which + "garbage in the header's padding", Stage::Accepted, OK,
               [&](EditableForm* e) { memset(e->contents[v.header].data() + kVecPadding, 0xA5, 3); });

        // What the receiver's validation of the form itself must catch.
        const size_t header = objectOffset(form.bytes, v.header);
        const size_t elements = objectOffset(form.bytes, v.elements);
        struct RawCase {
            std::string name;
            size_t at;
            uint64_t value;
        };
        // Length 2^64 - 7 plus 7 for rounding up to 8 wraps to 0. Offset 16 is the first byte
        // after the 16-byte header, and 2^64 - 8 is aligned but wraps to 0 once the 8 bytes of the
        // pointer are added. Each value replaces a whole 64-bit field.
        const RawCase raws[] = {
                {"header length INT32_MAX", header + kBufferLength, INT32_MAX},
                {"header length UINT32_MAX", header + kBufferLength, UINT32_MAX},
                {"header length SIZE_MAX", header + kBufferLength, SIZE_MAX},
                {"element length INT32_MAX", elements + kBufferLength, INT32_MAX},
                {"element length SIZE_MAX", elements + kBufferLength, SIZE_MAX},
                {"element length SIZE_MAX - 6 (wraps when padded)", elements + kBufferLength, SIZE_MAX - 6},
                {"elements naming themselves as parent", elements + kBufferParent, v.elements},
                {"elements naming a parent index SIZE_MAX", elements + kBufferParent, SIZE_MAX},
                {"elements stored past the header's end", elements + kBufferParentOffset, 16},
                {"elements stored at a misaligned offset", elements + kBufferParentOffset, 4},
                {"elements stored at an offset that wraps", elements + kBufferParentOffset, SIZE_MAX - 7},
        };
        for (const RawCase& r : raws) {
            raw(which + r.name, Stage::Refused, BAD_VALUE,
                [&](std::vector<uint8_t>* b) { storeAt<uint64_t>(b, r.at, r.value); });
        }
        raw(which + "header with an unknown flag", Stage::Refused, BAD_VALUE,
            [&](std::vector<uint8_t>* b) { storeAt<uint32_t>(b, header + kBufferFlags, 0x10); });
    }
    if (vectors.size() >= 2) {
        // Only the parent index changes. It names a real header, so the form holds together and
        // the stub must see that the header is the wrong one.
        edited("second vector's elements embedded in the first header", Stage::Stub, BAD_VALUE,
               [&](EditableForm* e) {
                   auto obj = e->buffer(vectors[1].elements);
                   obj.parent = vectors[0].header;
                   e->setBuffer(vectors[1].elements, obj);
               });
    }

    // Binders.
    const long b = base.firstBinder();
    if (b >= 0) {
        const size_t binder = objectOffset(form.bytes, static_cast<size_t>(b));
        edited("binder left out of the object table", Stage::Stub, 0,
               [b](EditableForm* e) { e->dropObject(static_cast<size_t>(b)); });
        raw("binder of an unknown kind", Stage::Refused, BAD_TYPE,
            [&](std::vector<uint8_t>* bytes) { storeAt<uint32_t>(bytes, binder + kBinderKind, 7); });
        // Applies to null binders only, since a binder of another kind may rightly carry an id.
        if (base.binder(static_cast<size_t>(b)).kind == BinderTranslator::KIND_NULL) {
            raw("null binder with an id", Stage::Refused, BAD_VALUE,
                [&](std::vector<uint8_t>* bytes) { storeAt<uint64_t>(bytes, binder + kBinderId, 1); });
        }
        // A vector where the callback's binder belongs.
        Parcel p;
        // Written from scratch with the right token, so the stub gets past the token and fails on
        // reading the binder. No binder is written, so the byte form needs no translator.
        p.writeInterfaceToken(form.descriptor);
        const hidl_vec<uint8_t> vec = {1};
        frame::Codec<hidl_vec<uint8_t>>::write(p, vec);
        std::vector<uint8_t> bytes;
        std::vector<int> fds;
        if (p.appendByteForm(&bytes, &fds, nullptr) == OK) {
            add("a vector where the binder belongs", std::move(bytes), Stage::Stub, 0, flags);
        }
    }
    if (!vectors.empty() && base.firstBinder() < 0) {
        // A binder where a vector's header belongs.
        edited("a null binder in place of every buffer", Stage::Stub, 0, [&](EditableForm* e) {
            // The test uses the value before the decrement, so three objects are visited as 2, 1,
            // 0 and the loop ends before the unsigned index is used again.
            for (size_t i = e->objectCount(); i-- > 0;) {
                if (e->typeOf(i) != wire::OBJECT_BUFFER) continue;
                e->contents[i].clear();
                e->setBinder(i, {wire::OBJECT_BINDER, BinderTranslator::KIND_NULL, 0});
            }
        });
    }

    // Beyond the size limit, inside the frame limit of the transport.
    edited("form 8 bytes beyond the size limit", Stage::Refused, BAD_VALUE, [&](EditableForm* e) {
        // Brings the form to kMaxByteFormSize + 8: one of 200 bytes gets kMaxByteFormSize - 192
        // more. The valid form must not exceed the limit, or the subtraction wraps.
        const size_t now = e->encode().size();
        e->data.resize(e->data.size() + (Parcel::kMaxByteFormSize - now) + 8, 0);
    });
    return out;
}

}  // namespace fptest
