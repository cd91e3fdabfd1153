#include "FingerprintDevice.h"

#include <algorithm>

#include "ExampleProtocol.h"

namespace fingerprint_example {

bool FingerprintDevice::enroll(int32_t groupId, Finger* out) {
    std::lock_guard<std::mutex> lock(mLock);
    if (mFingers.size() >= static_cast<size_t>(kMaxFingers)) return false;
    // mFingers is sorted by id: the first gap is the smallest free id.
    int32_t id = 1;
    auto it = mFingers.begin();
    while (it != mFingers.end() && it->fingerId == id) {
        ++it;
        ++id;
    }
    *out = Finger{id, groupId};
    mFingers.insert(it, *out);
    return true;
}

bool FingerprintDevice::firstFinger(Finger* out) const {
    std::lock_guard<std::mutex> lock(mLock);
    if (mFingers.empty()) return false;
    *out = mFingers.front();
    return true;
}

bool FingerprintDevice::firstFingerOf(int32_t groupId, Finger* out) const {
    std::lock_guard<std::mutex> lock(mLock);
    for (const Finger& f : mFingers) {
        if (f.groupId == groupId) {
            *out = f;
            return true;
        }
    }
    return false;
}

std::vector<FingerprintDevice::Finger> FingerprintDevice::remove(int32_t fingerId) {
    std::lock_guard<std::mutex> lock(mLock);
    std::vector<Finger> removed;
    auto keep = std::stable_partition(mFingers.begin(), mFingers.end(), [&](const Finger& f) {
        return fingerId != 0 && f.fingerId != fingerId;
    });
    removed.assign(keep, mFingers.end());
    mFingers.erase(keep, mFingers.end());
    return removed;
}

bool FingerprintDevice::isEnrolled(int32_t groupId, int32_t fingerId) const {
    std::lock_guard<std::mutex> lock(mLock);
    return std::any_of(mFingers.begin(), mFingers.end(), [&](const Finger& f) {
        return f.groupId == groupId && f.fingerId == fingerId;
    });
}

std::vector<int32_t> FingerprintDevice::fingersOf(int32_t groupId) const {
    std::lock_guard<std::mutex> lock(mLock);
    std::vector<int32_t> ids;
    for (const Finger& f : mFingers) {
        if (f.groupId == groupId) ids.push_back(f.fingerId);
    }
    return ids;
}

int32_t FingerprintDevice::fingerCount() const {
    std::lock_guard<std::mutex> lock(mLock);
    return static_cast<int32_t>(mFingers.size());
}

void FingerprintDevice::setLockedOut(bool lockedOut) {
    std::lock_guard<std::mutex> lock(mLock);
    mLockedOut = lockedOut;
}

bool FingerprintDevice::lockedOut() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mLockedOut;
}

FingerprintDevice::Settings FingerprintDevice::settings() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mSettings;
}

std::string FingerprintDevice::status() const {
    std::lock_guard<std::mutex> lock(mLock);
    return "fingers=" + std::to_string(mFingers.size()) +
           " lockout=" + (mLockedOut ? "1" : "0") +
           " screen=" + (mSettings.screenOn ? "on" : "off") +
           " safeClass=" + std::to_string(mSettings.safeClass) +
           " hbd=" + (mSettings.hbdRunning ? "on" : "off");
}

}  // namespace fingerprint_example
