// CallbackSlot<I>: the client callback a service reports its events on.
//
// A service keeps the callback that its client handed over with
// initCallback (null until then, or after initCallback(null)). Events are
// sent with send(), which calls the callback without any lock held and
// checks what the call returned: a failure is logged, and a callback whose
// process has died is forgotten, so that later events are dropped instead
// of failing again.
//
// The slot is shared (std::shared_ptr) between the service and the tasks
// and threads that report its events, so that none of them needs the
// service itself to live. Events reported later (EventTarget) go to the
// callback that was in place when the command was given, not to one handed
// over in between.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include <hidl/Status.h>
#include <log/log.h>
#include <utils/StrongPointer.h>

namespace fingerprint_example {

template <typename I>
class CallbackSlot {
public:
    void set(const ::android::sp<I>& callback) {
        std::lock_guard<std::mutex> lock(mLock);
        mCallback = callback;
    }

    ::android::sp<I> get() const {
        std::lock_guard<std::mutex> lock(mLock);
        return mCallback;
    }

    // Calls `event(*callback)` on the current callback, if any. `what` names
    // the event in the log. False when there was no callback or the call
    // failed. Runs on the calling thread; a two-way event (onHbdData) waits
    // there until the client has handled it.
    template <typename Event>
    bool send(const char* what, Event&& event) {
        return sendTo(get(), what, std::forward<Event>(event));
    }

    // The same, on `callback` (one that this slot held earlier).
    template <typename Event>
    bool sendTo(const ::android::sp<I>& callback, const char* what, Event&& event) {
        if (callback == nullptr) return false;
        ::android::hardware::Return<void> ret = std::forward<Event>(event)(*callback);
        if (ret.isOk()) return true;
        __android_log_print(ANDROID_LOG_WARN, "fingerprintd", "%s to %s failed: %s", what,
                            I::descriptor, ret.description().c_str());
        if (ret.isDeadObject()) {
            std::lock_guard<std::mutex> lock(mLock);
            // Unless the client has handed over a new callback meanwhile.
            if (mCallback == callback) mCallback = nullptr;
        }
        return false;
    }

private:
    mutable std::mutex mLock;
    ::android::sp<I> mCallback;  // guarded by mLock
};

// The callback a slot holds at the moment this is made, for events that are
// sent later from another thread.
template <typename I>
class EventTarget {
public:
    explicit EventTarget(std::shared_ptr<CallbackSlot<I>> slot)
        : mSlot(std::move(slot)), mCallback(mSlot->get()) {}

    template <typename Event>
    bool send(const char* what, Event&& event) const {
        return mSlot->sendTo(mCallback, what, std::forward<Event>(event));
    }

private:
    std::shared_ptr<CallbackSlot<I>> mSlot;
    ::android::sp<I> mCallback;
};

}  // namespace fingerprint_example
