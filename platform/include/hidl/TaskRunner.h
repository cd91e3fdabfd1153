// TaskRunner: a bounded queue of tasks run one at a time, in the order
// accepted, on a thread of its own (started with the first task).
//
// Destruction does not wait and drops nothing: tasks already accepted still
// run, in order, on the runner's thread, which ends once the queue is empty.
// A task may therefore drop the last reference to the object that owns the
// runner. Tasks must not wait for later tasks of the same runner.
#pragma once

#include <stddef.h>

#include <functional>
#include <memory>

namespace android {
namespace hardware {
namespace details {

class TaskRunner {
public:
    using Task = std::function<void()>;

    TaskRunner();
    ~TaskRunner();

    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // Makes the runner accept tasks while fewer than `limit` are waiting.
    void start(size_t limit);

    // Accepts `task` (true) or refuses it because `limit` tasks are waiting or
    // the runner was not started (false). Never waits for a task to run. Safe
    // from any number of threads at once.
    bool push(const Task& task);

    struct Queue;

private:
    std::shared_ptr<Queue> mQueue;
};

}  // namespace details
}  // namespace hardware
}  // namespace android
