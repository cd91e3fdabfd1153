// What the benchmark programs share: blocking socket I/O, a socket peer in a
// forked process, the exact bytes a call puts on the transport's socket, and
// the benchmark groups that main() registers and compares.
//
// A benchmark runs in the benchmark process's main thread, or in as many
// threads as its name says (`/threads:T`). A peer process is forked per
// benchmark run and ends when its sockets close; nothing outlives the run.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <vector>

#include <benchmark/benchmark.h>

namespace fpbench {

// Sizes of the vector argument of testCmd / onTestCmd that are measured.
inline constexpr int64_t kSmallVector = 64;
inline constexpr int64_t kLargeVector = 64 * 1024;
// Client thread counts of the throughput benchmarks (`/threads:T`); each
// thread calls with a kSmallVector vector.
inline constexpr int kThroughputThreads[] = {1, 2, 4, 8, 16};
// Runs `b` once per count of kThroughputThreads, timed by the wall clock.
void runPerThreadCount(benchmark::internal::Benchmark* b);

// Writes or reads all `len` bytes, retrying short transfers and EINTR.
// False when the peer is gone or the socket failed.
bool writeAll(int fd, const void* data, size_t len);
bool readExactly(int fd, void* data, size_t len);

// A process on the other end of `pairs` Unix stream socketpairs. The child
// runs `body` with each of its ends (in a thread of its own per end when
// there are several) and exits once every body returned; the parent keeps
// the other ends. The child touches nothing of the parent's state besides
// what `body` captured.
class SocketPeer {
public:
    explicit SocketPeer(std::function<void(int fd)> body, int pairs = 1);
    ~SocketPeer();  // closes the parent's ends and reaps the child
    SocketPeer(const SocketPeer&) = delete;
    SocketPeer& operator=(const SocketPeer&) = delete;

    bool ok() const { return !mFds.empty() && mPid > 0; }
    // The parent's end of pair `pair` (0 <= pair < pairs).
    int fd(int pair = 0) const { return mFds[static_cast<size_t>(pair)]; }

private:
    std::vector<int> mFds;
    pid_t mPid = -1;
};

// The bytes that cross the calling process's socket for one call, frame
// headers included, captured from the real proxy and stub.
struct CallBytes {
    std::vector<uint8_t> request;  // process -> broker: the TRANSACTION frame
    std::vector<uint8_t> reply;    // broker -> process: the REPLY frame (empty for oneway)
};
// testCmd(cmdId, a vector of `size` bytes).
CallBytes testCmdBytes(size_t size);
// The callback events that the oneway benchmarks send.
enum class Event { Acquired, TestCmd };
CallBytes eventBytes(Event event, size_t vectorSize);

// Registration of each group, in the order main() runs them.
void registerRawPingPong();
void registerRawPingPongThroughput();
void registerRawStream();
void registerPassthrough();
void registerLoopback();
// False (and nothing registered) when the transport is not built in.
bool registerTransport();
// Stops the broker and the daemon that the transport benchmarks started.
void stopTransport();

}  // namespace fpbench
