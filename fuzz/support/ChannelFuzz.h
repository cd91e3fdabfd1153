// What the channel fuzz target and its seed generator share: the input
// format, and its writer.
//
// Input format: operations, each an op byte (modulo kOpCount) and its
// arguments; an operation cut short by the end of the input is dropped.
//
//   OP_FRAME      uint8 type, uint8 fds, uint8 repeat, uint16 length,
//                 length payload bytes: a frame with a correct magic and
//                 size, written (repeat & 0x7f) + 1 times. fds: bits 0-2
//                 say how many descriptors travel with it (the target
//                 opens them); with bit 3 set, the header claims fds >> 4
//                 instead. A TRANSACTION payload whose node is 0 names the
//                 node the broker gave with the channel.
//   OP_RAW        uint16 length, length bytes written as they are
//   OP_TRANSLATE  uint8 count (at most kMaxObjects), count x (uint8 kind,
//                 uint8 id): the peer lists those objects to the broker for
//                 the channel (TRANSLATE) and waits for the answer; tickets
//                 are numbered 1, 2, ... per channel
//   OP_ANSWER     uint8 on: whether the peer answers the two-way calls the
//                 serving process makes to it on the channel (with an OK
//                 reply and an empty parcel; on at the start)
//   OP_WAIT       the peer reads what comes until a frame came or a short
//                 while passed
//
// After the last operation the peer reads until the channel is quiet for a
// short while, then closes its end and its connections.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace fuzz_channel {

constexpr uint8_t kMaxFrameFds = 7;
constexpr size_t kMaxObjects = 8;

// The served object's codes (the target's Echo).
constexpr uint32_t kCodeIncrement = 1;  // int32 x -> int32 x + 1
constexpr uint32_t kCodeCallBack = 2;   // binder cb: calls cb code 1 with 7, answers its int32
constexpr uint32_t kCodeOneway = 3;     // oneway, int32, nothing back

enum Op : uint8_t {
    OP_FRAME,
    OP_RAW,
    OP_TRANSLATE,
    OP_ANSWER,
    OP_WAIT,
    kOpCount
};

class InputWriter {
public:
    InputWriter& frame(uint16_t type, const std::vector<uint8_t>& payload, uint8_t repeat = 0,
                       uint8_t fds = 0) {
        mBytes.insert(mBytes.end(), {OP_FRAME, static_cast<uint8_t>(type), fds, repeat});
        u16(payload.size());
        mBytes.insert(mBytes.end(), payload.begin(), payload.end());
        return *this;
    }
    InputWriter& raw(const std::vector<uint8_t>& bytes) {
        mBytes.push_back(OP_RAW);
        u16(bytes.size());
        mBytes.insert(mBytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // (kind, id) pairs.
    InputWriter& translate(const std::vector<std::pair<uint8_t, uint8_t>>& objects) {
        mBytes.push_back(OP_TRANSLATE);
        mBytes.push_back(static_cast<uint8_t>(objects.size()));
        for (const auto& o : objects) mBytes.insert(mBytes.end(), {o.first, o.second});
        return *this;
    }
    InputWriter& answer(bool on) {
        mBytes.insert(mBytes.end(), {OP_ANSWER, static_cast<uint8_t>(on)});
        return *this;
    }
    InputWriter& wait() {
        mBytes.push_back(OP_WAIT);
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return mBytes; }

private:
    void u16(size_t v) {
        mBytes.push_back(static_cast<uint8_t>(v));
        mBytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    std::vector<uint8_t> mBytes;
};

}  // namespace fuzz_channel
