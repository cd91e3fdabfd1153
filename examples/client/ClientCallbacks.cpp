#include "ClientCallbacks.h"

#include <stdio.h>

#include <algorithm>

namespace fingerprint_example {

namespace text {

std::string bytes(const std::vector<uint8_t>& v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) {
        char hex[4];
        snprintf(hex, sizeof(hex), "%02x", v[i]);
        if (i != 0) s += ' ';
        s += hex;
    }
    return s + "]";
}

std::string ascii(const std::vector<uint8_t>& v) {
    std::string s = "\"";
    for (uint8_t c : v) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            s += static_cast<char>(c);
        } else {
            char esc[8];
            snprintf(esc, sizeof(esc), "\\x%02x", c);
            s += esc;
        }
    }
    return s + "\"";
}

std::string ints(const std::vector<int32_t>& v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) {
        if (i != 0) s += ", ";
        s += std::to_string(v[i]);
    }
    return s + "]";
}

namespace {
std::string n(int64_t value) {
    return std::to_string(value);
}
}  // namespace

std::string onEnrollResult(int64_t devId, int32_t fingerId, int32_t groupId, int32_t remaining) {
    return "onEnrollResult(devId=" + n(devId) + ", fingerId=" + n(fingerId) + ", groupId=" +
           n(groupId) + ", remaining=" + n(remaining) + ")";
}

std::string onAcquired(int64_t devId, int32_t acquiredInfo) {
    return "onAcquired(devId=" + n(devId) + ", acquiredInfo=" + n(acquiredInfo) + ")";
}

std::string onAuthenticated(int64_t devId, int32_t fingerId, int32_t groupId,
                            const std::vector<uint8_t>& token) {
    return "onAuthenticated(devId=" + n(devId) + ", fingerId=" + n(fingerId) +
           ", groupId=" + n(groupId) + ", token=" + bytes(token) + ")";
}

std::string onError(int64_t devId, int32_t error) {
    return "onError(devId=" + n(devId) + ", error=" + n(error) + ")";
}

std::string onRemoved(int64_t devId, int32_t fingerId, int32_t groupId) {
    return "onRemoved(devId=" + n(devId) + ", fingerId=" + n(fingerId) + ", groupId=" +
           n(groupId) + ")";
}

std::string onTestCmd(int64_t devId, int32_t cmdId, const std::vector<uint8_t>& result) {
    return "onTestCmd(devId=" + n(devId) + ", cmdId=" + n(cmdId) + ", result=" + bytes(result) +
           ")";
}

std::string onDump(int64_t devId, int32_t cmdId, const std::vector<uint8_t>& data) {
    return "onDump(devId=" + n(devId) + ", cmdId=" + n(cmdId) + ", data=" + ascii(data) + ")";
}

std::string onAuthenticatedFido(int64_t devId, int32_t fingerId, const std::vector<uint8_t>& uvt) {
    return "onAuthenticatedFido(devId=" + n(devId) + ", fingerId=" + n(fingerId) +
           ", uvtData=" + bytes(uvt) + ")";
}

}  // namespace text

// ---- EventLog -----------------------------------------------------------------

void EventLog::add(std::string event) {
    {
        std::lock_guard<std::mutex> lock(mLock);
        mPending.push_back(std::move(event));
    }
    mChanged.notify_all();
}

void EventLog::addHbd(HbdSample sample) {
    {
        std::lock_guard<std::mutex> lock(mLock);
        mHbd.push_back(std::move(sample));
    }
    mChanged.notify_all();
}

std::vector<std::string> EventLog::take(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mLock);
    mChanged.wait_for(lock, timeout, [&] { return mPending.size() >= count; });
    const size_t n = std::min(count, mPending.size());
    std::vector<std::string> taken(mPending.begin(), mPending.begin() + static_cast<long>(n));
    mPending.erase(mPending.begin(), mPending.begin() + static_cast<long>(n));
    return taken;
}

std::vector<std::string> EventLog::takeAll() {
    std::lock_guard<std::mutex> lock(mLock);
    std::vector<std::string> taken(mPending.begin(), mPending.end());
    mPending.clear();
    return taken;
}

bool EventLog::waitForHbd(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mLock);
    return mChanged.wait_for(lock, timeout, [&] { return mHbd.size() >= count; });
}

std::vector<HbdSample> EventLog::hbdSamples() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mHbd;
}

// ---- Callbacks ----------------------------------------------------------------
// Each one only records: a callback returns quickly and never waits for the
// thread that drives the daemon.

Return<void> CoreCallback::onEnrollResult(int64_t devId, int32_t fingerId, int32_t groupId,
                                          int32_t remaining) {
    mLog->add(text::onEnrollResult(devId, fingerId, groupId, remaining));
    return ::android::hardware::Void();
}

Return<void> CoreCallback::onAcquired(int64_t devId, int32_t acquiredInfo) {
    mLog->add(text::onAcquired(devId, acquiredInfo));
    return ::android::hardware::Void();
}

Return<void> CoreCallback::onAuthenticated(int64_t devId, int32_t fingerId, int32_t groupId,
                                           const hidl_vec<uint8_t>& token) {
    mLog->add(text::onAuthenticated(devId, fingerId, groupId, token));
    return ::android::hardware::Void();
}

Return<void> CoreCallback::onError(int64_t devId, int32_t error) {
    mLog->add(text::onError(devId, error));
    return ::android::hardware::Void();
}

Return<void> CoreCallback::onRemoved(int64_t devId, int32_t fingerId, int32_t groupId) {
    mLog->add(text::onRemoved(devId, fingerId, groupId));
    return ::android::hardware::Void();
}

Return<void> CoreCallback::onTestCmd(int64_t devId, int32_t cmdId, const hidl_vec<uint8_t>& result) {
    mLog->add(text::onTestCmd(devId, cmdId, result));
    return ::android::hardware::Void();
}

Return<void> ExtCallback::onDump(int64_t devId, int32_t cmdId, const hidl_vec<uint8_t>& data) {
    mLog->add(text::onDump(devId, cmdId, data));
    return ::android::hardware::Void();
}

Return<void> FidoCallback::onAuthenticatedFido(int64_t devId, int32_t fingerId,
                                               const hidl_vec<uint8_t>& uvtData) {
    mLog->add(text::onAuthenticatedFido(devId, fingerId, uvtData));
    return ::android::hardware::Void();
}

Return<void> HbdCallback::onHbdData(int64_t devId, int32_t heartBeatRate, int32_t status,
                                    const hidl_vec<int32_t>& displayData,
                                    const hidl_vec<int32_t>& rawData) {
    mLog->addHbd(HbdSample{devId, heartBeatRate, status, displayData, rawData});
    return ::android::hardware::Void();
}

}  // namespace fingerprint_example
