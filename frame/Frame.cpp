// The frame's functions that do not depend on the interface.
#include <frame/Frame.h>
#include <frame/Methods.h>

#include <hidl/HidlInternal.h>
#include <hwbinder/ProcessState.h>
#include <utils/misc.h>

namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::frame {

using ::android::sp;
using ::android::wp;
using ::android::hardware::hidl_binder_death_recipient;
using ::android::hardware::hidl_death_recipient;
using ::android::hardware::IBinder;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hidl::base::V1_0::BnHwBase;

const DebugInfo kDefaultDebugInfo = {-1, 0, DebugInfo::Architecture::IS_64BIT};

Return<void> defaultDebugInfo(const IBase::getDebugInfo_cb& cb) {
    if (cb) cb(kDefaultDebugInfo);
    return Void();
}

Return<bool> defaultLinkToDeath(const sp<hidl_death_recipient>& recipient) {
    return recipient != nullptr;
}

Return<void> defaultNotifySyspropsChanged() {
    ::android::report_sysprop_change();
    return Void();
}

Return<bool> proxyLinkToDeath(IBase* proxy, IBinder* remote, std::mutex& lock,
                              DeathRecipientList& list, const sp<hidl_death_recipient>& recipient,
                              uint64_t cookie) {
    ::android::hardware::ProcessState::self()->startThreadPool();
    sp<hidl_binder_death_recipient> adapter =
        new hidl_binder_death_recipient(recipient, cookie, sp<IBase>(proxy));
    std::lock_guard<std::mutex> guard(lock);
    list.push_back(adapter);
    return remote->linkToDeath(adapter, nullptr /* cookie */, 0 /* flags */) == ::android::OK;
}

Return<bool> proxyUnlinkToDeath(IBinder* remote, std::mutex& lock, DeathRecipientList& list,
                                const sp<hidl_death_recipient>& recipient) {
    std::lock_guard<std::mutex> guard(lock);
    for (auto it = list.begin(); it != list.end(); ++it) {
        if ((*it)->getRecipient().unsafe_get() != recipient.get()) continue;
        const ::android::status_t status =
            remote->unlinkToDeath(wp<IBinder::DeathRecipient>(*it), nullptr /* cookie */,
                                  0 /* flags */, nullptr /* outRecipient */);
        list.erase(it);
        return status == ::android::OK;
    }
    return false;
}

::android::hardware::details::SchedPrio stubSchedPrio(const sp<IBase>& impl) {
    return ::android::hardware::details::gServicePrioMap.get(
        wp<IBase>(impl), ::android::hardware::details::SchedPrio{0 /* SCHED_NORMAL */, 0});
}

void stubRelease(const IBase* impl, ::android::hardware::BHwBinder* stub) {
    ::android::hardware::details::gBnMap.eraseIfEqual(impl, wp<::android::hardware::BHwBinder>(stub));
}

Return<void> stubDebugInfo(const void* stub, const IBase::getDebugInfo_cb& cb) {
    const DebugInfo info = {
        ::android::hardware::details::getPidIfSharable(),
        ::android::hardware::details::debuggable() ? reinterpret_cast<uint64_t>(stub) : 0,
        DebugInfo::Architecture::IS_64BIT};
    // As a proxy does: without a callback there is no one to tell.
    if (cb) cb(info);
    return Void();
}

Return<void> addOnewayTask(::android::hardware::details::TaskRunner& queue,
                           std::function<void()> task) {
    if (!queue.push(task)) {
        return Status::fromExceptionCode(Status::EX_TRANSACTION_FAILED, kQueueFullMessage);
    }
    return Return<void>(Status());
}

Status nullCallbackStatus() {
    return Status::fromExceptionCode(Status::EX_ILLEGAL_ARGUMENT, kNullCallbackMessage);
}

std::string resultCallbackLogTag(const char* interfaceName) {
    // The interface name without its leading "I".
    return std::string(kPackage) + "::" + (interfaceName[0] == 'I' ? interfaceName + 1 : interfaceName);
}

status_t dispatch(const StubEntry* table, size_t count, BnHwBase* stub, uint32_t code,
                  const Parcel& data, Parcel* reply, uint32_t flags, IBinder::TransactCallback cb) {
    if (code < 1 || code > count) return stub->BnHwBase::onTransact(code, data, reply, flags, cb);

    const StubEntry& method = table[code - 1];
    const bool onewayFlag = (flags & IBinder::FLAG_ONEWAY) != 0;
    if (onewayFlag != method.oneway) return ::android::UNKNOWN_ERROR;

    status_t result = method.unmarshal(stub, data, reply, cb);
    if (result == ::android::UNEXPECTED_NULL) {
        result = ::android::hardware::writeToParcel(
            Status::fromExceptionCode(Status::EX_NULL_POINTER), reply);
    }
    return result;
}

}  // namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::frame
