// Feeds the hwbinder broker arbitrary byte streams on up to twelve
// connections at once: registrations, thread attachments, transactions and
// replies with byte forms and descriptors, reference releases, death
// requests, oneway completions and plain garbage (BrokerFuzz.h gives the
// input format). Every input gets a broker of its own, run step by step on
// this thread (Broker::pollOnce), so that an input always does the same.
//
// The broker runs with low limits (fuzzLimits), so that its refusals are
// reached as well: a call beyond a process's limits fails, a connection
// beyond them or without HELLO in time closes.
//
// Beyond the sanitizers' reports (leaks included), the target aborts when:
//   - the broker sends a process anything but well-formed frames of its own
//     types, or forwards a byte form that the receiving parcel would refuse;
//   - a connection gets more REPLY frames than it sent two-way transactions
//     (every call has exactly one answer, cancelled or not);
//   - it does not settle once the peers stop writing;
//   - the well-behaved service process (when the input asks for one) is
//     refused or loses its connections;
//   - after the input, a fresh process cannot register and attach a thread,
//     or, with the service there, does not get its call answered;
//   - once every peer has gone, the broker still holds a descriptor: one of
//     a connection or one that arrived with a frame.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <hwbinder/IBinder.h>
#include <log/log.h>

#include "Broker.h"
#include "BrokerFuzz.h"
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
// Delivered two-way transactions a slot keeps for OP_REPLY.
constexpr size_t kMaxPending = 64;
// Limits low enough that short inputs reach them: refusals in a row, turns
// of a few frames and bytes, connections left without HELLO, and what a
// process may make the broker hold. The service and the fresh process of
// the health check connect as the broker's own program, which the limits
// on handshakes do not concern.
BrokerLimits fuzzLimits() {
    BrokerLimits l;
    l.maxRefusedInARow = 2;
    l.maxFramesPerTurn = 2;
    l.maxReadPerTurn = 8 * 1024;
    l.maxAcceptsPerTurn = 2;
    l.maxIncompleteConnections = 6;
    l.maxIncompletePerPid = 4;
    l.maxIncomingBytesPerProcess = 256 * 1024;
    l.maxIncomingFdsPerProcess = 16;
    l.maxOutgoingBytesPerProcess = 256 * 1024;
    l.maxOutgoingFdsPerProcess = 16;
    l.maxPendingCallsPerProcess = 4;
    return l;
}

// The fresh process of the health check.
constexpr size_t kHealthLifeline = kSlots;
constexpr size_t kHealthThread = kSlots + 1;

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    bool u8(uint8_t* v) {
        if (mPos >= mSize) return false;
        *v = mData[mPos++];
        return true;
    }
    bool u16(uint16_t* v) {
        uint8_t lo, hi;
        if (!u8(&lo) || !u8(&hi)) return false;
        *v = static_cast<uint16_t>(lo | (hi << 8));
        return true;
    }
    bool bytes(size_t n, std::vector<uint8_t>* out) {
        if (mSize - mPos < n) return false;
        out->assign(mData + mPos, mData + mPos + n);
        mPos += n;
        return true;
    }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPos = 0;
};

int connectThroughSocket() {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    FUZZ_CHECK(fd >= 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, gSocketPath.c_str(), gSocketPath.size() + 1);
    // The broker takes connections as it polls; the backlog always has room.
    FUZZ_CHECK(TEMP_FAILURE_RETRY(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr))) ==
               0);
    return fd;
}

struct Slot {
    std::unique_ptr<Connection> conn;
    std::vector<Frame> pending;  // delivered two-way transactions, not answered
    std::vector<Frame> log;      // what arrived (health-check slots only)
    bool keepLog = false;
    // Two-way transactions sent on the connection and REPLY frames received;
    // not counted once raw bytes went out (they may hold any frames).
    size_t calls = 0;
    size_t replies = 0;
    bool counted = true;

    void reset() {
        conn.reset();
        pending.clear();
        calls = replies = 0;
        counted = true;
    }
    // Notes a frame sent on the connection.
    void sent(uint16_t type, const uint8_t* payload, size_t size) {
        OutgoingTransaction tr;
        if (type != FRAME_TRANSACTION || size < sizeof(tr)) return;
        memcpy(&tr, payload, sizeof(tr));
        if ((tr.flags & android::hardware::IBinder::FLAG_ONEWAY) == 0) ++calls;
    }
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
        Reader in(data, size);
        uint8_t op, slot;
        while (in.u8(&op) && in.u8(&slot)) {
            if (gTrace) fprintf(stderr, "op %u on slot %zu\n", op % kOpCount, slot % kSlots);
            if (!operation(static_cast<Op>(op % kOpCount), slot % kSlots, in)) return;
            pump();
        }
    }

    // A process that arrives after the input is served.
    void healthCheck() {
        Connection* lifeline = open(kHealthLifeline, true);
        Connection* thread = open(kHealthThread, true);
        HelloRequest hello{kProtocolVersion, 0, 0};
        lifeline->queueFrame(FRAME_HELLO, &hello, sizeof(hello));
        pump();
        const Frame* r = lastOf(kHealthLifeline, FRAME_HELLO_REPLY);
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

        OutgoingTransaction tr{0, 3, 0, 0, 0};
        std::vector<uint8_t> form = emptyByteForm();
        mSlots[kHealthThread].sent(FRAME_TRANSACTION, reinterpret_cast<const uint8_t*>(&tr),
                                   sizeof(tr));
        thread->queueFrame(FRAME_TRANSACTION, &tr, sizeof(tr), form.data(), form.size());
        pump();
        r = lastOf(kHealthThread, FRAME_REPLY);
        FUZZ_CHECK(r != nullptr);
        StatusPayload sp;
        memcpy(&sp, r->payload.data(), sizeof(sp));
        FUZZ_CHECK(sp.status == OK);
    }

    // Every peer goes; the broker must let go of everything it was handed.
    void shutdown() {
        for (Slot& s : mSlots) s.reset();
        mService.reset();
        pump();
        FUZZ_CHECK(fuzz::openFdCount() == mBrokerFds);
    }

private:
    Connection* open(size_t index, bool always = false) {
        Slot& s = mSlots[index];
        if (s.conn) return s.conn.get();
        if (!always && mConnections >= kMaxConnectionsPerInput) return nullptr;
        ++mConnections;
        int fd;
        if (index >= kTrustedSlot && index < kSlots) {
            int sv[2];
            FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0);
            mBroker.adoptTrustedConnection(sv[0]);
            fd = sv[1];
        } else {
            fd = connectThroughSocket();
        }
        s.reset();
        s.conn.reset(new Connection(fd));
        return s.conn.get();
    }

    const Frame* lastOf(size_t index, uint16_t type) const {
        const std::vector<Frame>& log = mSlots[index].log;
        for (auto it = log.rbegin(); it != log.rend(); ++it) {
            if (it->header.type == type) return &*it;
        }
        return nullptr;
    }

    static std::vector<UniqueFd> openFds(size_t n) {
        std::vector<UniqueFd> fds;
        for (size_t i = 0; i < n; ++i) {
            fds.emplace_back(eventfd(0, EFD_CLOEXEC));
            FUZZ_CHECK(fds.back().ok());
        }
        return fds;
    }

    // False when the input ends inside the operation.
    bool operation(Op op, size_t slot, Reader& in) {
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
                mSlots[slot].sent(type, payload.data(), payload.size());
                c->queue(std::move(bytes), openFds(attached));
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
            case OP_REPLY: {
                uint8_t how;
                if (!in.u8(&how)) return false;
                Connection* c = open(slot);
                if (c == nullptr) return true;
                reply(mSlots[slot], how);
                return true;
            }
            case kOpCount:
                break;
        }
        return true;
    }

    void reply(Slot& s, uint8_t how) {
        StatusPayload sp{OK, 0};
        if (s.pending.empty()) {
            // Nothing to answer: the broker must refuse it.
            std::vector<uint8_t> form = emptyByteForm();
            s.conn->queueFrame(FRAME_REPLY, &sp, sizeof(sp), form.data(), form.size());
            return;
        }
        Frame f = std::move(s.pending.back());
        s.pending.pop_back();
        std::vector<uint8_t> form(f.payload.begin() + sizeof(IncomingTransaction), f.payload.end());
        switch (how & 3) {
            case 0:
                s.conn->queueFrame(FRAME_REPLY, &sp, sizeof(sp), form.data(), form.size(),
                                   std::move(f.fds));
                break;
            case 1: {
                std::vector<uint8_t> empty = emptyByteForm();
                s.conn->queueFrame(FRAME_REPLY, &sp, sizeof(sp), empty.data(), empty.size());
                break;
            }
            case 2:
                sp.status = -static_cast<int32_t>(how >> 2) - 1;
                s.conn->queueFrame(FRAME_REPLY, &sp, sizeof(sp));
                break;
            case 3:
                form.pop_back();
                s.conn->queueFrame(FRAME_REPLY, &sp, sizeof(sp), form.data(), form.size(),
                                   std::move(f.fds));
                break;
        }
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
            if (f.header.type == FRAME_REPLY) {
                ++s.replies;
                FUZZ_CHECK(!s.counted || s.replies <= s.calls);
            }
            if (f.header.type == FRAME_HELLO_REPLY) {
                HelloReply reply;
                memcpy(&reply, f.payload.data(), sizeof(reply));
                if (reply.status == OK) mSecrets.push_back(reply.secret);
            } else if (f.header.type == FRAME_TRANSACTION) {
                IncomingTransaction in;
                memcpy(&in, f.payload.data(), sizeof(in));
                if ((in.flags & android::hardware::IBinder::FLAG_ONEWAY) == 0 &&
                    s.pending.size() < kMaxPending) {
                    s.pending.push_back(std::move(f));
                    continue;
                }
            }
            if (s.keepLog) s.log.push_back(std::move(f));
        }
        progress |= s.conn->flush();
        if (s.conn->failed()) s.reset();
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
