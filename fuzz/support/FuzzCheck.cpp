/*
 * Turns a failed check into an abort and counts open descriptors through /proc/self/fd.
 */
#include "FuzzCheck.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>

namespace fuzz {

void checkFailed(const char* what, const char* file, int line) {
    fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    abort();
}

// The count includes ".", ".." and dir's own descriptor, so compare two calls.
size_t openFdCount() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) checkFailed("/proc/self/fd can be listed", __FILE__, __LINE__);
    size_t n = 0;
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
    return n;
}

}  // namespace fuzz
