// What a serving process does with the channels its peers open, as the
// peers are seen from a raw process:
//   - tickets a peer names are the peer's to answer for: the serving
//     process claims every ticket that comes with a transaction, and one
//     that does not exist is refused to the claim (the transaction gets
//     BAD_VALUE) without counting against the serving process, however
//     many a hostile peer sends. Were those refusals counted as the
//     claimer's invalid requests, the broker would close the serving
//     process's connections and its calls would fail for its peer's fault;
//   - a channel its peer closed is let go at once, whichever pool thread
//     sees the end: none keeps it open while it waits for other work.
#include <dirent.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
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

// A broker of its own and the test service on a pool of two threads.
class TransportServing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker.running());
        service.reset(new Child([this] { return serveTestService("default", &ready, 2); }));
        ASSERT_EQ(ready.receive(), "ready");
    }

    TestBroker broker;
    Channel ready;
    std::unique_ptr<Child> service;
};

TEST_F(TransportServing, MadeUpTicketsAreRefusedToThePeerAndTheServiceGoesOn) {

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

// Descriptors `pid` holds open.
size_t openFds(pid_t pid) {
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr) return 0;
    size_t n = 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(dir);
    return n;
}

// Whether `pid` comes back to at most `baseline` descriptors within a
// generous while.
bool comesBackTo(pid_t pid, size_t baseline) {
    for (int i = 0; i < 500; ++i) {
        if (openFds(pid) <= baseline) return true;
        usleep(10 * 1000);
    }
    return false;
}

TEST_F(TransportServing, AChannelClosedByItsPeerIsLetGo) {
    // Two threads: the one that served a channel last waits on it a little,
    // then on the pool's set; the other may see the channel's end meanwhile.

    constexpr int kTrials = 24;
    size_t baseline = 0;
    for (int i = 0; i < kTrials; ++i) {
        {
            RawBrokerPeer first(broker.socketPath());
            RawBrokerPeer second(broker.socketPath());
            ASSERT_TRUE(first.ok() && second.ok());
            const int32_t a = first.lookup(kTestDescriptor, "default");
            const int32_t b = second.lookup(kTestDescriptor, "default");
            ASSERT_GT(a, 0);
            ASSERT_GT(b, 0);
            std::vector<uint8_t> answer;
            // The second call comes while the thread that served the first
            // one still waits on its channel.
            ASSERT_EQ(first.transact(a, ECHO, echoForm(i), 0, &answer), OK);
            ASSERT_EQ(second.transact(b, ECHO, echoForm(i), 0, &answer), OK);
            usleep(50 * 1000);
        }
        // Both peers gone: the service holds no channel of theirs. The first
        // trial sets what it holds otherwise (its pool's own connections).
        if (i == 0) {
            usleep(200 * 1000);
            baseline = openFds(service->pid());
            continue;
        }
        EXPECT_TRUE(comesBackTo(service->pid(), baseline))
                << "trial " << i << ": " << openFds(service->pid()) << " descriptors, "
                << baseline << " before";
    }
}

}  // namespace
