// The HIDL runtime's transport entry points: server thread pools, scheduling
// policy, casting between interfaces and service lookup.
#pragma once

#include <string>

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl/HidlPassthroughSupport.h>
#include <hidl/HidlSupport.h>
#include <hidl/HidlTransportUtils.h>
#include <hidl/ServiceManagement.h>

namespace android {
namespace hardware {

// How many threads serve incoming transactions in this process, and whether
// the calling thread will be one of them (by calling joinRpcThreadpool).
void configureRpcThreadpool(size_t maxThreads, bool callerWillJoin);
// Serves incoming transactions on the calling thread; returns only when the
// process's connection to the transport ends.
void joinRpcThreadpool();

// The scheduling policy and priority the threads serving `service` use. Takes
// effect for stubs made after the call. False for an invalid policy/priority.
bool setMinSchedulerPolicy(const sp<::android::hidl::base::V1_0::IBase>& service, int policy,
                           int priority);

// Whether two interface objects are the same object (for remote objects: the
// same remote binder).
bool interfacesEqual(const sp<::android::hidl::base::V1_0::IBase>& left,
                     const sp<::android::hidl::base::V1_0::IBase>& right);

namespace details {

// `parent` as an IChild: null for null; a failed cast check gives its status
// when emitError is set and null otherwise; an object that is not an IChild
// gives null; a remote object gives a new BpChild over its binder; a local one
// gives the object itself.
template <typename IChild, typename IParent, typename BpChild>
Return<sp<IChild>> castInterface(sp<IParent> parent, const char* childIndicator, bool emitError) {
    if (parent.get() == nullptr) return sp<IChild>(nullptr);
    Return<bool> canCastRet = details::canCastInterface(parent.get(), childIndicator, emitError);
    if (!canCastRet.isOk()) {
        if (emitError) return details::StatusOf(canCastRet);
        return sp<IChild>(nullptr);
    }
    if (!canCastRet) return sp<IChild>(nullptr);
    if (parent->isRemote()) return sp<IChild>(new BpChild(toBinder<IParent>(parent)));
    return sp<IChild>(static_cast<IChild*>(parent.get()));
}

// The service `instance` of IType: a new BpType for a remote service, the
// object itself (cast to IType) for an in-process one, or null.
template <typename BpType, typename IType>
sp<IType> getServiceInternal(const std::string& instance, bool retry, bool getStub) {
    using ::android::hidl::base::V1_0::IBase;
    sp<IBase> base = getRawServiceInternal(IType::descriptor, instance, retry, getStub);
    if (base == nullptr) return nullptr;
    if (base->isRemote()) {
        return sp<IType>(new BpType(toBinder<IBase>(base)));
    }
    Return<sp<IType>> cast = IType::castFrom(base, false);
    if (!cast.isOk()) return nullptr;
    return cast;
}

}  // namespace details
}  // namespace hardware
}  // namespace android
