// The process's side of the transport, shared by ProcessState.cpp and
// IPCThreadState.cpp.
//
// ProcessState::Internal owns the lifeline (the process's first connection
// to the broker: the process counts as alive while it is open; it carries
// only commands that need no answer), the handle table (this process's
// references to other processes' objects) and the node table (its own
// objects that have been sent out, each held by a strong reference until
// the broker reports that no other process refers to it any more).
//
// Locks: `lock` guards the connection state and both tables and is never
// held across a call into user code or a blocking read; `writeLock`
// serialises writes on the lifeline.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include <hwbinder/Binder.h>
#include <hwbinder/BpHwBinder.h>
#include <hwbinder/Parcel.h>
#include <hwbinder/ProcessState.h>

#include "TransportSocket.h"

namespace android {
namespace hardware {

// How long a failed connection waits for the broker's end to show on the
// lifeline before the broker is taken to be alive (its sockets close one
// after the other as it exits).
constexpr int kBrokerGoneWaitMs = 100;

struct ProcessState::Internal {
    enum class Link { NOT_CONNECTED, CONNECTED, LOST };

    std::mutex lock;
    Link link = Link::NOT_CONNECTED;
    transport::UniqueFd lifeline;
    uint64_t secret = 0;
    // Bumped whenever the connection state is thrown away (after fork), so
    // that threads drop connections that belong to the old state.
    uint64_t generation = 1;
    std::function<int()> connector;  // set for the broker's own program

    std::mutex writeLock;

    struct HandleEntry {
        wp<BpHwBinder> proxy;
        uint64_t deliveries = 0;  // references received and not yet released
        uint64_t sent = 0;        // times put into parcels sent (see ReleaseHandle)
        bool dead = false;        // the broker refused a oneway call as DEAD_OBJECT
    };
    std::map<int32_t, HandleEntry> handles;

    struct NodeEntry {
        sp<BHwBinder> binder;
        uint64_t exports = 0;  // times sent out and not yet released
    };
    std::map<uint64_t, NodeEntry> nodes;

    // Thread pool.
    bool poolStarted = false;
    size_t maxThreads = 1;
    bool callerJoins = false;
    std::atomic<size_t> startRequests{0};
    std::atomic<uint32_t> threadSeq{0};
    // The sequence number of the last oneway call sent (TransportWire.h).
    std::atomic<uint64_t> onewaySeq{0};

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

    // Spawns one more pool thread.
    void spawnPooledThread(bool spawnedByBroker);

    void onForkChild();
};

// Turns binder objects into what travels over the broker and back.
class TransportTranslator : public BinderTranslator {
public:
    explicit TransportTranslator(ProcessState::Internal* ps) : mPs(ps) {}
    status_t flattenBinder(const sp<IBinder>& binder, uint32_t* kind, uint64_t* id) override;
    status_t unflattenBinder(uint32_t kind, uint64_t id, sp<IBinder>* out) override;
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
    std::vector<uint64_t> mExported;
    std::vector<int32_t> mSentHandles;
};

}  // namespace hardware
}  // namespace android
