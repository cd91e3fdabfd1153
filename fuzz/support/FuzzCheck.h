// Checks of the fuzz targets: a broken promise aborts with the condition
// and its place, so that libFuzzer keeps the input that caused it.
#pragma once

#include <stddef.h>

namespace fuzz {

[[noreturn]] void checkFailed(const char* what, const char* file, int line);

// Open descriptors of this process.
size_t openFdCount();

}  // namespace fuzz

#define FUZZ_CHECK(cond)                                              \
    do {                                                              \
        if (!(cond)) ::fuzz::checkFailed(#cond, __FILE__, __LINE__);  \
    } while (0)
