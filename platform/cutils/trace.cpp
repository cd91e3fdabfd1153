#include <cutils/trace.h>
#include <cutils/trace_recorder.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

std::atomic<bool> atrace_is_ready{false};
std::atomic<uint64_t> atrace_enabled_tags{ATRACE_TAG_NEVER};

namespace {

std::mutex gSetupMutex;
std::atomic<int> gTraceFd{-1};
uint64_t gConfiguredTags = 0;

std::mutex gRecorderMutex;
bool gRecording = false;  // guarded by gRecorderMutex
std::atomic<bool> gRecordingFast{false};
std::vector<android::trace_recorder::Event> gEvents;  // guarded by gRecorderMutex

pid_t currentTid() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

void record(bool begin, const char* name) {
    if (!gRecordingFast.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(gRecorderMutex);
    if (!gRecording) return;
    gEvents.push_back({currentTid(), begin, begin ? std::string(name) : std::string()});
}

void writeLine(const std::string& line) {
    int fd = gTraceFd.load(std::memory_order_relaxed);
    if (fd < 0) return;
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
}

}  // namespace

void atrace_setup() {
    std::lock_guard<std::mutex> lock(gSetupMutex);
    if (atrace_is_ready.load(std::memory_order_relaxed)) return;
    const char* tags = getenv("ATRACE_TAGS");
    gConfiguredTags = tags != nullptr ? strtoull(tags, nullptr, 0) : 0;
    const char* file = getenv("ATRACE_FILE");
    if (gConfiguredTags != 0 && file != nullptr && file[0] != '\0') {
        int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) gTraceFd.store(fd, std::memory_order_relaxed);
    }
    atrace_enabled_tags.store(gConfiguredTags, std::memory_order_relaxed);
    atrace_is_ready.store(true, std::memory_order_release);
}

void atrace_begin_body(const char* name) {
    record(true, name);
    if (gTraceFd.load(std::memory_order_relaxed) >= 0) {
        writeLine("B|" + std::to_string(getpid()) + "|" + name + "\n");
    }
}

void atrace_end_body() {
    record(false, nullptr);
    if (gTraceFd.load(std::memory_order_relaxed) >= 0) {
        writeLine("E|" + std::to_string(getpid()) + "\n");
    }
}

namespace android {
namespace trace_recorder {

void start(uint64_t tags) {
    atrace_setup();
    std::lock_guard<std::mutex> lock(gRecorderMutex);
    gEvents.clear();
    gRecording = true;
    gRecordingFast.store(true, std::memory_order_release);
    atrace_enabled_tags.store(gConfiguredTags | tags, std::memory_order_relaxed);
}

std::vector<Event> stop() {
    std::lock_guard<std::mutex> lock(gRecorderMutex);
    gRecording = false;
    gRecordingFast.store(false, std::memory_order_release);
    atrace_enabled_tags.store(gConfiguredTags, std::memory_order_relaxed);
    std::vector<Event> out;
    out.swap(gEvents);
    return out;
}

std::vector<Event> snapshot() {
    std::lock_guard<std::mutex> lock(gRecorderMutex);
    return gEvents;
}

}  // namespace trace_recorder
}  // namespace android
