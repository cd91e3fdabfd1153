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
#include <sys/uio.h>

#include <memory>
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
// or when others may write into it; the error logged then names the
// directory, why, and how to choose another.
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

// The payload bytes of a received frame, in a block of their own that is
// not zero-filled when made. The payload may begin a few bytes into the
// block (`lead`), so that a parcel's buffer area inside it lands on an
// 8-byte boundary (FrameReader::ALIGN_PARCELS) and can be used in place.
class FrameBytes {
public:
    FrameBytes() = default;
    // `size` bytes, left as they are (uninitialised), `lead` bytes into the block.
    explicit FrameBytes(size_t size, size_t lead = 0);
    FrameBytes(FrameBytes&& o) noexcept;
    FrameBytes& operator=(FrameBytes&& o) noexcept;

    uint8_t* data() { return mBlock.get() + mLead; }
    const uint8_t* data() const { return mBlock.get() + mLead; }
    size_t size() const { return mSize; }
    bool empty() const { return mSize == 0; }
    uint8_t* begin() { return data(); }
    uint8_t* end() { return data() + mSize; }
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + mSize; }
    bool operator==(const std::vector<uint8_t>& other) const;
    // Gives the block away (data() lay `lead` bytes into it); empty afterwards.
    std::unique_ptr<uint8_t[]> release();

private:
    std::unique_ptr<uint8_t[]> mBlock;
    size_t mLead = 0;
    size_t mSize = 0;
};

// A frame as received: header, payload and the descriptors that came with it
// (owned; closed unless taken out). On a socket with SO_PASSCRED set (see
// passCredentials) `sender` holds the ids the kernel reported for the
// frame's first byte: the writer's ids when it wrote the frame.
struct Frame {
    FrameHeader header{};
    FrameBytes payload;
    std::vector<UniqueFd> fds;
    bool hasSender = false;
    PeerCredentials sender;
    // The receiver ran out of descriptors while this frame's arrived: `fds`
    // holds fewer than header.fdCount (the kernel closed the rest). The
    // sender is not at fault; the frame cannot be carried out.
    bool fdsLost = false;
};

// Asks the kernel to report the writer's current ids with the bytes read
// from `fd` (SO_PASSCRED). False when it cannot.
bool passCredentials(int fd);

// Checks what a header alone can tell: magic, known type, size and
// descriptor limits, reserved zero.
bool headerIsValid(const FrameHeader& header);

// Reads frames from one connection, for blocking and non-blocking sockets
// alike, with as few system calls as the stream allows.
//
// What one recvmsg returns goes into a buffer of the connection's own, and
// every whole frame in it is taken out without reading again; a frame whose
// payload is larger than a few pages gets a buffer of its own, into which
// the rest of it is read directly; that buffer grows as the bytes arrive
// (doubling), so a frame sent only in part holds about what was sent, not
// what its header claims. Descriptors are kept in the order they
// arrived: the kernel hands a frame's descriptors over together with the
// frame's first byte, so a frame takes its `fdCount` from the front once it
// is whole. A frame that finds fewer waiting, or descriptors that no frame
// in the buffer can claim, make the stream malformed. When the receiving
// process has no descriptor left, the kernel truncates what it hands over
// (MSG_CTRUNC): the frame those descriptors belonged to is delivered with
// `fdsLost` set and the stream goes on.
//
// On a socket with SO_PASSCRED the kernel never returns bytes of writers
// with different ids from one recvmsg; the reader remembers the ids of each
// stretch it received, and each frame gets those of its first byte.
//
// An EXACT reader (for handshakes, where the connection changes hands
// afterwards) never reads past the end of the frame it assembles.
//
// One connection and one thread at a time.
class FrameReader {
public:
    enum Result {
        FRAME_READY,   // take() gives the frame
        WOULD_BLOCK_,  // non-blocking socket, nothing more to read now
        CLOSED,        // end of stream or a socket error
        MALFORMED,     // the stream cannot be trusted any more
        RECEIVED,      // receive(): bytes arrived; next() may have frames
    };
    enum Options : unsigned {
        // Never reads past the end of the frame being assembled.
        EXACT = 0x1,
        // A process's reader: the payload of a TRANSACTION or REPLY is placed
        // so that the buffer area of the parcel inside it is 8-byte aligned.
        ALIGN_PARCELS = 0x2,
        // For a blocking socket without a receive timeout: waits for input
        // in poll() before it reads. A thread asleep in recvmsg is also woken
        // when its peer reads what the thread wrote (write space), for
        // nothing; poll() wakes it only for input.
        POLL_BEFORE_WAIT = 0x4,
    };
    explicit FrameReader(unsigned options = 0) : mOptions(options) {}
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // Frames larger than `maxPayload` or claiming more than `maxFds`
    // descriptors make the stream malformed (a connection that may send
    // only small frames so far). Defaults: the wire's limits.
    void setLimits(uint32_t maxPayload, uint32_t maxFds) {
        mMaxPayload = maxPayload;
        mMaxFds = maxFds;
    }

    // The next whole frame out of what has arrived, without reading:
    // FRAME_READY, WOULD_BLOCK_ (what is there is not a whole frame) or
    // MALFORMED.
    Result next();
    // One recvmsg into the buffer: RECEIVED, WOULD_BLOCK_, CLOSED or
    // MALFORMED. `dontWait`: does not block even on a blocking socket.
    Result receive(int fd, bool dontWait = false);
    // next(), reading whenever it needs more. On a blocking socket it
    // returns only FRAME_READY, CLOSED or MALFORMED; on a non-blocking one
    // WOULD_BLOCK_ once the kernel has nothing more.
    Result read(int fd);
    Frame take();
    // Whether bytes of a frame not yet taken are held.
    bool holdsBytes() const { return mLarge || mEnd > mStart; }
    // Whether a frame with a buffer of its own is being read (the rest of it
    // usually follows at once: the sender wrote it in one go).
    bool assemblingLargeFrame() const { return mLarge && !mReady; }
    // Forgets everything held (after the connection changed).
    void reset();
    // What the reader holds beyond its fixed buffer: the block of a frame
    // being assembled (or ready), and descriptors received and not taken.
    size_t heldBytes() const { return mFrame.payload.size(); }
    size_t heldFds() const { return mFds.size() + mFrame.fds.size(); }
    // Payload bytes received so far, in all.
    uint64_t received() const { return mReceived; }

private:
    Result finish();
    // MALFORMED when more descriptors wait than the frame being assembled
    // may carry; otherwise WOULD_BLOCK_.
    Result checkWaitingFds(size_t allowed);
    // The bytes one recvmsg may take at most, in exact mode.
    size_t exactWant() const;
    // Gives mFrame the sender of the byte at mStreamPos and moves mStreamPos
    // `frameBytes` on, past the frame.
    void takeSender(size_t frameBytes);
    // Where the payload of a frame whose first `have` payload bytes are at
    // `payload` begins in its block.
    size_t leadFor(const FrameHeader& header, const uint8_t* payload, size_t have) const;
    // Makes room in a large frame's block for more of its payload.
    void growLarge();
    // How many descriptors the frame being finished may take, and whether
    // some of its descriptors were lost (a truncation mark lies in its range).
    size_t claimableFds(size_t want, bool* lost);

    const unsigned mOptions;
    std::unique_ptr<uint8_t[]> mBuf;
    size_t mStart = 0;  // unparsed bytes are [mStart, mEnd)
    size_t mEnd = 0;
    std::vector<UniqueFd> mFds;  // received, not yet claimed by a frame
    Frame mFrame;                // the frame being assembled in its own buffer, or ready
    bool mLarge = false;         // mFrame.payload is being read into directly
    size_t mLargeHave = 0;       // payload bytes of mFrame read so far
    bool mReady = false;         // mFrame is whole and not yet taken
    // Who wrote which bytes: each stretch of the stream by where it starts
    // (a count of bytes since the reader began), oldest first; mStreamPos
    // is where the next frame starts.
    struct SenderStretch {
        uint64_t start;
        PeerCredentials cred;
    };
    std::vector<SenderStretch> mSenders;
    uint64_t mStreamPos = 0;
    size_t mLargeLead = 0;       // where the payload begins in mFrame's block
    uint32_t mMaxPayload = kMaxFramePayload;
    uint32_t mMaxFds = kMaxFdsPerFrame;
    uint64_t mReceived = 0;
    // Descriptor truncations: positions in the stream of descriptors (counted
    // from the first ever received) at which the kernel dropped some.
    uint64_t mFdsTaken = 0;  // descriptors handed to frames (or dropped) so far
    std::vector<uint64_t> mLostAt;
};

// Blocking read of one whole frame that reads nothing past it (an exact
// FrameReader), for connections whose next bytes another reader takes.
// DEAD_OBJECT when the stream ended or failed, BAD_VALUE when it is malformed.
status_t readFrame(int fd, Frame* out);

// Writes a frame made of a header and up to two payload parts (gathered by
// the kernel, not copied here), with `fds` attached (not closed here),
// blocking until all bytes are written. DEAD_OBJECT when the peer is gone.
status_t writeFrame(int fd, uint16_t type, const void* part1, size_t len1, const void* part2,
                    size_t len2, const int* fds = nullptr, size_t fdCount = 0);

// Writes everything `iov` describes (the array is used up), with `fds`
// attached to the first byte, blocking. DEAD_OBJECT when the peer is gone.
status_t writeAllv(int fd, iovec* iov, int iovcnt, const int* fds, size_t fdCount);

// Writes bytes that already begin with their FrameHeader, blocking.
status_t writeAll(int fd, const uint8_t* data, size_t size, const int* fds, size_t fdCount);

// One sendmsg of `iov` with `fds` attached, for non-blocking writers: the
// number of bytes written, 0 when the socket is full, -1 when it failed.
ssize_t sendSome(int fd, const iovec* iov, int iovcnt, const int* fds, size_t fdCount);
ssize_t sendSome(int fd, const uint8_t* data, size_t size, const int* fds, size_t fdCount);

}  // namespace transport
}  // namespace hardware
}  // namespace android
