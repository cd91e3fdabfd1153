// android.hidl.manager@1.0::IServiceNotification: its identity, client proxy
// and server stub, and the stub factory entered when libhidlbase loads.
#define LOG_TAG "IServiceNotification"

#include <android/hidl/manager/1.0/BnHwServiceNotification.h>
#include <android/hidl/manager/1.0/BpHwServiceNotification.h>
#include <android/hidl/manager/1.0/IServiceNotification.h>

#include <hidl/HidlTransportSupport.h>
#include <hidl/Static.h>

#include "ManagerParcel.h"

namespace android {
namespace hidl {
namespace manager {
namespace V1_0 {

using ::android::hardware::hidl_death_recipient;
using ::android::hardware::hidl_string;
using ::android::hardware::HidlInstrumentor;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hidl::base::V1_0::BnHwBase;
using ::android::hidl::base::V1_0::BpHwBase;
using ::android::hidl::base::V1_0::IBase;
namespace base_parcel = ::android::hardware::base_parcel;
namespace mp = ::android::hardware::manager_parcel;

const char* IServiceNotification::descriptor = "android.hidl.manager@1.0::IServiceNotification";

Return<void> IServiceNotification::interfaceChain(interfaceChain_cb _hidl_cb) {
    _hidl_cb({hidl_string(IServiceNotification::descriptor), hidl_string(IBase::descriptor)});
    return Void();
}

Return<void> IServiceNotification::interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) {
    _hidl_cb(hidl_string(IServiceNotification::descriptor));
    return Void();
}

Return<sp<IServiceNotification>> IServiceNotification::castFrom(const sp<IBase>& parent,
                                                                bool emitError) {
    return ::android::hardware::details::castInterface<IServiceNotification, IBase,
                                                       BpHwServiceNotification>(
        parent, IServiceNotification::descriptor, emitError);
}

BpHwServiceNotification::BpHwServiceNotification(const sp<IBinder>& _hidl_impl)
    : BpInterface<IServiceNotification>(_hidl_impl),
      HidlInstrumentor("android.hidl.manager@1.0", "IServiceNotification"),
      mBase(new BpHwBase(_hidl_impl)) {}

Return<void> BpHwServiceNotification::onRegistration(const hidl_string& fqName,
                                                     const hidl_string& name, bool preexisting) {
    return mp::call(
        remote(), descriptor, kServiceNotificationOnRegistration, true,
        [&](Parcel* data) {
            status_t err = base_parcel::writeHeader(fqName, data);
            if (err == OK) err = base_parcel::writeHeader(name, data);
            if (err == OK) err = data->writeBool(preexisting);
            return err;
        },
        [](const Parcel&) { return OK; });
}

Return<void> BpHwServiceNotification::interfaceChain(interfaceChain_cb _hidl_cb) {
    return BpHwBase::_hidl_interfaceChain(this, this, _hidl_cb);
}

Return<void> BpHwServiceNotification::interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) {
    return BpHwBase::_hidl_interfaceDescriptor(this, this, _hidl_cb);
}

Return<void> BpHwServiceNotification::ping() {
    return BpHwBase::_hidl_ping(this, this);
}

Return<bool> BpHwServiceNotification::linkToDeath(const sp<hidl_death_recipient>& recipient,
                                                  uint64_t cookie) {
    return mBase->linkToDeath(recipient, cookie);
}

Return<bool> BpHwServiceNotification::unlinkToDeath(const sp<hidl_death_recipient>& recipient) {
    return mBase->unlinkToDeath(recipient);
}

BnHwServiceNotification::BnHwServiceNotification(const sp<IServiceNotification>& _hidl_impl)
    : BnHwBase(_hidl_impl, "android.hidl.manager@1.0", "IServiceNotification"),
      _hidl_mImpl(_hidl_impl) {}

status_t BnHwServiceNotification::onTransact(uint32_t _hidl_code, const Parcel& _hidl_data,
                                             Parcel* _hidl_reply, uint32_t _hidl_flags,
                                             TransactCallback _hidl_cb) {
    if (_hidl_code != kServiceNotificationOnRegistration) {
        return BnHwBase::onTransact(_hidl_code, _hidl_data, _hidl_reply, _hidl_flags, _hidl_cb);
    }
    if (!_hidl_data.enforceInterface(IServiceNotification::descriptor)) return BAD_TYPE;
    hidl_string fqName;
    hidl_string name;
    bool preexisting = false;
    status_t err = mp::readString(_hidl_data, &fqName);
    if (err == OK) err = mp::readString(_hidl_data, &name);
    if (err == OK) err = _hidl_data.readBool(&preexisting);
    if (err != OK) return err;
    // What the implementation answers stays with it: the call is oneway.
    _hidl_mImpl->onRegistration(fqName, name, preexisting).isOk();
    if (_hidl_flags & IBinder::FLAG_ONEWAY) return OK;
    return mp::replyWith(_hidl_reply, _hidl_cb, [](Parcel*) { return OK; });
}

namespace {

// A client's notification object must be able to cross hwbinder, so its
// stub factory is there as soon as libhidlbase is.
__attribute__((constructor)) void registerServiceNotificationStub() {
    ::android::hardware::details::getBnConstructorMap().set(
        IServiceNotification::descriptor, [](void* iface) -> sp<IBinder> {
            auto* base = static_cast<IBase*>(iface);
            return new BnHwServiceNotification(static_cast<IServiceNotification*>(base));
        });
}

}  // namespace

}  // namespace V1_0
}  // namespace manager
}  // namespace hidl
}  // namespace android
