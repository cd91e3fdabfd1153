#include "EventThread.h"

#include <utility>

namespace fingerprint_example {

EventThread::EventThread() : mThread([this] { loop(); }) {}

EventThread::~EventThread() {
    {
        std::lock_guard<std::mutex> lock(mLock);
        mStopping = true;
    }
    mWake.notify_one();
    mThread.join();
}

void EventThread::post(Task task) {
    {
        std::lock_guard<std::mutex> lock(mLock);
        mTasks.push_back(std::move(task));
    }
    mWake.notify_one();
}

void EventThread::loop() {
    std::unique_lock<std::mutex> lock(mLock);
    for (;;) {
        mWake.wait(lock, [this] { return mStopping || !mTasks.empty(); });
        if (mTasks.empty()) return;  // stopping, and everything has been run
        Task task = std::move(mTasks.front());
        mTasks.pop_front();
        // Events go to other processes: never with the lock held.
        lock.unlock();
        task();
        task = nullptr;  // what the task holds (callbacks) goes before the lock is retaken
        lock.lock();
    }
}

}  // namespace fingerprint_example
