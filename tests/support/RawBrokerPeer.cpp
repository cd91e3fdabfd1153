#include "RawBrokerPeer.h"

#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <android/hidl/manager/1.0/BpHwServiceManager.h>
#include <android/hidl/manager/1.0/IServiceManager.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl/Status.h>
#include <hwbinder/Parcel.h>

namespace transport_test {

using namespace ::android::hardware::transport;
using ::android::OK;
using ::android::sp;
using ::android::status_t;
using ::android::hardware::BinderTranslator;
using ::android::hardware::hidl_string;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::android::hardware::Status;

namespace {

status_t hello(int fd, uint16_t type, uint64_t secretIn, uint64_t* secretOut) {
    HelloRequest req{kProtocolVersion, 0, secretIn};
    if (writeFrame(fd, type, &req, sizeof(req), nullptr, 0) != OK) return -1;
    Frame f;
    if (readFrame(fd, &f) != OK || f.payload.size() != sizeof(HelloReply)) return -1;
    HelloReply r;
    memcpy(&r, f.payload.data(), sizeof(r));
    if (secretOut != nullptr) *secretOut = r.secret;
    return r.status;
}

int connect(const std::string& path) {
    status_t err;
    int fd = connectToBroker(path, &err);
    if (fd < 0) return -1;
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
}

// Remembers the handle a reply names; refuses everything else.
class HandleCatcher : public BinderTranslator {
public:
    status_t flattenBinder(const sp<IBinder>&, uint32_t*, uint64_t*) override {
        return ::android::INVALID_OPERATION;
    }
    status_t unflattenBinder(uint32_t kind, uint64_t id, sp<IBinder>* out) override {
        if (kind != KIND_HANDLE) return ::android::BAD_VALUE;
        handle = static_cast<int32_t>(id);
        *out = new ::android::hardware::BHwBinder();  // a stand-in; only the handle counts
        return OK;
    }
    int32_t handle = -1;
};

}  // namespace

RawBrokerPeer::RawBrokerPeer(const std::string& socketPath) : mPath(socketPath) {
    mLifeline.reset(connect(socketPath));
    if (!mLifeline.ok() || hello(mLifeline.get(), FRAME_HELLO, 0, &mSecret) != OK) return;
    mThread = attachThread();
}

UniqueFd RawBrokerPeer::attachThread() {
    UniqueFd thread(connect(mPath));
    if (!thread.ok() || hello(thread.get(), FRAME_ATTACH, mSecret, nullptr) != OK) return UniqueFd();
    return thread;
}

void RawBrokerPeer::handleOther(Frame& f) {
    if (mHandler) {
        mHandler(f);
        return;
    }
    if (f.header.type == FRAME_TRANSACTION && f.payload.size() >= sizeof(IncomingTransaction)) {
        IncomingTransaction in;
        memcpy(&in, f.payload.data(), sizeof(in));
        if ((in.flags & IBinder::FLAG_ONEWAY) != 0) {
            onewayDone();
        } else {
            reply(OK);
        }
    }
}

status_t RawBrokerPeer::transactFrame(int32_t handle, uint32_t code, const std::vector<uint8_t>& form,
                                      uint32_t flags, Frame* answer) {
    if (!ok()) return -1;
    // Oneway calls are numbered in the order this peer sends them.
    const bool oneway = (flags & IBinder::FLAG_ONEWAY) != 0;
    OutgoingTransaction tr{handle, code, flags, TXN_WAITS, oneway ? ++mOnewaySeq : 0};
    if (writeFrame(mThread.get(), FRAME_TRANSACTION, &tr, sizeof(tr), form.data(), form.size()) != OK) {
        return -1;
    }
    const uint16_t expected =
            (flags & IBinder::FLAG_ONEWAY) != 0 ? FRAME_TRANSACTION_COMPLETE : FRAME_REPLY;
    for (;;) {
        Frame f;
        if (readFrame(mThread.get(), &f) != OK) return -1;
        if (f.header.type == expected) {
            if (f.payload.size() < sizeof(StatusPayload)) return -1;
            StatusPayload sp;
            memcpy(&sp, f.payload.data(), sizeof(sp));
            *answer = std::move(f);
            return sp.status;
        }
        handleOther(f);
    }
}

status_t RawBrokerPeer::transact(int32_t handle, uint32_t code, const std::vector<uint8_t>& form,
                                 uint32_t flags, std::vector<uint8_t>* reply) {
    Frame f;
    status_t status = transactFrame(handle, code, form, flags, &f);
    if (status == OK && reply != nullptr) {
        reply->assign(f.payload.begin() + sizeof(StatusPayload), f.payload.end());
    }
    return status;
}

int32_t RawBrokerPeer::lookup(const std::string& descriptor, const std::string& instance) {
    using ::android::hidl::manager::V1_0::IServiceManager;
    const hidl_string fqName(descriptor);
    const hidl_string name(instance);
    Parcel p;
    p.writeInterfaceToken(IServiceManager::descriptor);
    for (const hidl_string* s : {&fqName, &name}) {
        size_t parent;
        if (p.writeBuffer(s, sizeof(*s), &parent) != OK ||
            ::android::hardware::writeEmbeddedToParcel(*s, &p, parent, 0) != OK) {
            return -1;
        }
    }
    std::vector<uint8_t> form;
    std::vector<int> fds;
    if (p.appendByteForm(&form, &fds, nullptr) != OK) return -1;
    std::vector<uint8_t> replyForm;
    if (transact(0, ::android::hidl::manager::V1_0::kServiceManagerGet, form, 0, &replyForm) != OK) {
        return -1;
    }
    Parcel reply;
    HandleCatcher catcher;
    if (reply.setFromByteForm(replyForm.data(), replyForm.size(), {}, &catcher) != OK) return -1;
    Status status;
    if (::android::hardware::readFromParcel(&status, reply) != OK || !status.isOk()) return -1;
    return catcher.handle;
}

void RawBrokerPeer::releaseHandle(int32_t handle, uint32_t count, uint64_t sent) {
    ReleaseHandle cmd{handle, count, sent};
    (void)writeFrame(mLifeline.get(), FRAME_RELEASE_HANDLE, &cmd, sizeof(cmd), nullptr, 0);
}

void RawBrokerPeer::enterLooper() {
    U32Command cmd{0, 0};
    (void)writeFrame(mThread.get(), FRAME_ENTER_LOOPER, &cmd, sizeof(cmd), nullptr, 0);
}

bool RawBrokerPeer::next(Frame* frame) {
    return ok() && readFrame(mThread.get(), frame) == OK;
}

void RawBrokerPeer::reply(status_t status, const std::vector<uint8_t>& form) {
    StatusPayload sp{status, 0};
    (void)writeFrame(mThread.get(), FRAME_REPLY, &sp, sizeof(sp), form.data(), form.size());
}

void RawBrokerPeer::onewayDone() {
    (void)writeFrame(mThread.get(), FRAME_ONEWAY_DONE, nullptr, 0, nullptr, 0);
}

RawReply readReply(const std::vector<uint8_t>& form) {
    RawReply r;
    Parcel reply;
    HandleCatcher none;
    r.parse = reply.setFromByteForm(form.data(), form.size(), {}, &none);
    if (r.parse != OK) return r;
    Status status;
    r.parse = ::android::hardware::readFromParcel(&status, reply);
    if (r.parse != OK) return r;
    r.exceptionCode = status.exceptionCode();
    r.hasValue = reply.readInt32(&r.value) == OK;
    return r;
}

}  // namespace transport_test
