// Parcel: the request and reply buffer of a hwbinder transaction.
//
// A parcel is a stream of 4-byte-aligned values with objects embedded in it:
// binder references, buffer objects (memory that travels with the parcel,
// such as a hidl_vec header and its elements) and descriptor arrays. Writes
// append; reads consume from the current position in the same order. Every
// read of data that is missing, or of an object of another kind than asked,
// returns an error status, leaves the position where it was and leaves the
// parcel usable.
//
// Buffers written with writeBuffer/writeEmbeddedBuffer are NOT copied: the
// parcel refers to the caller's memory, which must stay valid until the
// parcel has been sent or destroyed. When a parcel crosses to another process
// (or through a loopback binder) it travels in its byte form; the receiving
// parcel owns copies of all buffers and has fixed every child buffer's
// pointer into its parent, so that e.g. a received hidl_vec header refers to
// its elements inside the received parcel.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <cutils/native_handle.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

namespace android {
namespace hardware {

class IBinder;

// How binder objects cross a process boundary. The transport (or a loopback
// binder) provides one when it turns a parcel into its byte form and back.
class BinderTranslator {
public:
    enum Kind : uint32_t {
        KIND_NULL = 0,    // a null binder
        KIND_LOCAL = 1,   // a node of the sending/receiving process, by id
        KIND_HANDLE = 2,  // a reference the sending/receiving process holds, by handle
    };
    virtual ~BinderTranslator() = default;
    // Sending side: the kind and id under which `binder` (never null) travels.
    virtual status_t flattenBinder(const sp<IBinder>& binder, uint32_t* kind, uint64_t* id) = 0;
    // Receiving side: the binder that (kind, id) stands for; an unknown id is an error.
    virtual status_t unflattenBinder(uint32_t kind, uint64_t id, sp<IBinder>* out) = 0;
};

class Parcel {
public:
    Parcel();
    ~Parcel();

    Parcel(const Parcel&) = delete;
    Parcel& operator=(const Parcel&) = delete;

    const uint8_t* data() const;
    size_t dataSize() const;
    size_t dataAvail() const;
    size_t dataPosition() const;
    size_t dataCapacity() const;
    // Moves the read position; a position past the end is clamped to the end.
    void setDataPosition(size_t pos) const;
    status_t setDataCapacity(size_t size);
    // Empties the parcel: data, objects, buffers it owns and descriptors it owns.
    void freeData();

    size_t objectsCount() const;

    // The interface token: the descriptor of the interface a request is for.
    status_t writeInterfaceToken(const char* interface);
    // Reads the token and answers whether it equals `interface`.
    bool enforceInterface(const char* interface) const;

    status_t write(const void* data, size_t len);
    status_t writeInt8(int8_t val);
    status_t writeUint8(uint8_t val);
    status_t writeInt16(int16_t val);
    status_t writeUint16(uint16_t val);
    status_t writeInt32(int32_t val);
    status_t writeUint32(uint32_t val);
    status_t writeInt64(int64_t val);
    status_t writeUint64(uint64_t val);
    status_t writeFloat(float val);
    status_t writeDouble(double val);
    status_t writeBool(bool val);
    // A NUL-terminated string in the data stream (not a buffer object).
    status_t writeCString(const char* str);
    status_t writeString(const std::string& str);

    // A strong reference to `val`, which may be null; the parcel holds a
    // strong reference until it goes.
    status_t writeStrongBinder(const sp<IBinder>& val);

    // A buffer object for `length` bytes at `buffer` (not copied). `*handle`
    // receives the handle by which embedded buffers name it as their parent.
    status_t writeBuffer(const void* buffer, size_t length, size_t* handle);
    // A buffer whose address is stored at `parent_offset` inside the parent
    // buffer `parent_buffer_handle` (written earlier in this parcel).
    status_t writeEmbeddedBuffer(const void* buffer, size_t length, size_t* handle,
                                 size_t parent_buffer_handle, size_t parent_offset);
    // A native handle (null allowed): its header and integers as a buffer and
    // its descriptors as a descriptor array. Descriptors are not duplicated.
    status_t writeNativeHandleNoDup(const native_handle_t* handle);
    status_t writeEmbeddedNativeHandle(const native_handle_t* handle, size_t parent_buffer_handle,
                                       size_t parent_offset);

    status_t read(void* outData, size_t len) const;
    status_t readInt8(int8_t* pArg) const;
    status_t readUint8(uint8_t* pArg) const;
    status_t readInt16(int16_t* pArg) const;
    status_t readUint16(uint16_t* pArg) const;
    status_t readInt32(int32_t* pArg) const;
    status_t readUint32(uint32_t* pArg) const;
    status_t readInt64(int64_t* pArg) const;
    status_t readUint64(uint64_t* pArg) const;
    status_t readFloat(float* pArg) const;
    status_t readDouble(double* pArg) const;
    status_t readBool(bool* pArg) const;
    // Null when no terminated string is at the read position.
    const char* readCString() const;
    status_t readString(std::string* pArg) const;

    // readStrongBinder refuses a null binder with UNEXPECTED_NULL.
    status_t readStrongBinder(sp<IBinder>* val) const;
    status_t readNullableStrongBinder(sp<IBinder>* val) const;

    // The next object must be a buffer of exactly `buffer_size` bytes with no
    // parent. `*buffer_out` points to it (inside this parcel once received);
    // readBuffer refuses a null buffer with UNEXPECTED_NULL.
    status_t readBuffer(size_t buffer_size, size_t* buffer_handle, const void** buffer_out) const;
    status_t readNullableBuffer(size_t buffer_size, size_t* buffer_handle,
                                const void** buffer_out) const;
    // The next object must be a buffer of exactly `buffer_size` bytes whose
    // parent is `parent_buffer_handle` at `parent_offset`, and the parent must
    // point to it there.
    status_t readEmbeddedBuffer(size_t buffer_size, size_t* buffer_handle,
                                size_t parent_buffer_handle, size_t parent_offset,
                                const void** buffer_out) const;
    status_t readNullableEmbeddedBuffer(size_t buffer_size, size_t* buffer_handle,
                                        size_t parent_buffer_handle, size_t parent_offset,
                                        const void** buffer_out) const;
    // A native handle written by the matching write call. The handle (and its
    // descriptors) belong to this parcel and are valid while it lives.
    status_t readNativeHandleNoDup(const native_handle_t** handle) const;
    status_t readNullableNativeHandleNoDup(const native_handle_t** handle) const;
    status_t readEmbeddedNativeHandle(size_t parent_buffer_handle, size_t parent_offset,
                                      const native_handle_t** handle) const;
    status_t readNullableEmbeddedNativeHandle(size_t parent_buffer_handle, size_t parent_offset,
                                              const native_handle_t** handle) const;

    // --- Byte form -----------------------------------------------------------
    // Appends this parcel's byte form to `*out` (which may already hold other
    // bytes, such as a frame header). Descriptors that must travel beside it
    // are appended to `*fds`; they are not duplicated and stay owned by their
    // writer. Binder objects are turned into (kind, id) pairs by `translator`.
    status_t appendByteForm(std::vector<uint8_t>* out, std::vector<int>* fds,
                            BinderTranslator* translator) const;
    // Replaces this parcel's contents with the parcel that `bytes` describes,
    // after validating all of it. Takes ownership of `fds` in every case
    // (closed on failure, or when this parcel is freed). On failure the parcel
    // is left empty.
    status_t setFromByteForm(const uint8_t* bytes, size_t size, std::vector<int>&& fds,
                             BinderTranslator* translator);

    // The largest byte form this system sends or accepts.
    static constexpr size_t kMaxByteFormSize = 1024 * 1024;

private:
    // (representation: see Parcel.cpp)
};

}  // namespace hardware
}  // namespace android
