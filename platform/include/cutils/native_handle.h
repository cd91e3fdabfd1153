// A native handle: a counted set of file descriptors followed by integers.
#pragma once

#include <stddef.h>

#define NATIVE_HANDLE_MAX_FDS 1024
#define NATIVE_HANDLE_MAX_INTS 1024

#ifdef __cplusplus
extern "C" {
#endif

typedef struct native_handle {
    int version;  // sizeof(native_handle_t)
    int numFds;
    int numInts;
    int data[0];  // numFds descriptors, then numInts integers
} native_handle_t;

// Size in bytes of a handle with the given counts, header included.
static inline size_t native_handle_size(int numFds, int numInts) {
    return sizeof(native_handle_t) + sizeof(int) * (size_t)(numFds + numInts);
}

// Allocates a handle (descriptors set to -1, integers to 0); null on bad counts.
native_handle_t* native_handle_create(int numFds, int numInts);
// Closes the handle's descriptors. 0, or -errno of the first failing close.
int native_handle_close(const native_handle_t* h);
// Frees the handle (not its descriptors).
int native_handle_delete(native_handle_t* h);
// A new handle with duplicated descriptors and copied integers; null on failure.
native_handle_t* native_handle_clone(const native_handle_t* handle);

#ifdef __cplusplus
}
#endif
