/*
 * Keeps a process-wide, mutex-guarded list of callbacks and runs them from highest to lowest
 * priority on each report.
 */
#include <utils/misc.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace android {

namespace {

struct SyspropCallback {
    sysprop_change_callback callback;
    int priority;
};

std::mutex gMutex;
std::vector<SyspropCallback>& callbacks() {
    // Never deleted, so the list outlives static destruction.
    static auto* v = new std::vector<SyspropCallback>();
    return *v;
}

}  // namespace

void add_sysprop_change_callback(sysprop_change_callback cb, int priority) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto& list = callbacks();
    // Equal priorities keep insertion order: adding 5 to {9, 5, 1} lands before the 1.
    auto pos = std::find_if(list.begin(), list.end(),
                            [&](const SyspropCallback& c) { return c.priority < priority; });
    list.insert(pos, SyspropCallback{cb, priority});
}

void report_sysprop_change() {
    std::vector<SyspropCallback> snapshot;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        snapshot = callbacks();
    }
    // gMutex is released by now, so a callback may add another without deadlock; the snapshot
    // omits it until the next report.
    for (const auto& c : snapshot) c.callback();
}

}  // namespace android
