// Captures log messages for a test: while a LogCapture lives, every message
// that passes the minimum priority goes to it instead of stderr. One at a time
// per process (a second one replaces the first until it goes).
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace android {
namespace test {

struct LogMessage {
    int priority;
    std::string tag;
    std::string message;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogMessage> messages() const;
    // Whether any message at `priority` or above contains `text`.
    bool contains(const std::string& text, int priority = 0) const;
    void clear();

private:
    static void deliver(int priority, const char* tag, const char* message);
    void add(int priority, const char* tag, const char* message);

    mutable std::mutex mLock;
    std::vector<LogMessage> mMessages;
    LogCapture* mPrevious;
};

}  // namespace test
}  // namespace android
