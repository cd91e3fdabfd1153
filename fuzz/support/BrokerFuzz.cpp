/*
 * Plays both ends of a fuzz run against a broker: it encodes operations into input bytes, moves
 * frames over non-blocking sockets, checks what the broker sends and acts as a small service.
 * Outgoing frames wait in a per-connection queue until a flush; incoming ones are read whole and
 * then handled by type. The service is driven by polling: start() queues the first frame, and
 * repeated serve() calls carry out the handshake, open channels and answer calls. Broker frames
 * are checked before a handler copies out their payload, so those handlers rely on sizes and
 * descriptor counts already being right.
 */
#include "BrokerFuzz.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <hwbinder/IBinder.h>

#include "FuzzCheck.h"
#include "ParcelWire.h"

namespace fuzz_broker {

using namespace android::hardware::transport;
namespace wire = android::hardware::wire;
using android::OK;
using android::hardware::BinderTranslator;

// ---- InputWriter ------------------------------------------------------------

InputWriter& InputWriter::frame(uint8_t slot, uint16_t type, const void* payload, size_t len,
                                uint8_t fds) {
    // The order of these bytes is the input format: op, slot, type, fds, then a little-endian
    // length. Type has one byte and the length two, so a payload must stay within 65535 bytes for
    // the next operation to be read from the right place.
    mBytes.push_back(OP_FRAME);
    mBytes.push_back(slot);
    mBytes.push_back(static_cast<uint8_t>(type));
    mBytes.push_back(fds);
    u16(static_cast<uint16_t>(len));
    const uint8_t* p = static_cast<const uint8_t*>(payload);
    mBytes.insert(mBytes.end(), p, p + len);
    return *this;
}

InputWriter& InputWriter::raw(uint8_t slot, const void* bytes, size_t len) {
    mBytes.push_back(OP_RAW);
    mBytes.push_back(slot);
    u16(static_cast<uint16_t>(len));
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    mBytes.insert(mBytes.end(), p, p + len);
    return *this;
}

InputWriter& InputWriter::close(uint8_t slot) {
    mBytes.push_back(OP_CLOSE);
    mBytes.push_back(slot);
    return *this;
}

InputWriter& InputWriter::call(uint8_t channel, uint8_t code, uint8_t ticket, uint8_t how) {
    // The 0 fills the slot byte that follows every op; without it the channel would be read as the
    // slot.
    mBytes.insert(mBytes.end(), {OP_CALL, 0, channel, code, ticket, how});
    return *this;
}

InputWriter& InputWriter::drop(uint8_t channel) {
    mBytes.insert(mBytes.end(), {OP_DROP, 0, channel});
    return *this;
}

// ---- Connection -------------------------------------------------------------

Connection::Connection(int fd) : mFd(fd) {
    // Adds O_NONBLOCK to the flags already set. A channel end arrives as a bare descriptor, and a
    // blocking one would stall serve() in its read loop.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void Connection::queue(std::vector<uint8_t> bytes, std::vector<UniqueFd> fds) {
    mOut.push_back(Out{std::move(bytes), std::move(fds), 0});
}

// Builds header and payload in one buffer, so a reply header and its parcel need no joining by the
// caller. The size field counts only the two parts, not the header, and fdCount is taken from the
// descriptors really passed.
void Connection::queueFrame(uint16_t type, const void* part1, size_t len1, const void* part2,
                            size_t len2, std::vector<UniqueFd> fds) {
    FrameHeader h{};
    h.magic = kFrameMagic;
    h.type = type;
    h.fdCount = static_cast<uint16_t>(fds.size());
    h.size = static_cast<uint32_t>(len1 + len2);
    std::vector<uint8_t> bytes(sizeof(h) + len1 + len2);
    memcpy(bytes.data(), &h, sizeof(h));
    // The length guards let a caller pass a null part with length 0, which memcpy does not allow.
    if (len1 > 0) memcpy(bytes.data() + sizeof(h), part1, len1);
    if (len2 > 0) memcpy(bytes.data() + sizeof(h) + len1, part2, len2);
    queue(std::move(bytes), std::move(fds));
}

bool Connection::flush() {
    bool progress = false;
    while (!mOut.empty() && !mFailed) {
        Out& o = mOut.front();
        std::vector<int> raw;
        // Descriptors go only with the first byte of an entry. When the socket takes 10 of 50
        // bytes, sent becomes 10 and the remaining 40 go out later without them; when it takes
        // nothing, sent stays 0 and the next flush offers them again.
        if (o.sent == 0) {
            for (const UniqueFd& fd : o.fds) raw.push_back(fd.get());
        }
        // An entry without bytes has nothing to carry its descriptors, so it is dropped and they
        // are closed.
        if (o.bytes.empty()) {
            mOut.pop_front();
            continue;
        }
        ssize_t n = sendSome(mFd.get(), o.bytes.data() + o.sent, o.bytes.size() - o.sent,
                             raw.data(), raw.size());
        if (n < 0) {
            mFailed = true;
            // Nothing more can be delivered, so the queue goes, and with it the descriptors still
            // waiting in it.
            mOut.clear();
            break;
        }
        if (n == 0) break;
        progress = true;
        o.fds.clear();  // the kernel holds its own copies now
        o.sent += static_cast<size_t>(n);
        if (o.sent == o.bytes.size()) mOut.pop_front();
    }
    return progress;
}

FrameReader::Result Connection::receive(Frame* out) {
    FrameReader::Result r = mReader.read(mFd.get());
    // Only a complete frame is written to *out; on any other result the caller's frame is left as
    // it was.
    if (r == FrameReader::FRAME_READY) *out = mReader.take();
    return r;
}

int connectToSocket(const std::string& path, bool nonBlocking) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    FUZZ_CHECK(fd >= 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The strict comparison leaves room for the terminating null, which the copy of size() + 1
    // bytes includes.
    FUZZ_CHECK(path.size() < sizeof(addr.sun_path));
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    FUZZ_CHECK(TEMP_FAILURE_RETRY(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr))) ==
               0);
    return fd;
}

std::vector<UniqueFd> openEventFds(size_t n) {
    std::vector<UniqueFd> fds;
    for (size_t i = 0; i < n; ++i) {
        fds.emplace_back(eventfd(0, EFD_CLOEXEC));
        FUZZ_CHECK(fds.back().ok());
    }
    return fds;
}

// ---- frames from the broker -------------------------------------------------

std::vector<uint8_t> emptyByteForm() {
    wire::ParcelHeader h{};
    h.magic = wire::kParcelMagic;
    std::vector<uint8_t> out(sizeof(h));
    memcpy(out.data(), &h, sizeof(h));
    return out;
}

void checkFromBroker(const Frame& f) {
    const size_t size = f.payload.size();
    // The count claimed in the header must match the descriptors that really arrived, so the
    // checks below can use either.
    FUZZ_CHECK(f.header.fdCount == f.fds.size());
    size_t fds = 0;  // the descriptors the frame must carry
    switch (f.header.type) {
        case FRAME_HELLO_REPLY:
        case FRAME_ATTACH_REPLY:
            // Each size is checked before a payload is copied into its struct, here and by the
            // handlers that run later.
            FUZZ_CHECK(size == sizeof(HelloReply));
            break;
        case FRAME_COMMAND_REPLY:
            FUZZ_CHECK(size == sizeof(StatusPayload));
            break;
        case FRAME_OBITUARY:
            FUZZ_CHECK(size == sizeof(HandleCommand));
            break;
        case FRAME_NODE_RELEASE:
            FUZZ_CHECK(size == sizeof(NodeCommand));
            break;
        case FRAME_CHANNEL_REPLY: {
            FUZZ_CHECK(size == sizeof(ChannelAnswer));
            ChannelAnswer a;
            memcpy(&a, f.payload.data(), sizeof(a));
            // A new channel comes with its end, a grant on one without.
            FUZZ_CHECK(f.fds.size() <= 1);
            FUZZ_CHECK(a.status == OK || f.fds.empty());
            FUZZ_CHECK(a.status != OK || (a.channel != 0 && a.node != 0 && a.owner != 0));
            // Both 0 and 1 are valid here and were judged above, so the expected count is simply
            // set to what came.
            fds = f.fds.size();
            break;
        }
        case FRAME_CHANNEL_NEW: {
            FUZZ_CHECK(size == sizeof(ChannelNew));
            ChannelNew n;
            memcpy(&n, f.payload.data(), sizeof(n));
            FUZZ_CHECK(n.reserved == 0 && n.channel != 0 && n.peer != 0);
            fds = 1;
            break;
        }
        case FRAME_TRANSLATE_REPLY: {
            FUZZ_CHECK(size == sizeof(TranslateAnswer));
            TranslateAnswer a;
            memcpy(&a, f.payload.data(), sizeof(a));
            FUZZ_CHECK(a.reserved == 0 && (a.status == OK) == (a.ticket != 0));
            break;
        }
        case FRAME_CLAIM_REPLY: {
            FUZZ_CHECK(size >= sizeof(ClaimAnswer));
            ClaimAnswer a;
            memcpy(&a, f.payload.data(), sizeof(a));
            // A count matters only on success; a refusal must carry 0 objects. With status OK and
            // count 2, the payload must be exactly one ClaimAnswer and two WireObjects, which also
            // keeps the loop below inside the payload.
            const size_t objects = a.status == OK ? a.count : 0;
            FUZZ_CHECK(a.status == OK || a.count == 0);
            FUZZ_CHECK(size == sizeof(a) + objects * sizeof(WireObject));
            for (size_t i = 0; i < objects; ++i) {
                WireObject w;
                memcpy(&w, f.payload.data() + sizeof(a) + i * sizeof(w), sizeof(w));
                FUZZ_CHECK(w.reserved == 0 && w.kind <= BinderTranslator::KIND_HANDLE);
            }
            break;
        }
        default:
            // A negated string literal is false, so this check fails for any other type and its
            // text names the reason.
            FUZZ_CHECK(!"a frame type the broker does not send");
    }
    FUZZ_CHECK(f.fds.size() == fds);
}

// ---- BrokerService ----------------------------------------------------------

BrokerService::BrokerService(int lifeline, int thread) : mLifeline(lifeline), mThread(thread) {}

void BrokerService::start() {
    HelloRequest hello{kProtocolVersion, 0, 0};
    mLifeline.queueFrame(FRAME_HELLO, &hello, sizeof(hello));
}

bool BrokerService::serve() {
    bool progress = false;
    // The lifeline goes first because its HELLO reply queues the ATTACH on the thread connection,
    // which is then flushed in the same pass.
    for (Connection* c : {&mLifeline, &mThread}) {
        progress |= c->flush();
        for (;;) {
            Frame f;
            FrameReader::Result r = c->receive(&f);
            if (r == FrameReader::WOULD_BLOCK_) break;
            if (r != FrameReader::FRAME_READY) {
                // A malformed frame from the broker is a finding and aborts, while a plain close
                // only marks the service failed.
                FUZZ_CHECK(r != FrameReader::MALFORMED);
                mFailed = true;
                break;
            }
            progress = true;
            checkFromBroker(f);
            if (c == &mLifeline) {
                onLifeline(f);
            } else {
                onThread(f);
            }
        }
        progress |= c->flush();
        if (c->failed()) mFailed = true;
    }
    // Runs after the lifeline was read, so a channel announced in this pass is served at once.
    for (auto it = mChannels.begin(); it != mChannels.end();) {
        Connection& ch = *it->second;
        progress |= ch.flush();
        bool gone = ch.failed();
        while (!gone) {
            Frame f;
            FrameReader::Result r = ch.receive(&f);
            if (r == FrameReader::WOULD_BLOCK_) break;
            progress = true;
            // Unlike the broker, a channel's peer may send anything: a close, a malformed frame or
            // a too short transaction ends just this channel.
            gone = r != FrameReader::FRAME_READY || !onChannelFrame(ch, f);
        }
        if (!gone) progress |= ch.flush();
        if (gone || ch.failed()) {
            // The id is taken from the map entry before erase() destroys it. Erasing closes the
            // socket, and the report leaves with the flush after the loop, so the end is already
            // closed when the broker reads it.
            ChannelCommand closed{it->first, 0};
            mLifeline.queueFrame(FRAME_CHANNEL_CLOSED, &closed, sizeof(closed));
            it = mChannels.erase(it);
            progress = true;
        } else {
            ++it;
        }
    }
    progress |= mLifeline.flush();
    return progress;
}

void BrokerService::onLifeline(Frame& f) {
    switch (f.header.type) {
        case FRAME_HELLO_REPLY: {
            HelloReply r;
            memcpy(&r, f.payload.data(), sizeof(r));
            if (r.status != OK) {
                mFailed = true;
                return;
            }
            // ATTACH has to wait for this reply, since the secret it must present comes with it.
            HelloRequest attach{kProtocolVersion, 0, r.secret};
            mThread.queueFrame(FRAME_ATTACH, &attach, sizeof(attach));
            NodeCommand cmd{1, 0};
            mLifeline.queueFrame(FRAME_SET_CONTEXT_MANAGER, &cmd, sizeof(cmd));
            return;
        }
        case FRAME_COMMAND_REPLY: {
            StatusPayload sp;
            memcpy(&sp, f.payload.data(), sizeof(sp));
            // The answer to SET_CONTEXT_MANAGER. A refusal shows up in failed() only; ready()
            // depends on the ATTACH reply alone.
            if (sp.status != OK) mFailed = true;
            return;
        }
        case FRAME_CHANNEL_NEW: {
            ChannelNew n;
            memcpy(&n, f.payload.data(), sizeof(n));
            // checkFromBroker() has made sure that exactly one descriptor is there. release()
            // passes its ownership to the new Connection, and an earlier one under the same id
            // would be closed and replaced.
            mChannels[n.channel].reset(new Connection(f.fds[0].release()));
            return;
        }
        default:
            return;  // OBITUARY, NODE_RELEASE: it keeps no handles, exports nothing
    }
}

void BrokerService::onThread(Frame& f) {
    if (f.header.type != FRAME_ATTACH_REPLY) return;
    HelloReply r;
    memcpy(&r, f.payload.data(), sizeof(r));
    if (r.status != OK) {
        mFailed = true;
    } else {
        mReady = true;
    }
}

bool BrokerService::onChannelFrame(Connection& ch, const Frame& f) {
    if (f.header.type != FRAME_TRANSACTION) return true;  // answers it did not ask for: dropped
    ChannelTransaction tr;
    // Channel frames do not go through checkFromBroker(), so the size is tested here. Bytes after
    // the transaction header are allowed and not looked at.
    if (f.payload.size() < sizeof(tr)) return false;
    memcpy(&tr, f.payload.data(), sizeof(tr));
    const bool oneway = (tr.flags & android::hardware::IBinder::FLAG_ONEWAY) != 0;
    const int32_t status = tr.ticket != 0 ? android::BAD_VALUE : OK;
    if (oneway && tr.mode == TXN_ON_CREDIT) {
        // Returns one credit along with the frame's payload size. For a size of 200 and no ticket
        // the values are 1, 0, 200, 0, OK, 0; with a ticket they are 1, 1, 200, the node,
        // BAD_VALUE, 0.
        OnewayCredit credit{1, status != OK ? 1u : 0u, f.header.size,
                            status != OK ? tr.node : 0, status, 0};
        ch.queueFrame(FRAME_ONEWAY_CREDIT, &credit, sizeof(credit));
    } else if (oneway) {
        StatusPayload sp{status, 0};
        ch.queueFrame(FRAME_TRANSACTION_COMPLETE, &sp, sizeof(sp));
    } else {
        ChannelReplyHeader reply{status, 0, 0};
        // A refused call gets the reply header alone; the empty vector adds no second part.
        std::vector<uint8_t> form = status == OK ? emptyByteForm() : std::vector<uint8_t>();
        ch.queueFrame(FRAME_REPLY, &reply, sizeof(reply), form.data(), form.size());
    }
    return true;
}

}  // namespace fuzz_broker
