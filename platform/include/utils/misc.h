// System-property change notification inside one process.
#pragma once

namespace android {

typedef void (*sysprop_change_callback)(void);

// Registers `cb` to run on every report_sysprop_change() of this process.
// Callbacks run in descending priority order, on the reporting thread.
void add_sysprop_change_callback(sysprop_change_callback cb, int priority);

// Announces that system properties may have changed: runs every registered
// callback once, on the caller's thread. Callbacks are called without the
// registry lock held, so a callback may register further callbacks.
void report_sysprop_change();

}  // namespace android
