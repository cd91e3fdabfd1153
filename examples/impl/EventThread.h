// EventThread: the daemon thread that reports events to clients.
//
// A daemon answers a client's call first and reports what the call started
// afterwards, from a thread of its own: the client's binder thread is not
// held while events go out, and events leave in the order in which they
// were posted. One EventThread serves the whole simulated sensor.
//
// Tasks run one at a time, in order. Destruction runs the tasks still
// waiting, then ends the thread; a task must not destroy its own
// EventThread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace fingerprint_example {

class EventThread {
public:
    using Task = std::function<void()>;

    EventThread();
    ~EventThread();
    EventThread(const EventThread&) = delete;
    EventThread& operator=(const EventThread&) = delete;

    // Queues `task`; never waits for it to run. Safe from any thread.
    void post(Task task);

private:
    void loop();

    std::mutex mLock;
    std::condition_variable mWake;
    std::deque<Task> mTasks;  // guarded by mLock
    bool mStopping = false;   // guarded by mLock
    std::thread mThread;      // last: starts once the members above exist
};

}  // namespace fingerprint_example
