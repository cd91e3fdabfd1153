// The broker's private state, shared by its sources (not installed): the
// records it keeps for connections, processes, nodes, handles and
// channels, the frame helpers every part uses, and the declaration of
// Broker::State with its methods grouped by the file that defines them:
//
//   Broker.cpp              the public Broker: construction, listen and the
//                           lock on the path, the socket file, run/stop/adopt
//   BrokerConnections.cpp   accepting, HELLO/ATTACH and their deadline, turns
//                           of reading, queued output, the limits on bytes,
//                           descriptors and connections, frame dispatch, the loop
//   BrokerHandles.cpp       nodes, handles, reference counts and releases,
//                           translation of binder objects, the context
//                           object, death requests and obituaries
//   BrokerChannels.cpp      channels between processes: setting one up,
//                           the grants on it, tickets of binder objects
//   BrokerLifetime.cpp      a thread's connection going, a process going:
//                           the drain of what it sent, then its death
//
// Holds no rule of its own: a limit or an ordering rule lives in the file
// that carries it out.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Broker.h"
#include "ParcelWire.h"
#include "TransportSocket.h"
#include "TransportWire.h"

namespace android {
namespace hardware {
namespace broker {

using namespace ::android::hardware::transport;

namespace detail {

struct Process;
struct Conn;
struct Node;
struct Channel;

// A frame queued for one connection: a header with the fixed part of the
// payload, then (for transactions and replies) the byte form as it arrived
// from the sender, passed on without copying it.
struct OutFrame {
    static constexpr size_t kHeadRoom = sizeof(FrameHeader) + 64;  // the largest fixed part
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
inline OutFrame makeFrame(uint16_t type, const void* payload, size_t len,
                          FrameBytes&& body = FrameBytes(), size_t bodyOffset = 0) {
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

inline OutFrame statusFrame(uint16_t type, status_t status) {
    StatusPayload p{status, 0};
    return makeFrame(type, &p, sizeof(p));
}

inline void setFdCount(OutFrame* f) {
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
    size_t refs = 0;           // handles held on it + tickets naming it
    bool dead = false;
    bool context = false;
    // Processes holding a handle to this node, with that handle.
    std::map<Process*, int32_t> holders;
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
};

struct HandleRef {
    std::shared_ptr<Node> node;
    uint64_t count = 0;  // deliveries not yet released by the process
    bool deathRequested = false;
    // Times the process named this handle in requests the broker has read
    // and no release has accounted for yet.
    uint64_t carried = 0;
    // A release waiting until `waitingSent` requests naming the handle have
    // been read (waitingCount > 0). A release that comes while one waits
    // joins it: their requests and counts add up, so the first applies later
    // than it might, never sooner, and a peer's releases hold one record.
    uint64_t waitingSent = 0;
    uint64_t waitingCount = 0;
};

// The binder objects of one frame on a channel, as they are for its
// receiver once claimed; each holds a reference on its node until then.
struct Ticket {
    Process* from = nullptr;
    std::vector<std::pair<uint32_t, std::shared_ptr<Node>>> objects;  // kind, node (null: null)
    size_t bytes = 0;  // counted in from->ticketBytes until the ticket goes
};

// A socket pair between two processes that the broker set up: `client`
// asked for it, `server` owns the node it was asked for. Which nodes each
// end may call on it, and the tickets of frames on their way over it.
struct Channel {
    uint64_t id = 0;
    Process* client = nullptr;
    Process* server = nullptr;
    std::set<uint64_t> clientMay;  // the server's nodes the client may call
    std::set<uint64_t> serverMay;  // the client's nodes the server may call back
    std::map<uint64_t, Ticket> tickets;
    uint64_t nextTicket = 1;
};

struct Process {
    uint64_t serial = 0;
    PeerCredentials cred;
    uint64_t secret = 0;
    bool trusted = false;
    bool dead = false;
    // Its lifeline closed: its threads are read to their end (nothing new
    // can arrive on them), then it dies.
    bool dying = false;
    std::shared_ptr<Conn> lifeline;
    std::vector<std::shared_ptr<Conn>> threads;
    std::map<uint64_t, std::shared_ptr<Node>> nodes;
    std::map<int32_t, HandleRef> handles;
    std::map<Node*, int32_t> handleOf;
    // Handles whose deferred release became due while a request was read.
    std::vector<int32_t> releasesDue;
    int32_t nextHandle = 1;
    // The channels it is an end of.
    std::set<uint64_t> channels;
    // Its requests refused as invalid since the last valid one.
    size_t refusedInARow = 0;
    // What its tickets not yet claimed hold, on all its channels.
    size_t ticketBytes = 0;
};

// Bytes and descriptors held for a process.
struct Usage {
    size_t bytes = 0;
    size_t fds = 0;
};

inline int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

constexpr uint64_t kListenTag = 1;
constexpr uint64_t kWakeTag = 2;
constexpr uint64_t kFirstConnSerial = 16;

}  // namespace detail

using namespace detail;

// The broker's whole state. It lives on the event loop's thread (other
// threads only queue adoptions, set the two flags and write the wake-up
// event); its methods are defined in the files named below, one concern each.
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

    uint64_t nextChannel = 1;
    std::map<uint64_t, std::shared_ptr<Channel>> channels;

    // Connections and framing: BrokerConnections.cpp.
    void addConn(int fd, bool trusted);
    bool makeRoomForIncomplete(pid_t pid);
    void completeHandshake(Conn* c);
    int expireIncomplete();
    void closeNow(const std::shared_ptr<Conn>& c);
    void updateEpoll(Conn* c);
    void scheduleClose(const std::shared_ptr<Conn>& c);
    void markPending(Conn* c);
    template <typename F>
    void forEachConn(Process* p, F f);
    Usage incoming(Process* p);
    Usage outgoing(Process* p);
    bool receivingFits(Process* p);
    void send(Conn* c, OutFrame&& f);
    void dropOutput(Conn* c);
    void markDirty(Conn* c);
    void flushDirty();
    bool writeOut(Conn* c);
    void flush(Conn* c);
    std::shared_ptr<Conn> findConn(Conn* c);
    void stopIntake(Conn* c);
    void onPeerGone(Conn* c);
    void violation(Conn* c, const char* what);
    bool mayHandle(const Conn* c) const;
    void readTurn(Conn* c);
    void runDeferred();
    void handleFrame(Conn* c, Frame&& f);
    void onHello(Conn* c, const Frame& f);
    void onAttach(Conn* c, const Frame& f);
    void acceptAll();
    void startAcceptingIfAsked();
    void adoptQueued();
    int pollOnce(int timeoutMs);

    // The fixed part of `f`'s payload as a T; a frame it does not fit closes
    // `c`. Here because the frame handlers of every file use it.
    template <typename T>
    bool payloadAs(Conn* c, const Frame& f, T* out, bool exact = true) {
        if (f.payload.size() < sizeof(T) || (exact && f.payload.size() != sizeof(T)) ||
            !f.fds.empty()) {
            violation(c, "payload does not fit its frame type");
            return false;
        }
        memcpy(out, f.payload.data(), sizeof(T));
        return true;
    }
    // Whether `c` is a thread connection (requests come on no other);
    // closes it otherwise.
    bool onThread(Conn* c);
    // Whether `c` is a lifeline (commands come on no other); closes it otherwise.
    bool onLifeline(Conn* c);

    // Nodes, handles, translation and death requests: BrokerHandles.cpp.
    void onRequestDeath(Conn* c, const Frame& f);
    void onClearDeath(Conn* c, const Frame& f);
    void onReleaseHandle(Conn* c, const Frame& f);
    void applyRelease(Process* p, std::map<int32_t, HandleRef>::iterator it);
    void onSetContextManager(Conn* c, const Frame& f);
    std::shared_ptr<Node> nodeOf(Process* owner, uint64_t id);
    void giveContextHandle(Process* p);
    int32_t handleFor(Process* p, const std::shared_ptr<Node>& node);
    void dropHandle(Process* p, std::map<int32_t, HandleRef>::iterator it);
    void unref(const std::shared_ptr<Node>& node);
    void sendToLifeline(Process* p, OutFrame&& f);
    status_t translate(Process* from, const WireObject* objects, size_t count, Ticket* out);
    void claim(Process* to, Ticket&& ticket, std::vector<WireObject>* out);
    void dropTicket(Ticket&& ticket);
    bool countValidation(Conn* c, status_t status);
    void countCarried(Process* p, const WireObject* objects, size_t count);
    void applyDueReleases(Process* p);

    // Channels, grants and tickets: BrokerChannels.cpp.
    void onChannelFor(Conn* c, const Frame& f);
    void onCheckGrant(Conn* c, const Frame& f);
    void onChannelClosed(Conn* c, const Frame& f);
    void onTranslate(Conn* c, const Frame& f);
    void onClaim(Conn* c, const Frame& f);
    std::shared_ptr<Channel> channelOf(Process* p, uint64_t id);
    void dropChannel(uint64_t id);

    // Process lifetime: BrokerLifetime.cpp.
    void endOfStream(Conn* c);
    void startDying(const std::shared_ptr<Process>& p);
    void finishDyingIfDrained(const std::shared_ptr<Process>& p);
    void closeConn(const std::shared_ptr<Conn>& c);
    void threadGone(Conn* c);
    void processDied(const std::shared_ptr<Process>& p);
};

}  // namespace broker
}  // namespace hardware
}  // namespace android
