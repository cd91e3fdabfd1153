#define LOG_TAG "hwbinder"

#include "TransportSocket.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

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
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 0022) != 0) {
        ALOGE("Refusing %s: not a private directory of uid %u", dir.c_str(),
              static_cast<unsigned>(geteuid()));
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

namespace {

// Control buffer large enough for the most descriptors one frame may carry.
union FdControl {
    cmsghdr align;
    char buf[CMSG_SPACE(sizeof(int) * kMaxFdsPerFrame)];
};

// One recvmsg into [data, data+len); received descriptors go to *fds.
// Returns bytes read, 0 at end of stream, -1 with errno on failure, -2 when
// the descriptors did not fit (the kernel closed the rest).
ssize_t recvSome(int fd, uint8_t* data, size_t len, std::vector<UniqueFd>* fds) {
    iovec iov{data, len};
    FdControl control;
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.buf;
    msg.msg_controllen = sizeof(control.buf);
    ssize_t n;
    do {
        n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const unsigned char* p = CMSG_DATA(c);
        for (size_t i = 0; i < count; i++) {
            int received;
            memcpy(&received, p + i * sizeof(int), sizeof(int));
            fds->emplace_back(received);
        }
    }
    if (msg.msg_flags & MSG_CTRUNC) return -2;
    return n;
}

}  // namespace

FrameReader::Result FrameReader::read(int fd) {
    for (;;) {
        uint8_t* dst;
        size_t want;
        if (!mHeaderDone) {
            dst = reinterpret_cast<uint8_t*>(&mFrame.header) + mHave;
            want = sizeof(FrameHeader) - mHave;
        } else {
            size_t got = mHave - sizeof(FrameHeader);
            dst = mFrame.payload.data() + got;
            want = mFrame.header.size - got;
        }
        if (want > 0) {
            ssize_t n = recvSome(fd, dst, want, &mFrame.fds);
            if (n == -2) return MALFORMED;
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) return WOULD_BLOCK_;
                return CLOSED;
            }
            if (n == 0) return CLOSED;
            mHave += static_cast<size_t>(n);
            if (mFrame.fds.size() > kMaxFdsPerFrame) return MALFORMED;
        }
        if (!mHeaderDone) {
            if (mHave < sizeof(FrameHeader)) continue;
            if (!headerIsValid(mFrame.header)) return MALFORMED;
            mHeaderDone = true;
            mFrame.payload.resize(mFrame.header.size);
        }
        if (mHave == sizeof(FrameHeader) + mFrame.header.size) {
            if (mFrame.fds.size() != mFrame.header.fdCount) return MALFORMED;
            return FRAME_READY;
        }
    }
}

Frame FrameReader::take() {
    Frame out = std::move(mFrame);
    mFrame = Frame();
    mHave = 0;
    mHeaderDone = false;
    return out;
}

status_t readFrame(int fd, Frame* out) {
    FrameReader reader;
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

ssize_t sendSome(int fd, const uint8_t* data, size_t size, const int* fds, size_t fdCount) {
    iovec iov{const_cast<uint8_t*>(data), size};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    FdControl control;
    if (fdCount > 0) {
        if (fdCount > kMaxFdsPerFrame) {
            errno = EINVAL;
            return -1;
        }
        msg.msg_control = control.buf;
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fdCount);
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fdCount);
        memcpy(CMSG_DATA(c), fds, sizeof(int) * fdCount);
    }
    ssize_t n;
    do {
        n = sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    return n;
}

status_t writeAll(int fd, const uint8_t* data, size_t size, const int* fds, size_t fdCount) {
    size_t done = 0;
    while (done < size) {
        iovec iov{const_cast<uint8_t*>(data + done), size - done};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        FdControl control;
        if (done == 0 && fdCount > 0) {
            if (fdCount > kMaxFdsPerFrame) return BAD_VALUE;
            msg.msg_control = control.buf;
            msg.msg_controllen = CMSG_SPACE(sizeof(int) * fdCount);
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * fdCount);
            memcpy(CMSG_DATA(c), fds, sizeof(int) * fdCount);
        }
        ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return DEAD_OBJECT;
        }
        done += static_cast<size_t>(n);
    }
    return OK;
}

status_t writeFrame(int fd, uint16_t type, const void* part1, size_t len1, const void* part2,
                    size_t len2, const int* fds, size_t fdCount) {
    if (len1 + len2 > kMaxFramePayload || fdCount > kMaxFdsPerFrame) return BAD_VALUE;
    std::vector<uint8_t> bytes(sizeof(FrameHeader) + len1 + len2);
    FrameHeader header{};
    header.magic = kFrameMagic;
    header.type = type;
    header.fdCount = static_cast<uint16_t>(fdCount);
    header.size = static_cast<uint32_t>(len1 + len2);
    memcpy(bytes.data(), &header, sizeof(header));
    if (len1 > 0) memcpy(bytes.data() + sizeof(header), part1, len1);
    if (len2 > 0) memcpy(bytes.data() + sizeof(header) + len1, part2, len2);
    return writeAll(fd, bytes.data(), bytes.size(), fds, fdCount);
}

}  // namespace transport
}  // namespace hardware
}  // namespace android
