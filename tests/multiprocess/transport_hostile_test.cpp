// Hostile peers talking to the broker over raw sockets: whatever they send,
// they get an error or lose their own connection, while the broker and
// every other client go on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <hidl/HidlTransportSupport.h>
#include <hwbinder/IBinder.h>

#include "ParcelWire.h"
#include "TransportSocket.h"
#include "TransportTestService.h"
#include "TransportTestSupport.h"
#include "TransportWire.h"

using namespace transport_test;
using namespace ::android::hardware::transport;
using ::android::BAD_VALUE;
using ::android::OK;
using ::android::PERMISSION_DENIED;
using ::android::sp;
using ::android::status_t;
using ::android::hardware::IBinder;
namespace wire = ::android::hardware::wire;

namespace {

// A byte form of `dataSize` bytes of zeros with the given objects.
std::vector<uint8_t> byteForm(std::vector<uint8_t> data, std::vector<uint32_t> offsets) {
    wire::ParcelHeader header{};
    header.magic = wire::kParcelMagic;
    header.dataSize = static_cast<uint32_t>(data.size());
    header.objectCount = static_cast<uint32_t>(offsets.size());
    std::vector<uint8_t> out(sizeof(header));
    memcpy(out.data(), &header, sizeof(header));
    out.insert(out.end(), data.begin(), data.end());
    size_t table = (offsets.size() * 4 + 7) & ~size_t(7);
    std::vector<uint8_t> t(table, 0);
    if (!offsets.empty()) memcpy(t.data(), offsets.data(), offsets.size() * 4);
    out.insert(out.end(), t.begin(), t.end());
    return out;
}

std::vector<uint8_t> forgedHandleForm(uint64_t handle) {
    wire::BinderObject obj{wire::OBJECT_BINDER, ::android::hardware::BinderTranslator::KIND_HANDLE, handle};
    std::vector<uint8_t> data(sizeof(obj));
    memcpy(data.data(), &obj, sizeof(obj));
    return byteForm(data, {0});
}

class RawPeer {
public:
    explicit RawPeer(const std::string& path) {
        status_t err;
        fd = connectToBroker(path, &err);
        timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    ~RawPeer() {
        if (fd >= 0) close(fd);
    }
    status_t hello(uint16_t type, uint64_t secretIn, uint64_t* secretOut = nullptr) {
        HelloRequest req{kProtocolVersion, 0, secretIn};
        writeFrame(fd, type, &req, sizeof(req), nullptr, 0);
        Frame f;
        if (readFrame(fd, &f) != OK || f.payload.size() != sizeof(HelloReply)) return -1;
        HelloReply reply;
        memcpy(&reply, f.payload.data(), sizeof(reply));
        if (secretOut != nullptr) *secretOut = reply.secret;
        return reply.status;
    }
    void sendRaw(const void* data, size_t len) { (void)!::send(fd, data, len, MSG_NOSIGNAL); }
    status_t transact(int32_t handle, const std::vector<uint8_t>& form, const std::vector<int>& fds = {}) {
        OutgoingTransaction tr{handle, 1, 0, 0, 0};
        writeFrame(fd, FRAME_TRANSACTION, &tr, sizeof(tr), form.data(), form.size(), fds.data(),
                   fds.size());
        Frame f;
        if (readFrame(fd, &f) != OK || f.header.type != FRAME_REPLY || f.payload.size() < 8) return -1;
        StatusPayload sp;
        memcpy(&sp, f.payload.data(), sizeof(sp));
        return sp.status;
    }
    // True when the broker closed this connection (after what it still sent).
    bool closedByBroker() {
        for (;;) {
            Frame f;
            status_t err = readFrame(fd, &f);
            if (err == ::android::DEAD_OBJECT) return true;
            if (err != OK) return false;
        }
    }
    int fd = -1;
};

// A process made of raw connections: its lifeline and one thread connection.
struct RawProcess {
    explicit RawProcess(const std::string& path) : lifeline(path), thread(path) {}
    RawPeer lifeline;
    RawPeer thread;
};

// Registers `p` with the broker: HELLO on its lifeline, ATTACH on its thread.
void attach(RawProcess* p) {
    uint64_t secret = 0;
    ASSERT_EQ(p->lifeline.hello(FRAME_HELLO, 0, &secret), OK);
    ASSERT_EQ(p->thread.hello(FRAME_ATTACH, secret), OK);
}

class TransportHostile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker.running());
        service.reset(new Child([this] { return serveTestService("default", &ready, 2); }));
        ASSERT_EQ(ready.receive(), "ready");
    }
    // The broker and a well-behaved client are unharmed.
    void expectHealthy() {
        ASSERT_TRUE(broker.running());
        Child client([] {
            sp<IBinder> binder = findTestService("default");
            CHILD_CHECK(binder != nullptr);
            int32_t answer = 0;
            CHILD_CHECK(echo(binder, 1, &answer) == OK && answer == 2);
            return 0;
        });
        EXPECT_EQ(client.wait(), 0);
    }
    TestBroker broker;
    Channel ready;
    std::unique_ptr<Child> service;
};

FrameHeader header(uint16_t type, uint32_t size, uint32_t magic = kFrameMagic, uint16_t fds = 0) {
    FrameHeader h{};
    h.magic = magic;
    h.type = type;
    h.size = size;
    h.fdCount = fds;
    return h;
}

TEST_F(TransportHostile, MalformedFramesCloseOnlyThatConnection) {
    struct Case {
        const char* what;
        bool registered;  // HELLO first
        std::vector<uint8_t> bytes;
    };
    auto bytesOf = [](const FrameHeader& h, size_t extra = 0) {
        std::vector<uint8_t> b(sizeof(h) + extra, 0xAB);
        memcpy(b.data(), &h, sizeof(h));
        return b;
    };
    const Case cases[] = {
        {"garbage", false, std::vector<uint8_t>(64, 0x5A)},
        {"bad magic", false, bytesOf(header(FRAME_HELLO, 16, 0x12345678), 16)},
        {"unknown type", false, bytesOf(header(999, 0))},
        {"oversized length", false, bytesOf(header(FRAME_HELLO, kMaxFramePayload + 1))},
        {"frame before hello", false, bytesOf(header(FRAME_TRANSACTION, 16), 16)},
        {"descriptors promised but absent", false, bytesOf(header(FRAME_HELLO, 16, kFrameMagic, 1), 16)},
        {"transaction on the lifeline", true, bytesOf(header(FRAME_TRANSACTION, 16), 16)},
        {"reply to nothing", true, bytesOf(header(FRAME_REPLY, 8), 8)},
        {"short command", true, bytesOf(header(FRAME_RELEASE_HANDLE, 3), 3)},
        {"oneway done for nothing", true, bytesOf(header(FRAME_ONEWAY_DONE, 0))},
        {"oneway done counting more than was handed", true, [&] {
             std::vector<uint8_t> b =
                     bytesOf(header(FRAME_ONEWAY_DONE, sizeof(U32Command)), sizeof(U32Command));
             U32Command count{5, 0};
             memcpy(b.data() + sizeof(FrameHeader), &count, sizeof(count));
             return b;
         }()},
        {"second hello", true, bytesOf(header(FRAME_HELLO, 16), 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawPeer peer(broker.socketPath());
        ASSERT_GE(peer.fd, 0);
        if (c.registered) {
            ASSERT_EQ(peer.hello(FRAME_HELLO, 0), OK);
        }
        peer.sendRaw(c.bytes.data(), c.bytes.size());
        EXPECT_TRUE(peer.closedByBroker());
    }
    {
        // A frame cut short by the peer's end.
        RawPeer peer(broker.socketPath());
        FrameHeader h = header(FRAME_HELLO, 16);
        peer.sendRaw(&h, sizeof(h) - 3);
    }
    expectHealthy();
}

TEST_F(TransportHostile, ForeignSecretIsRefused) {
    RawPeer lifeline(broker.socketPath());
    uint64_t secret = 0;
    ASSERT_EQ(lifeline.hello(FRAME_HELLO, 0, &secret), OK);
    RawPeer guess(broker.socketPath());
    EXPECT_EQ(guess.hello(FRAME_ATTACH, secret + 1), PERMISSION_DENIED);
    EXPECT_TRUE(guess.closedByBroker());
    // Another process cannot attach with this process's secret either.
    Child other([&] {
        RawPeer thief(broker.socketPath());
        CHILD_CHECK(thief.hello(FRAME_ATTACH, secret) == PERMISSION_DENIED);
        return 0;
    });
    EXPECT_EQ(other.wait(), 0);
    expectHealthy();
}

TEST_F(TransportHostile, BadTransactionsGetErrorsAndTheConnectionStaysUsable) {
    RawProcess process(broker.socketPath());
    ASSERT_NO_FATAL_FAILURE(attach(&process));
    RawPeer& thread = process.thread;

    std::vector<uint8_t> valid = byteForm(std::vector<uint8_t>(4, 0), {});
    std::vector<uint8_t> truncated = valid;
    truncated.resize(truncated.size() - 2);
    std::vector<uint8_t> lyingSize = valid;
    lyingSize[4] = 64;  // dataSize beyond the form
    struct Case {
        const char* what;
        int32_t handle;
        std::vector<uint8_t> form;
        status_t expected;
    };
    const Case cases[] = {
        {"unknown handle", 4242, valid, BAD_VALUE},
        {"negative handle", -7, valid, BAD_VALUE},
        {"forged handle inside the parcel", 0, forgedHandleForm(777), BAD_VALUE},
        {"truncated parcel", 0, truncated, BAD_VALUE},
        {"parcel lying about its size", 0, lyingSize, BAD_VALUE},
        {"empty parcel", 0, {}, BAD_VALUE},
        // A well-formed request reaches the service manager, which refuses
        // it for its missing interface token: the connection still works.
        {"valid parcel, wrong token", 0, valid, ::android::BAD_TYPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(thread.transact(c.handle, c.form), c.expected);
    }
    // Descriptors sent with a refused transaction are not kept by the broker
    // (its count may still grow a little as the service manager's pool grows).
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const size_t brokerFds = openFdCount(broker.pid());
    ASSERT_GT(brokerFds, 0u);
    std::vector<int> fds = {pipeFds[0], pipeFds[1]};
    for (int i = 0; i < 50; i++) {
        EXPECT_EQ(thread.transact(4242, valid, fds), BAD_VALUE);
        EXPECT_EQ(thread.transact(0, valid, fds), BAD_VALUE);  // the form names no descriptors
    }
    EXPECT_LT(openFdCount(broker.pid()), brokerFds + 20);
    close(pipeFds[0]);
    close(pipeFds[1]);
    expectHealthy();
}

// Sends a oneway TRANSACTION on `handle` with `mode`, sequence number `seq`
// and `flags`; the form is `size` bytes of an empty parcel followed by zeros.
void sendOneway(RawPeer* peer, int32_t handle, uint32_t mode, uint64_t seq, size_t size = 0,
                uint32_t flags = IBinder::FLAG_ONEWAY) {
    std::vector<uint8_t> form = byteForm(std::vector<uint8_t>(4, 0), {});
    if (size > form.size()) form.resize(size);
    OutgoingTransaction tr{handle, 1, flags, mode, seq};
    writeFrame(peer->fd, FRAME_TRANSACTION, &tr, sizeof(tr), form.data(), form.size());
}

TEST_F(TransportHostile, OnewayCreditIsKeptToTheLetter) {
    struct Case {
        const char* what;
        uint32_t mode;
        uint64_t seq;  // of the first call; each further one counts on
        uint32_t flags;
        size_t size;
        size_t calls;
    };
    const Case cases[] = {
        {"unknown mode", 7, 1, IBinder::FLAG_ONEWAY, 0, 1},
        {"credit for a two-way call", TXN_ON_CREDIT, 0, 0, 0, 1},
        {"a call larger than the credit", TXN_ON_CREDIT, 1, IBinder::FLAG_ONEWAY,
         kOnewayCreditBytes + 1024, 1},
        {"a oneway call without a sequence number", TXN_WAITS, 0, IBinder::FLAG_ONEWAY, 0, 1},
        {"a two-way call with a sequence number", TXN_WAITS, 1, 0, 0, 1},
        // Number 1 never comes: more wait for it than one thread can send.
        {"oneway calls far out of sequence", TXN_WAITS, 2, IBinder::FLAG_ONEWAY, 0,
         kOnewayCreditCalls + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawProcess process(broker.socketPath());
        ASSERT_NO_FATAL_FAILURE(attach(&process));
        for (size_t i = 0; i < c.calls; i++) {
            sendOneway(&process.thread, 0, c.mode, c.seq == 0 ? 0 : c.seq + i, c.size, c.flags);
        }
        EXPECT_TRUE(process.thread.closedByBroker());
    }
    expectHealthy();
}

TEST_F(TransportHostile, ACallOnCreditThatIsRefusedComesBackWithItsReason) {
    RawProcess process(broker.socketPath());
    ASSERT_NO_FATAL_FAILURE(attach(&process));
    RawPeer& thread = process.thread;
    sendOneway(&thread, 4242, TXN_ON_CREDIT, 1);
    Frame f;
    ASSERT_EQ(readFrame(thread.fd, &f), OK);
    ASSERT_EQ(f.header.type, FRAME_ONEWAY_CREDIT);
    ASSERT_EQ(f.payload.size(), sizeof(OnewayCredit));
    OnewayCredit credit;
    memcpy(&credit, f.payload.data(), sizeof(credit));
    EXPECT_EQ(credit.calls, 1u);
    EXPECT_EQ(credit.refused, 1u);
    EXPECT_EQ(credit.refusedHandle, 4242);
    EXPECT_EQ(credit.refusedStatus, BAD_VALUE);
    // The same call sent waiting gets the reason as its answer.
    sendOneway(&thread, 4242, TXN_WAITS, 2);
    ASSERT_EQ(readFrame(thread.fd, &f), OK);
    ASSERT_EQ(f.header.type, FRAME_TRANSACTION_COMPLETE);
    StatusPayload sp;
    ASSERT_EQ(f.payload.size(), sizeof(sp));
    memcpy(&sp, f.payload.data(), sizeof(sp));
    EXPECT_EQ(sp.status, BAD_VALUE);
    expectHealthy();
}

}  // namespace
