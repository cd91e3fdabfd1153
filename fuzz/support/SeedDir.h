// The directory a seed generator writes into: its only argument. Any
// failure ends the generator with an error, so that no seeds go missing
// unnoticed.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace fuzz {

class SeedDir {
public:
    // From `program DIR`; ends the program with a usage message otherwise.
    SeedDir(int argc, char** argv);
    void write(const std::string& name, const std::vector<uint8_t>& bytes);
    int count() const { return mCount; }
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
    int mCount = 0;
};

}  // namespace fuzz
