// Trace sections ("atrace"). A section is begun with a name and ended by the
// next end on the same thread; sections nest.
//
// Tracing is off unless the environment turns it on: ATRACE_TAGS holds the
// mask of enabled tags (decimal or 0x-hex; ATRACE_TAG_HAL is 2048) and
// ATRACE_FILE the file that receives one text line per event, "B|pid|name"
// for a begin and "E|pid" for an end. Callers test the tag before calling
// the _body functions, so a section costs one load and test while off.
#pragma once

#include <stdint.h>

#include <atomic>

#define ATRACE_TAG_NEVER 0
#define ATRACE_TAG_ALWAYS (1 << 0)
#define ATRACE_TAG_GRAPHICS (1 << 1)
#define ATRACE_TAG_INPUT (1 << 2)
#define ATRACE_TAG_VIEW (1 << 3)
#define ATRACE_TAG_WEBVIEW (1 << 4)
#define ATRACE_TAG_WINDOW_MANAGER (1 << 5)
#define ATRACE_TAG_ACTIVITY_MANAGER (1 << 6)
#define ATRACE_TAG_SYNC_MANAGER (1 << 7)
#define ATRACE_TAG_AUDIO (1 << 8)
#define ATRACE_TAG_VIDEO (1 << 9)
#define ATRACE_TAG_CAMERA (1 << 10)
#define ATRACE_TAG_HAL (1 << 11)

// Set once atrace_setup() has read the configuration.
extern std::atomic<bool> atrace_is_ready;
// The enabled tags; valid once atrace_is_ready is true.
extern std::atomic<uint64_t> atrace_enabled_tags;

// Reads the configuration from the environment (once; later calls return at once).
void atrace_setup();
// Begin a section named `name` on this thread / end this thread's innermost one.
void atrace_begin_body(const char* name);
void atrace_end_body();

static inline void atrace_init() {
    if (__builtin_expect(!atrace_is_ready.load(std::memory_order_acquire), 0)) {
        atrace_setup();
    }
}

static inline uint64_t atrace_get_enabled_tags() {
    atrace_init();
    return atrace_enabled_tags.load(std::memory_order_relaxed);
}

static inline uint64_t atrace_is_tag_enabled(uint64_t tag) {
    return atrace_get_enabled_tags() & tag;
}

static inline void atrace_begin(uint64_t tag, const char* name) {
    if (__builtin_expect(atrace_is_tag_enabled(tag) != 0, 0)) atrace_begin_body(name);
}

static inline void atrace_end(uint64_t tag) {
    if (__builtin_expect(atrace_is_tag_enabled(tag) != 0, 0)) atrace_end_body();
}
