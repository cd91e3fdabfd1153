// Tickets a peer names on a channel are the peer's to answer for: a serving
// process claims every ticket that comes with a transaction, and one that
// does not exist is refused to the claim (the transaction gets BAD_VALUE)
// without counting against the serving process, however many a hostile
// peer sends. Were those refusals counted as the claimer's invalid
// requests, the broker would close the serving process's connections and
// its calls would fail for a fault of its peer's.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>
#include <hwbinder/IBinder.h>
#include <hwbinder/Parcel.h>

#include "RawBrokerPeer.h"
#include "TransportSocket.h"
#include "TransportTestService.h"
#include "TransportTestSupport.h"
#include "TransportWire.h"

namespace {

using namespace transport_test;
using namespace ::android::hardware::transport;
using ::android::OK;

// Beyond the broker's limit of invalid requests in a row (64).
constexpr int kBogusCalls = 200;

std::vector<uint8_t> echoForm(int32_t x) {
    ::android::hardware::Parcel p;
    p.writeInt32(x);
    std::vector<uint8_t> out;
    std::vector<int> fds;
    EXPECT_EQ(p.appendByteForm(&out, &fds, nullptr), OK);
    return out;
}

TEST(TransportTickets, MadeUpTicketsAreRefusedToThePeerAndTheServiceGoesOn) {
    TestBroker broker;
    ASSERT_TRUE(broker.running());
    Channel ready;
    Child service([&] { return serveTestService("default", &ready, 2); });
    ASSERT_EQ(ready.receive(), "ready");

    RawBrokerPeer hostile(broker.socketPath());
    ASSERT_TRUE(hostile.ok());
    const int32_t handle = hostile.lookup(kTestDescriptor, "default");
    ASSERT_GT(handle, 0);
    uint64_t node = 0;
    const int fd = hostile.channelFd(handle, nullptr, &node);
    ASSERT_GE(fd, 0);

    const std::vector<uint8_t> form = echoForm(1);
    for (int i = 0; i < kBogusCalls; ++i) {
        ChannelTransaction tr{node, ECHO, 0, TXN_WAITS, 0, 1000 + static_cast<uint64_t>(i)};
        ASSERT_EQ(writeFrame(fd, FRAME_TRANSACTION, &tr, sizeof(tr), form.data(), form.size()), OK);
        Frame f;
        ASSERT_EQ(readFrame(fd, &f), OK) << "call " << i;
        ASSERT_EQ(f.header.type, FRAME_REPLY);
        ChannelReplyHeader reply;
        ASSERT_GE(f.payload.size(), sizeof(reply));
        memcpy(&reply, f.payload.data(), sizeof(reply));
        ASSERT_EQ(reply.status, ::android::BAD_VALUE) << "call " << i;
    }
    // A well-formed call on the same channel, and one of another client.
    std::vector<uint8_t> answer;
    EXPECT_EQ(hostile.transact(handle, ECHO, echoForm(41), 0, &answer), OK);

    RawBrokerPeer client(broker.socketPath());
    ASSERT_TRUE(client.ok());
    const int32_t other = client.lookup(kTestDescriptor, "default");
    ASSERT_GT(other, 0);
    EXPECT_EQ(client.transact(other, ECHO, echoForm(5), 0, &answer), OK);
}

}  // namespace
