// Recording implementations of the extension, FIDO and HBD interfaces and
// their callbacks.
#pragma once

#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonExt.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonExtCallback.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonFido.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonFidoCallback.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonHbd.h>
#include <vendor/orvane/hardware/interfaces/biometrics/fingerprint/2.1/IOrvaneFingerprintDaemonHbdCallback.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

#include "FrameTestSupport.h"

namespace fptest {

namespace v21 = ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1;
using v21::IOrvaneFingerprintDaemonExt;
using v21::IOrvaneFingerprintDaemonExtCallback;
using v21::IOrvaneFingerprintDaemonFido;
using v21::IOrvaneFingerprintDaemonFidoCallback;
using v21::IOrvaneFingerprintDaemonHbd;
using v21::IOrvaneFingerprintDaemonHbdCallback;

// What each single-result method answers, by method name (default 0).
class Results {
public:
    // Calls may arrive on another thread while a test scripts its answers, so both accessors lock.
    // A later value for the same name replaces the earlier one.
    void set(const std::string& method, int32_t value) {
        std::lock_guard<std::mutex> l(mLock);
        mValues[method] = value;
    }
    // Looks the name up without inserting it, so an unscripted or misspelt method name quietly
    // answers 0.
    int32_t get(const std::string& method) const {
        std::lock_guard<std::mutex> l(mLock);
        auto it = mValues.find(method);
        return it == mValues.end() ? 0 : it->second;
    }

private:
    mutable std::mutex mLock;
    std::map<std::string, int32_t> mValues;
};

// Keeps the callback an initCallback delivered.
template <typename C>
class CallbackSlot {
public:
    void set(const sp<C>& c) {
        std::lock_guard<std::mutex> l(mLock);
        mCallback = c;
    }
    // Returns a strong reference of the caller's own, which stays usable after the lock is
    // released and even if the slot is then refilled.
    sp<C> get() const {
        std::lock_guard<std::mutex> l(mLock);
        return mCallback;
    }

private:
    mutable std::mutex mLock;
    sp<C> mCallback;
};

// Logs each call with its arguments and thread, then gives the answer scripted in `results` under
// the method's own name. The entry is logged before the answer goes back, so a caller holding the
// result of a two-way call finds it there.
class RecordingExt : public IOrvaneFingerprintDaemonExt {
public:
    CallLog log;
    Results results;
    CallbackSlot<IOrvaneFingerprintDaemonExtCallback> callback;

    // The slot is filled before the entry is logged, so a test woken by the log finds the callback
    // in place. The entry holds 1 for a callback and 0 for null.
    Return<void> initCallback(const sp<IOrvaneFingerprintDaemonExtCallback>& cb) override {
        callback.set(cb);
        log.add({"initCallback", {cb != nullptr}, {}, currentTid()});
        return ::android::hardware::Void();
    }
    Return<int32_t> setSafeClass(uint32_t v) override { return one("setSafeClass", {v}); }
    Return<int32_t> navigate(uint32_t v) override { return one("navigate", {v}); }
    Return<int32_t> stopNavigation() override { return one("stopNavigation", {}); }
    Return<int32_t> enableFingerprintModule(uint8_t v) override {
        return one("enableFingerprintModule", {v});
    }
    Return<int32_t> cameraCapture() override { return one("cameraCapture", {}); }
    Return<int32_t> stopCameraCapture() override { return one("stopCameraCapture", {}); }
    Return<int32_t> enableFfFeature(uint8_t v) override { return one("enableFfFeature", {v}); }
    Return<int32_t> screenOn() override { return one("screenOn", {}); }
    Return<int32_t> screenOff() override { return one("screenOff", {}); }
    Return<int32_t> enumerate() override { return one("enumerate", {}); }
    Return<int32_t> reset_lockout() override { return one("reset_lockout", {}); }
    // Does not go through one(), which logs integers only. widen copies the bytes, so the entry
    // outlives the caller's vector.
    Return<int32_t> dumpCmd(uint32_t cmdId, const hidl_vec<uint8_t>& param) override {
        log.add({"dumpCmd", {cmdId}, {widen(param)}, currentTid()});
        return results.get("dumpCmd");
    }
    Return<int32_t> lockout() override { return one("lockout", {}); }
    Return<int32_t> pauseEnroll() override { return one("pauseEnroll", {}); }
    Return<int32_t> resumeEnroll() override { return one("resumeEnroll", {}); }

private:
    // `method` is both the logged name and the key into `results`, so a test scripts an answer
    // under exactly the name it expects in the log.
    Return<int32_t> one(const char* method, std::vector<int64_t> ints) {
        log.add({method, std::move(ints), {}, currentTid()});
        return results.get(method);
    }
};

// Records calls like RecordingExt, and also scripts the two methods that answer through a
// _hidl_cb, so that tests can play an implementation that never answers, answers twice or returns
// an error status.
class RecordingFido : public IOrvaneFingerprintDaemonFido {
public:
    CallLog log;
    Results results;
    CallbackSlot<IOrvaneFingerprintDaemonFidoCallback> callback;
    // How many times getIdList/invokeFidoCommand call their _hidl_cb, and with what.
    int resultCalls = 1;
    // These fields and resultCalls are plain members read without a lock, so they must be set
    // before a call can arrive.
    hidl_vec<int32_t> idList = {3, 1, 4};
    hidl_vec<uint8_t> outBuf = {0xca, 0xfe};
    Status status;  // what getIdList/invokeFidoCommand return

    Return<void> initCallback(const sp<IOrvaneFingerprintDaemonFidoCallback>& cb) override {
        callback.set(cb);
        log.add({"initCallback", {cb != nullptr}, {}, currentTid()});
        return ::android::hardware::Void();
    }
    Return<int32_t> authenticateFido(uint32_t groupId, const hidl_vec<uint8_t>& aaid,
                                     const hidl_vec<uint8_t>& challenge) override {
        log.add({"authenticateFido", {groupId}, {widen(aaid), widen(challenge)}, currentTid()});
        return results.get("authenticateFido");
    }
    Return<int32_t> stopAuthenticateFido() override {
        log.add({"stopAuthenticateFido", {}, {}, currentTid()});
        return results.get("stopAuthenticateFido");
    }
    Return<int32_t> isIdValid(uint32_t groupId, uint32_t fingerId) override {
        log.add({"isIdValid", {groupId, fingerId}, {}, currentTid()});
        return results.get("isIdValid");
    }
    Return<void> getIdList(uint32_t groupId, getIdList_cb cb) override {
        log.add({"getIdList", {groupId}, {}, currentTid()});
        // With resultCalls 0 the callback is never called, with 2 it is called twice with the same
        // list; `status` is returned either way, after the callbacks have run.
        for (int i = 0; i < resultCalls; ++i) cb(results.get("getIdList"), idList);
        return status;
    }
    Return<void> invokeFidoCommand(const hidl_vec<uint8_t>& in, invokeFidoCommand_cb cb) override {
        log.add({"invokeFidoCommand", {}, {widen(in)}, currentTid()});
        for (int i = 0; i < resultCalls; ++i) cb(results.get("invokeFidoCommand"), outBuf);
        return status;
    }
};

// Works as RecordingExt does, with one() serving the methods that take at most one integer.
class RecordingHbd : public IOrvaneFingerprintDaemonHbd {
public:
    CallLog log;
    Results results;
    CallbackSlot<IOrvaneFingerprintDaemonHbdCallback> callback;

    Return<void> initCallback(const sp<IOrvaneFingerprintDaemonHbdCallback>& cb) override {
        callback.set(cb);
        log.add({"initCallback", {cb != nullptr}, {}, currentTid()});
        return ::android::hardware::Void();
    }
    Return<int32_t> startHbd() override { return one("startHbd", {}); }
    Return<int32_t> stopHbd() override { return one("stopHbd", {}); }
    Return<int32_t> enableBioAssayFeature(uint8_t v) override {
        return one("enableBioAssayFeature", {v});
    }

private:
    Return<int32_t> one(const char* method, std::vector<int64_t> ints) {
        log.add({method, std::move(ints), {}, currentTid()});
        return results.get(method);
    }
};

// Records dump events. beforeEvent runs on the delivering thread before the entry is logged, so a
// hook that blocks holds back both the entry and the method's return.
class RecordingExtCallback : public IOrvaneFingerprintDaemonExtCallback {
public:
    CallLog log;
    // The hook is empty by default, and calling an empty std::function would throw, hence the test
    // before the call. Set it before events can arrive, as it is read without a lock.
    std::function<void()> beforeEvent;
    Return<void> onDump(int64_t devId, int32_t cmdId, const hidl_vec<uint8_t>& data) override {
        if (beforeEvent) beforeEvent();
        log.add({"onDump", {devId, cmdId}, {widen(data)}, currentTid()});
        return ::android::hardware::Void();
    }
};

// Uses the same beforeEvent hook and order as RecordingExtCallback; uvt is copied into the entry,
// so it can be compared after the call.
class RecordingFidoCallback : public IOrvaneFingerprintDaemonFidoCallback {
public:
    CallLog log;
    std::function<void()> beforeEvent;
    Return<void> onAuthenticatedFido(int64_t devId, int32_t fingerId,
                                     const hidl_vec<uint8_t>& uvt) override {
        if (beforeEvent) beforeEvent();
        log.add({"onAuthenticatedFido", {devId, fingerId}, {widen(uvt)}, currentTid()});
        return ::android::hardware::Void();
    }
};

class RecordingHbdCallback : public IOrvaneFingerprintDaemonHbdCallback {
public:
    CallLog log;
    std::function<void()> beforeEvent;
    // Comparing these addresses with the sender's tells a vector passed straight through from one
    // copied on the way. They must not be dereferenced later: the vectors are only lent for the
    // call.
    std::atomic<const void*> lastDisplay{nullptr};
    std::atomic<const void*> lastRaw{nullptr};
    Return<void> onHbdData(int64_t devId, int32_t rate, int32_t status,
                           const hidl_vec<int32_t>& display,
                           const hidl_vec<int32_t>& raw) override {
        if (beforeEvent) beforeEvent();
        // Both addresses are stored before the entry is logged, so a test that waits on the log
        // reads those of this event or a later one.
        lastDisplay = &display;
        lastRaw = &raw;
        log.add({"onHbdData", {devId, rate, status}, {widen(display), widen(raw)}, currentTid()});
        return ::android::hardware::Void();
    }
};

}  // namespace fptest
