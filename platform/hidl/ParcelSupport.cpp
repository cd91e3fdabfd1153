// How a Status, a hidl_string and a hidl_handle travel in a parcel (the
// non-template parts of hidl/HidlBinderSupport.h).
//
//   Status        int32 exception code; unless it is EX_NONE, then the int32
//                 transport error (OK except for EX_TRANSACTION_FAILED) and
//                 the message as a C string
//   hidl_string   its characters and a NUL as a buffer embedded in the
//                 header at parentOffset + hidl_string::kOffsetOfBuffer
//   hidl_handle   its native handle embedded in the header at
//                 parentOffset + hidl_handle::kOffsetOfNativeHandle
#define LOG_TAG "HidlParcelSupport"

#include <hidl/HidlBinderSupport.h>

namespace android {
namespace hardware {

namespace {

bool knownException(int32_t ex) {
    switch (ex) {
        case Status::EX_SECURITY:
        case Status::EX_BAD_PARCELABLE:
        case Status::EX_ILLEGAL_ARGUMENT:
        case Status::EX_NULL_POINTER:
        case Status::EX_ILLEGAL_STATE:
        case Status::EX_NETWORK_MAIN_THREAD:
        case Status::EX_UNSUPPORTED_OPERATION:
        case Status::EX_HAS_REPLY_HEADER:
        case Status::EX_TRANSACTION_FAILED:
            return true;
    }
    return false;
}

}  // namespace

status_t writeToParcel(const Status& status, Parcel* parcel) {
    status_t err = parcel->writeInt32(status.exceptionCode());
    if (err != OK || status.isOk()) return err;
    err = parcel->writeInt32(status.transactionError());
    if (err != OK) return err;
    return parcel->writeCString(status.exceptionMessage().c_str());
}

// A status that does not have the layout above leaves `*status` and the read
// position unchanged and gives BAD_VALUE (or the failed read's status).
status_t readFromParcel(Status* status, const Parcel& parcel) {
    const size_t start = parcel.dataPosition();
    int32_t exception;
    status_t err = parcel.readInt32(&exception);
    if (err != OK) return err;
    if (exception == Status::EX_NONE) {
        *status = Status::ok();
        return OK;
    }
    int32_t transportError;
    const char* message = nullptr;
    err = parcel.readInt32(&transportError);
    if (err == OK) {
        message = parcel.readCString();
        if (message == nullptr) err = BAD_VALUE;
    }
    if (err == OK && !knownException(exception)) err = BAD_VALUE;
    // Only a failed transaction carries a transport error, and never OK.
    if (err == OK && (exception == Status::EX_TRANSACTION_FAILED) != (transportError != OK)) {
        err = BAD_VALUE;
    }
    if (err != OK) {
        parcel.setDataPosition(start);
        return err;
    }
    if (exception != Status::EX_TRANSACTION_FAILED) {
        *status = Status::fromExceptionCode(exception, message);
    } else if (transportError == FAILED_TRANSACTION) {
        *status = Status::fromExceptionCode(exception, message);
    } else {
        // Status can carry another transport error only without a message.
        *status = Status::fromStatusT(transportError);
    }
    return OK;
}

status_t readEmbeddedFromParcel(const hidl_string& string, const Parcel& parcel,
                                size_t parentHandle, size_t parentOffset) {
    // The length comes from the header in the parcel: the parcel refuses a
    // buffer of any other length before anything of it is read.
    const size_t length = string.size() + 1;
    const size_t start = parcel.dataPosition();
    size_t handle;
    const void* out;
    status_t err = parcel.readEmbeddedBuffer(length, &handle, parentHandle,
                                             parentOffset + hidl_string::kOffsetOfBuffer, &out);
    if (err != OK) return err;
    if (static_cast<const char*>(out)[string.size()] != '\0') {
        parcel.setDataPosition(start);
        return BAD_VALUE;
    }
    return OK;
}

status_t writeEmbeddedToParcel(const hidl_string& string, Parcel* parcel, size_t parentHandle,
                               size_t parentOffset) {
    size_t handle;
    return parcel->writeEmbeddedBuffer(string.c_str(), string.size() + 1, &handle, parentHandle,
                                       parentOffset + hidl_string::kOffsetOfBuffer);
}

status_t readEmbeddedFromParcel(const hidl_handle& /*handle*/, const Parcel& parcel,
                                size_t parentHandle, size_t parentOffset) {
    const native_handle_t* handle;
    return parcel.readNullableEmbeddedNativeHandle(
            parentHandle, parentOffset + hidl_handle::kOffsetOfNativeHandle, &handle);
}

status_t writeEmbeddedToParcel(const hidl_handle& handle, Parcel* parcel, size_t parentHandle,
                               size_t parentOffset) {
    return parcel->writeEmbeddedNativeHandle(handle.getNativeHandle(), parentHandle,
                                             parentOffset + hidl_handle::kOffsetOfNativeHandle);
}

}  // namespace hardware
}  // namespace android
