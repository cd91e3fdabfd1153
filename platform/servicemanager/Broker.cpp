#define LOG_TAG "hwbroker"

#include "Broker.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include <hwbinder/IBinder.h>
#include <hwbinder/Parcel.h>
#include <log/log.h>

#include "ParcelWire.h"
#include "TransportSocket.h"
#include "TransportWire.h"

namespace android {
namespace hardware {
namespace broker {

using namespace ::android::hardware::transport;

namespace {

struct Process;
struct Conn;
struct Node;
struct Txn;

// A frame queued for one connection: a header with the fixed part of the
// payload, then (for transactions and replies) the byte form as it arrived
// from the sender, passed on without copying it.
struct OutFrame {
    static constexpr size_t kHeadRoom = sizeof(FrameHeader) + sizeof(IncomingTransaction);
    uint8_t head[kHeadRoom];
    size_t headLen = 0;
    FrameBytes body;        // a received payload
    size_t bodyOffset = 0;  // where the bytes to send begin in `body`
    std::vector<UniqueFd> fds;  // sent with the first byte
    size_t sent = 0;

    size_t size() const { return headLen + body.size() - bodyOffset; }
    // The unsent bytes as at most two pieces; returns how many.
    int pieces(iovec* iov) const {
        int n = 0;
        if (sent < headLen) iov[n++] = iovec{const_cast<uint8_t*>(head) + sent, headLen - sent};
        size_t bodySent = sent > headLen ? sent - headLen : 0;
        size_t bodyLen = body.size() - bodyOffset;
        if (bodySent < bodyLen) {
            iov[n++] = iovec{const_cast<uint8_t*>(body.data()) + bodyOffset + bodySent,
                             bodyLen - bodySent};
        }
        return n;
    }
};

// A frame of `type` whose payload is `len` bytes at `payload` followed by
// `body` from `bodyOffset` on.
OutFrame makeFrame(uint16_t type, const void* payload, size_t len, FrameBytes&& body = FrameBytes(),
                   size_t bodyOffset = 0) {
    OutFrame f;
    FrameHeader h{};
    h.magic = kFrameMagic;
    h.type = type;
    h.size = static_cast<uint32_t>(len + body.size() - bodyOffset);
    memcpy(f.head, &h, sizeof(h));
    if (len > 0) memcpy(f.head + sizeof(h), payload, len);
    f.headLen = sizeof(h) + len;
    f.body = std::move(body);
    f.bodyOffset = bodyOffset;
    return f;
}

OutFrame statusFrame(uint16_t type, status_t status) {
    StatusPayload p{status, 0};
    return makeFrame(type, &p, sizeof(p));
}

void setFdCount(OutFrame* f) {
    FrameHeader h;
    memcpy(&h, f->head, sizeof(h));
    h.fdCount = static_cast<uint16_t>(f->fds.size());
    memcpy(f->head, &h, sizeof(h));
}

// An object of a process that has been sent out at least once.
struct Node {
    Process* owner = nullptr;  // null once the owner is gone
    uint64_t ownerId = 0;      // the owner's own id of the object
    uint64_t exportsSeen = 0;  // exports since the node record was made
    size_t refs = 0;           // handles held on it + transactions targeting it
    bool dead = false;
    bool context = false;
    // Oneway calls: while some are with a thread (asyncThread) or waiting
    // for one in the owner's todo, the rest wait here, in order.
    bool asyncBusy = false;
    Conn* asyncThread = nullptr;  // the thread running this node's oneway calls
    std::deque<std::shared_ptr<Txn>> asyncTodo;
    // Processes holding a handle to this node, with that handle.
    std::map<Process*, int32_t> holders;
};

// One transaction on its way or being served.
struct Txn {
    std::weak_ptr<Conn> from;          // the waiting caller (two-way only)
    std::shared_ptr<Txn> fromParent;   // what `from` was serving when it sent this
    std::shared_ptr<Node> node;        // the target; counted in node->refs
    bool oneway = false;
    size_t charge = 0;                 // bytes counted against the target's oneway limit
    // A oneway call taken on credit beyond the target's limits keeps the
    // sender's credit until it is served or dropped.
    std::weak_ptr<Conn> creditHolder;
    uint64_t creditBytes = 0;
    OutFrame delivery;                 // the frame for the serving thread
    std::unique_ptr<OutFrame> pendingReply;  // a reply held until the caller gets back here
    // What it counts against its sender's incoming limits until it finishes.
    std::weak_ptr<Process> payer;
    size_t paidBytes = 0;
    size_t paidFds = 0;
};

enum class Role { NEW, LIFELINE, THREAD };

struct Conn : std::enable_shared_from_this<Conn> {
    uint64_t serial = 0;
    UniqueFd fd;
    bool trusted = false;
    PeerCredentials cred;
    Role role = Role::NEW;
    std::shared_ptr<Process> proc;
    FrameReader reader;
    std::deque<OutFrame> out;
    size_t outBytes = 0;
    uint32_t epollMask = 0;
    bool readPaused = false;
    bool dirty = false;    // has output queued since the last flush
    bool peerGone = false;  // writing failed: nothing more is sent
    bool closing = false;  // scheduled for closing; nothing more is read or sent
    bool eof = false;      // the stream ended: the whole frames left are handled, then it goes
    bool drained = false;  // a dying process's thread read to its end, waiting for the rest
    bool pending = false;  // in State::pending: whole frames wait for its next turn
    uint64_t turnRound = 0;  // the loop's round in which it last had a turn
    size_t outFds = 0;       // descriptors in `out`
    int64_t helloDeadline = 0;  // NEW: when it is closed unless HELLO/ATTACH came
    uint64_t acceptRound = 0;   // the loop's round in which it was accepted
    // Thread state: the transactions it waits on (sent by it) and serves
    // (sent to it), innermost last.
    std::vector<std::shared_ptr<Txn>> stack;
    // Oneway calls of one node handed to this thread and not yet reported
    // done, in order.
    std::deque<std::shared_ptr<Txn>> asyncWork;
    std::shared_ptr<Node> asyncNode;
    // The oneway credit the thread still has (its own count agrees).
    uint32_t creditCalls = kOnewayCreditCalls;
    uint64_t creditBytes = kOnewayCreditBytes;
    // Its oneway calls waiting for their turn (Process::heldOneway).
    size_t heldCalls = 0;
    uint64_t heldBytes = 0;
    size_t heldFds = 0;
    bool obituaryBusy = false;
    bool looper = false;

    bool isOutgoing(const std::shared_ptr<Txn>& t) const {
        auto f = t->from.lock();
        return f.get() == this;
    }
};

struct HandleRef {
    std::shared_ptr<Node> node;
    uint64_t count = 0;  // deliveries not yet released by the process
    bool deathRequested = false;
    // Times the process named this handle in frames the broker has read
    // and no release has accounted for yet.
    uint64_t carried = 0;
    // Releases that arrived before every frame they account for (`sent`)
    // had been read, in the order they came.
    struct Deferred {
        uint64_t sent;
        uint32_t count;
    };
    std::deque<Deferred> deferred;
};

struct Work {
    std::shared_ptr<Txn> txn;  // a transaction, or else
    int32_t obituary = 0;      // the handle whose death is reported
};

// A oneway call that arrived before its turn, with the connection it came on.
struct HeldCall {
    std::shared_ptr<Conn> conn;
    Frame frame;
};

struct Process {
    uint64_t serial = 0;
    PeerCredentials cred;
    uint64_t secret = 0;
    bool trusted = false;
    bool dead = false;
    // Its lifeline closed: its threads are read to their end (nothing new
    // can arrive on them), then it dies. No work is handed to it meanwhile.
    bool dying = false;
    std::shared_ptr<Conn> lifeline;
    std::vector<std::shared_ptr<Conn>> threads;
    std::map<uint64_t, std::shared_ptr<Node>> nodes;
    std::map<int32_t, HandleRef> handles;
    std::map<Node*, int32_t> handleOf;
    // Handles whose deferred release became due while a frame was read.
    std::vector<int32_t> releasesDue;
    int32_t nextHandle = 1;
    // Oneway calls that arrived before their turn, by sequence number.
    uint64_t nextOnewaySeq = 1;
    std::map<uint64_t, HeldCall> heldOneway;
    std::deque<Work> todo;
    std::vector<Conn*> idle;
    size_t loopers = 0;
    size_t pendingSpawns = 0;
    size_t maxThreads = 1;
    size_t onewayCount = 0;
    size_t onewayBytes = 0;
    std::vector<OutFrame> pendingReleases;  // node releases waiting for a looper
    // Its transactions not yet finished (Txn::payer), and of them the two-way calls.
    size_t txnBytes = 0;
    size_t txnFds = 0;
    size_t pendingCalls = 0;
    // Its transactions and replies refused as invalid since the last valid one.
    size_t refusedInARow = 0;
};

// Bytes and descriptors held for a process.
struct Usage {
    size_t bytes = 0;
    size_t fds = 0;
};

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

constexpr uint64_t kListenTag = 1;
constexpr uint64_t kWakeTag = 2;
constexpr uint64_t kFirstConnSerial = 16;

}  // namespace

struct Broker::State {
    BrokerLimits limits;
    UniqueFd epoll;
    UniqueFd wake;
    UniqueFd listenFd;
    std::string socketPath;
    // The socket file this broker bound (a later one on the path is not
    // its to remove), and the lock that keeps other brokers off the path.
    dev_t socketDev = 0;
    ino_t socketIno = 0;
    UniqueFd pathLock;
    std::string lockPath;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> acceptRequested{false};
    bool accepting = false;

    std::mutex adoptLock;
    std::vector<int> adoptQueue;

    uint64_t nextSerial = kFirstConnSerial;
    std::map<uint64_t, std::shared_ptr<Conn>> conns;
    std::map<uint64_t, std::shared_ptr<Process>> processes;
    std::map<uint64_t, Process*> bySecret;
    std::shared_ptr<Node> contextNode;
    std::vector<std::shared_ptr<Conn>> toClose;
    std::vector<std::shared_ptr<Conn>> pending;  // whole frames held for their next turn
    std::vector<std::shared_ptr<Conn>> dirty;    // output queued, not yet written
    // Connections that have not completed HELLO/ATTACH, oldest first.
    std::map<uint64_t, std::weak_ptr<Conn>> incomplete;
    // Held open so that, with the descriptor table full, a connection can
    // still be accepted and closed at once instead of staying in the backlog.
    UniqueFd reserveFd;
    uint64_t round = 0;

    // --- connections ---------------------------------------------------------

    void addConn(int fd, bool trusted) {
        int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        auto c = std::make_shared<Conn>();
        c->serial = nextSerial++;
        c->fd.reset(fd);
        c->trusted = trusted;
        if (!getPeerCredentials(fd, &c->cred) || !passCredentials(fd)) {
            ALOGW("Connection without peer credentials refused");
            return;
        }
        if (!trusted && !makeRoomForIncomplete(c->cred.pid)) {
            ALOGW("Connection of pid %d refused: too many of its connections without HELLO",
                  static_cast<int>(c->cred.pid));
            return;
        }
        // Until HELLO/ATTACH only a frame of their size is accepted.
        c->reader.setLimits(sizeof(HelloRequest), 0);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = c->serial;
        if (epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &ev) != 0) return;
        c->epollMask = EPOLLIN;
        conns[c->serial] = c;
        if (!trusted) {
            c->acceptRound = round;
            c->helloDeadline = nowMs() + static_cast<int64_t>(limits.helloTimeoutMs);
            incomplete[c->serial] = c;
        }
    }

    // Whether a new connection of `pid` may wait for its HELLO: not when
    // that process has its share waiting already; the oldest waiting one
    // goes when all together are at their limit (unless it was accepted in
    // this round and has not had a turn yet: then the new one goes).
    bool makeRoomForIncomplete(pid_t pid) {
        size_t ofPid = 0;
        for (auto& entry : incomplete) {
            auto c = entry.second.lock();
            if (c && c->cred.pid == pid) ofPid++;
        }
        if (ofPid >= limits.maxIncompletePerPid) return false;
        while (!incomplete.empty() && incomplete.size() >= limits.maxIncompleteConnections) {
            auto oldest = incomplete.begin()->second.lock();
            if (oldest && oldest->acceptRound == round) return false;
            incomplete.erase(incomplete.begin());
            if (oldest) closeNow(oldest);
        }
        return limits.maxIncompleteConnections > 0;
    }

    // A connection completed HELLO/ATTACH: frames of every size may come.
    void completeHandshake(Conn* c) {
        incomplete.erase(c->serial);
        c->reader.setLimits(kMaxFramePayload, kMaxFdsPerFrame);
    }

    // Closes the connections whose HELLO/ATTACH did not come in time; the
    // milliseconds until the next one is due, or -1 when none waits.
    int expireIncomplete() {
        const int64_t now = nowMs();
        while (!incomplete.empty()) {
            auto c = incomplete.begin()->second.lock();
            if (c && c->role == Role::NEW && !c->closing && c->helloDeadline > now) {
                return static_cast<int>(c->helloDeadline - now);
            }
            incomplete.erase(incomplete.begin());
            if (c && c->role == Role::NEW) {
                ALOGW("Closing connection of pid %d: no HELLO in time", static_cast<int>(c->cred.pid));
                scheduleClose(c);
            }
        }
        return -1;
    }

    // Closes a connection that has not completed its handshake at once.
    void closeNow(const std::shared_ptr<Conn>& c) {
        if (c->closing) return;
        c->closing = true;
        closeConn(c);
    }

    void updateEpoll(Conn* c) {
        if (c->closing || c->drained) return;
        const bool reading = !c->readPaused || c->peerGone;
        uint32_t mask = (reading ? uint32_t(EPOLLIN) : 0u) | (c->out.empty() ? 0u : uint32_t(EPOLLOUT));
        if (mask == c->epollMask) return;
        epoll_event ev{};
        ev.events = mask;
        ev.data.u64 = c->serial;
        epoll_ctl(epoll.get(), EPOLL_CTL_MOD, c->fd.get(), &ev);
        c->epollMask = mask;
    }

    void scheduleClose(const std::shared_ptr<Conn>& c) {
        if (c->closing) return;
        c->closing = true;
        toClose.push_back(c);
    }

    // `c` holds whole frames that wait for its next turn.
    void markPending(Conn* c) {
        if (c->pending || c->closing) return;
        c->pending = true;
        pending.push_back(c->shared_from_this());
    }

    // What the broker holds for `p`: incoming (frames being received, oneway
    // calls waiting for their turn, its transactions not finished) and
    // outgoing (output queued to its connections).
    template <typename F>
    void forEachConn(Process* p, F f) {
        if (p->lifeline) f(p->lifeline.get());
        for (auto& t : p->threads) f(t.get());
    }
    Usage incoming(Process* p) {
        Usage u{p->txnBytes, p->txnFds};
        forEachConn(p, [&u](Conn* c) {
            u.bytes += c->reader.heldBytes() + c->heldBytes;
            u.fds += c->reader.heldFds() + c->heldFds;
        });
        return u;
    }
    Usage outgoing(Process* p) {
        Usage u;
        forEachConn(p, [&u](Conn* c) {
            u.bytes += c->outBytes;
            u.fds += c->outFds;
        });
        return u;
    }
    // Whether what is being received for `p` keeps within its incoming
    // limits and one frame more: that frame is refused on its own once whole
    // (its call fails), a connection that goes further closes.
    bool receivingFits(Process* p) {
        Usage u = incoming(p);
        return u.bytes <= limits.maxIncomingBytesPerProcess + kMaxFramePayload &&
               u.fds <= limits.maxIncomingFdsPerProcess + kMaxFdsPerFrame;
    }
    // Whether `bytes` and `fds` more fit into `p`'s incoming limits.
    bool incomingFits(Process* p, size_t bytes, size_t fds) {
        Usage u = incoming(p);
        return u.bytes + bytes <= limits.maxIncomingBytesPerProcess &&
               u.fds + fds <= limits.maxIncomingFdsPerProcess;
    }

    // Queues `f` for `c`. What is queued goes out at the end of the current
    // event (flushDirty), several frames to one sendmsg. A reply that would
    // take `c`'s process beyond its outgoing limits goes as FAILED_TRANSACTION.
    void send(Conn* c, OutFrame&& f) {
        if (c->closing || c->peerGone) return;
        FrameHeader h;
        memcpy(&h, f.head, sizeof(h));
        if (h.type == FRAME_REPLY && c->proc && f.size() > f.headLen) {
            Usage u = outgoing(c->proc.get());
            if (u.bytes + f.size() > limits.maxOutgoingBytesPerProcess ||
                u.fds + f.fds.size() > limits.maxOutgoingFdsPerProcess) {
                ALOGW("Output of pid %d beyond its limit: a reply to it fails",
                      static_cast<int>(c->cred.pid));
                f = statusFrame(FRAME_REPLY, FAILED_TRANSACTION);
            }
        }
        setFdCount(&f);
        c->outBytes += f.size();
        c->outFds += f.fds.size();
        c->out.push_back(std::move(f));
        markDirty(c);
    }

    void dropOutput(Conn* c) {
        c->out.clear();
        c->outBytes = 0;
        c->outFds = 0;
    }

    void markDirty(Conn* c) {
        if (c->dirty) return;
        c->dirty = true;
        dirty.push_back(c->shared_from_this());
    }

    void flushDirty() {
        std::vector<std::shared_ptr<Conn>> conns;
        conns.swap(dirty);
        for (auto& c : conns) {
            c->dirty = false;
            flush(c.get());
        }
    }

    // Writes what the socket takes of `c`'s queue: as many frames per
    // sendmsg as fit, a frame with descriptors always first in its sendmsg.
    // False when the socket failed.
    bool writeOut(Conn* c) {
        constexpr int kMaxPieces = 64;
        while (!c->out.empty()) {
            iovec iov[kMaxPieces];
            int count = 0;
            const OutFrame& first = c->out.front();
            int raw[kMaxFdsPerFrame];
            size_t rawCount = 0;
            if (first.sent == 0) {
                for (auto& fd : first.fds) raw[rawCount++] = fd.get();
            }
            for (auto it = c->out.begin(); it != c->out.end() && count + 2 <= kMaxPieces; ++it) {
                if (it != c->out.begin() && !it->fds.empty()) break;
                count += it->pieces(iov + count);
            }
            ssize_t n = sendSome(c->fd.get(), iov, count, raw, rawCount);
            if (n < 0) return false;
            if (n == 0) return true;
            // The kernel holds its own copies of the descriptors now.
            if (c->out.front().sent == 0) {
                c->outFds -= c->out.front().fds.size();
                c->out.front().fds.clear();
            }
            size_t left = static_cast<size_t>(n);
            c->outBytes -= left;
            while (left > 0) {
                OutFrame& f = c->out.front();
                size_t part = std::min(left, f.size() - f.sent);
                f.sent += part;
                left -= part;
                if (f.sent == f.size()) c->out.pop_front();
            }
        }
        return true;
    }

    void flush(Conn* c) {
        if (c->closing || c->peerGone) return;
        if (!writeOut(c)) {
            onPeerGone(c);
            return;
        }
        if (c->outBytes > limits.maxOutputBacklog) {
            c->readPaused = true;
        } else if (c->readPaused && c->outBytes <= limits.maxOutputBacklog / 2) {
            c->readPaused = false;
            // Frames that arrived before the pause get their turn.
            if (c->reader.holdsBytes()) markPending(c);
        }
        updateEpoll(c);
    }

    std::shared_ptr<Conn> findConn(Conn* c) {
        auto it = conns.find(c->serial);
        return it == conns.end() ? nullptr : it->second;
    }

    // Nothing more is sent to `c`, and its read side is shut so that its
    // peer cannot add to what it wrote before; that is still read and
    // handled, turn by turn (readTurn), until the end of the stream.
    void stopIntake(Conn* c) {
        if (c->closing || c->peerGone) return;
        c->peerGone = true;
        dropOutput(c);
        shutdown(c->fd.get(), SHUT_RD);
        updateEpoll(c);
        markPending(c);
    }

    // The peer cannot be written to any more (it closed its end). What it
    // wrote before still counts (oneway calls it sent on credit among them).
    void onPeerGone(Conn* c) { stopIntake(c); }

    // A peer broke the protocol: its connection goes.
    void violation(Conn* c, const char* what) {
        ALOGW("Closing connection of pid %d: %s", static_cast<int>(c->cred.pid), what);
        scheduleClose(findConn(c));
    }

    // Whether frames of `c` are handled now: not while its output backlog
    // has paused it (unless nothing can be sent to it anyway).
    bool mayHandle(const Conn* c) const {
        return !c->closing && !c->drained && (!c->readPaused || c->peerGone);
    }

    // One turn of `c`: handles the whole frames it holds and reads, within
    // the limits of a turn (frames handled, bytes read). One read per
    // readiness (the socket is level-triggered: what is left is reported
    // again), more while a large frame is being assembled (its rest is
    // usually there already). Whole frames left over make it pending for
    // the next round.
    void readTurn(Conn* c) {
        c->turnRound = round;
        size_t frames = 0;
        const uint64_t start = c->reader.received();
        bool readOnce = false;
        for (;;) {
            for (;;) {
                if (!mayHandle(c)) return;
                if (frames == limits.maxFramesPerTurn) {
                    markPending(c);
                    return;
                }
                FrameReader::Result r = c->reader.next();
                if (r == FrameReader::FRAME_READY) {
                    frames++;
                    handleFrame(c, c->reader.take());
                    continue;
                }
                if (r == FrameReader::MALFORMED) return violation(c, "malformed frame");
                break;
            }
            if (c->eof) return endOfStream(c);
            if ((readOnce && !c->reader.assemblingLargeFrame()) ||
                c->reader.received() - start >= limits.maxReadPerTurn) {
                return;
            }
            readOnce = true;
            switch (c->reader.receive(c->fd.get(), true)) {
                case FrameReader::RECEIVED:
                    if (c->proc && !receivingFits(c->proc.get())) {
                        return violation(c, "beyond what the broker holds for a process");
                    }
                    break;
                case FrameReader::WOULD_BLOCK_:
                    return;
                case FrameReader::MALFORMED:
                    return violation(c, "malformed frame");
                default:
                    c->eof = true;  // what came before the end still counts
                    break;
            }
        }
    }

    // `c`'s stream ended and every whole frame on it has been handled. A
    // thread of a dying process waits for the others; anything else goes.
    void endOfStream(Conn* c) {
        Process* p = c->proc.get();
        if (c->role == Role::THREAD && p != nullptr && p->dying && !p->dead) {
            c->drained = true;
            epoll_ctl(epoll.get(), EPOLL_CTL_DEL, c->fd.get(), nullptr);
            c->epollMask = 0;
            finishDyingIfDrained(c->proc);
            return;
        }
        scheduleClose(findConn(c));
    }

    // The lifeline of `p` closed: the process is gone. What its threads
    // wrote before it went (a last reply, a release) is still taken into
    // account, turn by turn; then it dies.
    void startDying(const std::shared_ptr<Process>& p) {
        p->dying = true;
        bySecret.erase(p->secret);
        for (auto& t : std::vector<std::shared_ptr<Conn>>(p->threads)) stopIntake(t.get());
        finishDyingIfDrained(p);
    }

    void finishDyingIfDrained(const std::shared_ptr<Process>& p) {
        if (!p->dying || p->dead) return;
        for (auto& t : p->threads) {
            if (!t->closing && !t->drained) return;
        }
        // Its oneway calls that returned OK are carried out, even those
        // behind a call that never came.
        releaseHeldOneway(p.get(), true);
        processDied(p);
    }

    void closeConn(const std::shared_ptr<Conn>& c) {
        incomplete.erase(c->serial);
        std::shared_ptr<Process> p = c->proc;
        if (c->role == Role::LIFELINE && p && !p->dead) {
            if (!p->dying) startDying(p);
        } else if (c->role == Role::THREAD && p && !p->dead) {
            threadGone(c.get());
            finishDyingIfDrained(p);
        }
        if (c->fd.ok()) {
            // One last try at what was queued (a refusal's reason).
            if (!c->peerGone) writeOut(c.get());
            if (!c->drained) epoll_ctl(epoll.get(), EPOLL_CTL_DEL, c->fd.get(), nullptr);
            c->fd.reset();
        }
        dropOutput(c.get());
        c->stack.clear();
        c->asyncWork.clear();
        c->asyncNode.reset();
        conns.erase(c->serial);
    }

    // What an event leaves to do: connections to close, output to write.
    void runDeferred() {
        while (!toClose.empty() || !dirty.empty()) {
            if (!toClose.empty()) {
                std::shared_ptr<Conn> c = toClose.back();
                toClose.pop_back();
                closeConn(c);
            } else {
                flushDirty();
            }
        }
    }

    // --- frames --------------------------------------------------------------

    template <typename T>
    bool payloadAs(Conn* c, const Frame& f, T* out, bool exact = true) {
        if (f.payload.size() < sizeof(T) || (exact && f.payload.size() != sizeof(T)) ||
            (!f.fds.empty() && f.header.type != FRAME_TRANSACTION &&
             f.header.type != FRAME_REPLY)) {
            violation(c, "payload does not fit its frame type");
            return false;
        }
        memcpy(out, f.payload.data(), sizeof(T));
        return true;
    }

    void handleFrame(Conn* c, Frame&& f) {
        if (c->role == Role::NEW) {
            if (f.header.type == FRAME_HELLO) return onHello(c, f);
            if (f.header.type == FRAME_ATTACH) return onAttach(c, f);
            return violation(c, "frame before HELLO/ATTACH");
        }
        switch (f.header.type) {
            case FRAME_TRANSACTION:
                return onTransaction(c, std::move(f));
            case FRAME_REPLY:
                return onReply(c, std::move(f));
            case FRAME_ONEWAY_DONE:
                return onOnewayDone(c, f);
            case FRAME_OBITUARY_DONE:
                return onObituaryDone(c, f);
            case FRAME_ENTER_LOOPER:
                return onEnterLooper(c, f);
            case FRAME_SET_MAX_THREADS:
                return onSetMaxThreads(c, f);
            case FRAME_REQUEST_DEATH:
                return onRequestDeath(c, f);
            case FRAME_CLEAR_DEATH:
                return onClearDeath(c, f);
            case FRAME_RELEASE_HANDLE:
                return onReleaseHandle(c, f);
            case FRAME_SET_CONTEXT_MANAGER:
                return onSetContextManager(c, f);
            case FRAME_CANCEL:
                return onCancel(c, f);
            default:
                return violation(c, "frame type not sent by processes");
        }
    }

    void onHello(Conn* c, const Frame& f) {
        HelloRequest req;
        if (!payloadAs(c, f, &req)) return;
        if (req.version != kProtocolVersion || req.reserved != 0 || req.secret != 0) {
            HelloReply r{BAD_VALUE, 0, 0};
            send(c, makeFrame(FRAME_HELLO_REPLY, &r, sizeof(r)));
            return violation(c, "bad HELLO");
        }
        auto p = std::make_shared<Process>();
        p->serial = c->serial;
        p->cred = c->cred;
        p->trusted = c->trusted;
        do {
            if (getrandom(&p->secret, sizeof(p->secret), 0) != sizeof(p->secret)) {
                p->secret = 0;
            }
        } while (p->secret == 0 || bySecret.count(p->secret) != 0);
        p->lifeline = findConn(c);
        c->role = Role::LIFELINE;
        c->proc = p;
        processes[p->serial] = p;
        bySecret[p->secret] = p.get();
        if (contextNode && !contextNode->dead) giveContextHandle(p.get());
        completeHandshake(c);
        HelloReply r{OK, 0, p->secret};
        send(c, makeFrame(FRAME_HELLO_REPLY, &r, sizeof(r)));
    }

    void onAttach(Conn* c, const Frame& f) {
        HelloRequest req;
        if (!payloadAs(c, f, &req)) return;
        auto it = bySecret.find(req.secret);
        status_t status = OK;
        if (req.version != kProtocolVersion || req.reserved != 0 || it == bySecret.end() ||
            it->second->dead || it->second->cred.pid != c->cred.pid) {
            status = PERMISSION_DENIED;
        } else if (it->second->threads.size() + 1 >= limits.maxConnectionsPerProcess) {
            status = NO_MEMORY;
        }
        HelloReply r{status, 0, 0};
        send(c, makeFrame(FRAME_ATTACH_REPLY, &r, sizeof(r)));
        if (status != OK) return violation(c, "ATTACH refused");
        Process* p = it->second;
        completeHandshake(c);
        c->role = Role::THREAD;
        c->proc = processes[p->serial];
        p->threads.push_back(findConn(c));
    }

    void onTransaction(Conn* c, Frame&& f) {
        OutgoingTransaction tr;
        if (!payloadAs(c, f, &tr, false)) return;
        if (c->role != Role::THREAD) return violation(c, "transaction on a lifeline");
        if (!c->stack.empty() && c->isOutgoing(c->stack.back())) {
            return violation(c, "transaction while waiting for a reply");
        }
        const bool oneway = (tr.flags & IBinder::FLAG_ONEWAY) != 0;
        if (tr.mode != TXN_WAITS && (tr.mode != TXN_ON_CREDIT || !oneway)) {
            return violation(c, "unknown transaction mode");
        }
        if ((tr.seq != 0) != oneway) return violation(c, "oneway sequence number wrong");
        const bool onCredit = tr.mode == TXN_ON_CREDIT;
        const uint64_t frameBytes = f.header.size;
        if (onCredit) {
            if (c->creditCalls == 0 || c->creditBytes < frameBytes) {
                return violation(c, "oneway call beyond its credit");
            }
            c->creditCalls--;
            c->creditBytes -= frameBytes;
        }
        if (!oneway) return carryOut(c, tr, std::move(f));

        // Oneway calls of a process are carried out in the order of their
        // sequence numbers, whichever of its threads sent them: a call one
        // thread made after another thread's call returned comes after it.
        // A call that arrives early waits for those before it.
        Process* p = c->proc.get();
        if (tr.seq < p->nextOnewaySeq || p->heldOneway.count(tr.seq) != 0) {
            return violation(c, "oneway sequence number used twice");
        }
        if (tr.seq > p->nextOnewaySeq) {
            if (c->heldCalls + 1 > kOnewayCreditCalls + 1 ||
                c->heldBytes + frameBytes > kOnewayCreditBytes + kMaxFramePayload) {
                // More than a thread can have sent without waiting.
                return violation(c, "oneway calls far out of sequence");
            }
            // The frame's bytes and descriptors are the reader's until now;
            // held, they are counted as the connection's.
            if (!incomingFits(p, frameBytes, f.fds.size())) {
                return violation(c, "held oneway calls beyond what the broker holds for a process");
            }
            c->heldCalls++;
            c->heldBytes += frameBytes;
            c->heldFds += f.fds.size();
            p->heldOneway.emplace(tr.seq, HeldCall{c->shared_from_this(), std::move(f)});
            return;
        }
        p->nextOnewaySeq++;
        carryOut(c, tr, std::move(f));
        releaseHeldOneway(p, false);
    }

    // Carries out the oneway calls that were waiting for their turn; all of
    // them, gaps or not, when `all` (the process is gone: no call before
    // them can come any more).
    void releaseHeldOneway(Process* p, bool all) {
        while (!p->heldOneway.empty() &&
               (all || p->heldOneway.begin()->first == p->nextOnewaySeq)) {
            auto first = p->heldOneway.begin();
            p->nextOnewaySeq = first->first + 1;
            HeldCall held = std::move(first->second);
            p->heldOneway.erase(first);
            held.conn->heldCalls--;
            held.conn->heldBytes -= held.frame.header.size;
            held.conn->heldFds -= held.frame.fds.size();
            OutgoingTransaction tr;
            memcpy(&tr, held.frame.payload.data(), sizeof(tr));
            carryOut(held.conn.get(), tr, std::move(held.frame));
        }
    }

    // The rest of a transaction whose frame has been checked: routing,
    // limits, translation, delivery. `c` may be closing by now (a oneway
    // call that waited for its turn): answers to it are dropped then.
    void carryOut(Conn* c, const OutgoingTransaction& tr, Frame&& f) {
        const bool oneway = (tr.flags & IBinder::FLAG_ONEWAY) != 0;
        const bool onCredit = tr.mode == TXN_ON_CREDIT;
        const uint64_t frameBytes = f.header.size;
        uint8_t* form = f.payload.data() + sizeof(OutgoingTransaction);
        size_t formSize = f.payload.size() - sizeof(OutgoingTransaction);
        CarriedHandles carried(this, c->proc, form, formSize, f.fds.size());
        auto refuse = [&](status_t status) {
            if (onCredit) {
                // The sender has gone on already: the call is dropped, and
                // the sender's next oneway call waits for the answer.
                ALOGW("Oneway call from pid %d sent on credit dropped: %s",
                      static_cast<int>(c->cred.pid), statusToString(status).c_str());
                return returnCredit(c, frameBytes, true, tr.handle, status);
            }
            send(c, statusFrame(oneway ? FRAME_TRANSACTION_COMPLETE : FRAME_REPLY, status));
        };
        if ((tr.flags & ~uint32_t(IBinder::FLAG_ONEWAY)) != 0) return refuse(BAD_VALUE);

        Process* sender = c->proc.get();
        auto hit = sender->handles.find(tr.handle);
        if (hit == sender->handles.end()) return refuse(BAD_VALUE);
        std::shared_ptr<Node> node = hit->second.node;
        if (node->dead || node->owner == nullptr) return refuse(DEAD_OBJECT);
        Process* target = node->owner;
        if (target == sender) return refuse(INVALID_OPERATION);  // its own object: no broker needed
        if (target->dying) return refuse(DEAD_OBJECT);
        // The broker could not take the descriptors (its own table is full):
        // the call fails, the connection lives.
        if (f.fdsLost) return refuse(FAILED_TRANSACTION);

        size_t deliverySize = sizeof(FrameHeader) + sizeof(IncomingTransaction) + formSize;
        const bool overLimit =
                oneway && (target->onewayCount + 1 > limits.maxPendingOnewayCalls ||
                           target->onewayBytes + deliverySize > limits.maxPendingOnewayBytes);
        if (overLimit && !onCredit) {
            ALOGW("Oneway queue of pid %d full: call from pid %d refused",
                  static_cast<int>(target->cred.pid), static_cast<int>(sender->cred.pid));
            return refuse(FAILED_TRANSACTION);
        }
        // What the sender has in flight, with this call.
        if ((!oneway && sender->pendingCalls >= limits.maxPendingCallsPerProcess) ||
            !incomingFits(sender, deliverySize, f.fds.size())) {
            ALOGW("Pid %d beyond its limits of calls in flight: call refused",
                  static_cast<int>(sender->cred.pid));
            return refuse(FAILED_TRANSACTION);
        }

        // The byte form is translated where it lies and passed on as it is.
        status_t status = translate(sender, target, form, formSize, f.fds.size(), carried.layout());
        if (!countValidation(c, status)) return;
        if (status != OK) return refuse(status);
        IncomingTransaction in{};
        in.node = node->ownerId;
        in.code = tr.code;
        in.flags = tr.flags;
        // Who sent it as of now (the process may have changed its ids since
        // it connected); the connection's credentials if the kernel said nothing.
        const PeerCredentials& who = f.hasSender ? f.sender : c->cred;
        in.senderPid = who.pid;
        in.senderUid = who.uid;
        in.senderGid = who.gid;
        auto t = std::make_shared<Txn>();
        t->delivery = makeFrame(FRAME_TRANSACTION, &in, sizeof(in), std::move(f.payload),
                                sizeof(OutgoingTransaction));
        t->delivery.fds = std::move(f.fds);
        t->node = node;
        node->refs++;
        t->oneway = oneway;
        pay(c->proc, t.get(), t->delivery.size(), t->delivery.fds.size());

        if (oneway) {
            t->charge = deliverySize;
            target->onewayCount++;
            target->onewayBytes += deliverySize;
            if (!onCredit) {
                send(c, statusFrame(FRAME_TRANSACTION_COMPLETE, OK));
            } else if (!overLimit) {
                returnCredit(c, frameBytes);
            } else {
                t->creditHolder = c->shared_from_this();
                t->creditBytes = frameBytes;
            }
            queueOneway(target, t);
            return;
        }

        t->from = findConn(c);
        if (!c->stack.empty()) t->fromParent = c->stack.back();
        c->stack.push_back(t);
        // A call into a process that has a thread waiting further up this
        // call chain goes to that thread: it is blocked on this very chain
        // and would otherwise wait for a free pool thread forever.
        for (std::shared_ptr<Txn> chain = t->fromParent; chain; chain = chain->fromParent) {
            std::shared_ptr<Conn> waiting = chain->from.lock();
            if (waiting && !waiting->closing && waiting->proc.get() == target) {
                waiting->stack.push_back(t);
                send(waiting.get(), std::move(t->delivery));
                return;
            }
        }
        target->todo.push_back(Work{t, 0});
        dispatch(target);
    }

    void onReply(Conn* c, Frame&& f) {
        StatusPayload sp;
        if (!payloadAs(c, f, &sp, false)) return;
        if (c->role != Role::THREAD || c->stack.empty() || c->isOutgoing(c->stack.back())) {
            return violation(c, "reply without a transaction to answer");
        }
        if (sp.reserved != 0) return violation(c, "reserved field set");
        std::shared_ptr<Txn> t = c->stack.back();
        c->stack.pop_back();
        uint8_t* form = f.payload.data() + sizeof(sp);
        size_t formSize = f.payload.size() - sizeof(sp);
        CarriedHandles carried(this, c->proc, form, sp.status == OK ? formSize : 0, f.fds.size());
        std::shared_ptr<Conn> caller = t->from.lock();
        if (caller && !caller->closing && caller->proc && !caller->proc->dead) {
            OutFrame reply;
            if (sp.status == OK) {
                // Translated where it lies and passed on as it is.
                status_t status = f.fdsLost ? FAILED_TRANSACTION
                                            : translate(c->proc.get(), caller->proc.get(), form,
                                                        formSize, f.fds.size(), carried.layout());
                // Refused in a row too often, the replier's connection goes;
                // the caller still gets its answer.
                if (!f.fdsLost) (void)countValidation(c, status);
                if (status == OK) {
                    reply = makeFrame(FRAME_REPLY, nullptr, 0, std::move(f.payload));
                    reply.fds = std::move(f.fds);
                } else {
                    reply = statusFrame(FRAME_REPLY, status);
                }
            } else {
                reply = statusFrame(FRAME_REPLY, sp.status);
            }
            completeOutgoing(caller.get(), t, std::move(reply));
        }
        finishTxn(t);
        afterPop(c);
    }

    // The caller gives up waiting for its innermost two-way transaction: it
    // is answered with TIMED_OUT now, and its real reply, when one comes, is
    // dropped. Nothing to do when the reply went out already.
    void onCancel(Conn* c, const Frame& f) {
        if (!f.payload.empty() || !f.fds.empty()) {
            return violation(c, "payload does not fit its frame type");
        }
        if (c->role != Role::THREAD) return violation(c, "cancel on a lifeline");
        if (c->stack.empty() || !c->isOutgoing(c->stack.back())) return;
        std::shared_ptr<Txn> t = c->stack.back();
        completeOutgoing(c, t, statusFrame(FRAME_REPLY, TIMED_OUT));
        // No one waits for it any more: a thread serving it replies into
        // the void, and a call chain walking through it no longer finds the
        // caller there.
        t->from.reset();
        Process* target = t->node && t->node->owner != nullptr ? t->node->owner : nullptr;
        if (target == nullptr) return;
        auto queued = std::find_if(target->todo.begin(), target->todo.end(),
                                   [&](const Work& w) { return w.txn == t; });
        if (queued != target->todo.end()) {
            // Not handed to a thread yet: it is not served at all.
            target->todo.erase(queued);
            finishTxn(t);
        }
    }

    void onOnewayDone(Conn* c, const Frame& f) {
        // The header alone reports one call; a U32Command a number of them.
        size_t count = 1;
        if (!f.payload.empty()) {
            U32Command cmd;
            if (!payloadAs(c, f, &cmd)) return;
            if (cmd.reserved != 0) return violation(c, "reserved field set");
            count = cmd.value;
        } else if (!f.fds.empty()) {
            return violation(c, "payload does not fit its frame type");
        }
        if (count == 0 || count > c->asyncWork.size()) {
            return violation(c, "unexpected ONEWAY_DONE");
        }
        Process* p = c->proc.get();
        for (size_t i = 0; i < count; i++) {
            std::shared_ptr<Txn> t = std::move(c->asyncWork.front());
            c->asyncWork.pop_front();
            onewayFinished(p, t);
        }
        feedOneway(c);
        if (c->asyncWork.empty()) releaseAsyncNode(c);
        maybeIdle(c);
        dispatch(p);
    }

    void onObituaryDone(Conn* c, const Frame& f) {
        if (!f.payload.empty() || !c->obituaryBusy) return violation(c, "unexpected OBITUARY_DONE");
        c->obituaryBusy = false;
        maybeIdle(c);
    }

    void onEnterLooper(Conn* c, const Frame& f) {
        U32Command cmd;
        if (!payloadAs(c, f, &cmd)) return;
        if (c->role != Role::THREAD) return violation(c, "looper on a lifeline");
        if (c->looper) return;
        Process* p = c->proc.get();
        c->looper = true;
        p->loopers++;
        if ((cmd.value & LOOPER_SPAWNED) && p->pendingSpawns > 0) p->pendingSpawns--;
        for (auto& r : p->pendingReleases) send(c, std::move(r));
        p->pendingReleases.clear();
        maybeIdle(c);
    }

    void onSetMaxThreads(Conn* c, const Frame& f) {
        U32Command cmd;
        if (!payloadAs(c, f, &cmd)) return;
        c->proc->maxThreads = std::min<size_t>(cmd.value, limits.maxConnectionsPerProcess - 1);
    }

    void onRequestDeath(Conn* c, const Frame& f) {
        HandleCommand cmd;
        if (!payloadAs(c, f, &cmd)) return;
        auto it = c->proc->handles.find(cmd.handle);
        status_t status = OK;
        if (it == c->proc->handles.end()) {
            status = BAD_VALUE;
        } else if (it->second.node->dead) {
            status = DEAD_OBJECT;
        } else {
            it->second.deathRequested = true;
        }
        send(c, statusFrame(FRAME_COMMAND_REPLY, status));
    }

    void onClearDeath(Conn* c, const Frame& f) {
        HandleCommand cmd;
        if (!payloadAs(c, f, &cmd)) return;
        auto it = c->proc->handles.find(cmd.handle);
        if (it != c->proc->handles.end()) it->second.deathRequested = false;
    }

    void onReleaseHandle(Conn* c, const Frame& f) {
        ReleaseHandle cmd;
        if (!payloadAs(c, f, &cmd)) return;
        Process* p = c->proc.get();
        auto it = p->handles.find(cmd.handle);
        if (cmd.handle == 0 || it == p->handles.end()) return;  // handle 0 is never released
        // Applied once every frame it accounts for has been read; in order
        // behind releases still waiting.
        it->second.deferred.push_back(HandleRef::Deferred{cmd.sent, cmd.count});
        applyReleases(p, it);
    }

    // Applies the releases of handle `it` whose frames have all been read.
    void applyReleases(Process* p, std::map<int32_t, HandleRef>::iterator it) {
        HandleRef& ref = it->second;
        while (!ref.deferred.empty() && ref.carried >= ref.deferred.front().sent) {
            HandleRef::Deferred release = ref.deferred.front();
            ref.deferred.pop_front();
            ref.carried -= release.sent;
            ref.count -= std::min<uint64_t>(release.count, ref.count);
            if (ref.count == 0) {
                dropHandle(p, it);
                return;
            }
        }
    }

    // Counts the handles a frame of `sender` names (whatever becomes of the
    // frame), and when it goes, applies the releases that were waiting for
    // them: a handle stays valid for the whole of a frame sent while it was
    // held. The byte form is validated once here for the translation too.
    class CarriedHandles {
    public:
        CarriedHandles(State* s, const std::shared_ptr<Process>& sender, uint8_t* form,
                       size_t size, size_t fdCount)
            : mState(s), mSender(sender) {
            if (size == 0 || wire::validateByteForm(form, size, fdCount, &mLayout) != OK) return;
            mValid = true;
            Process* p = mSender.get();
            wire::forEachBinderObject(form, mLayout, [p](wire::BinderObject* obj) -> status_t {
                if (obj->kind != BinderTranslator::KIND_HANDLE || obj->id > INT32_MAX) return OK;
                auto it = p->handles.find(static_cast<int32_t>(obj->id));
                if (it == p->handles.end()) return OK;
                HandleRef& ref = it->second;
                ref.carried++;
                if (!ref.deferred.empty() && ref.carried == ref.deferred.front().sent) {
                    p->releasesDue.push_back(it->first);
                }
                return OK;
            });
        }
        ~CarriedHandles() {
            Process* p = mSender.get();
            if (p == nullptr || p->dead) return;
            std::vector<int32_t> due;
            due.swap(p->releasesDue);
            for (int32_t h : due) {
                auto it = p->handles.find(h);
                if (it != p->handles.end()) mState->applyReleases(p, it);
            }
        }
        // The layout of the validated byte form; null when it did not validate.
        const wire::ByteFormLayout* layout() const { return mValid ? &mLayout : nullptr; }

    private:
        State* mState;
        std::shared_ptr<Process> mSender;
        wire::ByteFormLayout mLayout;
        bool mValid = false;
    };

    void onSetContextManager(Conn* c, const Frame& f) {
        NodeCommand cmd;
        if (!payloadAs(c, f, &cmd)) return;
        Process* p = c->proc.get();
        if (!p->trusted || contextNode) {
            send(c, statusFrame(FRAME_COMMAND_REPLY, PERMISSION_DENIED));
            return;
        }
        std::shared_ptr<Node> node = nodeOf(p, cmd.node);
        node->exportsSeen++;
        node->context = true;
        node->refs++;  // held for the broker's whole life
        contextNode = node;
        for (auto& entry : processes) {
            if (entry.second.get() != p && !entry.second->dead) giveContextHandle(entry.second.get());
        }
        send(c, statusFrame(FRAME_COMMAND_REPLY, OK));
    }

    // --- nodes, handles, translation -----------------------------------------

    std::shared_ptr<Node> nodeOf(Process* owner, uint64_t id) {
        auto it = owner->nodes.find(id);
        if (it != owner->nodes.end()) return it->second;
        auto node = std::make_shared<Node>();
        node->owner = owner;
        node->ownerId = id;
        owner->nodes[id] = node;
        return node;
    }

    void giveContextHandle(Process* p) {
        if (p->handles.count(0) != 0) return;
        HandleRef ref;
        ref.node = contextNode;
        p->handles[0] = ref;
        p->handleOf[contextNode.get()] = 0;
        contextNode->holders[p] = 0;
        contextNode->refs++;
    }

    // The handle `p` has for `node`, made when it has none; the delivery is counted.
    int32_t handleFor(Process* p, const std::shared_ptr<Node>& node) {
        auto it = p->handleOf.find(node.get());
        if (it != p->handleOf.end()) {
            HandleRef& ref = p->handles[it->second];
            if (it->second != 0) ref.count++;
            return it->second;
        }
        int32_t h = p->nextHandle++;
        HandleRef ref;
        ref.node = node;
        ref.count = 1;
        p->handles[h] = ref;
        p->handleOf[node.get()] = h;
        node->holders[p] = h;
        node->refs++;
        return h;
    }

    void dropHandle(Process* p, std::map<int32_t, HandleRef>::iterator it) {
        std::shared_ptr<Node> node = it->second.node;
        p->handleOf.erase(node.get());
        node->holders.erase(p);
        p->handles.erase(it);
        unref(node);
    }

    void unref(const std::shared_ptr<Node>& node) {
        if (node->refs == 0 || --node->refs != 0) return;
        Process* owner = node->owner;
        if (node->dead || owner == nullptr || owner->dead) return;
        // No one refers to the object any more: the owner may let it go.
        owner->nodes.erase(node->ownerId);
        node->owner = nullptr;
        NodeCommand cmd{node->ownerId, node->exportsSeen};
        OutFrame f = makeFrame(FRAME_NODE_RELEASE, &cmd, sizeof(cmd));
        for (auto& t : owner->threads) {
            if (t->looper && !t->closing) {
                send(t.get(), std::move(f));
                return;
            }
        }
        owner->pendingReleases.push_back(std::move(f));
    }

    // Rewrites the binder objects of a byte form sent by `from` into what
    // they are for `to`. Checks everything first and changes nothing when
    // it fails.
    // `known` is the layout of the already validated form, or null when it
    // did not validate (then neither does it here: the error is reported).
    status_t translate(Process* from, Process* to, uint8_t* form, size_t size, size_t fdCount,
                       const wire::ByteFormLayout* known) {
        wire::ByteFormLayout layout;
        status_t status = known != nullptr ? OK : wire::validateByteForm(form, size, fdCount, &layout);
        if (status != OK) return status;
        if (known != nullptr) layout = *known;
        status = wire::forEachBinderObject(form, layout, [&](wire::BinderObject* obj) -> status_t {
            if (obj->kind != BinderTranslator::KIND_HANDLE) return OK;
            if (obj->id > INT32_MAX || from->handles.count(static_cast<int32_t>(obj->id)) == 0) {
                return BAD_VALUE;  // a handle the sender does not hold
            }
            return OK;
        });
        if (status != OK) return status;
        std::vector<std::shared_ptr<Node>> made;
        wire::forEachBinderObject(form, layout, [&](wire::BinderObject* obj) -> status_t {
            std::shared_ptr<Node> node;
            if (obj->kind == BinderTranslator::KIND_LOCAL) {
                node = nodeOf(from, obj->id);
                node->exportsSeen++;
                made.push_back(node);
            } else if (obj->kind == BinderTranslator::KIND_HANDLE) {
                node = from->handles[static_cast<int32_t>(obj->id)].node;
            } else {
                obj->id = 0;
                return OK;
            }
            if (node->owner == to && !node->dead) {
                obj->kind = BinderTranslator::KIND_LOCAL;
                obj->id = node->ownerId;
            } else {
                obj->kind = BinderTranslator::KIND_HANDLE;
                obj->id = static_cast<uint64_t>(handleFor(to, node));
            }
            return OK;
        });
        // A node exported only to its own process has no reference: let it go.
        for (auto& node : made) {
            if (node->refs == 0) {
                node->refs = 1;
                unref(node);
            }
        }
        return OK;
    }

    // --- work ----------------------------------------------------------------

    void maybeIdle(Conn* c) {
        if (c->closing || c->role != Role::THREAD || !c->looper || !c->stack.empty() ||
            !c->asyncWork.empty() || c->obituaryBusy) {
            return;
        }
        Process* p = c->proc.get();
        if (std::find(p->idle.begin(), p->idle.end(), c) == p->idle.end()) p->idle.push_back(c);
        dispatch(p);
    }

    void dispatch(Process* p) {
        if (p->dying) return;  // what waits fails when it dies
        while (!p->todo.empty() && !p->idle.empty()) {
            // The thread that went idle last: its caches (and often its CPU)
            // are still warm.
            Conn* looper = p->idle.back();
            p->idle.pop_back();
            Work w = std::move(p->todo.front());
            p->todo.pop_front();
            if (p->idle.empty() && p->loopers + p->pendingSpawns < p->maxThreads) {
                // No one would be left to take the next piece of work.
                p->pendingSpawns++;
                send(looper, makeFrame(FRAME_SPAWN_LOOPER, nullptr, 0));
            }
            if (!w.txn) {
                looper->obituaryBusy = true;
                HandleCommand cmd{w.obituary, 0};
                send(looper, makeFrame(FRAME_OBITUARY, &cmd, sizeof(cmd)));
            } else if (w.txn->oneway) {
                looper->asyncNode = w.txn->node;
                w.txn->node->asyncThread = looper;
                handOneway(looper, w.txn);
                feedOneway(looper);
            } else {
                looper->stack.push_back(w.txn);
                send(looper, std::move(w.txn->delivery));
            }
        }
    }

    // `t` counts against `sender`'s incoming limits until it finishes.
    void pay(const std::shared_ptr<Process>& sender, Txn* t, size_t bytes, size_t fds) {
        t->payer = sender;
        t->paidBytes = bytes;
        t->paidFds = fds;
        sender->txnBytes += bytes;
        sender->txnFds += fds;
        if (!t->oneway) sender->pendingCalls++;
    }

    void unpay(Txn* t) {
        std::shared_ptr<Process> payer = t->payer.lock();
        t->payer.reset();
        if (!payer) return;
        payer->txnBytes -= t->paidBytes;
        payer->txnFds -= t->paidFds;
        if (!t->oneway) payer->pendingCalls--;
    }

    // Counts a byte form the broker checked for `c`'s process: refusals in a
    // row beyond the limit close the connection (false then); a valid one
    // starts the count again.
    bool countValidation(Conn* c, status_t status) {
        Process* p = c->proc.get();
        if (status != BAD_VALUE && status != BAD_TYPE) {
            if (status == OK) p->refusedInARow = 0;
            return true;
        }
        if (++p->refusedInARow <= limits.maxRefusedInARow) return true;
        violation(c, "invalid byte forms, one after the other");
        return false;
    }

    void finishTxn(const std::shared_ptr<Txn>& t) {
        unpay(t.get());
        if (t->node) unref(t->node);
        t->node.reset();
        // A call taken beyond the limits gives its sender's credit back now.
        std::shared_ptr<Conn> holder = t->creditHolder.lock();
        t->creditHolder.reset();
        if (holder) returnCredit(holder.get(), t->creditBytes);
    }

    void onewayFinished(Process* p, const std::shared_ptr<Txn>& t) {
        p->onewayCount--;
        p->onewayBytes -= t->charge;
        finishTxn(t);
    }

    // Gives one call's oneway credit (`bytes`) back to `c`; `refused`: the
    // call was dropped, sent on `handle`, for `status`. Returns merge into a
    // credit frame still waiting in the queue (refusals only with refusals
    // of the same handle and reason).
    void returnCredit(Conn* c, uint64_t bytes, bool refused = false, int32_t handle = 0,
                      status_t status = OK) {
        if (c->closing) return;
        c->creditCalls++;
        c->creditBytes += bytes;
        if (!c->out.empty()) {
            OutFrame& last = c->out.back();
            FrameHeader h;
            memcpy(&h, last.head, sizeof(h));
            OnewayCredit credit{};
            if (h.type == FRAME_ONEWAY_CREDIT && last.sent == 0) {
                memcpy(&credit, last.head + sizeof(h), sizeof(credit));
            }
            if (h.type == FRAME_ONEWAY_CREDIT && last.sent == 0 &&
                (!refused || credit.refused == 0 ||
                 (credit.refusedHandle == handle && credit.refusedStatus == status))) {
                credit.calls++;
                credit.bytes += bytes;
                if (refused) {
                    credit.refused++;
                    credit.refusedHandle = handle;
                    credit.refusedStatus = status;
                }
                memcpy(last.head + sizeof(h), &credit, sizeof(credit));
                return;
            }
        }
        OnewayCredit credit{1, refused ? 1u : 0u, bytes, refused ? handle : 0,
                            refused ? status : OK};
        send(c, makeFrame(FRAME_ONEWAY_CREDIT, &credit, sizeof(credit)));
    }

    // How many oneway calls of its node a thread is handed at most before it
    // reports some of them done.
    static constexpr size_t kOnewayHandedPerThread = 64;

    // Whether `looper`, which runs oneway calls of its node, may be handed
    // the next one right away: it is not inside a call of its own, and its
    // process has no other work waiting (which gets its turn first).
    bool mayHandMore(Conn* looper) {
        return !looper->closing && looper->stack.empty() && looper->proc->todo.empty() &&
               looper->asyncWork.size() < kOnewayHandedPerThread;
    }

    void handOneway(Conn* looper, const std::shared_ptr<Txn>& t) {
        looper->asyncWork.push_back(t);
        send(looper, std::move(t->delivery));
    }

    // Hands `looper` more of its node's waiting oneway calls, back to back.
    void feedOneway(Conn* looper) {
        std::shared_ptr<Node> node = looper->asyncNode;
        if (!node) return;
        while (!node->asyncTodo.empty() && mayHandMore(looper)) {
            std::shared_ptr<Txn> next = std::move(node->asyncTodo.front());
            node->asyncTodo.pop_front();
            handOneway(looper, next);
        }
    }

    // A thread has no oneway call of its node left: the node's next one (if
    // any) waits in the owner's todo for any thread.
    void releaseAsyncNode(Conn* c) {
        std::shared_ptr<Node> node = std::move(c->asyncNode);
        c->asyncNode.reset();
        if (!node || node->asyncThread != c) return;
        node->asyncThread = nullptr;
        Process* owner = node->owner;
        if (!node->asyncTodo.empty() && owner != nullptr && !owner->dead) {
            owner->todo.push_back(Work{node->asyncTodo.front(), 0});
            node->asyncTodo.pop_front();
        } else {
            node->asyncBusy = false;
        }
    }

    // A oneway call accepted for `target`: to the thread running its node's
    // calls when it may take it now, else in order behind them.
    void queueOneway(Process* target, const std::shared_ptr<Txn>& t) {
        Node* node = t->node.get();
        if (!node->asyncBusy) {
            node->asyncBusy = true;
            target->todo.push_back(Work{t, 0});
            dispatch(target);
            return;
        }
        Conn* looper = node->asyncThread;
        if (looper != nullptr && node->asyncTodo.empty() && mayHandMore(looper)) {
            handOneway(looper, t);
            return;
        }
        node->asyncTodo.push_back(t);
    }

    // Hands a reply to a caller once the transaction is the innermost thing it waits on.
    void completeOutgoing(Conn* caller, const std::shared_ptr<Txn>& t, OutFrame&& reply) {
        if (!caller->stack.empty() && caller->stack.back() == t) {
            caller->stack.pop_back();
            send(caller, std::move(reply));
            afterPop(caller);
            return;
        }
        if (std::find(caller->stack.begin(), caller->stack.end(), t) != caller->stack.end()) {
            t->pendingReply.reset(new OutFrame(std::move(reply)));
        }
    }

    void afterPop(Conn* c) {
        while (!c->stack.empty() && c->stack.back()->pendingReply) {
            std::shared_ptr<Txn> t = c->stack.back();
            c->stack.pop_back();
            send(c, std::move(*t->pendingReply));
            t->pendingReply.reset();
        }
        maybeIdle(c);
    }

    void failTxn(const std::shared_ptr<Txn>& t, status_t status) {
        std::shared_ptr<Conn> caller = t->from.lock();
        if (caller && !caller->closing) completeOutgoing(caller.get(), t, statusFrame(FRAME_REPLY, status));
        finishTxn(t);
    }

    // A thread's connection closed while its process lives on.
    void threadGone(Conn* c) {
        Process* p = c->proc.get();
        std::vector<std::shared_ptr<Txn>> stack;
        stack.swap(c->stack);
        for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
            if ((*it)->from.lock().get() != c) failTxn(*it, DEAD_OBJECT);
        }
        // Oneway calls it was handed are lost with it; its node's next ones
        // go to another thread.
        std::deque<std::shared_ptr<Txn>> handed;
        handed.swap(c->asyncWork);
        for (auto& t : handed) onewayFinished(p, t);
        releaseAsyncNode(c);
        c->obituaryBusy = false;
        if (c->looper) {
            c->looper = false;
            p->loopers--;
        }
        p->idle.erase(std::remove(p->idle.begin(), p->idle.end(), c), p->idle.end());
        p->threads.erase(std::remove_if(p->threads.begin(), p->threads.end(),
                                        [c](const std::shared_ptr<Conn>& t) { return t.get() == c; }),
                         p->threads.end());
        dispatch(p);
    }

    void processDied(const std::shared_ptr<Process>& p) {
        p->dead = true;
        // The lifeline refers to its process too: without this the pair
        // would keep each other (and whatever the process held) forever.
        p->lifeline.reset();
        bySecret.erase(p->secret);
        p->idle.clear();
        p->heldOneway.clear();
        std::vector<std::shared_ptr<Conn>> threads = p->threads;
        for (auto& t : threads) scheduleClose(t);
        for (auto& t : threads) threadGone(t.get());
        // Work that was waiting for this process fails now.
        std::deque<Work> todo;
        todo.swap(p->todo);
        for (auto& w : todo) {
            if (w.txn && !w.txn->oneway) failTxn(w.txn, DEAD_OBJECT);
            else if (w.txn) finishTxn(w.txn);
        }
        // Its objects die: every process that asked hears of it once.
        std::map<uint64_t, std::shared_ptr<Node>> nodes;
        nodes.swap(p->nodes);
        for (auto& entry : nodes) {
            std::shared_ptr<Node> node = entry.second;
            node->dead = true;
            node->owner = nullptr;
            std::deque<std::shared_ptr<Txn>> pending;
            pending.swap(node->asyncTodo);
            for (auto& t : pending) finishTxn(t);
            for (auto& holder : node->holders) {
                Process* hp = holder.first;
                auto hit = hp->handles.find(holder.second);
                if (hp->dead || hit == hp->handles.end() || !hit->second.deathRequested) continue;
                hit->second.deathRequested = false;
                hp->todo.push_back(Work{nullptr, holder.second});
                dispatch(hp);
            }
        }
        // Its references to other processes' objects go.
        while (!p->handles.empty()) dropHandle(p.get(), p->handles.begin());
        processes.erase(p->serial);
    }

    // --- loop ----------------------------------------------------------------

    // Takes the connections waiting on the socket, a bounded number per
    // turn. With the descriptor table full, the reserve descriptor makes
    // room to accept one and close it at once, so that the backlog drains
    // (instead of the socket staying readable) and its peer sees the refusal.
    void acceptAll() {
        for (size_t i = 0; i < limits.maxAcceptsPerTurn; i++) {
            int fd = accept4(listenFd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                addConn(fd, false);
                continue;
            }
            if (errno == EINTR) continue;
            if ((errno != EMFILE && errno != ENFILE) || !reserveFd.ok()) return;
            reserveFd.reset();
            fd = accept4(listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                ALOGW("Out of descriptors: a new connection is refused");
                close(fd);
            }
            reserveFd.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
            if (fd < 0) return;
        }
    }

    void startAcceptingIfAsked() {
        if (accepting || !acceptRequested || !listenFd.ok()) return;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kListenTag;
        if (epoll_ctl(epoll.get(), EPOLL_CTL_ADD, listenFd.get(), &ev) == 0) accepting = true;
    }

    void adoptQueued() {
        startAcceptingIfAsked();
        std::vector<int> fds;
        {
            std::lock_guard<std::mutex> lock(adoptLock);
            fds.swap(adoptQueue);
        }
        for (int fd : fds) addConn(fd, true);
    }

    // One round of the event loop: waits up to `timeoutMs` for events (not
    // at all while connections have frames waiting for their turn, not past
    // the next HELLO deadline) and handles them, then gives each pending
    // connection its turn. The number of events and turns, 0 after an
    // interruption, or -errno.
    int pollOnce(int timeoutMs) {
        round++;
        int timeout = timeoutMs;
        int untilDeadline = expireIncomplete();
        runDeferred();
        if (!pending.empty()) {
            timeout = 0;
        } else if (untilDeadline >= 0 && (timeout < 0 || untilDeadline < timeout)) {
            timeout = untilDeadline;
        }
        epoll_event events[64];
        int n = epoll_wait(epoll.get(), events, 64, timeout);
        if (n < 0) return errno == EINTR ? 0 : -errno;
        for (int i = 0; i < n; i++) {
            uint64_t tag = events[i].data.u64;
            if (tag == kListenTag) {
                acceptAll();
            } else if (tag == kWakeTag) {
                uint64_t count;
                (void)!read(wake.get(), &count, sizeof(count));
                adoptQueued();
            } else {
                auto it = conns.find(tag);
                if (it == conns.end()) continue;
                std::shared_ptr<Conn> c = it->second;
                if (c->closing) continue;
                if (events[i].events & EPOLLOUT) flush(c.get());
                if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                    if (mayHandle(c.get())) {
                        readTurn(c.get());
                    } else if (events[i].events & (EPOLLHUP | EPOLLERR)) {
                        onPeerGone(c.get());
                    }
                }
            }
            runDeferred();
        }
        // Connections with whole frames left get their next turn, after
        // every connection that had an event.
        std::vector<std::shared_ptr<Conn>> waiting;
        waiting.swap(pending);
        for (auto& c : waiting) {
            c->pending = false;
            if (c->closing) continue;
            if (c->turnRound == round) {
                markPending(c.get());  // it had its turn in this round already
                continue;
            }
            readTurn(c.get());
            runDeferred();
        }
        return n + static_cast<int>(waiting.size());
    }
};

status_t BrokerLimits::parse(const std::string& spec, BrokerLimits* out) {
    struct Named {
        const char* name;
        size_t BrokerLimits::*field;
    };
    static const Named kNamed[] = {
            {"maxPendingOnewayCalls", &BrokerLimits::maxPendingOnewayCalls},
            {"maxPendingOnewayBytes", &BrokerLimits::maxPendingOnewayBytes},
            {"maxConnectionsPerProcess", &BrokerLimits::maxConnectionsPerProcess},
            {"maxIncompleteConnections", &BrokerLimits::maxIncompleteConnections},
            {"maxIncompletePerPid", &BrokerLimits::maxIncompletePerPid},
            {"helloTimeoutMs", &BrokerLimits::helloTimeoutMs},
            {"maxFramesPerTurn", &BrokerLimits::maxFramesPerTurn},
            {"maxReadPerTurn", &BrokerLimits::maxReadPerTurn},
            {"maxAcceptsPerTurn", &BrokerLimits::maxAcceptsPerTurn},
            {"maxRefusedInARow", &BrokerLimits::maxRefusedInARow},
            {"maxOutputBacklog", &BrokerLimits::maxOutputBacklog},
            {"maxIncomingBytesPerProcess", &BrokerLimits::maxIncomingBytesPerProcess},
            {"maxIncomingFdsPerProcess", &BrokerLimits::maxIncomingFdsPerProcess},
            {"maxOutgoingBytesPerProcess", &BrokerLimits::maxOutgoingBytesPerProcess},
            {"maxOutgoingFdsPerProcess", &BrokerLimits::maxOutgoingFdsPerProcess},
            {"maxPendingCallsPerProcess", &BrokerLimits::maxPendingCallsPerProcess},
    };
    BrokerLimits result = *out;
    size_t at = 0;
    while (at < spec.size()) {
        size_t end = spec.find(',', at);
        if (end == std::string::npos) end = spec.size();
        const std::string item = spec.substr(at, end - at);
        at = end + 1;
        if (item.empty()) continue;
        const size_t eq = item.find('=');
        if (eq == std::string::npos) return BAD_VALUE;
        const std::string name = item.substr(0, eq);
        const std::string value = item.substr(eq + 1);
        char* rest = nullptr;
        errno = 0;
        unsigned long long v = value.empty() ? 0 : strtoull(value.c_str(), &rest, 10);
        if (value.empty() || errno != 0 || *rest != '\0' || value[0] == '-') return BAD_VALUE;
        auto it = std::find_if(std::begin(kNamed), std::end(kNamed),
                               [&name](const Named& n) { return name == n.name; });
        if (it == std::end(kNamed)) return BAD_VALUE;
        result.*(it->field) = static_cast<size_t>(v);
    }
    *out = result;
    return OK;
}

Broker::Broker(const BrokerLimits& limits) : mState(new State()) {
    mState->limits = limits;
    mState->epoll.reset(epoll_create1(EPOLL_CLOEXEC));
    mState->wake.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    mState->reserveFd.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (mState->epoll.ok() && mState->wake.ok()) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kWakeTag;
        epoll_ctl(mState->epoll.get(), EPOLL_CTL_ADD, mState->wake.get(), &ev);
    }
}

Broker::~Broker() {
    removeSocket();
    // A process record and its connections refer to each other; break that
    // so that a broker destroyed with processes still connected (one
    // embedded in a test or a fuzzer) frees them and closes their sockets.
    for (auto& entry : mState->processes) {
        entry.second->lifeline.reset();
        entry.second->threads.clear();
    }
    for (auto& entry : mState->conns) entry.second->proc.reset();
    std::lock_guard<std::mutex> lock(mState->adoptLock);
    for (int fd : mState->adoptQueue) close(fd);
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes the lock file `path` for as long as *out stays open: ALREADY_EXISTS
// when another broker holds it. A broker that ends removes its lock file
// while it still holds it, so a lock taken on a file that is no longer the
// one at `path` counts for nothing and is taken again.
status_t lockPath(const std::string& path, UniqueFd* out) {
    for (;;) {
        int fd;
        do {
            fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return -errno;
        UniqueFd owned(fd);
        int rc;
        do {
            rc = flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) return errno == EWOULDBLOCK ? ALREADY_EXISTS : -errno;
        struct stat held, now;
        if (fstat(fd, &held) != 0) return -errno;
        if (stat(path.c_str(), &now) == 0 && sameFile(held, now)) {
            *out = std::move(owned);
            return OK;
        }
    }
}

}  // namespace

status_t Broker::listen(const std::string& socketPath) {
    sockaddr_un addr{};
    if (socketPath.empty() || socketPath.size() >= sizeof(addr.sun_path)) return BAD_VALUE;
    status_t status = prepareSocketDirectory(socketPath, true);
    if (status != OK) return status;
    // One broker per path: two listening on one socket file would leave one
    // of them unreachable. The lock beside the socket is held for the
    // broker's life (removeSocket lets it go).
    const std::string lockFile = socketPath + ".lock";
    UniqueFd lock;
    status = lockPath(lockFile, &lock);
    if (status == ALREADY_EXISTS) {
        ALOGE("Another broker serves %s (it holds %s)", socketPath.c_str(), lockFile.c_str());
    }
    if (status != OK) return status;
    // A socket file left by a broker that is gone is replaced; a live one is not.
    struct stat st;
    if (lstat(socketPath.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return ALREADY_EXISTS;
        status_t err;
        int probe = connectToBroker(socketPath, &err);
        if (probe >= 0) {
            close(probe);
            return ALREADY_EXISTS;
        }
        unlink(socketPath.c_str());
    }
    // Bound and listening under a temporary name in the same directory, and
    // only then renamed into place: a client that finds the socket can always
    // connect (a socket file that exists before listen() refuses connections).
    const size_t slash = socketPath.rfind('/');
    const std::string temporary =
        (slash == std::string::npos ? std::string() : socketPath.substr(0, slash + 1)) + ".bind-" +
        std::to_string(getpid());
    if (temporary.size() >= sizeof(addr.sun_path)) return BAD_VALUE;
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.ok()) return -errno;
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, temporary.c_str(), temporary.size() + 1);
    unlink(temporary.c_str());
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return -errno;
    struct stat bound;
    if (lstat(temporary.c_str(), &bound) != 0 || chmod(temporary.c_str(), 0600) != 0 ||
        ::listen(fd.get(), 128) != 0 || rename(temporary.c_str(), socketPath.c_str()) != 0) {
        status = -errno;
        unlink(temporary.c_str());
        return status;
    }
    mState->listenFd = std::move(fd);
    mState->socketPath = socketPath;
    mState->socketDev = bound.st_dev;
    mState->socketIno = bound.st_ino;
    mState->pathLock = std::move(lock);
    mState->lockPath = lockFile;
    return OK;
}

void Broker::startAccepting() {
    mState->acceptRequested = true;
    uint64_t one = 1;
    (void)!write(mState->wake.get(), &one, sizeof(one));
}

void Broker::removeSocket() {
    State& s = *mState;
    struct stat st;
    // Only the socket file this broker bound: the path may hold another's by now.
    if (!s.socketPath.empty() && lstat(s.socketPath.c_str(), &st) == 0 &&
        st.st_dev == s.socketDev && st.st_ino == s.socketIno) {
        unlink(s.socketPath.c_str());
    }
    s.socketPath.clear();
    if (s.pathLock.ok()) {
        // Removed while still held; see lockPath.
        struct stat held;
        if (fstat(s.pathLock.get(), &held) == 0 && stat(s.lockPath.c_str(), &st) == 0 &&
            sameFile(held, st)) {
            unlink(s.lockPath.c_str());
        }
        s.pathLock.reset();
    }
}

void Broker::adoptTrustedConnection(int fd) {
    {
        std::lock_guard<std::mutex> lock(mState->adoptLock);
        mState->adoptQueue.push_back(fd);
    }
    uint64_t one = 1;
    (void)!write(mState->wake.get(), &one, sizeof(one));
}

void Broker::stop() {
    mState->stopRequested = true;
    uint64_t one = 1;
    (void)!write(mState->wake.get(), &one, sizeof(one));
}

int Broker::pollOnce(int timeoutMs) {
    State& s = *mState;
    if (!s.epoll.ok() || !s.wake.ok()) return NO_INIT;
    return s.pollOnce(timeoutMs);
}

status_t Broker::run() {
    State& s = *mState;
    if (!s.epoll.ok() || !s.wake.ok()) return NO_INIT;
    s.adoptQueued();
    while (!s.stopRequested) {
        int n = s.pollOnce(-1);
        if (n < 0) return n;
    }
    return OK;
}

}  // namespace broker
}  // namespace hardware
}  // namespace android
