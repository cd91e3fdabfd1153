// What the broker fuzz target and its seed generator share: the input
// format, a non-blocking connection to a broker, the checks every frame the
// broker sends must pass, and a well-behaved service process that the
// harness plays itself.
//
// Input format:
//
//   offset 0   uint8   setup: bit 0 set: a well-behaved service (BrokerService)
//                      registers as the context object (handle 0 of every
//                      process) before the operations run
//          1   ...     operations, each an op byte (modulo kOpCount) and a
//                      slot byte (modulo kSlots), then its arguments; an
//                      operation cut short by the end of the input is dropped
//
//   OP_FRAME   uint8 type, uint8 fds, uint16 length, length payload bytes:
//              a frame with a correct magic and size. fds: bits 0-2 say how
//              many descriptors travel with it (the target opens them); with
//              bit 3 set, the header claims fds >> 4 instead. An ATTACH
//              payload's secret below the number of secrets handed out so
//              far picks one of them (the n-th successful HELLO), as only a
//              process that registered knows it.
//   OP_RAW     uint16 length, length bytes written as they are
//   OP_CLOSE   the slot's connection closes (its process dies when it is a
//              lifeline)
//   OP_REPLY   uint8 how: answers the last two-way transaction delivered on
//              the slot and not answered yet (or nothing, which the broker
//              must refuse). how & 3: 0 an OK status and the request's own
//              byte form and descriptors sent back, 1 an OK status and an
//              empty parcel, 2 the error status -(how >> 2) - 1, 3 the
//              request's byte form cut short by one byte
//
// A slot's connection is made when an operation first uses it (again after
// OP_CLOSE, or once the broker closed it). Slots below kTrustedSlot connect
// through the broker's socket; the others are handed to the broker as its
// own program's connections, which alone may register the context object.
// Every connection of the target belongs to the same process id.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <deque>
#include <vector>

#include "TransportSocket.h"
#include "TransportWire.h"

namespace fuzz_broker {

using android::hardware::transport::Frame;
using android::hardware::transport::FrameReader;
using android::hardware::transport::UniqueFd;

constexpr uint8_t kSetupService = 0x1;
constexpr size_t kSlots = 12;
constexpr size_t kTrustedSlot = 10;
constexpr uint8_t kMaxFrameFds = 7;

enum Op : uint8_t {
    OP_FRAME,
    OP_RAW,
    OP_CLOSE,
    OP_REPLY,
    kOpCount
};

// Builds an input: the generator's side of the format above.
class InputWriter {
public:
    explicit InputWriter(uint8_t setup) { mBytes.push_back(setup); }
    InputWriter& frame(uint8_t slot, uint16_t type, const void* payload, size_t len,
                       uint8_t fds = 0);
    InputWriter& raw(uint8_t slot, const void* bytes, size_t len);
    InputWriter& close(uint8_t slot);
    InputWriter& reply(uint8_t slot, uint8_t how);
    const std::vector<uint8_t>& bytes() const { return mBytes; }
    size_t size() const { return mBytes.size(); }

private:
    void u16(uint16_t v) {
        mBytes.push_back(static_cast<uint8_t>(v));
        mBytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    std::vector<uint8_t> mBytes;
};

// One end of a connection to the broker, non-blocking: what it sends is
// queued and goes out as the socket takes it; what arrives is read frame by
// frame. Owns the socket.
class Connection {
public:
    explicit Connection(int fd);
    int fd() const { return mFd.get(); }

    // Bytes to send, with descriptors attached to their first byte (closed
    // here once they are on their way).
    void queue(std::vector<uint8_t> bytes, std::vector<UniqueFd> fds = {});
    void queueFrame(uint16_t type, const void* part1, size_t len1, const void* part2 = nullptr,
                    size_t len2 = 0, std::vector<UniqueFd> fds = {});
    // Sends what the socket takes now. True when anything went out; sets
    // failed() when the peer is gone.
    bool flush();
    bool failed() const { return mFailed; }
    // FRAME_READY (the frame is in *out), WOULD_BLOCK_, CLOSED or MALFORMED.
    FrameReader::Result receive(Frame* out);

private:
    struct Out {
        std::vector<uint8_t> bytes;
        std::vector<UniqueFd> fds;
        size_t sent = 0;
    };
    UniqueFd mFd;
    FrameReader mReader;
    std::deque<Out> mOut;
    bool mFailed = false;
};

// A parcel byte form without any content.
std::vector<uint8_t> emptyByteForm();

// Aborts, naming the fault, unless `f` is a frame the broker may send a
// process: a type of its own, descriptors only on TRANSACTION and REPLY, and
// every byte form it forwards one that the receiving parcel accepts, with
// exactly the descriptors that came with it.
void checkFromBroker(const Frame& f);

// A well-behaved process that the harness plays: it registers (HELLO on its
// lifeline, ATTACH on its thread), becomes the context object with node 1,
// serves on its thread and answers everything at once:
//   code kStore      keeps the request's byte form and descriptors; empty reply
//   code kFetch      replies with what it kept (an empty parcel before that)
//   any other code   replies with the request's own byte form and descriptors
// A oneway call is reported done instead of answered; an obituary at once.
// It never sends a transaction of its own, so it is never busy.
class BrokerService {
public:
    static constexpr uint32_t kStore = 1;
    static constexpr uint32_t kFetch = 2;

    // Both ends are stream sockets to the broker; the service owns them.
    BrokerService(int lifeline, int thread);
    // Sends HELLO; serve() does the rest.
    void start();
    // Handles what arrived and sends what it can, without blocking. True when
    // anything happened.
    bool serve();
    bool ready() const { return mReady; }
    // A connection closed, or the broker refused a step.
    bool failed() const { return mFailed; }
    int lifelineFd() const { return mLifeline.fd(); }
    int threadFd() const { return mThread.fd(); }

private:
    void onLifeline(Frame& f);
    void onThread(Frame& f);
    void onTransaction(Frame& f);

    Connection mLifeline;
    Connection mThread;
    bool mReady = false;
    bool mFailed = false;
    std::vector<uint8_t> mStored;
    std::vector<UniqueFd> mStoredFds;
};

}  // namespace fuzz_broker
