// The frames of the transport: those between a process and the hwbinder
// broker over a Unix domain stream socket, and those on a channel, a
// socket pair between two processes that the broker set up. Every struct
// that goes on a socket is here, with a fixed size, explicit padding and
// reserved fields written as zero (and refused when they are not).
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
// Broker connections. The first connection of a process sends HELLO and
// becomes the process's lifeline: the process is alive exactly as long as it
// stays open. The broker answers with a secret; every further connection of
// the process (one per thread that asks the broker something) sends ATTACH
// with that secret and must come from the same pid (SO_PEERCRED). Nothing
// else may be sent before HELLO/ATTACH has been answered with OK. A thread
// connection carries requests, each answered in order; the broker sends
// nothing on it unasked. The lifeline carries commands that need no
// answer one way and news the other way (CHANNEL_NEW, OBITUARY,
// NODE_RELEASE), read by the process's thread pool.
//
// Who sends what to the broker:
//   on a thread connection                on the lifeline
//   CHANNEL_FOR   -> CHANNEL_REPLY        RELEASE_HANDLE, CLEAR_DEATH
//   CHECK_GRANT   -> COMMAND_REPLY        SET_CONTEXT_MANAGER -> COMMAND_REPLY
//   TRANSLATE     -> TRANSLATE_REPLY        (only on connections the broker's
//   CLAIM         -> CLAIM_REPLY             own program made)
//   REQUEST_DEATH -> COMMAND_REPLY        CHANNEL_CLOSED
//
// Channels. Transactions travel on channels, straight from the calling
// process to the serving one. CHANNEL_FOR{handle, 0} asks for a new channel
// to the process that owns the object behind `handle`: the broker checks
// that the asking process holds the handle, makes a socket pair, answers
// with one end (the client end) and hands the other to the owner on its
// lifeline (CHANNEL_NEW: the channel's id, who the peer is as the broker
// knows it, and the node the peer may call). CHANNEL_FOR{handle, channel}
// asks that the asking process may call the object behind `handle` on a
// channel it is an end of (the owner must be the other end). Either way
// the broker records the grant before it answers, so the grant exists
// before the asker can send anything naming the node.
//
// A process serving a channel accepts a TRANSACTION only for a node the
// broker granted to the peer on that channel: a node it has not seen on
// the channel it asks the broker about (CHECK_GRANT) before anything is
// done with the transaction; a peer that names a node not granted gets
// PERMISSION_DENIED, and its channel is closed after a few. The sender's
// ids come with every frame (SO_PASSCRED on the serving end) and must be
// those of the process the broker named in CHANNEL_NEW.
//
// Binder objects. A frame on a channel carries no binder object the
// receiver would trust: the sender lists the objects of its parcel to the
// broker (TRANSLATE, for that channel), which checks that the sender holds
// every handle it names, records what each object is for the receiver in a
// ticket (holding the objects' references meanwhile) and answers with the
// ticket's id. The frame on the channel carries the id; the receiver CLAIMs
// the ticket (the broker creates the receiver's handles then, and says
// which process owns each) and writes the objects into the byte form in
// place of what the sender wrote there. A frame with binder objects and no
// ticket, or whose objects do not match its ticket, is refused. Tickets
// not claimed go with their channel.
//
// On a channel (either end may call the other: the end that made the
// channel calls the objects of the serving end; the serving end calls back
// on it only within a call the other end is waiting on, see IPCThreadState):
//   TRANSACTION (node, code, flags, mode, ticket) + byte form
//   REPLY (status, ticket) + byte form when status is OK
//   TRANSACTION_COMPLETE (oneway accepted?), ONEWAY_CREDIT (credit returned)
//
// Oneway calls. Every oneway call of a process to another goes on one
// channel of the pair, written by one thread at a time, so their order on
// it is the order in which they were sent: a call one thread makes after
// another thread's call returned comes after it. The channel starts with a
// credit of kOnewayCreditCalls calls and kOnewayCreditBytes payload bytes.
// A oneway TRANSACTION sent with mode TXN_ON_CREDIT spends one call and its
// payload size of it, and the sender goes on at once: the serving process
// promises to take every such call (one beyond the credit is a protocol
// violation). It gives the credit back with ONEWAY_CREDIT when it has
// queued the call within its limits, or, for a call it took beyond them,
// only once that call has been served, so that a sender flooding a full
// queue soon has no credit left. A oneway call sent with mode TXN_WAITS
// (no credit left, or the call larger than what is left) is answered with
// TRANSACTION_COMPLETE: OK, or why it was refused (FAILED_TRANSACTION when
// the queue is full). A call on credit that cannot be delivered at all
// (its node is not there, its parcel is refused) is dropped and counted as
// `refused` in the ONEWAY_CREDIT that returns its credit, with its node and
// the reason. The sender then sends its next oneway call with TXN_WAITS,
// which gets the error. Oneway calls to one node run one at a time, in the
// order they were queued.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <hwbinder/Parcel.h>

namespace android {
namespace hardware {
namespace transport {

constexpr uint32_t kFrameMagic = 0x46574248;  // "HBWF"
constexpr uint32_t kProtocolVersion = 3;

enum FrameType : uint16_t {
    FRAME_HELLO = 1,
    FRAME_HELLO_REPLY = 2,
    FRAME_ATTACH = 3,
    FRAME_ATTACH_REPLY = 4,
    FRAME_TRANSACTION = 5,
    FRAME_REPLY = 6,
    FRAME_TRANSACTION_COMPLETE = 7,
    FRAME_ONEWAY_CREDIT = 8,
    FRAME_OBITUARY = 9,
    FRAME_NODE_RELEASE = 10,
    FRAME_REQUEST_DEATH = 11,
    FRAME_CLEAR_DEATH = 12,
    FRAME_RELEASE_HANDLE = 13,
    FRAME_COMMAND_REPLY = 14,
    FRAME_SET_CONTEXT_MANAGER = 15,
    FRAME_CHANNEL_FOR = 16,
    FRAME_CHANNEL_REPLY = 17,
    FRAME_CHANNEL_NEW = 18,
    FRAME_CHANNEL_CLOSED = 19,
    FRAME_CHECK_GRANT = 20,
    FRAME_TRANSLATE = 21,
    FRAME_TRANSLATE_REPLY = 22,
    FRAME_CLAIM = 23,
    FRAME_CLAIM_REPLY = 24,
    FRAME_TYPE_LAST = FRAME_CLAIM_REPLY,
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

// TRANSACTION (on a channel), followed by the request's byte form.
enum : uint32_t {
    TXN_WAITS = 0,      // the sender waits for REPLY / TRANSACTION_COMPLETE
    TXN_ON_CREDIT = 1,  // oneway only: sent on credit, nothing is answered
};
struct ChannelTransaction {
    uint64_t node;  // the receiver's own id of the target object
    uint32_t code;
    uint32_t flags;   // IBinder::FLAG_ONEWAY or 0
    uint32_t mode;    // TXN_WAITS or TXN_ON_CREDIT
    uint32_t reserved;
    uint64_t ticket;  // the binder objects of the byte form (TRANSLATE), or 0
};
static_assert(sizeof(ChannelTransaction) == 32, "ChannelTransaction is 32 bytes");

// REPLY (on a channel), followed by the reply's byte form when status is OK.
struct ChannelReplyHeader {
    int32_t status;
    uint32_t reserved;
    uint64_t ticket;  // as in ChannelTransaction
};
static_assert(sizeof(ChannelReplyHeader) == 16, "ChannelReplyHeader is 16 bytes");

// TRANSACTION_COMPLETE, COMMAND_REPLY: a status.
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
// times the process named `handle` in TRANSLATE requests since its previous
// release of that handle: requests travel on several connections, so one
// sent before the release may reach the broker after it; the broker keeps
// the reference until it has read that many (the handle is valid for
// every request sent while it was held).
struct ReleaseHandle {
    int32_t handle;
    uint32_t count;
    uint64_t sent;
};
static_assert(sizeof(ReleaseHandle) == 16, "ReleaseHandle is 16 bytes");

// NODE_RELEASE (broker -> process): no other process refers to the node
// `node` any more. `exports` is how many times the broker saw it exported
// since it was last released; the owner drops its reference only when that
// is every export it made (a new export may be in flight). A node id is
// never used again for another object.
// SET_CONTEXT_MANAGER (process -> broker): `node` becomes handle 0 of every
// process; `exports` must be zero.
struct NodeCommand {
    uint64_t node;
    uint64_t exports;
};
static_assert(sizeof(NodeCommand) == 16, "NodeCommand is 16 bytes");

// ONEWAY_CREDIT (serving end -> calling end): `calls` calls and `bytes`
// bytes of oneway credit come back; `refused` of those calls were dropped,
// all of them sent to `refusedNode` and refused with `refusedStatus`.
struct OnewayCredit {
    uint32_t calls;
    uint32_t refused;
    uint64_t bytes;
    uint64_t refusedNode;   // when refused > 0
    int32_t refusedStatus;  // when refused > 0
    uint32_t reserved;
};
static_assert(sizeof(OnewayCredit) == 32, "OnewayCredit is 32 bytes");

// CHANNEL_FOR (thread -> broker): a new channel to the owner of the object
// behind `handle` (`channel` 0), or the right to call it on `channel`.
struct ChannelRequest {
    int32_t handle;
    uint32_t reserved;
    uint64_t channel;
};
static_assert(sizeof(ChannelRequest) == 16, "ChannelRequest is 16 bytes");

// CHANNEL_REPLY (broker -> thread); a new channel's client end is attached.
struct ChannelAnswer {
    int32_t status;
    int32_t ownerPid;  // the owner's pid: frames on the channel come from it
    uint64_t channel;  // the channel's id
    uint64_t node;     // the owner's id of the object, to name in TRANSACTION
    uint64_t owner;    // the owner process's serial (the same for its life)
};
static_assert(sizeof(ChannelAnswer) == 32, "ChannelAnswer is 32 bytes");

// CHANNEL_NEW (broker -> owner, on its lifeline) with the serving end
// attached: who the peer is, as the broker knows it (its serial, and its
// ids when it asked for the channel), and the node it may call.
struct ChannelNew {
    uint64_t channel;
    uint64_t peer;
    int32_t peerPid;
    uint32_t peerUid;
    uint32_t peerGid;
    uint32_t reserved;
    uint64_t node;
};
static_assert(sizeof(ChannelNew) == 40, "ChannelNew is 40 bytes");

// CHANNEL_CLOSED (process -> broker, on its lifeline): this process closed
// its end of `channel` (or found it closed); its grants and tickets go.
// CHECK_GRANT (thread -> broker): whether the other end of `channel` may
// call this process's node `node`; COMMAND_REPLY OK or PERMISSION_DENIED.
struct ChannelCommand {
    uint64_t channel;
    uint64_t node;  // CHECK_GRANT; zero for CHANNEL_CLOSED
};
static_assert(sizeof(ChannelCommand) == 16, "ChannelCommand is 16 bytes");

// One binder object as TRANSLATE lists it (the sender's view: kind and id
// as its byte form holds them) and as CLAIM_REPLY gives it (the
// receiver's view; for a handle, `owner` is the serial of the process
// whose object it is).
struct WireObject {
    uint32_t kind;  // BinderTranslator::KIND_*
    uint32_t reserved;
    uint64_t id;
    uint64_t owner;
};
static_assert(sizeof(WireObject) == 24, "WireObject is 24 bytes");

// TRANSLATE (thread -> broker), followed by `count` WireObjects in the
// order of the byte form.
struct TranslateRequest {
    uint64_t channel;  // the channel the frame carrying them goes on
    uint32_t count;
    uint32_t reserved;
};
static_assert(sizeof(TranslateRequest) == 16, "TranslateRequest is 16 bytes");

// TRANSLATE_REPLY (broker -> thread).
struct TranslateAnswer {
    int32_t status;
    uint32_t reserved;
    uint64_t ticket;
};
static_assert(sizeof(TranslateAnswer) == 16, "TranslateAnswer is 16 bytes");

// CLAIM (thread -> broker).
struct ClaimRequest {
    uint64_t channel;
    uint64_t ticket;
};
static_assert(sizeof(ClaimRequest) == 16, "ClaimRequest is 16 bytes");

// CLAIM_REPLY (broker -> thread), followed by `count` WireObjects when OK.
struct ClaimAnswer {
    int32_t status;
    uint32_t count;
};
static_assert(sizeof(ClaimAnswer) == 8, "ClaimAnswer is 8 bytes");

// Limits.
// A payload never exceeds the largest parcel byte form plus its fixed part,
// with room to spare: a byte form a little beyond the parcel's limit is
// refused as a call (the stream stays readable), not as a stream.
constexpr uint32_t kMaxFramePayload =
    static_cast<uint32_t>(Parcel::kMaxByteFormSize) + 2 * sizeof(ChannelTransaction);
// The kernel passes at most this many descriptors per message (SCM_MAX_FD).
constexpr uint32_t kMaxFdsPerFrame = 253;
// A peer that names nodes it was not granted on a channel this often
// loses the channel (the last of them is not answered).
constexpr uint32_t kMaxRefusedNodes = 8;
// The oneway credit every oneway channel starts with.
constexpr uint32_t kOnewayCreditCalls = 64;
constexpr uint64_t kOnewayCreditBytes = 256 * 1024;

}  // namespace transport
}  // namespace hardware
}  // namespace android
