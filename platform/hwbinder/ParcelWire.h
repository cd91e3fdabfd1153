// The byte form of a parcel: what crosses a process boundary (inside a
// transport frame) or a loopback binder. Every struct here has a fixed size,
// explicit padding and reserved fields that are written as zero.
//
// Layout, all offsets from the start of the byte form:
//
//   ParcelHeader                      32 bytes
//   data stream                       header.dataSize bytes (multiple of 4)
//   object offset table               header.objectCount x uint32_t, padded
//                                     with zeros to a multiple of 8
//   buffer area                       header.bufferSize bytes (multiple of 8)
//
// The data stream holds the values in write order; each object sits in it at
// the offset the table gives (table strictly increasing, each entry 4-aligned,
// objects never overlap each other or run past the stream). Objects:
//
//   BinderObject    a binder reference, as the BinderTranslator named it
//   BufferObject    `length` bytes at `offset` in the buffer area; buffers lie
//                   in object order, each starting at the 8-aligned end of the
//                   previous one. With FLAG_HAS_PARENT, `parent` is the object
//                   index of an earlier buffer and `parentOffset` an 8-aligned
//                   offset inside it where the receiver stores this buffer's
//                   address (the sender writes zeros there).
//   FdArrayObject   `numFds` descriptors stored as ints at `parentOffset` in
//                   the earlier buffer `parent`; the descriptors themselves
//                   travel beside the bytes (SCM_RIGHTS), in object order, and
//                   the sender writes -1 in their place in the buffer copy.
//
// In a parcel held in memory the same structs sit in the data stream, except
// that a BinderObject's id indexes the parcel's table of binder references and
// a BufferObject's `offset` holds the buffer's address.
#pragma once

#include <stddef.h>
#include <stdint.h>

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
constexpr size_t kMaxObjects = 65536;
constexpr size_t kMaxFds = 1024;

}  // namespace wire
}  // namespace hardware
}  // namespace android
