// IBinder's defaults and the table of objects attached to a binder.
#include <hwbinder/IBinder.h>

#include <algorithm>

namespace android {
namespace hardware {

IBinder::IBinder() {}

IBinder::~IBinder() {}

// The ID is ignored: unless a subclass overrides this, an object matches no subclass ID.
bool IBinder::checkSubclass(const void* /*subclassID*/) const {
    return false;
}

BHwBinder* IBinder::localBinder() {
    return nullptr;
}

BpHwBinder* IBinder::remoteBinder() {
    return nullptr;
}

namespace details {

BinderObjectTable::~BinderObjectTable() {
    // The binder is going: nobody else can reach the table any more.
    for (const Entry& e : mEntries) {
        if (e.func != nullptr) e.func(e.id, e.object, e.cleanupCookie);
    }
}

// Keeps at most one entry per ID: after attach(A, x) and then attach(A, y), find(A) gives y, and x
// is passed to the cleanup function it was attached with.
void BinderObjectTable::attach(const void* objectID, void* object, void* cleanupCookie,
                               IBinder::object_cleanup_func func) {
    Entry replaced{nullptr, nullptr, nullptr, nullptr};
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = std::find_if(mEntries.begin(), mEntries.end(),
                               [objectID](const Entry& e) { return e.id == objectID; });
        if (it == mEntries.end()) {
            mEntries.push_back(Entry{objectID, object, cleanupCookie, func});
            return;
        }
        replaced = *it;
        *it = Entry{objectID, object, cleanupCookie, func};
    }
    // Runs with mLock released, since std::mutex is not recursive and a cleanup function that used
    // this table would otherwise deadlock.
    if (replaced.func != nullptr) replaced.func(replaced.id, replaced.object, replaced.cleanupCookie);
}

// A null result means either that the ID is unknown or that a null object was attached under it.
void* BinderObjectTable::find(const void* objectID) const {
    std::lock_guard<std::mutex> lock(mLock);
    for (const Entry& e : mEntries) {
        if (e.id == objectID) return e.object;
    }
    return nullptr;
}

// Drops the entry without calling its cleanup function, unlike replacement or destruction; an
// unknown ID changes nothing.
void BinderObjectTable::detach(const void* objectID) {
    std::lock_guard<std::mutex> lock(mLock);
    mEntries.erase(std::remove_if(mEntries.begin(), mEntries.end(),
                                  [objectID](const Entry& e) { return e.id == objectID; }),
                   mEntries.end());
}

}  // namespace details
}  // namespace hardware
}  // namespace android
