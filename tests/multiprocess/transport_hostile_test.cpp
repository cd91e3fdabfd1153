// Hostile peers in raw frames against a real service process and the
// broker: whatever they send on a channel or a broker connection, they get
// an error or lose that channel or connection, while the service, its other
// channels, the broker and every other client go on. Also: the oneway
// credit a serving process gives is enforced to the call, and a channel's
// frames must come from the process the broker named for it.
//
// Grants, tickets, ordering and nesting over channels are
// transport_channel_test's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cutils/native_handle.h>
#include <hwbinder/Binder.h>
#include <hwbinder/IBinder.h>
#include <hwbinder/Parcel.h>

#include "ChannelServer.h"
#include "ParcelWire.h"
#include "RawBrokerPeer.h"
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
using ::android::hardware::BinderTranslator;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
namespace wire = ::android::hardware::wire;

namespace {

// Writes every binder as (kind, id), whatever it is: a sender forging objects.
class Forger : public BinderTranslator {
public:
    Forger(uint32_t kind, uint64_t id) : mKind(kind), mId(id) {}
    status_t flattenBinder(const sp<IBinder>&, uint32_t* kind, uint64_t* id) override {
        *kind = mKind;
        *id = mId;
        return OK;
    }
    status_t unflattenBinder(uint32_t, uint64_t, sp<IBinder>*) override { return BAD_VALUE; }

private:
    uint32_t mKind;
    uint64_t mId;
};

// The byte form of a parcel of int32 values (and, with `forger`, one
// binder object after them as the forger names it).
std::vector<uint8_t> int32Form(std::initializer_list<int32_t> values, Forger* forger = nullptr) {
    Parcel p;
    for (int32_t v : values) p.writeInt32(v);
    if (forger != nullptr) p.writeStrongBinder(new ::android::hardware::BHwBinder());
    std::vector<uint8_t> form;
    std::vector<int> fds;
    EXPECT_EQ(p.appendByteForm(&form, &fds, forger), OK);
    return form;
}

std::vector<uint8_t> binderForm(uint32_t kind, uint64_t id) {
    Forger forger(kind, id);
    return int32Form({1}, &forger);
}

// A whole TRANSACTION frame, header included, as a peer may write it.
std::vector<uint8_t> transactionFrame(uint64_t node, uint32_t code, const std::vector<uint8_t>& form,
                                      uint32_t flags = 0, uint32_t mode = TXN_WAITS,
                                      uint64_t ticket = 0, uint16_t fdCount = 0) {
    ChannelTransaction tr{node, code, flags, mode, 0, ticket};
    FrameHeader h{kFrameMagic, FRAME_TRANSACTION, fdCount,
                  static_cast<uint32_t>(sizeof(tr) + form.size()), 0};
    std::vector<uint8_t> out(sizeof(h) + sizeof(tr) + form.size());
    memcpy(out.data(), &h, sizeof(h));
    memcpy(out.data() + sizeof(h), &tr, sizeof(tr));
    if (!form.empty()) memcpy(out.data() + sizeof(h) + sizeof(tr), form.data(), form.size());
    return out;
}

// A frame of `type` with `size` payload bytes of filler.
std::vector<uint8_t> frameOf(uint16_t type, uint32_t size, uint16_t fdCount = 0) {
    FrameHeader h{kFrameMagic, type, fdCount, size, 0};
    std::vector<uint8_t> out(sizeof(h) + size, 0);
    memcpy(out.data(), &h, sizeof(h));
    return out;
}

// A frame with one header field changed after it was made.
std::vector<uint8_t> withHeader(std::vector<uint8_t> frame, void (*edit)(FrameHeader*)) {
    FrameHeader h;
    memcpy(&h, frame.data(), sizeof(h));
    edit(&h);
    memcpy(frame.data(), &h, sizeof(h));
    return frame;
}

// One channel this test process opened to the owner of a handle.
struct RawChannel {
    UniqueFd fd;
    uint64_t id = 0;
    uint64_t node = 0;  // the node the broker granted on it
};

// A new channel of `peer` to the owner of `handle` (CHANNEL_FOR{handle, 0}).
RawChannel openChannel(RawBrokerPeer* peer, int32_t handle) {
    RawChannel c;
    ChannelRequest req{handle, 0, 0};
    Frame f;
    ChannelAnswer a{};
    if (!peer->ask(FRAME_CHANNEL_FOR, &req, sizeof(req), &f) || f.payload.size() != sizeof(a) ||
        f.fds.size() != 1) {
        ADD_FAILURE() << "no channel for handle " << handle;
        return c;
    }
    memcpy(&a, f.payload.data(), sizeof(a));
    EXPECT_EQ(a.status, OK);
    c.fd = std::move(f.fds[0]);
    c.id = a.channel;
    c.node = a.node;
    timeval tv{10, 0};
    setsockopt(c.fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return c;
}

// The next frame on `fd` that is not returned oneway credit.
status_t readAnswer(int fd, Frame* out) {
    for (;;) {
        status_t err = readFrame(fd, out);
        if (err != OK || out->header.type != FRAME_ONEWAY_CREDIT) return err;
    }
}

// The ONEWAY_CREDIT that must come next on `fd`.
void readCredit(int fd, OnewayCredit* out) {
    Frame f;
    ASSERT_EQ(readFrame(fd, &f), OK);
    ASSERT_EQ(f.header.type, FRAME_ONEWAY_CREDIT);
    ASSERT_EQ(f.payload.size(), sizeof(OnewayCredit));
    memcpy(out, f.payload.data(), sizeof(*out));
}

// Writes a two-way or waiting oneway transaction and returns the status it
// was answered with (REPLY or TRANSACTION_COMPLETE), -1 when the channel
// broke; *reply gets a REPLY's byte form.
status_t call(const RawChannel& c, const std::vector<uint8_t>& frame,
              std::vector<uint8_t>* reply = nullptr, const std::vector<int>& fds = {}) {
    if (writeAll(c.fd.get(), frame.data(), frame.size(), fds.data(), fds.size()) != OK) return -1;
    Frame f;
    if (readAnswer(c.fd.get(), &f) != OK) return -1;
    if (f.header.type != FRAME_REPLY && f.header.type != FRAME_TRANSACTION_COMPLETE) return -1;
    if (f.payload.size() < sizeof(StatusPayload)) return -1;
    StatusPayload sp;
    memcpy(&sp, f.payload.data(), sizeof(sp));
    if (reply != nullptr && f.header.type == FRAME_REPLY) {
        reply->assign(f.payload.begin() + sizeof(ChannelReplyHeader), f.payload.end());
    }
    return sp.status;
}

// ECHO on the channel's granted node: whether it answered x + 1.
bool echoes(const RawChannel& c, int32_t x) {
    std::vector<uint8_t> reply;
    if (call(c, transactionFrame(c.node, ECHO, int32Form({x})), &reply) != OK) return false;
    Parcel p;
    int32_t answer = 0;
    return p.setFromByteForm(reply.data(), reply.size(), {}, nullptr) == OK &&
           p.readInt32(&answer) == OK && answer == x + 1;
}

// True when the other end closed `fd` (after whatever it still sent);
// false when it stayed open for 10 s.
bool closedByPeer(int fd) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int n = poll(&p, 1, 10000);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        char buf[4096];
        ssize_t got = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (got == 0) return true;
        if (got < 0 && errno != EINTR && errno != EAGAIN) return true;
    }
}

class TransportHostile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker.running());
        service.reset(new Child([this] { return serveTestService("default", &ready, 2); }));
        ASSERT_EQ(ready.receive(), "ready");
        ASSERT_TRUE(peer.ok());
        handle = peer.lookup(kTestDescriptor, "default");
        ASSERT_GT(handle, 0);
    }
    // The broker, the service and a well-behaved client are unharmed.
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
    RawBrokerPeer peer{broker.socketPath()};
    int32_t handle = -1;
};

// Bytes a hostile peer writes, and whether a descriptor goes with them.
struct Malformed {
    const char* what;
    std::vector<uint8_t> bytes;
    bool withFd = false;
};

// What makes a stream unreadable, for channels and broker connections alike.
std::vector<Malformed> malformedStreams() {
    return {
            {"garbage", std::vector<uint8_t>(64, 0x5A)},
            {"bad magic", withHeader(frameOf(FRAME_CHANNEL_FOR, 16),
                                     [](FrameHeader* h) { h->magic = 0x12345678; })},
            {"unknown type", frameOf(999, 0)},
            {"type zero", frameOf(0, 0)},
            {"size beyond kMaxFramePayload", withHeader(frameOf(FRAME_CHANNEL_FOR, 16), [](FrameHeader* h) {
                 h->size = kMaxFramePayload + 1;
             })},
            {"reserved header field set", withHeader(frameOf(FRAME_CHANNEL_FOR, 16),
                                                     [](FrameHeader* h) { h->reserved = 1; })},
            {"descriptors promised, none sent", frameOf(FRAME_CHANNEL_FOR, 16, 1)},
            {"a descriptor on a frame that claims none", frameOf(FRAME_CHANNEL_FOR, 16), true},
            {"more descriptors than a frame may carry",
             frameOf(FRAME_CHANNEL_FOR, 16, kMaxFdsPerFrame + 1)},
    };
}

// Writes `m` on `fd`.
void sendMalformed(int fd, const Malformed& m) {
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    (void)writeAll(fd, m.bytes.data(), m.bytes.size(), m.withFd ? &pipeFds[0] : nullptr,
                   m.withFd ? 1 : 0);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST_F(TransportHostile, MalformedFramesCloseOnlyThatConnection) {
    // (a) On a channel to the service: that channel closes, the service and
    // its other channels go on serving.
    RawChannel other = openChannel(&peer, handle);
    ASSERT_TRUE(echoes(other, 1));
    std::vector<Malformed> onChannel = malformedStreams();
    const std::vector<uint8_t> echoForm = int32Form({5});
    auto badTransaction = [&](void (*edit)(ChannelTransaction*)) {
        std::vector<uint8_t> f = transactionFrame(other.node, ECHO, echoForm);
        ChannelTransaction tr;
        memcpy(&tr, f.data() + sizeof(FrameHeader), sizeof(tr));
        edit(&tr);
        memcpy(f.data() + sizeof(FrameHeader), &tr, sizeof(tr));
        return f;
    };
    onChannel.insert(
            onChannel.end(),
            {
                    {"a frame the serving end never takes (REPLY)", frameOf(FRAME_REPLY, 16)},
                    {"a broker request on a channel", frameOf(FRAME_CHANNEL_FOR, 16)},
                    {"TRANSACTION shorter than its fixed part", frameOf(FRAME_TRANSACTION, 12)},
                    {"TRANSACTION with its reserved field set",
                     badTransaction([](ChannelTransaction* tr) { tr->reserved = 1; })},
                    {"TRANSACTION with an unknown mode",
                     badTransaction([](ChannelTransaction* tr) { tr->mode = 7; })},
                    {"a two-way TRANSACTION sent on credit",
                     badTransaction([](ChannelTransaction* tr) { tr->mode = TXN_ON_CREDIT; })},
                    {"TRANSACTION that promises a descriptor and sends none",
                     transactionFrame(other.node, ECHO, echoForm, 0, TXN_WAITS, 0, 1)},
            });
    for (const Malformed& m : onChannel) {
        SCOPED_TRACE(m.what);
        RawChannel victim = openChannel(&peer, handle);
        ASSERT_TRUE(victim.fd.ok());
        sendMalformed(victim.fd.get(), m);
        EXPECT_TRUE(closedByPeer(victim.fd.get()));
        EXPECT_TRUE(echoes(other, 2));
    }

    // (b) On a thread connection to the broker: that connection closes; the
    // process's lifeline, its other connection and its channels stay.
    std::vector<Malformed> onBroker = malformedStreams();
    ChannelRequest reserved{handle, 1, 0};
    std::vector<uint8_t> reservedSet = frameOf(FRAME_CHANNEL_FOR, sizeof(reserved));
    memcpy(reservedSet.data() + sizeof(FrameHeader), &reserved, sizeof(reserved));
    onBroker.insert(onBroker.end(),
                    {
                            {"a request shorter than its type", frameOf(FRAME_CHANNEL_FOR, 3)},
                            {"a request longer than its type", frameOf(FRAME_CHECK_GRANT, 24)},
                            {"a request with its reserved field set", reservedSet},
                            {"a descriptor with a request that takes none",
                             frameOf(FRAME_CHECK_GRANT, sizeof(ChannelCommand), 1), true},
                            {"a channel's frame to the broker", frameOf(FRAME_TRANSACTION, 48)},
                            {"a frame the broker sends, not takes", frameOf(FRAME_CHANNEL_REPLY, 32)},
                            {"a lifeline command on a thread connection",
                             frameOf(FRAME_CHANNEL_CLOSED, sizeof(ChannelCommand))},
                            {"a second ATTACH", frameOf(FRAME_ATTACH, sizeof(HelloRequest))},
                    });
    for (const Malformed& m : onBroker) {
        SCOPED_TRACE(m.what);
        UniqueFd thread = peer.attachThread();
        ASSERT_TRUE(thread.ok());
        sendMalformed(thread.get(), m);
        EXPECT_TRUE(closedByPeer(thread.get()));
        // The process is still there for the broker: its own thread
        // connection is answered and its channels serve.
        ChannelRequest grant{handle, 0, other.id};
        Frame f;
        ASSERT_TRUE(peer.ask(FRAME_CHANNEL_FOR, &grant, sizeof(grant), &f));
        ChannelAnswer a{};
        ASSERT_EQ(f.payload.size(), sizeof(a));
        memcpy(&a, f.payload.data(), sizeof(a));
        EXPECT_EQ(a.status, OK);
        EXPECT_TRUE(echoes(other, 3));
    }
    {
        // A frame cut short by the peer's end.
        UniqueFd thread = peer.attachThread();
        FrameHeader h{kFrameMagic, FRAME_CHANNEL_FOR, 0, 16, 0};
        (void)writeAll(thread.get(), reinterpret_cast<const uint8_t*>(&h), sizeof(h) - 3, nullptr, 0);
        RawChannel victim = openChannel(&peer, handle);
        (void)writeAll(victim.fd.get(), reinterpret_cast<const uint8_t*>(&h), sizeof(h) - 3,
                       nullptr, 0);
    }
    EXPECT_TRUE(echoes(other, 4));
    expectHealthy();
}

TEST_F(TransportHostile, ForeignSecretIsRefused) {
    UniqueFd lifeline(connectRaw(broker.socketPath()));
    uint64_t secret = 0;
    ASSERT_EQ(hello(lifeline.get(), FRAME_HELLO, 0, &secret), OK);
    UniqueFd guess(connectRaw(broker.socketPath()));
    EXPECT_EQ(hello(guess.get(), FRAME_ATTACH, secret + 1), PERMISSION_DENIED);
    EXPECT_TRUE(closedByPeer(guess.get()));
    // Another process cannot attach with this process's secret either.
    Child other([&] {
        UniqueFd thief(connectRaw(broker.socketPath()));
        CHILD_CHECK(hello(thief.get(), FRAME_ATTACH, secret) == PERMISSION_DENIED);
        return 0;
    });
    EXPECT_EQ(other.wait(), 0);
    // The rightful process still can.
    UniqueFd own(connectRaw(broker.socketPath()));
    EXPECT_EQ(hello(own.get(), FRAME_ATTACH, secret), OK);
    expectHealthy();
}

TEST_F(TransportHostile, BadTransactionsGetErrorsAndTheConnectionStaysUsable) {
    RawChannel c = openChannel(&peer, handle);
    ASSERT_TRUE(echoes(c, 1));
    const std::vector<uint8_t> valid = int32Form({7});
    std::vector<uint8_t> truncated = valid;
    truncated.resize(truncated.size() - 2);
    std::vector<uint8_t> lyingSize = valid;
    wire::ParcelHeader ph;
    memcpy(&ph, lyingSize.data(), sizeof(ph));
    ph.dataSize = 64;  // beyond the form
    memcpy(lyingSize.data(), &ph, sizeof(ph));
    const uint64_t node = c.node;
    struct Case {
        const char* what;
        std::vector<uint8_t> frame;
        status_t expected;
        bool withFds = false;
    };
    const Case cases[] = {
            {"a node never granted", transactionFrame(4242, ECHO, valid), PERMISSION_DENIED},
            {"node zero", transactionFrame(0, ECHO, valid), PERMISSION_DENIED},
            {"flags beyond FLAG_ONEWAY", transactionFrame(node, ECHO, valid, 0x10), BAD_VALUE},
            {"oneway with flags beyond FLAG_ONEWAY",
             transactionFrame(node, EVENT, valid, IBinder::FLAG_ONEWAY | 0x10), BAD_VALUE},
            {"a truncated byte form", transactionFrame(node, ECHO, truncated), BAD_VALUE},
            {"a byte form lying about its size", transactionFrame(node, ECHO, lyingSize),
             BAD_VALUE},
            {"no byte form at all", transactionFrame(node, ECHO, {}), BAD_VALUE},
            {"a handle without a ticket",
             transactionFrame(node, CALL_BACK, binderForm(BinderTranslator::KIND_HANDLE, 0)),
             BAD_VALUE},
            {"a local object without a ticket",
             transactionFrame(node, CALL_BACK, binderForm(BinderTranslator::KIND_LOCAL, 1)),
             BAD_VALUE},
            {"a ticket never issued", transactionFrame(node, ECHO, valid, 0, TXN_WAITS, 77),
             BAD_VALUE},
            {"descriptors the byte form does not name",
             transactionFrame(node, ECHO, valid, 0, TXN_WAITS, 0, 2), BAD_VALUE, true},
    };
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const std::vector<int> fds = {pipeFds[0], pipeFds[1]};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(call(c, k.frame, nullptr, k.withFds ? fds : std::vector<int>{}), k.expected);
        EXPECT_TRUE(echoes(c, 2));
    }
    // A ticket the service cannot claim is the sender's fault, not the
    // service's: however many come in a row (more than the broker lets one
    // process have refused in a row), each is refused as a bad call, and
    // the service's own connection to the broker is not at stake.
    const std::vector<uint8_t> forgedTicket = transactionFrame(node, ECHO, valid, 0, TXN_WAITS, 77);
    for (int i = 0; i < 100; i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(call(c, forgedTicket), BAD_VALUE);
    }
    EXPECT_TRUE(echoes(c, 3));
    // Descriptors sent with refused transactions are not kept by the service.
    const size_t serviceFds = openFdCount(service->pid());
    ASSERT_GT(serviceFds, 0u);
    const std::vector<uint8_t> refused = transactionFrame(node, ECHO, valid, 0x10, TXN_WAITS, 0, 2);
    for (int i = 0; i < 50; i++) EXPECT_EQ(call(c, refused, nullptr, fds), BAD_VALUE);
    EXPECT_TRUE(echoes(c, 3));
    EXPECT_LT(openFdCount(service->pid()), serviceFds + 20);
    close(pipeFds[0]);
    close(pipeFds[1]);
    expectHealthy();
}

// `count` oneway EVENT calls with sequence numbers from `first`, sent on
// credit, as one write; *callBytes gets what each spends of the credit.
std::vector<uint8_t> eventsOnCredit(uint64_t node, int32_t first, size_t count,
                                    uint64_t* callBytes = nullptr) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < count; i++) {
        std::vector<uint8_t> f = transactionFrame(node, EVENT, int32Form({first + int32_t(i)}),
                                                  IBinder::FLAG_ONEWAY, TXN_ON_CREDIT);
        if (callBytes != nullptr) *callBytes = f.size() - sizeof(FrameHeader);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

TEST_F(TransportHostile, OnewayCreditIsKeptToTheLetter) {
    RawChannel c = openChannel(&peer, handle);
    // Calls up to the credit are taken, in order, and the credit comes back
    // whole; then the same again on the returned credit.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        uint64_t callBytes = 0;
        const int32_t first = round * int32_t(kOnewayCreditCalls);
        std::vector<uint8_t> calls = eventsOnCredit(c.node, first, kOnewayCreditCalls, &callBytes);
        ASSERT_EQ(writeAll(c.fd.get(), calls.data(), calls.size(), nullptr, 0), OK);
        OnewayCredit back{};
        while (back.calls < kOnewayCreditCalls) {
            OnewayCredit credit{};
            ASSERT_NO_FATAL_FAILURE(readCredit(c.fd.get(), &credit));
            EXPECT_EQ(credit.refused, 0u);
            back.calls += credit.calls;
            back.bytes += credit.bytes;
        }
        EXPECT_EQ(back.calls, kOnewayCreditCalls);
        EXPECT_EQ(back.bytes, kOnewayCreditCalls * callBytes);
        const uint32_t expected = (round + 1) * kOnewayCreditCalls;
        EXPECT_TRUE(eventually([&] {
            std::vector<uint8_t> reply;
            Parcel p;
            uint32_t count = 0;
            bool ordered = false;
            return call(c, transactionFrame(c.node, EVENTS, int32Form({})), &reply) == OK &&
                   p.setFromByteForm(reply.data(), reply.size(), {}, nullptr) == OK &&
                   p.readUint32(&count) == OK && p.readBool(&ordered) == OK && ordered &&
                   count == expected;
        }));
    }

    // One call beyond the credit closes the channel.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> large = int32Form({0});
    large.resize(kOnewayCreditBytes);  // the padding is refused, the credit checked first
    const Case cases[] = {
            {"one call more than the call credit",
             eventsOnCredit(c.node, 0, kOnewayCreditCalls + 1)},
            {"a call larger than the byte credit",
             transactionFrame(c.node, EVENT, large, IBinder::FLAG_ONEWAY, TXN_ON_CREDIT)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        RawChannel victim = openChannel(&peer, handle);
        ASSERT_EQ(writeAll(victim.fd.get(), k.bytes.data(), k.bytes.size(), nullptr, 0), OK);
        EXPECT_TRUE(closedByPeer(victim.fd.get()));
    }
    EXPECT_TRUE(echoes(c, 1));
    expectHealthy();
}

TEST_F(TransportHostile, ACallOnCreditThatIsRefusedComesBackWithItsReason) {
    RawChannel c = openChannel(&peer, handle);
    struct Case {
        const char* what;
        uint64_t node;  // 0: the granted one
        std::vector<uint8_t> form;
        status_t reason;
    };
    std::vector<uint8_t> truncated = int32Form({1});
    truncated.resize(truncated.size() - 2);
    const Case cases[] = {
            {"a node the peer was not granted", 4242, int32Form({1}), PERMISSION_DENIED},
            {"a byte form that is refused", 0, truncated, BAD_VALUE},
            {"a binder object without a ticket", 0, binderForm(BinderTranslator::KIND_HANDLE, 0),
             BAD_VALUE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const uint64_t node = k.node != 0 ? k.node : c.node;
        std::vector<uint8_t> onCredit =
                transactionFrame(node, EVENT, k.form, IBinder::FLAG_ONEWAY, TXN_ON_CREDIT);
        ASSERT_EQ(writeAll(c.fd.get(), onCredit.data(), onCredit.size(), nullptr, 0), OK);
        OnewayCredit credit{};
        ASSERT_NO_FATAL_FAILURE(readCredit(c.fd.get(), &credit));
        EXPECT_EQ(credit.calls, 1u);
        EXPECT_EQ(credit.bytes, onCredit.size() - sizeof(FrameHeader));
        EXPECT_EQ(credit.refused, 1u);
        EXPECT_EQ(credit.refusedNode, node);
        EXPECT_EQ(credit.refusedStatus, k.reason);
        EXPECT_EQ(credit.reserved, 0u);
        // The same call sent waiting gets the reason as its answer.
        EXPECT_EQ(call(c, transactionFrame(node, EVENT, k.form, IBinder::FLAG_ONEWAY)), k.reason);
        EXPECT_TRUE(echoes(c, 1));
    }
    expectHealthy();
}

// Oneway calls that wait behind a busy node hold their descriptors in the
// receiving process; beyond the pending limit for descriptors a call that
// carries some is refused (the table of the receiver is not the sender's
// to fill), and the service goes on serving.
TEST_F(TransportHostile, DescriptorsOfOnewayCallsWaitingForTheirTurnAreBounded) {
    RawChannel c = openChannel(&peer, handle);
    // The node's oneway thread stops in this call for good.
    ASSERT_EQ(call(c, transactionFrame(c.node, BLOCK, int32Form({}), IBinder::FLAG_ONEWAY)), OK);
    constexpr int kPerCall = 8;
    UniqueFd file(memfd_create("hostile", MFD_CLOEXEC));
    ASSERT_TRUE(file.ok());
    native_handle_t* h = native_handle_create(kPerCall, 0);
    for (int i = 0; i < kPerCall; i++) h->data[i] = file.get();
    Parcel p;
    ASSERT_EQ(p.writeNativeHandleNoDup(h), OK);
    std::vector<uint8_t> form;
    std::vector<int> fds;
    ASSERT_EQ(p.appendByteForm(&form, &fds, nullptr), OK);
    native_handle_delete(h);
    ASSERT_EQ(fds.size(), static_cast<size_t>(kPerCall));
    const std::vector<uint8_t> frame = transactionFrame(
            c.node, EVENT, form, IBinder::FLAG_ONEWAY, TXN_WAITS, 0, kPerCall);
    size_t accepted = 0;
    status_t refused = OK;
    for (int i = 0; i < 1000 && refused == OK; i++) {
        const status_t status = call(c, frame, nullptr, fds);
        if (status == OK) {
            accepted++;
        } else {
            refused = status;
        }
    }
    EXPECT_EQ(refused, ::android::FAILED_TRANSACTION);
    EXPECT_EQ(accepted, ::android::hardware::kMaxPendingOnewayFds / kPerCall);
    // The channel, a new one and other clients are served.
    EXPECT_TRUE(echoes(c, 5));
    RawChannel other = openChannel(&peer, handle);
    EXPECT_TRUE(echoes(other, 6));
    expectHealthy();
}

TEST_F(TransportHostile, ATransactionWrittenByAnotherProcessClosesTheChannel) {
    // The child is forked before the channel exists: it gets the client
    // end only through the socket, as a process that stole it would.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    UniqueFd mine(sv[0]);
    UniqueFd theirs(sv[1]);
    Child thief([&] {
        Frame f;
        CHILD_CHECK(readFrame(theirs.get(), &f) == OK && f.fds.size() == 1);
        uint64_t node;
        CHILD_CHECK(f.payload.size() == sizeof(node));
        memcpy(&node, f.payload.data(), sizeof(node));
        std::vector<uint8_t> tr = transactionFrame(node, ECHO, int32Form({1}));
        CHILD_CHECK(writeAll(f.fds[0].get(), tr.data(), tr.size(), nullptr, 0) == OK);
        return 0;
    });
    RawChannel c = openChannel(&peer, handle);
    ASSERT_TRUE(echoes(c, 1));  // the rightful end is served
    const int fd = c.fd.get();
    ASSERT_EQ(writeFrame(mine.get(), FRAME_CHANNEL_NEW, &c.node, sizeof(c.node), nullptr, 0, &fd, 1),
              OK);
    ASSERT_EQ(thief.wait(), 0);
    EXPECT_TRUE(closedByPeer(fd));
    expectHealthy();
}

}  // namespace
