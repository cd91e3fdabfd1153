// What the benchmark programs share: blocking socket I/O, a socket peer in a
// forked process, the exact bytes a call puts on the transport's socket, and
// the benchmark groups that main() registers and compares.
//
// Every benchmark here runs in the benchmark process's main thread. A peer
// process is forked per benchmark and ends when its socket closes; nothing
// outlives the run.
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

// Writes or reads all `len` bytes, retrying short transfers and EINTR.
// False when the peer is gone or the socket failed.
bool writeAll(int fd, const void* data, size_t len);
bool readExactly(int fd, void* data, size_t len);

// A process on the other end of a Unix stream socketpair. The child runs
// `body` with its end and exits; the parent keeps the other end. The child
// touches nothing of the parent's state besides what `body` captured.
class SocketPeer {
public:
    explicit SocketPeer(std::function<void(int fd)> body);
    ~SocketPeer();  // closes the parent's end and reaps the child
    SocketPeer(const SocketPeer&) = delete;
    SocketPeer& operator=(const SocketPeer&) = delete;

    bool ok() const { return mFd >= 0 && mPid > 0; }
    int fd() const { return mFd; }

private:
    int mFd = -1;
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
void registerRawStream();
void registerPassthrough();
void registerLoopback();
// False (and nothing registered) when the transport is not built in.
bool registerTransport();
// Stops the broker and the daemon that the transport benchmarks started.
void stopTransport();

}  // namespace fpbench
