// How the base interface's values travel in a parcel; shared by the base
// proxy (BpHwBase) and the base stub (BnHwBase) so the two sides cannot
// disagree.
//
//   hidl_string                 header buffer (16 bytes), its characters as a
//                               buffer embedded in it at offset 0
//   hidl_vec<T> (T plain)       header buffer, its elements as one buffer
//                               embedded in it at offset 0
//   hidl_vec<hidl_string>       as above, then each string's characters as a
//                               buffer embedded in the element array at i*16
//   hidl_handle                 header buffer, its native handle embedded at 0
//   DebugInfo                   int32 pid, uint64 ptr, int32 arch
//
// Writers refer to the caller's memory (the parcel does not copy buffers), so
// the values must outlive the parcel's use. Readers hand back pointers into
// the received parcel, valid while it lives; every count and length comes
// from the peer and is checked by the parcel against the buffers received.
#pragma once

#include <android/hidl/base/1.0/types.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl/HidlSupport.h>
#include <hwbinder/Parcel.h>

namespace android {
namespace hardware {
namespace base_parcel {

template <typename T>
status_t writeVec(const hidl_vec<T>& vec, Parcel* parcel, size_t* elementsHandle) {
    size_t headerHandle;
    status_t err = parcel->writeBuffer(&vec, sizeof(vec), &headerHandle);
    if (err != OK) return err;
    return writeEmbeddedToParcel(vec, parcel, headerHandle, 0 /* parentOffset */, elementsHandle);
}

template <typename T>
status_t readVec(const Parcel& parcel, const hidl_vec<T>** out, size_t* elementsHandle) {
    size_t headerHandle;
    const void* header;
    status_t err = parcel.readBuffer(sizeof(hidl_vec<T>), &headerHandle, &header);
    if (err != OK) return err;
    const auto* vec = static_cast<const hidl_vec<T>*>(header);
    err = readEmbeddedFromParcel(*vec, parcel, headerHandle, 0 /* parentOffset */, elementsHandle);
    if (err != OK) return err;
    // A peer may send a null element buffer; only an empty vector may have one.
    if (vec->size() > 0 && vec->data() == nullptr) return BAD_VALUE;
    *out = vec;
    return OK;
}

// A header whose data one embedded buffer (or handle) carries: hidl_string,
// hidl_handle.
template <typename T>
status_t writeHeader(const T& value, Parcel* parcel) {
    size_t headerHandle;
    status_t err = parcel->writeBuffer(&value, sizeof(value), &headerHandle);
    if (err != OK) return err;
    return writeEmbeddedToParcel(value, parcel, headerHandle, 0 /* parentOffset */);
}

template <typename T>
status_t readHeader(const Parcel& parcel, const T** out) {
    size_t headerHandle;
    const void* header;
    status_t err = parcel.readBuffer(sizeof(T), &headerHandle, &header);
    if (err != OK) return err;
    const auto* value = static_cast<const T*>(header);
    err = readEmbeddedFromParcel(*value, parcel, headerHandle, 0 /* parentOffset */);
    if (err != OK) return err;
    *out = value;
    return OK;
}

inline status_t writeStringVec(const hidl_vec<hidl_string>& vec, Parcel* parcel) {
    size_t elementsHandle;
    status_t err = writeVec(vec, parcel, &elementsHandle);
    for (size_t i = 0; err == OK && i < vec.size(); ++i) {
        err = writeEmbeddedToParcel(vec[i], parcel, elementsHandle, i * sizeof(hidl_string));
    }
    return err;
}

inline status_t readStringVec(const Parcel& parcel, const hidl_vec<hidl_string>** out) {
    const hidl_vec<hidl_string>* vec;
    size_t elementsHandle;
    status_t err = readVec(parcel, &vec, &elementsHandle);
    for (size_t i = 0; err == OK && i < vec->size(); ++i) {
        err = readEmbeddedFromParcel((*vec)[i], parcel, elementsHandle, i * sizeof(hidl_string));
    }
    if (err != OK) return err;
    *out = vec;
    return OK;
}

inline status_t writeDebugInfo(const ::android::hidl::base::V1_0::DebugInfo& info, Parcel* parcel) {
    status_t err = parcel->writeInt32(info.pid);
    if (err == OK) err = parcel->writeUint64(info.ptr);
    if (err == OK) err = parcel->writeInt32(static_cast<int32_t>(info.arch));
    return err;
}

inline status_t readDebugInfo(const Parcel& parcel, ::android::hidl::base::V1_0::DebugInfo* info) {
    using Architecture = ::android::hidl::base::V1_0::DebugInfo::Architecture;
    int32_t arch;
    status_t err = parcel.readInt32(&info->pid);
    if (err == OK) err = parcel.readUint64(&info->ptr);
    if (err == OK) err = parcel.readInt32(&arch);
    if (err == OK) info->arch = static_cast<Architecture>(arch);
    return err;
}

}  // namespace base_parcel
}  // namespace hardware
}  // namespace android
