// Reads a fuzz input's operations and their arguments in order: each read
// says whether the input still held what it asked for.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace fuzz {

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    bool u8(uint8_t* v) {
        if (mPos >= mSize) return false;
        *v = mData[mPos++];
        return true;
    }
    // Little-endian.
    bool u16(uint16_t* v) {
        uint8_t lo, hi;
        if (!u8(&lo) || !u8(&hi)) return false;
        *v = static_cast<uint16_t>(lo | (hi << 8));
        return true;
    }
    bool bytes(size_t n, std::vector<uint8_t>* out) {
        if (mSize - mPos < n) return false;
        out->assign(mData + mPos, mData + mPos + n);
        mPos += n;
        return true;
    }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPos = 0;
};

}  // namespace fuzz
