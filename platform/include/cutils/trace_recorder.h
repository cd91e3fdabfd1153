// In-process recording of trace events, for tests. While a recording runs,
// every atrace_begin_body/atrace_end_body of every thread is kept in order,
// and the tags given to start() are enabled in addition to the configured ones.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include <cutils/trace.h>

namespace android {
namespace trace_recorder {

struct Event {
    pid_t tid;         // the thread that made the call
    bool begin;        // true for a begin, false for an end
    std::string name;  // the section name of a begin; empty for an end
};

void start(uint64_t tags = ATRACE_TAG_HAL);
// Ends the recording, restores the tags as they were, returns the events.
std::vector<Event> stop();
// The events recorded so far, without ending the recording.
std::vector<Event> snapshot();

}  // namespace trace_recorder
}  // namespace android
