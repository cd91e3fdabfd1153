// The base interface's client side: one transaction per operation on the
// binder of the proxy handed in. Requests start with IBase's descriptor as
// interface token; replies start with a Status, and results follow only
// when it is OK (see BaseParcel.h for the encodings).
#define LOG_TAG "BpHwBase"

#include <android/hidl/base/1.0/BpHwBase.h>

#include <hwbinder/ProcessState.h>
#include <log/log.h>

#include "BaseParcel.h"

namespace android {
namespace hidl {
namespace base {
namespace V1_0 {

using ::android::hardware::hidl_array;
using ::android::hardware::hidl_binder_death_recipient;
using ::android::hardware::hidl_death_recipient;
using ::android::hardware::hidl_handle;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::HidlInstrumentor;
using ::android::hardware::IBinder;
using ::android::hardware::IInterface;
using ::android::hardware::Parcel;
using ::android::hardware::ProcessState;
using ::android::hardware::Return;
using ::android::hardware::Status;
using ::android::hardware::Void;
namespace base_parcel = ::android::hardware::base_parcel;

namespace {

// Carries a local status_t, such as a failed parcel write or a dead binder, into the Status type
// that a Return is built from. The callers here pass it only codes other than OK.
Status transportFailure(status_t err) {
    Status status;
    status.setFromStatusT(err);
    return status;
}

// One base transaction. `writeArgs` adds the arguments after the token;
// for a two-way call `readResults` reads them after an OK reply status and
// hands them on. Whatever fails first becomes the Return's status.
template <typename WriteArgs, typename ReadResults>
Return<void> transactBase(IInterface* self, uint32_t code, bool oneway, WriteArgs&& writeArgs,
                          ReadResults&& readResults) {
    Parcel data;
    Parcel reply;
    // The token has to go in first, because a parcel is read back in the order it was written.
    status_t err = data.writeInterfaceToken(IBase::descriptor);
    if (err == OK) err = writeArgs(&data);
    // A failure while marshalling ends the call here, before anything is sent to the server.
    if (err != OK) return transportFailure(err);

    // The binder comes from the proxy passed in, not from a BpHwBase. This lets proxies of other
    // interfaces, such as BpHwServiceManager, run base operations by passing themselves.
    sp<IBinder> binder = IInterface::asBinder(self);
    err = binder->transact(code, data, &reply, oneway ? IBinder::FLAG_ONEWAY : 0);
    if (err != OK) return transportFailure(err);
    // A one-way call has no reply to parse. OK here tells that the transaction was accepted for
    // delivery, not that the server has carried it out or succeeded.
    if (oneway) return Void();

    Status status;
    err = ::android::hardware::readFromParcel(&status, reply);
    if (err != OK) return transportFailure(err);
    // An error reported by the server is returned as it came. Reading on would be wrong, since
    // results are present only after an OK status.
    if (!status.isOk()) return status;
    // The reader runs while `reply` is still in scope, so it can pass data held by the parcel
    // straight to the client's callback.
    err = readResults(reply);
    if (err != OK) return transportFailure(err);
    return Void();
}

// Stands in for `writeArgs` when an operation sends the token and nothing more.
status_t noArgs(Parcel*) {
    return OK;
}
status_t noResults(const Parcel&) {
    return OK;
}

}  // namespace

BpHwBase::BpHwBase(const sp<IBinder>& _hidl_impl)
    : BpInterface<IBase>(_hidl_impl), HidlInstrumentor("android.hidl.base@1.0", "IBase") {}

Return<void> BpHwBase::_hidl_interfaceChain(IInterface* _hidl_this, HidlInstrumentor*,
                                            interfaceChain_cb _hidl_cb) {
    return transactBase(_hidl_this, IBinder::INTERFACE_CHAIN_TRANSACTION, false, noArgs,
                        [&](const Parcel& reply) {
                            // The read sets a pointer rather than filling a local vector. The
                            // callback gets a reference to that data during the call and should
                            // copy whatever it wants to keep.
                            const hidl_vec<hidl_string>* chain;
                            status_t err = base_parcel::readStringVec(reply, &chain);
                            // Without a callback the results are still read and checked, then
                            // dropped, and the call counts as successful.
                            if (err == OK && _hidl_cb) _hidl_cb(*chain);
                            return err;
                        });
}

Return<void> BpHwBase::_hidl_debug(IInterface* _hidl_this, HidlInstrumentor*, const hidl_handle& fd,
                                   const hidl_vec<hidl_string>& options) {
    return transactBase(
        _hidl_this, IBinder::DEBUG_TRANSACTION, false,
        [&](Parcel* data) {
            // The handle goes before the options, and the receiver must read them in the same
            // order. The options are skipped if the handle could not be written.
            status_t err = base_parcel::writeHeader(fd, data);
            if (err == OK) err = base_parcel::writeStringVec(options, data);
            return err;
        },
        noResults);
}

Return<void> BpHwBase::_hidl_interfaceDescriptor(IInterface* _hidl_this, HidlInstrumentor*,
                                                 interfaceDescriptor_cb _hidl_cb) {
    return transactBase(_hidl_this, IBinder::DESCRIPTOR_TRANSACTION, false, noArgs,
                        [&](const Parcel& reply) {
                            const hidl_string* descriptor;
                            status_t err = base_parcel::readHeader(reply, &descriptor);
                            if (err == OK && _hidl_cb) _hidl_cb(*descriptor);
                            return err;
                        });
}

Return<void> BpHwBase::_hidl_getHashChain(IInterface* _hidl_this, HidlInstrumentor*,
                                          getHashChain_cb _hidl_cb) {
    return transactBase(_hidl_this, IBinder::HASH_CHAIN_TRANSACTION, false, noArgs,
                        [&](const Parcel& reply) {
                            const hidl_vec<hidl_array<uint8_t, 32>>* chain;
                            // Needed by readVec's signature but not used afterwards: each element
                            // is a plain 32-byte array with no nested buffers to read, unlike the
                            // strings of interfaceChain.
                            size_t elementsHandle;
                            status_t err = base_parcel::readVec(reply, &chain, &elementsHandle);
                            if (err == OK && _hidl_cb) _hidl_cb(*chain);
                            return err;
                        });
}

// Sent one-way, so the caller does not wait for the server and learns nothing of a failure there.
Return<void> BpHwBase::_hidl_setHALInstrumentation(IInterface* _hidl_this, HidlInstrumentor*) {
    return transactBase(_hidl_this, IBinder::SET_HAL_INSTRUMENTATION_TRANSACTION, true, noArgs,
                        noResults);
}

// A two-way call with neither arguments nor results. An OK Return therefore means that the remote
// side answered, with an OK status.
Return<void> BpHwBase::_hidl_ping(IInterface* _hidl_this, HidlInstrumentor*) {
    return transactBase(_hidl_this, IBinder::PING_TRANSACTION, false, noArgs, noResults);
}

Return<void> BpHwBase::_hidl_getDebugInfo(IInterface* _hidl_this, HidlInstrumentor*,
                                          getDebugInfo_cb _hidl_cb) {
    return transactBase(_hidl_this, IBinder::GET_DEBUG_INFO_TRANSACTION, false, noArgs,
                        [&](const Parcel& reply) {
                            // Unlike the chain readers, this one fills a local value. It starts
                            // zeroed and is handed on only if the whole read succeeded.
                            DebugInfo info = {};
                            status_t err = base_parcel::readDebugInfo(reply, &info);
                            if (err == OK && _hidl_cb) _hidl_cb(info);
                            return err;
                        });
}

Return<void> BpHwBase::_hidl_notifySyspropsChanged(IInterface* _hidl_this, HidlInstrumentor*) {
    return transactBase(_hidl_this, IBinder::SYSPROPS_TRANSACTION, true, noArgs, noResults);
}

// `this` is passed twice, once as the interface whose binder is used and once as the instrumentor,
// a parameter the static function leaves unnamed and unused.
Return<void> BpHwBase::interfaceChain(interfaceChain_cb _hidl_cb) {
    return _hidl_interfaceChain(this, this, _hidl_cb);
}

Return<void> BpHwBase::debug(const hidl_handle& fd, const hidl_vec<hidl_string>& options) {
    return _hidl_debug(this, this, fd, options);
}

Return<void> BpHwBase::interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) {
    return _hidl_interfaceDescriptor(this, this, _hidl_cb);
}

Return<void> BpHwBase::getHashChain(getHashChain_cb _hidl_cb) {
    return _hidl_getHashChain(this, this, _hidl_cb);
}

Return<void> BpHwBase::setHALInstrumentation() {
    return _hidl_setHALInstrumentation(this, this);
}

Return<void> BpHwBase::ping() {
    return _hidl_ping(this, this);
}

Return<void> BpHwBase::getDebugInfo(getDebugInfo_cb _hidl_cb) {
    return _hidl_getDebugInfo(this, this, _hidl_cb);
}

Return<void> BpHwBase::notifySyspropsChanged() {
    return _hidl_notifySyspropsChanged(this, this);
}

// Each link gets an adapter of its own, kept (oldest first) until the
// matching unlink; the binder itself only holds it weakly. The client's
// cookie travels inside the adapter, never to the binder.
Return<bool> BpHwBase::linkToDeath(const sp<hidl_death_recipient>& recipient, uint64_t cookie) {
    // Death notices arrive on the thread pool.
    ProcessState::self()->startThreadPool();
    // Held in a strong pointer from the start, so that the adapter stays alive until the list
    // below has its own reference.
    sp<hidl_binder_death_recipient> binderRecipient =
        new hidl_binder_death_recipient(recipient, cookie, sp<IBase>(this));
    // The lock covers both the list and the binder call, so a concurrent unlink cannot see an
    // adapter that is listed but not yet linked.
    std::lock_guard<std::mutex> lock(_hidl_mMutex);
    _hidl_mDeathRecipients.push_back(binderRecipient);
    return remote()->linkToDeath(binderRecipient, nullptr, 0) == OK;
}

// Undoes one link per call, oldest first. If a recipient was linked with cookie 1 and then with
// cookie 2, the first call removes cookie 1, the second removes cookie 2, and a third returns
// false.
Return<bool> BpHwBase::unlinkToDeath(const sp<hidl_death_recipient>& recipient) {
    std::lock_guard<std::mutex> lock(_hidl_mMutex);
    for (auto it = _hidl_mDeathRecipients.begin(); it != _hidl_mDeathRecipients.end(); ++it) {
        // By identity: the recipient is not promoted.
        if ((*it)->getRecipient() != recipient.get()) continue;
        // The adapter identifies the link. The null cookie and zero flags are the values
        // linkToDeath gave the binder, not the client's cookie.
        status_t err = remote()->unlinkToDeath(wp<IBinder::DeathRecipient>(*it), nullptr, 0, nullptr);
        // Forgotten whatever the binder answered: it holds the adapter only weakly.
        _hidl_mDeathRecipients.erase(it);
        // The erase has invalidated the iterator, so the loop must be left at once.
        return err == OK;
    }
    // This recipient has no link through this proxy, so the binder is not asked.
    return false;
}

}  // namespace V1_0
}  // namespace base
}  // namespace hidl
}  // namespace android
