#define LOG_TAG "hwbroker"

// The public Broker: its limits parsed from text, construction (the epoll
// set, the wake-up event, the reserve descriptor), listening on the socket
// path under the lock that keeps a second broker off it, removing the
// socket file, and run/stop/adopt, which hand over to Broker::State.
//
// Everything the event loop does is State's (BrokerState.h names the file
// of each part); run() and pollOnce() only hand the calling thread to it.

#include "Broker.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include <log/log.h>

#include "BrokerState.h"

namespace android {
namespace hardware {
namespace broker {

status_t BrokerLimits::parse(const std::string& text, BrokerLimits* out) {
    struct Named {
        const char* name;
        size_t BrokerLimits::*field;
    };
    static const Named kNamed[] = {
            {"maxConnectionsPerProcess", &BrokerLimits::maxConnectionsPerProcess},
            {"maxIncompleteConnections", &BrokerLimits::maxIncompleteConnections},
            {"maxIncompletePerPid", &BrokerLimits::maxIncompletePerPid},
            {"helloTimeoutMs", &BrokerLimits::helloTimeoutMs},
            {"maxFramesPerTurn", &BrokerLimits::maxFramesPerTurn},
            {"maxReadPerTurn", &BrokerLimits::maxReadPerTurn},
            {"maxAcceptsPerTurn", &BrokerLimits::maxAcceptsPerTurn},
            {"maxRefusedInARow", &BrokerLimits::maxRefusedInARow},
            {"maxOutputBacklog", &BrokerLimits::maxOutputBacklog},
            {"maxIncomingBytesPerProcess", &BrokerLimits::maxIncomingBytesPerProcess},
            {"maxOutgoingBytesPerProcess", &BrokerLimits::maxOutgoingBytesPerProcess},
            {"maxOutgoingFdsPerProcess", &BrokerLimits::maxOutgoingFdsPerProcess},
            {"maxChannelsPerProcess", &BrokerLimits::maxChannelsPerProcess},
            {"maxChannelsBetween", &BrokerLimits::maxChannelsBetween},
            {"maxTicketsPerChannel", &BrokerLimits::maxTicketsPerChannel},
    };
    BrokerLimits result = *out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(at, end - at);
        at = end + 1;
        if (item.empty()) continue;
        const size_t eq = item.find('=');
        if (eq == std::string::npos) return BAD_VALUE;
        const std::string name = item.substr(0, eq);
        const std::string value = item.substr(eq + 1);
        char* rest = nullptr;
        errno = 0;
        unsigned long long v = value.empty() ? 0 : strtoull(value.c_str(), &rest, 10);
        if (value.empty() || errno != 0 || *rest != '\0' || value[0] == '-') return BAD_VALUE;
        auto it = std::find_if(std::begin(kNamed), std::end(kNamed),
                               [&name](const Named& n) { return name == n.name; });
        if (it == std::end(kNamed)) return BAD_VALUE;
        result.*(it->field) = static_cast<size_t>(v);
    }
    *out = result;
    return OK;
}

Broker::Broker(const BrokerLimits& limits) : mState(new State()) {
    mState->limits = limits;
    mState->epoll.reset(epoll_create1(EPOLL_CLOEXEC));
    mState->wake.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    mState->reserveFd.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (mState->epoll.ok() && mState->wake.ok()) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kWakeTag;
        epoll_ctl(mState->epoll.get(), EPOLL_CTL_ADD, mState->wake.get(), &ev);
    }
}

Broker::~Broker() {
    removeSocket();
    // A process record and its connections refer to each other; break that
    // so that a broker destroyed with processes still connected (one
    // embedded in a test or a fuzzer) frees them and closes their sockets.
    for (auto& entry : mState->processes) {
        entry.second->lifeline.reset();
        entry.second->threads.clear();
    }
    for (auto& entry : mState->conns) entry.second->proc.reset();
    std::lock_guard<std::mutex> lock(mState->adoptLock);
    for (int fd : mState->adoptQueue) close(fd);
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes the lock file `path` for as long as *out stays open: ALREADY_EXISTS
// when another broker holds it. A broker that ends removes its lock file
// while it still holds it, so a lock taken on a file that is no longer the
// one at `path` counts for nothing and is taken again.
status_t lockPath(const std::string& path, UniqueFd* out) {
    for (;;) {
        int fd;
        do {
            fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return -errno;
        UniqueFd owned(fd);
        int rc;
        do {
            rc = flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) return errno == EWOULDBLOCK ? ALREADY_EXISTS : -errno;
        struct stat held, now;
        if (fstat(fd, &held) != 0) return -errno;
        if (stat(path.c_str(), &now) == 0 && sameFile(held, now)) {
            *out = std::move(owned);
            return OK;
        }
    }
}

}  // namespace

status_t Broker::listen(const std::string& socketPath) {
    sockaddr_un addr{};
    if (socketPath.empty() || socketPath.size() >= sizeof(addr.sun_path)) return BAD_VALUE;
    status_t status = prepareSocketDirectory(socketPath, true);
    if (status != OK) return status;
    // One broker per path: two listening on one socket file would leave one
    // of them unreachable. The lock beside the socket is held for the
    // broker's life (removeSocket lets it go).
    const std::string lockFile = socketPath + ".lock";
    UniqueFd lock;
    status = lockPath(lockFile, &lock);
    if (status == ALREADY_EXISTS) {
        ALOGE("Another broker serves %s (it holds %s)", socketPath.c_str(), lockFile.c_str());
    }
    if (status != OK) return status;
    // A socket file left by a broker that is gone is replaced; a live one is not.
    struct stat st;
    if (lstat(socketPath.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return ALREADY_EXISTS;
        status_t err;
        int probe = connectToBroker(socketPath, &err);
        if (probe >= 0) {
            close(probe);
            return ALREADY_EXISTS;
        }
        unlink(socketPath.c_str());
    }
    // Bound and listening under a temporary name in the same directory, and
    // only then renamed into place: a client that finds the socket can always
    // connect (a socket file that exists before listen() refuses connections).
    const size_t slash = socketPath.rfind('/');
    const std::string temporary =
        (slash == std::string::npos ? std::string() : socketPath.substr(0, slash + 1)) + ".bind-" +
        std::to_string(getpid());
    if (temporary.size() >= sizeof(addr.sun_path)) return BAD_VALUE;
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.ok()) return -errno;
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, temporary.c_str(), temporary.size() + 1);
    unlink(temporary.c_str());
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return -errno;
    struct stat bound;
    if (lstat(temporary.c_str(), &bound) != 0 || chmod(temporary.c_str(), 0600) != 0 ||
        ::listen(fd.get(), 128) != 0 || rename(temporary.c_str(), socketPath.c_str()) != 0) {
        status = -errno;
        unlink(temporary.c_str());
        return status;
    }
    mState->listenFd = std::move(fd);
    mState->socketPath = socketPath;
    mState->socketDev = bound.st_dev;
    mState->socketIno = bound.st_ino;
    mState->pathLock = std::move(lock);
    mState->lockPath = lockFile;
    return OK;
}

void Broker::startAccepting() {
    mState->acceptRequested = true;
    uint64_t one = 1;
    (void)!write(mState->wake.get(), &one, sizeof(one));
}

void Broker::removeSocket() {
    State& s = *mState;
    struct stat st;
    // Only the socket file this broker bound: the path may hold another's by now.
    if (!s.socketPath.empty() && lstat(s.socketPath.c_str(), &st) == 0 &&
        st.st_dev == s.socketDev && st.st_ino == s.socketIno) {
        unlink(s.socketPath.c_str());
    }
    s.socketPath.clear();
    if (s.pathLock.ok()) {
        // Removed while still held; see lockPath.
        struct stat held;
        if (fstat(s.pathLock.get(), &held) == 0 && stat(s.lockPath.c_str(), &st) == 0 &&
            sameFile(held, st)) {
            unlink(s.lockPath.c_str());
        }
        s.pathLock.reset();
    }
}

void Broker::adoptTrustedConnection(int fd) {
    {
        std::lock_guard<std::mutex> lock(mState->adoptLock);
        mState->adoptQueue.push_back(fd);
    }
    uint64_t one = 1;
    (void)!write(mState->wake.get(), &one, sizeof(one));
}

void Broker::stop() {
    mState->stopRequested = true;
    uint64_t one = 1;
    (void)!write(mState->wake.get(), &one, sizeof(one));
}

int Broker::pollOnce(int timeoutMs) {
    State& s = *mState;
    if (!s.epoll.ok() || !s.wake.ok()) return NO_INIT;
    return s.pollOnce(timeoutMs);
}

status_t Broker::run() {
    State& s = *mState;
    if (!s.epoll.ok() || !s.wake.ok()) return NO_INIT;
    s.adoptQueued();
    while (!s.stopRequested) {
        int n = s.pollOnce(-1);
        if (n < 0) return n;
    }
    return OK;
}

}  // namespace broker
}  // namespace hardware
}  // namespace android
