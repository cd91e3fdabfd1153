// Logging. Messages go to stderr as "<priority>/<tag>(<pid>): <message>" lines,
// or to a logger installed with __android_log_set_logger (tests capture them).
#pragma once

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum android_LogPriority {
    ANDROID_LOG_UNKNOWN = 0,
    ANDROID_LOG_DEFAULT,
    ANDROID_LOG_VERBOSE,
    ANDROID_LOG_DEBUG,
    ANDROID_LOG_INFO,
    ANDROID_LOG_WARN,
    ANDROID_LOG_ERROR,
    ANDROID_LOG_FATAL,
    ANDROID_LOG_SILENT,
} android_LogPriority;

int __android_log_write(int prio, const char* tag, const char* text);
int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((__format__(printf, 3, 4)));
int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap)
    __attribute__((__format__(printf, 3, 0)));

// Logs the message (and the failed condition, when given) under `tag` at
// fatal priority, then aborts the process. Never returns.
void __android_log_assert(const char* cond, const char* tag, const char* fmt, ...)
    __attribute__((__noreturn__, __format__(printf, 3, 4)));

// Where messages go. The logger receives the priority, the tag and the whole
// message; null restores the default (stderr). Messages below the minimum
// priority (default ANDROID_LOG_INFO, or LOG_LEVEL from the environment:
// V, D, I, W, E, F) are dropped before they reach it.
typedef void (*__android_logger_function)(int prio, const char* tag, const char* message);
void __android_log_set_logger(__android_logger_function logger);
void __android_log_set_minimum_priority(int prio);
int __android_log_get_minimum_priority(void);

#ifdef __cplusplus
}
#endif

#ifndef LOG_TAG
#define LOG_TAG nullptr
#endif

#define ALOG(prio, tag, ...) __android_log_print(ANDROID_LOG_##prio, tag, __VA_ARGS__)
#define ALOGV(...) ((void)0)
#define ALOGD(...) ((void)__android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, __VA_ARGS__))
#define ALOGI(...) ((void)__android_log_print(ANDROID_LOG_INFO, LOG_TAG, __VA_ARGS__))
#define ALOGW(...) ((void)__android_log_print(ANDROID_LOG_WARN, LOG_TAG, __VA_ARGS__))
#define ALOGE(...) ((void)__android_log_print(ANDROID_LOG_ERROR, LOG_TAG, __VA_ARGS__))

#define LOG_ALWAYS_FATAL(...) __android_log_assert(nullptr, LOG_TAG, __VA_ARGS__)
#define LOG_ALWAYS_FATAL_IF(cond, ...) \
    ((__builtin_expect(!!(cond), 0)) ? __android_log_assert(#cond, LOG_TAG, __VA_ARGS__) : (void)0)
#define LOG_FATAL_IF(cond, ...) LOG_ALWAYS_FATAL_IF(cond, __VA_ARGS__)
#define ALOG_ASSERT(cond, ...) LOG_FATAL_IF(!(cond), __VA_ARGS__)
