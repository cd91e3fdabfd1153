// The hwbinder broker: plays the binder driver's part between processes.
//
// It accepts connections on a Unix domain socket (and connections its own
// program hands it), keeps per process the nodes (objects the process sent
// out) and handles (its references to other processes' objects), sets up
// the channels on which processes call each other directly and vouches
// for who may call what on them, translates every binder object that
// travels on a channel, reference-counts nodes across processes and
// reports deaths. It carries no transaction itself. Frames and their
// meaning: platform/hwbinder/TransportWire.h.
//
// Threading: run() is the event loop and everything inside the broker runs
// on it; adoptTrustedConnection() and stop() may be called from any thread.
//
// Failure model: anything a peer sends is untrusted. A frame that cannot be
// delimited or does not fit its type closes that connection only; a
// well-formed request that cannot be carried out (a handle the process does
// not hold, a dead object, an unknown ticket, a limit of BrokerLimits
// reached) gets an error status. The broker never blocks on a peer: output is queued
// per connection and written at the end of each event, and a connection
// whose queued output grows beyond a limit is not read from until it drains.
//
// Fairness: the loop gives every connection with work a turn in which it
// reads and handles a bounded amount (BrokerLimits: frames and bytes per
// turn), and comes back to a connection with frames left after the others
// had theirs. A connection whose peer is gone (its process's lifeline
// closed, or writing to it failed) has its read side shut: its peer can
// add nothing more, and what it wrote before is still handled, in order,
// over as many turns as it takes, before the connection (or the process)
// goes. Everything the broker holds for a process (bytes and descriptors
// received and not yet passed on, calls waiting, output not yet written)
// is counted against that process's limits before it is held.
#pragma once

#include <stddef.h>

#include <memory>
#include <string>

#include <utils/Errors.h>

namespace android {
namespace hardware {
namespace broker {

// Every limit the broker applies, in one place. The README's transport
// section lists them with these values.
struct BrokerLimits {
    // Connections one process may have (its lifeline and one per thread);
    // an ATTACH beyond gets NO_MEMORY.
    size_t maxConnectionsPerProcess = 256;
    // Connections that have not completed HELLO/ATTACH: in all (beyond, the
    // oldest of them is closed), from one process id (beyond, the new one is
    // closed at once), and how long each may take before it is closed.
    // Until then a connection may send only a frame of HELLO's size.
    size_t maxIncompleteConnections = 64;
    size_t maxIncompletePerPid = 8;
    size_t helloTimeoutMs = 5000;

    // One turn of one connection: frames handled, bytes read.
    size_t maxFramesPerTurn = 32;
    size_t maxReadPerTurn = 256 * 1024;
    // Connections accepted per turn of the loop.
    size_t maxAcceptsPerTurn = 16;
    // Requests of one process in a row that the broker refuses as invalid
    // (a handle it does not hold, a channel or ticket that is not its own);
    // the connection that sends one more closes. A request carried out
    // starts the count again.
    size_t maxRefusedInARow = 64;

    // Queued output bytes above which the broker stops reading a connection.
    size_t maxOutputBacklog = 4 * 1024 * 1024;
    // What the broker holds for one process, counted before it is held.
    // Incoming: frames being received, and the tickets of its binder
    // objects not yet claimed (a TRANSLATE beyond gets FAILED_TRANSACTION);
    // a connection whose frames being received take the process more than
    // one frame (kMaxFramePayload) beyond closes.
    size_t maxIncomingBytesPerProcess = 64 * 1024 * 1024;
    // Outgoing: frames queued to its connections and not yet written. A
    // channel to a process beyond either is refused (FAILED_TRANSACTION),
    // and so is a claim whose answer would go beyond.
    size_t maxOutgoingBytesPerProcess = 64 * 1024 * 1024;
    size_t maxOutgoingFdsPerProcess = 1024;

    // Channels a process is an end of, and channels between one pair of
    // processes (each thread has its own, and the pair one for oneway
    // calls); one more is refused with NO_MEMORY.
    size_t maxChannelsPerProcess = 4096;
    size_t maxChannelsBetween = 512;
    // Tickets of one channel not yet claimed; one more is refused with
    // FAILED_TRANSACTION.
    size_t maxTicketsPerChannel = 4096;

    // These limits with the changes `text` names, "name=value,..." (names
    // as the members above). BAD_VALUE, and *out unchanged, for a name not
    // known or a value that is not a number.
    static status_t parse(const std::string& text, BrokerLimits* out);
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
