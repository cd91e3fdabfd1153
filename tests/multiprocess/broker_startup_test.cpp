// A starting broker's socket accepts connections from the moment it can be
// found: clients racing the broker's start never see a refused connection.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "TransportTestSupport.h"

namespace {

using transport_test::TestBroker;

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

}  // namespace
