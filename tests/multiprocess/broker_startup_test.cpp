// How brokers start and end on a socket path: a starting broker's socket
// accepts connections from the moment it can be found (clients racing the
// broker's start never see a refused connection); of brokers started at once
// on one path exactly one serves it; and a broker that ends removes only the
// socket file it made.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>

#include "FaultSupport.h"
#include "TransportTestSupport.h"

namespace {

using transport_test::accepts;
using transport_test::BrokerProcess;
using transport_test::eventually;
using transport_test::TestBroker;
using namespace std::chrono_literals;

// A fresh private directory under /tmp, removed with what is in it.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/broker-startup-XXXXXX";
        if (mkdtemp(tmpl) != nullptr) mPath = tmpl;
    }
    ~TempDir() {
        for (const char* name : {"socket", "socket.lock", "other", "other.lock"}) {
            unlink((mPath + "/" + name).c_str());
        }
        rmdir(mPath.c_str());
    }
    std::string file(const char* name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(BrokerStartup, TheSocketAcceptsAsSoonAsItExists) {
    for (int round = 0; round < 25; ++round) {
        TestBroker broker;
        ASSERT_TRUE(broker.running());
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path, broker.socketPath().c_str(), sizeof(addr.sun_path) - 1);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0)
                << "round " << round << ": " << strerror(errno);
        close(fd);
    }
}

TEST(BrokerStartup, OfTwoBrokersStartedAtOnceOnOnePathExactlyOneServesIt) {
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        TempDir dir;
        const std::string path = dir.file("socket");
        std::unique_ptr<BrokerProcess> brokers[2];
        for (auto& b : brokers) b.reset(new BrokerProcess(path, BrokerProcess::DONT_WAIT));
        // The one that lost ends with an error.
        ASSERT_TRUE(
                eventually([&] { return !brokers[0]->running() || !brokers[1]->running(); }, 20s));
        BrokerProcess& lost = brokers[0]->running() ? *brokers[1] : *brokers[0];
        BrokerProcess& won = brokers[0]->running() ? *brokers[0] : *brokers[1];
        EXPECT_EQ(lost.exitStatus(), 1);
        ASSERT_TRUE(eventually([&] { return accepts(path); }, 20s));
        EXPECT_TRUE(won.running());
        // The path is free again once the winner ended.
        won.kill(SIGTERM);
        EXPECT_FALSE(exists(path));
        EXPECT_FALSE(exists(path + ".lock"));
    }
}

TEST(BrokerStartup, AStoppedBrokerLeavesTheSocketThatReplacedItsOwn) {
    TempDir dir;
    const std::string path = dir.file("socket");
    BrokerProcess first(path);
    ASSERT_TRUE(accepts(path));
    BrokerProcess second(dir.file("other"));
    ASSERT_TRUE(accepts(dir.file("other")));
    // The second broker's socket file takes the place of the first's.
    ASSERT_EQ(rename(dir.file("other").c_str(), path.c_str()), 0);
    first.kill(SIGTERM);
    EXPECT_TRUE(second.running());
    EXPECT_TRUE(accepts(path)) << "the second broker lost its socket";
}

TEST(BrokerStartup, ABrokerStartsOnThePathOfOneThatWasKilled) {
    TempDir dir;
    const std::string path = dir.file("socket");
    BrokerProcess killed(path);
    ASSERT_TRUE(accepts(path));
    killed.kill(SIGKILL);  // socket and lock file stay behind
    BrokerProcess next(path);
    EXPECT_TRUE(next.running());
    EXPECT_TRUE(accepts(path));
}

}  // namespace
