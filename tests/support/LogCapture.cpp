/*
 * Sends each message from the process-wide logger hook to the newest living capture, found through
 * one atomic pointer. Every capture keeps the one it replaced and puts it back on destruction, so
 * nested captures must end in reverse order of creation.
 */
#include "LogCapture.h"

#include <log/log.h>

#include <atomic>

namespace android {
namespace test {

namespace {
std::atomic<LogCapture*> gCurrent{nullptr};
}  // namespace

LogCapture::LogCapture() : mPrevious(gCurrent.exchange(this)) {
    __android_log_set_logger(&LogCapture::deliver);
}

LogCapture::~LogCapture() {
    gCurrent.store(mPrevious);
    // While an outer capture remains the hook stays, since deliver finds it through gCurrent; the
    // outermost passes null to take the hook away.
    __android_log_set_logger(mPrevious != nullptr ? &LogCapture::deliver : nullptr);
}

void LogCapture::deliver(int priority, const char* tag, const char* message) {
    LogCapture* current = gCurrent.load();
    if (current != nullptr) current->add(priority, tag, message);
}

void LogCapture::add(int priority, const char* tag, const char* message) {
    std::lock_guard<std::mutex> lock(mLock);
    mMessages.push_back({priority, tag != nullptr ? tag : "", message != nullptr ? message : ""});
}

std::vector<LogMessage> LogCapture::messages() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mMessages;
}

bool LogCapture::contains(const std::string& text, int priority) const {
    std::lock_guard<std::mutex> lock(mLock);
    for (const LogMessage& m : mMessages) {
        if (m.priority >= priority && m.message.find(text) != std::string::npos) return true;
    }
    return false;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mLock);
    mMessages.clear();
}

}  // namespace test
}  // namespace android
