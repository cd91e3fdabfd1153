// TaskRunner: order, the thread tasks run on, the limit of waiting tasks,
// and what destruction does to tasks still waiting.
#include <hidl/TaskRunner.h>

#include <utils/RefBase.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace android {
namespace hardware {
namespace details {
namespace {

using namespace std::chrono_literals;

// Generous: only guards against hangs, never measures anything.
constexpr auto kTimeout = 30s;

// A task that blocks the runner until released, so tests can fill the queue
// behind it deterministically.
class Gate {
public:
    void wait() {
        std::unique_lock<std::mutex> lock(mLock);
        mEntered = true;
        mCv.notify_all();
        mCv.wait(lock, [&] { return mOpen; });
    }
    bool waitUntilEntered() {
        std::unique_lock<std::mutex> lock(mLock);
        return mCv.wait_for(lock, kTimeout, [&] { return mEntered; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mLock);
        mOpen = true;
        mCv.notify_all();
    }

private:
    std::mutex mLock;
    std::condition_variable mCv;
    bool mEntered = false;
    bool mOpen = false;
};

// Collects values from tasks and lets the test wait for a count.
class Recorder {
public:
    void add(int value) {
        std::lock_guard<std::mutex> lock(mLock);
        mValues.push_back(value);
        mCv.notify_all();
    }
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mLock);
        return mCv.wait_for(lock, kTimeout, [&] { return mValues.size() >= count; });
    }
    std::vector<int> values() {
        std::lock_guard<std::mutex> lock(mLock);
        return mValues;
    }

private:
    std::mutex mLock;
    std::condition_variable mCv;
    std::vector<int> mValues;
};

TEST(TaskRunnerTest, PushBeforeStartIsRefused) {
    TaskRunner runner;
    bool ran = false;
    EXPECT_FALSE(runner.push([&] { ran = true; }));
    runner.start(1);
    EXPECT_FALSE(runner.push(TaskRunner::Task()));  // an empty task is never accepted
    EXPECT_FALSE(ran);
}

TEST(TaskRunnerTest, RunsInOrderOnItsOwnThread) {
    Recorder recorder;
    std::mutex idsLock;
    std::vector<std::thread::id> ids;
    TaskRunner runner;
    runner.start(1000);
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(runner.push([&, i] {
            {
                std::lock_guard<std::mutex> lock(idsLock);
                ids.push_back(std::this_thread::get_id());
            }
            recorder.add(i);
        }));
    }
    ASSERT_TRUE(recorder.waitFor(200));
    std::vector<int> values = recorder.values();
    for (int i = 0; i < 200; ++i) ASSERT_EQ(i, values[i]);
    std::lock_guard<std::mutex> lock(idsLock);
    for (const auto& id : ids) {
        EXPECT_NE(std::this_thread::get_id(), id);
        EXPECT_EQ(ids[0], id);  // one worker runs them all
    }
}

TEST(TaskRunnerTest, KeepsEachThreadsOrderAndRunsOneAtATime) {
    constexpr int kThreads = 6;
    constexpr int kPerThread = 300;
    Recorder recorder;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    TaskRunner runner;
    runner.start(kThreads * kPerThread);

    std::vector<std::thread> pushers;
    for (int t = 0; t < kThreads; ++t) {
        pushers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                EXPECT_TRUE(runner.push([&, t, i] {
                    if (running.fetch_add(1) != 0) overlapped = true;
                    recorder.add(t * kPerThread + i);
                    running.fetch_sub(1);
                }));
            }
        });
    }
    for (auto& p : pushers) p.join();
    ASSERT_TRUE(recorder.waitFor(kThreads * kPerThread));
    EXPECT_FALSE(overlapped.load());

    std::vector<int> last(kThreads, -1);
    for (int v : recorder.values()) {
        int t = v / kPerThread;
        EXPECT_LT(last[t], v) << "thread " << t << " out of order";
        last[t] = v;
    }
}

TEST(TaskRunnerTest, LimitCountsWaitingTasksOnly) {
    constexpr size_t kLimit = 5;
    Gate gate;
    Recorder recorder;
    TaskRunner runner;
    runner.start(kLimit);

    // The running (blocked) task does not count against the limit.
    ASSERT_TRUE(runner.push([&] { gate.wait(); }));
    ASSERT_TRUE(gate.waitUntilEntered());
    for (size_t i = 0; i < kLimit; ++i) {
        EXPECT_TRUE(runner.push([&, i] { recorder.add(static_cast<int>(i)); })) << i;
    }
    bool refusedRan = false;
    EXPECT_FALSE(runner.push([&] { refusedRan = true; }));

    gate.open();
    ASSERT_TRUE(recorder.waitFor(kLimit));
    // Room again once the waiting tasks ran.
    ASSERT_TRUE(runner.push([&] { recorder.add(100); }));
    ASSERT_TRUE(recorder.waitFor(kLimit + 1));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 100}), recorder.values());
    EXPECT_FALSE(refusedRan);
}

TEST(TaskRunnerTest, DestructionStillRunsWaitingTasks) {
    auto gate = std::make_shared<Gate>();
    auto recorder = std::make_shared<Recorder>();
    {
        TaskRunner runner;
        runner.start(100);
        ASSERT_TRUE(runner.push([gate] { gate->wait(); }));
        ASSERT_TRUE(gate->waitUntilEntered());
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(runner.push([recorder, i] { recorder->add(i); }));
    }  // destroyed while one task runs and ten wait; it does not wait for them
    EXPECT_TRUE(recorder->values().empty());
    gate->open();
    ASSERT_TRUE(recorder->waitFor(10));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), recorder->values());
}

// Owns a runner, as a passthrough wrapper does.
class Owner : public RefBase {
public:
    explicit Owner(std::promise<void>* destroyed) : mDestroyed(destroyed) { runner.start(10); }
    ~Owner() override { mDestroyed->set_value(); }
    TaskRunner runner;

private:
    std::promise<void>* mDestroyed;
};

TEST(TaskRunnerTest, TaskMayDropTheLastReferenceToTheOwner) {
    std::promise<void> destroyed;
    std::future<void> done = destroyed.get_future();
    Gate gate;
    Recorder recorder;
    {
        sp<Owner> owner = new Owner(&destroyed);
        // Once the test lets go, the task holds the last reference, and the
        // owner (and its runner) die on the runner's own thread.
        sp<Owner> captured = owner;
        ASSERT_TRUE(owner->runner.push([captured, &gate]() mutable {
            gate.wait();
            captured.clear();
        }));
        ASSERT_TRUE(owner->runner.push([&recorder] { recorder.add(1); }));
        ASSERT_TRUE(gate.waitUntilEntered());
    }
    gate.open();
    ASSERT_EQ(std::future_status::ready, done.wait_for(kTimeout));
    // Accepted before the owner died: still runs.
    ASSERT_TRUE(recorder.waitFor(1));
}

TEST(TaskRunnerTest, RunnersAreIndependent) {
    auto gate = std::make_shared<Gate>();
    Recorder recorder;
    TaskRunner blocked, free;
    blocked.start(1);
    free.start(1);
    ASSERT_TRUE(blocked.push([gate] { gate->wait(); }));
    ASSERT_TRUE(gate->waitUntilEntered());
    ASSERT_TRUE(blocked.push([] {}));
    EXPECT_FALSE(blocked.push([] {}));
    // A full runner refuses nothing on another.
    EXPECT_TRUE(free.push([&] { recorder.add(1); }));
    EXPECT_TRUE(recorder.waitFor(1));
    gate->open();
}

}  // namespace
}  // namespace details
}  // namespace hardware
}  // namespace android
