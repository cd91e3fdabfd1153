// Feeds a serving process what a hostile peer can write on a channel to
// it: frames of every channel type (transactions two-way and oneway, on
// credit and beyond it, replies nobody asked for, credit and completions
// going the wrong way), byte forms, tickets the peer got from the broker
// or made up, descriptors, garbage and frames cut short, then the end of
// the channel (ChannelFuzz.h gives the input format).
//
// All in this process: a broker on a thread of its own (Broker::run), and
// this process's own transport serving an object (Echo) as the context
// object, handle 0 of every process, on its thread pool. Every input gets a
// peer of its own: a raw process of the broker (HELLO, ATTACH) that asks
// for a channel to handle 0 and writes the input on it.
//
// Beyond the sanitizers' reports (leaks included), the target aborts when:
//   - anything but well-formed frames of channel types comes back on the
//     channel: sizes of their type, byte forms the receiving parcel
//     accepts, descriptors only with the byte forms that hold them;
//   - a two-way TRANSACTION that the peer wrote as a whole frame (in the
//     stream before anything that could not be read as a frame) gets more
//     than one REPLY: the channel carries more REPLY frames than such calls;
//   - after the input, a well-behaved client (a process of its own) cannot
//     get a channel to the object and have its call answered;
//   - the process does not come back to the descriptors it had before the
//     input (the channels and connections of both peers gone), within a
//     generous while; the serving side's connections to the broker, made
//     when a thread first needs one, are left out of the count.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <hwbinder/Binder.h>
#include <hwbinder/IBinder.h>
#include <hwbinder/Parcel.h>
#include <hwbinder/ProcessState.h>
#include <log/log.h>

#include "Broker.h"
#include "BrokerFuzz.h"
#include "ByteReader.h"
#include "ChannelFuzz.h"
#include "FuzzCheck.h"
#include "FuzzTranslator.h"
#include "ParcelWire.h"

using android::OK;
using android::sp;
using android::status_t;
using android::hardware::BHwBinder;
using android::hardware::BinderTranslator;
using android::hardware::IBinder;
using android::hardware::Parcel;
using android::hardware::ProcessState;
using android::hardware::broker::Broker;
using namespace android::hardware::transport;
using namespace fuzz_channel;
using fuzz_broker::connectToSocket;
using fuzz_broker::Connection;
using fuzz_broker::emptyByteForm;
using fuzz_broker::openEventFds;
namespace wire = android::hardware::wire;

namespace {

std::string gDir;
std::string gSocketPath;
Broker* gBroker = nullptr;
// CHANNEL_FUZZ_TRACE=1: every frame the peer receives goes to stderr, to
// follow one input.
bool gTrace = false;
// What the process held when the input began.
size_t gBaselineFds = 0;
// The sockets of the serving side's connections to the broker (both ends
// are in this process), by inode: its threads make them when they first
// need one, so they do not count as descriptors an input left behind.
std::mutex gFactoryLock;
std::set<ino_t> gFactoryInodes;

void noteFactorySocket(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return;
    std::lock_guard<std::mutex> guard(gFactoryLock);
    gFactoryInodes.insert(st.st_ino);
}

// Open descriptors, without the serving side's connections to the broker.
size_t countFds() {
    DIR* dir = opendir("/proc/self/fd");
    FUZZ_CHECK(dir != nullptr);
    size_t n = 0;
    std::lock_guard<std::mutex> guard(gFactoryLock);
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        struct stat st;
        const int fd = atoi(e->d_name);
        if (fd != dirfd(dir) && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) &&
            gFactoryInodes.count(st.st_ino) != 0) {
            continue;
        }
        ++n;
    }
    closedir(dir);
    return n;
}

// How long the peer waits for a frame (OP_WAIT), for quiet at the end, and
// at most for the process to let go of its descriptors.
constexpr int kWaitMs = 20;
constexpr int kSettleMs = 10000;

class Echo : public BHwBinder {
protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t,
                        TransactCallback) override {
        int32_t x = 0;
        switch (code) {
            case kCodeIncrement:
                if (data.readInt32(&x) != OK) return android::BAD_VALUE;
                return reply->writeInt32(x + 1);
            case kCodeCallBack: {
                sp<IBinder> cb;
                if (data.readStrongBinder(&cb) != OK || cb == nullptr) return android::BAD_VALUE;
                Parcel req, rep;
                req.writeInt32(7);
                status_t err = cb->transact(1, req, &rep);
                if (err != OK) return err;
                if (rep.readInt32(&x) != OK) x = -1;
                return reply->writeInt32(x);
            }
            case kCodeOneway:
                return data.readInt32(&x);
            default:
                return android::UNKNOWN_TRANSACTION;
        }
    }
};


// A raw process of the broker with a channel to handle 0.
struct Peer {
    UniqueFd lifeline;
    UniqueFd thread;
    std::unique_ptr<Connection> channel;
    uint64_t channelId = 0;
    uint64_t node = 0;

    Peer() {
        lifeline.reset(connectToSocket(gSocketPath, false));
        thread.reset(connectToSocket(gSocketPath, false));
        HelloRequest hello{kProtocolVersion, 0, 0};
        FUZZ_CHECK(writeFrame(lifeline.get(), FRAME_HELLO, &hello, sizeof(hello), nullptr, 0) ==
                   OK);
        Frame f;
        FUZZ_CHECK(readFrame(lifeline.get(), &f) == OK && f.header.type == FRAME_HELLO_REPLY);
        HelloReply reply;
        memcpy(&reply, f.payload.data(), sizeof(reply));
        FUZZ_CHECK(reply.status == OK);
        HelloRequest attach{kProtocolVersion, 0, reply.secret};
        FUZZ_CHECK(writeFrame(thread.get(), FRAME_ATTACH, &attach, sizeof(attach), nullptr, 0) ==
                   OK);
        FUZZ_CHECK(readFrame(thread.get(), &f) == OK && f.header.type == FRAME_ATTACH_REPLY);
        memcpy(&reply, f.payload.data(), sizeof(reply));
        FUZZ_CHECK(reply.status == OK);

        ChannelRequest req{0, 0, 0};
        Frame answer = ask(FRAME_CHANNEL_FOR, &req, sizeof(req), FRAME_CHANNEL_REPLY);
        ChannelAnswer a;
        memcpy(&a, answer.payload.data(), sizeof(a));
        FUZZ_CHECK(a.status == OK && answer.fds.size() == 1);
        channel.reset(new Connection(answer.fds[0].release()));
        channelId = a.channel;
        node = a.node;
    }

    Frame ask(uint16_t type, const void* payload, size_t len, uint16_t answer,
              const void* extra = nullptr, size_t extraLen = 0) {
        FUZZ_CHECK(writeFrame(thread.get(), type, payload, len, extra, extraLen) == OK);
        Frame f;
        FUZZ_CHECK(readFrame(thread.get(), &f) == OK && f.header.type == answer);
        return f;
    }
};

// The REPLY frames and two-way calls of one channel, and the frames that
// came on it: what the checks above need.
class ChannelCheck {
public:
    // Notes bytes written on the channel; counts the two-way transactions
    // among the whole frames, up to the first that cannot be read as one.
    void wrote(const std::vector<uint8_t>& bytes) {
        if (mBroken) return;
        mStream.insert(mStream.end(), bytes.begin(), bytes.end());
        size_t pos = 0;
        while (mStream.size() - pos >= sizeof(FrameHeader)) {
            FrameHeader h;
            memcpy(&h, mStream.data() + pos, sizeof(h));
            if (!headerIsValid(h)) {
                mBroken = true;
                break;
            }
            if (mStream.size() - pos - sizeof(h) < h.size) break;
            if (h.type == FRAME_TRANSACTION && h.size >= sizeof(ChannelTransaction)) {
                ChannelTransaction tr;
                memcpy(&tr, mStream.data() + pos + sizeof(h), sizeof(tr));
                if ((tr.flags & IBinder::FLAG_ONEWAY) == 0) ++mTwoWay;
            }
            pos += sizeof(h) + h.size;
        }
        mStream.erase(mStream.begin(), mStream.begin() + static_cast<ptrdiff_t>(pos));
    }

    // A frame that came on the channel.
    void received(const Frame& f) {
        const size_t size = f.payload.size();
        FUZZ_CHECK(f.header.fdCount == f.fds.size());
        switch (f.header.type) {
            case FRAME_TRANSACTION: {
                FUZZ_CHECK(size >= sizeof(ChannelTransaction));
                ChannelTransaction tr;
                memcpy(&tr, f.payload.data(), sizeof(tr));
                FUZZ_CHECK(tr.reserved == 0);
                FUZZ_CHECK(tr.mode == TXN_WAITS || tr.mode == TXN_ON_CREDIT);
                checkForm(f, sizeof(tr));
                return;
            }
            case FRAME_REPLY: {
                FUZZ_CHECK(size >= sizeof(ChannelReplyHeader));
                ChannelReplyHeader r;
                memcpy(&r, f.payload.data(), sizeof(r));
                FUZZ_CHECK(r.reserved == 0);
                if (r.status == OK) {
                    checkForm(f, sizeof(r));
                } else {
                    FUZZ_CHECK(size == sizeof(r) && f.fds.empty() && r.ticket == 0);
                }
                ++mReplies;
                // At most one answer per call.
                FUZZ_CHECK(mReplies <= mTwoWay);
                return;
            }
            case FRAME_TRANSACTION_COMPLETE:
                FUZZ_CHECK(size == sizeof(StatusPayload));
                break;
            case FRAME_ONEWAY_CREDIT:
                FUZZ_CHECK(size == sizeof(OnewayCredit));
                break;
            default:
                FUZZ_CHECK(!"a frame type that does not go on channels");
        }
        FUZZ_CHECK(f.fds.empty());
    }

private:
    static void checkForm(const Frame& f, size_t offset) {
        FUZZ_CHECK(wire::validateByteForm(f.payload.data() + offset, f.payload.size() - offset,
                                          f.fds.size()) == OK);
    }

    std::vector<uint8_t> mStream;  // written, not yet a whole frame
    bool mBroken = false;
    size_t mTwoWay = 0;
    size_t mReplies = 0;
};


// Whether `fd` has something to read within `timeoutMs`. A signal does not
// make the wait start over: libFuzzer's timer may interrupt it without pause.
bool readable(int fd, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int n = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (n >= 0) return n > 0;
        FUZZ_CHECK(errno == EINTR);
    }
}

class Run {
public:
    void operations(const uint8_t* data, size_t size) {
        fuzz::ByteReader in(data, size);
        uint8_t op;
        while (in.u8(&op) && !mGone) {
            if (gTrace) fprintf(stderr, "op %u\n", op % kOpCount);
            if (!operation(static_cast<Op>(op % kOpCount), in)) break;
            pump(0);
        }
        // Until the channel is quiet, then it goes.
        while (!mGone && pump(kWaitMs)) {
        }
    }

private:
    void write(std::vector<uint8_t> bytes, std::vector<UniqueFd> fds = {}) {
        mCheck.wrote(bytes);
        mPeer.channel->queue(std::move(bytes), std::move(fds));
    }

    bool operation(Op op, fuzz::ByteReader& in) {
        switch (op) {
            case OP_FRAME: {
                uint8_t type, fdsByte, repeat;
                uint16_t len;
                std::vector<uint8_t> payload;
                if (!in.u8(&type) || !in.u8(&fdsByte) || !in.u8(&repeat) || !in.u16(&len) ||
                    !in.bytes(len, &payload)) {
                    return false;
                }
                if (type == FRAME_TRANSACTION && payload.size() >= sizeof(uint64_t)) {
                    uint64_t node;
                    memcpy(&node, payload.data(), sizeof(node));
                    if (node == 0) memcpy(payload.data(), &mPeer.node, sizeof(node));
                }
                const size_t attached = fdsByte & kMaxFrameFds;
                FrameHeader h{};
                h.magic = kFrameMagic;
                h.type = type;
                h.fdCount = static_cast<uint16_t>((fdsByte & 0x8) ? (fdsByte >> 4) : attached);
                h.size = len;
                std::vector<uint8_t> bytes(sizeof(h));
                memcpy(bytes.data(), &h, sizeof(h));
                bytes.insert(bytes.end(), payload.begin(), payload.end());
                for (size_t i = 0; i <= (repeat & 0x7fu); ++i) {
                    write(bytes, openEventFds(attached));
                    if ((i & 15) == 15) pump(0);
                }
                return true;
            }
            case OP_RAW: {
                uint16_t len;
                std::vector<uint8_t> bytes;
                if (!in.u16(&len) || !in.bytes(len, &bytes)) return false;
                write(std::move(bytes));
                return true;
            }
            case OP_TRANSLATE: {
                uint8_t count;
                if (!in.u8(&count)) return false;
                std::vector<WireObject> objects;
                for (size_t i = 0; i < count % (kMaxObjects + 1); ++i) {
                    uint8_t kind, id;
                    if (!in.u8(&kind) || !in.u8(&id)) return false;
                    objects.push_back(WireObject{kind, 0, id, 0});
                }
                TranslateRequest req{mPeer.channelId, static_cast<uint32_t>(objects.size()), 0};
                mPeer.ask(FRAME_TRANSLATE, &req, sizeof(req), FRAME_TRANSLATE_REPLY,
                          objects.data(), objects.size() * sizeof(WireObject));
                return true;
            }
            case OP_ANSWER: {
                uint8_t on;
                if (!in.u8(&on)) return false;
                mAnswer = (on & 1) != 0;
                return true;
            }
            case OP_WAIT:
                pump(kWaitMs);
                return true;
            case kOpCount:
                break;
        }
        return true;
    }

    // Sends what it can and reads what came, waiting up to `timeoutMs` for
    // something to come. True when a frame came.
    bool pump(int timeoutMs) {
        Connection& c = *mPeer.channel;
        c.flush();
        if (c.failed()) {
            mGone = true;
            return false;
        }
        if (!readable(c.fd(), timeoutMs)) return false;
        bool came = false;
        for (;;) {
            Frame f;
            FrameReader::Result r = c.receive(&f);
            if (r == FrameReader::WOULD_BLOCK_) break;
            // The serving process never writes a stream its peer cannot read.
            FUZZ_CHECK(r != FrameReader::MALFORMED);
            if (r == FrameReader::CLOSED) {
                mGone = true;
                break;
            }
            came = true;
            if (gTrace) {
                int32_t status = 0;
                if (f.payload.size() >= sizeof(status)) memcpy(&status, f.payload.data(), 4);
                fprintf(stderr, "  the peer receives type %u, %zu bytes, %zu fds, first word %d\n",
                        f.header.type, f.payload.size(), f.fds.size(), status);
            }
            mCheck.received(f);
            if (f.header.type == FRAME_TRANSACTION && mAnswer) {
                ChannelTransaction tr;
                memcpy(&tr, f.payload.data(), sizeof(tr));
                if ((tr.flags & IBinder::FLAG_ONEWAY) == 0) {
                    ChannelReplyHeader reply{OK, 0, 0};
                    std::vector<uint8_t> form = emptyByteForm();
                    c.queueFrame(FRAME_REPLY, &reply, sizeof(reply), form.data(), form.size());
                }
            }
        }
        c.flush();
        return came;
    }

    Peer mPeer;
    ChannelCheck mCheck;
    bool mAnswer = true;
    bool mGone = false;
};

// A well-behaved client: its own process, a channel of its own, one call.
void healthCheck() {
    Peer client;
    Parcel req;
    FUZZ_CHECK(req.writeInt32(41) == OK);
    std::vector<uint8_t> bytes(sizeof(ChannelTransaction));
    std::vector<int> fds;
    fuzz::FuzzTranslator translator;
    FUZZ_CHECK(req.appendByteForm(&bytes, &fds, &translator) == OK);
    ChannelTransaction tr{client.node, kCodeIncrement, 0, TXN_WAITS, 0, 0};
    memcpy(bytes.data(), &tr, sizeof(tr));
    int fd = client.channel->fd();
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FUZZ_CHECK(writeFrame(fd, FRAME_TRANSACTION, bytes.data(), bytes.size(), nullptr, 0) == OK);
    Frame f;
    FUZZ_CHECK(readFrame(fd, &f) == OK);
    FUZZ_CHECK(f.header.type == FRAME_REPLY && f.payload.size() >= sizeof(ChannelReplyHeader));
    ChannelReplyHeader r;
    memcpy(&r, f.payload.data(), sizeof(r));
    FUZZ_CHECK(r.status == OK && r.ticket == 0);
    Parcel reply;
    std::vector<uint8_t> form(f.payload.begin() + sizeof(r), f.payload.end());
    FUZZ_CHECK(reply.setFromByteForm(form.data(), form.size(), {}, &translator) == OK);
    // The reply's Status (OK) first, then the value.
    int32_t value = 0;
    FUZZ_CHECK(reply.readInt32(&value) == OK && value == 42);
}

// Waits until the process holds no more descriptors than before the input.
void settle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSettleMs);
    size_t now = countFds();
    while (now > gBaselineFds && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        now = countFds();
    }
    if (now > gBaselineFds) {
        // Which sockets stayed, and their peers (0: the other end is closed).
        fprintf(stderr, "descriptors: %zu, %zu before the input\n", now, gBaselineFds);
        const std::string pid = std::to_string(getpid());
        (void)!system(("ss -xap | grep 'pid=" + pid + ",' >&2").c_str());
    }
    FUZZ_CHECK(now <= gBaselineFds);
}

void removeDir() {
    if (!gDir.empty()) {
        unlink(gSocketPath.c_str());
        unlink((gSocketPath + ".lock").c_str());
        rmdir(gDir.c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    signal(SIGPIPE, SIG_IGN);
    const char* trace = getenv("CHANNEL_FUZZ_TRACE");
    gTrace = trace != nullptr && trace[0] == '1';
    // Refusals are logged as warnings; only errors are shown.
    __android_log_set_minimum_priority(ANDROID_LOG_ERROR);
    char dir[] = "/tmp/channel-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(dir) != nullptr);
    gDir = dir;
    gSocketPath = gDir + "/socket";
    atexit(removeDir);
    setenv("HWBINDER_SOCKET", gSocketPath.c_str(), 1);

    // The broker and the serving process live as long as the target.
    gBroker = new Broker();
    FUZZ_CHECK(gBroker->listen(gSocketPath) == OK);
    ProcessState::setConnectionFactory([]() -> int {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
        noteFactorySocket(sv[0]);
        noteFactorySocket(sv[1]);
        gBroker->adoptTrustedConnection(sv[0]);
        return sv[1];
    });
    std::thread([] { gBroker->run(); }).detach();
    sp<ProcessState> ps = ProcessState::self();
    FUZZ_CHECK(ps->setThreadPoolConfiguration(2, false) == OK);
    static sp<BHwBinder> echo = new Echo();
    FUZZ_CHECK(ps->becomeContextManager(echo) == OK);
    ps->startThreadPool();
    gBroker->startAccepting();
    healthCheck();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Counted here, not where the previous input ended: libFuzzer opens
    // descriptors of its own between inputs (its leak check, for one).
    gBaselineFds = countFds();
    {
        Run run;
        run.operations(data, size);
    }
    healthCheck();
    settle();
    return 0;
}
