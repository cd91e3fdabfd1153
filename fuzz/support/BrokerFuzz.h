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
//              process that registered knows it. Channel ids and tickets
//              need no such help: a broker of its own per input numbers
//              them 1, 2, ... in the order it makes them (tickets per
//              channel).
//   OP_RAW     uint16 length, length bytes written as they are
//   OP_CLOSE   the slot's connection closes (its process dies when it is a
//              lifeline)
//   OP_CALL    uint8 channel, uint8 code, uint8 ticket, uint8 how: a
//              TRANSACTION on the channel end the harness holds (channel
//              modulo their number, in the order they came), naming the
//              node the broker gave with it; how bit 0: oneway, bit 1: on
//              credit. Nothing when no end is held. The slot is not used.
//   OP_DROP    uint8 channel: the harness closes that channel end (its
//              process may then say so with a CHANNEL_CLOSED frame)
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
#include <map>
#include <memory>
#include <string>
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
// OP_CALL's how.
constexpr uint8_t kCallOneway = 0x1;
constexpr uint8_t kCallOnCredit = 0x2;

enum Op : uint8_t {
    OP_FRAME,
    OP_RAW,
    OP_CLOSE,
    OP_CALL,
    OP_DROP,
    kOpCount
};

// Builds an input: the generator's side of the format above.
class InputWriter {
public:
    explicit InputWriter(uint8_t setup) { mBytes.push_back(setup); }
    InputWriter& frame(uint8_t slot, uint16_t type, const void* payload, size_t len,
                       uint8_t fds = 0);
    template <typename T>
    InputWriter& frame(uint8_t slot, uint16_t type, const T& payload) {
        return frame(slot, type, &payload, sizeof(payload));
    }
    InputWriter& raw(uint8_t slot, const void* bytes, size_t len);
    InputWriter& close(uint8_t slot);
    InputWriter& call(uint8_t channel, uint8_t code, uint8_t ticket = 0, uint8_t how = 0);
    InputWriter& drop(uint8_t channel);
    const std::vector<uint8_t>& bytes() const { return mBytes; }
    size_t size() const { return mBytes.size(); }

private:
    void u16(uint16_t v) {
        mBytes.push_back(static_cast<uint8_t>(v));
        mBytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    std::vector<uint8_t> mBytes;
};

// One end of a stream socket (a connection to the broker or a channel),
// non-blocking: what it sends is queued and goes out as the socket takes
// it; what arrives is read frame by frame. Owns the socket.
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

// A connected stream socket to the broker listening on `path`
// (non-blocking when asked); the broker takes connections as it polls, and
// its backlog always has room.
int connectToSocket(const std::string& path, bool nonBlocking);
// `n` descriptors to send with a frame (eventfds).
std::vector<UniqueFd> openEventFds(size_t n);

// A parcel byte form without any content.
std::vector<uint8_t> emptyByteForm();

// Aborts, naming the fault, unless `f` is a frame the broker may send a
// process: a type of its own, of its type's size, and descriptors only
// where they belong: exactly one with CHANNEL_NEW, at most one with
// CHANNEL_REPLY and none when it refuses, none with anything else.
void checkFromBroker(const Frame& f);

// A well-behaved process that the harness plays: it registers (HELLO on its
// lifeline, ATTACH on its thread), becomes the context object with node 1
// and serves every channel the broker hands it (CHANNEL_NEW), answering at
// once: a two-way call with an OK reply and an empty parcel, a oneway call
// with TRANSACTION_COMPLETE, or with its credit when it came on credit. It
// claims no tickets: a call with a ticket is refused with BAD_VALUE (a
// oneway one dropped, its credit returned as refused). A channel whose peer
// closed it, or that breaks the protocol, it closes and reports
// (CHANNEL_CLOSED). It never sends a transaction of its own.
class BrokerService {
public:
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
    size_t channels() const { return mChannels.size(); }

private:
    void onLifeline(Frame& f);
    void onThread(Frame& f);
    // False when the peer broke the protocol.
    bool onChannelFrame(Connection& ch, const Frame& f);

    Connection mLifeline;
    Connection mThread;
    bool mReady = false;
    bool mFailed = false;
    std::map<uint64_t, std::unique_ptr<Connection>> mChannels;  // serving ends, by channel id
};

}  // namespace fuzz_broker
