// android.hidl.manager@1.0::IServiceManager: its identity, client proxy and
// server stub.
#define LOG_TAG "IServiceManager"

#include <android/hidl/manager/1.0/BnHwServiceManager.h>
#include <android/hidl/manager/1.0/BpHwServiceManager.h>
#include <android/hidl/manager/1.0/BpHwServiceNotification.h>
#include <android/hidl/manager/1.0/BnHwServiceNotification.h>
#include <android/hidl/manager/1.0/IServiceManager.h>

#include <hidl/HidlTransportSupport.h>
#include <hwbinder/ProcessState.h>

#include "ManagerParcel.h"

namespace android {
namespace hidl {
namespace manager {
namespace V1_0 {

using ::android::hardware::hidl_death_recipient;
using ::android::hardware::hidl_handle;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::HidlInstrumentor;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::android::hardware::ProcessState;
using ::android::hardware::Return;
using ::android::hardware::Status;
using ::android::hardware::Void;
using ::android::hidl::base::V1_0::BnHwBase;
using ::android::hidl::base::V1_0::BpHwBase;
using ::android::hidl::base::V1_0::IBase;
namespace base_parcel = ::android::hardware::base_parcel;
namespace mp = ::android::hardware::manager_parcel;

// Serves as identity and as wire token: the proxy passes it with each manager call, and the stub
// refuses a request that does not carry it.
const char* IServiceManager::descriptor = "android.hidl.manager@1.0::IServiceManager";

Return<void> IServiceManager::interfaceChain(interfaceChain_cb _hidl_cb) {
    // Listed from the most derived interface down to IBase. canCastInterface searches this list
    // for the wanted type.
    _hidl_cb({hidl_string(IServiceManager::descriptor), hidl_string(IBase::descriptor)});
    return Void();
}

Return<void> IServiceManager::interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) {
    _hidl_cb(hidl_string(IServiceManager::descriptor));
    return Void();
}

Return<sp<IServiceManager>> IServiceManager::castFrom(const sp<IBase>& parent, bool emitError) {
    return ::android::hardware::details::castInterface<IServiceManager, IBase, BpHwServiceManager>(
        parent, IServiceManager::descriptor, emitError);
}

// --- proxy -------------------------------------------------------------------

namespace {

// The order is part of the protocol: the stub reads the interface name first and the instance name
// second. The second string is not written if the first one failed.
status_t writeStrings(Parcel* data, const hidl_string& a, const hidl_string& b) {
    status_t err = base_parcel::writeHeader(a, data);
    if (err == OK) err = base_parcel::writeHeader(b, data);
    return err;
}

status_t noArgs(Parcel*) {
    return OK;
}

}  // namespace

// mBase is a second proxy on the same binder. It is there for the death links, whose list it
// keeps, while the other base operations go through BpHwBase's static functions with this proxy.
BpHwServiceManager::BpHwServiceManager(const sp<IBinder>& _hidl_impl)
    : BpInterface<IServiceManager>(_hidl_impl),
      HidlInstrumentor("android.hidl.manager@1.0", "IServiceManager"),
      mBase(new BpHwBase(_hidl_impl)) {}

Return<sp<IBase>> BpHwServiceManager::get(const hidl_string& fqName, const hidl_string& name) {
    // Declared outside the call because the reply reader can return only a status_t. The reader
    // stores the service here, and it is returned once the call is known to have succeeded.
    sp<IBase> result;
    Status status = mp::call(
        remote(), descriptor, kServiceManagerGet, false,
        [&](Parcel* data) { return writeStrings(data, fqName, name); },
        [&](const Parcel& reply) {
            sp<IBinder> binder;
            // The nullable read accepts a null binder, so a reply without a service is not treated
            // as a transport error.
            status_t err = reply.readNullableStrongBinder(&binder);
            if (err == OK) {
                result = ::android::hardware::fromBinder<IBase, BpHwBase, BnHwBase>(binder);
            }
            return err;
        });
    // Covers both a transport failure and an error status sent by the server, so a caller must
    // check the Return before using the service.
    if (!status.isOk()) return status;
    return result;
}

Return<bool> BpHwServiceManager::add(const hidl_string& name, const sp<IBase>& service) {
    bool result = false;
    Status status = mp::call(
        remote(), descriptor, kServiceManagerAdd, false,
        [&](Parcel* data) -> status_t {
            // The name precedes the binder, matching the order in which the stub reads them.
            status_t err = base_parcel::writeHeader(name, data);
            if (err != OK) return err;
            sp<IBinder> binder = ::android::hardware::toBinder<IBase>(service);
            // Only a service that exists but has no binder is refused. A null service is written
            // as a null binder, leaving the decision to the other side.
            if (service != nullptr && binder == nullptr) return BAD_VALUE;  // no stub for it
            return data->writeStrongBinder(binder);
        },
        [&](const Parcel& reply) { return reply.readBool(&result); });
    if (!status.isOk()) return status;
    return result;
}

Return<IServiceManager::Transport> BpHwServiceManager::getTransport(const hidl_string& fqName,
                                                                   const hidl_string& name) {
    // Read as a raw byte and not as the enum, since the value comes from another process and may
    // match no enumerator.
    uint8_t result = 0;
    Status status = mp::call(
        remote(), descriptor, kServiceManagerGetTransport, false,
        [&](Parcel* data) { return writeStrings(data, fqName, name); },
        [&](const Parcel& reply) { return reply.readUint8(&result); });
    if (!status.isOk()) return status;
    // Checked before the cast: a byte above PASSTHROUGH turns into a BAD_VALUE failure and never
    // reaches the caller as a Transport.
    if (result > static_cast<uint8_t>(Transport::PASSTHROUGH)) {
        return mp::transportFailure(BAD_VALUE);
    }
    return static_cast<Transport>(result);
}

Return<void> BpHwServiceManager::list(list_cb _hidl_cb) {
    return mp::call(remote(), descriptor, kServiceManagerList, false, noArgs,
                    [&](const Parcel& reply) {
                        const hidl_vec<hidl_string>* names;
                        status_t err = base_parcel::readStringVec(reply, &names);
                        // The callback runs inside the call, on the caller's thread, and gets a
                        // reference it should copy from. If it is empty, the names are dropped and
                        // the call still succeeds.
                        if (err == OK && _hidl_cb) _hidl_cb(*names);
                        return err;
                    });
}

Return<void> BpHwServiceManager::listByInterface(const hidl_string& fqName,
                                                 listByInterface_cb _hidl_cb) {
    return mp::call(
        remote(), descriptor, kServiceManagerListByInterface, false,
        [&](Parcel* data) { return base_parcel::writeHeader(fqName, data); },
        [&](const Parcel& reply) {
            const hidl_vec<hidl_string>* names;
            status_t err = base_parcel::readStringVec(reply, &names);
            if (err == OK && _hidl_cb) _hidl_cb(*names);
            return err;
        });
}

Return<bool> BpHwServiceManager::registerForNotifications(const hidl_string& fqName,
                                                          const hidl_string& name,
                                                          const sp<IServiceNotification>& callback) {
    // Notifications come in as calls to this process, which needs binder threads to serve them.
    // The pool is started before registering because the first one may arrive at once.
    ProcessState::self()->startThreadPool();
    bool result = false;
    Status status = mp::call(
        remote(), descriptor, kServiceManagerRegisterForNotifications, false,
        [&](Parcel* data) -> status_t {
            status_t err = writeStrings(data, fqName, name);
            if (err != OK) return err;
            sp<IBinder> binder = ::android::hardware::toBinder<IServiceNotification>(callback);
            // As in add(), a null callback passes through, but one that no binder can be made for
            // stops the request.
            if (callback != nullptr && binder == nullptr) return BAD_VALUE;
            return data->writeStrongBinder(binder);
        },
        [&](const Parcel& reply) { return reply.readBool(&result); });
    if (!status.isOk()) return status;
    return result;
}

Return<void> BpHwServiceManager::interfaceChain(interfaceChain_cb _hidl_cb) {
    // Passing `this` makes the shared code use this proxy's own binder, so no detour through mBase
    // is needed.
    return BpHwBase::_hidl_interfaceChain(this, this, _hidl_cb);
}

Return<void> BpHwServiceManager::debug(const hidl_handle& fd, const hidl_vec<hidl_string>& options) {
    return BpHwBase::_hidl_debug(this, this, fd, options);
}

Return<void> BpHwServiceManager::interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) {
    return BpHwBase::_hidl_interfaceDescriptor(this, this, _hidl_cb);
}

Return<void> BpHwServiceManager::getHashChain(getHashChain_cb _hidl_cb) {
    return BpHwBase::_hidl_getHashChain(this, this, _hidl_cb);
}

Return<void> BpHwServiceManager::setHALInstrumentation() {
    return BpHwBase::_hidl_setHALInstrumentation(this, this);
}

Return<bool> BpHwServiceManager::linkToDeath(const sp<hidl_death_recipient>& recipient,
                                             uint64_t cookie) {
    // Not one of the static helpers, as the link needs the adapter list and mutex of a real
    // BpHwBase. The adapter is therefore built with mBase as its interface object, not with this
    // proxy.
    return mBase->linkToDeath(recipient, cookie);
}

Return<void> BpHwServiceManager::ping() {
    return BpHwBase::_hidl_ping(this, this);
}

Return<void> BpHwServiceManager::getDebugInfo(getDebugInfo_cb _hidl_cb) {
    return BpHwBase::_hidl_getDebugInfo(this, this, _hidl_cb);
}

Return<void> BpHwServiceManager::notifySyspropsChanged() {
    return BpHwBase::_hidl_notifySyspropsChanged(this, this);
}

Return<bool> BpHwServiceManager::unlinkToDeath(const sp<hidl_death_recipient>& recipient) {
    // Must go to the same mBase as linkToDeath, because only its list knows the adapters.
    return mBase->unlinkToDeath(recipient);
}

// --- stub --------------------------------------------------------------------

BnHwServiceManager::BnHwServiceManager(const sp<IServiceManager>& _hidl_impl)
    : BnHwBase(_hidl_impl, "android.hidl.manager@1.0", "IServiceManager"), _hidl_mImpl(_hidl_impl) {}

namespace {

// A failed Return of the implementation travels as the reply's status.
status_t replyFailure(const ::android::hardware::details::return_status& ret, Parcel* reply,
                      const IBinder::TransactCallback& cb) {
    // Only the status is written, with no results after it, which is what the proxy expects when
    // the status is not OK.
    status_t err = ::android::hardware::writeToParcel(::android::hardware::details::StatusOf(ret),
                                                      reply);
    // The callback sends the reply, so it runs only once the status has been written. A write
    // failure is returned to the binder layer instead.
    if (err == OK && cb) cb(*reply);
    return err;
}

}  // namespace

// Serves the manager's own operations and leaves the rest to BnHwBase. Each case reads its
// arguments in the proxy's order, calls the implementation, and then replies with either its
// failure status or an OK status and the result. Malformed arguments return an error before the
// implementation is called.
status_t BnHwServiceManager::onTransact(uint32_t _hidl_code, const Parcel& _hidl_data,
                                        Parcel* _hidl_reply, uint32_t _hidl_flags,
                                        TransactCallback _hidl_cb) {
    // The range test relies on Get being the lowest manager code and RegisterForNotifications the
    // highest. An operation added outside these bounds would go to BnHwBase.
    if (_hidl_code < kServiceManagerGet || _hidl_code > kServiceManagerRegisterForNotifications) {
        return BnHwBase::onTransact(_hidl_code, _hidl_data, _hidl_reply, _hidl_flags, _hidl_cb);
    }
    // All operations below answer with a result, which a one-way transaction has no way to carry
    // back.
    if (_hidl_flags & IBinder::FLAG_ONEWAY) return UNKNOWN_TRANSACTION;
    // Checked before any argument is read, so a request meant for another interface is not misread
    // as one of these.
    if (!_hidl_data.enforceInterface(IServiceManager::descriptor)) return BAD_TYPE;

    hidl_string fqName;
    hidl_string name;
    status_t err = OK;
    switch (_hidl_code) {
        case kServiceManagerGet: {
            err = mp::readString(_hidl_data, &fqName);
            if (err == OK) err = mp::readString(_hidl_data, &name);
            if (err != OK) return err;
            Return<sp<IBase>> ret = _hidl_mImpl->get(fqName, name);
            // A failure of the implementation is still a completed transaction: the client
            // receives it as the reply's status, whereas `return err` above fails the transaction
            // itself.
            if (!ret.isOk()) return replyFailure(ret, _hidl_reply, _hidl_cb);
            sp<IBase> service = ret;
            return mp::replyWith(_hidl_reply, _hidl_cb, [&](Parcel* reply) {
                return reply->writeStrongBinder(::android::hardware::toBinder<IBase>(service));
            });
        }
        case kServiceManagerAdd: {
            sp<IBinder> binder;
            err = mp::readString(_hidl_data, &name);
            // A null binder is let through, mirroring the proxy, which sends one for a null
            // service.
            if (err == OK) err = _hidl_data.readNullableStrongBinder(&binder);
            if (err != OK) return err;
            sp<IBase> service = ::android::hardware::fromBinder<IBase, BpHwBase, BnHwBase>(binder);
            Return<bool> ret = _hidl_mImpl->add(name, service);
            if (!ret.isOk()) return replyFailure(ret, _hidl_reply, _hidl_cb);
            bool added = ret;
            return mp::replyWith(_hidl_reply, _hidl_cb,
                                 [&](Parcel* reply) { return reply->writeBool(added); });
        }
        case kServiceManagerGetTransport: {
            err = mp::readString(_hidl_data, &fqName);
            if (err == OK) err = mp::readString(_hidl_data, &name);
            if (err != OK) return err;
            Return<IServiceManager::Transport> ret = _hidl_mImpl->getTransport(fqName, name);
            if (!ret.isOk()) return replyFailure(ret, _hidl_reply, _hidl_cb);
            IServiceManager::Transport transport = ret;
            return mp::replyWith(_hidl_reply, _hidl_cb, [&](Parcel* reply) {
                // Sent as a single byte, the form the proxy reads and range-checks.
                return reply->writeUint8(static_cast<uint8_t>(transport));
            });
        }
        // Both listings share a case, as they differ only in the interface name argument and the
        // method called.
        case kServiceManagerList:
        case kServiceManagerListByInterface: {
            if (_hidl_code == kServiceManagerListByInterface) {
                err = mp::readString(_hidl_data, &fqName);
                if (err != OK) return err;
            }
            // A reply can be sent only once, so if the implementation calls back again, the later
            // lists are ignored.
            bool called = false;
            auto cb = [&](const hidl_vec<hidl_string>& names) {
                if (called) return;
                called = true;
                // The reply is written inside the callback, while `names` is sure to be valid. The
                // outcome is kept in the outer `err` for use after the call returns.
                err = mp::replyWith(_hidl_reply, _hidl_cb, [&](Parcel* reply) {
                    return base_parcel::writeStringVec(names, reply);
                });
            };
            Return<void> ret = _hidl_code == kServiceManagerList
                                   ? _hidl_mImpl->list(cb)
                                   : _hidl_mImpl->listByInterface(fqName, cb);
            // A failure status can be sent only if the callback has not already replied. If it
            // has, the result of that write counts, even when the Return failed. An OK Return
            // without a callback leaves the client with no list, so it becomes UNKNOWN_ERROR.
            if (!ret.isOk() && !called) return replyFailure(ret, _hidl_reply, _hidl_cb);
            return called ? err : UNKNOWN_ERROR;
        }
        case kServiceManagerRegisterForNotifications: {
            sp<IBinder> binder;
            err = mp::readString(_hidl_data, &fqName);
            if (err == OK) err = mp::readString(_hidl_data, &name);
            // The binder comes last, after both strings, as registerForNotifications writes it in
            // the proxy. Each read is skipped once an earlier one has failed.
            if (err == OK) err = _hidl_data.readNullableStrongBinder(&binder);
            if (err != OK) return err;
            sp<IServiceNotification> callback =
                ::android::hardware::fromBinder<IServiceNotification, BpHwServiceNotification,
                                                BnHwServiceNotification>(binder);
            Return<bool> ret = _hidl_mImpl->registerForNotifications(fqName, name, callback);
            if (!ret.isOk()) return replyFailure(ret, _hidl_reply, _hidl_cb);
            bool registered = ret;
            return mp::replyWith(_hidl_reply, _hidl_cb,
                                 [&](Parcel* reply) { return reply->writeBool(registered); });
        }
    }
    // Reached only by a code inside the range that has no case of its own.
    return UNKNOWN_TRANSACTION;
}

}  // namespace V1_0
}  // namespace manager
}  // namespace hidl
}  // namespace android
