// The input format of the parcel fuzz target, shared with its seed generator.
//
//   offset 0   uint16  script length S (host byte order)
//          2   uint8   number of descriptors that arrive with the byte form
//                      (the target opens that many; taken modulo kMaxInputFds)
//          3   uint8   reserved (ignored)
//          4   S bytes read script: a sequence of ops, each an op byte
//                      (modulo kOpCount) followed by its arguments
//          4+S ...     the byte form handed to Parcel::setFromByteForm
//
// Arguments are little-endian: U8 one byte, U16 two. A script that runs out
// in the middle of an op ends there. Buffer reads take their parent as a
// "parent" byte: below 0x80 it picks one of the buffer handles that earlier
// reads of this script returned (modulo their number), from 0x80 on it is
// the raw handle value minus 0x80.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "ByteReader.h"

namespace fuzz {

constexpr size_t kInputHeaderSize = 4;
constexpr uint8_t kMaxInputFds = 8;

enum ParcelOp : uint8_t {
    OP_INT8,              //
    OP_UINT8,             //
    OP_INT16,             //
    OP_UINT16,            //
    OP_INT32,             //
    OP_UINT32,            //
    OP_INT64,             //
    OP_UINT64,            //
    OP_FLOAT,             //
    OP_DOUBLE,            //
    OP_BOOL,              //
    OP_CSTRING,           //
    OP_STRING,            //
    OP_READ,              // U8 length
    OP_SET_POSITION,      // U16 position
    OP_ENFORCE_INTERFACE, // (the IBase descriptor)
    OP_STRONG_BINDER,     //
    OP_NULLABLE_BINDER,   //
    OP_BUFFER,            // U16 size
    OP_NULLABLE_BUFFER,   // U16 size
    OP_EMBEDDED_BUFFER,   // U16 size, parent, U16 parent offset
    OP_NULLABLE_EMBEDDED_BUFFER,  // U16 size, parent, U16 parent offset
    OP_NATIVE_HANDLE,     //
    OP_NULLABLE_NATIVE_HANDLE,    //
    OP_EMBEDDED_NATIVE_HANDLE,    // parent, U16 parent offset
    OP_NULLABLE_EMBEDDED_NATIVE_HANDLE,  // parent, U16 parent offset
    OP_STATUS,            // readFromParcel(Status*)
    OP_HIDL_STRING,       // header buffer, then its characters
    OP_VEC_UINT8,         // header buffer, then its elements
    OP_VEC_INT32,         //
    OP_VEC_STRING,        // header, elements, then each string's characters
    OP_VEC_HASH,          // hidl_vec<hidl_array<uint8_t, 32>> (a hash chain)
    OP_HIDL_HANDLE,       // header buffer, then its native handle
    kOpCount
};

// Builds an input: the generator's side of the format above.
class InputWriter {
public:
    InputWriter& op(ParcelOp op) { return u8(op); }
    InputWriter& u8(uint8_t v) {
        mScript.push_back(v);
        return *this;
    }
    InputWriter& u16(uint16_t v) {
        mScript.push_back(static_cast<uint8_t>(v));
        mScript.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    // A parent byte that picks the `index`th buffer handle read so far.
    InputWriter& readHandle(uint8_t index) { return u8(index & 0x7f); }

    std::vector<uint8_t> finish(const std::vector<uint8_t>& byteForm, uint8_t fdCount) const {
        std::vector<uint8_t> out(kInputHeaderSize);
        const uint16_t len = static_cast<uint16_t>(mScript.size());
        memcpy(out.data(), &len, sizeof(len));
        out[2] = fdCount;
        out.insert(out.end(), mScript.begin(), mScript.end());
        out.insert(out.end(), byteForm.begin(), byteForm.end());
        return out;
    }

private:
    std::vector<uint8_t> mScript;
};

// Reads a script: the fuzz target's side.
using ScriptReader = ByteReader;

}  // namespace fuzz
