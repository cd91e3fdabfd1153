#include "TransportTestService.h"
#include "TransportTestSupport.h"

#include <unistd.h>

#include <chrono>

#include <android/hidl/manager/1.0/IServiceManager.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/ServiceManagement.h>
#include <hidl/Static.h>
#include <hwbinder/IPCThreadState.h>

namespace transport_test {

using ::android::OK;
using ::android::sp;
using ::android::status_t;
using ::android::hardware::hidl_string;
using ::android::hardware::IBinder;
using ::android::hardware::IPCThreadState;
using ::android::hardware::Parcel;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hidl::base::V1_0::IBase;

Return<void> TestImpl::interfaceChain(interfaceChain_cb cb) {
    cb({hidl_string(kTestDescriptor), hidl_string(IBase::descriptor)});
    return Void();
}

Return<void> TestImpl::interfaceDescriptor(interfaceDescriptor_cb cb) {
    cb(hidl_string(kTestDescriptor));
    return Void();
}

TestStub::TestStub(const sp<TestImpl>& impl) : BnHwBase(impl, "test.transport@1.0", "ITest"), mImpl(impl) {}

status_t TestStub::onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                              TransactCallback cb) {
    switch (code) {
        case ECHO: {
            int32_t x;
            status_t err = data.readInt32(&x);
            if (err != OK) return err;
            reply->writeInt32(x + 1);
            reply->writeInt32(IPCThreadState::self()->getCallingPid());
            return OK;
        }
        case EVENT:
        case GATED_EVENT: {
            int32_t seq;
            status_t err = data.readInt32(&seq);
            if (err != OK) return err;
            std::unique_lock<std::mutex> lock(mImpl->lock);
            if (code == GATED_EVENT) {
                mImpl->cond.wait_for(lock, std::chrono::seconds(60), [&] { return mImpl->gateOpen; });
            }
            mImpl->events.push_back(seq);
            return OK;
        }
        case EVENTS: {
            std::lock_guard<std::mutex> lock(mImpl->lock);
            bool ordered = true;
            for (size_t i = 0; i < mImpl->events.size(); i++) {
                if (mImpl->events[i] != static_cast<int32_t>(i)) ordered = false;
            }
            reply->writeUint32(static_cast<uint32_t>(mImpl->events.size()));
            reply->writeBool(ordered);
            return OK;
        }
        case CALL_BACK: {
            sp<IBinder> callback;
            int32_t x;
            status_t err = data.readStrongBinder(&callback);
            if (err == OK) err = data.readInt32(&x);
            if (err != OK) return err;
            int32_t answer = 0;
            err = echo(callback, x, &answer);
            if (err != OK) return err;
            reply->writeInt32(answer);
            return OK;
        }
        case READ_FD: {
            const native_handle_t* handle = nullptr;
            status_t err = data.readNativeHandleNoDup(&handle);
            if (err != OK) return err;
            if (handle == nullptr || handle->numFds < 1) return ::android::BAD_VALUE;
            char buf[64] = {};
            ssize_t n = TEMP_FAILURE_RETRY(pread(handle->data[0], buf, sizeof(buf) - 1, 0));
            reply->writeCString(n > 0 ? buf : "");
            return OK;
        }
        case BLOCK:
            for (;;) pause();
        case SUM: {
            uint64_t n;
            size_t handle;
            const void* buffer;
            status_t err = data.readUint64(&n);
            if (err == OK) err = data.readBuffer(n, &handle, &buffer);
            if (err != OK) return err;
            uint64_t sum = 0;
            for (size_t i = 0; i < n; i++) sum += static_cast<const uint8_t*>(buffer)[i];
            reply->writeUint64(sum);
            return OK;
        }
        case STORE_CALLBACK: {
            sp<IBinder> callback;
            status_t err = data.readStrongBinder(&callback);
            if (err != OK) return err;
            std::lock_guard<std::mutex> lock(mImpl->lock);
            mImpl->stored = callback;
            return OK;
        }
        case CALL_STORED: {
            sp<IBinder> callback;
            {
                std::lock_guard<std::mutex> lock(mImpl->lock);
                callback = mImpl->stored;
            }
            int32_t answer = 0;
            status_t err = callback == nullptr ? ::android::NAME_NOT_FOUND : echo(callback, 1, &answer);
            reply->writeInt32(err);
            return OK;
        }
        case OPEN_GATE: {
            std::lock_guard<std::mutex> lock(mImpl->lock);
            mImpl->gateOpen = true;
            mImpl->cond.notify_all();
            return OK;
        }
        case PID:
            reply->writeInt32(getpid());
            return OK;
        case CALLER:
            reply->writeInt32(IPCThreadState::self()->getCallingPid());
            reply->writeUint32(IPCThreadState::self()->getCallingUid());
            return OK;
        case CALLING_EVENT: {
            int32_t seq;
            status_t err = data.readInt32(&seq);
            if (err != OK) return err;
            sp<IBinder> callback;
            {
                std::lock_guard<std::mutex> lock(mImpl->lock);
                if (mImpl->running++ > 0) mImpl->overlaps++;
                callback = mImpl->stored;
            }
            // A two-way call out of a oneway one, while more may be queued.
            int32_t answer = 0;
            if (callback != nullptr) echo(callback, seq, &answer);
            std::lock_guard<std::mutex> lock(mImpl->lock);
            mImpl->running--;
            mImpl->events.push_back(seq);
            return OK;
        }
        case OVERLAPS: {
            std::lock_guard<std::mutex> lock(mImpl->lock);
            reply->writeUint32(mImpl->overlaps);
            return OK;
        }
        case RETURN_STORED: {
            std::lock_guard<std::mutex> lock(mImpl->lock);
            return reply->writeStrongBinder(mImpl->stored);
        }
        default:
            return BnHwBase::onTransact(code, data, reply, flags, cb);
    }
}

status_t EchoBinder::onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                                TransactCallback cb) {
    if (code != ECHO) return BHwBinder::onTransact(code, data, reply, flags, cb);
    int32_t x;
    status_t err = data.readInt32(&x);
    if (err != OK) return err;
    reply->writeInt32(x + 1000);
    reply->writeInt32(IPCThreadState::self()->getCallingPid());
    return OK;
}

void registerTestStubFactory() {
    ::android::hardware::details::getBnConstructorMap().set(
        kTestDescriptor, [](void* iface) -> sp<IBinder> {
            return new TestStub(static_cast<TestImpl*>(static_cast<IBase*>(iface)));
        });
}

status_t registerTestService(const std::string& instance, sp<TestImpl>* out) {
    registerTestStubFactory();
    sp<TestImpl> impl = new TestImpl();
    auto sm = ::android::hardware::defaultServiceManager();
    if (sm == nullptr) return ::android::NO_INIT;
    Return<bool> added = sm->add(hidl_string(instance), impl);
    if (!added.isOk() || !added) return ::android::UNKNOWN_ERROR;
    if (out != nullptr) *out = impl;
    return OK;
}

int serveTestService(const std::string& instance, Channel* ready, size_t threads) {
    ::android::hardware::configureRpcThreadpool(threads, true);
    if (registerTestService(instance) != OK) return 2;
    ready->send("ready");
    ::android::hardware::joinRpcThreadpool();
    return 0;
}

sp<IBinder> findTestService(const std::string& instance, bool retry) {
    sp<IBase> base =
        ::android::hardware::details::getRawServiceInternal(kTestDescriptor, instance, retry, false);
    if (base == nullptr || !base->isRemote()) return nullptr;
    return ::android::hardware::toBinder<IBase>(base);
}

status_t storeCallback(const sp<IBinder>& binder, const sp<IBinder>& callback) {
    Parcel data;
    Parcel reply;
    data.writeStrongBinder(callback);
    return binder->transact(STORE_CALLBACK, data, &reply, 0);
}

status_t events(const sp<IBinder>& binder, uint32_t* count, bool* ordered) {
    Parcel data;
    Parcel reply;
    status_t err = binder->transact(EVENTS, data, &reply, 0);
    if (err == OK) err = reply.readUint32(count);
    if (err == OK) err = reply.readBool(ordered);
    return err;
}

bool allEventsArriveInOrder(const sp<IBinder>& binder, uint32_t n) {
    uint32_t count = 0;
    bool ordered = false;
    return eventually([&] { return events(binder, &count, &ordered) == OK && count == n; }) &&
           ordered;
}

status_t overlaps(const sp<IBinder>& binder, uint32_t* count) {
    Parcel data;
    Parcel reply;
    status_t err = binder->transact(OVERLAPS, data, &reply, 0);
    if (err == OK) err = reply.readUint32(count);
    return err;
}

status_t echo(const sp<IBinder>& binder, int32_t x, int32_t* out, int32_t* callingPid) {
    Parcel data;
    Parcel reply;
    data.writeInt32(x);
    status_t err = binder->transact(ECHO, data, &reply, 0);
    if (err != OK) return err;
    int32_t pid = 0;
    err = reply.readInt32(out);
    if (err == OK) err = reply.readInt32(&pid);
    if (callingPid != nullptr) *callingPid = pid;
    return err;
}

}  // namespace transport_test
