// Socket plumbing shared by the processes' side of the transport and by the
// broker: where the broker listens, and reading and writing frames
// (TransportWire.h) with the descriptors that travel beside them.
//
// Nothing here keeps state between calls except FrameReader, which belongs
// to one connection and one thread at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include <utils/Errors.h>

#include "TransportWire.h"

namespace android {
namespace hardware {
namespace transport {

// Owns one file descriptor; closes it when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : mFd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : mFd(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return mFd; }
    bool ok() const { return mFd >= 0; }
    int release() {
        int fd = mFd;
        mFd = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int mFd = -1;
};

// The broker's socket path: $HWBINDER_SOCKET, else
// $XDG_RUNTIME_DIR/hwbinder/socket, else /tmp/hwbinder-<uid>/socket.
std::string brokerSocketPath();

// Makes sure the directory that holds `socketPath` exists and is private:
// created with mode 0700 when missing and `create` is set (the broker);
// refused (PERMISSION_DENIED) when it is not a directory owned by this user
// or when others may write into it.
status_t prepareSocketDirectory(const std::string& socketPath, bool create);

// A blocking, close-on-exec connection to the broker at `socketPath`, or -1
// (with *error set) when none can be made. The directory is checked as
// prepareSocketDirectory does, but never created.
int connectToBroker(const std::string& socketPath, status_t* error);

// The peer's credentials of a connected Unix socket.
struct PeerCredentials {
    pid_t pid = -1;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
};
bool getPeerCredentials(int fd, PeerCredentials* out);

// A frame as received: header, payload and the descriptors that came with it
// (owned; closed unless taken out).
struct Frame {
    FrameHeader header{};
    std::vector<uint8_t> payload;
    std::vector<UniqueFd> fds;
};

// Checks what a header alone can tell: magic, known type, size and
// descriptor limits, reserved zero.
bool headerIsValid(const FrameHeader& header);

// Reads frames from one connection, for blocking and non-blocking sockets
// alike. It never reads past the end of the frame it assembles, so the
// descriptors attached to the next frame are never taken early.
class FrameReader {
public:
    enum Result {
        FRAME_READY,   // take() gives the frame
        WOULD_BLOCK_,  // non-blocking socket, nothing more to read now
        CLOSED,        // end of stream or a socket error
        MALFORMED,     // the stream cannot be trusted any more
    };
    // Reads what is needed for the current frame. On a blocking socket it
    // returns only FRAME_READY, CLOSED or MALFORMED.
    Result read(int fd);
    Frame take();

private:
    Frame mFrame;
    size_t mHave = 0;  // bytes of header + payload read so far
    bool mHeaderDone = false;
};

// Blocking read of one whole frame. DEAD_OBJECT when the stream ended or
// failed, BAD_VALUE when it is malformed.
status_t readFrame(int fd, Frame* out);

// Writes a frame made of a header and up to two payload parts, with `fds`
// attached (not closed here), blocking until all bytes are written.
// DEAD_OBJECT when the peer is gone.
status_t writeFrame(int fd, uint16_t type, const void* part1, size_t len1, const void* part2,
                    size_t len2, const int* fds = nullptr, size_t fdCount = 0);

// Writes bytes that already begin with their FrameHeader, blocking.
status_t writeAll(int fd, const uint8_t* data, size_t size, const int* fds, size_t fdCount);

// One sendmsg of `data` with `fds` attached, for non-blocking writers: the
// number of bytes written, 0 when the socket is full, -1 when it failed.
ssize_t sendSome(int fd, const uint8_t* data, size_t size, const int* fds, size_t fdCount);

}  // namespace transport
}  // namespace hardware
}  // namespace android
