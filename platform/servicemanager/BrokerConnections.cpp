#define LOG_TAG "hwbroker"

// The broker's connections and framing: accepting connections (and the
// ones its own program hands it), HELLO/ATTACH and the deadline for them,
// reading each connection in bounded turns, queued output and writing it,
// the limits on what the broker holds for a process in bytes, descriptors
// and connections, dispatch of each frame by its type, and the event loop.
//
// It decides when a connection is read, written, paused or closed. Beyond
// HELLO/ATTACH, what a frame asks for is carried out elsewhere: handles in
// BrokerHandles.cpp, channels and tickets in BrokerChannels.cpp, and what
// a closed connection means for its process in BrokerLifetime.cpp.

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include <log/log.h>

#include "BrokerState.h"

namespace android {
namespace hardware {
namespace broker {

void Broker::State::addConn(int fd, bool trusted) {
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
bool Broker::State::makeRoomForIncomplete(pid_t pid) {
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
void Broker::State::completeHandshake(Conn* c) {
    incomplete.erase(c->serial);
    // No process sends the broker descriptors: they travel on channels.
    c->reader.setLimits(kMaxFramePayload, 0);
}

// Closes the connections whose HELLO/ATTACH did not come in time; the
// milliseconds until the next one is due, or -1 when none waits.
int Broker::State::expireIncomplete() {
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
void Broker::State::closeNow(const std::shared_ptr<Conn>& c) {
    if (c->closing) return;
    c->closing = true;
    closeConn(c);
}

void Broker::State::updateEpoll(Conn* c) {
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

void Broker::State::scheduleClose(const std::shared_ptr<Conn>& c) {
    if (c->closing) return;
    c->closing = true;
    toClose.push_back(c);
}

// `c` holds whole frames that wait for its next turn.
void Broker::State::markPending(Conn* c) {
    if (c->pending || c->closing) return;
    c->pending = true;
    pending.push_back(c->shared_from_this());
}

// What the broker holds for `p`: incoming (frames being received) and
// outgoing (output queued to its connections).
template <typename F>
void Broker::State::forEachConn(Process* p, F f) {
    if (p->lifeline) f(p->lifeline.get());
    for (auto& t : p->threads) f(t.get());
}

Usage Broker::State::incoming(Process* p) {
    Usage u;
    forEachConn(p, [&u](Conn* c) {
        u.bytes += c->reader.heldBytes();
        u.fds += c->reader.heldFds();
    });
    return u;
}

Usage Broker::State::outgoing(Process* p) {
    Usage u;
    forEachConn(p, [&u](Conn* c) {
        u.bytes += c->outBytes;
        u.fds += c->outFds;
    });
    return u;
}

// Whether what is being received for `p` keeps within its incoming
// limit and one frame more.
bool Broker::State::receivingFits(Process* p) {
    return incoming(p).bytes <= limits.maxIncomingBytesPerProcess + kMaxFramePayload;
}

// Queues `f` for `c`. What is queued goes out at the end of the current
// event (flushDirty), several frames to one sendmsg. Whoever queues
// something large (a channel, a claim's answer) checks the outgoing
// limits first.
void Broker::State::send(Conn* c, OutFrame&& f) {
    if (c->closing || c->peerGone) return;
    setFdCount(&f);
    c->outBytes += f.size();
    c->outFds += f.fds.size();
    c->out.push_back(std::move(f));
    markDirty(c);
}

void Broker::State::dropOutput(Conn* c) {
    c->out.clear();
    c->outBytes = 0;
    c->outFds = 0;
}

void Broker::State::markDirty(Conn* c) {
    if (c->dirty) return;
    c->dirty = true;
    dirty.push_back(c->shared_from_this());
}

void Broker::State::flushDirty() {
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
bool Broker::State::writeOut(Conn* c) {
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

void Broker::State::flush(Conn* c) {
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

std::shared_ptr<Conn> Broker::State::findConn(Conn* c) {
    auto it = conns.find(c->serial);
    return it == conns.end() ? nullptr : it->second;
}

// Nothing more is sent to `c`, and its read side is shut so that its
// peer cannot add to what it wrote before; that is still read and
// handled, turn by turn (readTurn), until the end of the stream.
void Broker::State::stopIntake(Conn* c) {
    if (c->closing || c->peerGone) return;
    c->peerGone = true;
    dropOutput(c);
    shutdown(c->fd.get(), SHUT_RD);
    updateEpoll(c);
    markPending(c);
}

// The peer cannot be written to any more (it closed its end). What it
// wrote before still counts (oneway calls it sent on credit among them).
void Broker::State::onPeerGone(Conn* c) { stopIntake(c); }

// A peer broke the protocol: its connection goes.
void Broker::State::violation(Conn* c, const char* what) {
    ALOGW("Closing connection of pid %d: %s", static_cast<int>(c->cred.pid), what);
    scheduleClose(findConn(c));
}

// Whether frames of `c` are handled now: not while its output backlog
// has paused it (unless nothing can be sent to it anyway).
bool Broker::State::mayHandle(const Conn* c) const {
    return !c->closing && !c->drained && (!c->readPaused || c->peerGone);
}

// One turn of `c`: handles the whole frames it holds and reads, within
// the limits of a turn (frames handled, bytes read). One read per
// readiness (the socket is level-triggered: what is left is reported
// again), more while a large frame is being assembled (its rest is
// usually there already). Whole frames left over make it pending for
// the next round.
void Broker::State::readTurn(Conn* c) {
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

// What an event leaves to do: connections to close, output to write.
void Broker::State::runDeferred() {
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

void Broker::State::handleFrame(Conn* c, Frame&& f) {
    if (c->role == Role::NEW) {
        if (f.header.type == FRAME_HELLO) return onHello(c, f);
        if (f.header.type == FRAME_ATTACH) return onAttach(c, f);
        return violation(c, "frame before HELLO/ATTACH");
    }
    switch (f.header.type) {
        case FRAME_CHANNEL_FOR:
            return onChannelFor(c, f);
        case FRAME_CHECK_GRANT:
            return onCheckGrant(c, f);
        case FRAME_TRANSLATE:
            return onTranslate(c, f);
        case FRAME_CLAIM:
            return onClaim(c, f);
        case FRAME_CHANNEL_CLOSED:
            return onChannelClosed(c, f);
        case FRAME_REQUEST_DEATH:
            return onRequestDeath(c, f);
        case FRAME_CLEAR_DEATH:
            return onClearDeath(c, f);
        case FRAME_RELEASE_HANDLE:
            return onReleaseHandle(c, f);
        case FRAME_SET_CONTEXT_MANAGER:
            return onSetContextManager(c, f);
        default:
            return violation(c, "frame type not sent by processes");
    }
}

bool Broker::State::onThread(Conn* c) {
    if (c->role == Role::THREAD) return true;
    violation(c, "request on a lifeline");
    return false;
}

bool Broker::State::onLifeline(Conn* c) {
    if (c->role == Role::LIFELINE) return true;
    violation(c, "command on a thread connection");
    return false;
}

void Broker::State::onHello(Conn* c, const Frame& f) {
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

void Broker::State::onAttach(Conn* c, const Frame& f) {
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

// Takes the connections waiting on the socket, a bounded number per
// turn. With the descriptor table full, the reserve descriptor makes
// room to accept one and close it at once, so that the backlog drains
// (instead of the socket staying readable) and its peer sees the refusal.
void Broker::State::acceptAll() {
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

void Broker::State::startAcceptingIfAsked() {
    if (accepting || !acceptRequested || !listenFd.ok()) return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenTag;
    if (epoll_ctl(epoll.get(), EPOLL_CTL_ADD, listenFd.get(), &ev) == 0) accepting = true;
}

void Broker::State::adoptQueued() {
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
int Broker::State::pollOnce(int timeoutMs) {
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

}  // namespace broker
}  // namespace hardware
}  // namespace android
