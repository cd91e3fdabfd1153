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

#include <memory>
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
    // after validating all of it (wire::validateByteForm; then the translator
    // names every binder, and a refusal fails the whole parcel). Takes ownership of `fds` in every case
    // (closed on failure, or when this parcel is freed). On failure the parcel
    // is left empty.
    status_t setFromByteForm(const uint8_t* bytes, size_t size, std::vector<int>&& fds,
                             BinderTranslator* translator);
    // The same for a byte form that lies inside `storage` (a received
    // frame's block, handed over): the parcel keeps `storage` and uses the
    // buffer area where it lies when that is 8-byte aligned, instead of
    // copying it (otherwise it copies, as above). `bytes` may be changed.
    status_t setFromByteForm(std::unique_ptr<uint8_t[]> storage, uint8_t* bytes, size_t size,
                             std::vector<int>&& fds, BinderTranslator* translator);

    // The largest byte form this system sends or accepts. Writes that would
    // make the data stream (or one buffer) larger fail with BAD_VALUE, and
    // appendByteForm refuses a parcel whose byte form would be larger.
    static constexpr size_t kMaxByteFormSize = 1024 * 1024;

private:
    // A growable array that keeps its first N elements inside the parcel, so
    // that the small parcels of most calls need no heap allocation at all.
    template <typename T, size_t N>
    class SmallArray {
    public:
        SmallArray() = default;
        ~SmallArray() { release(); }
        SmallArray(const SmallArray&) = delete;
        SmallArray& operator=(const SmallArray&) = delete;

        T* data() { return mHeap != nullptr ? mHeap : mInline; }
        const T* data() const { return mHeap != nullptr ? mHeap : mInline; }
        size_t capacity() const { return mHeap != nullptr ? mHeapCapacity : N; }
        // Makes room for `count` elements, keeping the first `keep`; false when
        // out of memory (the contents are then unchanged).
        bool reserve(size_t count, size_t keep);
        // Back to the inline storage.
        void release();

    private:
        T mInline[N];
        T* mHeap = nullptr;
        size_t mHeapCapacity = 0;
    };

    // Room for `len` more bytes at the end of the data stream, zeroed up to
    // the next 4-byte boundary; null when the stream cannot grow.
    uint8_t* grow(size_t len, status_t* err);
    status_t writeAligned(const void* data, size_t len);
    status_t writeObject(const void* object, size_t size);
    status_t writeBufferObject(const void* buffer, size_t length, size_t* handle, uint32_t flags,
                               size_t parent, size_t parentOffset);
    status_t writeFdArray(const native_handle_t* handle, size_t bufferHandle);
    status_t writeNativeHandle(const native_handle_t* handle, bool embedded, size_t parent,
                               size_t parentOffset);

    // OK when `len` bytes of plain data follow `pos` without touching an object.
    status_t checkPlain(size_t pos, size_t len) const;
    // The end of the plain data starting at `pos`: the next object's offset or
    // the end of the stream; `pos` itself when `pos` lies inside an object.
    size_t plainEnd(size_t pos) const;
    status_t readAligned(void* out, size_t len) const;
    template <typename T>
    status_t readPadded(T* out) const;
    // The index of the object of `type` that starts exactly at `pos`.
    status_t objectAt(size_t pos, uint32_t type, size_t* index) const;
    // The buffer object with index `index` (false when it is not a buffer).
    bool bufferAt(size_t index, void* bufferObject) const;
    // Checks the buffer object at `pos` against what the caller expects of it
    // (all but its length) and copies it to `*bufferObject`.
    status_t peekBuffer(size_t pos, bool nullable, bool embedded, size_t parent,
                        size_t parentOffset, size_t* index, void* bufferObject) const;
    status_t readBufferImpl(size_t size, size_t* handle, const void** out, bool nullable,
                            bool embedded, size_t parent, size_t parentOffset) const;
    status_t readNativeHandle(const native_handle_t** handle, bool nullable, bool embedded,
                              size_t parent, size_t parentOffset) const;

    void closeOwnedFds();

    // The data stream: plain values and objects, in write order. Objects are
    // the wire structs of ParcelWire.h, in their in-memory form.
    SmallArray<uint8_t, 256> mData;
    size_t mDataSize = 0;
    mutable size_t mDataPos = 0;
    // Offsets of the objects in the data stream, increasing.
    SmallArray<uint32_t, 16> mObjects;
    size_t mObjectCount = 0;
    // Binder references written into this parcel or received with it; a
    // binder object's id indexes this table.
    std::vector<sp<IBinder>> mBinders;
    // `storage`: the block `bytes` lies in, taken over when its buffer area
    // can be used in place (null: always copy).
    status_t setFromByteFormImpl(const uint8_t* bytes, size_t size, std::vector<int>&& fds,
                                 BinderTranslator* translator,
                                 std::unique_ptr<uint8_t[]>* storage);

    // Of a parcel rebuilt from its byte form: the copies of all its buffers
    // (8-byte aligned), or the received block they lie in, and the
    // descriptors it received.
    std::unique_ptr<uint64_t[]> mOwnedBuffers;
    std::unique_ptr<uint8_t[]> mOwnedStorage;
    std::vector<int> mOwnedFds;
};

}  // namespace hardware
}  // namespace android
