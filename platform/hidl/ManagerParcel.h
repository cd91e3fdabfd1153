// What the service manager's interfaces (IServiceManager,
// IServiceNotification) share on both sides of a transaction: requests
// start with the interface's descriptor as token, replies with a Status and
// carry results only when it is OK. Values use the base interface's
// encodings (BaseParcel.h).
#pragma once

#include <hidl/HidlBinderSupport.h>
#include <hidl/Status.h>
#include <hwbinder/IBinder.h>
#include <hwbinder/Parcel.h>

#include "BaseParcel.h"

namespace android {
namespace hardware {
namespace manager_parcel {

inline Status transportFailure(status_t err) {
    Status status;
    status.setFromStatusT(err);
    return status;
}

// One transaction on `binder`. `writeArgs(Parcel*)` adds the arguments after
// the token; for a two-way call `readResults(const Parcel&)` reads what
// follows an OK reply status. The first failure becomes the returned status.
template <typename WriteArgs, typename ReadResults>
Status call(const sp<IBinder>& binder, const char* descriptor, uint32_t code, bool oneway,
            WriteArgs&& writeArgs, ReadResults&& readResults) {
    if (binder == nullptr) return transportFailure(DEAD_OBJECT);
    Parcel data;
    Parcel reply;
    status_t err = data.writeInterfaceToken(descriptor);
    if (err == OK) err = writeArgs(&data);
    if (err != OK) return transportFailure(err);
    err = binder->transact(code, data, &reply, oneway ? IBinder::FLAG_ONEWAY : 0);
    if (err != OK) return transportFailure(err);
    if (oneway) return Status::ok();
    Status status;
    err = readFromParcel(&status, reply);
    if (err != OK) return transportFailure(err);
    if (!status.isOk()) return status;
    err = readResults(reply);
    if (err != OK) return transportFailure(err);
    return Status::ok();
}

inline status_t readString(const Parcel& parcel, hidl_string* out) {
    const hidl_string* value;
    status_t err = base_parcel::readHeader(parcel, &value);
    if (err == OK) *out = *value;
    return err;
}

// Serving side: the OK status and the results written by `writeResults`,
// handed to the caller.
template <typename WriteResults>
status_t replyWith(Parcel* reply, const IBinder::TransactCallback& cb, WriteResults&& writeResults) {
    status_t err = writeToParcel(Status::ok(), reply);
    if (err == OK) err = writeResults(reply);
    if (err != OK) return err;
    if (cb) cb(*reply);
    return OK;
}

}  // namespace manager_parcel
}  // namespace hardware
}  // namespace android
