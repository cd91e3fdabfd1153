// Validation of a parcel's byte form, shared by Parcel::setFromByteForm and
// the broker. Everything here reads untrusted bytes: every length and offset
// is checked against what holds it before it is used, in 64-bit arithmetic
// (no field is wider than 64 bits and no sum below can pass 2^64, because
// each value is bounded by the form's size before it is added).
#define LOG_TAG "ParcelWire"

#include "ParcelWire.h"

#include <string.h>

#include <vector>

namespace android {
namespace hardware {
namespace wire {

namespace {

template <typename T>
T load(const uint8_t* at) {
    T value;
    memcpy(&value, at, sizeof(T));
    return value;
}

// What validation remembers of each buffer, so that children can be checked
// against their parents.
struct BufferInfo {
    uint64_t length;
    bool isBuffer;
};

status_t checkBinder(const BinderObject& obj) {
    switch (obj.kind) {
        case BinderTranslator::KIND_NULL:
            return obj.id == 0 ? OK : BAD_VALUE;
        case BinderTranslator::KIND_LOCAL:
        case BinderTranslator::KIND_HANDLE:
            return OK;
    }
    return BAD_TYPE;
}

// A parent reference: an earlier object that is a buffer.
const BufferInfo* parentOf(const std::vector<BufferInfo>& seen, uint64_t parent) {
    if (parent >= seen.size() || !seen[parent].isBuffer) return nullptr;
    return &seen[parent];
}

status_t checkBuffer(const BufferObject& obj, const std::vector<BufferInfo>& seen,
                     uint64_t bufferSize, uint64_t* cursor) {
    if ((obj.flags & ~FLAGS_KNOWN) != 0) return BAD_VALUE;
    if ((obj.flags & FLAG_NULL) != 0 && obj.length != 0) return BAD_VALUE;
    if (obj.offset != *cursor) return BAD_VALUE;
    if (obj.length > bufferSize - *cursor) return BAD_VALUE;
    // Cannot overflow: cursor + length <= bufferSize < 2^32.
    *cursor = (*cursor + obj.length + 7) & ~uint64_t{7};
    if ((obj.flags & FLAG_HAS_PARENT) == 0) {
        return obj.parent == 0 && obj.parentOffset == 0 ? OK : BAD_VALUE;
    }
    const BufferInfo* parent = parentOf(seen, obj.parent);
    if (parent == nullptr) return BAD_VALUE;
    if (obj.parentOffset % 8 != 0) return BAD_VALUE;
    if (parent->length < sizeof(uint64_t) || obj.parentOffset > parent->length - sizeof(uint64_t)) {
        return BAD_VALUE;
    }
    return OK;
}

status_t checkFdArray(const FdArrayObject& obj, const std::vector<BufferInfo>& seen,
                      uint64_t* fdTotal) {
    if (obj.reserved != 0) return BAD_VALUE;
    if (obj.numFds > kMaxFds) return BAD_VALUE;
    const BufferInfo* parent = parentOf(seen, obj.parent);
    if (parent == nullptr) return BAD_VALUE;
    if (obj.parentOffset % sizeof(int) != 0) return BAD_VALUE;
    const uint64_t bytes = obj.numFds * sizeof(int);  // numFds <= kMaxFds: no overflow
    if (obj.parentOffset > parent->length || bytes > parent->length - obj.parentOffset) {
        return BAD_VALUE;
    }
    *fdTotal += obj.numFds;
    return *fdTotal <= kMaxFds ? OK : BAD_VALUE;
}

}  // namespace

size_t objectSize(uint32_t type) {
    switch (type) {
        case OBJECT_BINDER: return sizeof(BinderObject);
        case OBJECT_BUFFER: return sizeof(BufferObject);
        case OBJECT_FD_ARRAY: return sizeof(FdArrayObject);
    }
    return 0;
}

status_t validateByteForm(const uint8_t* bytes, size_t size, size_t fdCount,
                          ByteFormLayout* layout) {
    if (bytes == nullptr || size < sizeof(ParcelHeader) || size > kMaxByteFormSize) {
        return BAD_VALUE;
    }
    const auto header = load<ParcelHeader>(bytes);
    if (header.magic != kParcelMagic) return BAD_VALUE;
    for (uint32_t r : header.reserved) {
        if (r != 0) return BAD_VALUE;
    }
    if (header.dataSize % 4 != 0 || header.bufferSize % 8 != 0) return BAD_VALUE;
    if (header.objectCount > kMaxObjects || header.fdCount > kMaxFds) return BAD_VALUE;
    if (header.fdCount != fdCount) return BAD_VALUE;

    ByteFormLayout l;
    l.dataOffset = sizeof(ParcelHeader);
    l.dataSize = header.dataSize;
    l.objectCount = header.objectCount;
    l.bufferSize = header.bufferSize;
    l.fdCount = header.fdCount;
    const uint64_t tableBytes = (uint64_t{header.objectCount} * 4 + 7) & ~uint64_t{7};
    // Each part is below 2^32, so the sum fits in 64 bits.
    const uint64_t total =
            sizeof(ParcelHeader) + uint64_t{header.dataSize} + tableBytes + header.bufferSize;
    if (total != size) return BAD_VALUE;
    l.tableOffset = l.dataOffset + l.dataSize;
    l.bufferOffset = l.tableOffset + tableBytes;

    const uint8_t* data = bytes + l.dataOffset;
    const uint8_t* table = bytes + l.tableOffset;
    for (size_t i = l.objectCount * 4; i < tableBytes; ++i) {
        if (table[i] != 0) return BAD_VALUE;
    }

    std::vector<BufferInfo> seen;
    seen.reserve(l.objectCount);
    uint64_t streamEnd = 0;  // end of the previous object in the data stream
    uint64_t cursor = 0;     // where the next buffer must start in the buffer area
    uint64_t fdTotal = 0;
    for (size_t i = 0; i < l.objectCount; ++i) {
        const uint64_t offset = load<uint32_t>(table + 4 * i);
        if (offset % 4 != 0 || offset < streamEnd) return BAD_VALUE;
        if (offset > l.dataSize || l.dataSize - offset < sizeof(uint32_t)) return BAD_VALUE;
        const uint32_t type = load<uint32_t>(data + offset);
        const size_t objSize = objectSize(type);
        if (objSize == 0) return BAD_TYPE;
        if (l.dataSize - offset < objSize) return BAD_VALUE;
        streamEnd = offset + objSize;

        status_t err = OK;
        BufferInfo info{0, false};
        switch (type) {
            case OBJECT_BINDER:
                err = checkBinder(load<BinderObject>(data + offset));
                break;
            case OBJECT_BUFFER: {
                const auto obj = load<BufferObject>(data + offset);
                err = checkBuffer(obj, seen, l.bufferSize, &cursor);
                info = BufferInfo{obj.length, true};
                break;
            }
            case OBJECT_FD_ARRAY:
                err = checkFdArray(load<FdArrayObject>(data + offset), seen, &fdTotal);
                break;
        }
        if (err != OK) return err;
        seen.push_back(info);
    }
    if (cursor != l.bufferSize) return BAD_VALUE;
    if (fdTotal != l.fdCount) return BAD_VALUE;

    if (layout != nullptr) *layout = l;
    return OK;
}

status_t forEachBinderObject(uint8_t* bytes, const ByteFormLayout& layout,
                             const std::function<status_t(BinderObject* object)>& visit) {
    uint8_t* data = bytes + layout.dataOffset;
    const uint8_t* table = bytes + layout.tableOffset;
    for (size_t i = 0; i < layout.objectCount; ++i) {
        const uint32_t offset = load<uint32_t>(table + 4 * i);
        if (load<uint32_t>(data + offset) != OBJECT_BINDER) continue;
        auto obj = load<BinderObject>(data + offset);
        status_t err = visit(&obj);
        memcpy(data + offset, &obj, sizeof(obj));
        if (err != OK) return err;
    }
    return OK;
}

}  // namespace wire
}  // namespace hardware
}  // namespace android
