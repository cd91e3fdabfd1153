// ProcessState: the process's connection to the broker, its handle and node
// tables and its thread pool. See TransportClient.h for the state and its
// locking.
#define LOG_TAG "hwbinder"

#include <hwbinder/ProcessState.h>

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <hwbinder/IPCThreadState.h>
#include <log/log.h>

#include "ChannelServer.h"
#include "TransportClient.h"
#include "TransportWire.h"

namespace android {
namespace hardware {

using namespace ::android::hardware::transport;

namespace {

// How long the broker may take to answer HELLO/ATTACH before the peer at
// the socket path is taken to be something else.
constexpr int kHandshakeTimeoutSeconds = 10;
// A thread's connection turned away at once is tried this many times in
// all, after a pause that doubles from kAttachRetryPause (about 1 s in all).
constexpr int kAttachAttempts = 10;
constexpr std::chrono::milliseconds kAttachRetryPause{2};
constexpr std::chrono::seconds kAttachRetryIfFasterThan{1};

ProcessState* gProcess = nullptr;
std::mutex gConnectorLock;
std::function<int()> gConnector;

// Names the calling thread as pool thread `n` (the kernel keeps 15 characters).
void nameThread(uint32_t n) {
    std::string name = "HwBinder:" + std::to_string(getpid()) + "_" + std::to_string(n);
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

void setReceiveTimeout(int fd, int seconds) {
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

// Sends HELLO or ATTACH and reads the answer. OK when the broker accepted.
status_t handshake(int fd, uint16_t type, uint64_t secret, uint64_t* secretOut) {
    HelloRequest req{kProtocolVersion, 0, secret};
    status_t status = writeFrame(fd, type, &req, sizeof(req), nullptr, 0);
    if (status != OK) return status;
    setReceiveTimeout(fd, kHandshakeTimeoutSeconds);
    Frame f;
    status = readFrame(fd, &f);
    setReceiveTimeout(fd, 0);
    if (status != OK) return status;
    uint16_t expected = (type == FRAME_HELLO) ? FRAME_HELLO_REPLY : FRAME_ATTACH_REPLY;
    HelloReply reply;
    if (f.header.type != expected || f.payload.size() != sizeof(reply)) return BAD_VALUE;
    memcpy(&reply, f.payload.data(), sizeof(reply));
    if (reply.status != OK) return reply.status;
    if (secretOut != nullptr) *secretOut = reply.secret;
    return OK;
}

}  // namespace

// --- Internal ----------------------------------------------------------------

status_t ProcessState::Internal::ensureConnected() {
    std::lock_guard<std::mutex> guard(lock);
    if (link == Link::CONNECTED) return OK;
    if (link == Link::LOST) return DEAD_OBJECT;
    status_t error = OK;
    int fd;
    if (connector) {
        fd = connector();
        if (fd < 0) error = NO_INIT;
    } else {
        fd = connectToBroker(brokerSocketPath(), &error);
    }
    if (fd < 0) return error;
    UniqueFd owned(fd);
    uint64_t newSecret = 0;
    status_t status = handshake(fd, FRAME_HELLO, 0, &newSecret);
    if (status != OK) {
        ALOGW("The broker refused this process: %s", statusToString(status).c_str());
        return status;
    }
    lifeline = std::move(owned);
    server->watchLifeline(fd);
    secret = newSecret;
    link = Link::CONNECTED;
    return OK;
}

int ProcessState::Internal::attachConnection(uint64_t* generationOut, status_t* error) {
    status_t status = ensureConnected();
    if (status != OK) {
        *error = status;
        return -1;
    }
    uint64_t mySecret;
    std::function<int()> factory;
    {
        std::lock_guard<std::mutex> guard(lock);
        mySecret = secret;
        *generationOut = generation;
        factory = connector;
    }
    for (int attempt = 1;; attempt++) {
        const auto start = std::chrono::steady_clock::now();
        int fd;
        if (factory) {
            fd = factory();
            *error = NO_INIT;
        } else {
            fd = connectToBroker(brokerSocketPath(), error);
        }
        if (fd >= 0) {
            status = handshake(fd, FRAME_ATTACH, mySecret, nullptr);
            if (status == OK) {
                *error = OK;
                return fd;
            }
            ::close(fd);
            *error = status;
        }
        // A broker that turned the connection away at once (it holds as
        // many of this process's connections waiting for their handshake
        // as it allows, say, when many threads start together) is asked
        // again a little later; one that did not answer in time is not.
        const bool quick = std::chrono::steady_clock::now() - start < kAttachRetryIfFasterThan;
        if (!quick || attempt == kAttachAttempts || checkBrokerGone(0)) break;
        std::this_thread::sleep_for(kAttachRetryPause * (1 << (attempt - 1)));
    }
    // This attempt failed (no connection, a refusal, no answer in time).
    // Only a broker that closed this process's lifeline is gone for good; a
    // broker that is slow or short of connections may take the next one.
    if (checkBrokerGone(kBrokerGoneWaitMs)) {
        *error = DEAD_OBJECT;
    } else {
        // Not DEAD_OBJECT: the objects behind the broker are not dead.
        if (*error == DEAD_OBJECT || *error == OK) *error = UNKNOWN_ERROR;
        ALOGW("A thread could not attach to the hwbinder broker (%s); the next call tries again",
              statusToString(*error).c_str());
    }
    return -1;
}

bool ProcessState::Internal::checkBrokerGone(int waitMs) {
    int fd;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (link == Link::LOST) return true;
        if (link != Link::CONNECTED) return false;
        fd = lifeline.get();
    }
    // Only the broker's end matters here: what it writes on the lifeline
    // is read by the pool.
    pollfd p{fd, POLLRDHUP, 0};
    int n;
    do {
        n = poll(&p, 1, waitMs);
    } while (n < 0 && errno == EINTR);
    if (n <= 0 || (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) == 0) return false;
    markLost();
    return true;
}

void ProcessState::Internal::markLost() {
    std::vector<sp<BpHwBinder>> proxies;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (link == Link::LOST) return;
        ALOGW("Lost the connection to the hwbinder broker");
        link = Link::LOST;
        lostFlag.store(true, std::memory_order_release);
        for (auto& entry : handles) {
            sp<BpHwBinder> proxy = entry.second.proxy.promote();
            if (proxy != nullptr) proxies.push_back(std::move(proxy));
        }
        // Every channel ends with it: calls waiting on one return, and
        // its peer sees the end.
        for (auto& entry : allChannels) {
            std::shared_ptr<Channel> channel = entry.second.lock();
            if (channel) channel->shut();
        }
    }
    server->stop();
    // No remote object can be reached any more: every proxy is dead, and
    // each death recipient hears of it once, as for its process's death.
    // They run on a thread of their own, never on the thread that noticed
    // (it may be a caller holding locks of its own).
    if (proxies.empty()) return;
    std::thread([proxies = std::move(proxies)] {
        pthread_setname_np(pthread_self(), "HwBinder:lost");
        for (const sp<BpHwBinder>& proxy : proxies) proxy->sendObituary();
    }).detach();
}

bool ProcessState::Internal::lost() {
    return lostFlag.load(std::memory_order_acquire);
}

void ProcessState::Internal::sendCommand(uint16_t type, const void* payload, size_t len) {
    int fd;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (link != Link::CONNECTED) return;
        fd = lifeline.get();
    }
    std::lock_guard<std::mutex> guard(writeLock);
    if (writeFrame(fd, type, payload, len, nullptr, 0) != OK) markLost();
}

sp<IBinder> ProcessState::Internal::proxyForDelivery(int32_t handle) {
    std::lock_guard<std::mutex> guard(lock);
    HandleEntry& e = handles[handle];
    if (handle != 0) e.deliveries++;
    sp<BpHwBinder> proxy = e.proxy.promote();
    if (proxy == nullptr) {
        proxy = new BpHwBinder(handle);
        e.proxy = proxy;
    }
    return proxy;
}

sp<BpHwBinder> ProcessState::Internal::existingProxy(int32_t handle) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = handles.find(handle);
    if (it == handles.end()) return nullptr;
    return it->second.proxy.promote();
}

void ProcessState::Internal::proxyGone(int32_t handle) {
    sp<BpHwBinder> successor;  // released after the lock
    uint64_t count = 0;
    uint64_t sent = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = handles.find(handle);
        if (it == handles.end()) return;
        // A newer proxy for the same handle took over the references.
        successor = it->second.proxy.promote();
        if (successor != nullptr) return;
        count = it->second.deliveries;
        sent = it->second.sent;
        handles.erase(it);
    }
    while (count > 0) {
        uint32_t n = count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count);
        ReleaseHandle cmd{handle, n, sent};
        sendCommand(FRAME_RELEASE_HANDLE, &cmd, sizeof(cmd));
        count -= n;
        sent = 0;  // the first release accounts for every frame sent
    }
}

void ProcessState::Internal::noteHandleSent(int32_t handle) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = handles.find(handle);
    if (it != handles.end()) it->second.sent++;
}

void ProcessState::Internal::undoHandleSends(const std::vector<int32_t>& sentHandles) {
    std::lock_guard<std::mutex> guard(lock);
    for (int32_t h : sentHandles) {
        auto it = handles.find(h);
        if (it != handles.end() && it->second.sent > 0) it->second.sent--;
    }
}

void ProcessState::Internal::markHandleDead(int32_t handle) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = handles.find(handle);
    if (it != handles.end()) it->second.dead = true;
}

bool ProcessState::Internal::handleIsDead(int32_t handle) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = handles.find(handle);
    return it != handles.end() && it->second.dead;
}

uint64_t ProcessState::Internal::exportNode(BHwBinder* binder) {
    std::lock_guard<std::mutex> guard(lock);
    auto known = nodeIds.find(binder);
    uint64_t id;
    if (known != nodeIds.end()) {
        id = known->second;
    } else {
        // A new id for each time the object is sent out after it was
        // released: a grant for an old id never reaches another object.
        id = nextNodeId++;
        nodeIds[binder] = id;
        nodes[id].binder = binder;
    }
    nodes[id].exports++;
    return id;
}

void ProcessState::Internal::undoExports(const std::vector<uint64_t>& ids) {
    std::vector<sp<BHwBinder>> released;  // destroyed after the lock
    {
        std::lock_guard<std::mutex> guard(lock);
        for (uint64_t id : ids) {
            auto it = nodes.find(id);
            if (it == nodes.end()) continue;
            if (--it->second.exports == 0) {
                nodeIds.erase(it->second.binder.get());
                released.push_back(std::move(it->second.binder));
                nodes.erase(it);
            }
        }
    }
}

void ProcessState::Internal::releaseNode(uint64_t id, uint64_t exports) {
    sp<BHwBinder> released;  // destroyed after the lock
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = nodes.find(id);
        if (it == nodes.end()) return;
        NodeEntry& e = it->second;
        e.exports -= std::min(exports, e.exports);
        if (e.exports == 0) {
            nodeIds.erase(e.binder.get());
            released = std::move(e.binder);
            nodes.erase(it);
        }
    }
}

sp<BHwBinder> ProcessState::Internal::lookupNode(uint64_t id) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = nodes.find(id);
    return it == nodes.end() ? nullptr : it->second.binder;
}

void ProcessState::Internal::spawnPooledThread() {
    uint32_t n = threadSeq.fetch_add(1) + 1;
    std::thread([n] {
        nameThread(n);
        IPCThreadState::self()->joinPoolThread(true);
    }).detach();
}

void ProcessState::Internal::startAdmission() {
    if (!server->startAdmission()) return;
    std::thread([] {
        pthread_setname_np(pthread_self(), "HwBinder:admit");
        IPCThreadState::self()->joinAdmission();
    }).detach();
}

bool ProcessState::Internal::routeOf(int32_t handle, uint64_t* owner, uint64_t* node) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = handles.find(handle);
    if (it == handles.end() || it->second.owner == 0) return false;
    *owner = it->second.owner;
    *node = it->second.node;
    return true;
}

void ProcessState::Internal::noteRoute(int32_t handle, uint64_t owner, uint64_t node) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = handles.find(handle);
    if (it == handles.end()) return;
    it->second.owner = owner;
    if (node != 0) it->second.node = node;
}

void ProcessState::Internal::registerChannel(const std::shared_ptr<Channel>& channel) {
    bool isLost;
    {
        std::lock_guard<std::mutex> guard(lock);
        allChannels[channel.get()] = channel;
        isLost = link == Link::LOST;
    }
    if (isLost) channel->shut();
}

void ProcessState::Internal::unregisterChannel(Channel* channel) {
    std::lock_guard<std::mutex> guard(lock);
    allChannels.erase(channel);
}

std::shared_ptr<Channel> ProcessState::Internal::onewayChannel(uint64_t owner) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = onewayChannels.find(owner);
    return it == onewayChannels.end() ? nullptr : it->second;
}

std::shared_ptr<Channel> ProcessState::Internal::adoptOnewayChannel(
        uint64_t owner, const std::shared_ptr<Channel>& channel) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = onewayChannels.find(owner);
    if (it != onewayChannels.end()) return it->second;
    onewayChannels[owner] = channel;
    return channel;
}

void ProcessState::Internal::dropOnewayChannel(uint64_t owner, const Channel* channel) {
    std::shared_ptr<Channel> dropped;  // closed after the lock
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = onewayChannels.find(owner);
        if (it == onewayChannels.end() || it->second.get() != channel) return;
        dropped = std::move(it->second);
        onewayChannels.erase(it);
    }
}

void ProcessState::Internal::channelClosed(uint64_t id) {
    ChannelCommand cmd{id, 0};
    sendCommand(FRAME_CHANNEL_CLOSED, &cmd, sizeof(cmd));
}

void ProcessState::Internal::onForkChild() {
    // The child is a new process for the broker: it must not keep the
    // parent's lifeline open (that would hide the parent's death) nor use
    // the parent's handles. Objects the parent had exported stay referenced
    // in the child's memory; they are simply never released.
    lifeline.reset();
    link = Link::NOT_CONNECTED;
    lostFlag = false;
    secret = 0;
    generation++;
    handles.clear();
    for (auto& node : nodes) {
        BHwBinder* leaked = node.second.binder.get();
        if (leaked != nullptr) leaked->incStrong(this);
    }
    nodes.clear();
    nodeIds.clear();
    // The parent's channels are not the child's: their descriptors close.
    onewayChannels.clear();
    allChannels.clear();
    lifelineReader.reset();
    server->forgetAfterFork();
    poolStarted = false;
}

// --- ProcessState ------------------------------------------------------------

sp<ProcessState> ProcessState::self() {
    static ProcessState* instance = [] {
        auto* p = new ProcessState();
        p->incStrong(p);  // lives as long as the process
        gProcess = p;
        {
            std::lock_guard<std::mutex> guard(gConnectorLock);
            p->mInternal->connector = gConnector;
        }
        pthread_atfork(
            [] {
                gProcess->mInternal->lock.lock();
                gProcess->mInternal->writeLock.lock();
                gProcess->mInternal->server->lockForFork();
            },
            [] {
                gProcess->mInternal->server->unlockForFork();
                gProcess->mInternal->writeLock.unlock();
                gProcess->mInternal->lock.unlock();
            },
            [] {
                gProcess->mInternal->server->unlockForFork();
                gProcess->mInternal->writeLock.unlock();
                gProcess->mInternal->lock.unlock();
                gProcess->mInternal->onForkChild();
                IPCThreadState::forgetConnectionAfterFork();
            });
        return p;
    }();
    return instance;
}

sp<ProcessState> ProcessState::selfOrNull() {
    return self();
}

void ProcessState::setConnectionFactory(std::function<int()> connector) {
    std::lock_guard<std::mutex> guard(gConnectorLock);
    gConnector = std::move(connector);
    if (gProcess != nullptr) {
        std::lock_guard<std::mutex> psGuard(gProcess->mInternal->lock);
        gProcess->mInternal->connector = gConnector;
    }
}

ProcessState::Internal::Internal() : server(new ChannelServer()) {}

ProcessState::Internal::~Internal() = default;

ProcessState::ProcessState() : mInternal(new Internal()) {}

ProcessState::~ProcessState() {
    delete mInternal;
}

sp<IBinder> ProcessState::getContextObject(const sp<IBinder>& /*caller*/) {
    if (mInternal->ensureConnected() != OK) return nullptr;
    return getStrongProxyForHandle(0);
}

status_t ProcessState::becomeContextManager(const sp<BHwBinder>& binder) {
    if (binder == nullptr) return BAD_VALUE;
    status_t status = mInternal->ensureConnected();
    if (status != OK) return status;
    // Held for good: the context object never goes away.
    uint64_t id = mInternal->exportNode(binder.get());
    int fd;
    {
        std::lock_guard<std::mutex> guard(mInternal->lock);
        fd = mInternal->lifeline.get();
    }
    std::lock_guard<std::mutex> guard(mInternal->writeLock);
    NodeCommand cmd{id, 0};
    status = writeFrame(fd, FRAME_SET_CONTEXT_MANAGER, &cmd, sizeof(cmd), nullptr, 0);
    if (status != OK) return status;
    Frame f;
    status = readFrame(fd, &f);
    if (status != OK) return status;
    StatusPayload reply;
    if (f.header.type != FRAME_COMMAND_REPLY || f.payload.size() != sizeof(reply)) return BAD_VALUE;
    memcpy(&reply, f.payload.data(), sizeof(reply));
    return reply.status;
}

void ProcessState::startThreadPool() {
    mInternal->startRequests.fetch_add(1, std::memory_order_relaxed);
    if (mInternal->ensureConnected() != OK) return;  // nothing to serve without a broker
    {
        std::lock_guard<std::mutex> guard(mInternal->lock);
        if (mInternal->poolStarted) return;
        mInternal->poolStarted = true;
    }
    mInternal->startAdmission();
    if (mInternal->server->threadStarted()) mInternal->spawnPooledThread();
}

status_t ProcessState::setThreadPoolConfiguration(size_t maxThreads, bool callerJoinsPool) {
    {
        std::lock_guard<std::mutex> guard(mInternal->lock);
        mInternal->maxThreads = maxThreads;
        mInternal->callerJoins = callerJoinsPool;
    }
    mInternal->server->setMaxThreads(maxThreads);
    return OK;
}

size_t ProcessState::getMaxThreads() {
    std::lock_guard<std::mutex> guard(mInternal->lock);
    return mInternal->maxThreads;
}

void ProcessState::giveThreadPoolName() {
    nameThread(mInternal->threadSeq.fetch_add(1) + 1);
}

sp<IBinder> ProcessState::getStrongProxyForHandle(int32_t handle) {
    if (handle < 0) return nullptr;
    std::lock_guard<std::mutex> guard(mInternal->lock);
    Internal::HandleEntry& e = mInternal->handles[handle];
    sp<BpHwBinder> proxy = e.proxy.promote();
    if (proxy == nullptr) {
        proxy = new BpHwBinder(handle);
        e.proxy = proxy;
    }
    return proxy;
}

bool ProcessState::isConnected() const {
    std::lock_guard<std::mutex> guard(mInternal->lock);
    return mInternal->link == Internal::Link::CONNECTED;
}

size_t ProcessState::threadPoolStartRequests() const {
    return mInternal->startRequests.load(std::memory_order_relaxed);
}

size_t ProcessState::exportedNodeCount() const {
    std::lock_guard<std::mutex> guard(mInternal->lock);
    return mInternal->nodes.size();
}

// --- TransportTranslator -----------------------------------------------------

status_t TransportTranslator::flattenBinder(const sp<IBinder>& binder, uint32_t* kind,
                                            uint64_t* id) {
    mSawObjects = true;
    if (BHwBinder* local = binder->localBinder()) {
        *kind = KIND_LOCAL;
        *id = mPs->exportNode(local);
        mExported.push_back(*id);
        return OK;
    }
    if (BpHwBinder* remote = binder->remoteBinder()) {
        if (remote->handle() < 0) return INVALID_OPERATION;  // not a broker reference
        *kind = KIND_HANDLE;
        *id = static_cast<uint64_t>(remote->handle());
        mPs->noteHandleSent(remote->handle());
        mSentHandles.push_back(remote->handle());
        return OK;
    }
    return INVALID_OPERATION;
}

status_t TransportTranslator::unflattenBinder(uint32_t kind, uint64_t id, sp<IBinder>* out) {
    if (mReading == NO_BINDERS && kind != KIND_NULL) return BAD_VALUE;  // not vouched for by the broker
    switch (kind) {
        case KIND_NULL:
            *out = nullptr;
            return OK;
        case KIND_LOCAL: {
            sp<BHwBinder> node = mPs->lookupNode(id);
            if (node == nullptr) return BAD_VALUE;
            *out = node;
            return OK;
        }
        case KIND_HANDLE:
            // Claimed: the reader made its proxy when it claimed the ticket.
            if (id > INT32_MAX) return BAD_VALUE;
            *out = mPs->existingProxy(static_cast<int32_t>(id));
            return *out != nullptr ? OK : BAD_VALUE;
        default:
            return BAD_VALUE;
    }
}

}  // namespace hardware
}  // namespace android
