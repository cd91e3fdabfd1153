// The hwbinder broker: plays the binder driver's part between processes.
//
// It accepts connections on a Unix domain socket (and connections its own
// program hands it), keeps per process the nodes (objects the process sent
// out) and handles (its references to other processes' objects), routes
// transactions and replies between threads, translates every binder object
// inside the parcels it forwards, reference-counts nodes across processes
// and reports deaths. Frames and their meaning: platform/hwbinder/TransportWire.h.
//
// Threading: run() is the event loop and everything inside the broker runs
// on it; adoptTrustedConnection() and stop() may be called from any thread.
//
// Failure model: anything a peer sends is untrusted. A frame that cannot be
// delimited or does not fit its type closes that connection only; a
// well-formed request that cannot be carried out (unknown handle, invalid
// parcel, dead target, full oneway queue) gets an error status. The broker
// never blocks on a peer: output is queued per connection and written at the
// end of each event, and a connection whose queued output grows beyond a
// limit is not read from until it drains. A peer that can no longer be
// written to is still read to its end before its connection goes.
#pragma once

#include <stddef.h>

#include <memory>
#include <string>

#include <utils/Errors.h>

namespace android {
namespace hardware {
namespace broker {

struct BrokerLimits {
    // Oneway calls accepted for one process and not yet reported done by it.
    // Beyond either limit a sender that waits for the answer gets
    // FAILED_TRANSACTION; calls sent on credit are still taken, by each
    // sending thread's credit at most (TransportWire.h).
    size_t maxPendingOnewayCalls = 16384;
    size_t maxPendingOnewayBytes = 8 * 1024 * 1024;
    // Connections one process may have (its lifeline and one per thread).
    size_t maxConnectionsPerProcess = 256;
    // Queued output bytes above which the broker stops reading a connection.
    size_t maxOutputBacklog = 4 * 1024 * 1024;
};

class Broker {
public:
    explicit Broker(const BrokerLimits& limits = BrokerLimits());
    ~Broker();

    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    // Binds and listens on `socketPath` (its directory made private first; a
    // stale socket file there is replaced). One broker per path: the lock
    // file `socketPath`.lock is held until removeSocket(), and a second
    // broker on the path gets ALREADY_EXISTS. Connections wait in the
    // backlog until startAccepting().
    status_t listen(const std::string& socketPath);
    // Starts taking the connections made to the socket path. Any thread.
    void startAccepting();
    // Removes the socket file, if it is still the one this broker bound, and
    // lets the path go for another broker (done by the destructor too).
    void removeSocket();

    // Takes over `fd`, one end of a connection made by this program. Only
    // such connections may register the context object (the service
    // manager). Any thread; before or during run().
    void adoptTrustedConnection(int fd);

    // Runs the event loop until stop() is called. Returns OK then, or an
    // error when the loop could not run.
    status_t run();
    // One round of the event loop on the calling thread instead of run():
    // waits up to `timeoutMs` (-1: without limit, 0: not at all) for events
    // and handles them. Returns how many it handled, or a negative error.
    // For tests and fuzz targets that drive the broker step by step from
    // one thread; never call it while run() runs.
    int pollOnce(int timeoutMs);
    // Makes run() return soon. Any thread.
    void stop();

private:
    struct State;
    std::unique_ptr<State> mState;
};

}  // namespace broker
}  // namespace hardware
}  // namespace android
