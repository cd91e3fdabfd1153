#include "BrokerFuzz.h"

#include <fcntl.h>
#include <unistd.h>

#include <hwbinder/IBinder.h>

#include "FuzzCheck.h"
#include "ParcelWire.h"

namespace fuzz_broker {

using namespace android::hardware::transport;
namespace wire = android::hardware::wire;
using android::OK;

// ---- InputWriter ------------------------------------------------------------

InputWriter& InputWriter::frame(uint8_t slot, uint16_t type, const void* payload, size_t len,
                                uint8_t fds) {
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

InputWriter& InputWriter::reply(uint8_t slot, uint8_t how) {
    mBytes.push_back(OP_REPLY);
    mBytes.push_back(slot);
    mBytes.push_back(how);
    return *this;
}

// ---- Connection -------------------------------------------------------------

Connection::Connection(int fd) : mFd(fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void Connection::queue(std::vector<uint8_t> bytes, std::vector<UniqueFd> fds) {
    mOut.push_back(Out{std::move(bytes), std::move(fds), 0});
}

void Connection::queueFrame(uint16_t type, const void* part1, size_t len1, const void* part2,
                            size_t len2, std::vector<UniqueFd> fds) {
    FrameHeader h{};
    h.magic = kFrameMagic;
    h.type = type;
    h.fdCount = static_cast<uint16_t>(fds.size());
    h.size = static_cast<uint32_t>(len1 + len2);
    std::vector<uint8_t> bytes(sizeof(h) + len1 + len2);
    memcpy(bytes.data(), &h, sizeof(h));
    if (len1 > 0) memcpy(bytes.data() + sizeof(h), part1, len1);
    if (len2 > 0) memcpy(bytes.data() + sizeof(h) + len1, part2, len2);
    queue(std::move(bytes), std::move(fds));
}

bool Connection::flush() {
    bool progress = false;
    while (!mOut.empty() && !mFailed) {
        Out& o = mOut.front();
        std::vector<int> raw;
        if (o.sent == 0) {
            for (const UniqueFd& fd : o.fds) raw.push_back(fd.get());
        }
        if (o.bytes.empty()) {
            mOut.pop_front();
            continue;
        }
        ssize_t n = sendSome(mFd.get(), o.bytes.data() + o.sent, o.bytes.size() - o.sent,
                             raw.data(), raw.size());
        if (n < 0) {
            mFailed = true;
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
    if (r == FrameReader::FRAME_READY) *out = mReader.take();
    return r;
}

// ---- frames from the broker -------------------------------------------------

std::vector<uint8_t> emptyByteForm() {
    wire::ParcelHeader h{};
    h.magic = wire::kParcelMagic;
    std::vector<uint8_t> out(sizeof(h));
    memcpy(out.data(), &h, sizeof(h));
    return out;
}

namespace {

void checkForm(const uint8_t* form, size_t size, size_t fdCount) {
    // What the broker forwards, the receiving parcel must accept.
    FUZZ_CHECK(wire::validateByteForm(form, size, fdCount) == OK);
}

}  // namespace

void checkFromBroker(const Frame& f) {
    const size_t size = f.payload.size();
    FUZZ_CHECK(f.header.fdCount == f.fds.size());
    switch (f.header.type) {
        case FRAME_HELLO_REPLY:
        case FRAME_ATTACH_REPLY:
            FUZZ_CHECK(size == sizeof(HelloReply));
            break;
        case FRAME_TRANSACTION: {
            FUZZ_CHECK(size >= sizeof(IncomingTransaction));
            IncomingTransaction in;
            memcpy(&in, f.payload.data(), sizeof(in));
            FUZZ_CHECK(in.reserved == 0);
            checkForm(f.payload.data() + sizeof(in), size - sizeof(in), f.fds.size());
            return;
        }
        case FRAME_REPLY: {
            FUZZ_CHECK(size >= sizeof(StatusPayload));
            StatusPayload sp;
            memcpy(&sp, f.payload.data(), sizeof(sp));
            if (sp.status == OK) {
                checkForm(f.payload.data() + sizeof(sp), size - sizeof(sp), f.fds.size());
            } else {
                FUZZ_CHECK(size == sizeof(sp));
            }
            FUZZ_CHECK(sp.status == OK || f.fds.empty());
            return;
        }
        case FRAME_TRANSACTION_COMPLETE:
        case FRAME_COMMAND_REPLY:
            FUZZ_CHECK(size == sizeof(StatusPayload));
            break;
        case FRAME_OBITUARY:
            FUZZ_CHECK(size == sizeof(HandleCommand));
            break;
        case FRAME_NODE_RELEASE:
            FUZZ_CHECK(size == sizeof(NodeCommand));
            break;
        case FRAME_SPAWN_LOOPER:
            FUZZ_CHECK(size == 0);
            break;
        case FRAME_ONEWAY_CREDIT:
            FUZZ_CHECK(size == sizeof(OnewayCredit));
            break;
        default:
            FUZZ_CHECK(!"a frame type the broker does not send");
    }
    FUZZ_CHECK(f.fds.empty());
}

// ---- BrokerService ----------------------------------------------------------

BrokerService::BrokerService(int lifeline, int thread) : mLifeline(lifeline), mThread(thread) {}

void BrokerService::start() {
    HelloRequest hello{kProtocolVersion, 0, 0};
    mLifeline.queueFrame(FRAME_HELLO, &hello, sizeof(hello));
}

bool BrokerService::serve() {
    bool progress = false;
    for (Connection* c : {&mLifeline, &mThread}) {
        progress |= c->flush();
        for (;;) {
            Frame f;
            FrameReader::Result r = c->receive(&f);
            if (r == FrameReader::WOULD_BLOCK_) break;
            if (r != FrameReader::FRAME_READY) {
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
    return progress;
}

void BrokerService::onLifeline(Frame& f) {
    if (f.header.type != FRAME_HELLO_REPLY) return;
    HelloReply r;
    memcpy(&r, f.payload.data(), sizeof(r));
    if (r.status != OK) {
        mFailed = true;
        return;
    }
    HelloRequest attach{kProtocolVersion, 0, r.secret};
    mThread.queueFrame(FRAME_ATTACH, &attach, sizeof(attach));
}

void BrokerService::onThread(Frame& f) {
    switch (f.header.type) {
        case FRAME_ATTACH_REPLY: {
            HelloReply r;
            memcpy(&r, f.payload.data(), sizeof(r));
            if (r.status != OK) {
                mFailed = true;
                return;
            }
            NodeCommand cmd{1, 0};
            mThread.queueFrame(FRAME_SET_CONTEXT_MANAGER, &cmd, sizeof(cmd));
            U32Command looper{LOOPER_MAIN, 0};
            mThread.queueFrame(FRAME_ENTER_LOOPER, &looper, sizeof(looper));
            return;
        }
        case FRAME_COMMAND_REPLY: {
            if (mReady) return;
            StatusPayload sp;
            memcpy(&sp, f.payload.data(), sizeof(sp));
            if (sp.status == OK) {
                mReady = true;
            } else {
                mFailed = true;
            }
            return;
        }
        case FRAME_TRANSACTION:
            onTransaction(f);
            return;
        case FRAME_OBITUARY:
            mThread.queueFrame(FRAME_OBITUARY_DONE, nullptr, 0);
            return;
        default:
            return;  // NODE_RELEASE, SPAWN_LOOPER: nothing to do for one thread
    }
}

void BrokerService::onTransaction(Frame& f) {
    IncomingTransaction in;
    memcpy(&in, f.payload.data(), sizeof(in));
    std::vector<uint8_t> form(f.payload.begin() + sizeof(in), f.payload.end());
    std::vector<UniqueFd> fds = std::move(f.fds);

    std::vector<uint8_t> replyForm;
    std::vector<UniqueFd> replyFds;
    if (in.code == kStore) {
        mStored = std::move(form);
        mStoredFds = std::move(fds);
        replyForm = emptyByteForm();
    } else if (in.code == kFetch) {
        replyForm = mStored.empty() ? emptyByteForm() : mStored;
        for (const UniqueFd& fd : mStoredFds) {
            replyFds.emplace_back(fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
            FUZZ_CHECK(replyFds.back().ok());
        }
    } else {
        replyForm = std::move(form);
        replyFds = std::move(fds);
    }

    if ((in.flags & android::hardware::IBinder::FLAG_ONEWAY) != 0) {
        mThread.queueFrame(FRAME_ONEWAY_DONE, nullptr, 0);
        return;
    }
    StatusPayload sp{OK, 0};
    mThread.queueFrame(FRAME_REPLY, &sp, sizeof(sp), replyForm.data(), replyForm.size(),
                       std::move(replyFds));
}

}  // namespace fuzz_broker
