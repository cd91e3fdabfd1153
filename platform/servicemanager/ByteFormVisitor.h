// How the broker finds the binder objects inside a parcel's byte form
// without building a Parcel: checks the form's structure and calls `visit`
// for every BinderObject, which it may rewrite in place. The first status
// other than OK that `visit` returns stops the walk and is returned.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <utils/Errors.h>

#include "ParcelWire.h"

namespace android {
namespace hardware {
namespace broker {

template <typename Visit>
status_t visitBinderObjects(uint8_t* form, size_t size, size_t fdCount, Visit&& visit) {
    using namespace ::android::hardware::wire;
    if (size < sizeof(ParcelHeader)) return BAD_VALUE;
    ParcelHeader header;
    memcpy(&header, form, sizeof(header));
    if (header.magic != kParcelMagic || header.reserved[0] != 0 || header.reserved[1] != 0 ||
        header.reserved[2] != 0 || header.dataSize % 4 != 0 || header.bufferSize % 8 != 0 ||
        header.objectCount > kMaxObjects || header.fdCount != fdCount || fdCount > kMaxFds) {
        return BAD_VALUE;
    }
    uint64_t table = (uint64_t(header.objectCount) * 4 + 7) & ~uint64_t(7);
    if (uint64_t(sizeof(header)) + header.dataSize + table + header.bufferSize != size) {
        return BAD_VALUE;
    }
    uint8_t* data = form + sizeof(header);
    const uint8_t* offsets = data + header.dataSize;
    uint64_t nextFree = 0;
    uint64_t fds = 0;
    for (uint32_t i = 0; i < header.objectCount; i++) {
        uint32_t off;
        memcpy(&off, offsets + 4 * i, sizeof(off));
        if (off % 4 != 0 || off < nextFree || uint64_t(off) + 4 > header.dataSize) return BAD_VALUE;
        uint32_t type;
        memcpy(&type, data + off, sizeof(type));
        size_t objSize;
        switch (type) {
            case OBJECT_BINDER: objSize = sizeof(BinderObject); break;
            case OBJECT_BUFFER: objSize = sizeof(BufferObject); break;
            case OBJECT_FD_ARRAY: objSize = sizeof(FdArrayObject); break;
            default: return BAD_VALUE;
        }
        if (uint64_t(off) + objSize > header.dataSize) return BAD_VALUE;
        nextFree = uint64_t(off) + objSize;
        if (type == OBJECT_FD_ARRAY) {
            FdArrayObject fa;
            memcpy(&fa, data + off, sizeof(fa));
            if (fa.numFds > kMaxFds || fds + fa.numFds > kMaxFds) return BAD_VALUE;
            fds += fa.numFds;
        } else if (type == OBJECT_BINDER) {
            BinderObject obj;
            memcpy(&obj, data + off, sizeof(obj));
            status_t status = visit(&obj);
            if (status != OK) return status;
            memcpy(data + off, &obj, sizeof(obj));
        }
    }
    if (fds != fdCount) return BAD_VALUE;
    return OK;
}

}  // namespace broker
}  // namespace hardware
}  // namespace android
