/*
 * Checks the command line and writes seeds as files below the directory it names, counting the
 * successful writes.
 */
#include "SeedDir.h"

#include <stdio.h>
#include <stdlib.h>

namespace fuzz {

SeedDir::SeedDir(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        exit(2);
    }
    mPath = argv[1];
}

void SeedDir::write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string file = mPath + "/" + name;
    FILE* f = fopen(file.c_str(), "wb");
    // fclose is checked too, since buffered bytes may fail to reach the file only then.
    if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        fprintf(stderr, "cannot write the seed %s\n", file.c_str());
        exit(1);
    }
    ++mCount;
}

}  // namespace fuzz
