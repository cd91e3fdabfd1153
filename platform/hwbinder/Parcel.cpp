// Parcel: the data stream, its objects, and the byte form (ParcelWire.h).
//
// Representation. The data stream holds plain values and the wire structs of
// ParcelWire.h in their in-memory form (a binder object's id indexes
// mBinders, a buffer object's offset is the buffer's address). mObjects lists
// the objects' offsets in increasing order, which lets every read find out in
// O(log n) whether it would run into an object. The first 256 bytes of data
// and 16 objects live inside the Parcel itself.
//
// A parcel that was written locally refers to its writer's buffers and
// descriptors. A parcel rebuilt from a byte form owns everything: one 8-byte
// aligned copy of the buffer area (mOwnedBuffers), or the received block
// the area lies in when it is aligned there (mOwnedStorage), and the descriptors
// (mOwnedFds), released by freeData() and by the destructor.
//
// A Parcel is not synchronised: one thread uses it at a time.
#define LOG_TAG "Parcel"

#include <hwbinder/Parcel.h>

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include <hwbinder/IBinder.h>

#include "ParcelWire.h"

namespace android {
namespace hardware {

using wire::BinderObject;
using wire::BufferObject;
using wire::FdArrayObject;

namespace {

// Rounds up to the next multiple of 4, so 5 becomes 8 and 8 stays 8. The sum wraps for lengths
// close to the top of size_t, so callers bound n before they come here.
constexpr size_t pad4(size_t n) {
    return (n + 3) & ~size_t{3};
}
// The same rounding to 8, used for the offset table and for each buffer in the byte form: 9
// becomes 16, 0 stays 0.
constexpr size_t pad8(size_t n) {
    return (n + 7) & ~size_t{7};
}

// Goes through memcpy because objects start at multiples of 4 in the stream while their fields can
// be 64 bits wide, so a cast pointer could be misaligned. T must be trivially copyable.
template <typename T>
T load(const uint8_t* at) {
    T value;
    memcpy(&value, at, sizeof(T));
    return value;
}

// Counterpart of load(), with the same tolerance for unaligned addresses.
template <typename T>
void store(uint8_t* at, const T& value) {
    memcpy(at, &value, sizeof(T));
}

// Turns a buffer object's in-memory offset back into the address valueOf() put there. The result
// is const because the memory may belong to a local writer.
const uint8_t* addressOf(uint64_t value) {
    return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(value));
}

// Only for memory the parcel owns (the copies of a received buffer area).
uint8_t* ownedAt(uint64_t value) {
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(value));
}

uint64_t valueOf(const void* address) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address));
}

// Where the descriptors start inside a native handle, relative to the handle's first byte. Written
// into each descriptor array object and demanded again on reading.
constexpr uint64_t kFdsOffset = offsetof(native_handle_t, data);

// The address a received non-null buffer of length 0 gets when the parcel
// has no buffer area at all: never read or written through (a length-0
// buffer can be neither a parent nor hold descriptors).
uint64_t gEmptyBufferAnchor;

// Has to pass before native_handle_size() is called on a handle: negative or huge counts would
// give a meaningless size.
bool validHandleCounts(const native_handle_t& h) {
    return h.version == static_cast<int>(sizeof(native_handle_t)) && h.numFds >= 0 &&
           h.numFds <= NATIVE_HANDLE_MAX_FDS && h.numInts >= 0 &&
           h.numInts <= NATIVE_HANDLE_MAX_INTS;
}

}  // namespace

// --- SmallArray ---------------------------------------------------------------

template <typename T, size_t N>
bool Parcel::SmallArray<T, N>::reserve(size_t count, size_t keep) {
    // capacity() covers the inline elements too, so small parcels stop here without allocating.
    if (count <= capacity()) return true;
    // At least doubling keeps repeated appends cheap: asking for 260 bytes when 256 are available
    // allocates 512.
    const size_t newCapacity = std::max(count, capacity() * 2);
    T* heap = new (std::nothrow) T[newCapacity];
    // The old storage is still in place at this point, so a failed reserve leaves the contents
    // usable.
    if (heap == nullptr) return false;
    // Only the first `keep` elements move over; the rest of the new block is uninitialised.
    // Pointers obtained from data() before this call are stale once the old heap block is deleted.
    if (keep > 0) memcpy(heap, data(), keep * sizeof(T));
    delete[] mHeap;
    mHeap = heap;
    mHeapCapacity = newCapacity;
    return true;
}

// Falls back to the inline storage. The element counts live in Parcel, so the caller has to reset
// them as well, as freeData() does.
template <typename T, size_t N>
void Parcel::SmallArray<T, N>::release() {
    delete[] mHeap;
    mHeap = nullptr;
    mHeapCapacity = 0;
}

// --- Basics -------------------------------------------------------------------

Parcel::Parcel() {}

// The descriptors are held as plain ints, which nothing closes by itself.
Parcel::~Parcel() {
    closeOwnedFds();
}

const uint8_t* Parcel::data() const {
    return mData.data();
}

size_t Parcel::dataSize() const {
    return mDataSize;
}

// Cannot wrap as long as the read position stays at or below mDataSize, which setDataPosition()
// and the readers keep up.
size_t Parcel::dataAvail() const {
    return mDataSize - mDataPos;
}

size_t Parcel::dataPosition() const {
    return mDataPos;
}

size_t Parcel::dataCapacity() const {
    return mData.capacity();
}

// Positions past the end are clamped to it. A position in the middle of an object is accepted
// here; the reads that follow refuse it through checkPlain() or objectAt().
void Parcel::setDataPosition(size_t pos) const {
    mDataPos = std::min(pos, mDataSize);
}

// Only ever grows the storage: a size below the current capacity changes nothing and returns OK.
// The data written so far is carried over.
status_t Parcel::setDataCapacity(size_t size) {
    if (size > kMaxByteFormSize) return BAD_VALUE;
    return mData.reserve(size, mDataSize) ? OK : NO_MEMORY;
}

// Returns the parcel to its empty state. For a parcel rebuilt from a byte form this also ends the
// life of the pointers that readBuffer() and readNativeHandle() gave out, and closes the
// descriptors inside those handles.
void Parcel::freeData() {
    mData.release();
    mDataSize = 0;
    mDataPos = 0;
    mObjects.release();
    mObjectCount = 0;
    mBinders.clear();
    mOwnedBuffers.reset();
    mOwnedStorage.reset();
    closeOwnedFds();
}

// Emptying the list makes a second call harmless, which matters because freeData() is followed by
// the destructor. Negative entries are skipped.
void Parcel::closeOwnedFds() {
    for (int fd : mOwnedFds) {
        if (fd >= 0) close(fd);
    }
    mOwnedFds.clear();
}

size_t Parcel::objectsCount() const {
    return mObjectCount;
}

// --- Writing ------------------------------------------------------------------

uint8_t* Parcel::grow(size_t len, status_t* err) {
    // A stream that could never travel is refused here already.
    if (len > kMaxByteFormSize || pad4(len) > kMaxByteFormSize - mDataSize) {
        *err = BAD_VALUE;
        return nullptr;
    }
    // The length was bounded above, so pad4() cannot wrap. Space is added at the end of the stream
    // whatever the read position is.
    const size_t padded = pad4(len);
    if (!mData.reserve(mDataSize + padded, mDataSize)) {
        *err = NO_MEMORY;
        return nullptr;
    }
    // Taken after reserve(), which may have moved the data. The pointer holds only until the next
    // write, and the caller still has to fill the first `len` bytes.
    uint8_t* at = mData.data() + mDataSize;
    // Zeroes the tail, for example 3 bytes when len is 5 and padded is 8. readPadded() refuses
    // narrow values with other padding, and leftover memory would otherwise end up in the byte
    // form.
    memset(at + len, 0, padded - len);
    mDataSize += padded;
    *err = OK;
    return at;
}

// A null pointer is accepted only with length 0, which appends nothing and succeeds.
status_t Parcel::writeAligned(const void* data, size_t len) {
    if (data == nullptr && len > 0) return BAD_VALUE;
    status_t err;
    uint8_t* at = grow(len, &err);
    if (at == nullptr) return err;
    if (len > 0) memcpy(at, data, len);
    return OK;
}

status_t Parcel::write(const void* data, size_t len) {
    return writeAligned(data, len);
}

// Takes 4 bytes in the stream: the value followed by 3 zero bytes. The 16-bit writers likewise add
// 2 zero bytes, and the narrow readers check them.
status_t Parcel::writeInt8(int8_t val) {
    return writeAligned(&val, sizeof(val));
}
status_t Parcel::writeUint8(uint8_t val) {
    return writeAligned(&val, sizeof(val));
}
status_t Parcel::writeInt16(int16_t val) {
    return writeAligned(&val, sizeof(val));
}
status_t Parcel::writeUint16(uint16_t val) {
    return writeAligned(&val, sizeof(val));
}
status_t Parcel::writeInt32(int32_t val) {
    return writeAligned(&val, sizeof(val));
}
status_t Parcel::writeUint32(uint32_t val) {
    return writeAligned(&val, sizeof(val));
}
status_t Parcel::writeInt64(int64_t val) {
    return writeAligned(&val, sizeof(val));
}
status_t Parcel::writeUint64(uint64_t val) {
    return writeAligned(&val, sizeof(val));
}
status_t Parcel::writeFloat(float val) {
    return writeAligned(&val, sizeof(val));
}
status_t Parcel::writeDouble(double val) {
    return writeAligned(&val, sizeof(val));
}
// Normalised to exactly 0 or 1, the only values readBool() accepts.
status_t Parcel::writeBool(bool val) {
    return writeUint8(val ? 1 : 0);
}

// The terminating NUL is part of the data: "abc" takes 4 bytes, "abcd" takes 5 and is padded to 8.
status_t Parcel::writeCString(const char* str) {
    if (str == nullptr) return BAD_VALUE;
    return writeAligned(str, strlen(str) + 1);
}

// A 32-bit length, the bytes (NULs allowed) and a terminating NUL.
status_t Parcel::writeString(const std::string& str) {
    // Checked first so that adding the length field and the NUL below cannot wrap.
    if (str.size() > kMaxByteFormSize) return BAD_VALUE;
    status_t err;
    // Length, bytes and NUL are reserved in a single step, so a failure leaves no half-written
    // string. For "hello" this is 4 + 5 + 1 = 10 bytes, padded to 12.
    uint8_t* at = grow(sizeof(uint32_t) + str.size() + 1, &err);
    if (at == nullptr) return err;
    store(at, static_cast<uint32_t>(str.size()));
    memcpy(at + sizeof(uint32_t), str.data(), str.size());
    at[sizeof(uint32_t) + str.size()] = 0;
    return OK;
}

// Stored as an ordinary C string, which enforceInterface() reads back and compares.
status_t Parcel::writeInterfaceToken(const char* interface) {
    return writeCString(interface);
}

// Appends a wire struct and enters its offset in mObjects. Since objects are added at the end of
// the stream, the offsets come out in increasing order, and the binary searches in plainEnd() and
// objectAt() depend on that.
status_t Parcel::writeObject(const void* object, size_t size) {
    if (mObjectCount >= wire::kMaxObjects) return BAD_VALUE;
    // The table slot is reserved before the data grows. Once grow() has succeeded nothing can
    // fail, so no object bytes are left in the stream without a table entry.
    if (!mObjects.reserve(mObjectCount + 1, mObjectCount)) return NO_MEMORY;
    // Must be read before grow(), which advances mDataSize.
    const size_t offset = mDataSize;
    status_t err;
    uint8_t* at = grow(size, &err);
    if (at == nullptr) return err;
    memcpy(at, object, size);
    mObjects.data()[mObjectCount++] = static_cast<uint32_t>(offset);
    return OK;
}

// A null binder is written as an object too, with KIND_NULL and no entry in mBinders.
status_t Parcel::writeStrongBinder(const sp<IBinder>& val) {
    BinderObject obj{wire::OBJECT_BINDER, BinderTranslator::KIND_NULL, 0};
    if (val != nullptr) {
        // In memory the kind only tells a reader what it is looking at; the
        // translator decides how the binder travels.
        obj.kind = val->localBinder() != nullptr ? BinderTranslator::KIND_LOCAL
                                                  : BinderTranslator::KIND_HANDLE;
        // The index the binder will have once it is pushed below.
        obj.id = mBinders.size();
    }
    status_t err = writeObject(&obj, sizeof(obj));
    // Pushed only after the object is in the stream, so a failed write leaves mBinders as it was.
    // The parcel then holds a strong reference until freeData() or destruction.
    if (err == OK && val != nullptr) mBinders.push_back(val);
    return err;
}

// Buffer handles are indices into the whole object table, not counts of buffers, so an index can
// name a binder or a descriptor array; the type check turns those away. The object is copied out
// because it may be unaligned in the stream.
bool Parcel::bufferAt(size_t index, void* bufferObject) const {
    if (index >= mObjectCount) return false;
    const uint8_t* at = mData.data() + mObjects.data()[index];
    if (load<uint32_t>(at) != wire::OBJECT_BUFFER) return false;
    memcpy(bufferObject, at, sizeof(BufferObject));
    return true;
}

// Records the address without copying the contents. The buffer has to stay alive until the parcel
// has been read or appendByteForm() has copied it.
status_t Parcel::writeBufferObject(const void* buffer, size_t length, size_t* handle,
                                   uint32_t flags, size_t parent, size_t parentOffset) {
    if (buffer == nullptr) {
        if (length != 0) return BAD_VALUE;
        flags |= wire::FLAG_NULL;
    }
    // Bounding the length here keeps pad8() from wrapping when appendByteForm() adds up the buffer
    // area.
    if (length > kMaxByteFormSize) return BAD_VALUE;
    BufferObject obj{wire::OBJECT_BUFFER, flags, valueOf(buffer), length, parent, parentOffset};
    // The index this object gets if the write succeeds; it is the handle a child buffer later
    // passes as its parent.
    const size_t index = mObjectCount;
    status_t err = writeObject(&obj, sizeof(obj));
    if (err == OK && handle != nullptr) *handle = index;
    return err;
}

status_t Parcel::writeBuffer(const void* buffer, size_t length, size_t* handle) {
    return writeBufferObject(buffer, length, handle, 0, 0, 0);
}

// The parent must already be in the parcel and not be null, so a parent has a lower object index
// than its children. appendByteForm() relies on that order when it looks up a parent it has
// already rewritten.
status_t Parcel::writeEmbeddedBuffer(const void* buffer, size_t length, size_t* handle,
                                     size_t parent_buffer_handle, size_t parent_offset) {
    BufferObject parent;
    if (!bufferAt(parent_buffer_handle, &parent) || (parent.flags & wire::FLAG_NULL) != 0) {
        return BAD_VALUE;
    }
    // The child's pointer slot is 8 bytes, aligned to 8 and wholly inside the parent. With a
    // parent of 24 bytes the offsets 0, 8 and 16 pass, while 20 and 24 fail. The length is
    // compared first so that the subtraction cannot wrap.
    if (parent_offset % 8 != 0 || parent.length < sizeof(uint64_t) ||
        parent_offset > parent.length - sizeof(uint64_t)) {
        return BAD_VALUE;
    }
    return writeBufferObject(buffer, length, handle, wire::FLAG_HAS_PARENT, parent_buffer_handle,
                             parent_offset);
}

// Writes a handle as two objects: a buffer covering the whole native_handle_t, then a descriptor
// array that points into it. The descriptors are not duplicated, and a null handle is a null
// buffer alone.
status_t Parcel::writeNativeHandle(const native_handle_t* handle, bool embedded, size_t parent,
                                   size_t parentOffset) {
    size_t bufferHandle;
    if (handle == nullptr) {
        return embedded ? writeEmbeddedBuffer(nullptr, 0, &bufferHandle, parent, parentOffset)
                        : writeBuffer(nullptr, 0, &bufferHandle);
    }
    if (!validHandleCounts(*handle)) return BAD_VALUE;
    const size_t size = native_handle_size(handle->numFds, handle->numInts);
    // Saved to undo the first object if the second cannot be written. No binder is added in
    // between, so these two values are enough.
    const size_t savedSize = mDataSize;
    const size_t savedCount = mObjectCount;
    status_t err = embedded
            ? writeEmbeddedBuffer(handle, size, &bufferHandle, parent, parentOffset)
            : writeBuffer(handle, size, &bufferHandle);
    if (err != OK) return err;
    FdArrayObject fds{wire::OBJECT_FD_ARRAY, 0, static_cast<uint64_t>(handle->numFds),
                      bufferHandle, kFdsOffset};
    err = writeObject(&fds, sizeof(fds));
    if (err != OK) {
        // Both objects or neither.
        mDataSize = savedSize;
        mObjectCount = savedCount;
    }
    return err;
}

status_t Parcel::writeNativeHandleNoDup(const native_handle_t* handle) {
    return writeNativeHandle(handle, false, 0, 0);
}

status_t Parcel::writeEmbeddedNativeHandle(const native_handle_t* handle,
                                           size_t parent_buffer_handle, size_t parent_offset) {
    return writeNativeHandle(handle, true, parent_buffer_handle, parent_offset);
}

// --- Reading ------------------------------------------------------------------

size_t Parcel::plainEnd(size_t pos) const {
    // Finds how far plain values may be read from pos. The result is pos itself when pos lies
    // inside an object, otherwise the start of the next object or the end of the data. With 32
    // bytes of data and one 16-byte object at 8: pos 0 gives 8, pos 8 or 12 gives pos, pos 24
    // gives 32.
    const uint32_t* begin = mObjects.data();
    const uint32_t* end = begin + mObjectCount;
    const uint32_t* next = std::upper_bound(begin, end, pos);
    if (next != begin) {
        // The last object that starts at or before pos, and so the only one that can cover it,
        // since objects do not overlap.
        const size_t prev = *(next - 1);
        if (prev + wire::objectSize(load<uint32_t>(mData.data() + prev)) > pos) return pos;
    }
    return next == end ? mDataSize : *next;
}

status_t Parcel::checkPlain(size_t pos, size_t len) const {
    // Parcels without objects skip the search.
    const size_t end = mObjectCount == 0 ? mDataSize : plainEnd(pos);
    // Compared by subtraction, because pos + len could wrap.
    if (pos <= end && len <= end - pos) return OK;
    // Tells the two failures apart: the stream is too short, or an object lies in the way.
    return end == mDataSize ? NOT_ENOUGH_DATA : BAD_TYPE;
}

status_t Parcel::readAligned(void* out, size_t len) const {
    // Rejects huge lengths before pad4(), which would wrap and make them look small.
    if (len > mDataSize) return NOT_ENOUGH_DATA;
    const size_t padded = pad4(len);
    status_t err = checkPlain(mDataPos, padded);
    if (err != OK) return err;
    if (len > 0) memcpy(out, mData.data() + mDataPos, len);
    // The padding is skipped with the value. The position moves only on success, so a failed read
    // can be repeated with another type.
    mDataPos += padded;
    return OK;
}

// A value narrower than 4 bytes: its padding must be zero.
template <typename T>
status_t Parcel::readPadded(T* out) const {
    static_assert(sizeof(T) < 4, "only narrow values are padded");
    status_t err = checkPlain(mDataPos, 4);
    if (err != OK) return err;
    const uint8_t* at = mData.data() + mDataPos;
    // For a 16-bit value these are bytes 2 and 3, which grow() zeroed on the writing side.
    for (size_t i = sizeof(T); i < 4; ++i) {
        if (at[i] != 0) return BAD_VALUE;
    }
    memcpy(out, at, sizeof(T));
    mDataPos += 4;
    return OK;
}

status_t Parcel::read(void* outData, size_t len) const {
    if (outData == nullptr && len > 0) return BAD_VALUE;
    return readAligned(outData, len);
}

// The narrow types go through readPadded() and so also have their padding checked. It does not
// look at the pointer, hence the null test here.
status_t Parcel::readInt8(int8_t* pArg) const {
    return pArg != nullptr ? readPadded(pArg) : BAD_VALUE;
}
status_t Parcel::readUint8(uint8_t* pArg) const {
    return pArg != nullptr ? readPadded(pArg) : BAD_VALUE;
}
status_t Parcel::readInt16(int16_t* pArg) const {
    return pArg != nullptr ? readPadded(pArg) : BAD_VALUE;
}
status_t Parcel::readUint16(uint16_t* pArg) const {
    return pArg != nullptr ? readPadded(pArg) : BAD_VALUE;
}
// Types of 4 and 8 bytes need no padding, and read() already refuses a null pointer.
status_t Parcel::readInt32(int32_t* pArg) const {
    return read(pArg, sizeof(*pArg));
}
status_t Parcel::readUint32(uint32_t* pArg) const {
    return read(pArg, sizeof(*pArg));
}
status_t Parcel::readInt64(int64_t* pArg) const {
    return read(pArg, sizeof(*pArg));
}
status_t Parcel::readUint64(uint64_t* pArg) const {
    return read(pArg, sizeof(*pArg));
}
status_t Parcel::readFloat(float* pArg) const {
    return read(pArg, sizeof(*pArg));
}
status_t Parcel::readDouble(double* pArg) const {
    return read(pArg, sizeof(*pArg));
}

status_t Parcel::readBool(bool* pArg) const {
    if (pArg == nullptr) return BAD_VALUE;
    // readPadded() moves the position before the value is known to be 0 or 1, so it is kept for
    // putting back.
    const size_t pos = mDataPos;
    uint8_t value;
    status_t err = readPadded(&value);
    if (err != OK) return err;
    if (value > 1) {
        mDataPos = pos;
        return BAD_VALUE;
    }
    *pArg = value != 0;
    return OK;
}

// Returns a pointer into the parcel's own data, without a copy. It goes stale when a later write
// moves the data or freeData() is called. Null means failure, and the position is then unchanged.
const char* Parcel::readCString() const {
    const size_t pos = mDataPos;
    // Limits the search for the NUL to the plain bytes, so a string cannot run on into an object.
    const size_t end = mObjectCount == 0 ? mDataSize : plainEnd(pos);
    if (pos >= end) return nullptr;
    const char* start = reinterpret_cast<const char*>(mData.data() + pos);
    const void* nul = memchr(start, 0, end - pos);
    if (nul == nullptr) return nullptr;
    const size_t consumed = pad4(static_cast<size_t>(static_cast<const char*>(nul) - start) + 1);
    if (consumed > end - pos) return nullptr;
    mDataPos = pos + consumed;
    return start;
}

// Nothing is assigned and the position does not move until the length, the body and the terminator
// have passed.
status_t Parcel::readString(std::string* pArg) const {
    if (pArg == nullptr) return BAD_VALUE;
    const size_t pos = mDataPos;
    status_t err = checkPlain(pos, sizeof(uint32_t));
    if (err != OK) return err;
    const size_t len = load<uint32_t>(mData.data() + pos);
    // Keeps len + 1 and its padding from wrapping. Equality is refused too, since the length field
    // and the NUL need room as well.
    if (len >= mDataSize) return NOT_ENOUGH_DATA;
    const size_t body = pos + sizeof(uint32_t);
    // A second check, because the length field may be plain while the body runs into an object.
    err = checkPlain(body, pad4(len + 1));
    if (err != OK) return err;
    if (mData.data()[body + len] != 0) return BAD_VALUE;
    // Uses the stored length instead of looking for a NUL, so NULs inside the string survive.
    pArg->assign(reinterpret_cast<const char*>(mData.data() + body), len);
    mDataPos = body + pad4(len + 1);
    return OK;
}

// Consumes the token only when it matches; otherwise the position goes back and the caller can
// read it again.
bool Parcel::enforceInterface(const char* interface) const {
    const size_t pos = mDataPos;
    const char* token = readCString();
    if (token != nullptr && interface != nullptr && strcmp(token, interface) == 0) return true;
    mDataPos = pos;
    return false;
}

// Succeeds only if an object of this type starts exactly at pos. The offset table decides that, so
// plain bytes that happen to look like an object are not taken for one.
status_t Parcel::objectAt(size_t pos, uint32_t type, size_t* index) const {
    if (pos >= mDataSize) return NOT_ENOUGH_DATA;
    const uint32_t* begin = mObjects.data();
    const uint32_t* end = begin + mObjectCount;
    const uint32_t* it = std::lower_bound(begin, end, pos);
    // lower_bound gives the first offset not below pos; a different offset means pos is in plain
    // data or inside an object.
    if (it == end || *it != pos) return BAD_TYPE;
    if (load<uint32_t>(mData.data() + pos) != type) return BAD_TYPE;
    *index = static_cast<size_t>(it - begin);
    return OK;
}

// Maps the object's id back to mBinders. The entry is copied and not removed, so moving the
// position back and reading again yields the same binder.
status_t Parcel::readNullableStrongBinder(sp<IBinder>* val) const {
    if (val == nullptr) return BAD_VALUE;
    size_t index;
    status_t err = objectAt(mDataPos, wire::OBJECT_BINDER, &index);
    if (err != OK) return err;
    const auto obj = load<BinderObject>(mData.data() + mDataPos);
    if (obj.kind == BinderTranslator::KIND_NULL) {
        val->clear();
    } else {
        if (obj.id >= mBinders.size()) return BAD_VALUE;
        *val = mBinders[obj.id];
    }
    mDataPos += sizeof(BinderObject);
    return OK;
}

status_t Parcel::readStrongBinder(sp<IBinder>* val) const {
    if (val == nullptr) return BAD_VALUE;
    // Lets a null be handed back unread: the caller gets UNEXPECTED_NULL and can still use the
    // nullable reader. *val is left alone on failure.
    const size_t pos = mDataPos;
    sp<IBinder> binder;
    status_t err = readNullableStrongBinder(&binder);
    if (err != OK) return err;
    if (binder == nullptr) {
        mDataPos = pos;
        return UNEXPECTED_NULL;
    }
    *val = std::move(binder);
    return OK;
}

// Checks a buffer object without moving the read position. readNativeHandle() needs this, since it
// has a second object to check before it may commit.
status_t Parcel::peekBuffer(size_t pos, bool nullable, bool embedded, size_t parent,
                            size_t parentOffset, size_t* index, void* bufferObject) const {
    status_t err = objectAt(pos, wire::OBJECT_BUFFER, index);
    if (err != OK) return err;
    const auto obj = load<BufferObject>(mData.data() + pos);
    const bool hasParent = (obj.flags & wire::FLAG_HAS_PARENT) != 0;
    // A top-level buffer cannot be read as an embedded one, nor the other way round.
    if (hasParent != embedded) return BAD_VALUE;
    if (embedded) {
        // The reader must name the same parent and slot as the writer did.
        if (obj.parent != parent || obj.parentOffset != parentOffset) return BAD_VALUE;
        // The parent must point at this buffer (a received parcel has stored
        // the address there; a local writer's header holds it anyway).
        BufferObject p;
        if (!bufferAt(parent, &p) || (p.flags & wire::FLAG_NULL) != 0) return BAD_VALUE;
        // Done again before the slot is dereferenced below, with the length first so that the
        // subtraction cannot wrap.
        if (p.length < sizeof(uint64_t) || parentOffset > p.length - sizeof(uint64_t)) {
            return BAD_VALUE;
        }
        if (load<uint64_t>(addressOf(p.offset) + parentOffset) != obj.offset) return BAD_VALUE;
    }
    // Comes after the parent checks, so the parent's slot has to agree with a null child as well:
    // the object's offset and the slot must both be 0.
    if ((obj.flags & wire::FLAG_NULL) != 0 && !nullable) return UNEXPECTED_NULL;
    memcpy(bufferObject, &obj, sizeof(obj));
    return OK;
}

// Shared by the four public buffer readers, which differ only in whether null and a parent are
// expected. The pointer handed out refers to the writer's memory or to the parcel's own buffer
// area and must not be freed by the caller.
status_t Parcel::readBufferImpl(size_t size, size_t* handle, const void** out, bool nullable,
                                bool embedded, size_t parent, size_t parentOffset) const {
    size_t index;
    BufferObject obj;
    status_t err = peekBuffer(mDataPos, nullable, embedded, parent, parentOffset, &index, &obj);
    if (err != OK) return err;
    // The length has to match exactly. A null buffer is written with length 0, so the nullable
    // readers accept one only when asked for size 0.
    if (obj.length != size) return BAD_VALUE;
    if (handle != nullptr) *handle = index;
    if (out != nullptr) *out = addressOf(obj.offset);
    mDataPos += sizeof(BufferObject);
    return OK;
}

status_t Parcel::readBuffer(size_t buffer_size, size_t* buffer_handle,
                            const void** buffer_out) const {
    return readBufferImpl(buffer_size, buffer_handle, buffer_out, false, false, 0, 0);
}

status_t Parcel::readNullableBuffer(size_t buffer_size, size_t* buffer_handle,
                                    const void** buffer_out) const {
    return readBufferImpl(buffer_size, buffer_handle, buffer_out, true, false, 0, 0);
}

status_t Parcel::readEmbeddedBuffer(size_t buffer_size, size_t* buffer_handle,
                                    size_t parent_buffer_handle, size_t parent_offset,
                                    const void** buffer_out) const {
    return readBufferImpl(buffer_size, buffer_handle, buffer_out, false, true,
                          parent_buffer_handle, parent_offset);
}

status_t Parcel::readNullableEmbeddedBuffer(size_t buffer_size, size_t* buffer_handle,
                                            size_t parent_buffer_handle, size_t parent_offset,
                                            const void** buffer_out) const {
    return readBufferImpl(buffer_size, buffer_handle, buffer_out, true, true,
                          parent_buffer_handle, parent_offset);
}

// Reads the pair of objects writeNativeHandle() produces. The handle is returned in place, without
// duplicating its descriptors; for a parcel rebuilt from a byte form they stay owned by the
// parcel, so the caller must not close them.
status_t Parcel::readNativeHandle(const native_handle_t** handle, bool nullable, bool embedded,
                                  size_t parent, size_t parentOffset) const {
    if (handle == nullptr) return BAD_VALUE;
    size_t index;
    BufferObject obj;
    status_t err = peekBuffer(mDataPos, nullable, embedded, parent, parentOffset, &index, &obj);
    if (err != OK) return err;
    if ((obj.flags & wire::FLAG_NULL) != 0) {
        // A null handle has no descriptor array.
        *handle = nullptr;
        mDataPos += sizeof(BufferObject);
        return OK;
    }
    // Must hold before the header is loaded, or the load would read past the buffer.
    if (obj.length < sizeof(native_handle_t)) return BAD_VALUE;
    const auto header = load<native_handle_t>(addressOf(obj.offset));
    if (!validHandleCounts(header)) return BAD_VALUE;
    // The counts have to account for the buffer's exact size. With 2 descriptors and 3 ints that
    // is the 12-byte header plus 5 * 4 bytes, 32 in total.
    if (obj.length != native_handle_size(header.numFds, header.numInts)) return BAD_VALUE;

    // The descriptor array must follow its buffer directly, with no plain data between them.
    const size_t fdsPos = mDataPos + sizeof(BufferObject);
    size_t fdsIndex;
    err = objectAt(fdsPos, wire::OBJECT_FD_ARRAY, &fdsIndex);
    if (err != OK) return err;
    const auto fds = load<FdArrayObject>(mData.data() + fdsPos);
    // Ties the array to this very buffer and to the count in its header, so an array belonging to
    // another handle is refused.
    if (fds.parent != index || fds.parentOffset != kFdsOffset ||
        fds.numFds != static_cast<uint64_t>(header.numFds)) {
        return BAD_VALUE;
    }
    *handle = reinterpret_cast<const native_handle_t*>(addressOf(obj.offset));
    // Both objects are consumed together; each failure above leaves the position at the buffer.
    mDataPos = fdsPos + sizeof(FdArrayObject);
    return OK;
}

status_t Parcel::readNativeHandleNoDup(const native_handle_t** handle) const {
    return readNativeHandle(handle, false, false, 0, 0);
}

status_t Parcel::readNullableNativeHandleNoDup(const native_handle_t** handle) const {
    return readNativeHandle(handle, true, false, 0, 0);
}

status_t Parcel::readEmbeddedNativeHandle(size_t parent_buffer_handle, size_t parent_offset,
                                          const native_handle_t** handle) const {
    return readNativeHandle(handle, false, true, parent_buffer_handle, parent_offset);
}

status_t Parcel::readNullableEmbeddedNativeHandle(size_t parent_buffer_handle,
                                                  size_t parent_offset,
                                                  const native_handle_t** handle) const {
    return readNativeHandle(handle, true, true, parent_buffer_handle, parent_offset);
}

// --- Byte form ----------------------------------------------------------------

status_t Parcel::appendByteForm(std::vector<uint8_t>* out, std::vector<int>* fds,
                                BinderTranslator* translator) const {
    // Works in three steps: add up the sizes, copy everything into *out, then rewrite the objects
    // in that copy. The parcel's own stream keeps its addresses, so it can still be read or
    // flattened again.
    if (out == nullptr || fds == nullptr) return BAD_VALUE;
    const uint8_t* data = mData.data();
    const uint32_t* offsets = mObjects.data();

    // Summed in 64 bits, so that the limit check below sees the true total even where size_t has
    // 32 bits.
    uint64_t bufferSize = 0;
    uint64_t fdCount = 0;
    for (size_t i = 0; i < mObjectCount; ++i) {
        const uint8_t* at = data + offsets[i];
        switch (load<uint32_t>(at)) {
            case wire::OBJECT_BUFFER:
                bufferSize += pad8(load<BufferObject>(at).length);
                break;
            case wire::OBJECT_FD_ARRAY:
                fdCount += load<FdArrayObject>(at).numFds;
                break;
        }
    }
    // Three objects take 12 bytes of offsets and 4 bytes of zeros.
    const size_t tableSize = pad8(mObjectCount * sizeof(uint32_t));
    const uint64_t total = sizeof(wire::ParcelHeader) + mDataSize + tableSize + bufferSize;
    // Tested before the first byte is appended, so this failure needs no cleanup.
    if (total > kMaxByteFormSize || fdCount > wire::kMaxFds) return BAD_VALUE;

    // Both vectors may already hold something. These marks are where this parcel's part begins and
    // where a failure cuts them back to.
    const size_t base = out->size();
    const size_t fdBase = fds->size();
    // Appended part by part rather than zero-filled first: every byte of the
    // form is written once. Padding is zero; pointer slots are zeroed below.
    out->reserve(base + total);
    wire::ParcelHeader header{wire::kParcelMagic,
                              static_cast<uint32_t>(mDataSize),
                              static_cast<uint32_t>(mObjectCount),
                              static_cast<uint32_t>(bufferSize),
                              static_cast<uint32_t>(fdCount),
                              {0, 0, 0}};
    static const uint8_t kZeros[8] = {};
    auto append = [out](const void* from, size_t len) {
        const uint8_t* bytes = static_cast<const uint8_t*>(from);
        if (len > 0) out->insert(out->end(), bytes, bytes + len);
    };
    append(&header, sizeof(header));
    append(data, mDataSize);
    append(offsets, mObjectCount * sizeof(uint32_t));
    append(kZeros, tableSize - mObjectCount * sizeof(uint32_t));
    // Buffer contents are read from the writer's memory now, in object order and padded to 8. The
    // cursor in the rewriting loop repeats the same order and padding, which is what makes its
    // offsets match.
    for (size_t i = 0; i < mObjectCount; ++i) {
        const uint8_t* at = data + offsets[i];
        if (load<uint32_t>(at) != wire::OBJECT_BUFFER) continue;
        const auto obj = load<BufferObject>(at);
        append(addressOf(obj.offset), obj.length);
        append(kZeros, pad8(obj.length) - obj.length);
    }
    // Raw pointers into *out, taken after the last append. Growing the vector below this point
    // would leave them dangling.
    uint8_t* form = out->data() + base;
    uint8_t* stream = form + sizeof(wire::ParcelHeader);
    uint8_t* area = stream + mDataSize + tableSize;

    status_t err = OK;
    uint64_t cursor = 0;
    for (size_t i = 0; i < mObjectCount && err == OK; ++i) {
        uint8_t* at = stream + offsets[i];
        switch (load<uint32_t>(at)) {
            case wire::OBJECT_BINDER: {
                auto obj = load<BinderObject>(at);
                // Null binders need no translator, so a parcel without real binders can be
                // flattened with none.
                if (obj.kind == BinderTranslator::KIND_NULL) break;
                if (translator == nullptr) {
                    err = INVALID_OPERATION;
                    break;
                }
                uint32_t kind = 0;
                uint64_t id = 0;
                // obj.id is still the index into mBinders here; the translator's kind and id then
                // replace the in-memory ones in the copy.
                err = translator->flattenBinder(mBinders[obj.id], &kind, &id);
                obj.kind = kind;
                obj.id = id;
                store(at, obj);
                break;
            }
            case wire::OBJECT_BUFFER: {
                auto obj = load<BufferObject>(at);  // its bytes are in the area already
                // An address becomes a position in the buffer area. Buffers of 5 and 16 bytes get
                // offsets 0 and 8, and the area is 24 bytes long. A buffer of length 0 gets the
                // current position and does not advance it.
                obj.offset = cursor;
                cursor += pad8(obj.length);
                store(at, obj);
                if ((obj.flags & wire::FLAG_HAS_PARENT) != 0) {
                    // The parent was rewritten already: its offset is in the area.
                    const auto parent = load<BufferObject>(stream + offsets[obj.parent]);
                    // Clears the child's address in the parent's copy, as it means nothing to a
                    // receiver. setFromByteFormImpl() fills the slot in again.
                    memset(area + parent.offset + obj.parentOffset, 0, sizeof(uint64_t));
                }
                break;
            }
            case wire::OBJECT_FD_ARRAY: {
                const auto obj = load<FdArrayObject>(at);
                if (obj.numFds == 0) break;
                // Two views of the same parent: the stream in the parcel still has its address,
                // for reading the descriptors, and the copy has its offset in the area, for
                // overwriting them.
                const auto source = load<BufferObject>(data + offsets[obj.parent]);
                const auto copy = load<BufferObject>(stream + offsets[obj.parent]);
                const uint8_t* from = addressOf(source.offset) + obj.parentOffset;
                uint8_t* to = area + copy.offset + obj.parentOffset;
                for (uint64_t k = 0; k < obj.numFds; ++k) {
                    // The numbers are collected without dup(), in object order. The receiving side
                    // hands its descriptors out in that same order.
                    fds->push_back(load<int>(from + k * sizeof(int)));
                    // Leaves -1 in the copied handle in place of a number that is valid only in
                    // this process.
                    store(to + k * sizeof(int), -1);
                }
                break;
            }
        }
    }
    // Removes a partly rewritten form, keeping what the caller had in both vectors before.
    if (err != OK) {
        out->resize(base);
        fds->resize(fdBase);
    }
    return err;
}

// Copies what it needs, so `bytes` stays the caller's and may go away after the call.
status_t Parcel::setFromByteForm(const uint8_t* bytes, size_t size, std::vector<int>&& fds,
                                 BinderTranslator* translator) {
    return setFromByteFormImpl(bytes, size, std::move(fds), translator, nullptr);
}

// `bytes` must point into `storage`. The block is kept only if its buffer area can be used where
// it lies; otherwise the contents are copied and the block is freed when this call returns.
status_t Parcel::setFromByteForm(std::unique_ptr<uint8_t[]> storage, uint8_t* bytes, size_t size,
                                 std::vector<int>&& fds, BinderTranslator* translator) {
    return setFromByteFormImpl(bytes, size, std::move(fds), translator, &storage);
}

status_t Parcel::setFromByteFormImpl(const uint8_t* bytes, size_t size, std::vector<int>&& fds,
                                     BinderTranslator* translator,
                                     std::unique_ptr<uint8_t[]>* storage) {
    // Earlier contents go first, so `bytes` must not point into memory this parcel owns. On
    // failure the parcel ends up empty and does not get its old contents back.
    freeData();
    // From here on the descriptors are ours: every failure below closes them.
    mOwnedFds = std::move(fds);
    // A moved-from vector is only guaranteed to be valid, not empty. Clearing it makes sure the
    // caller does not go on to use descriptors that now belong to the parcel.
    fds.clear();

    wire::ByteFormLayout layout;
    // The loops below follow offsets, parent indices and descriptor counts without testing them
    // again, so whatever they depend on has to be enforced in this call.
    status_t err = wire::validateByteForm(bytes, size, mOwnedFds.size(), &layout);
    if (err != OK) {
        freeData();
        return err;
    }

    // Nothing needs to be kept, as freeData() has just emptied both arrays.
    if (!mData.reserve(layout.dataSize, 0) || !mObjects.reserve(layout.objectCount, 0)) {
        freeData();
        return NO_MEMORY;
    }
    uint8_t* area = nullptr;
    // The stream's length is a multiple of 4 but not necessarily of 8, so the area can begin off
    // an 8-byte boundary even in an aligned block. In that case the copying branch takes over.
    if (layout.bufferSize > 0 && storage != nullptr && *storage != nullptr &&
        reinterpret_cast<uintptr_t>(bytes + layout.bufferOffset) % 8 == 0) {
        // The received block is ours: its buffer area serves as it lies
        // (the overload that passes `storage` takes `bytes` as writable).
        mOwnedStorage = std::move(*storage);
        area = const_cast<uint8_t*>(bytes) + layout.bufferOffset;
    } else if (layout.bufferSize > 0) {
        // Allocated as uint64_t to get 8-byte alignment. The area is a whole number of 8-byte
        // units, as appendByteForm() pads each buffer.
        mOwnedBuffers.reset(new (std::nothrow) uint64_t[layout.bufferSize / 8]);
        if (mOwnedBuffers == nullptr) {
            freeData();
            return NO_MEMORY;
        }
        memcpy(mOwnedBuffers.get(), bytes + layout.bufferOffset, layout.bufferSize);
        area = reinterpret_cast<uint8_t*>(mOwnedBuffers.get());
    }
    uint8_t* stream = mData.data();
    uint32_t* offsets = mObjects.data();
    if (layout.dataSize > 0) memcpy(stream, bytes + layout.dataOffset, layout.dataSize);
    if (layout.objectCount > 0) {
        memcpy(offsets, bytes + layout.tableOffset, layout.objectCount * sizeof(uint32_t));
    }
    mDataSize = layout.dataSize;
    mObjectCount = layout.objectCount;

    // Buffers: area offsets become addresses; each child's address goes into
    // its parent's copy.
    for (size_t i = 0; i < mObjectCount; ++i) {
        uint8_t* at = stream + offsets[i];
        if (load<uint32_t>(at) != wire::OBJECT_BUFFER) continue;
        auto obj = load<BufferObject>(at);
        if ((obj.flags & wire::FLAG_NULL) != 0) {
            // Null buffers get address 0, which keeps them apart from non-null buffers of length
            // 0.
            obj.offset = 0;
        } else {
            obj.offset = area != nullptr ? valueOf(area + obj.offset) : valueOf(&gEmptyBufferAnchor);
        }
        store(at, obj);
        if ((obj.flags & wire::FLAG_HAS_PARENT) != 0) {
            // The parent comes earlier in the table, so its offset is an address by now.
            // peekBuffer() later compares the slot filled here with the child's own address.
            const auto parent = load<BufferObject>(stream + offsets[obj.parent]);
            store(ownedAt(parent.offset) + obj.parentOffset, obj.offset);
        }
    }
    // Descriptors last, so that their slots hold them whatever overlaps.
    size_t nextFd = 0;
    // Replaces the placeholders with the received descriptors, taken in the order appendByteForm()
    // collected them. They also stay listed in mOwnedFds, which is how they get closed.
    for (size_t i = 0; i < mObjectCount; ++i) {
        const uint8_t* at = stream + offsets[i];
        if (load<uint32_t>(at) != wire::OBJECT_FD_ARRAY) continue;
        const auto obj = load<FdArrayObject>(at);
        if (obj.numFds == 0) continue;
        const auto parent = load<BufferObject>(stream + offsets[obj.parent]);
        uint8_t* to = ownedAt(parent.offset) + obj.parentOffset;
        for (uint64_t k = 0; k < obj.numFds; ++k) {
            store(to + k * sizeof(int), mOwnedFds[nextFd++]);
        }
    }
    // Binders last of all: the translator may create objects, which are
    // simply dropped again if a later one is refused.
    for (size_t i = 0; i < mObjectCount; ++i) {
        uint8_t* at = stream + offsets[i];
        if (load<uint32_t>(at) != wire::OBJECT_BINDER) continue;
        auto obj = load<BinderObject>(at);
        // Null binders take no slot in mBinders and need no translator.
        if (obj.kind == BinderTranslator::KIND_NULL) continue;
        sp<IBinder> binder;
        err = translator != nullptr ? translator->unflattenBinder(obj.kind, obj.id, &binder)
                                    : INVALID_OPERATION;
        // A translator that reports success without a binder is refused, since readers would
        // otherwise get a null from an object not marked as null.
        if (err == OK && binder == nullptr) err = BAD_VALUE;
        if (err != OK) {
            // Drops the binders made so far and closes the descriptors, so a refused parcel holds
            // nothing.
            freeData();
            return err;
        }
        // The sender's id becomes an index into mBinders. The kind stays as received, because the
        // readers only compare it with KIND_NULL.
        obj.id = mBinders.size();
        store(at, obj);
        mBinders.push_back(std::move(binder));
    }
    return OK;
}

}  // namespace hardware
}  // namespace android
