// The serving side of a process: the epoll set its pool threads wait on
// (the lifeline, the serving ends of its channels, and a wake-up event for
// oneway work), how many pool threads there are and when one more is
// started, and the oneway calls accepted for this process: the limits on
// how many may wait, the queue of each node (its calls run one at a time,
// in the order they were accepted), and the credit owed to each channel.
//
// It reads no frame and runs no call itself: a pool thread takes an event
// from wait() and does the work (IPCThreadState.cpp), then hands the
// channel back with rearm(). Every epoll registration is one-shot, so one
// thread at a time has a channel (or the lifeline).
//
// When every pool thread is busy and the pool may not grow, the process's
// admission thread takes the events instead (waitAdmission): it accepts
// oneway calls into their queues (so that a sender is answered, and the
// pending limits apply, however long the pool is busy) and defers
// everything that runs code of the process's own (a two-way call, a death
// notice, a node's release) to the next pool thread that is free.
//
// Locks: `mLock` guards everything here; it is never held across a write,
// a wait or a call into user code.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <hwbinder/Parcel.h>
#include <utils/Errors.h>

#include "Channel.h"
#include "TransportSocket.h"

namespace android {
namespace hardware {

// Oneway calls accepted for one process and not yet run; beyond either, a
// sender that waits for the answer gets FAILED_TRANSACTION (calls sent on
// credit are still taken, by each channel's credit at most).
constexpr size_t kMaxPendingOnewayCalls = 16384;
constexpr size_t kMaxPendingOnewayBytes = 8 * 1024 * 1024;
// Descriptors those calls may hold: a call that would go beyond is refused
// with FAILED_TRANSACTION, also one sent on credit (then it is dropped and
// counted as refused), so that senders cannot use up the process's
// descriptor table.
constexpr size_t kMaxPendingOnewayFds = 1024;

// A oneway call accepted and waiting for its turn.
struct OnewayCall {
    uint64_t node = 0;
    uint32_t code = 0;
    uint32_t flags = 0;
    std::unique_ptr<Parcel> data;
    transport::PeerCredentials sender;
    size_t charge = 0;  // counted against the pending limits
    size_t fds = 0;
    // A call taken on credit beyond the limits gives its channel the
    // credit back only once it has run.
    std::weak_ptr<Channel> creditTo;
    uint64_t heldCreditBytes = 0;
    bool creditHeld = false;
};

class ChannelServer {
public:
    ChannelServer();
    ~ChannelServer();
    ChannelServer(const ChannelServer&) = delete;
    ChannelServer& operator=(const ChannelServer&) = delete;

    bool ok() const { return mEpoll.ok() && mWake.ok(); }

    // The lifeline is read by the pool from now on.
    void watchLifeline(int fd);
    // A serving end the broker handed over; read by the pool from now on.
    void addChannel(const std::shared_ptr<Channel>& channel);
    // The serving end went (its peer closed it, or it broke the protocol):
    // out of the set. True the first time.
    bool removeChannel(Channel* channel);

    struct Event {
        enum Kind { LIFELINE, CHANNEL, WORK, STOPPED } kind = WORK;
        std::shared_ptr<Channel> channel;
    };
    // Waits for the next event for a pool thread. Starts one more pool
    // thread (`spawn`) when this one leaves none waiting and the pool may
    // grow.
    Event wait(const std::function<void()>& spawn);
    void rearm(const Channel& channel);
    // Like wait(), first waiting a little on `channel` (not handed back to
    // the set yet), which the calling thread served last: its next call
    // usually comes soon, and the same thread takes it without a turn
    // through the set. Hands the channel back when anything else comes first,
    // and lets go of it before waiting on the set: another thread may find
    // the channel closed and drop it meanwhile.
    Event waitOn(std::shared_ptr<Channel> channel, const std::function<void()>& spawn);
    void rearmLifeline();

    // The admission thread: waits until the pool is busy, then for an
    // event (STOPPED when the transport is gone). The first caller of
    // startAdmission() starts it (true).
    bool startAdmission();
    Event waitAdmission();

    // A thread that read oneway calls from `channel` runs them before it
    // hands the channel back; hold() says so, release() ends it: true when
    // the channel is still the thread's, false when it went back to the
    // set meanwhile (kept too long: the admission thread gave it back, so
    // that what comes on it is taken while the calls run).
    void hold(const std::shared_ptr<Channel>& channel);
    bool release(Channel* channel);

    // Work deferred to the pool by the admission thread, run by the next
    // pool thread that is free (before it waits for events again).
    using Task = std::function<void()>;
    void defer(Task task);
    bool nextTask(Task* out);

    // Pool threads: how many there may be; one joined / one left.
    void setMaxThreads(size_t maxThreads);
    bool threadStarted();  // false when the pool is full already
    void threadJoined();
    void threadLeft();

    // Oneway calls. admit() counts a call of `charge` bytes and `fds`
    // descriptors against the
    // limits: OK, or FAILED_TRANSACTION beyond them (`beyond` then says so;
    // a call on credit is counted all the same).
    status_t admit(size_t charge, size_t fds, bool onCredit, bool* beyond);
    // Queues an admitted call behind its node's; true when the node has
    // no thread running its calls (the caller runs them now or hands them
    // on with handOff()).
    void enqueue(OnewayCall&& call);
    // The next oneway call to run: of `*node` while the thread runs that
    // node's calls (a thread runs at most a batch of one node's calls
    // before others get a turn), else of any node waiting. False when
    // there is none; `*node` is 0 then.
    bool nextCall(uint64_t* node, OnewayCall* out, size_t* batch);
    // A call has run (or was dropped): out of the counts.
    void finished(const OnewayCall& call);
    // Wakes a pool thread when calls wait for one.
    void handOff();
    // Whether tasks or oneway calls wait for a thread (a look without the lock).
    bool hasWork() const { return mWaiting.load(std::memory_order_acquire) != 0; }
    // A call of `bytes` sent on credit on `channel`: false when the peer
    // had no credit left for it (a protocol violation).
    bool spendCredit(Channel* channel, uint64_t bytes);
    // Credit owed to `channel` / taken to be sent (false when none) /
    // given back at once for a call that was refused.
    void oweCredit(Channel* channel, uint64_t bytes);
    // Takes it only when at least `minCalls` calls or `minBytes` bytes are owed.
    bool takeCredit(Channel* channel, transport::OnewayCredit* out, uint32_t minCalls = 1,
                    uint64_t minBytes = 1);
    void refund(Channel* channel, uint64_t bytes);

    // The transport is gone: every pool thread waiting returns STOPPED.
    void stop();

    // Around fork: the lock is held across it; in the child everything
    // is forgotten (the parent's channels and calls).
    void lockForFork() { mLock.lock(); }
    void unlockForFork() { mLock.unlock(); }
    void forgetAfterFork();

private:
    void arm(int fd, uint64_t tag, int op);
    void takeBackHeldLocked();

    std::mutex mLock;
    transport::UniqueFd mEpoll;
    transport::UniqueFd mWake;
    int mLifeline = -1;
    std::map<uint64_t, std::shared_ptr<Channel>> mChannels;  // by id
    size_t mMaxThreads = 1;
    size_t mThreads = 0;        // started or joined, not yet left
    size_t mIdle = 0;           // waiting in wait()
    size_t mPendingCalls = 0;   // admitted, not yet finished
    size_t mPendingBytes = 0;
    size_t mPendingFds = 0;
    struct NodeQueue {
        bool busy = false;  // a thread runs its calls, or it waits in mRunnable
        std::deque<OnewayCall> calls;
    };
    std::map<uint64_t, NodeQueue> mQueues;
    std::deque<uint64_t> mRunnable;  // nodes with calls and no thread
    bool mWakePending = false;
    bool mStopped = false;
    bool mAdmissionStarted = false;
    bool mAdmissionAsleep = false;
    uint64_t mIdleEpoch = 0;  // bumped whenever a pool thread starts waiting
    std::atomic<size_t> mWaiting{0};  // tasks and runnable nodes, for looks without the lock
    std::condition_variable mPoolBusy;  // mIdle reached 0
    std::deque<Task> mTasks;
    std::vector<std::shared_ptr<Channel>> mHeld;  // kept by threads running their calls
    // The admission thread's own state (only it uses these).
    bool mAdmTaking = false;
    int mAdmQuiet = 1 << 30;
    uint64_t mAdmEpoch = 0;
};

}  // namespace hardware
}  // namespace android
