// The serving side of a process: the pool's epoll set, the pool's size,
// and the queues and limits of the oneway calls accepted for this process.
// See ChannelServer.h.
#include "ChannelServer.h"

#include <errno.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace android {
namespace hardware {

using namespace ::android::hardware::transport;

namespace {

constexpr uint64_t kLifelineTag = 1;
constexpr uint64_t kWakeTag = 2;
constexpr uint64_t kFirstChannelTag = 16;  // a channel's tag is this plus its id
// Calls of one node a thread runs in a row while others wait for a thread.
constexpr size_t kOnewayBatch = 64;

}  // namespace

ChannelServer::ChannelServer() {
    mEpoll.reset(epoll_create1(EPOLL_CLOEXEC));
    mWake.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (ok()) arm(mWake.get(), kWakeTag, EPOLL_CTL_ADD);
}

ChannelServer::~ChannelServer() = default;

void ChannelServer::arm(int fd, uint64_t tag, int op) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = tag;
    epoll_ctl(mEpoll.get(), op, fd, &ev);
}

void ChannelServer::watchLifeline(int fd) {
    std::lock_guard<std::mutex> guard(mLock);
    if (mLifeline >= 0 || !ok()) return;
    mLifeline = fd;
    arm(fd, kLifelineTag, EPOLL_CTL_ADD);
}

void ChannelServer::addChannel(const std::shared_ptr<Channel>& channel) {
    std::lock_guard<std::mutex> guard(mLock);
    mChannels[channel->id] = channel;
    arm(channel->fd.get(), kFirstChannelTag + channel->id, EPOLL_CTL_ADD);
}

bool ChannelServer::removeChannel(Channel* channel) {
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mChannels.find(channel->id);
    if (it == mChannels.end() || it->second.get() != channel) return false;
    epoll_ctl(mEpoll.get(), EPOLL_CTL_DEL, channel->fd.get(), nullptr);
    mChannels.erase(it);
    return true;
}

ChannelServer::Event ChannelServer::wait(const std::function<void()>& spawn) {
    {
        std::lock_guard<std::mutex> guard(mLock);
        // Work that waits for a thread comes before new events.
        if (!mTasks.empty() || !mRunnable.empty()) return Event();
        mIdle++;
        mIdleEpoch++;
    }
    for (;;) {
        epoll_event ev{};
        int n = epoll_wait(mEpoll.get(), &ev, 1, -1);
        if (n < 0 && errno == EINTR) continue;
        bool grow = false;
        Event event;
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (mStopped) {
                // Wakes the next waiting thread too (the event stays set).
                arm(mWake.get(), kWakeTag, EPOLL_CTL_MOD);
                mIdle--;
                event.kind = Event::STOPPED;
                return event;
            }
            if (n <= 0) {
                mIdle--;
                return event;  // WORK: the caller looks for calls, then waits again
            }
            if (ev.data.u64 >= kFirstChannelTag) {
                auto it = mChannels.find(ev.data.u64 - kFirstChannelTag);
                if (it == mChannels.end()) continue;  // removed meanwhile
                event.kind = Event::CHANNEL;
                event.channel = it->second;
            } else if (ev.data.u64 == kLifelineTag) {
                event.kind = Event::LIFELINE;
            } else {
                uint64_t count;
                (void)!read(mWake.get(), &count, sizeof(count));
                mWakePending = false;
                arm(mWake.get(), kWakeTag, EPOLL_CTL_MOD);
            }
            mIdle--;
            // No one would be left to take the next event.
            if (mIdle == 0 && mThreads < mMaxThreads) {
                mThreads++;
                grow = true;
            } else if (mIdle == 0 && mAdmissionAsleep) {
                mPoolBusy.notify_one();
            }
        }
        if (grow) spawn();
        return event;
    }
}

bool ChannelServer::startAdmission() {
    std::lock_guard<std::mutex> guard(mLock);
    if (mAdmissionStarted) return false;
    mAdmissionStarted = true;
    return true;
}

namespace {
// How often the admission thread looks while it is awake, and after how
// many looks that found nothing for it it sleeps until it is needed.
constexpr int kLookMs = 5;
constexpr int kQuietLooks = 20;
// How long a thread running oneway calls may keep the channel they came
// on before it goes back to the set (to the admission thread, say).
constexpr std::chrono::milliseconds kHoldLimit{5};
}  // namespace

ChannelServer::Event ChannelServer::waitAdmission() {
    // While the pool has been busy lately (or threads keep channels while
    // they run calls), the admission thread looks every kLookMs: channels
    // kept too long go back to the set, and when no pool thread became
    // free since the last look it takes events itself until one does.
    for (;;) {
        if (!mAdmTaking) {
            std::unique_lock<std::mutex> guard(mLock);
            if (mAdmQuiet >= kQuietLooks) {
                mAdmissionAsleep = true;
                mPoolBusy.wait(guard, [this] {
                    return mStopped || (mIdle == 0 && mThreads > 0) || !mHeld.empty();
                });
                mAdmissionAsleep = false;
                mAdmQuiet = 0;
                mAdmEpoch = mIdleEpoch;
            }
            mPoolBusy.wait_for(guard, std::chrono::milliseconds(kLookMs),
                               [this] { return mStopped; });
            if (mStopped) return Event{Event::STOPPED, nullptr};
            takeBackHeldLocked();
            const bool busy = mIdle == 0 && mThreads > 0;
            mAdmTaking = busy && mIdleEpoch == mAdmEpoch;
            mAdmQuiet = (busy || !mHeld.empty()) ? 0 : mAdmQuiet + 1;
            mAdmEpoch = mIdleEpoch;
            if (!mAdmTaking) continue;
        }
        epoll_event ev{};
        int n = epoll_wait(mEpoll.get(), &ev, 1, kLookMs);
        std::lock_guard<std::mutex> guard(mLock);
        takeBackHeldLocked();
        if (n > 0) {
            if (ev.data.u64 >= kFirstChannelTag) {
                auto it = mChannels.find(ev.data.u64 - kFirstChannelTag);
                if (it != mChannels.end()) return Event{Event::CHANNEL, it->second};
            } else if (ev.data.u64 == kLifelineTag) {
                return Event{Event::LIFELINE, nullptr};
            } else {
                // A wake-up meant for a pool thread: passed on.
                arm(mWake.get(), kWakeTag, EPOLL_CTL_MOD);
            }
        }
        if (mStopped) return Event{Event::STOPPED, nullptr};
        mAdmTaking = mIdle == 0 && mIdleEpoch == mAdmEpoch;
    }
}

void ChannelServer::hold(const std::shared_ptr<Channel>& channel) {
    std::lock_guard<std::mutex> guard(mLock);
    channel->held = true;
    channel->heldSince = std::chrono::steady_clock::now();
    mHeld.push_back(channel);
    if (mAdmissionAsleep) mPoolBusy.notify_one();
}

bool ChannelServer::release(Channel* channel) {
    std::lock_guard<std::mutex> guard(mLock);
    for (auto it = mHeld.begin(); it != mHeld.end(); ++it) {
        if (it->get() == channel) {
            mHeld.erase(it);
            break;
        }
    }
    const bool stillMine = channel->held;
    channel->held = false;
    return stillMine;
}

void ChannelServer::takeBackHeldLocked() {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = mHeld.begin(); it != mHeld.end();) {
        Channel* channel = it->get();
        if (now - channel->heldSince < kHoldLimit) {
            ++it;
            continue;
        }
        // The thread that kept it learns of it in release().
        channel->held = false;
        arm(channel->fd.get(), kFirstChannelTag + channel->id, EPOLL_CTL_MOD);
        it = mHeld.erase(it);
    }
}

void ChannelServer::defer(Task task) {
    std::lock_guard<std::mutex> guard(mLock);
    mTasks.push_back(std::move(task));
    mWaiting++;
    if (!mWakePending) {
        mWakePending = true;
        uint64_t one = 1;
        (void)!write(mWake.get(), &one, sizeof(one));
    }
}

bool ChannelServer::nextTask(Task* out) {
    if (mWaiting.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard<std::mutex> guard(mLock);
    if (mTasks.empty()) return false;
    *out = std::move(mTasks.front());
    mTasks.pop_front();
    mWaiting--;
    return true;
}

void ChannelServer::rearm(const Channel& channel) {
    // A channel removed from the set meanwhile is simply not found there
    // (its descriptor stays open while the caller holds it).
    arm(channel.fd.get(), kFirstChannelTag + channel.id, EPOLL_CTL_MOD);
}

ChannelServer::Event ChannelServer::waitOn(std::shared_ptr<Channel> channel,
                                           const std::function<void()>& spawn) {
    // How long a thread waits on the channel it served last before it
    // hands it back to the set.
    constexpr int kStayMs = 20;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mStopped || !mTasks.empty() || !mRunnable.empty()) {
            arm(channel->fd.get(), kFirstChannelTag + channel->id, EPOLL_CTL_MOD);
            return Event();
        }
        mIdle++;
        mIdleEpoch++;
    }
    pollfd p[2] = {{channel->fd.get(), POLLIN, 0}, {mEpoll.get(), POLLIN, 0}};
    int n;
    do {
        n = poll(p, 2, kStayMs);
    } while (n < 0 && errno == EINTR);
    bool grow = false;
    const bool mine = n > 0 && p[0].revents != 0;
    {
        std::lock_guard<std::mutex> guard(mLock);
        mIdle--;
        if (mine && mIdle == 0 && mThreads < mMaxThreads) {
            mThreads++;
            grow = true;
        }
        if (!mine) arm(channel->fd.get(), kFirstChannelTag + channel->id, EPOLL_CTL_MOD);
    }
    if (grow) spawn();
    if (mine) return Event{Event::CHANNEL, std::move(channel)};
    channel.reset();
    return wait(spawn);
}

void ChannelServer::rearmLifeline() {
    std::lock_guard<std::mutex> guard(mLock);
    if (mLifeline >= 0) arm(mLifeline, kLifelineTag, EPOLL_CTL_MOD);
}

void ChannelServer::setMaxThreads(size_t maxThreads) {
    std::lock_guard<std::mutex> guard(mLock);
    mMaxThreads = maxThreads == 0 ? 1 : maxThreads;
}

bool ChannelServer::threadStarted() {
    std::lock_guard<std::mutex> guard(mLock);
    if (mThreads >= mMaxThreads) return false;
    mThreads++;
    return true;
}

void ChannelServer::threadJoined() {
    std::lock_guard<std::mutex> guard(mLock);
    mThreads++;
}

void ChannelServer::threadLeft() {
    std::lock_guard<std::mutex> guard(mLock);
    if (mThreads > 0) mThreads--;
}

status_t ChannelServer::admit(size_t charge, size_t fds, bool onCredit, bool* beyond) {
    std::lock_guard<std::mutex> guard(mLock);
    *beyond = mPendingCalls + 1 > kMaxPendingOnewayCalls ||
              mPendingBytes + charge > kMaxPendingOnewayBytes;
    if (mPendingFds + fds > kMaxPendingOnewayFds) return FAILED_TRANSACTION;
    if (*beyond && !onCredit) return FAILED_TRANSACTION;
    mPendingCalls++;
    mPendingBytes += charge;
    mPendingFds += fds;
    return OK;
}

void ChannelServer::enqueue(OnewayCall&& call) {
    std::lock_guard<std::mutex> guard(mLock);
    const uint64_t node = call.node;
    NodeQueue& q = mQueues[node];
    q.calls.push_back(std::move(call));
    if (!q.busy) {
        q.busy = true;
        mRunnable.push_back(node);
        mWaiting++;
    }
}

bool ChannelServer::nextCall(uint64_t* node, OnewayCall* out, size_t* batch) {
    if (*node == 0 && mWaiting.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard<std::mutex> guard(mLock);
    if (*node != 0) {
        auto it = mQueues.find(*node);
        if (it != mQueues.end()) {
            if (!it->second.calls.empty() && *batch < kOnewayBatch) {
                *out = std::move(it->second.calls.front());
                it->second.calls.pop_front();
                (*batch)++;
                return true;
            }
            if (it->second.calls.empty()) {
                mQueues.erase(it);
            } else {
                // Its turn is over; it waits (still busy) for the next thread.
                mRunnable.push_back(*node);
                mWaiting++;
            }
        }
        *node = 0;
    }
    if (mRunnable.empty()) return false;
    *node = mRunnable.front();
    mRunnable.pop_front();
    mWaiting--;
    NodeQueue& q = mQueues[*node];
    *out = std::move(q.calls.front());
    q.calls.pop_front();
    *batch = 1;
    // More nodes wait: another thread may run them meanwhile.
    if (!mRunnable.empty() && !mWakePending) {
        mWakePending = true;
        uint64_t one = 1;
        (void)!write(mWake.get(), &one, sizeof(one));
    }
    return true;
}

void ChannelServer::finished(const OnewayCall& call) {
    std::lock_guard<std::mutex> guard(mLock);
    mPendingCalls--;
    mPendingBytes -= call.charge;
    mPendingFds -= call.fds;
}

void ChannelServer::handOff() {
    if (mWaiting.load(std::memory_order_acquire) == 0) return;
    std::lock_guard<std::mutex> guard(mLock);
    if (mRunnable.empty() || mWakePending) return;
    mWakePending = true;
    uint64_t one = 1;
    (void)!write(mWake.get(), &one, sizeof(one));
}

bool ChannelServer::spendCredit(Channel* channel, uint64_t bytes) {
    std::lock_guard<std::mutex> guard(mLock);
    if (channel->peerCreditCalls == 0 || channel->peerCreditBytes < bytes) return false;
    channel->peerCreditCalls--;
    channel->peerCreditBytes -= bytes;
    return true;
}

void ChannelServer::refund(Channel* channel, uint64_t bytes) {
    std::lock_guard<std::mutex> guard(mLock);
    channel->peerCreditCalls++;
    channel->peerCreditBytes += bytes;
}

void ChannelServer::stop() {
    std::lock_guard<std::mutex> guard(mLock);
    mStopped = true;
    mPoolBusy.notify_all();
    uint64_t one = 1;
    (void)!write(mWake.get(), &one, sizeof(one));
}

void ChannelServer::oweCredit(Channel* channel, uint64_t bytes) {
    std::lock_guard<std::mutex> guard(mLock);
    channel->owedCalls++;
    channel->owedBytes += bytes;
}

bool ChannelServer::takeCredit(Channel* channel, OnewayCredit* out, uint32_t minCalls,
                               uint64_t minBytes) {
    std::lock_guard<std::mutex> guard(mLock);
    if (channel->owedCalls == 0 ||
        (channel->owedCalls < minCalls && channel->owedBytes < minBytes)) {
        return false;
    }
    *out = OnewayCredit{};
    out->calls = channel->owedCalls;
    out->bytes = channel->owedBytes;
    channel->peerCreditCalls += channel->owedCalls;
    channel->peerCreditBytes += channel->owedBytes;
    channel->owedCalls = 0;
    channel->owedBytes = 0;
    return true;
}

void ChannelServer::forgetAfterFork() {
    // The child runs one thread; the parent's state is not its own.
    mChannels.clear();
    mQueues.clear();
    mRunnable.clear();
    mWaiting = 0;
    mPendingCalls = 0;
    mPendingBytes = 0;
    mPendingFds = 0;
    mThreads = 0;
    mIdle = 0;
    mLifeline = -1;
    mWakePending = false;
    mStopped = false;
    mAdmissionStarted = false;
    mAdmTaking = false;
    mAdmQuiet = kQuietLooks;
    mTasks.clear();
    mHeld.clear();
    mEpoll.reset(epoll_create1(EPOLL_CLOEXEC));
    mWake.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (ok()) arm(mWake.get(), kWakeTag, EPOLL_CTL_ADD);
}

}  // namespace hardware
}  // namespace android
