// Shared fixtures of the interface-library tests: a "remote" object inside
// this process (a proxy over a loopback binder), trace capture with a check
// that every section is closed exactly once on its own thread, recording
// implementations of the package's interfaces, and a scriptable fake binder.
#pragma once

#include <cutils/trace_recorder.h>
#include <frame/Common.h>
#include <gtest/gtest.h>
#include <hidl/HidlBinderSupport.h>
#include <hwbinder/IBinder.h>
#include <hwbinder/LoopbackBinder.h>
#include <hwbinder/Parcel.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fptest {

using ::android::sp;
using ::android::status_t;
using ::android::wp;
using ::android::hardware::hidl_vec;
using ::android::hardware::IBinder;
using ::android::hardware::LoopbackBinder;
using ::android::hardware::Parcel;
using ::android::hardware::Return;
using ::android::hardware::Status;

namespace frame = ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::frame;

inline pid_t currentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// A proxy of I over a loopback binder to `impl`'s stub: the object behaves
// as if it lived in another process. `loopback`, when given, receives the
// loopback binder (to kill it or look at what crossed).
template <typename I>
sp<I> remoteOf(const sp<I>& impl, sp<LoopbackBinder>* loopback = nullptr) {
    sp<IBinder> stub = ::android::hardware::toBinder<I>(impl);
    if (stub == nullptr) return nullptr;
    sp<LoopbackBinder> binder = new LoopbackBinder(stub);
    if (loopback != nullptr) *loopback = binder;
    return new typename frame::Traits<I>::Proxy(binder);
}

// Records trace sections while it lives; sections() ends the recording and
// checks that on every thread each section was closed exactly once, in
// nesting order, and returns the names of the sections begun, per thread.
class TraceCapture {
public:
    TraceCapture() { ::android::trace_recorder::start(); }
    ~TraceCapture() {
        if (!mStopped) ::android::trace_recorder::stop();
    }
    // All events so far, in order.
    std::vector<::android::trace_recorder::Event> stop();
    // Sections begun, per thread, after checking balance (a failure is
    // reported through gtest).
    std::map<pid_t, std::vector<std::string>> balancedSections();
    // Every section name begun on any thread.
    std::vector<std::string> allSections();
    // Per thread: how many sections it began and how many it ended. Oneway
    // passthrough calls begin on the caller's thread and end on the queue's.
    std::map<pid_t, std::pair<int, int>> countsPerThread();

private:
    bool mStopped = false;
    std::vector<::android::trace_recorder::Event> mEvents;
};

// Waits (bounded) until `pred` holds under `m`; false on timeout.
template <typename Pred>
bool waitFor(std::mutex& m, std::condition_variable& cv, Pred pred,
             std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, timeout, pred);
}

// Waits (bounded) until every task queued on passthrough wrapper `wrapper`
// before this call has run to its end, the end of its trace section
// included: the implementation is called before that end, so a test that
// only waited for the calls could leave it to fall into the next test.
template <typename Bs>
bool drainOnewayQueue(Bs* wrapper, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    if (!wrapper->addOnewayTask([done] { done->set_value(); }).isOk()) return false;
    return ran.wait_for(timeout) == std::future_status::ready;
}

// One call that reached an implementation: its method, its integer
// arguments (widened), its vectors, and the thread it ran on.
struct Call {
    std::string method;
    std::vector<int64_t> ints;
    std::vector<std::vector<int32_t>> vectors;  // byte vectors widened
    pid_t tid = 0;

    bool operator==(const Call& o) const {
        return method == o.method && ints == o.ints && vectors == o.vectors;
    }
};
std::ostream& operator<<(std::ostream& os, const Call& c);

template <typename E>
std::vector<int32_t> widen(const hidl_vec<E>& v) {
    return std::vector<int32_t>(v.begin(), v.end());
}

// The calls an implementation received, safe to wait on from a test thread.
class CallLog {
public:
    void add(Call call);
    std::vector<Call> calls() const;
    size_t size() const;
    // Waits until at least `n` calls arrived; false on timeout.
    bool waitForCount(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    mutable std::mutex mLock;
    mutable std::condition_variable mCond;
    std::vector<Call> mCalls;
};

// A fake remote binder: records what reaches it and answers as scripted.
class FakeRemoteBinder : public ::android::hardware::BpHwBinder {
public:
    FakeRemoteBinder() : BpHwBinder(-1) {}

    struct Link {
        wp<DeathRecipient> recipient;
        void* cookie;
        uint32_t flags;
    };

    status_t linkStatus = ::android::OK;
    status_t unlinkStatus = ::android::OK;
    std::vector<Link> links;      // every linkToDeath request, in order
    std::vector<Link> unlinks;    // every unlinkToDeath request, in order
    std::vector<uint32_t> codes;  // every transaction code

    status_t transact(uint32_t code, const Parcel&, Parcel*, uint32_t = 0,
                      TransactCallback = nullptr) override {
        codes.push_back(code);
        return ::android::DEAD_OBJECT;
    }
    status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie,
                         uint32_t flags) override {
        links.push_back({recipient, cookie, flags});
        return linkStatus;
    }
    status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie, uint32_t flags,
                           wp<DeathRecipient>*) override {
        unlinks.push_back({recipient, cookie, flags});
        return unlinkStatus;
    }
};

}  // namespace fptest
