// How HIDL values and interface objects travel in hwbinder parcels.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <hidl/HidlSupport.h>
#include <hidl/HidlTransportUtils.h>
#include <hidl/Static.h>
#include <hidl/Status.h>
#include <hwbinder/IBinder.h>
#include <hwbinder/IInterface.h>
#include <hwbinder/Parcel.h>
#include <hwbinder/ProcessState.h>

#include <android/hidl/base/1.0/BnHwBase.h>
#include <android/hidl/base/1.0/IBase.h>

namespace android {
namespace hardware {

// The adapter between a binder death notice and a client's
// hidl_death_recipient. It keeps only weak references, to the recipient and
// to the interface object, so that a link never keeps either alive.
struct hidl_binder_death_recipient : IBinder::DeathRecipient {
    hidl_binder_death_recipient(const sp<hidl_death_recipient>& recipient, uint64_t cookie,
                                const sp<::android::hidl::base::V1_0::IBase>& base);
    // Tells the recipient, if it still lives, with the cookie and the object.
    void binderDied(const wp<IBinder>& /*who*/) override;
    wp<hidl_death_recipient> getRecipient();

private:
    wp<hidl_death_recipient> mRecipient;
    uint64_t mCookie;
    wp<::android::hidl::base::V1_0::IBase> mBase;
};

// A status at the head of a reply: the exception code, then (when it is not
// EX_NONE) the transport error and the message.
status_t readFromParcel(Status* status, const Parcel& parcel);
status_t writeToParcel(const Status& status, Parcel* parcel);

// A string's characters, NUL included, as a buffer embedded in its header.
// Reading checks that the buffer holds exactly size() characters and a NUL.
status_t readEmbeddedFromParcel(const hidl_string& string, const Parcel& parcel,
                                size_t parentHandle, size_t parentOffset);
status_t writeEmbeddedToParcel(const hidl_string& string, Parcel* parcel, size_t parentHandle,
                               size_t parentOffset);

// A native handle embedded in a hidl_handle header.
status_t readEmbeddedFromParcel(const hidl_handle& handle, const Parcel& parcel,
                                size_t parentHandle, size_t parentOffset);
status_t writeEmbeddedToParcel(const hidl_handle& handle, Parcel* parcel, size_t parentHandle,
                               size_t parentOffset);

// A vector's elements as a buffer embedded in its header. Reading takes the
// element count from the header in the parcel and refuses a buffer of any
// other length (so a count that overflows when multiplied is refused too).
template <typename T>
status_t readEmbeddedFromParcel(const hidl_vec<T>& vec, const Parcel& parcel, size_t parentHandle,
                                size_t parentOffset, size_t* handle) {
    const void* out;
    size_t length;
    if (__builtin_mul_overflow(vec.size(), sizeof(T), &length)) return BAD_VALUE;
    return parcel.readNullableEmbeddedBuffer(length, handle, parentHandle,
                                             parentOffset + hidl_vec<T>::kOffsetOfBuffer, &out);
}

template <typename T>
status_t writeEmbeddedToParcel(const hidl_vec<T>& vec, Parcel* parcel, size_t parentHandle,
                               size_t parentOffset, size_t* handle) {
    return parcel->writeEmbeddedBuffer(vec.data(), sizeof(T) * vec.size(), handle, parentHandle,
                                       parentOffset + hidl_vec<T>::kOffsetOfBuffer);
}

// The binder an interface object travels as: a proxy's remote binder, or the
// server stub of a local object (the one already recorded in gBnMap, or a new
// one from the stub factory registered under its descriptor). Null for a null
// object, or when no stub can be made.
template <typename IType>
sp<IBinder> toBinder(sp<IType> iface) {
    IType* ifacePtr = iface.get();
    if (ifacePtr == nullptr) return nullptr;
    if (ifacePtr->isRemote()) {
        IInterface* asInterface = dynamic_cast<IInterface*>(ifacePtr);
        if (asInterface == nullptr) return nullptr;
        return IInterface::asBinder(asInterface);
    }
    std::string myDescriptor = details::getDescriptor(ifacePtr);
    if (myDescriptor.empty()) return nullptr;
    const ::android::hidl::base::V1_0::IBase* key = ifacePtr;
    // Held for the whole lookup, creation and recording, so that two threads
    // converting one object agree on one stub.
    auto lock = details::gBnMap.lock();
    sp<IBinder> sBnObj = details::gBnMap.getLocked(key, nullptr).promote();
    if (sBnObj == nullptr) {
        auto func = details::getBnConstructorMap().get(myDescriptor, nullptr);
        if (!func) return nullptr;
        sBnObj = func(static_cast<void*>(ifacePtr));
        if (sBnObj != nullptr) {
            details::gBnMap.setLocked(key, wp<BHwBinder>(sBnObj->localBinder()));
        }
    }
    return sBnObj;
}

// The interface object a received binder stands for: null for null; a new
// proxy for a remote binder; for a local binder, the implementation behind
// its stub when it implements IType, otherwise null.
template <typename IType, typename ProxyType, typename StubType>
sp<IType> fromBinder(const sp<IBinder>& binderIface) {
    using ::android::hidl::base::V1_0::BnHwBase;
    using ::android::hidl::base::V1_0::IBase;
    if (binderIface.get() == nullptr) return nullptr;
    if (binderIface->localBinder() == nullptr) return new ProxyType(binderIface);
    auto* base = dynamic_cast<BnHwBase*>(binderIface.get());
    if (base == nullptr) return nullptr;
    sp<IBase> impl = base->getImpl();
    Return<bool> canCast = details::canCastInterface(impl.get(), IType::descriptor);
    if (!canCast.isOk() || !canCast) return nullptr;
    auto* stub = dynamic_cast<StubType*>(binderIface.get());
    if (stub != nullptr) return stub->getImpl();
    return static_cast<IType*>(impl.get());
}

// Server thread pool of this process: how many threads, and whether the
// calling thread will join (joinBinderRpcThreadpool).
void configureBinderRpcThreadpool(size_t maxThreads, bool callerWillJoin);
void joinBinderRpcThreadpool();

}  // namespace hardware
}  // namespace android
