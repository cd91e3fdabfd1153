/*
 * Gives tests views of recorded trace sections and a log of calls that they can wait on. Each
 * trace view reads its events through stop(), so asking for one ends the recording. CallLog guards
 * its calls with one mutex, and add() wakes the threads blocked in waitForCount().
 */
#include "FrameTestSupport.h"

#include <ostream>

namespace fptest {

std::vector<::android::trace_recorder::Event> TraceCapture::stop() {
    // Only the first call stops the recorder. Later ones return the stored events, so several
    // views can be taken of one capture.
    if (!mStopped) {
        mEvents = ::android::trace_recorder::stop();
        mStopped = true;
    }
    return mEvents;
}

// Keeps a depth per thread: begin, begin, end leaves 1 and fails the final check. Returns the
// names in the order they were begun.
std::map<pid_t, std::vector<std::string>> TraceCapture::balancedSections() {
    std::map<pid_t, std::vector<std::string>> begun;
    std::map<pid_t, int> depth;
    for (const auto& e : stop()) {
        if (e.begin) {
            begun[e.tid].push_back(e.name);
            ++depth[e.tid];
        } else {
            EXPECT_GT(depth[e.tid], 0)
                    << "a section was closed on thread " << e.tid << " that had none open";
            --depth[e.tid];
        }
    }
    for (const auto& [tid, d] : depth) {
        EXPECT_EQ(d, 0) << d << " section(s) left open on thread " << tid;
    }
    return begun;
}

std::vector<std::string> TraceCapture::allSections() {
    std::vector<std::string> names;
    for (const auto& e : stop()) {
        if (e.begin) names.push_back(e.name);
    }
    return names;
}

std::map<pid_t, std::pair<int, int>> TraceCapture::countsPerThread() {
    std::map<pid_t, std::pair<int, int>> counts;
    for (const auto& e : stop()) {
        if (e.begin) {
            ++counts[e.tid].first;
        } else {
            ++counts[e.tid].second;
        }
    }
    return counts;
}

std::ostream& operator<<(std::ostream& os, const Call& c) {
    os << c.method << "(";
    for (size_t i = 0; i < c.ints.size(); ++i) os << (i ? ", " : "") << c.ints[i];
    for (const auto& v : c.vectors) {
        os << ", [";
        for (size_t i = 0; i < v.size(); ++i) os << (i ? " " : "") << v[i];
        os << "]";
    }
    return os << ")";
}

void CallLog::add(Call call) {
    {
        std::lock_guard<std::mutex> lock(mLock);
        mCalls.push_back(std::move(call));
    }
    // Wakes all waiters, since each may wait for a different count, and does so after unlocking so
    // that they can take the mutex at once.
    mCond.notify_all();
}

std::vector<Call> CallLog::calls() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mCalls;
}

size_t CallLog::size() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mCalls.size();
}

bool CallLog::waitForCount(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mLock);
    // Calls logged before the wait count too, and more than n also satisfies it. False means the
    // timeout passed first.
    return mCond.wait_for(lock, timeout, [&] { return mCalls.size() >= n; });
}

}  // namespace fptest
