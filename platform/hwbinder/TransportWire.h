// The frames that travel between a process and the hwbinder broker over a
// Unix domain stream socket. Every struct that goes on the socket is here,
// with a fixed size, explicit padding and reserved fields written as zero
// (and refused by the broker when they are not).
//
// A frame is a FrameHeader followed by `size` payload bytes. Descriptors that
// travel with a frame (SCM_RIGHTS) are attached to its first byte; `fdCount`
// says how many belong to it. A receiver keeps descriptors in the order they
// arrive and gives each whole frame its `fdCount` of them; a frame that finds
// fewer, or descriptors that no frame can claim, make the stream malformed
// (see FrameReader). A reader that meets a bad magic, an unknown type, a size
// above kMaxFramePayload or a payload that does not fit its type cannot trust
// the stream any more and closes the connection.
//
// Connections. The first connection of a process sends HELLO and becomes the
// process's lifeline: the process is alive exactly as long as it stays open.
// The broker answers with a secret; every further connection of the process
// (one per thread that makes or serves transactions) sends ATTACH with that
// secret and must come from the same pid (SO_PEERCRED). Nothing else may be
// sent before HELLO/ATTACH has been answered with OK.
//
// Who sends what:
//   process -> broker                     broker -> process
//   HELLO, ATTACH                         HELLO_REPLY, ATTACH_REPLY
//   TRANSACTION (handle, code, flags)     TRANSACTION (local node id, caller)
//   REPLY (status + byte form)            REPLY (status + byte form)
//                                         TRANSACTION_COMPLETE (oneway accepted?)
//                                         ONEWAY_CREDIT (oneway credit returned)
//   ONEWAY_DONE, OBITUARY_DONE            OBITUARY (handle), NODE_RELEASE
//   ENTER_LOOPER, SET_MAX_THREADS         SPAWN_LOOPER
//   REQUEST_DEATH -> COMMAND_REPLY        COMMAND_REPLY
//   CANCEL
//   CLEAR_DEATH, RELEASE_HANDLE
//   SET_CONTEXT_MANAGER -> COMMAND_REPLY  (only on connections the broker's
//                                          own program made)
//
// Cancelling. A thread waiting for the REPLY to its two-way TRANSACTION may
// send CANCEL (the header alone) when it will wait no longer. If that
// transaction is still the thread's innermost one without an answer, the
// broker answers it at once with REPLY TIMED_OUT and drops the reply that
// comes for it later (as it does for a caller that died). If the real
// REPLY has been sent already, CANCEL finds nothing and is ignored. Either
// way the thread gets exactly one REPLY for its transaction.
//
// Oneway calls. A thread connection starts with a credit of
// kOnewayCreditCalls calls and kOnewayCreditBytes payload bytes. A oneway
// TRANSACTION sent with mode TXN_ON_CREDIT spends one call and its payload
// size of it, and the sender goes on at once: the broker promises to take
// every such call (one beyond the credit is a protocol violation). It gives
// the credit back with ONEWAY_CREDIT when it has queued the call within the
// receiving process's limits, or, for a call it took beyond them, only once
// that call has been served, so that a sender flooding a full queue soon has
// no credit left. A oneway call sent with mode TXN_WAITS (no credit left, or
// the call larger than what is left) is answered with TRANSACTION_COMPLETE:
// OK, or why it was refused (FAILED_TRANSACTION when the queue is full).
// A call on credit that cannot be delivered at all (its target is dead,
// its parcel is refused) is dropped and counted as `refused` in the
// ONEWAY_CREDIT that returns its credit, with its handle and the reason.
// The sender then sends its next oneway call with TXN_WAITS, which gets the
// error, and fails every later oneway call on a handle refused as dead
// (DEAD_OBJECT) itself: a dead object never comes back.
//
// Every oneway call carries a sequence number, counted from 1 across all
// connections of its process in the order the calls were sent; the broker
// carries a process's oneway calls out in that order, so that a call one
// thread makes after another thread's call returned comes after it. (A
// call that arrives early waits; a connection may have no more waiting than
// it can have sent without waiting itself.)
//
// Oneway calls to one node are handed to one thread at a time, in order; the
// broker may hand that thread several of them back to back. The thread runs
// them one after the other and reports them with ONEWAY_DONE: the header
// alone for one call, or a U32Command with the number of calls, in order.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <hwbinder/Parcel.h>

namespace android {
namespace hardware {
namespace transport {

constexpr uint32_t kFrameMagic = 0x46574248;  // "HBWF"
constexpr uint32_t kProtocolVersion = 2;

enum FrameType : uint16_t {
    FRAME_HELLO = 1,
    FRAME_HELLO_REPLY = 2,
    FRAME_ATTACH = 3,
    FRAME_ATTACH_REPLY = 4,
    FRAME_TRANSACTION = 5,
    FRAME_REPLY = 6,
    FRAME_TRANSACTION_COMPLETE = 7,
    FRAME_ONEWAY_DONE = 8,
    FRAME_OBITUARY = 9,
    FRAME_OBITUARY_DONE = 10,
    FRAME_NODE_RELEASE = 11,
    FRAME_ENTER_LOOPER = 12,
    FRAME_SET_MAX_THREADS = 13,
    FRAME_SPAWN_LOOPER = 14,
    FRAME_REQUEST_DEATH = 15,
    FRAME_CLEAR_DEATH = 16,
    FRAME_RELEASE_HANDLE = 17,
    FRAME_COMMAND_REPLY = 18,
    FRAME_SET_CONTEXT_MANAGER = 19,
    FRAME_ONEWAY_CREDIT = 20,
    FRAME_CANCEL = 21,
    FRAME_TYPE_LAST = FRAME_CANCEL,
};

struct FrameHeader {
    uint32_t magic;    // kFrameMagic
    uint16_t type;     // FrameType
    uint16_t fdCount;  // descriptors attached to this frame
    uint32_t size;     // payload bytes after the header
    uint32_t reserved;
};
static_assert(sizeof(FrameHeader) == 16, "FrameHeader is 16 bytes");

// HELLO / ATTACH (process -> broker).
struct HelloRequest {
    uint32_t version;  // kProtocolVersion
    uint32_t reserved;
    uint64_t secret;  // ATTACH: the secret from HELLO_REPLY; HELLO: zero
};
static_assert(sizeof(HelloRequest) == 16, "HelloRequest is 16 bytes");

// HELLO_REPLY / ATTACH_REPLY (broker -> process).
struct HelloReply {
    int32_t status;  // OK, or why the connection is refused (then closed)
    uint32_t reserved;
    uint64_t secret;  // HELLO_REPLY: what further connections present
};
static_assert(sizeof(HelloReply) == 16, "HelloReply is 16 bytes");

// TRANSACTION (process -> broker), followed by the request's byte form.
enum : uint32_t {
    TXN_WAITS = 0,      // the sender waits for REPLY / TRANSACTION_COMPLETE
    TXN_ON_CREDIT = 1,  // oneway only: sent on credit, nothing is answered
};
struct OutgoingTransaction {
    int32_t handle;  // the target, as this process knows it (0: service manager)
    uint32_t code;
    uint32_t flags;  // IBinder::FLAG_ONEWAY or 0
    uint32_t mode;   // TXN_WAITS or TXN_ON_CREDIT
    uint64_t seq;    // oneway: the process's sequence number of the call; two-way: 0
};
static_assert(sizeof(OutgoingTransaction) == 24, "OutgoingTransaction is 24 bytes");

// TRANSACTION (broker -> process), followed by the request's byte form.
struct IncomingTransaction {
    uint64_t node;  // the receiver's own id of the target object
    uint32_t code;
    uint32_t flags;
    // The sender's ids when it sent the transaction, as the kernel reported
    // them with the frame (SCM_CREDENTIALS), not as they were when it connected.
    int32_t senderPid;
    uint32_t senderUid;
    uint32_t senderGid;
    uint32_t reserved;
};
static_assert(sizeof(IncomingTransaction) == 32, "IncomingTransaction is 32 bytes");

// REPLY (both ways), followed by the reply's byte form when status is OK.
// TRANSACTION_COMPLETE, COMMAND_REPLY: the header alone.
struct StatusPayload {
    int32_t status;
    uint32_t reserved;
};
static_assert(sizeof(StatusPayload) == 8, "StatusPayload is 8 bytes");

// OBITUARY (broker -> process): the object behind `handle` died.
// REQUEST_DEATH, CLEAR_DEATH (process -> broker).
struct HandleCommand {
    int32_t handle;
    uint32_t reserved;
};
static_assert(sizeof(HandleCommand) == 8, "HandleCommand is 8 bytes");

// RELEASE_HANDLE (process -> broker): this process drops `count` of the
// references to `handle` that reached it inside parcels. `sent` is how many
// times the process put `handle` into parcels it sent since its previous
// release of that handle: frames travel on several connections, so a
// frame sent before the release may reach the broker after it; the broker
// keeps the reference until it has read that many (the handle is valid for
// every frame sent while it was held).
struct ReleaseHandle {
    int32_t handle;
    uint32_t count;
    uint64_t sent;
};
static_assert(sizeof(ReleaseHandle) == 16, "ReleaseHandle is 16 bytes");

// NODE_RELEASE (broker -> process): no other process refers to the node
// `node` any more. `exports` is how many times the broker saw it exported
// since it was last released; the owner drops its reference only when that
// is every export it made (a new export may be in flight).
// SET_CONTEXT_MANAGER (process -> broker): `node` becomes handle 0 of every
// process; `exports` must be zero.
struct NodeCommand {
    uint64_t node;
    uint64_t exports;
};
static_assert(sizeof(NodeCommand) == 16, "NodeCommand is 16 bytes");

// ONEWAY_CREDIT (broker -> thread): `calls` calls and `bytes` bytes of
// oneway credit come back; `refused` of those calls were dropped, all of
// them sent on `refusedHandle` and refused with `refusedStatus`.
struct OnewayCredit {
    uint32_t calls;
    uint32_t refused;
    uint64_t bytes;
    int32_t refusedHandle;  // when refused > 0
    int32_t refusedStatus;  // when refused > 0
};
static_assert(sizeof(OnewayCredit) == 24, "OnewayCredit is 24 bytes");

// ENTER_LOOPER (process -> broker): this thread serves the process's work.
enum : uint32_t {
    LOOPER_MAIN = 0x1,     // a thread that joined the pool itself
    LOOPER_SPAWNED = 0x2,  // a thread started because of SPAWN_LOOPER
};
// SET_MAX_THREADS (process -> broker): the pool's size limit.
struct U32Command {
    uint32_t value;
    uint32_t reserved;
};
static_assert(sizeof(U32Command) == 8, "U32Command is 8 bytes");

// Limits.
// A payload never exceeds the largest parcel byte form plus its fixed header.
constexpr uint32_t kMaxFramePayload =
    static_cast<uint32_t>(Parcel::kMaxByteFormSize) + sizeof(IncomingTransaction);
// The kernel passes at most this many descriptors per message (SCM_MAX_FD).
constexpr uint32_t kMaxFdsPerFrame = 253;
// The oneway credit every thread connection starts with.
constexpr uint32_t kOnewayCreditCalls = 64;
constexpr uint64_t kOnewayCreditBytes = 256 * 1024;

}  // namespace transport
}  // namespace hardware
}  // namespace android
