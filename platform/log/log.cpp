/*
 * Filters log messages by priority and hands them to an installed logger, or to stderr when none
 * is set. The write and print calls check the shared threshold first, then pass finished text to
 * deliver(), which picks the destination. The assert path skips the threshold and ends the
 * process. Both shared settings are atomics, so they can be changed while other threads log.
 */
#include <log/log.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

namespace {

std::atomic<__android_logger_function> gLogger{nullptr};

// Only the first letter counts, in either case: "warn" and "W" both give ANDROID_LOG_WARN, while
// "5" falls back to INFO.
int initialMinimumPriority() {
    const char* level = getenv("LOG_LEVEL");
    if (level == nullptr || level[0] == '\0') return ANDROID_LOG_INFO;
    switch (level[0]) {
        case 'V': case 'v': return ANDROID_LOG_VERBOSE;
        case 'D': case 'd': return ANDROID_LOG_DEBUG;
        case 'I': case 'i': return ANDROID_LOG_INFO;
        case 'W': case 'w': return ANDROID_LOG_WARN;
        case 'E': case 'e': return ANDROID_LOG_ERROR;
        case 'F': case 'f': return ANDROID_LOG_FATAL;
        case 'S': case 's': return ANDROID_LOG_SILENT;
        default: return ANDROID_LOG_INFO;
    }
}

// The environment is read once, at static initialisation; later changes to LOG_LEVEL have no
// effect.
std::atomic<int> gMinimumPriority{initialMinimumPriority()};

char priorityLetter(int prio) {
    // Indexed by priority: ANDROID_LOG_WARN is 5, giving 'W'. Values 0 and 1 have no letter of
    // their own.
    static const char kLetters[] = "??VDIWEFS";
    return (prio >= 0 && prio <= ANDROID_LOG_SILENT) ? kLetters[prio] : '?';
}

// Priority 4, tag "net" and message "up" in process 42 give "I/net(42): up". `message` must not be
// null; `tag` may be.
void defaultLogger(int prio, const char* tag, const char* message) {
    // One write per line so that lines of concurrent threads do not interleave.
    std::string line;
    line.reserve(strlen(message) + 64);
    line += priorityLetter(prio);
    line += '/';
    line += tag != nullptr ? tag : "";
    line += '(';
    line += std::to_string(getpid());
    line += "): ";
    line += message;
    line += '\n';
    ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

void deliver(int prio, const char* tag, const char* message) {
    // Loaded once, so the test and the call see the same pointer even if the logger is swapped
    // meanwhile. Acquire pairs with the release store in __android_log_set_logger, making what the
    // installer wrote beforehand visible here.
    __android_logger_function logger = gLogger.load(std::memory_order_acquire);
    if (logger != nullptr) {
        logger(prio, tag, message);
    } else {
        defaultLogger(prio, tag, message);
    }
}

}  // namespace

extern "C" {

// Returns 0 when filtered out and 1 when delivered.
int __android_log_write(int prio, const char* tag, const char* text) {
    if (prio < gMinimumPriority.load(std::memory_order_relaxed)) return 0;
    deliver(prio, tag, text != nullptr ? text : "");
    return 1;
}

int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
    if (prio < gMinimumPriority.load(std::memory_order_relaxed)) return 0;
    char buf[1024];
    // Text beyond 1023 characters is cut off; the buffer stays terminated.
    vsnprintf(buf, sizeof(buf), fmt, ap);
    deliver(prio, tag, buf);
    return 1;
}

int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return r;
}

// `cond` is used only when `fmt` is null. Does not return.
void __android_log_assert(const char* cond, const char* tag, const char* fmt, ...) {
    char buf[1024];
    if (fmt != nullptr) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(buf, sizeof(buf), fmt, ap);
        va_end(ap);
    } else if (cond != nullptr) {
        snprintf(buf, sizeof(buf), "Assertion failed: %s", cond);
    } else {
        snprintf(buf, sizeof(buf), "Unspecified assertion failed");
    }
    // A fatal message is never filtered and always reaches stderr as well as
    // an installed logger: it is the one record of why the process ended.
    __android_logger_function logger = gLogger.load(std::memory_order_acquire);
    if (logger != nullptr) logger(ANDROID_LOG_FATAL, tag, buf);
    defaultLogger(ANDROID_LOG_FATAL, tag, buf);
    abort();
}

// Null restores the stderr output.
void __android_log_set_logger(__android_logger_function logger) {
    gLogger.store(logger, std::memory_order_release);
}

void __android_log_set_minimum_priority(int prio) {
    gMinimumPriority.store(prio, std::memory_order_relaxed);
}

int __android_log_get_minimum_priority(void) {
    return gMinimumPriority.load(std::memory_order_relaxed);
}

}  // extern "C"
