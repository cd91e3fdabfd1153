// The byte form of a parcel: what crosses a process boundary (inside a
// transport frame) or a loopback binder. Every struct here has a fixed size,
// explicit padding and reserved fields that are written as zero. All fields
// are in the host's byte order (both ends run on the same machine).
//
// Layout, all offsets from the start of the byte form:
//
//   ParcelHeader                      32 bytes
//   data stream                       header.dataSize bytes (multiple of 4)
//   object offset table               header.objectCount x uint32_t, padded
//                                     with zeros to a multiple of 8
//   buffer area                       header.bufferSize bytes (multiple of 8)
//
// The byte form is exactly that long: nothing may follow the buffer area.
// The byte form itself need not be aligned in memory (it usually sits behind
// a frame header); readers copy fields out with memcpy.
//
// The data stream holds the values in write order; each object sits in it at
// the offset the table gives (table strictly increasing, each entry 4-aligned,
// objects never overlap each other or run past the stream). Objects:
//
//   BinderObject    a binder reference, as the BinderTranslator named it.
//                   KIND_NULL carries id 0.
//   BufferObject    `length` bytes at `offset` in the buffer area; buffers lie
//                   in object order, each starting at the 8-aligned end of the
//                   previous one (the sender zeroes the padding; receivers
//                   ignore it), and together they fill the area exactly.
//                   FLAG_NULL marks a null buffer (length 0; the receiver
//                   sees a null address). With
//                   FLAG_HAS_PARENT, `parent` is the object index of an
//                   earlier buffer and `parentOffset` an 8-aligned offset
//                   inside it (parentOffset + 8 <= the parent's length) where
//                   the receiver stores this buffer's address (the sender
//                   writes zeros there). Without it, parent and parentOffset
//                   are zero.
//   FdArrayObject   `numFds` descriptors stored as ints at the 4-aligned
//                   `parentOffset` in the earlier buffer `parent` (they must
//                   fit inside it); the descriptors themselves travel beside
//                   the bytes (SCM_RIGHTS), in object order, and the sender
//                   writes -1 in their place in the buffer copy.
//                   header.fdCount is the sum of all numFds.
//
// A native handle travels as a buffer holding the whole native_handle_t
// (header, descriptors, integers) followed by an FdArrayObject whose parent
// is that buffer, at offsetof(native_handle_t, data).
//
// In a parcel held in memory the same structs sit in the data stream, except
// that a BinderObject's id indexes the parcel's table of binder references and
// a BufferObject's `offset` holds the buffer's address.
//
// The receiver stores every child's address into its copy of the parent
// first and writes the received descriptors into their slots last, so that
// whatever a malformed form makes overlap, every slot of a descriptor array
// holds a descriptor the receiving parcel owns.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>

#include <hwbinder/Parcel.h>
#include <utils/Errors.h>

namespace android {
namespace hardware {
namespace wire {

constexpr uint32_t kParcelMagic = 0x43505748;  // "HWPC"

struct ParcelHeader {
    uint32_t magic;
    uint32_t dataSize;
    uint32_t objectCount;
    uint32_t bufferSize;
    uint32_t fdCount;
    uint32_t reserved[3];
};
static_assert(sizeof(ParcelHeader) == 32, "ParcelHeader is 32 bytes");

enum ObjectType : uint32_t {
    OBJECT_BINDER = 0x73622a85,   // "\x85*bs"
    OBJECT_BUFFER = 0x74702a85,   // "\x85*pt"
    OBJECT_FD_ARRAY = 0x64662a85, // "\x85*fd"
};

struct BinderObject {
    uint32_t type;  // OBJECT_BINDER
    uint32_t kind;  // BinderTranslator::Kind
    uint64_t id;
};
static_assert(sizeof(BinderObject) == 16, "BinderObject is 16 bytes");

enum : uint32_t {
    FLAG_HAS_PARENT = 0x1,
    FLAG_NULL = 0x2,
    FLAGS_KNOWN = FLAG_HAS_PARENT | FLAG_NULL,
};

struct BufferObject {
    uint32_t type;  // OBJECT_BUFFER
    uint32_t flags;
    uint64_t offset;  // in the buffer area (byte form) / address (in memory)
    uint64_t length;
    uint64_t parent;        // object index of the parent buffer
    uint64_t parentOffset;  // where the parent holds this buffer's address
};
static_assert(sizeof(BufferObject) == 40, "BufferObject is 40 bytes");

struct FdArrayObject {
    uint32_t type;  // OBJECT_FD_ARRAY
    uint32_t reserved;
    uint64_t numFds;
    uint64_t parent;        // object index of the buffer holding the ints
    uint64_t parentOffset;  // where in it the first descriptor is stored
};
static_assert(sizeof(FdArrayObject) == 32, "FdArrayObject is 32 bytes");

// Limits of a byte form; anything beyond them is refused.
constexpr size_t kMaxByteFormSize = Parcel::kMaxByteFormSize;
constexpr size_t kMaxObjects = 65536;
constexpr size_t kMaxFds = 1024;

// The size of an object of `type` in the data stream; 0 for an unknown type.
size_t objectSize(uint32_t type);

// Where the parts of a validated byte form lie (offsets from its start).
struct ByteFormLayout {
    size_t dataOffset = 0;
    size_t dataSize = 0;
    size_t tableOffset = 0;
    size_t objectCount = 0;
    size_t bufferOffset = 0;
    size_t bufferSize = 0;
    size_t fdCount = 0;
};

// Checks all of a byte form of `size` bytes that arrived with `fdCount`
// descriptors: header (magic, reserved zero, sizes consistent with `size` and
// within the limits above), object table, every object (known type and
// binder kind, buffer layout, parents, offsets, lengths, descriptor counts).
// Touches nothing; on success fills `*layout` (when given). Errors: BAD_VALUE
// for anything malformed, BAD_TYPE for an unknown object type or binder kind.
//
// Shared by Parcel::setFromByteForm and the broker, which must translate
// binder objects in the forms it forwards without building a Parcel.
status_t validateByteForm(const uint8_t* bytes, size_t size, size_t fdCount,
                          ByteFormLayout* layout = nullptr);

// Calls `visit` with every BinderObject of a byte form that validateByteForm
// accepted with `layout`, in object order. The visitor may change the kind
// and id (the broker rewrites the sender's names into the receiver's); the
// changed object is stored back in place. Stops at the first status that is
// not OK and returns it (objects visited before keep their new values).
status_t forEachBinderObject(uint8_t* bytes, const ByteFormLayout& layout,
                             const std::function<status_t(BinderObject* object)>& visit);

}  // namespace wire
}  // namespace hardware
}  // namespace android
