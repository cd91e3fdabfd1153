/*
 * Provides the benchmarks' shared plumbing: full-length socket transfers, a forked peer process,
 * and the frames of a real call. To get those frames, a proxy calls a stub over a LoopbackBinder,
 * and capture() then puts transport headers around the bytes the binder kept from that call. The
 * benchmarks replay the frames over raw sockets, often with a SocketPeer at the other end. A
 * failure shows as a false return, an empty CallBytes or a SocketPeer whose ok() is false, so
 * callers have to check before measuring.
 */
#include "BenchCommon.h"

#include <errno.h>
#include <string.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <hwbinder/LoopbackBinder.h>

#include "BenchImpls.h"
#include "TransportWire.h"

namespace fpbench {

using ::android::hardware::IBinder;
using ::android::hardware::LoopbackBinder;
using ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::
        BnHwOrvaneFingerprintDaemon;
using ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::
        BnHwOrvaneFingerprintDaemonCallback;
using ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::
        BpHwOrvaneFingerprintDaemon;
using ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::
        BpHwOrvaneFingerprintDaemonCallback;
namespace wire = ::android::hardware::transport;

void runPerThreadCount(benchmark::internal::Benchmark* b) {
    for (int threads : kThroughputThreads) b->Threads(threads);
    b->UseRealTime();
}

bool writeAll(int fd, const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (len > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error, which returns false
        // here, instead of a SIGPIPE that would end the process.
        ssize_t n = ::send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool readExactly(int fd, void* data, size_t len) {
    uint8_t* p = static_cast<uint8_t*>(data);
    while (len > 0) {
        ssize_t n = ::recv(fd, p, len, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the peer closed its end. Bytes read before that stay in the buffer, but the
        // result is still false.
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

SocketPeer::SocketPeer(std::function<void(int fd)> body, int pairs) {
    std::vector<int> parentEnds;
    std::vector<int> childEnds;
    for (int i = 0; i < pairs; i++) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) break;
        parentEnds.push_back(sv[0]);
        childEnds.push_back(sv[1]);
    }
    // A socketpair failure leaves fewer ends than asked for. The separate test of pairs catches 0,
    // where the two counts would match. Returning here leaves mPid at -1, so the destructor has
    // nothing to reap.
    if (parentEnds.size() != static_cast<size_t>(pairs) || pairs < 1) {
        for (int fd : parentEnds) close(fd);
        for (int fd : childEnds) close(fd);
        return;
    }
    fflush(stdout);
    fflush(stderr);
    mPid = fork();
    if (mPid == 0) {
        // If the child kept its copies of the parent's ends, its reads would not see end of stream
        // when the parent closes them.
        for (int fd : parentEnds) close(fd);
        if (pairs == 1) {
            body(childEnds[0]);
        } else {
            std::vector<std::thread> threads;
            // Capturing body by reference is sound because the threads are joined before the
            // constructor's argument goes away; fd is copied since it changes per pass.
            for (int fd : childEnds) threads.emplace_back([&body, fd] { body(fd); });
            for (std::thread& t : threads) t.join();
        }
        // _exit skips the static destructors and exit handlers inherited from the parent.
        _exit(0);
    }
    for (int fd : childEnds) close(fd);
    if (mPid < 0) {
        for (int fd : parentEnds) close(fd);
        return;
    }
    mFds = std::move(parentEnds);
}

SocketPeer::~SocketPeer() {
    // Closing comes first because it is what ends a body blocked in a read; the loop below then
    // polls for about 2 seconds (2000 waits of 1 ms).
    for (int fd : mFds) close(fd);
    if (mPid > 0) {
        // The child ends when it sees its sockets close; a stuck one is killed.
        for (int i = 0; i < 2000; i++) {
            if (waitpid(mPid, nullptr, WNOHANG) == mPid) return;
            usleep(1000);
        }
        kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
    }
}

namespace {

// A whole frame as the transport writes it: header, fixed part, byte form.
std::vector<uint8_t> frame(uint16_t type, const void* fixed, size_t fixedSize,
                           const std::vector<uint8_t>& form) {
    wire::FrameHeader h{};
    h.magic = wire::kFrameMagic;
    h.type = type;
    // The size leaves out the header itself: a 40-byte fixed part with a 100-byte form gives 140.
    h.size = static_cast<uint32_t>(fixedSize + form.size());
    std::vector<uint8_t> out(sizeof(h) + fixedSize);
    memcpy(out.data(), &h, sizeof(h));
    memcpy(out.data() + sizeof(h), fixed, fixedSize);
    out.insert(out.end(), form.begin(), form.end());
    return out;
}

// Call this only after the proxy call has finished, as it reads the binder's last request and
// reply.
CallBytes capture(const sp<LoopbackBinder>& binder, uint32_t code, uint32_t flags) {
    wire::ChannelTransaction tr{};
    tr.node = 1;
    tr.code = code;
    tr.flags = flags;
    CallBytes out;
    out.request = frame(wire::FRAME_TRANSACTION, &tr, sizeof(tr), binder->lastRequestBytes());
    if ((flags & IBinder::FLAG_ONEWAY) == 0) {
        wire::ChannelReplyHeader st{};
        out.reply = frame(wire::FRAME_REPLY, &st, sizeof(st), binder->lastReplyBytes());
    }
    return out;
}

}  // namespace

CallBytes testCmdBytes(size_t size) {
    sp<LoopbackBinder> binder = new LoopbackBinder(new BnHwOrvaneFingerprintDaemon(new EchoDaemon));
    sp<IOrvaneFingerprintDaemon> proxy = new BpHwOrvaneFingerprintDaemon(binder);
    hidl_vec<uint8_t> data(size);
    Return<int32_t> ret = proxy->testCmd(1, data);
    // The empty result is how callers learn of a failed call.
    if (!ret.isOk()) return {};
    return capture(binder, 2, 0);  // testCmd is the interface's second method
}

CallBytes eventBytes(Event event, size_t vectorSize) {
    sp<LoopbackBinder> binder =
            new LoopbackBinder(new BnHwOrvaneFingerprintDaemonCallback(new CountingCallback));
    sp<IOrvaneFingerprintDaemonCallback> proxy = new BpHwOrvaneFingerprintDaemonCallback(binder);
    hidl_vec<uint8_t> data(vectorSize);
    // For Acquired the vector is not sent, so vectorSize has no effect on the frame.
    Return<void> ret = event == Event::Acquired ? proxy->onAcquired(1, 7)
                                                : proxy->onTestCmd(1, 7, data);
    if (!ret.isOk()) return {};
    // onAcquired and onTestCmd are the callback's second and sixth methods.
    return capture(binder, event == Event::Acquired ? 2 : 6, IBinder::FLAG_ONEWAY);
}

}  // namespace fpbench
