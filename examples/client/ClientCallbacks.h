// The example client's callback objects: one per callback interface, all
// recording into one EventLog.
//
// How a client receives events: derive from the callback interface, and
// hand an object to the daemon with the service's initCallback. Across
// processes the events arrive on the client's hwbinder threads (the proxy's
// initCallback starts them); in process the oneway events arrive on the
// passthrough wrapper's queue thread, and onHbdData, which is two-way, on
// the daemon's own thread. Either way they arrive on some thread other than
// the one that drives the daemon, so the log is thread-safe and lets that
// thread wait, with a bound, for what it expects.
//
// Vectors handed to a callback are valid only during the call: the log
// keeps its own text of each event.
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonCallback.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonExtCallback.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonFidoCallback.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonHbdCallback.h>

namespace fingerprint_example {

namespace fp = ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;

// How events and values are written, both when they arrive and when the
// client says what it expects: "onError(devId=1, error=7)".
namespace text {
std::string bytes(const std::vector<uint8_t>& v);  // "[01 ff]"
std::string ascii(const std::vector<uint8_t>& v);  // "\"fingers=1\""
std::string ints(const std::vector<int32_t>& v);   // "[1, 2]"

std::string onEnrollResult(int64_t devId, int32_t fingerId, int32_t groupId, int32_t remaining);
std::string onAcquired(int64_t devId, int32_t acquiredInfo);
std::string onAuthenticated(int64_t devId, int32_t fingerId, int32_t groupId,
                            const std::vector<uint8_t>& token);
std::string onError(int64_t devId, int32_t error);
std::string onRemoved(int64_t devId, int32_t fingerId, int32_t groupId);
std::string onTestCmd(int64_t devId, int32_t cmdId, const std::vector<uint8_t>& result);
std::string onDump(int64_t devId, int32_t cmdId, const std::vector<uint8_t>& data);
std::string onAuthenticatedFido(int64_t devId, int32_t fingerId, const std::vector<uint8_t>& uvt);
}  // namespace text

struct HbdSample {
    int64_t devId;
    int32_t heartBeatRate;
    int32_t status;
    std::vector<int32_t> displayData;
    std::vector<int32_t> rawData;
};

class EventLog {
public:
    // Called by the callbacks, on whatever thread the event arrives.
    void add(std::string event);
    void addHbd(HbdSample sample);

    // Waits until `count` events are pending, or `timeout` has passed, and
    // takes up to `count` of them, oldest first.
    std::vector<std::string> take(size_t count, std::chrono::milliseconds timeout);
    // Takes whatever is pending now.
    std::vector<std::string> takeAll();
    // Waits until `count` HBD samples have arrived in all, or `timeout` has
    // passed; true when they have.
    bool waitForHbd(size_t count, std::chrono::milliseconds timeout);
    std::vector<HbdSample> hbdSamples() const;

private:
    mutable std::mutex mLock;
    std::condition_variable mChanged;
    std::deque<std::string> mPending;  // guarded by mLock
    std::vector<HbdSample> mHbd;       // guarded by mLock
};

class CoreCallback : public fp::IOrvaneFingerprintDaemonCallback {
public:
    explicit CoreCallback(std::shared_ptr<EventLog> log) : mLog(std::move(log)) {}
    Return<void> onEnrollResult(int64_t devId, int32_t fingerId, int32_t groupId,
                                int32_t remaining) override;
    Return<void> onAcquired(int64_t devId, int32_t acquiredInfo) override;
    Return<void> onAuthenticated(int64_t devId, int32_t fingerId, int32_t groupId,
                                 const hidl_vec<uint8_t>& token) override;
    Return<void> onError(int64_t devId, int32_t error) override;
    Return<void> onRemoved(int64_t devId, int32_t fingerId, int32_t groupId) override;
    Return<void> onTestCmd(int64_t devId, int32_t cmdId, const hidl_vec<uint8_t>& result) override;

private:
    const std::shared_ptr<EventLog> mLog;
};

class ExtCallback : public fp::IOrvaneFingerprintDaemonExtCallback {
public:
    explicit ExtCallback(std::shared_ptr<EventLog> log) : mLog(std::move(log)) {}
    Return<void> onDump(int64_t devId, int32_t cmdId, const hidl_vec<uint8_t>& data) override;

private:
    const std::shared_ptr<EventLog> mLog;
};

class FidoCallback : public fp::IOrvaneFingerprintDaemonFidoCallback {
public:
    explicit FidoCallback(std::shared_ptr<EventLog> log) : mLog(std::move(log)) {}
    Return<void> onAuthenticatedFido(int64_t devId, int32_t fingerId,
                                     const hidl_vec<uint8_t>& uvtData) override;

private:
    const std::shared_ptr<EventLog> mLog;
};

class HbdCallback : public fp::IOrvaneFingerprintDaemonHbdCallback {
public:
    explicit HbdCallback(std::shared_ptr<EventLog> log) : mLog(std::move(log)) {}
    // Two-way: the daemon's thread waits until this returns, so it only
    // records the sample.
    Return<void> onHbdData(int64_t devId, int32_t heartBeatRate, int32_t status,
                           const hidl_vec<int32_t>& displayData,
                           const hidl_vec<int32_t>& rawData) override;

private:
    const std::shared_ptr<EventLog> mLog;
};

}  // namespace fingerprint_example
