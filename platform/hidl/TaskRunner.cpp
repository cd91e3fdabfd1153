// The worker thread is detached and shares the queue with the runner through
// a shared_ptr, so neither outlives what it uses: the runner may be destroyed
// on any thread (the worker's own included, by a task dropping the last
// reference to the runner's owner) without joining, and the worker drains
// what was accepted before it ends.
#define LOG_TAG "TaskRunner"

#include <hidl/TaskRunner.h>

#include <log/log.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace android {
namespace hardware {
namespace details {

struct TaskRunner::Queue {
    std::mutex lock;
    std::condition_variable wakeUp;
    std::deque<Task> tasks;   // accepted, not yet started
    size_t limit = 0;         // 0 until start(): refuse everything
    bool started = false;
    bool workerRunning = false;
    bool runnerGone = false;  // the TaskRunner was destroyed

    // Runs on the worker thread until the runner is gone and nothing waits.
    static void work(std::shared_ptr<Queue> self) {
        std::unique_lock<std::mutex> guard(self->lock);
        for (;;) {
            self->wakeUp.wait(guard, [&] { return !self->tasks.empty() || self->runnerGone; });
            if (self->tasks.empty()) break;  // runner gone and queue drained
            Task task = std::move(self->tasks.front());
            self->tasks.pop_front();
            guard.unlock();
            // Neither the task nor its destruction runs under the lock: either
            // may push more tasks or destroy the runner.
            task();
            task = nullptr;
            guard.lock();
        }
        self->workerRunning = false;
    }
};

TaskRunner::TaskRunner() : mQueue(std::make_shared<Queue>()) {}

TaskRunner::~TaskRunner() {
    std::lock_guard<std::mutex> guard(mQueue->lock);
    mQueue->runnerGone = true;
    mQueue->wakeUp.notify_all();
}

void TaskRunner::start(size_t limit) {
    std::lock_guard<std::mutex> guard(mQueue->lock);
    mQueue->limit = limit;
    mQueue->started = true;
}

bool TaskRunner::push(const Task& task) {
    if (!task) return false;
    std::lock_guard<std::mutex> guard(mQueue->lock);
    if (!mQueue->started || mQueue->tasks.size() >= mQueue->limit) return false;
    if (!mQueue->workerRunning) {
        // std::thread throws when no thread can be made; nothing catches it,
        // so such a process ends here, as it would on a failed allocation.
        std::thread(&Queue::work, mQueue).detach();
        mQueue->workerRunning = true;
    }
    mQueue->tasks.push_back(task);
    mQueue->wakeUp.notify_one();
    return true;
}

}  // namespace details
}  // namespace hardware
}  // namespace android
