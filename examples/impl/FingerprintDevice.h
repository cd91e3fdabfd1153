// FingerprintDevice: the simulated fingerprint sensor behind the daemon's
// four services.
//
// It stands for what a real daemon drives through its vendor driver: the
// enrolled fingers, the lockout, the settings that the extension commands
// change. The four services of one daemon share one device, and with it the
// EventThread on which all of them report their events.
//
// Every method is safe from any thread (one mutex guards the state) and
// returns at once; none of them calls out of the process.
#pragma once

#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include <utils/RefBase.h>

#include "EventThread.h"

namespace fingerprint_example {

class FingerprintDevice : public ::android::RefBase {
public:
    struct Finger {
        int32_t fingerId;
        int32_t groupId;
    };

    FingerprintDevice() = default;

    // The thread that reports events to the clients.
    EventThread& events() { return mEvents; }

    // Enrolls a finger in `groupId` under the smallest free id from 1 up;
    // false when kMaxFingers are enrolled.
    bool enroll(int32_t groupId, Finger* out);
    // The first finger enrolled in any group; false when there is none.
    bool firstFinger(Finger* out) const;
    // The first finger of `groupId`; false when it has none.
    bool firstFingerOf(int32_t groupId, Finger* out) const;
    // Removes `fingerId`, or every finger for 0; the fingers removed, by id.
    std::vector<Finger> remove(int32_t fingerId);
    bool isEnrolled(int32_t groupId, int32_t fingerId) const;
    // The finger ids of `groupId`, ascending.
    std::vector<int32_t> fingersOf(int32_t groupId) const;
    int32_t fingerCount() const;

    void setLockedOut(bool lockedOut);
    bool lockedOut() const;

    // What the extension and HBD commands set; reported by status().
    struct Settings {
        uint32_t safeClass = 0;
        uint32_t navigation = 0;  // the navigation configuration, 0 while not navigating
        uint8_t fingerprintModule = 1;
        uint8_t ffFeature = 0;
        uint8_t bioAssay = 0;
        bool cameraCapturing = false;
        bool screenOn = true;
        bool enrollPaused = false;
        bool hbdRunning = false;
    };
    template <typename Change>
    void changeSettings(Change&& change) {
        std::lock_guard<std::mutex> lock(mLock);
        change(mSettings);
    }
    Settings settings() const;

    // The status text of the dump (see ExampleProtocol.h).
    std::string status() const;

private:
    mutable std::mutex mLock;
    std::vector<Finger> mFingers;  // by ascending id; guarded by mLock
    bool mLockedOut = false;       // guarded by mLock
    Settings mSettings;            // guarded by mLock
    EventThread mEvents;           // last, so destroyed first: waiting events still go out
};

}  // namespace fingerprint_example
