// Service registration, lookup and calls across processes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include <android/hidl/manager/1.0/IServiceManager.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/ServiceManagement.h>
#include <hidl/Static.h>
#include <hwbinder/IPCThreadState.h>
#include <hwbinder/ProcessState.h>

#include "TransportTestService.h"
#include "TransportTestSupport.h"

using namespace transport_test;
using ::android::OK;
using ::android::sp;
using ::android::hardware::defaultServiceManager;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::android::hardware::ProcessState;
using ::android::hidl::manager::V1_0::IServiceManager;

namespace {

// Checks registration, lookup and calls with service and client in separate processes, then what a
// lookup gives in a process without a broker. In the fixture's tests a service reports "ready" on
// the shared channel once it can be found, and clients start after that, except where a missing or
// late service is the point. The last two tests do without the fixture and point HWBINDER_SOCKET
// at a path where nothing listens, so that only in-process implementations can be found.
class TransportBasic : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(broker.running()); }
    TestBroker broker;
    Channel channel;
};

TEST_F(TransportBasic, ClientFindsServiceAndCallsIt) {
    Child service([&] { return serveTestService("default", &channel); });
    ASSERT_EQ(channel.receive(), "ready");
    Child client([&] {
        sp<IBinder> binder = findTestService("default");
        CHILD_CHECK(binder != nullptr);
        int32_t answer = 0;
        int32_t callerPid = 0;
        // The service answers with the argument plus one, so 42 shows that the value went there
        // and back.
        CHILD_CHECK(echo(binder, 41, &answer, &callerPid) == OK);
        CHILD_CHECK(answer == 42);
        CHILD_CHECK(callerPid == getpid());  // the service saw who called
        // The service manager lists it under every descriptor of its chain.
        std::vector<std::string> names;
        defaultServiceManager()->list([&](const hidl_vec<hidl_string>& all) {
            for (const auto& n : all) names.push_back(n.c_str());
        });
        // Counting instead of searching also catches a service that is listed twice.
        CHILD_CHECK(std::count(names.begin(), names.end(),
                               std::string(kTestDescriptor) + "/default") == 1);
        CHILD_CHECK(std::count(names.begin(), names.end(), "android.hidl.base@1.0::IBase/default") == 1);
        IServiceManager::Transport transport =
            defaultServiceManager()->getTransport(kTestDescriptor, "default");
        CHILD_CHECK(transport == IServiceManager::Transport::HWBINDER);
        return 0;
    });
    EXPECT_EQ(client.wait(), 0);
}

TEST_F(TransportBasic, AbsentInstanceIsNullAtOnce) {
    Child client([&] {
        // Shows that the service manager can be reached, so the null below means an absent
        // instance and not a missing broker.
        CHILD_CHECK(defaultServiceManager() != nullptr);
        CHILD_CHECK(findTestService("nobody", false) == nullptr);
        return 0;
    });
    EXPECT_EQ(client.wait(30s), 0);
}

TEST_F(TransportBasic, LookupWithRetryWaitsForLateRegistration) {
    Channel waiting;
    Child client([&] {
        // Sent before the lookup because the lookup blocks; the test sleeps a little after it so
        // that the registration really comes late.
        waiting.send("looking");
        sp<IBinder> binder = findTestService("late", true);
        CHILD_CHECK(binder != nullptr);
        int32_t answer = 0;
        CHILD_CHECK(echo(binder, 1, &answer) == OK && answer == 2);
        return 0;
    });
    ASSERT_EQ(waiting.receive(), "looking");
    std::this_thread::sleep_for(200ms);  // let the client start waiting
    Child service([&] { return serveTestService("late", &channel); });
    ASSERT_EQ(channel.receive(), "ready");
    EXPECT_EQ(client.wait(), 0);
}

TEST_F(TransportBasic, InstanceNameWithEmbeddedNul) {
    // The length is needed: 4 + 1 + 5 = 10 characters. Without it the string would end at the NUL
    // and be just "left".
    const std::string name("left\0right", 10);
    Child service([&] { return serveTestService(name, &channel, 2); });
    ASSERT_EQ(channel.receive(), "ready");
    Child client([&] {
        // The whole name, NUL and all, is the instance name.
        CHILD_CHECK(findTestService(name) != nullptr);
        // Would find the service if the name were cut at the NUL anywhere on its way.
        CHILD_CHECK(findTestService("left") == nullptr);
        bool found = false;
        defaultServiceManager()->listByInterface(kTestDescriptor, [&](const hidl_vec<hidl_string>& all) {
            // Built from pointer and size, since c_str() alone would again stop at the NUL and
            // never match.
            for (const auto& n : all) found |= std::string(n.c_str(), n.size()) == name;
        });
        CHILD_CHECK(found);
        return 0;
    });
    EXPECT_EQ(client.wait(), 0);
}

// Three processes with six threads of 300 calls each send 5400 calls to one service.
TEST_F(TransportBasic, ConcurrentClientsInThreadsAndProcesses) {
    Child service([&] { return serveTestService("default", &channel, 8); });
    ASSERT_EQ(channel.receive(), "ready");
    auto body = [] {
        sp<IBinder> binder = findTestService("default");
        CHILD_CHECK(binder != nullptr);
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; t++) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 300; i++) {
                    int32_t answer = 0;
                    // Thread 2 in round 5 sends 2005 and expects 2006. Rounds stay below 1000, so
                    // threads of one process never expect the same answer.
                    if (echo(binder, t * 1000 + i, &answer) != OK || answer != t * 1000 + i + 1) {
                        failures++;
                    }
                }
            });
        }
        // The threads use binder and failures by reference, so they must end before the check and
        // the return.
        for (auto& t : threads) t.join();
        CHILD_CHECK(failures == 0);
        return 0;
    };
    Child a(body), b(body), c(body);
    EXPECT_EQ(a.wait(), 0);
    EXPECT_EQ(b.wait(), 0);
    EXPECT_EQ(c.wait(), 0);
}

TEST(TransportNoBroker, NoServiceManagerWithoutBroker) {
    char dir[] = "/tmp/hwbinder-none-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The directory is new and empty, so nothing listens at this path. Set before the child
    // starts, so that the child inherits it.
    setenv("HWBINDER_SOCKET", (std::string(dir) + "/socket").c_str(), 1);
    Child client([] {
        CHILD_CHECK(defaultServiceManager() == nullptr);
        CHILD_CHECK(!ProcessState::self()->isConnected());
        CHILD_CHECK(findTestService("default") == nullptr);
        return 0;
    });
    EXPECT_EQ(client.wait(), 0);
    rmdir(dir);
}

}  // namespace

namespace {

// Adds nothing to IBase: the test only compares its address.
struct Wrapper : public ::android::hidl::base::V1_0::IBase {};

TEST(TransportPassthrough, InProcessImplementationFromTheSearchPath) {
    const std::string descriptor = "test.passthrough@1.0::ITest";
    setenv("HWBINDER_SOCKET", "/nonexistent/hwbinder/socket", 1);  // no broker
    Child client([&] {
        using ::android::hardware::details::getRawServiceInternal;
        using ::android::hidl::base::V1_0::IBase;
        // The first entry does not exist, so the lookup has to go on to the second one.
        setenv("HIDL_PASSTHROUGH_PATH", "/nonexistent:" TEST_PASSTHROUGH_DIR, 1);
        // The last argument is getStub: true asks for the bare implementation, so the object
        // answers with its own descriptor.
        sp<IBase> impl = getRawServiceInternal(descriptor, "default", false, true);
        CHILD_CHECK(impl != nullptr && !impl->isRemote());
        std::string reported;
        impl->interfaceDescriptor([&](const hidl_string& d) { reported = d.c_str(); });
        CHILD_CHECK(reported == descriptor);
        // Without getStub the implementation comes in its passthrough wrapper
        // (none registered: none made).
        CHILD_CHECK(getRawServiceInternal(descriptor, "default", true, false) == nullptr);
        sp<IBase> wrapper = new Wrapper();
        ::android::hardware::details::getBsConstructorMap().set(
            descriptor, [wrapper](void*) { return wrapper; });
        // The constructor returns this one object, so equal pointers show that the result came
        // from the registered constructor.
        CHILD_CHECK(getRawServiceInternal(descriptor, "default", false, false) == wrapper);
        // Unknown instance, unknown interface, no search path: nothing.
        CHILD_CHECK(getRawServiceInternal(descriptor, "other", false, true) == nullptr);
        // The library for this package is found, but it exports no fetch function for INone.
        CHILD_CHECK(getRawServiceInternal("test.passthrough@1.0::INone", "default", false, true) ==
                    nullptr);
        unsetenv("HIDL_PASSTHROUGH_PATH");
        // The same request succeeded at the start, so the null now comes from the missing search
        // path alone.
        CHILD_CHECK(getRawServiceInternal(descriptor, "default", false, true) == nullptr);
        return 0;
    });
    EXPECT_EQ(client.wait(), 0);
}

}  // namespace
