// Baselines: the bytes of a call over a bare Unix stream socket between two
// processes, with no broker, no parcel and no threads in between.
//
//   RawPingPong/N  one testCmd request frame out and its reply frame back,
//                  for an N-byte vector (what the proxy's process writes
//                  and reads on its socket for one round trip).
//   RawRelayPingPong/N
//                  the same, with a third process relaying the bytes in
//                  both directions (one epoll thread, as the broker has):
//                  the least any brokered path pays for its extra hops.
//   RawPingPongThroughput/threads:T
//                  T threads of the benchmark process, each on a socket
//                  pair of its own to one forked process with a thread per
//                  pair, each pair doing RawPingPong/64: the calls per
//                  second that T independent direct connections reach.
//   RawStream/...  a forked "daemon" writes event frames back to back; the
//                  benchmark process reads them. Time is per event.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "BenchCommon.h"

namespace fpbench {
namespace {

// The daemon's end of a ping-pong: answers every request frame with the
// reply frame until the socket closes.
void answer(int fd, const CallBytes& bytes) {
    std::vector<uint8_t> in(bytes.request.size());
    while (readExactly(fd, in.data(), in.size()) &&
           writeAll(fd, bytes.reply.data(), bytes.reply.size())) {
    }
}

// The client's end: one request out and its reply back per iteration.
void pingPong(benchmark::State& state, int fd, const CallBytes& bytes) {
    std::vector<uint8_t> in(bytes.reply.size());
    for (auto _ : state) {
        if (!writeAll(fd, bytes.request.data(), bytes.request.size()) ||
            !readExactly(fd, in.data(), in.size())) {
            state.SkipWithError("peer gone");
            break;
        }
    }
    // Counters add up over a benchmark's threads: the sizes are given once.
    if (state.thread_index() == 0) {
        state.counters["request_bytes"] = static_cast<double>(bytes.request.size());
        state.counters["reply_bytes"] = static_cast<double>(bytes.reply.size());
    }
}

bool captured(benchmark::State& state, const CallBytes& bytes) {
    if (!bytes.request.empty() && !bytes.reply.empty()) return true;
    state.SkipWithError("cannot capture the testCmd bytes");
    return false;
}

bool started(benchmark::State& state, const SocketPeer& peer) {
    if (peer.ok()) return true;
    state.SkipWithError("cannot start a peer process");
    return false;
}

void RawPingPong(benchmark::State& state) {
    const CallBytes bytes = testCmdBytes(static_cast<size_t>(state.range(0)));
    if (!captured(state, bytes)) return;
    SocketPeer peer([&bytes](int fd) { answer(fd, bytes); });
    if (!started(state, peer)) return;
    pingPong(state, peer.fd(), bytes);
}

// What the threads of one run of RawPingPongThroughput share: the bytes and
// the peer process with one socket pair per thread.
struct SharedPeer {
    explicit SharedPeer(int threads)
        : bytes(testCmdBytes(static_cast<size_t>(kSmallVector))),
          peer([this](int fd) { answer(fd, bytes); }, threads) {}
    const CallBytes bytes;
    SocketPeer peer;
};

// The first thread of a run to arrive starts the run's peer and the last
// one to arrive clears the slot for the next run; the peer ends when the
// last thread lets go of it. The threads of one run all arrive before any
// of them starts measuring, and a run starts after the previous one ended.
std::shared_ptr<SharedPeer> joinSharedPeer(int threads) {
    static std::mutex lock;
    static std::shared_ptr<SharedPeer> current;
    static int joined = 0;
    std::lock_guard<std::mutex> guard(lock);
    if (joined == 0) current = std::make_shared<SharedPeer>(threads);
    std::shared_ptr<SharedPeer> mine = current;
    if (++joined == threads) {
        joined = 0;
        current.reset();
    }
    return mine;
}

void RawPingPongThroughput(benchmark::State& state) {
    std::shared_ptr<SharedPeer> shared = joinSharedPeer(state.threads());
    if (!captured(state, shared->bytes) || !started(state, shared->peer)) return;
    pingPong(state, shared->peer.fd(state.thread_index()), shared->bytes);
    state.SetItemsProcessed(state.iterations());
}

// Forwards whatever arrives on either socket to the other one until one
// of them closes.
void relay(int a, int b) {
    int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = a;
    epoll_ctl(ep, EPOLL_CTL_ADD, a, &ev);
    ev.data.fd = b;
    epoll_ctl(ep, EPOLL_CTL_ADD, b, &ev);
    std::vector<uint8_t> buf(256 * 1024);
    for (;;) {
        epoll_event ready[2];
        int n = epoll_wait(ep, ready, 2, -1);
        if (n < 0) continue;
        for (int i = 0; i < n; i++) {
            int from = ready[i].data.fd;
            ssize_t got = ::recv(from, buf.data(), buf.size(), MSG_DONTWAIT);
            if (got == 0) return;
            if (got < 0) continue;
            if (!writeAll(from == a ? b : a, buf.data(), static_cast<size_t>(got))) return;
        }
    }
}

void RawRelayPingPong(benchmark::State& state) {
    const CallBytes bytes = testCmdBytes(static_cast<size_t>(state.range(0)));
    if (!captured(state, bytes)) return;
    SocketPeer server([&bytes](int fd) { answer(fd, bytes); });
    if (!started(state, server)) return;
    const int serverFd = server.fd();
    SocketPeer middle([serverFd](int fd) { relay(fd, serverFd); });
    if (!started(state, middle)) return;
    pingPong(state, middle.fd(), bytes);
}

// Events per batch: the benchmark process asks for a batch, the peer writes
// that many event frames at once and the benchmark process reads them all.
constexpr uint32_t kBatch = 1000;

void rawStream(benchmark::State& state, const CallBytes& bytes) {
    if (bytes.request.empty()) {
        state.SkipWithError("cannot capture the event bytes");
        return;
    }
    SocketPeer peer([&bytes](int fd) {
        uint32_t count = 0;
        while (readExactly(fd, &count, sizeof(count))) {
            for (uint32_t i = 0; i < count; i++) {
                if (!writeAll(fd, bytes.request.data(), bytes.request.size())) return;
            }
        }
    });
    if (!started(state, peer)) return;
    // The reader takes what is there, up to a batch, per read, as a stream
    // reader does; it knows only where the batch ends.
    std::vector<uint8_t> in(256 * 1024);
    while (state.KeepRunningBatch(kBatch)) {
        uint32_t count = kBatch;
        if (!writeAll(peer.fd(), &count, sizeof(count))) {
            state.SkipWithError("peer gone");
            break;
        }
        size_t left = bytes.request.size() * kBatch;
        while (left > 0) {
            ssize_t n = ::recv(peer.fd(), in.data(), std::min(left, in.size()), 0);
            if (n <= 0) break;
            left -= static_cast<size_t>(n);
        }
        if (left > 0) {
            state.SkipWithError("peer gone");
            break;
        }
    }
    state.counters["event_bytes"] = static_cast<double>(bytes.request.size());
    state.SetItemsProcessed(state.iterations());
}

void RawStreamAcquired(benchmark::State& state) {
    rawStream(state, eventBytes(Event::Acquired, 0));
}

void RawStreamTestCmd(benchmark::State& state) {
    rawStream(state, eventBytes(Event::TestCmd, static_cast<size_t>(state.range(0))));
}

}  // namespace

void registerRawPingPong() {
    benchmark::RegisterBenchmark("RawPingPong", RawPingPong)
            ->Arg(kSmallVector)
            ->Arg(kLargeVector)
            ->UseRealTime();
    benchmark::RegisterBenchmark("RawRelayPingPong", RawRelayPingPong)
            ->Arg(kSmallVector)
            ->Arg(kLargeVector)
            ->UseRealTime();
}

void registerRawPingPongThroughput() {
    runPerThreadCount(
            benchmark::RegisterBenchmark("RawPingPongThroughput", RawPingPongThroughput));
}

void registerRawStream() {
    benchmark::RegisterBenchmark("RawStream/onAcquired", RawStreamAcquired)->UseRealTime();
    benchmark::RegisterBenchmark("RawStream/onTestCmd", RawStreamTestCmd)
            ->Arg(kSmallVector)
            ->UseRealTime();
}

}  // namespace fpbench
