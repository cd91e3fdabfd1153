// System properties of this process. The store starts from the environment
// variable ANDROID_PROPERTIES ("key=value;key=value"), and property_set changes
// it for this process only (there is no property service on this system).
#pragma once

#include <stdint.h>

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

// Copies the value (or the default, or "") into `value`, which holds
// PROPERTY_VALUE_MAX bytes, and returns its length.
int property_get(const char* key, char* value, const char* default_value);
// Sets or, with an empty value, removes a property. 0 on success, -1 when the
// key or value is too long.
int property_set(const char* key, const char* value);
// "1", "y", "yes", "on", "true" are true; "0", "n", "no", "off", "false" false.
int8_t property_get_bool(const char* key, int8_t default_value);
int64_t property_get_int64(const char* key, int64_t default_value);
int32_t property_get_int32(const char* key, int32_t default_value);

#ifdef __cplusplus
}
#endif
