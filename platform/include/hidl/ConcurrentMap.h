// A std::map guarded by its own mutex. Every operation holds the mutex for its
// duration; the *Locked operations are for callers that hold it through lock().
// get() returns a copy, never a reference into the map, so nothing read from
// the map is touched after the mutex is released.
#pragma once

#include <map>
#include <mutex>

namespace android {
namespace hardware {
namespace details {

template <typename K, typename V>
class ConcurrentMap {
    using size_type = typename std::map<K, V>::size_type;

public:
    void set(K&& k, V&& v) {
        std::unique_lock<std::mutex> _lock(mMutex);
        mMap[std::forward<K>(k)] = std::forward<V>(v);
    }
    void set(const K& k, const V& v) {
        std::unique_lock<std::mutex> _lock(mMutex);
        mMap[k] = v;
    }

    // The value under `k`, or `def`.
    V get(const K& k, const V& def) const {
        std::unique_lock<std::mutex> _lock(mMutex);
        return getLocked(k, def);
    }

    // Removes the entry under `k`; returns how many were removed (0 or 1).
    size_type erase(const K& k) {
        std::unique_lock<std::mutex> _lock(mMutex);
        return mMap.erase(k);
    }

    // Removes the entry under `k` only if its value equals `v`.
    size_type eraseIfEqual(const K& k, const V& v) {
        std::unique_lock<std::mutex> _lock(mMutex);
        const auto it = mMap.find(k);
        if (it == mMap.end()) return 0;
        if (it->second == v) {
            mMap.erase(it);
            return 1;
        }
        return 0;
    }

    size_type size() const {
        std::unique_lock<std::mutex> _lock(mMutex);
        return mMap.size();
    }

    std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(mMutex); }

    void setLocked(K&& k, V&& v) { mMap[std::forward<K>(k)] = std::forward<V>(v); }
    void setLocked(const K& k, const V& v) { mMap[k] = v; }
    V getLocked(const K& k, const V& def) const {
        const auto it = mMap.find(k);
        return it == mMap.end() ? def : it->second;
    }

private:
    mutable std::mutex mMutex;
    std::map<K, V> mMap;
};

}  // namespace details
}  // namespace hardware
}  // namespace android
