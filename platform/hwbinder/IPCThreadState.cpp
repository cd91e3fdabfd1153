// IPCThreadState: one thread's side of the transport. Every thread that
// asks the broker something has its own connection to it, made on first
// use and closed when the thread ends; only that thread reads or writes it.
// Transactions go on channels (TransportWire.h), straight to the serving
// process:
//
// - A two-way call goes on the channel of the call chain when the thread
//   is inside a call with the object's process (serving a call that came
//   on a channel from it, or waiting for one it sent there): the thread
//   waiting on the other end serves it, as it is blocked on this very
//   chain. Otherwise it goes on the thread's own channel to that process,
//   served by the process's pool.
// - A oneway call goes on the process's oneway channel to the object's
//   process, one writer at a time, so that calls keep the order in which
//   they were sent whichever thread sent them.
// - A thread waiting for a reply reads only the channel the call went on;
//   a call made back into this process on it (from within the call it
//   waits for) is served right there, a oneway call that comes on it is
//   queued for the pool. It also watches for the broker's end, which ends
//   the wait whatever the peer does.
//
// Pool threads (joinThreadPool) wait on the process's ChannelServer and
// read what it hands them: the lifeline (new channels, obituaries, node
// releases), a serving end with frames, or oneway calls to run.
//
// What arrives on a channel is checked before anything is done with it:
// the frame's sender must be the process the broker named for the channel,
// the node must be one the broker granted to it on the channel, binder
// objects come only through the broker's ticket, and the byte form is
// validated as a whole. A peer that breaks the protocol loses the channel.
//
// A two-way call made with a timeout (setCallTimeout) waits for its reply
// only until its deadline; then the call returns TIMED_OUT and the thread
// gives the channel up (its peer sees it close, a late reply goes nowhere).
// A call made on the channel of a call chain keeps it instead, as the calls
// it is nested in still wait on it: its late reply is dropped when it comes
// (it comes before any later reply on the channel, as the peer's thread
// serves the chain's calls one after the other).
#define LOG_TAG "hwbinder"

#include <hwbinder/IPCThreadState.h>

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <hwbinder/Binder.h>
#include <hwbinder/BpHwBinder.h>
#include <hwbinder/Parcel.h>
#include <hwbinder/ProcessState.h>
#include <log/log.h>

#include "ChannelServer.h"
#include "ParcelWire.h"
#include "TransportClient.h"
#include "TransportWire.h"

namespace android {
namespace hardware {

using namespace ::android::hardware::transport;

namespace {

// How often a thread that only sends oneway calls looks for returned credit
// while it still has more than a quarter of it.
constexpr std::chrono::milliseconds kCreditLookInterval{1};
// Credit owed to a peer is given back once this much is owed (or when
// the peer waits for an answer).
constexpr uint32_t kCreditReturnCalls = kOnewayCreditCalls / 4;
constexpr uint64_t kCreditReturnBytes = kOnewayCreditBytes / 4;
// How long a serving end's write may wait for a peer that does not read.
constexpr int kServingWriteTimeoutSeconds = 10;

std::vector<int> releaseFds(std::vector<UniqueFd>* owned) {
    std::vector<int> fds;
    fds.reserve(owned->size());
    for (auto& fdOwned : *owned) fds.push_back(fdOwned.release());
    owned->clear();
    return fds;
}

// The binder objects of a byte form this process built, in order, as TRANSLATE lists them.
status_t listObjects(uint8_t* form, size_t size, size_t fdCount, std::vector<WireObject>* out) {
    wire::ByteFormLayout layout;
    status_t status = wire::validateByteForm(form, size, fdCount, &layout);
    if (status != OK) return status;
    return wire::forEachBinderObject(form, layout, [out](wire::BinderObject* obj) -> status_t {
        WireObject w{};
        w.kind = obj->kind;
        w.id = obj->kind == BinderTranslator::KIND_NULL ? 0 : obj->id;
        out->push_back(w);
        return OK;
    });
}

}  // namespace

struct IPCThreadState::Internal {
    Internal(IPCThreadState* t, ProcessState::Internal* p) : thread(t), ps(p) {}
    ~Internal() { closeOwnChannels(true); }

    IPCThreadState* thread;
    ProcessState::Internal* ps;
    UniqueFd fd;  // to the broker
    bool spawned = false;  // a pool thread the pool started itself
    bool admitting = false;  // the process's admission thread (ChannelServer.h)
    FrameReader reader{FrameReader::POLL_BEFORE_WAIT};  // of `fd`
    // This thread's own channels, by the serial of the process they go to.
    std::map<uint64_t, std::shared_ptr<Channel>> own;
    // The channels this thread is inside a call on (waiting for a reply
    // or serving a call), innermost last.
    std::vector<Channel*> active;
    // The process's lifeline, as receiveWaiting watches it (-1: not looked up yet).
    int lifelineFd = -1;
    // Where each handle's object lives (owner serial, node id), as far as
    // this thread has learned it: a handle never names another object.
    std::map<int32_t, std::pair<uint64_t, uint64_t>> routes;

    void forgetConnection() {
        fd.reset();
        reader.reset();
    }

    void closeOwnChannels(bool tellBroker) {
        std::map<uint64_t, std::shared_ptr<Channel>> channels;
        channels.swap(own);
        for (auto& entry : channels) {
            ps->unregisterChannel(entry.second.get());
            if (tellBroker) ps->channelClosed(entry.second->id);
        }
    }

    // After fork: nothing of the parent's is used again.
    void forgetAfterFork() {
        lifelineFd = -1;
        forgetConnection();
        closeOwnChannels(false);
        active.clear();
    }

    status_t ensureConnection() {
        if (fd.ok()) return OK;
        if (ps->lost()) return DEAD_OBJECT;
        uint64_t generation = 0;
        status_t error = OK;
        int newFd = ps->attachConnection(&generation, &error);
        // DEAD_OBJECT when the broker is gone; another error when only this
        // attempt failed (the next call tries again).
        if (newFd < 0) return error;
        forgetConnection();
        fd.reset(newFd);
        return OK;
    }

    // The broker closed the connection or broke the protocol. The process's
    // transport is lost with it only when the broker itself is gone (its
    // end of the lifeline closed).
    status_t connectionLost() {
        forgetConnection();
        ps->checkBrokerGone(kBrokerGoneWaitMs);
        return DEAD_OBJECT;
    }

    // Sends a request to the broker and reads its answer, which must be of
    // type `answer` with a fixed part of at least `minSize` bytes.
    status_t request(uint16_t type, const void* payload, size_t len, const void* extra,
                     size_t extraLen, uint16_t answer, size_t minSize, Frame* out) {
        status_t status = ensureConnection();
        if (status != OK) return status;
        if (writeFrame(fd.get(), type, payload, len, extra, extraLen) != OK) {
            return connectionLost();
        }
        if (reader.read(fd.get()) != FrameReader::FRAME_READY) return connectionLost();
        *out = reader.take();
        if (out->header.type != answer || out->payload.size() < minSize) {
            ALOGE("Unexpected frame type %u from the broker", out->header.type);
            return connectionLost();
        }
        return OK;
    }

    // Asks for the right to call `handle` on `channelId`, or (0) for a new
    // channel to its owner (*newFd gets the client end).
    status_t channelFor(int32_t handle, uint64_t channelId, ChannelAnswer* answer,
                        UniqueFd* newFd) {
        ChannelRequest req{handle, 0, channelId};
        Frame f;
        status_t status = request(FRAME_CHANNEL_FOR, &req, sizeof(req), nullptr, 0,
                                  FRAME_CHANNEL_REPLY, sizeof(ChannelAnswer), &f);
        if (status != OK) return status;
        if (f.payload.size() != sizeof(*answer)) return connectionLost();
        memcpy(answer, f.payload.data(), sizeof(*answer));
        const size_t wantFds = (answer->status == OK && channelId == 0) ? 1 : 0;
        if (f.fds.size() != wantFds) return connectionLost();
        if (wantFds == 1) *newFd = std::move(f.fds[0]);
        if (answer->status == DEAD_OBJECT) ps->markHandleDead(handle);
        if (answer->status == OK) {
            ps->noteRoute(handle, answer->owner, answer->node);
            routes[handle] = {answer->owner, answer->node};
        }
        return answer->status;
    }

    std::shared_ptr<Channel> newCallingEnd(const ChannelAnswer& answer, UniqueFd&& channelFd) {
        auto channel = std::make_shared<Channel>(answer.channel, channelFd.release(), answer.owner,
                                                 false);
        channel->peerCred.pid = answer.ownerPid;
        ps->registerChannel(channel);
        return channel;
    }

    static bool isGranted(Channel* channel, int32_t handle) {
        std::lock_guard<std::mutex> guard(channel->grantLock);
        return channel->granted.count(handle) != 0;
    }
    static void grant(Channel* channel, int32_t handle) {
        std::lock_guard<std::mutex> guard(channel->grantLock);
        channel->granted.insert(handle);
    }

    // The innermost channel of the call chain that leads to `owner`.
    std::shared_ptr<Channel> chainTo(uint64_t owner) {
        for (auto it = active.rbegin(); it != active.rend(); ++it) {
            if ((*it)->peer == owner) return findShared(*it);
        }
        return nullptr;
    }
    std::shared_ptr<Channel> findShared(Channel* c) {
        std::lock_guard<std::mutex> guard(ps->lock);
        auto it = ps->allChannels.find(c);
        return it == ps->allChannels.end() ? nullptr : it->second.lock();
    }

    // The channel a call on `handle` goes on, with the right to make it,
    // and the node it names there.
    status_t route(int32_t handle, bool oneway, std::shared_ptr<Channel>* out, uint64_t* node) {
        uint64_t owner = 0;
        *node = 0;
        bool known;
        auto cached = routes.find(handle);
        if (cached != routes.end()) {
            owner = cached->second.first;
            *node = cached->second.second;
            known = true;
        } else {
            known = ps->routeOf(handle, &owner, node);
            if (known && *node != 0) routes[handle] = {owner, *node};
        }
        std::shared_ptr<Channel> channel;
        if (known) {
            if (oneway) {
                channel = ps->onewayChannel(owner);
            } else {
                channel = chainTo(owner);
                if (!channel) {
                    auto it = own.find(owner);
                    if (it != own.end()) channel = it->second;
                }
            }
        }
        ChannelAnswer answer{};
        if (channel) {
            if (*node == 0 || !isGranted(channel.get(), handle)) {
                UniqueFd none;
                status_t status = channelFor(handle, channel->id, &answer, &none);
                if (status != OK) return status;
                *node = answer.node;
                grant(channel.get(), handle);
            }
            *out = std::move(channel);
            return OK;
        }
        UniqueFd channelFd;
        status_t status = channelFor(handle, 0, &answer, &channelFd);
        if (status != OK) return status;
        channel = newCallingEnd(answer, std::move(channelFd));
        grant(channel.get(), handle);
        *node = answer.node;
        if (oneway) {
            std::shared_ptr<Channel> adopted = ps->adoptOnewayChannel(answer.owner, channel);
            if (adopted != channel) {
                // Another thread made the process's oneway channel meanwhile.
                ps->unregisterChannel(channel.get());
                ps->channelClosed(channel->id);
                channel = adopted;
                if (!isGranted(channel.get(), handle)) {
                    UniqueFd none;
                    status = channelFor(handle, channel->id, &answer, &none);
                    if (status != OK) return status;
                    grant(channel.get(), handle);
                }
            }
        } else {
            auto it = own.find(answer.owner);
            if (it != own.end()) {
                ps->unregisterChannel(it->second.get());
                ps->channelClosed(it->second->id);
            }
            own[answer.owner] = channel;
        }
        *out = std::move(channel);
        return OK;
    }

    // A channel end this thread used is gone (its peer closed it, broke the
    // protocol, or the call gave it up): it is not used again.
    void channelGone(const std::shared_ptr<Channel>& channel) {
        channel->shut();
        if (channel->serving) {
            if (ps->server->removeChannel(channel.get())) {
                ps->unregisterChannel(channel.get());
                ps->channelClosed(channel->id);
            }
            return;
        }
        auto it = own.find(channel->peer);
        if (it != own.end() && it->second == channel) {
            own.erase(it);
        } else {
            ps->dropOnewayChannel(channel->peer, channel.get());
        }
        ps->unregisterChannel(channel.get());
        ps->channelClosed(channel->id);
    }

    // Builds `parcel`'s byte form after `prefix` bytes of headers and checks
    // the limits; `ticket` gets the broker's ticket for its binder objects
    // on `channel` (0 when it has none). On failure the exports it made
    // are taken back.
    status_t build(const Parcel& parcel, size_t prefix, Channel* channel,
                   std::vector<uint8_t>* bytes, std::vector<int>* fds,
                   TransportTranslator* translator, uint64_t* ticket) {
        *ticket = 0;
        bytes->assign(prefix, 0);
        status_t status = parcel.appendByteForm(bytes, fds, translator);
        // The parcel refuses a byte form beyond its limits with BAD_VALUE;
        // for a transaction that is one too large to send.
        if (status == BAD_VALUE) status = FAILED_TRANSACTION;
        if (status == OK && bytes->size() - prefix > Parcel::kMaxByteFormSize) {
            status = FAILED_TRANSACTION;
        }
        if (status == OK && fds->size() > kMaxFdsPerFrame) status = BAD_VALUE;
        if (status == OK && translator->sawObjects()) {
            std::vector<WireObject> objects;
            status = listObjects(bytes->data() + prefix, bytes->size() - prefix, fds->size(),
                                 &objects);
            if (status == OK) status = translate(channel, objects, ticket);
        }
        if (status != OK) {
            translator->undoExports();
            bytes->clear();
            fds->clear();
        }
        return status;
    }

    status_t translate(Channel* channel, const std::vector<WireObject>& objects,
                       uint64_t* ticket) {
        TranslateRequest req{channel->id, static_cast<uint32_t>(objects.size()), 0};
        Frame f;
        status_t status = request(FRAME_TRANSLATE, &req, sizeof(req), objects.data(),
                                  objects.size() * sizeof(WireObject), FRAME_TRANSLATE_REPLY,
                                  sizeof(TranslateAnswer), &f);
        if (status != OK) return status;
        TranslateAnswer answer;
        if (f.payload.size() != sizeof(answer)) return connectionLost();
        memcpy(&answer, f.payload.data(), sizeof(answer));
        if (answer.status != OK) return answer.status;
        *ticket = answer.ticket;
        return OK;
    }

    // Claims `ticket` of `channel` and writes its objects into the byte
    // form; `owners` gets each handle's owner. BAD_VALUE when the objects
    // do not match.
    status_t claim(Channel* channel, uint64_t ticket, uint8_t* form, size_t size, size_t fdCount,
                   std::vector<WireObject>* claimed) {
        ClaimRequest req{channel->id, ticket};
        Frame f;
        status_t status = request(FRAME_CLAIM, &req, sizeof(req), nullptr, 0, FRAME_CLAIM_REPLY,
                                  sizeof(ClaimAnswer), &f);
        if (status != OK) return status;
        ClaimAnswer answer;
        memcpy(&answer, f.payload.data(), sizeof(answer));
        if (answer.status != OK) return answer.status;
        if (f.payload.size() != sizeof(answer) + size_t(answer.count) * sizeof(WireObject)) {
            return connectionLost();
        }
        claimed->resize(answer.count);
        if (answer.count > 0) {
            memcpy(claimed->data(), f.payload.data() + sizeof(answer),
                   answer.count * sizeof(WireObject));
        }
        wire::ByteFormLayout layout;
        status = wire::validateByteForm(form, size, fdCount, &layout);
        if (status != OK) return status;
        size_t next = 0;
        status = wire::forEachBinderObject(form, layout, [&](wire::BinderObject* obj) -> status_t {
            if (next == claimed->size()) return BAD_VALUE;
            const WireObject& w = (*claimed)[next++];
            obj->kind = w.kind;
            obj->id = w.id;
            return OK;
        });
        if (status == OK && next != claimed->size()) status = BAD_VALUE;
        return status;
    }

    // Reads a received byte form (inside `f`'s payload from `offset` on)
    // into `parcel`: its binder objects from the broker's `ticket`, none
    // at all without one.
    status_t readForm(Channel* channel, Frame* f, size_t offset, uint64_t ticket, Parcel* parcel) {
        uint8_t* form = f->payload.data() + offset;
        const size_t size = f->payload.size() - offset;
        std::vector<WireObject> claimed;
        status_t status = OK;
        if (ticket != 0) status = claim(channel, ticket, form, size, f->fds.size(), &claimed);
        // The broker counted a delivery for every handle it gave in the
        // claim, whatever becomes of the frame now: each gets its proxy
        // here, once, so that a frame refused below (or a parcel dropped)
        // gives those references back when the proxies go.
        std::vector<sp<IBinder>> delivered;
        for (const WireObject& w : claimed) {
            if (w.kind != BinderTranslator::KIND_HANDLE || w.id > INT32_MAX) continue;
            delivered.push_back(ps->proxyForDelivery(static_cast<int32_t>(w.id)));
            if (w.owner != 0) ps->noteRoute(static_cast<int32_t>(w.id), w.owner, 0);
        }
        if (status != OK) return status;
        TransportTranslator translator(ps, ticket != 0 ? TransportTranslator::CLAIMED
                                                       : TransportTranslator::NO_BINDERS);
        return parcel->setFromByteForm(f->payload.release(), form, size, releaseFds(&f->fds),
                                       &translator);
    }

    // Whether the peer of `channel` may call node `node` here: as the
    // broker granted (asked once per node and channel).
    status_t checkGrant(Channel* channel, uint64_t node) {
        if (channel->grantedNodes.count(node) != 0) return OK;
        ChannelCommand cmd{channel->id, node};
        Frame f;
        status_t status = request(FRAME_CHECK_GRANT, &cmd, sizeof(cmd), nullptr, 0,
                                  FRAME_COMMAND_REPLY, sizeof(StatusPayload), &f);
        if (status != OK) return status;
        StatusPayload answer;
        memcpy(&answer, f.payload.data(), sizeof(answer));
        if (answer.status == OK) channel->grantedNodes.insert(node);
        return answer.status;
    }

    // A TRANSACTION that came on `channel`. `inCall`: this thread is
    // waiting for a reply on it (oneway calls then wait for the pool).
    // False when the peer broke the protocol.
    bool onTransaction(const std::shared_ptr<Channel>& channel, Frame&& f, bool inCall) {
        ChannelTransaction tr;
        if (f.payload.size() < sizeof(tr)) return false;
        memcpy(&tr, f.payload.data(), sizeof(tr));
        const bool oneway = (tr.flags & IBinder::FLAG_ONEWAY) != 0;
        if (tr.reserved != 0 || (tr.mode != TXN_WAITS && (tr.mode != TXN_ON_CREDIT || !oneway))) {
            ALOGW("Closing a channel: bad transaction header");
            return false;
        }
        if (f.hasSender && f.sender.pid != channel->peerCred.pid) {
            ALOGW("Closing a channel: a frame from pid %d, not from its peer %d",
                  static_cast<int>(f.sender.pid), static_cast<int>(channel->peerCred.pid));
            return false;
        }
        const PeerCredentials sender = f.hasSender ? f.sender : channel->peerCred;
        const bool onCredit = tr.mode == TXN_ON_CREDIT;
        const uint64_t frameBytes = f.header.size;
        if (onCredit && !ps->server->spendCredit(channel.get(), frameBytes)) {
            ALOGW("Closing a channel: a oneway call beyond its credit");
            return false;
        }

        status_t status = (tr.flags & ~uint32_t(IBinder::FLAG_ONEWAY)) != 0 ? BAD_VALUE : OK;
        if (status == OK) {
            status = checkGrant(channel.get(), tr.node);
            if (status == PERMISSION_DENIED && ++channel->refusedNodes >= kMaxRefusedNodes) {
                ALOGW("Closing a channel: its peer names nodes it was not given");
                return false;
            }
        }
        if (f.fdsLost && status == OK) status = FAILED_TRANSACTION;
        const size_t fdCount = f.fds.size();  // the parcel takes them below
        sp<BHwBinder> target;
        if (status == OK) {
            target = ps->lookupNode(tr.node);
            if (target == nullptr) status = BAD_VALUE;
        }
        auto data = std::make_unique<Parcel>();
        if (status == OK) status = readForm(channel.get(), &f, sizeof(tr), tr.ticket, data.get());
        if (!fd.ok() && status == DEAD_OBJECT) status = FAILED_TRANSACTION;

        if (!oneway) {
            if (status != OK) {
                ALOGW("Refusing an incoming transaction: %s", statusToString(status).c_str());
                return sendReply(channel.get(), status, nullptr);
            }
            return serve(channel, target, tr, *data, sender);
        }

        bool beyond = false;
        if (status == OK) status = ps->server->admit(frameBytes, fdCount, onCredit, &beyond);
        if (status != OK) {
            if (onCredit) {
                // The sender has gone on already: the call is dropped, and
                // its next oneway call waits for the answer.
                ALOGW("Oneway call from pid %d sent on credit dropped: %s",
                      static_cast<int>(sender.pid), statusToString(status).c_str());
                ps->server->refund(channel.get(), frameBytes);
                OnewayCredit credit{1, 1, frameBytes, tr.node, status, 0};
                return channel->write(FRAME_ONEWAY_CREDIT, &credit, sizeof(credit), nullptr, 0) ==
                       OK;
            }
            if (status == FAILED_TRANSACTION) {
                ALOGW("Oneway queue of this process full: call from pid %d refused",
                      static_cast<int>(sender.pid));
            }
            flushCredit(channel.get());
            StatusPayload sp{status, 0};
            return channel->write(FRAME_TRANSACTION_COMPLETE, &sp, sizeof(sp), nullptr, 0) == OK;
        }
        OnewayCall call;
        call.node = tr.node;
        call.code = tr.code;
        call.flags = tr.flags;
        call.data = std::move(data);
        call.sender = sender;
        call.charge = frameBytes;
        call.fds = fdCount;
        if (onCredit && beyond) {
            call.creditTo = channel;
            call.heldCreditBytes = frameBytes;
            call.creditHeld = true;
        } else if (onCredit) {
            ps->server->oweCredit(channel.get(), frameBytes);
        } else {
            flushCredit(channel.get());
            StatusPayload sp{OK, 0};
            if (channel->write(FRAME_TRANSACTION_COMPLETE, &sp, sizeof(sp), nullptr, 0) != OK) {
                ps->server->finished(call);
                return false;
            }
        }
        ps->server->enqueue(std::move(call));
        if (inCall) ps->server->handOff();
        return true;
    }

    // Serves a two-way call that came on `channel` and sends its reply.
    bool serve(const std::shared_ptr<Channel>& channel, const sp<BHwBinder>& target,
               const ChannelTransaction& tr, const Parcel& data, const PeerCredentials& sender) {
        // Oneway calls waiting for a thread get one while this one serves.
        ps->server->handOff();
        const pid_t savedPid = thread->mCallingPid;
        const uid_t savedUid = thread->mCallingUid;
        thread->mCallingPid = sender.pid;
        thread->mCallingUid = sender.uid;
        active.push_back(channel.get());

        Parcel reply;
        bool replied = false;
        bool alive = true;
        status_t result = target->transact(tr.code, data, &reply, tr.flags, [&](Parcel& r) {
            if (replied) return;
            replied = true;
            alive = sendReply(channel.get(), OK, &r);
        });
        if (!replied) alive = sendReply(channel.get(), result, &reply);

        active.pop_back();
        thread->mCallingPid = savedPid;
        thread->mCallingUid = savedUid;
        return alive;
    }

    bool sendReply(Channel* channel, status_t status, const Parcel* reply) {
        if (status == OK && reply != nullptr) {
            std::vector<uint8_t> bytes;
            std::vector<int> fds;
            TransportTranslator translator(ps);
            uint64_t ticket = 0;
            constexpr size_t kPrefix = sizeof(ChannelReplyHeader);
            status = build(*reply, kPrefix, channel, &bytes, &fds, &translator, &ticket);
            if (status == OK) {
                ChannelReplyHeader h{OK, 0, ticket};
                memcpy(bytes.data(), &h, sizeof(h));
                return channel->write(FRAME_REPLY, bytes.data(), bytes.size(), nullptr, 0,
                                      fds.data(), fds.size()) == OK;
            }
            ALOGW("Reply cannot be sent: %s", statusToString(status).c_str());
        }
        ChannelReplyHeader h{status, 0, 0};
        return channel->write(FRAME_REPLY, &h, sizeof(h), nullptr, 0) == OK;
    }

    // Whether `f` is the reply to a call given up on `channel` inside a
    // call chain (then it is taken off the count and goes nowhere).
    static bool dropLateReply(Channel* channel, const Frame& f) {
        if (f.header.type != FRAME_REPLY) return false;
        uint32_t late = channel->lateReplies.load();
        while (late > 0) {
            if (channel->lateReplies.compare_exchange_weak(late, late - 1)) return true;
        }
        return false;
    }

    // Waits for input on `channel` (until `*deadline` when there is one)
    // and takes what came into its reader: OK (the caller looks for a whole
    // frame again), TIMED_OUT, or DEAD_OBJECT when the channel ended or the
    // broker is gone. The broker's end is watched too: a thread waiting on
    // a channel whose peer does not close it (stopped, or not reading its
    // own lifeline) learns of it even when no thread here reads the lifeline.
    status_t receiveWaiting(Channel* channel,
                            const std::chrono::steady_clock::time_point* deadline) {
        if (lifelineFd < 0) {
            // A channel exists only once the process is connected; its
            // lifeline stays the same from then on.
            std::lock_guard<std::mutex> guard(ps->lock);
            lifelineFd = ps->lifeline.get();
        }
        int watched = lifelineFd;
        for (;;) {
            int ms = -1;
            if (deadline != nullptr) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        *deadline - std::chrono::steady_clock::now());
                // Rounded up, so that the wait never ends before the deadline.
                ms = left.count() <= 0 ? 0 : static_cast<int>(left.count()) + 1;
            }
            // A negative descriptor is left out by poll().
            pollfd p[2] = {{channel->fd.get(), POLLIN, 0}, {watched, POLLRDHUP, 0}};
            int n = poll(p, 2, ms);
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) {
                if (ms == 0) return TIMED_OUT;
                continue;
            }
            if (n > 0 && p[0].revents == 0) {
                // Only the lifeline: its end, or a state checkBrokerGone
                // does not take for one (then it is not watched again).
                if (ps->checkBrokerGone(0)) return DEAD_OBJECT;
                watched = -1;
                continue;
            }
            // Input, the channel's end or an error: the read tells.
            FrameReader::Result r = channel->reader.receive(channel->fd.get(), true);
            if (r == FrameReader::RECEIVED || r == FrameReader::WOULD_BLOCK_) return OK;
            return DEAD_OBJECT;
        }
    }

    // Waits on `channel` for the reply to the call just sent there,
    // serving calls made back into this process on it meanwhile.
    status_t waitReply(const std::shared_ptr<Channel>& channel, Parcel* reply,
                       const std::chrono::steady_clock::time_point* deadline) {
        for (;;) {
            FrameReader::Result r = channel->reader.next();
            if (r == FrameReader::WOULD_BLOCK_) {
                status_t status = receiveWaiting(channel.get(), deadline);
                if (status == OK) continue;
                if (status == TIMED_OUT &&
                    (channel->serving ||
                     std::count(active.begin(), active.end(), channel.get()) > 1)) {
                    // Given up inside a call chain: the chain's channel stays,
                    // and whoever reads it next drops the late reply.
                    channel->lateReplies++;
                    return TIMED_OUT;
                }
                // Given up (TIMED_OUT): the channel goes, and with it the late reply.
                channelGone(channel);
                return status;
            }
            if (r != FrameReader::FRAME_READY) {
                channelGone(channel);
                return DEAD_OBJECT;
            }
            Frame f = channel->reader.take();
            if (f.header.type == FRAME_TRANSACTION) {
                if (!onTransaction(channel, std::move(f), true)) {
                    channelGone(channel);
                    return DEAD_OBJECT;
                }
                continue;
            }
            ChannelReplyHeader h;
            if (f.header.type != FRAME_REPLY || f.payload.size() < sizeof(h) ||
                (f.hasSender && f.sender.pid != channel->peerCred.pid)) {
                ALOGW("Closing a channel: unexpected frame type %u", f.header.type);
                channelGone(channel);
                return DEAD_OBJECT;
            }
            memcpy(&h, f.payload.data(), sizeof(h));
            if (h.reserved != 0 || (h.status != OK && f.payload.size() != sizeof(h))) {
                channelGone(channel);
                return DEAD_OBJECT;
            }
            if (dropLateReply(channel.get(), f)) continue;
            if (h.status != OK) return h.status;
            Parcel localReply;
            Parcel* target = reply != nullptr ? reply : &localReply;
            if (f.payload.size() == sizeof(h)) {
                target->freeData();
                return OK;
            }
            return readForm(channel.get(), &f, sizeof(h), h.ticket, target);
        }
    }

    // Oneway channel: takes what the peer sent so far (credit back, a
    // refusal) without waiting. Under its onewayLock.
    status_t takeCredits(const std::shared_ptr<Channel>& channel, bool wait,
                         StatusPayload* complete) {
        bool received = false;
        for (;;) {
            FrameReader::Result r = channel->reader.next();
            if (r == FrameReader::WOULD_BLOCK_) {
                if (wait) {
                    if (receiveWaiting(channel.get(), nullptr) != OK) return DEAD_OBJECT;
                    continue;
                } else if (!received) {
                    received = true;
                    r = channel->reader.receive(channel->fd.get(), true);
                    if (r == FrameReader::RECEIVED) continue;
                }
            }
            if (r == FrameReader::WOULD_BLOCK_) return OK;
            if (r != FrameReader::FRAME_READY) return DEAD_OBJECT;
            Frame f = channel->reader.take();
            if (f.hasSender && f.sender.pid != channel->peerCred.pid) {
                ALOGW("Closing a channel: a frame from pid %d, not from its peer %d",
                      static_cast<int>(f.sender.pid), static_cast<int>(channel->peerCred.pid));
                return DEAD_OBJECT;
            }
            if (f.header.type == FRAME_ONEWAY_CREDIT && f.payload.size() == sizeof(OnewayCredit) &&
                f.fds.empty()) {
                OnewayCredit credit;
                memcpy(&credit, f.payload.data(), sizeof(credit));
                channel->creditCalls += credit.calls;
                channel->creditBytes += credit.bytes;
                if (credit.refused > 0) channel->mustWait = true;
                continue;
            }
            if (wait && f.header.type == FRAME_TRANSACTION_COMPLETE &&
                f.payload.size() == sizeof(StatusPayload) && f.fds.empty()) {
                memcpy(complete, f.payload.data(), sizeof(*complete));
                return OK;
            }
            ALOGW("Closing a channel: unexpected frame type %u", f.header.type);
            return DEAD_OBJECT;
        }
    }

    status_t sendOneway(const std::shared_ptr<Channel>& channel, std::vector<uint8_t>* bytes,
                        const std::vector<int>& fds) {
        std::unique_lock<std::mutex> guard(channel->onewayLock);
        // Returned credit is looked for when some is outstanding: at once
        // when three quarters of it are spent, else every kCreditLookInterval
        // (the receiver gives it back a quarter at a time).
        if (channel->creditCalls < kOnewayCreditCalls) {
            auto now = std::chrono::steady_clock::now();
            if (channel->creditCalls <= kOnewayCreditCalls / 4 ||
                channel->creditBytes <= kOnewayCreditBytes / 4 || channel->mustWait ||
                now - channel->lastLook >= kCreditLookInterval) {
                channel->lastLook = now;
                if (takeCredits(channel, false, nullptr) != OK) return DEAD_OBJECT;
            }
        }
        const uint64_t frameBytes = bytes->size();
        const bool onCredit = !channel->mustWait && channel->creditCalls > 0 &&
                              channel->creditBytes >= frameBytes;
        ChannelTransaction tr;
        memcpy(&tr, bytes->data(), sizeof(tr));
        tr.mode = onCredit ? TXN_ON_CREDIT : TXN_WAITS;
        memcpy(bytes->data(), &tr, sizeof(tr));
        if (channel->write(FRAME_TRANSACTION, bytes->data(), bytes->size(), nullptr, 0,
                           fds.data(), fds.size()) != OK) {
            return DEAD_OBJECT;
        }
        if (onCredit) {
            // The serving process takes it: it promised to with the credit.
            channel->creditCalls--;
            channel->creditBytes -= frameBytes;
            return OK;
        }
        channel->mustWait = false;
        StatusPayload complete{UNKNOWN_ERROR, 0};
        if (takeCredits(channel, true, &complete) != OK) return DEAD_OBJECT;
        return complete.status;
    }

    // --- The pool --------------------------------------------------------

    void runOneways() {
        uint64_t node = 0;
        size_t batch = 0;
        OnewayCall call;
        while (ps->server->nextCall(&node, &call, &batch)) {
            runOneway(call);
            ps->server->finished(call);
            if (call.creditHeld) {
                std::shared_ptr<Channel> channel = call.creditTo.lock();
                if (channel) {
                    ps->server->oweCredit(channel.get(), call.heldCreditBytes);
                    flushCredit(channel.get());
                }
            }
            call = OnewayCall();
        }
    }

    void runOneway(const OnewayCall& call) {
        sp<BHwBinder> target = ps->lookupNode(call.node);
        if (target == nullptr) return;  // released meanwhile
        const pid_t savedPid = thread->mCallingPid;
        const uid_t savedUid = thread->mCallingUid;
        thread->mCallingPid = call.sender.pid;
        thread->mCallingUid = call.sender.uid;
        Parcel reply;
        target->transact(call.code, *call.data, &reply, call.flags, [](Parcel&) {});
        thread->mCallingPid = savedPid;
        thread->mCallingUid = savedUid;
    }

    // Gives the peer back the credit owed to it; unless `all`, only once a
    // good part of its credit is owed (a sender that runs out waits for
    // an answer, which brings everything owed with it).
    void flushCredit(Channel* channel, bool all = true) {
        OnewayCredit credit;
        if (ps->server->takeCredit(channel, &credit, all ? 1 : kCreditReturnCalls,
                                   all ? 1 : kCreditReturnBytes)) {
            (void)channel->write(FRAME_ONEWAY_CREDIT, &credit, sizeof(credit), nullptr, 0);
        }
    }

    // Takes every whole frame a serving end has now. True when the channel
    // is left to the caller (not handed back to the set yet: see
    // ChannelServer::waitOn); false when it is gone, deferred or handed back.
    bool serveChannel(const std::shared_ptr<Channel>& channel) {
        bool readOnce = false;
        for (;;) {
            FrameReader::Result r = channel->reader.next();
            if (r == FrameReader::FRAME_READY) {
                Frame f = channel->reader.take();
                if (dropLateReply(channel.get(), f)) continue;
                if (admitting && f.header.type == FRAME_TRANSACTION && !isOneway(f)) {
                    // Served by the next free pool thread, which goes on
                    // with the channel afterwards.
                    flushCredit(channel.get());
                    auto frame = std::make_shared<Frame>(std::move(f));
                    ps->server->defer([channel, frame] {
                        Internal* t = IPCThreadState::self()->mInternal;
                        if (!t->onTransaction(channel, std::move(*frame), false)) {
                            t->channelGone(channel);
                        } else if (t->serveChannel(channel)) {
                            t->ps->server->rearm(*channel);
                        }
                    });
                    return false;
                }
                if (f.header.type != FRAME_TRANSACTION ||
                    !onTransaction(channel, std::move(f), false)) {
                    if (f.header.type != FRAME_TRANSACTION) {
                        ALOGW("Closing a channel: unexpected frame type %u", f.header.type);
                    }
                    channelGone(channel);
                    runOneways();
                    return false;
                }
                continue;
            }
            if (r == FrameReader::WOULD_BLOCK_ && !readOnce) {
                readOnce = true;
                r = channel->reader.receive(channel->fd.get(), true);
                if (r == FrameReader::RECEIVED) continue;
            }
            if (r == FrameReader::WOULD_BLOCK_) break;
            channelGone(channel);  // its end, or a stream that cannot be trusted
            runOneways();
            return false;
        }
        flushCredit(channel.get(), false);
        if (admitting) {
            ps->server->rearm(*channel);
            ps->server->handOff();
            return false;
        }
        // Oneway calls to run: this thread runs them and keeps the channel
        // meanwhile (what comes on it next is read by this thread, in
        // bigger batches), unless it keeps it too long: then it goes back
        // to the set, so that a long call does not stop the channel.
        if (ps->server->hasWork()) {
            ps->server->hold(channel);
            runOneways();
            return ps->server->release(channel.get());
        }
        return true;
    }

    static bool isOneway(const Frame& f) {
        ChannelTransaction tr;
        if (f.payload.size() < sizeof(tr)) return false;
        memcpy(&tr, f.payload.data(), sizeof(tr));
        return (tr.flags & IBinder::FLAG_ONEWAY) != 0;
    }

    // Deferred work first, then oneway calls waiting for a thread.
    void runWork() {
        ChannelServer::Task task;
        while (ps->server->nextTask(&task)) {
            task();
            task = nullptr;
        }
        runOneways();
    }

    // News from the broker: new channels, obituaries, node releases.
    void readLifeline(int lifeline) {
        FrameReader& lr = ps->lifelineReader;
        bool readOnce = false;
        for (;;) {
            FrameReader::Result r = lr.next();
            if (r == FrameReader::WOULD_BLOCK_ && !readOnce) {
                readOnce = true;
                r = lr.receive(lifeline, true);
                if (r == FrameReader::RECEIVED) continue;
            }
            if (r == FrameReader::WOULD_BLOCK_) break;
            if (r != FrameReader::FRAME_READY) {
                // The broker's end: the transport is lost.
                ps->markLost();
                return;
            }
            Frame f = lr.take();
            if (admitting && f.header.type != FRAME_CHANNEL_NEW) {
                // Death notices and releases run code of the process's own.
                auto frame = std::make_shared<Frame>(std::move(f));
                ps->server->defer([frame] {
                    IPCThreadState::self()->mInternal->onLifelineFrame(std::move(*frame));
                });
                continue;
            }
            onLifelineFrame(std::move(f));
        }
        ps->server->rearmLifeline();
    }

    void onLifelineFrame(Frame&& f) {
        switch (f.header.type) {
            case FRAME_CHANNEL_NEW: {
                ChannelNew news;
                if (f.payload.size() != sizeof(news) || f.fds.size() != 1) break;
                memcpy(&news, f.payload.data(), sizeof(news));
                timeval tv{kServingWriteTimeoutSeconds, 0};
                setsockopt(f.fds[0].get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
                auto channel =
                        std::make_shared<Channel>(news.channel, f.fds[0].release(), news.peer, true);
                channel->peerCred.pid = news.peerPid;
                channel->peerCred.uid = news.peerUid;
                channel->peerCred.gid = news.peerGid;
                channel->grantedNodes.insert(news.node);
                ps->registerChannel(channel);
                ps->server->addChannel(channel);
                return;
            }
            case FRAME_OBITUARY: {
                HandleCommand cmd;
                if (f.payload.size() != sizeof(cmd)) break;
                memcpy(&cmd, f.payload.data(), sizeof(cmd));
                ps->markHandleDead(cmd.handle);
                sp<BpHwBinder> proxy = ps->existingProxy(cmd.handle);
                if (proxy != nullptr) proxy->sendObituary();
                return;
            }
            case FRAME_NODE_RELEASE: {
                NodeCommand cmd;
                if (f.payload.size() != sizeof(cmd)) break;
                memcpy(&cmd, f.payload.data(), sizeof(cmd));
                ps->releaseNode(cmd.node, cmd.exports);
                return;
            }
            default:
                break;
        }
        ALOGE("Unexpected frame type %u from the broker on the lifeline", f.header.type);
    }

    void poolLoop() {
        int lifeline;
        {
            std::lock_guard<std::mutex> guard(ps->lock);
            lifeline = ps->lifeline.get();
        }
        auto spawn = [this] { ps->spawnPooledThread(); };
        std::shared_ptr<Channel> kept;  // the channel this thread served last, not handed back
        for (;;) {
            runWork();
            ChannelServer::Event event = kept ? ps->server->waitOn(std::move(kept), spawn)
                                              : ps->server->wait(spawn);
            kept.reset();
            switch (event.kind) {
                case ChannelServer::Event::STOPPED:
                    return;
                case ChannelServer::Event::LIFELINE:
                    readLifeline(lifeline);
                    break;
                case ChannelServer::Event::CHANNEL:
                    if (serveChannel(event.channel)) kept = std::move(event.channel);
                    break;
                case ChannelServer::Event::WORK:
                    runOneways();
                    break;
            }
            if (ps->lost()) {
                if (kept) ps->server->rearm(*kept);
                return;
            }
        }
    }

    void admissionLoop() {
        admitting = true;
        int lifeline;
        {
            std::lock_guard<std::mutex> guard(ps->lock);
            lifeline = ps->lifeline.get();
        }
        for (;;) {
            ChannelServer::Event event = ps->server->waitAdmission();
            if (event.kind == ChannelServer::Event::STOPPED || ps->lost()) return;
            if (event.kind == ChannelServer::Event::LIFELINE) readLifeline(lifeline);
            if (event.kind == ChannelServer::Event::CHANNEL) (void)serveChannel(event.channel);
        }
    }
};

namespace {
pthread_key_t gTlsKey;
pthread_once_t gTlsOnce = PTHREAD_ONCE_INIT;
}  // namespace

IPCThreadState* IPCThreadState::self() {
    pthread_once(&gTlsOnce, [] { pthread_key_create(&gTlsKey, threadDestructor); });
    auto* st = static_cast<IPCThreadState*>(pthread_getspecific(gTlsKey));
    if (st == nullptr) {
        st = new IPCThreadState();
        pthread_setspecific(gTlsKey, st);
    }
    return st;
}

IPCThreadState* IPCThreadState::selfOrNull() {
    return self();
}

void IPCThreadState::threadDestructor(void* st) {
    delete static_cast<IPCThreadState*>(st);
}

void IPCThreadState::forgetConnectionAfterFork() {
    pthread_once(&gTlsOnce, [] { pthread_key_create(&gTlsKey, threadDestructor); });
    auto* st = static_cast<IPCThreadState*>(pthread_getspecific(gTlsKey));
    if (st != nullptr) st->mInternal->forgetAfterFork();
}

IPCThreadState::IPCThreadState()
    : mInternal(new Internal(this, ProcessState::self()->internal())),
      mCallingPid(getpid()),
      mCallingUid(getuid()) {}

IPCThreadState::~IPCThreadState() {
    delete mInternal;
}

pid_t IPCThreadState::getCallingPid() const {
    return mCallingPid;
}

uid_t IPCThreadState::getCallingUid() const {
    return mCallingUid;
}

void IPCThreadState::joinThreadPool(bool /*isMain*/) {
    if (mInternal->ps->ensureConnected() != OK) return;
    mInternal->ps->startAdmission();
    if (!mInternal->spawned) mInternal->ps->server->threadJoined();
    mInternal->poolLoop();
    mInternal->ps->server->threadLeft();
}

void IPCThreadState::joinAdmission() {
    if (mInternal->ps->ensureConnected() != OK) return;
    mInternal->admissionLoop();
}

void IPCThreadState::joinPoolThread(bool spawned) {
    mInternal->spawned = spawned;
    joinThreadPool(false);
}

status_t IPCThreadState::transact(int32_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                                  uint32_t flags) {
    Internal* in = mInternal;
    if (in->ps->lost()) return DEAD_OBJECT;
    const bool oneway = (flags & IBinder::FLAG_ONEWAY) != 0;
    if (oneway && in->ps->handleIsDead(handle)) return DEAD_OBJECT;
    std::shared_ptr<Channel> channel;
    uint64_t node = 0;
    status_t status = in->route(handle, oneway, &channel, &node);
    if (status != OK) return status;

    std::vector<uint8_t> bytes;
    std::vector<int> fds;
    TransportTranslator translator(in->ps);
    uint64_t ticket = 0;
    status = in->build(data, sizeof(ChannelTransaction), channel.get(), &bytes, &fds, &translator,
                       &ticket);
    if (status != OK) return status;
    ChannelTransaction tr{node, code, flags, TXN_WAITS, 0, ticket};
    memcpy(bytes.data(), &tr, sizeof(tr));

    if (oneway) {
        status = in->sendOneway(channel, &bytes, fds);
        if (status == DEAD_OBJECT) in->channelGone(channel);
        return status;
    }
    in->active.push_back(channel.get());
    status = channel->write(FRAME_TRANSACTION, bytes.data(), bytes.size(), nullptr, 0, fds.data(),
                            fds.size());
    if (status == OK) {
        const auto deadline = std::chrono::steady_clock::now() + mCallTimeout;
        status = in->waitReply(channel, reply, mCallTimeout.count() > 0 ? &deadline : nullptr);
    } else if (status == DEAD_OBJECT) {
        in->channelGone(channel);
    }
    in->active.pop_back();
    return status;
}

void IPCThreadState::flushCommands() {}

void IPCThreadState::setCallTimeout(std::chrono::milliseconds timeout) {
    mCallTimeout = timeout.count() > 0 ? timeout : std::chrono::milliseconds(0);
}

std::chrono::milliseconds IPCThreadState::callTimeout() const {
    return mCallTimeout;
}

status_t IPCThreadState::requestDeathNotification(int32_t handle, BpHwBinder* /*proxy*/) {
    HandleCommand cmd{handle, 0};
    Frame f;
    status_t status = mInternal->request(FRAME_REQUEST_DEATH, &cmd, sizeof(cmd), nullptr, 0,
                                         FRAME_COMMAND_REPLY, sizeof(StatusPayload), &f);
    if (status != OK) return status;
    if (f.payload.size() != sizeof(StatusPayload)) return mInternal->connectionLost();
    StatusPayload sp;
    memcpy(&sp, f.payload.data(), sizeof(sp));
    return sp.status;
}

status_t IPCThreadState::clearDeathNotification(int32_t handle, BpHwBinder* /*proxy*/) {
    HandleCommand cmd{handle, 0};
    mInternal->ps->sendCommand(FRAME_CLEAR_DEATH, &cmd, sizeof(cmd));
    return OK;
}

void IPCThreadState::incStrongHandle(int32_t /*handle*/, BpHwBinder* /*proxy*/) {
    // The broker counted the reference when it delivered the handle; the
    // proxy's first reference needs no message.
}

void IPCThreadState::decStrongHandle(int32_t handle) {
    mInternal->ps->proxyGone(handle);
}

}  // namespace hardware
}  // namespace android
