// One end of a channel: a socket pair between this process and one other,
// set up by the broker, on which the two call each other directly
// (TransportWire.h). The calling end of a thread's channel belongs to that
// thread; the calling end of a process's oneway channel to whichever thread
// holds `onewayLock`; a serving end to the pool thread that took it from
// the pool's epoll set (ChannelServer.cpp) or to the thread serving a call
// that came on it. Writes from several threads are serialised by
// `writeLock` (the only lock held across a write, never across a wait).
#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "TransportSocket.h"

namespace android {
namespace hardware {

struct Channel {
    Channel(uint64_t channelId, int fdIn, uint64_t peerSerial, bool servingEnd)
        : id(channelId), fd(fdIn), peer(peerSerial), serving(servingEnd) {}

    const uint64_t id;  // as the broker knows it
    transport::UniqueFd fd;
    transport::FrameReader reader{transport::FrameReader::ALIGN_PARCELS |
                                  transport::FrameReader::POLL_BEFORE_WAIT};
    const uint64_t peer;  // the other process's serial
    const bool serving;   // this process serves the other end's calls

    // Writes a frame (header, fixed part, byte form), with descriptors.
    // DEAD_OBJECT when the peer is gone (then the channel is shut).
    status_t write(uint16_t type, const void* fixed, size_t fixedLen, const uint8_t* form,
                   size_t formLen, const int* fds = nullptr, size_t fdCount = 0);
    // Makes every reader and writer of the channel see its end.
    void shut();

    std::mutex writeLock;

    // Replies still to come to calls given up on this channel while it
    // carried a call chain (IPCThreadState: a timed-out call inside a call
    // keeps the channel); whoever reads the channel next drops them.
    std::atomic<uint32_t> lateReplies{0};

    // The handles whose objects this process may call on it (`grantLock`).
    std::mutex grantLock;
    std::set<int32_t> granted;

    // Serving end: who the peer is, as the broker said, the nodes it may
    // call (as far as asked so far), and how often it named one it may not.
    transport::PeerCredentials peerCred;
    std::set<uint64_t> grantedNodes;
    uint32_t refusedNodes = 0;
    // Oneway credit to give back to the peer, and what the peer has left
    // (ChannelServer's lock).
    uint32_t owedCalls = 0;
    uint64_t owedBytes = 0;
    // Kept by a thread running calls that came on it, since when
    // (ChannelServer::hold).
    bool held = false;
    std::chrono::steady_clock::time_point heldSince{};
    uint32_t peerCreditCalls = transport::kOnewayCreditCalls;
    uint64_t peerCreditBytes = transport::kOnewayCreditBytes;

    // A process's oneway channel (calling end): one writer at a time, in
    // the order of the calls, and its credit (TransportWire.h).
    std::mutex onewayLock;
    uint32_t creditCalls = transport::kOnewayCreditCalls;
    uint64_t creditBytes = transport::kOnewayCreditBytes;
    bool mustWait = false;  // a call on credit was dropped: the next one waits
    std::chrono::steady_clock::time_point lastLook{};  // for returned credit
};

}  // namespace hardware
}  // namespace android
