// IPCThreadState: one thread's connection to the broker. Every thread that
// makes or serves transactions has its own, made on first use and closed
// when the thread ends; only that thread reads or writes it.
//
// A thread waiting for a reply keeps reading its connection: the broker may
// hand it a transaction of the same call chain (a callback into this process
// made while serving this thread's call), which it serves right there.
// Oneway calls the broker handed it back to back are never run inside
// another call: those that arrive meanwhile wait in `deferred` and run, in
// order, when the thread is back in its loop. The thread reports finished
// oneway calls in batches (ONEWAY_DONE with a count): when it is about to
// wait for the broker, or every kOnewayDoneBatch calls.
//
// Oneway calls go out on the connection's credit (see TransportWire.h)
// without waiting for the broker; the credit comes back in ONEWAY_CREDIT
// frames, read whenever the thread reads anyway and, while it only sends,
// whenever half of it is spent or kCreditLookInterval has passed.
//
// A two-way call made with a timeout (setCallTimeout) waits for readable
// input only until its deadline; then the thread sends CANCEL and waits for
// the one REPLY the broker still owes it (TIMED_OUT, or the real reply if
// that was on its way already).
#define LOG_TAG "hwbinder"

#include <hwbinder/IPCThreadState.h>

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <deque>

#include <hwbinder/Binder.h>
#include <hwbinder/BpHwBinder.h>
#include <hwbinder/Parcel.h>
#include <hwbinder/ProcessState.h>
#include <log/log.h>

#include "TransportClient.h"
#include "TransportWire.h"

namespace android {
namespace hardware {

using namespace ::android::hardware::transport;

namespace {

// Finished oneway calls reported at once at most (and earlier when the
// thread is about to wait).
constexpr uint32_t kOnewayDoneBatch = 16;
// How often a thread that only sends oneway calls looks for returned credit
// (and for a refusal) while it still has some.
constexpr std::chrono::milliseconds kCreditLookInterval{1};

}  // namespace

struct IPCThreadState::Internal {
    Internal(IPCThreadState* t, ProcessState::Internal* p) : thread(t), ps(p) {}

    IPCThreadState* thread;
    ProcessState::Internal* ps;
    UniqueFd fd;
    FrameReader reader{FrameReader::ALIGN_PARCELS | FrameReader::POLL_BEFORE_WAIT};  // of `fd`
    bool spawned = false;

    // State of the connection `fd`; forgotten with it.
    uint32_t creditCalls = kOnewayCreditCalls;
    uint64_t creditBytes = kOnewayCreditBytes;
    bool mustWait = false;    // a call sent on credit was dropped: the next one waits
    uint32_t onewayDone = 0;  // finished oneway calls not reported yet
    std::deque<Frame> deferred;  // oneway calls (and obituaries) for the loop
    std::chrono::steady_clock::time_point lastLook{};

    void forgetConnection() {
        fd.reset();
        reader.reset();
        creditCalls = kOnewayCreditCalls;
        creditBytes = kOnewayCreditBytes;
        mustWait = false;
        onewayDone = 0;
        deferred.clear();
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

    // The broker closed the connection or broke the protocol: what was in
    // flight on it is lost. The process's transport is lost with it only
    // when the broker itself is gone (its end of the lifeline closed).
    status_t connectionLost() {
        forgetConnection();
        ps->checkBrokerGone(kBrokerGoneWaitMs);
        return DEAD_OBJECT;
    }

    status_t send(uint16_t type, const void* payload, size_t len) {
        if (writeFrame(fd.get(), type, payload, len, nullptr, 0) != OK) return connectionLost();
        return OK;
    }

    // Sends a frame whose buffer starts with room for the FrameHeader.
    status_t sendBuilt(uint16_t type, std::vector<uint8_t>* bytes, const std::vector<int>& fds) {
        FrameHeader header{};
        header.magic = kFrameMagic;
        header.type = type;
        header.fdCount = static_cast<uint16_t>(fds.size());
        header.size = static_cast<uint32_t>(bytes->size() - sizeof(FrameHeader));
        memcpy(bytes->data(), &header, sizeof(header));
        if (writeAll(fd.get(), bytes->data(), bytes->size(), fds.data(), fds.size()) != OK) {
            return connectionLost();
        }
        return OK;
    }

    // Appends `parcel`'s byte form after `prefix` bytes of headers and checks
    // the limits. On failure the exports it made are taken back.
    status_t build(const Parcel& parcel, size_t prefix, std::vector<uint8_t>* bytes,
                   std::vector<int>* fds, TransportTranslator* translator) {
        bytes->assign(prefix, 0);
        status_t status = parcel.appendByteForm(bytes, fds, translator);
        // The parcel refuses a byte form beyond its limits with BAD_VALUE;
        // for a transaction that is one too large to send.
        if (status == BAD_VALUE) status = FAILED_TRANSACTION;
        if (status == OK && bytes->size() - prefix > Parcel::kMaxByteFormSize) {
            status = FAILED_TRANSACTION;
        }
        if (status == OK && fds->size() > kMaxFdsPerFrame) status = BAD_VALUE;
        if (status != OK) {
            translator->undoExports();
            bytes->clear();
            fds->clear();
        }
        return status;
    }

    // The next frame from the broker, read when none is held already. False
    // when the connection ended or broke the protocol.
    bool readNext(Frame* out) {
        FrameReader::Result r = reader.next();
        if (r == FrameReader::WOULD_BLOCK_) {
            // About to wait: the broker hears first what is done.
            if (reportOnewayDone() != OK) return false;
            r = reader.read(fd.get());
        }
        if (r != FrameReader::FRAME_READY) return false;
        *out = reader.take();
        return true;
    }

    status_t reportOnewayDone() {
        if (onewayDone == 0) return OK;
        U32Command cmd{onewayDone, 0};
        onewayDone = 0;
        return send(FRAME_ONEWAY_DONE, &cmd, sizeof(cmd));
    }

    void takeCredit(const Frame& f) {
        OnewayCredit credit;
        memcpy(&credit, f.payload.data(), sizeof(credit));
        creditCalls += credit.calls;
        creditBytes += credit.bytes;
        if (credit.refused > 0) {
            mustWait = true;
            if (credit.refusedStatus == DEAD_OBJECT) ps->markHandleDead(credit.refusedHandle);
        }
    }

    static bool isOnewayTransaction(const Frame& f) {
        IncomingTransaction in;
        if (f.header.type != FRAME_TRANSACTION || f.payload.size() < sizeof(in)) return false;
        memcpy(&in, f.payload.data(), sizeof(in));
        return (in.flags & IBinder::FLAG_ONEWAY) != 0;
    }

    // Before a oneway call on credit: takes what the broker has sent so far,
    // without waiting, when the credit may have changed meanwhile.
    status_t lookForCredit() {
        if (creditCalls >= kOnewayCreditCalls) return OK;  // nothing outstanding
        auto now = std::chrono::steady_clock::now();
        if (creditCalls > kOnewayCreditCalls / 2 && now - lastLook < kCreditLookInterval) {
            return OK;
        }
        lastLook = now;
        bool received = false;
        for (;;) {
            FrameReader::Result r = reader.next();
            if (r == FrameReader::WOULD_BLOCK_ && !received) {
                received = true;
                r = reader.receive(fd.get(), true);
                if (r == FrameReader::RECEIVED) continue;
            }
            if (r == FrameReader::WOULD_BLOCK_) return OK;
            if (r != FrameReader::FRAME_READY) return connectionLost();
            Frame f = reader.take();
            if (!holdOrRun(std::move(f))) return connectionLost();
        }
    }

    // A frame that arrived while this thread is busy with a call of its
    // own: credit is taken, work for the loop waits, commands run. False
    // for a frame that does not belong here.
    bool holdOrRun(Frame&& f) {
        switch (f.header.type) {
            case FRAME_ONEWAY_CREDIT:
                if (f.payload.size() != sizeof(OnewayCredit)) return false;
                takeCredit(f);
                return true;
            case FRAME_TRANSACTION:
            case FRAME_OBITUARY:
                if (f.header.type == FRAME_TRANSACTION && !isOnewayTransaction(f)) return false;
                deferred.push_back(std::move(f));
                return true;
            case FRAME_NODE_RELEASE:
            case FRAME_SPAWN_LOOPER:
                return executeCommand(std::move(f));
            default:
                ALOGE("Unexpected frame type %u from the broker", f.header.type);
                return false;
        }
    }

    // Whether the connection has input before `deadline` (retried when a
    // signal interrupts the wait).
    bool readableBefore(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
            // Rounded up, so that the wait never ends before the deadline.
            int ms = left.count() <= 0 ? 0 : static_cast<int>(left.count()) + 1;
            pollfd p{fd.get(), POLLIN, 0};
            int n = poll(&p, 1, ms);
            if (n > 0) return true;
            if (n == 0 && ms == 0) return false;
            if (n < 0 && errno != EINTR) return true;  // the read reports the failure
        }
    }

    // Reads until a frame of `type` arrives, serving what the broker hands
    // this thread meanwhile. With a `deadline`, nothing arriving in time
    // cancels the call at the broker (see the top of this file), which then
    // still answers it.
    status_t waitFor(uint16_t type, Frame* out,
                     const std::chrono::steady_clock::time_point* deadline = nullptr) {
        bool cancelled = false;
        for (;;) {
            if (!fd.ok()) return DEAD_OBJECT;
            if (deadline != nullptr && !cancelled && reader.next() == FrameReader::WOULD_BLOCK_) {
                if (reportOnewayDone() != OK) return DEAD_OBJECT;
                if (!readableBefore(*deadline)) {
                    if (send(FRAME_CANCEL, nullptr, 0) != OK) return DEAD_OBJECT;
                    cancelled = true;
                }
            }
            Frame f;
            if (!readNext(&f)) return connectionLost();
            if (f.header.type == type) {
                *out = std::move(f);
                return OK;
            }
            // A call of this chain is served right here; oneway calls wait.
            bool ok = (f.header.type == FRAME_TRANSACTION && !isOnewayTransaction(f))
                              ? executeCommand(std::move(f))
                              : holdOrRun(std::move(f));
            if (!ok) return connectionLost();
        }
    }

    // Work the broker hands a thread. False for a frame that does not
    // belong here (the connection cannot be trusted any more).
    bool executeCommand(Frame&& f) {
        switch (f.header.type) {
            case FRAME_TRANSACTION:
                return executeTransaction(std::move(f));
            case FRAME_NODE_RELEASE: {
                NodeCommand cmd;
                if (f.payload.size() != sizeof(cmd)) return false;
                memcpy(&cmd, f.payload.data(), sizeof(cmd));
                ps->releaseNode(cmd.node, cmd.exports);
                return true;
            }
            case FRAME_SPAWN_LOOPER:
                ps->spawnPooledThread(true);
                return true;
            case FRAME_ONEWAY_CREDIT:
                if (f.payload.size() != sizeof(OnewayCredit)) return false;
                takeCredit(f);
                return true;
            case FRAME_OBITUARY: {
                HandleCommand cmd;
                if (f.payload.size() != sizeof(cmd)) return false;
                memcpy(&cmd, f.payload.data(), sizeof(cmd));
                sp<BpHwBinder> proxy = ps->existingProxy(cmd.handle);
                if (proxy != nullptr) proxy->sendObituary();
                proxy.clear();
                return send(FRAME_OBITUARY_DONE, nullptr, 0) == OK;
            }
            default:
                ALOGE("Unexpected frame type %u from the broker", f.header.type);
                return false;
        }
    }

    static std::vector<int> releaseFds(std::vector<UniqueFd>* owned) {
        std::vector<int> fds;
        fds.reserve(owned->size());
        for (auto& fdOwned : *owned) fds.push_back(fdOwned.release());
        owned->clear();
        return fds;
    }

    bool executeTransaction(Frame&& f) {
        IncomingTransaction in;
        if (f.payload.size() < sizeof(in)) return false;
        memcpy(&in, f.payload.data(), sizeof(in));
        const bool oneway = (in.flags & IBinder::FLAG_ONEWAY) != 0;

        Parcel data;
        TransportTranslator translator(ps);
        uint8_t* form = f.payload.data() + sizeof(in);
        const size_t formSize = f.payload.size() - sizeof(in);
        status_t status = data.setFromByteForm(f.payload.release(), form, formSize,
                                               releaseFds(&f.fds), &translator);
        sp<BHwBinder> target = ps->lookupNode(in.node);
        if (status == OK && target == nullptr) status = BAD_VALUE;
        if (status != OK) {
            ALOGW("Refusing an incoming transaction: %s", statusToString(status).c_str());
            if (oneway) return onewayFinished();
            return sendReply(status, nullptr) == OK;
        }

        const pid_t savedPid = thread->mCallingPid;
        const uid_t savedUid = thread->mCallingUid;
        thread->mCallingPid = in.senderPid;
        thread->mCallingUid = in.senderUid;

        Parcel reply;
        bool replied = false;
        bool alive = true;
        status_t result = target->transact(in.code, data, &reply, in.flags, [&](Parcel& r) {
            if (oneway || replied) return;
            replied = true;
            alive = sendReply(OK, &r) == OK;
        });
        if (!oneway && !replied) alive = sendReply(result, &reply) == OK;
        if (oneway && fd.ok()) alive = onewayFinished();

        thread->mCallingPid = savedPid;
        thread->mCallingUid = savedUid;
        return alive && fd.ok();
    }

    // Counts a finished oneway call; reports a full batch at once.
    bool onewayFinished() {
        if (++onewayDone < kOnewayDoneBatch) return true;
        return reportOnewayDone() == OK;
    }

    status_t sendReply(status_t status, const Parcel* reply) {
        if (!fd.ok()) return DEAD_OBJECT;
        if (status == OK && reply != nullptr) {
            std::vector<uint8_t> bytes;
            std::vector<int> fds;
            TransportTranslator translator(ps);
            status = build(*reply, sizeof(FrameHeader) + sizeof(StatusPayload), &bytes, &fds,
                           &translator);
            if (status == OK) {
                StatusPayload sp{OK, 0};
                memcpy(bytes.data() + sizeof(FrameHeader), &sp, sizeof(sp));
                return sendBuilt(FRAME_REPLY, &bytes, fds);
            }
            ALOGW("Reply cannot be sent: %s", statusToString(status).c_str());
        }
        StatusPayload sp{status, 0};
        return send(FRAME_REPLY, &sp, sizeof(sp));
    }

    void serve() {
        for (;;) {
            Frame f;
            if (!deferred.empty()) {
                f = std::move(deferred.front());
                deferred.pop_front();
            } else if (!readNext(&f)) {
                connectionLost();
                return;
            }
            if (!executeCommand(std::move(f))) {
                connectionLost();
                return;
            }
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
    if (st != nullptr) st->mInternal->forgetConnection();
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

void IPCThreadState::joinThreadPool(bool isMain) {
    if (mInternal->ensureConnection() != OK) return;
    U32Command cmd{isMain ? uint32_t(LOOPER_MAIN) : (mInternal->spawned ? uint32_t(LOOPER_SPAWNED) : 0u),
                   0};
    if (mInternal->send(FRAME_ENTER_LOOPER, &cmd, sizeof(cmd)) != OK) return;
    mInternal->serve();
}

void IPCThreadState::joinPoolThread(bool spawned) {
    mInternal->spawned = spawned;
    joinThreadPool(false);
}

status_t IPCThreadState::transact(int32_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                                  uint32_t flags) {
    status_t status = mInternal->ensureConnection();
    if (status != OK) return status;
    std::vector<uint8_t> bytes;
    std::vector<int> fds;
    TransportTranslator translator(mInternal->ps);
    status = mInternal->build(data, sizeof(FrameHeader) + sizeof(OutgoingTransaction), &bytes, &fds,
                              &translator);
    if (status != OK) return status;
    const bool oneway = (flags & IBinder::FLAG_ONEWAY) != 0;
    const uint64_t frameBytes = bytes.size() - sizeof(FrameHeader);
    bool onCredit = false;
    if (oneway) {
        status = mInternal->lookForCredit();
        if (status == OK && mInternal->ps->handleIsDead(handle)) status = DEAD_OBJECT;
        if (status != OK) {
            translator.undoExports();
            return status;
        }
        onCredit = !mInternal->mustWait && mInternal->creditCalls > 0 &&
                   mInternal->creditBytes >= frameBytes;
    }
    OutgoingTransaction tr{handle, code, flags, onCredit ? TXN_ON_CREDIT : TXN_WAITS, 0};
    // Numbered right before it goes: every number taken is sent (or the
    // connection, and with it the process's transport, is lost).
    if (oneway) tr.seq = mInternal->ps->onewaySeq.fetch_add(1) + 1;
    memcpy(bytes.data() + sizeof(FrameHeader), &tr, sizeof(tr));
    status = mInternal->sendBuilt(FRAME_TRANSACTION, &bytes, fds);
    if (status != OK) return status;
    if (onCredit) {
        // The broker takes it: it promised to when it gave the credit.
        mInternal->creditCalls--;
        mInternal->creditBytes -= frameBytes;
        return OK;
    }
    if (oneway) mInternal->mustWait = false;

    Frame f;
    const auto deadline = std::chrono::steady_clock::now() + mCallTimeout;
    const bool bounded = !oneway && mCallTimeout.count() > 0;
    status = mInternal->waitFor(oneway ? FRAME_TRANSACTION_COMPLETE : FRAME_REPLY, &f,
                                bounded ? &deadline : nullptr);
    if (status != OK) return status;
    StatusPayload sp;
    if (f.payload.size() < sizeof(sp) || (oneway && f.payload.size() != sizeof(sp))) {
        return mInternal->connectionLost();
    }
    memcpy(&sp, f.payload.data(), sizeof(sp));
    // A oneway call is refused as DEAD_OBJECT only when its object is dead.
    if (oneway && sp.status == DEAD_OBJECT) mInternal->ps->markHandleDead(handle);
    if (sp.status != OK || oneway) return sp.status;
    Parcel localReply;
    Parcel* target = reply != nullptr ? reply : &localReply;
    size_t formSize = f.payload.size() - sizeof(sp);
    if (formSize == 0) {
        target->freeData();
        return OK;
    }
    TransportTranslator replyTranslator(mInternal->ps);
    uint8_t* form = f.payload.data() + sizeof(sp);
    return target->setFromByteForm(f.payload.release(), form, formSize,
                                   Internal::releaseFds(&f.fds), &replyTranslator);
}

void IPCThreadState::flushCommands() {}

void IPCThreadState::setCallTimeout(std::chrono::milliseconds timeout) {
    mCallTimeout = timeout.count() > 0 ? timeout : std::chrono::milliseconds(0);
}

std::chrono::milliseconds IPCThreadState::callTimeout() const {
    return mCallTimeout;
}

status_t IPCThreadState::requestDeathNotification(int32_t handle, BpHwBinder* /*proxy*/) {
    status_t status = mInternal->ensureConnection();
    if (status != OK) return status;
    HandleCommand cmd{handle, 0};
    status = mInternal->send(FRAME_REQUEST_DEATH, &cmd, sizeof(cmd));
    if (status != OK) return status;
    Frame f;
    status = mInternal->waitFor(FRAME_COMMAND_REPLY, &f);
    if (status != OK) return status;
    StatusPayload sp;
    if (f.payload.size() != sizeof(sp)) return mInternal->connectionLost();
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
