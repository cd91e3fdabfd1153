// Feeds the hwbinder broker arbitrary byte streams on up to twelve
// connections at once: registrations, thread attachments, requests for
// channels and grants, translations and claims of binder objects, closed
// channels, reference releases, death requests, the context object's
// registration and plain garbage (BrokerFuzz.h gives the input format).
// Every input gets a broker of its own, run step by step on this thread
// (Broker::pollOnce), so that an input always does the same.
//
// The broker runs with low limits (fuzzLimits), so that its refusals are
// reached as well: requests refused in a row, turns of a few frames,
// connections without HELLO, channels and tickets, output a process does
// not read.
//
// Beyond the sanitizers' reports (leaks included), the target aborts when:
//   - the broker sends a process anything but well-formed frames of its own
//     types (checkFromBroker);
//   - a request is answered with anything but its own answer, in the order
//     the requests were sent, or something comes that was not asked for;
//   - a CHANNEL_REPLY with OK to a request for a new channel carries other
//     than exactly one descriptor, one to a grant any, or a CHANNEL_NEW
//     other than one;
//   - it does not settle once the peers stop writing;
//   - the well-behaved service process (when the input asks for one) is
//     refused or loses its connections;
//   - after the input, a fresh process cannot register and attach a thread,
//     or, with the service there, cannot get a channel to it and have its
//     call answered, or the process holds a descriptor more once that
//     channel was dropped by both ends;
//   - once every peer has gone, the broker still holds a descriptor.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <hwbinder/IBinder.h>
#include <log/log.h>

#include "Broker.h"
#include "BrokerFuzz.h"
#include "ByteReader.h"
#include "FuzzCheck.h"

using android::OK;
using android::hardware::broker::Broker;
using android::hardware::broker::BrokerLimits;
using namespace android::hardware::transport;
using namespace fuzz_broker;

namespace {

std::string gDir;
std::string gSocketPath;
// BROKER_FUZZ_TRACE=1: every operation and every frame a peer receives
// goes to stderr, to follow one input.
bool gTrace = false;

// Connections one input may make, so that an input stays quick.
constexpr size_t kMaxConnectionsPerInput = 64;
// Channel ends the harness keeps for OP_CALL and OP_DROP; further ones are
// closed as they come.
constexpr size_t kMaxHeldChannels = 32;
// Limits low enough that short inputs reach them: refusals in a row, turns
// of a few frames and bytes, connections left without HELLO, channels and
// tickets, and what a process may leave unread. The service connects as
// the broker's own program, which the limits on handshakes do not concern.
BrokerLimits fuzzLimits() {
    BrokerLimits l;
    l.maxRefusedInARow = 2;
    l.maxFramesPerTurn = 2;
    l.maxReadPerTurn = 8 * 1024;
    l.maxAcceptsPerTurn = 2;
    l.maxIncompleteConnections = 6;
    l.maxIncompletePerPid = 4;
    l.maxIncomingBytesPerProcess = 256 * 1024;
    l.maxOutgoingBytesPerProcess = 4 * 1024;
    l.maxOutgoingFdsPerProcess = 4;
    l.maxChannelsPerProcess = 8;
    l.maxChannelsBetween = 4;
    l.maxTicketsPerChannel = 4;
    return l;
}

// The fresh process of the health check.
constexpr size_t kHealthLifeline = kSlots;
constexpr size_t kHealthThread = kSlots + 1;



// The answer a request gets, if the broker carries it out; 0 for frames
// that get none. `size` is the payload the request must have to be read.
uint16_t answerTo(uint16_t type, const std::vector<uint8_t>& payload) {
    auto fits = [&payload](size_t want) { return payload.size() == want; };
    switch (type) {
        case FRAME_CHANNEL_FOR:
            return fits(sizeof(ChannelRequest)) ? FRAME_CHANNEL_REPLY : 0;
        case FRAME_CHECK_GRANT:
            return fits(sizeof(ChannelCommand)) ? FRAME_COMMAND_REPLY : 0;
        case FRAME_REQUEST_DEATH:
            return fits(sizeof(HandleCommand)) ? FRAME_COMMAND_REPLY : 0;
        case FRAME_SET_CONTEXT_MANAGER:
            return fits(sizeof(NodeCommand)) ? FRAME_COMMAND_REPLY : 0;
        case FRAME_CLAIM:
            return fits(sizeof(ClaimRequest)) ? FRAME_CLAIM_REPLY : 0;
        case FRAME_TRANSLATE: {
            TranslateRequest req;
            if (payload.size() < sizeof(req)) return 0;
            memcpy(&req, payload.data(), sizeof(req));
            return fits(sizeof(req) + size_t(req.count) * sizeof(WireObject))
                           ? FRAME_TRANSLATE_REPLY
                           : 0;
        }
        default:
            return 0;
    }
}

bool isAnswer(uint16_t type) {
    return type == FRAME_CHANNEL_REPLY || type == FRAME_COMMAND_REPLY ||
           type == FRAME_TRANSLATE_REPLY || type == FRAME_CLAIM_REPLY;
}

struct Slot {
    std::unique_ptr<Connection> conn;
    std::vector<Frame> log;  // what arrived (health-check slots only)
    bool keepLog = false;
    // The answers still due for the requests sent on the connection, in
    // order (a new channel or a grant, for CHANNEL_REPLY); not checked once
    // raw bytes went out (they may hold any frames).
    struct Due {
        uint16_t type;
        bool newChannel;
    };
    std::deque<Due> due;
    bool counted = true;

    void reset() {
        conn.reset();
        due.clear();
        counted = true;
    }
    // Notes a frame sent on the connection.
    void sent(uint16_t type, const std::vector<uint8_t>& payload, size_t claimedFds) {
        const uint16_t answer = answerTo(type, payload);
        if (answer == 0 || claimedFds != 0) return;
        bool newChannel = false;
        if (type == FRAME_CHANNEL_FOR) {
            ChannelRequest req;
            memcpy(&req, payload.data(), sizeof(req));
            newChannel = req.channel == 0;
        }
        due.push_back(Due{answer, newChannel});
    }
    // Checks an answer against the request it is due for.
    void answered(const Frame& f) {
        if (!counted) return;
        FUZZ_CHECK(!due.empty());  // nothing comes unasked
        const Due d = due.front();
        due.pop_front();
        FUZZ_CHECK(f.header.type == d.type);
        if (d.type == FRAME_CHANNEL_REPLY) {
            ChannelAnswer a;
            memcpy(&a, f.payload.data(), sizeof(a));
            FUZZ_CHECK(f.fds.size() == ((a.status == OK && d.newChannel) ? 1u : 0u));
        }
    }
};

// A channel end the harness holds: one it asked for, or one it serves.
struct Held {
    std::unique_ptr<Connection> conn;
    uint64_t channel = 0;
    uint64_t node = 0;
};

class Run {
public:
    explicit Run(uint8_t setup) {
        FUZZ_CHECK(mBroker.listen(gSocketPath) == OK);
        mBroker.startAccepting();
        mBrokerFds = fuzz::openFdCount();
        mSlots[kHealthLifeline].keepLog = true;
        mSlots[kHealthThread].keepLog = true;
        if (setup & kSetupService) {
            int lifeline[2], thread[2];
            FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, lifeline) == 0);
            FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, thread) == 0);
            mBroker.adoptTrustedConnection(lifeline[0]);
            mBroker.adoptTrustedConnection(thread[0]);
            mService.reset(new BrokerService(lifeline[1], thread[1]));
            mService->start();
            pump();
            FUZZ_CHECK(mService->ready());
        }
    }

    void operations(const uint8_t* data, size_t size) {
        fuzz::ByteReader in(data, size);
        uint8_t op, slot;
        while (in.u8(&op) && in.u8(&slot)) {
            if (gTrace) fprintf(stderr, "op %u on slot %zu\n", op % kOpCount, slot % kSlots);
            if (!operation(static_cast<Op>(op % kOpCount), slot % kSlots, in)) return;
            pump();
        }
    }

    // A process that arrives after the input is served; a channel it makes
    // to the service and drops leaves nothing behind.
    void healthCheck() {
        // What the input left is let go first: its channel ends.
        mHeld.clear();
        pump();
        Connection* lifeline = open(kHealthLifeline, true);
        Connection* thread = open(kHealthThread, true);
        HelloRequest hello{kProtocolVersion, 0, 0};
        lifeline->queueFrame(FRAME_HELLO, &hello, sizeof(hello));
        pump();
        Frame* r = lastOf(kHealthLifeline, FRAME_HELLO_REPLY);
        FUZZ_CHECK(r != nullptr);
        HelloReply reply;
        memcpy(&reply, r->payload.data(), sizeof(reply));
        FUZZ_CHECK(reply.status == OK);

        HelloRequest attach{kProtocolVersion, 0, reply.secret};
        thread->queueFrame(FRAME_ATTACH, &attach, sizeof(attach));
        pump();
        r = lastOf(kHealthThread, FRAME_ATTACH_REPLY);
        FUZZ_CHECK(r != nullptr);
        memcpy(&reply, r->payload.data(), sizeof(reply));
        FUZZ_CHECK(reply.status == OK);
        if (!mService) return;

        const size_t fdsBefore = fuzz::openFdCount();
        const size_t servedBefore = mService->channels();
        ChannelRequest req{0, 0, 0};
        send(kHealthThread, FRAME_CHANNEL_FOR, &req, sizeof(req));
        pump();
        Frame* cr = lastOf(kHealthThread, FRAME_CHANNEL_REPLY);
        FUZZ_CHECK(cr != nullptr && cr->fds.size() == 1);
        ChannelAnswer answer;
        memcpy(&answer, cr->payload.data(), sizeof(answer));
        FUZZ_CHECK(answer.status == OK);
        FUZZ_CHECK(mService->channels() == servedBefore + 1);
        std::unique_ptr<Connection> channel(new Connection(cr->fds[0].release()));

        ChannelTransaction tr{answer.node, 3, 0, TXN_WAITS, 0, 0};
        std::vector<uint8_t> form = emptyByteForm();
        channel->queueFrame(FRAME_TRANSACTION, &tr, sizeof(tr), form.data(), form.size());
        Frame got;
        FrameReader::Result result = FrameReader::WOULD_BLOCK_;
        for (int round = 0; round < 1000 && result == FrameReader::WOULD_BLOCK_; ++round) {
            channel->flush();
            pump();
            result = channel->receive(&got);
        }
        FUZZ_CHECK(result == FrameReader::FRAME_READY);
        FUZZ_CHECK(got.header.type == FRAME_REPLY && got.payload.size() >= sizeof(ChannelReplyHeader));
        ChannelReplyHeader rh;
        memcpy(&rh, got.payload.data(), sizeof(rh));
        FUZZ_CHECK(rh.status == OK);
        // Dropped by this end; the service closes its own when it sees that.
        ChannelCommand closed{answer.channel, 0};
        send(kHealthLifeline, FRAME_CHANNEL_CLOSED, &closed, sizeof(closed));
        channel.reset();
        pump();
        FUZZ_CHECK(mService->channels() == servedBefore);
        FUZZ_CHECK(fuzz::openFdCount() == fdsBefore);
    }

    // Every peer goes; the broker must let go of everything it was handed.
    void shutdown() {
        mHeld.clear();
        for (Slot& s : mSlots) s.reset();
        mService.reset();
        pump();
        FUZZ_CHECK(fuzz::openFdCount() == mBrokerFds);
    }

private:
    void send(size_t index, uint16_t type, const void* payload, size_t len) {
        std::vector<uint8_t> bytes(static_cast<const uint8_t*>(payload),
                                   static_cast<const uint8_t*>(payload) + len);
        mSlots[index].sent(type, bytes, 0);
        mSlots[index].conn->queueFrame(type, payload, len);
    }

    Connection* open(size_t index, bool always = false) {
        Slot& s = mSlots[index];
        if (s.conn) return s.conn.get();
        if (!always && mConnections >= kMaxConnectionsPerInput) return nullptr;
        ++mConnections;
        int fd;
        // The health check's process connects as the broker's own program
        // too: the input may have left as many connections without HELLO
        // as a process id may have, which would turn a new one away.
        if (index >= kTrustedSlot) {
            int sv[2];
            FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0);
            mBroker.adoptTrustedConnection(sv[0]);
            fd = sv[1];
        } else {
            fd = connectToSocket(gSocketPath, true);
        }
        s.reset();
        s.conn.reset(new Connection(fd));
        return s.conn.get();
    }

    Frame* lastOf(size_t index, uint16_t type) {
        std::vector<Frame>& log = mSlots[index].log;
        for (auto it = log.rbegin(); it != log.rend(); ++it) {
            if (it->header.type == type) return &*it;
        }
        return nullptr;
    }

    // False when the input ends inside the operation.
    bool operation(Op op, size_t slot, fuzz::ByteReader& in) {
        switch (op) {
            case OP_FRAME: {
                uint8_t type, fdsByte;
                uint16_t len;
                std::vector<uint8_t> payload;
                if (!in.u8(&type) || !in.u8(&fdsByte) || !in.u16(&len) || !in.bytes(len, &payload)) {
                    return false;
                }
                Connection* c = open(slot);
                if (c == nullptr) return true;
                if (type == FRAME_ATTACH && payload.size() >= sizeof(HelloRequest)) {
                    uint64_t secret;
                    memcpy(&secret, payload.data() + offsetof(HelloRequest, secret), sizeof(secret));
                    if (secret < mSecrets.size()) {
                        memcpy(payload.data() + offsetof(HelloRequest, secret), &mSecrets[secret],
                               sizeof(secret));
                    }
                }
                const size_t attached = fdsByte & kMaxFrameFds;
                const size_t claimed = (fdsByte & 0x8) ? (fdsByte >> 4) : attached;
                FrameHeader h{};
                h.magic = kFrameMagic;
                h.type = type;
                h.fdCount = static_cast<uint16_t>(claimed);
                h.size = len;
                std::vector<uint8_t> bytes(sizeof(h));
                memcpy(bytes.data(), &h, sizeof(h));
                bytes.insert(bytes.end(), payload.begin(), payload.end());
                // A request whose header claims descriptors is refused with its
                // connection; descriptors it does not claim are a later frame's.
                mSlots[slot].sent(type, payload, claimed);
                c->queue(std::move(bytes), openEventFds(attached));
                return true;
            }
            case OP_RAW: {
                uint16_t len;
                std::vector<uint8_t> bytes;
                if (!in.u16(&len) || !in.bytes(len, &bytes)) return false;
                if (Connection* c = open(slot)) {
                    mSlots[slot].counted = false;
                    c->queue(std::move(bytes));
                }
                return true;
            }
            case OP_CLOSE:
                mSlots[slot].reset();
                return true;
            case OP_CALL: {
                uint8_t channel, code, ticket, how;
                if (!in.u8(&channel) || !in.u8(&code) || !in.u8(&ticket) || !in.u8(&how)) {
                    return false;
                }
                if (mHeld.empty()) return true;
                Held& h = mHeld[channel % mHeld.size()];
                const bool oneway = (how & kCallOneway) != 0;
                ChannelTransaction tr{h.node,
                                      code,
                                      oneway ? uint32_t(android::hardware::IBinder::FLAG_ONEWAY) : 0,
                                      (how & kCallOnCredit) ? TXN_ON_CREDIT : TXN_WAITS,
                                      0,
                                      ticket};
                std::vector<uint8_t> form = emptyByteForm();
                h.conn->queueFrame(FRAME_TRANSACTION, &tr, sizeof(tr), form.data(), form.size());
                return true;
            }
            case OP_DROP: {
                uint8_t channel;
                if (!in.u8(&channel)) return false;
                if (!mHeld.empty()) mHeld.erase(mHeld.begin() + channel % mHeld.size());
                return true;
            }
            case kOpCount:
                break;
        }
        return true;
    }

    void hold(Frame& f, uint64_t channel, uint64_t node) {
        if (mHeld.size() >= kMaxHeldChannels) return;  // closed with the frame
        Held h;
        h.conn.reset(new Connection(f.fds[0].release()));
        h.channel = channel;
        h.node = node;
        mHeld.push_back(std::move(h));
    }

    // `readable`: poll() saw something arrive (or the end of the stream).
    bool serve(Slot& s, bool readable) {
        if (!s.conn) return false;
        bool progress = s.conn->flush();
        while (readable) {
            Frame f;
            FrameReader::Result r = s.conn->receive(&f);
            if (r == FrameReader::WOULD_BLOCK_) break;
            // The broker never sends a stream a process could not read.
            FUZZ_CHECK(r != FrameReader::MALFORMED);
            progress = true;
            if (r == FrameReader::CLOSED) {
                s.reset();
                return true;
            }
            checkFromBroker(f);
            if (gTrace) {
                fprintf(stderr, "  slot %zu receives type %u, %zu bytes, %zu fds\n",
                        static_cast<size_t>(&s - mSlots), f.header.type, f.payload.size(),
                        f.fds.size());
            }
            if (isAnswer(f.header.type)) s.answered(f);
            if (f.header.type == FRAME_HELLO_REPLY) {
                HelloReply reply;
                memcpy(&reply, f.payload.data(), sizeof(reply));
                if (reply.status == OK) mSecrets.push_back(reply.secret);
            } else if (f.header.type == FRAME_CHANNEL_REPLY && !f.fds.empty() && !s.keepLog) {
                ChannelAnswer a;
                memcpy(&a, f.payload.data(), sizeof(a));
                hold(f, a.channel, a.node);
            } else if (f.header.type == FRAME_CHANNEL_NEW) {
                ChannelNew n;
                memcpy(&n, f.payload.data(), sizeof(n));
                hold(f, n.channel, n.node);
            }
            if (s.keepLog) s.log.push_back(std::move(f));
        }
        progress |= s.conn->flush();
        if (s.conn->failed()) s.reset();
        return progress;
    }

    // What comes on the channel ends the harness holds is read and dropped
    // (the broker is under test here, not the peers); an end whose peer
    // went is let go.
    bool serveHeld() {
        bool progress = false;
        for (auto it = mHeld.begin(); it != mHeld.end();) {
            Connection& c = *it->conn;
            progress |= c.flush();
            bool gone = c.failed();
            for (;;) {
                Frame f;
                FrameReader::Result r = c.receive(&f);
                if (r == FrameReader::WOULD_BLOCK_) break;
                progress = true;
                if (r != FrameReader::FRAME_READY) {
                    gone = true;
                    break;
                }
            }
            if (gone) {
                it = mHeld.erase(it);
                progress = true;
            } else {
                ++it;
            }
        }
        return progress;
    }

    // Runs the broker and every peer until nothing moves any more.
    void pump() {
        for (int round = 0;; ++round) {
            FUZZ_CHECK(round < 100000);  // the broker settles
            int n = mBroker.pollOnce(0);
            FUZZ_CHECK(n >= 0);
            bool progress = n > 0;
            if (mService) {
                progress |= mService->serve();
                FUZZ_CHECK(!mService->failed());
            }
            progress |= serveHeld();
            // One poll() tells which peers have something to read (libFuzzer's
            // timer signal may interrupt it: it is asked again).
            pollfd polls[kSlots + 2];
            size_t count = 0;
            for (Slot& s : mSlots) {
                if (s.conn) polls[count++] = pollfd{s.conn->fd(), POLLIN, 0};
            }
            FUZZ_CHECK(TEMP_FAILURE_RETRY(poll(polls, count, 0)) >= 0);
            size_t i = 0;
            for (Slot& s : mSlots) {
                if (!s.conn) continue;
                progress |= serve(s, polls[i++].revents != 0);
            }
            if (!progress) return;
        }
    }

    Broker mBroker{fuzzLimits()};
    size_t mBrokerFds = 0;
    std::unique_ptr<BrokerService> mService;
    Slot mSlots[kSlots + 2];
    std::vector<Held> mHeld;
    size_t mConnections = 0;
    std::vector<uint64_t> mSecrets;  // of the successful HELLOs, in order
};

void removeDir() {
    if (!gDir.empty()) rmdir(gDir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    signal(SIGPIPE, SIG_IGN);
    const char* trace = getenv("BROKER_FUZZ_TRACE");
    gTrace = trace != nullptr && trace[0] == '1';
    // The broker logs every refusal as a warning; only errors are shown.
    __android_log_set_minimum_priority(ANDROID_LOG_ERROR);
    char dir[] = "/tmp/broker-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(dir) != nullptr);
    gDir = dir;
    gSocketPath = gDir + "/socket";
    atexit(removeDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t fdsBefore = fuzz::openFdCount();
    {
        Run run(data[0]);
        run.operations(data + 1, size - 1);
        run.healthCheck();
        run.shutdown();
    }
    FUZZ_CHECK(fuzz::openFdCount() == fdsBefore);
    return 0;
}
