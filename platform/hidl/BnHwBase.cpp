// The base interface's server side: serves the eight base transactions on
// the implementation, on the hwbinder thread that delivers them. Every
// argument is read from the peer's parcel and validated before the
// implementation sees it; results are written into the reply inside the
// implementation's result callback (they refer to its memory) and handed to
// the reply callback there.
#define LOG_TAG "BnHwBase"

#include <android/hidl/base/1.0/BnHwBase.h>

#include <hidl/HidlBinderSupport.h>
#include <log/log.h>

#include "BaseParcel.h"

namespace android {
namespace hidl {
namespace base {
namespace V1_0 {

using ::android::hardware::hidl_array;
using ::android::hardware::hidl_handle;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::android::hardware::Return;
using ::android::hardware::Status;
using ::android::hardware::writeToParcel;
namespace base_parcel = ::android::hardware::base_parcel;

namespace {

using TransactCallback = IBinder::TransactCallback;

// A call whose result comes through a callback. `invoke` calls the
// implementation with a relay; the relay's first call writes an OK status
// and `writeResult(value)` and sends the reply. An implementation that never
// calls it gets UNKNOWN_ERROR (no reply was made); later calls are ignored.
template <typename Invoke, typename WriteResult>
status_t serveResult(Parcel* reply, const TransactCallback& replyCb, const char* what,
                     Invoke&& invoke, WriteResult&& writeResult) {
    bool called = false;
    status_t err = OK;
    auto relay = [&](const auto& value) {
        if (called) {
            ALOGE("%s: result callback called more than once; later results dropped", what);
            return;
        }
        called = true;
        err = writeToParcel(Status::ok(), reply);
        if (err == OK) err = writeResult(value, reply);
        if (err == OK && replyCb) replyCb(*reply);
    };
    Return<void> ret = invoke(relay);
    bool implOk = ret.isOk();
    if (!called) {
        ALOGE("%s: the implementation did not call its result callback (%s)", what,
              implOk ? "returned OK" : ret.description().c_str());
        return UNKNOWN_ERROR;
    }
    return err;
}

// A two-way call without results: the implementation's status is the reply.
status_t replyStatus(const Return<void>& ret, Parcel* reply, const TransactCallback& replyCb) {
    status_t err = writeToParcel(ret.isOk() ? Status::ok() : ret.status(), reply);
    if (err == OK && replyCb) replyCb(*reply);
    return err;
}

}  // namespace

BnHwBase::BnHwBase(const sp<IBase>& _hidl_impl)
    : BnHwBase(_hidl_impl, "android.hidl.base@1.0", "IBase") {}

BnHwBase::BnHwBase(const sp<IBase>& _hidl_impl, const std::string& HidlInstrumentor_package,
                   const std::string& HidlInstrumentor_interface)
    : HidlInstrumentor(HidlInstrumentor_package, HidlInstrumentor_interface),
      _hidl_mImpl(_hidl_impl) {}

BnHwBase::~BnHwBase() {}

status_t BnHwBase::onTransact(uint32_t _hidl_code, const Parcel& _hidl_data, Parcel* _hidl_reply,
                              uint32_t _hidl_flags, TransactCallback _hidl_cb) {
    const bool oneway = (_hidl_flags & IBinder::FLAG_ONEWAY) != 0;
    bool wantOneway;
    switch (_hidl_code) {
        case IBinder::INTERFACE_CHAIN_TRANSACTION:
        case IBinder::DEBUG_TRANSACTION:
        case IBinder::DESCRIPTOR_TRANSACTION:
        case IBinder::HASH_CHAIN_TRANSACTION:
        case IBinder::PING_TRANSACTION:
        case IBinder::GET_DEBUG_INFO_TRANSACTION:
            wantOneway = false;
            break;
        case IBinder::SET_HAL_INSTRUMENTATION_TRANSACTION:
        case IBinder::SYSPROPS_TRANSACTION:
            wantOneway = true;
            break;
        default:
            return UNKNOWN_TRANSACTION;
    }
    // A call made in the other mode than the operation's is refused unread.
    if (oneway != wantOneway) return UNKNOWN_ERROR;
    if (!_hidl_data.enforceInterface(IBase::descriptor)) return BAD_TYPE;

    // Held until the call has returned.
    sp<IBase> impl = _hidl_mImpl;
    switch (_hidl_code) {
        case IBinder::INTERFACE_CHAIN_TRANSACTION:
            return serveResult(
                _hidl_reply, _hidl_cb, "interfaceChain",
                [&](auto& relay) { return impl->interfaceChain(relay); },
                [](const hidl_vec<hidl_string>& chain, Parcel* reply) {
                    return base_parcel::writeStringVec(chain, reply);
                });

        case IBinder::DEBUG_TRANSACTION: {
            const hidl_handle* fd;
            const hidl_vec<hidl_string>* options;
            status_t err = base_parcel::readHeader(_hidl_data, &fd);
            if (err == OK) err = base_parcel::readStringVec(_hidl_data, &options);
            if (err != OK) return err;
            return replyStatus(impl->debug(*fd, *options), _hidl_reply, _hidl_cb);
        }

        case IBinder::DESCRIPTOR_TRANSACTION:
            return serveResult(
                _hidl_reply, _hidl_cb, "interfaceDescriptor",
                [&](auto& relay) { return impl->interfaceDescriptor(relay); },
                [](const hidl_string& descriptor, Parcel* reply) {
                    return base_parcel::writeHeader(descriptor, reply);
                });

        case IBinder::HASH_CHAIN_TRANSACTION:
            return serveResult(
                _hidl_reply, _hidl_cb, "getHashChain",
                [&](auto& relay) { return impl->getHashChain(relay); },
                [](const hidl_vec<hidl_array<uint8_t, 32>>& chain, Parcel* reply) {
                    size_t elementsHandle;
                    return base_parcel::writeVec(chain, reply, &elementsHandle);
                });

        case IBinder::PING_TRANSACTION:
            return replyStatus(impl->ping(), _hidl_reply, _hidl_cb);

        case IBinder::GET_DEBUG_INFO_TRANSACTION:
            return serveResult(
                _hidl_reply, _hidl_cb, "getDebugInfo",
                [&](auto& relay) { return impl->getDebugInfo(relay); },
                [](const DebugInfo& info, Parcel* reply) {
                    return base_parcel::writeDebugInfo(info, reply);
                });

        case IBinder::SET_HAL_INSTRUMENTATION_TRANSACTION:
            // Oneway: nobody waits for the outcome.
            (void)impl->setHALInstrumentation().isOk();
            return OK;

        case IBinder::SYSPROPS_TRANSACTION:
            (void)impl->notifySyspropsChanged().isOk();
            return OK;
    }
    return UNKNOWN_TRANSACTION;
}

}  // namespace V1_0
}  // namespace base
}  // namespace hidl
}  // namespace android
