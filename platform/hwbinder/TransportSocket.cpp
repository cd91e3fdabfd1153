#define LOG_TAG "hwbinder"

#include "TransportSocket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

#include <log/log.h>

namespace android {
namespace hardware {
namespace transport {

void UniqueFd::reset(int fd) {
    if (mFd >= 0) ::close(mFd);
    mFd = fd;
}

std::string brokerSocketPath() {
    const char* explicitPath = getenv("HWBINDER_SOCKET");
    if (explicitPath != nullptr && explicitPath[0] != '\0') return explicitPath;
    const char* runtimeDir = getenv("XDG_RUNTIME_DIR");
    if (runtimeDir != nullptr && runtimeDir[0] == '/') {
        return std::string(runtimeDir) + "/hwbinder/socket";
    }
    return "/tmp/hwbinder-" + std::to_string(getuid()) + "/socket";
}

status_t prepareSocketDirectory(const std::string& socketPath, bool create) {
    size_t slash = socketPath.rfind('/');
    std::string dir = (slash == std::string::npos) ? "." : socketPath.substr(0, slash);
    if (dir.empty()) dir = "/";
    if (create && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        ALOGE("Cannot create %s: %s", dir.c_str(), strerror(errno));
        return -errno;
    }
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) return -errno;
    std::string why;
    if (!S_ISDIR(st.st_mode)) {
        why = "it is not a directory";
    } else if (st.st_uid != geteuid()) {
        why = "it belongs to uid " + std::to_string(st.st_uid) + ", not to this user (uid " +
              std::to_string(geteuid()) + ")";
    } else if ((st.st_mode & 0022) != 0) {
        why = "others may write into it";
    }
    if (!why.empty()) {
        ALOGE("Refusing the socket directory %s: %s. Choose another with HWBINDER_SOCKET "
              "(a socket path in a directory of your own) or XDG_RUNTIME_DIR (your private "
              "runtime directory).",
              dir.c_str(), why.c_str());
        return PERMISSION_DENIED;
    }
    return OK;
}

int connectToBroker(const std::string& socketPath, status_t* error) {
    sockaddr_un addr{};
    if (socketPath.size() >= sizeof(addr.sun_path)) {
        *error = BAD_VALUE;
        return -1;
    }
    status_t dirStatus = prepareSocketDirectory(socketPath, false);
    if (dirStatus != OK) {
        *error = dirStatus;
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = -errno;
        return -1;
    }
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        *error = -errno;
        ::close(fd);
        return -1;
    }
    *error = OK;
    return fd;
}

bool getPeerCredentials(int fd, PeerCredentials* out) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) {
        return false;
    }
    out->pid = cred.pid;
    out->uid = cred.uid;
    out->gid = cred.gid;
    return true;
}

bool headerIsValid(const FrameHeader& header) {
    return header.magic == kFrameMagic && header.type >= FRAME_HELLO &&
           header.type <= FRAME_TYPE_LAST && header.size <= kMaxFramePayload &&
           header.fdCount <= kMaxFdsPerFrame && header.reserved == 0;
}

bool passCredentials(int fd) {
    int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) == 0;
}

namespace {

// Control buffer large enough for the most descriptors one frame may carry
// and the sender's credentials.
union FdControl {
    cmsghdr align;
    char buf[CMSG_SPACE(sizeof(int) * kMaxFdsPerFrame) + CMSG_SPACE(sizeof(ucred))];
};

// One recvmsg into [data, data+len); received descriptors go to *fds, the
// writer's credentials (when the kernel sent them) to *cred. Returns bytes
// read, 0 at end of stream, -1 with errno on failure. *truncated: the
// descriptors did not all arrive (this process has no room for more; the
// kernel closed the rest).
ssize_t recvSome(int fd, uint8_t* data, size_t len, std::vector<UniqueFd>* fds, int flags,
                 bool* truncated, bool* hasCred, PeerCredentials* cred) {
    iovec iov{data, len};
    FdControl control;
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.buf;
    msg.msg_controllen = sizeof(control.buf);
    ssize_t n;
    do {
        n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | flags);
    } while (n < 0 && errno == EINTR);
    *truncated = false;
    if (n < 0) return -1;
    *hasCred = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
            c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred u;
            memcpy(&u, CMSG_DATA(c), sizeof(u));
            cred->pid = u.pid;
            cred->uid = u.uid;
            cred->gid = u.gid;
            *hasCred = true;
            continue;
        }
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const unsigned char* p = CMSG_DATA(c);
        for (size_t i = 0; i < count; i++) {
            int received;
            memcpy(&received, p + i * sizeof(int), sizeof(int));
            fds->emplace_back(received);
        }
    }
    // The buffer has room for the most descriptors one sendmsg can carry,
    // and one recvmsg takes those of one sendmsg at most: a truncation
    // means this process's descriptor table is full.
    *truncated = (msg.msg_flags & MSG_CTRUNC) != 0;
    return n;
}

}  // namespace

namespace {

// What one recvmsg may fill: room for many small frames at once.
constexpr size_t kReadBufferSize = 16 * 1024;
// A frame with a larger payload is assembled in a buffer of its own, which
// starts at this size (or what has arrived) and doubles as the rest comes:
// frames up to it are read without a copy, a frame sent only in part holds
// at most this or twice what arrived.
constexpr size_t kOwnBufferPayload = 4096;
constexpr size_t kOwnBufferFirst = 256 * 1024;
static_assert(sizeof(FrameHeader) + kOwnBufferPayload <= kReadBufferSize,
              "a frame kept in the shared buffer fits into it");

}  // namespace

FrameBytes::FrameBytes(size_t size, size_t lead)
    : mBlock(size + lead > 0 ? new uint8_t[size + lead] : nullptr), mLead(lead), mSize(size) {}

FrameBytes::FrameBytes(FrameBytes&& o) noexcept
    : mBlock(std::move(o.mBlock)), mLead(o.mLead), mSize(o.mSize) {
    o.mLead = 0;
    o.mSize = 0;
}

FrameBytes& FrameBytes::operator=(FrameBytes&& o) noexcept {
    if (this != &o) {
        mBlock = std::move(o.mBlock);
        mLead = o.mLead;
        mSize = o.mSize;
        o.mLead = 0;
        o.mSize = 0;
    }
    return *this;
}

bool FrameBytes::operator==(const std::vector<uint8_t>& other) const {
    return mSize == other.size() && (mSize == 0 || memcmp(data(), other.data(), mSize) == 0);
}

std::unique_ptr<uint8_t[]> FrameBytes::release() {
    mLead = 0;
    mSize = 0;
    return std::move(mBlock);
}

size_t FrameReader::leadFor(const FrameHeader& header, const uint8_t* payload, size_t have) const {
    size_t lead = 0;
    if (mOptions & ALIGN_PARCELS) {
        // The buffer area follows the parcel header (32 bytes), the data
        // stream and the object table (padded to 8): it is 8-aligned when
        // the byte form starts 8-aligned and the data stream's size is a
        // multiple of 8, and 4 bytes off when it is 4 more. Blocks are
        // 8-aligned and both fixed parts in front of the form are multiples of 8.
        size_t prefix = 0;
        if (header.type == FRAME_TRANSACTION) prefix = sizeof(ChannelTransaction);
        if (header.type == FRAME_REPLY) prefix = sizeof(ChannelReplyHeader);
        static_assert(sizeof(ChannelTransaction) % 8 == 0 && sizeof(ChannelReplyHeader) % 8 == 0,
                      "the byte form follows the fixed part at an 8-byte boundary");
        uint32_t dataSize = 0;
        if (prefix > 0 && have >= prefix + 2 * sizeof(uint32_t)) {
            memcpy(&dataSize, payload + prefix + sizeof(uint32_t), sizeof(dataSize));
            lead = dataSize % 8;  // 0 or 4 for any form that can be valid
        }
    }
    return lead;
}

void FrameReader::growLarge() {
    const size_t cap = mFrame.payload.size();
    const size_t want = std::min<size_t>(mFrame.header.size, std::max(cap * 2, kOwnBufferFirst));
    FrameBytes bigger(want, mLargeLead);
    memcpy(bigger.data(), mFrame.payload.data(), mLargeHave);
    mFrame.payload = std::move(bigger);
}

size_t FrameReader::claimableFds(size_t want, bool* lost) {
    *lost = false;
    if (want > 0 && !mLostAt.empty() && mLostAt.front() < mFdsTaken + want) {
        // This frame's descriptors were cut short at the mark.
        const size_t have = static_cast<size_t>(mLostAt.front() - mFdsTaken);
        mLostAt.erase(mLostAt.begin());
        *lost = true;
        return have;
    }
    return want;
}

void FrameReader::takeSender(size_t frameBytes) {
    mFrame.hasSender = false;
    for (const SenderStretch& s : mSenders) {
        if (s.start > mStreamPos) break;
        mFrame.hasSender = true;
        mFrame.sender = s.cred;
    }
    mStreamPos += frameBytes;
    // Stretches that end before the next frame are of no use any more.
    size_t drop = 0;
    while (drop + 1 < mSenders.size() && mSenders[drop + 1].start <= mStreamPos) drop++;
    mSenders.erase(mSenders.begin(), mSenders.begin() + static_cast<ptrdiff_t>(drop));
}

void FrameReader::reset() {
    mSenders.clear();
    mStreamPos = 0;
    mStart = mEnd = 0;
    mFds.clear();
    mFrame = Frame();
    mLarge = false;
    mLargeHave = 0;
    mReady = false;
    mLostAt.clear();
    mFdsTaken = 0;
}

FrameReader::Result FrameReader::finish() {
    bool lost = false;
    const size_t want = claimableFds(mFrame.header.fdCount, &lost);
    if (mFds.size() < want) return MALFORMED;
    mFrame.fds.reserve(want);
    for (size_t i = 0; i < want; i++) mFrame.fds.push_back(std::move(mFds[i]));
    mFds.erase(mFds.begin(), mFds.begin() + static_cast<ptrdiff_t>(want));
    mFdsTaken += want;
    mFrame.fdsLost = lost;
    mLarge = false;
    mReady = true;
    return FRAME_READY;
}

FrameReader::Result FrameReader::checkWaitingFds(size_t allowed) {
    return mFds.size() > allowed ? MALFORMED : WOULD_BLOCK_;
}

FrameReader::Result FrameReader::next() {
    if (mReady) return FRAME_READY;
    if (mLarge) {
        if (mLargeHave < mFrame.header.size) return checkWaitingFds(mFrame.header.fdCount);
        return finish();
    }
    const size_t avail = mEnd - mStart;
    if (avail < sizeof(FrameHeader)) {
        // Descriptors come with the first byte of their frame.
        return checkWaitingFds(avail > 0 ? mMaxFds : 0);
    }
    uint8_t* at = mBuf.get() + mStart;
    FrameHeader header;
    memcpy(&header, at, sizeof(header));
    if (!headerIsValid(header) || header.size > mMaxPayload || header.fdCount > mMaxFds) {
        return MALFORMED;
    }
    const size_t total = sizeof(FrameHeader) + header.size;
    if (avail >= total) {
        takeSender(total);
        mFrame.header = header;
        mFrame.payload = FrameBytes(header.size, leadFor(header, at + sizeof(FrameHeader), header.size));
        if (header.size > 0) memcpy(mFrame.payload.data(), at + sizeof(FrameHeader), header.size);
        mStart += total;
        if (mStart == mEnd) mStart = mEnd = 0;
        return finish();
    }
    if (header.size > kOwnBufferPayload) {
        // Read the rest straight into the frame's own buffer, made for what
        // has arrived (and a first share of the rest), not what is claimed.
        takeSender(total);
        mFrame.header = header;
        mLargeHave = avail - sizeof(FrameHeader);
        mLargeLead = leadFor(header, at + sizeof(FrameHeader), mLargeHave);
        mFrame.payload = FrameBytes(
                std::min<size_t>(header.size, std::max(mLargeHave, kOwnBufferFirst)), mLargeLead);
        memcpy(mFrame.payload.data(), at + sizeof(FrameHeader), mLargeHave);
        mStart = mEnd = 0;
        mLarge = true;
        return checkWaitingFds(header.fdCount);
    }
    if (kReadBufferSize - mStart < total) {
        // Make room behind the frame's start for the rest of it.
        memmove(mBuf.get(), at, avail);
        mStart = 0;
        mEnd = avail;
    }
    return checkWaitingFds(header.fdCount);
}

size_t FrameReader::exactWant() const {
    const size_t avail = mEnd - mStart;
    if (avail < sizeof(FrameHeader)) return sizeof(FrameHeader) - avail;
    FrameHeader header;
    memcpy(&header, mBuf.get() + mStart, sizeof(header));
    return sizeof(FrameHeader) + header.size - avail;
}

FrameReader::Result FrameReader::receive(int fd, bool dontWait) {
    uint8_t* dst;
    size_t len;
    if (mLarge) {
        if (mLargeHave == mFrame.payload.size()) growLarge();
        dst = mFrame.payload.data() + mLargeHave;
        len = mFrame.payload.size() - mLargeHave;
    } else {
        if (mBuf == nullptr) mBuf.reset(new uint8_t[kReadBufferSize]);
        if (mStart > 0 && mStart == mEnd) mStart = mEnd = 0;
        if (mEnd == kReadBufferSize) {
            memmove(mBuf.get(), mBuf.get() + mStart, mEnd - mStart);
            mEnd -= mStart;
            mStart = 0;
        }
        dst = mBuf.get() + mEnd;
        len = kReadBufferSize - mEnd;
        if (mOptions & EXACT) len = std::min(len, exactWant());
    }
    if (len == 0) return RECEIVED;  // a whole frame is waiting in next()
    if (!dontWait && (mOptions & POLL_BEFORE_WAIT) != 0) {
        pollfd p{fd, POLLIN, 0};
        int ready;
        do {
            ready = poll(&p, 1, -1);
        } while (ready < 0 && errno == EINTR);
        // Whatever poll() saw (input, the end, an error), recvmsg tells.
    }
    bool truncated = false;
    bool hasCred = false;
    PeerCredentials cred;
    ssize_t n = recvSome(fd, dst, len, &mFds, dontWait ? MSG_DONTWAIT : 0, &truncated, &hasCred,
                         &cred);
    if (truncated) mLostAt.push_back(mFdsTaken + mFds.size());
    if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? WOULD_BLOCK_ : CLOSED;
    if (n == 0) return CLOSED;
    mReceived += static_cast<uint64_t>(n);
    // The rest of a large frame belongs to the frame's sender, known already.
    if (hasCred && !mLarge) {
        const uint64_t at = mStreamPos + (mEnd - mStart);
        const bool same = !mSenders.empty() && mSenders.back().cred.pid == cred.pid &&
                          mSenders.back().cred.uid == cred.uid &&
                          mSenders.back().cred.gid == cred.gid;
        if (!same) mSenders.push_back(SenderStretch{at, cred});
    }
    if (mLarge) {
        mLargeHave += static_cast<size_t>(n);
    } else {
        mEnd += static_cast<size_t>(n);
    }
    // A frame claims at most kMaxFdsPerFrame; one recvmsg brings the
    // descriptors of at most one frame.
    if (mFds.size() > 2 * kMaxFdsPerFrame) return MALFORMED;
    return RECEIVED;
}

FrameReader::Result FrameReader::read(int fd) {
    for (;;) {
        Result r = next();
        if (r != WOULD_BLOCK_) return r;
        r = receive(fd);
        if (r != RECEIVED) return r;
    }
}

Frame FrameReader::take() {
    Frame out = std::move(mFrame);
    mFrame = Frame();
    mReady = false;
    return out;
}

status_t readFrame(int fd, Frame* out) {
    FrameReader reader(FrameReader::EXACT);
    switch (reader.read(fd)) {
        case FrameReader::FRAME_READY:
            *out = reader.take();
            return OK;
        case FrameReader::MALFORMED:
            return BAD_VALUE;
        default:
            return DEAD_OBJECT;
    }
}

namespace {

// Fills `msg` with `fdCount` descriptors in `control`. False when too many.
bool attachFds(msghdr* msg, FdControl* control, const int* fds, size_t fdCount) {
    if (fdCount == 0) return true;
    if (fdCount > kMaxFdsPerFrame) return false;
    msg->msg_control = control->buf;
    msg->msg_controllen = CMSG_SPACE(sizeof(int) * fdCount);
    cmsghdr* c = CMSG_FIRSTHDR(msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fdCount);
    memcpy(CMSG_DATA(c), fds, sizeof(int) * fdCount);
    return true;
}

// Drops the first `n` bytes of an iovec array in place; returns the new start.
iovec* advance(iovec* iov, int* iovcnt, size_t n) {
    while (*iovcnt > 0 && n >= iov->iov_len) {
        n -= iov->iov_len;
        iov++;
        (*iovcnt)--;
    }
    if (*iovcnt > 0) {
        iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + n;
        iov->iov_len -= n;
    }
    return iov;
}

}  // namespace

ssize_t sendSome(int fd, const iovec* iov, int iovcnt, const int* fds, size_t fdCount) {
    msghdr msg{};
    msg.msg_iov = const_cast<iovec*>(iov);
    msg.msg_iovlen = static_cast<size_t>(iovcnt);
    FdControl control;
    if (!attachFds(&msg, &control, fds, fdCount)) {
        errno = EINVAL;
        return -1;
    }
    ssize_t n;
    do {
        n = sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    return n;
}

ssize_t sendSome(int fd, const uint8_t* data, size_t size, const int* fds, size_t fdCount) {
    iovec iov{const_cast<uint8_t*>(data), size};
    return sendSome(fd, &iov, 1, fds, fdCount);
}

status_t writeAllv(int fd, iovec* iov, int iovcnt, const int* fds, size_t fdCount) {
    bool first = true;
    while (iovcnt > 0) {
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<size_t>(iovcnt);
        FdControl control;
        if (first && !attachFds(&msg, &control, fds, fdCount)) return BAD_VALUE;
        ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return DEAD_OBJECT;
        }
        first = false;  // the kernel took the descriptors with the first byte
        iov = advance(iov, &iovcnt, static_cast<size_t>(n));
    }
    return OK;
}

status_t writeAll(int fd, const uint8_t* data, size_t size, const int* fds, size_t fdCount) {
    iovec iov{const_cast<uint8_t*>(data), size};
    return writeAllv(fd, &iov, size > 0 ? 1 : 0, fds, fdCount);
}

status_t writeFrame(int fd, uint16_t type, const void* part1, size_t len1, const void* part2,
                    size_t len2, const int* fds, size_t fdCount) {
    if (len1 + len2 > kMaxFramePayload || fdCount > kMaxFdsPerFrame) return BAD_VALUE;
    FrameHeader header{};
    header.magic = kFrameMagic;
    header.type = type;
    header.fdCount = static_cast<uint16_t>(fdCount);
    header.size = static_cast<uint32_t>(len1 + len2);
    iovec iov[3];
    int count = 0;
    iov[count++] = iovec{&header, sizeof(header)};
    if (len1 > 0) iov[count++] = iovec{const_cast<void*>(part1), len1};
    if (len2 > 0) iov[count++] = iovec{const_cast<void*>(part2), len2};
    return writeAllv(fd, iov, count, fds, fdCount);
}

}  // namespace transport
}  // namespace hardware
}  // namespace android
