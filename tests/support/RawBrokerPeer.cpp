#include "RawBrokerPeer.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <android/hidl/manager/1.0/BpHwServiceManager.h>
#include <android/hidl/manager/1.0/IServiceManager.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl/Status.h>
#include <hwbinder/Parcel.h>

#include "ParcelWire.h"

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

int connectRaw(const std::string& path) {
    status_t err;
    int fd = connectToBroker(path, &err);
    if (fd < 0) return -1;
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
}

RawBrokerPeer::RawBrokerPeer(const std::string& socketPath) : mPath(socketPath) {
    mLifeline.reset(connectRaw(socketPath));
    if (!mLifeline.ok() || hello(mLifeline.get(), FRAME_HELLO, 0, &mSecret) != OK) return;
    mThread = attachThread();
}

UniqueFd RawBrokerPeer::attachThread() {
    UniqueFd thread(connectRaw(mPath));
    if (!thread.ok() || hello(thread.get(), FRAME_ATTACH, mSecret, nullptr) != OK) return UniqueFd();
    return thread;
}

bool RawBrokerPeer::ask(uint16_t type, const void* payload, size_t len, Frame* answer,
                        const void* extra, size_t extraLen) {
    if (!ok()) return false;
    if (writeFrame(mThread.get(), type, payload, len, extra, extraLen) != OK) return false;
    return readFrame(mThread.get(), answer) == OK;
}

int RawBrokerPeer::channelFd(int32_t handle, uint64_t* channelId, uint64_t* node,
                             status_t* status) {
    auto it = mCalling.find(handle);
    if (it == mCalling.end()) {
        ChannelRequest req{handle, 0, 0};
        Frame f;
        ChannelAnswer a{};
        if (!ask(FRAME_CHANNEL_FOR, &req, sizeof(req), &f) || f.payload.size() != sizeof(a)) {
            if (status != nullptr) *status = -1;
            return -1;
        }
        memcpy(&a, f.payload.data(), sizeof(a));
        if (a.status != OK || f.fds.size() != 1) {
            if (status != nullptr) *status = a.status != OK ? a.status : -1;
            return -1;
        }
        Calling c;
        c.fd = std::move(f.fds[0]);
        c.id = a.channel;
        c.node = a.node;
        timeval tv{10, 0};
        setsockopt(c.fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        it = mCalling.emplace(handle, std::move(c)).first;
    }
    if (channelId != nullptr) *channelId = it->second.id;
    if (node != nullptr) *node = it->second.node;
    if (status != nullptr) *status = OK;
    return it->second.fd.get();
}

void RawBrokerPeer::handleOther(Frame& f) {
    if (mHandler) {
        mHandler(f);
        return;
    }
    if (f.header.type == FRAME_TRANSACTION && f.payload.size() >= sizeof(ChannelTransaction)) {
        ChannelTransaction in;
        memcpy(&in, f.payload.data(), sizeof(in));
        if ((in.flags & IBinder::FLAG_ONEWAY) == 0) reply(OK);
    }
}

status_t RawBrokerPeer::transactFrame(int32_t handle, uint32_t code, const std::vector<uint8_t>& form,
                                      uint32_t flags, Frame* answer) {
    if (!ok()) return -1;
    uint64_t channelId = 0;
    uint64_t node = 0;
    status_t status = OK;
    const int fd = channelFd(handle, &channelId, &node, &status);
    if (fd < 0) return status;
    // Binder objects of the form go through the broker's ticket.
    uint64_t ticket = 0;
    std::vector<uint8_t> copy(form);
    ::android::hardware::wire::ByteFormLayout layout;
    std::vector<WireObject> objects;
    bool named = false;
    if (::android::hardware::wire::validateByteForm(copy.data(), copy.size(), 0, &layout) == OK) {
        ::android::hardware::wire::forEachBinderObject(
                copy.data(), layout, [&](::android::hardware::wire::BinderObject* obj) {
                    WireObject w{};
                    w.kind = obj->kind;
                    w.id = obj->kind == BinderTranslator::KIND_NULL ? 0 : obj->id;
                    if (obj->kind != BinderTranslator::KIND_NULL) named = true;
                    objects.push_back(w);
                    return OK;
                });
    }
    if (named) {
        TranslateRequest req{channelId, static_cast<uint32_t>(objects.size()), 0};
        Frame f;
        TranslateAnswer a{};
        if (!ask(FRAME_TRANSLATE, &req, sizeof(req), &f, objects.data(),
                 objects.size() * sizeof(WireObject)) ||
            f.payload.size() != sizeof(a)) {
            return -1;
        }
        memcpy(&a, f.payload.data(), sizeof(a));
        if (a.status != OK) return a.status;
        ticket = a.ticket;
    }
    ChannelTransaction tr{node, code, flags, TXN_WAITS, 0, ticket};
    if (writeFrame(fd, FRAME_TRANSACTION, &tr, sizeof(tr), form.data(), form.size()) != OK) {
        return -1;
    }
    const uint16_t expected =
            (flags & IBinder::FLAG_ONEWAY) != 0 ? FRAME_TRANSACTION_COMPLETE : FRAME_REPLY;
    for (;;) {
        Frame f;
        if (readFrame(fd, &f) != OK) return -1;
        if (f.header.type == expected) {
            if (f.payload.size() < sizeof(StatusPayload)) return -1;
            StatusPayload sp;
            memcpy(&sp, f.payload.data(), sizeof(sp));
            *answer = std::move(f);
            return sp.status;
        }
        if (f.header.type == FRAME_TRANSACTION) {
            // A call back into this peer on the channel it waits on: the
            // answer goes on the same channel.
            UniqueFd* saved = mReplyFd;
            auto it = mCalling.find(handle);
            mReplyFd = &it->second.fd;
            handleOther(f);
            mReplyFd = saved;
        }
    }
}

status_t RawBrokerPeer::transact(int32_t handle, uint32_t code, const std::vector<uint8_t>& form,
                                 uint32_t flags, std::vector<uint8_t>* reply) {
    Frame f;
    status_t status = transactFrame(handle, code, form, flags, &f);
    if (status != OK || reply == nullptr || f.header.type != FRAME_REPLY) return status;
    if (f.payload.size() < sizeof(ChannelReplyHeader)) return -1;
    ChannelReplyHeader h;
    memcpy(&h, f.payload.data(), sizeof(h));
    reply->assign(f.payload.begin() + sizeof(h), f.payload.end());
    if (h.ticket == 0) return OK;
    // The reply's binder objects, as the broker gives them to this peer.
    uint64_t channelId = 0;
    channelFd(handle, &channelId);
    ClaimRequest req{channelId, h.ticket};
    Frame c;
    ClaimAnswer a{};
    if (!ask(FRAME_CLAIM, &req, sizeof(req), &c) || c.payload.size() < sizeof(a)) return -1;
    memcpy(&a, c.payload.data(), sizeof(a));
    if (a.status != OK) return a.status;
    std::vector<WireObject> objects(a.count);
    memcpy(objects.data(), c.payload.data() + sizeof(a), a.count * sizeof(WireObject));
    ::android::hardware::wire::ByteFormLayout layout;
    if (::android::hardware::wire::validateByteForm(reply->data(), reply->size(), f.fds.size(),
                                                    &layout) != OK) {
        return OK;  // left for the caller to refuse
    }
    size_t next = 0;
    ::android::hardware::wire::forEachBinderObject(
            reply->data(), layout, [&](::android::hardware::wire::BinderObject* obj) {
                if (next < objects.size()) {
                    obj->kind = objects[next].kind;
                    obj->id = objects[next].id;
                }
                next++;
                return OK;
            });
    return OK;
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

bool RawBrokerPeer::next(Frame* frame) {
    if (!ok()) return false;
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<uint64_t> ids;
        fds.push_back(pollfd{mLifeline.get(), POLLIN, 0});
        ids.push_back(0);
        for (auto& entry : mServed) {
            fds.push_back(pollfd{entry.second.get(), POLLIN, 0});
            ids.push_back(entry.first);
        }
        int n = poll(fds.data(), fds.size(), 10000);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        for (size_t i = 0; i < fds.size(); i++) {
            if (fds[i].revents == 0) continue;
            Frame f;
            if (i == 0) {
                if (readFrame(mLifeline.get(), &f) != OK) return false;
                if (f.header.type == FRAME_CHANNEL_NEW && f.fds.size() == 1) {
                    ChannelNew news;
                    memcpy(&news, f.payload.data(), sizeof(news));
                    timeval tv{10, 0};
                    setsockopt(f.fds[0].get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
                    mServed[news.channel] = std::move(f.fds[0]);
                }
                break;  // the set of channels changed
            }
            auto it = mServed.find(ids[i]);
            if (readFrame(it->second.get(), &f) != OK) {
                mServed.erase(it);
                break;
            }
            if (f.header.type != FRAME_TRANSACTION) continue;
            mServedChannel = ids[i];
            mReplyFd = &it->second;
            *frame = std::move(f);
            return true;
        }
    }
}

void RawBrokerPeer::reply(status_t status, const std::vector<uint8_t>& form) {
    if (mReplyFd == nullptr) return;
    ChannelReplyHeader h{status, 0, 0};
    (void)writeFrame(mReplyFd->get(), FRAME_REPLY, &h, sizeof(h), form.data(), form.size());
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
