// The process's side of the transport, shared by ProcessState.cpp and
// IPCThreadState.cpp.
//
// ProcessState::Internal owns the lifeline (the process's first connection
// to the broker: the process counts as alive while it is open; it carries
// commands that need no answer one way and the broker's news the other),
// the handle table (this process's references to other processes' objects,
// with the process and node behind each as far as known), the node table
// (its own objects that have been sent out, each held by a strong
// reference until the broker reports that no other process refers to it
// any more), its oneway channels (one per process it sends oneway calls
// to) and the serving side (ChannelServer.h).
//
// Locks: `lock` guards the connection state, the tables and the channel
// lists and is never held across a call into user code or a blocking
// read; `writeLock` serialises writes on the lifeline.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <hwbinder/Binder.h>
#include <hwbinder/BpHwBinder.h>
#include <hwbinder/Parcel.h>
#include <hwbinder/ProcessState.h>

#include "Channel.h"
#include "TransportSocket.h"

namespace android {
namespace hardware {

// How long a failed connection waits for the broker's end to show on the
// lifeline before the broker is taken to be alive (its sockets close one
// after the other as it exits).
constexpr int kBrokerGoneWaitMs = 100;

class ChannelServer;

struct ProcessState::Internal {
    enum class Link { NOT_CONNECTED, CONNECTED, LOST };

    std::mutex lock;
    Link link = Link::NOT_CONNECTED;
    std::atomic<bool> lostFlag{false};  // link == LOST, for looks without the lock
    transport::UniqueFd lifeline;
    uint64_t secret = 0;
    // Bumped whenever the connection state is thrown away (after fork), so
    // that threads drop connections that belong to the old state.
    uint64_t generation = 1;
    std::function<int()> connector;  // set for the broker's own program

    std::mutex writeLock;
    // Reads the lifeline: only the pool thread that has it (ChannelServer).
    transport::FrameReader lifelineReader;

    struct HandleEntry {
        wp<BpHwBinder> proxy;
        uint64_t deliveries = 0;  // references received and not yet released
        uint64_t sent = 0;        // times put into parcels sent (see ReleaseHandle)
        bool dead = false;        // the object is known to be dead
        uint64_t owner = 0;       // the serial of the process whose object it is (0: not known yet)
        uint64_t node = 0;        // the owner's id of the object
    };
    std::map<int32_t, HandleEntry> handles;

    struct NodeEntry {
        sp<BHwBinder> binder;
        uint64_t exports = 0;  // times sent out and not yet released
    };
    // By id; an id is never used again for another object (the broker
    // vouches for grants by id).
    std::map<uint64_t, NodeEntry> nodes;
    std::map<BHwBinder*, uint64_t> nodeIds;
    uint64_t nextNodeId = 1;

    // The oneway channel to each process this one sends oneway calls to,
    // by that process's serial, and every channel end of the process (so
    // that losing the broker can shut them all).
    std::map<uint64_t, std::shared_ptr<Channel>> onewayChannels;
    std::map<Channel*, std::weak_ptr<Channel>> allChannels;

    // Thread pool and serving side.
    std::unique_ptr<ChannelServer> server;
    bool poolStarted = false;
    size_t maxThreads = 1;
    bool callerJoins = false;
    std::atomic<size_t> startRequests{0};
    std::atomic<uint32_t> threadSeq{0};

    Internal();
    ~Internal();

    // Connects the lifeline when there is none yet. OK when connected;
    // DEAD_OBJECT once the broker was lost; another error when no broker
    // can be reached now (a later call tries again).
    status_t ensureConnected();
    // A new connection attached to this process (a thread's own), or -1.
    int attachConnection(uint64_t* generationOut, status_t* error);
    // The broker went away: every later transport call fails, every proxy
    // is dead and their death recipients are told (on a thread of their own).
    void markLost();
    bool lost();
    // A connection failed: whether that is because the broker is gone (its
    // end of the lifeline closed, seen within `waitMs`); marks the
    // transport lost then. Otherwise only that connection is lost.
    bool checkBrokerGone(int waitMs);

    // Sends a command that needs no answer on the lifeline.
    void sendCommand(uint16_t type, const void* payload, size_t len);

    // The proxy for a handle that arrived in a parcel (the delivery is counted).
    sp<IBinder> proxyForDelivery(int32_t handle);
    // The live proxy for `handle`, or null.
    sp<BpHwBinder> existingProxy(int32_t handle);
    // A proxy's last strong reference went.
    void proxyGone(int32_t handle);
    // The object behind `handle` is known to be dead (a dead object stays
    // dead): later oneway calls on it fail here.
    void markHandleDead(int32_t handle);
    bool handleIsDead(int32_t handle);
    // Where the object behind `handle` lives: its owner's serial and node
    // id (false when not known yet) / records it.
    bool routeOf(int32_t handle, uint64_t* owner, uint64_t* node);
    void noteRoute(int32_t handle, uint64_t owner, uint64_t node);

    // Channels: every end is registered while it lives; a oneway channel
    // is the process's to `owner` until dropped.
    void registerChannel(const std::shared_ptr<Channel>& channel);
    void unregisterChannel(Channel* channel);
    std::shared_ptr<Channel> onewayChannel(uint64_t owner);
    // Makes `channel` the oneway channel to `owner` unless there is one;
    // returns the one that is.
    std::shared_ptr<Channel> adoptOnewayChannel(uint64_t owner, const std::shared_ptr<Channel>& channel);
    void dropOnewayChannel(uint64_t owner, const Channel* channel);
    // This process closed its end of channel `id`: the broker forgets it.
    void channelClosed(uint64_t id);

    // Records that `binder` is being sent out; returns its id.
    uint64_t exportNode(BHwBinder* binder);
    // Takes back exports that never left this process.
    void undoExports(const std::vector<uint64_t>& ids);
    // Counts `handle` as put into a parcel that is being sent / takes such
    // counts back for a parcel that was not sent after all.
    void noteHandleSent(int32_t handle);
    void undoHandleSends(const std::vector<int32_t>& handles);
    // The broker released `exports` exports of node `id`.
    void releaseNode(uint64_t id, uint64_t exports);
    sp<BHwBinder> lookupNode(uint64_t id);

    // Spawns one more pool thread / the admission thread (once).
    void spawnPooledThread();
    void startAdmission();

    void onForkChild();
};

// Turns binder objects into what a byte form names (this process's node
// ids and handles) and back.
class TransportTranslator : public BinderTranslator {
public:
    // What a byte form read with it may hold: no binder object (one that
    // came without the broker's ticket), or the objects of a claimed
    // ticket, whose handles already have their proxies and their
    // deliveries counted. Writing a byte form takes either.
    enum Reading { NO_BINDERS, CLAIMED };
    explicit TransportTranslator(ProcessState::Internal* ps, Reading reading = NO_BINDERS)
        : mPs(ps), mReading(reading) {}
    status_t flattenBinder(const sp<IBinder>& binder, uint32_t* kind, uint64_t* id) override;
    status_t unflattenBinder(uint32_t kind, uint64_t id, sp<IBinder>* out) override;
    // Whether the parcel just flattened named any binder object.
    bool sawObjects() const { return mSawObjects; }
    // Gives back the exports (and handle sends) of a parcel that was not
    // sent after all.
    void undoExports() {
        mPs->undoExports(mExported);
        mPs->undoHandleSends(mSentHandles);
        mExported.clear();
        mSentHandles.clear();
    }

private:
    ProcessState::Internal* mPs;
    const Reading mReading;
    std::vector<uint64_t> mExported;
    std::vector<int32_t> mSentHandles;
    bool mSawObjects = false;
};

}  // namespace hardware
}  // namespace android
