// Deaths: of a service during a call, of a client holding a callback, of a
// service whose registrations replaced another's, and of the broker itself.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <android/hidl/base/1.0/IBase.h>
#include <android/hidl/manager/1.0/IServiceManager.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/ServiceManagement.h>
#include <hwbinder/ProcessState.h>

#include "RecordingServices.h"
#include "TransportTestService.h"
#include "TransportTestSupport.h"

using namespace transport_test;
using ::android::DEAD_OBJECT;
using ::android::OK;
using ::android::sp;
using ::android::status_t;
using ::android::wp;
using ::android::hardware::hidl_death_recipient;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::android::hardware::ProcessState;
using ::android::hidl::base::V1_0::IBase;

namespace {

struct CountingRecipient : hidl_death_recipient {
    void serviceDied(uint64_t cookie, const wp<IBase>&) override {
        lastCookie = cookie;
        calls++;
    }
    std::atomic<int> calls{0};
    std::atomic<uint64_t> lastCookie{0};
};

status_t block(const sp<IBinder>& binder) {
    Parcel data;
    Parcel reply;
    return binder->transact(BLOCK, data, &reply, 0);
}

class TransportDeath : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(broker.running()); }
    TestBroker broker;
    Channel ready;
    Channel progress;
};

TEST_F(TransportDeath, ServiceKilledDuringTwoWayCall) {
    auto service = std::make_unique<Child>([&] { return serveTestService("default", &ready, 2); });
    ASSERT_EQ(ready.receive(), "ready");
    Child client([&] {
        sp<IBase> base = ::android::hardware::details::getRawServiceInternal(kTestDescriptor, "default",
                                                                             false, false);
        CHILD_CHECK(base != nullptr && base->isRemote());
        sp<CountingRecipient> recipient = new CountingRecipient();
        CHILD_CHECK(base->linkToDeath(recipient, 0xC0FFEE).withDefault(false));
        sp<IBinder> binder = ::android::hardware::toBinder<IBase>(base);
        progress.send("calling");
        CHILD_CHECK(block(binder) == DEAD_OBJECT);
        CHILD_CHECK(eventually([&] { return recipient->calls == 1; }));
        CHILD_CHECK(recipient->lastCookie == 0xC0FFEE);
        int32_t answer;
        CHILD_CHECK(echo(binder, 1, &answer) == DEAD_OBJECT);
        std::this_thread::sleep_for(100ms);
        CHILD_CHECK(recipient->calls == 1);  // exactly once
        progress.send("restart");
        // The restarted service is found again.
        sp<IBinder> again = findTestService("default", true);
        CHILD_CHECK(again != nullptr && again != binder);
        CHILD_CHECK(echo(again, 5, &answer) == OK && answer == 6);
        return 0;
    });
    ASSERT_EQ(progress.receive(), "calling");
    std::this_thread::sleep_for(100ms);  // let the call reach the service
    service->kill(SIGKILL);
    ASSERT_EQ(progress.receive(), "restart");
    service = std::make_unique<Child>([&] { return serveTestService("default", &ready, 2); });
    ASSERT_EQ(ready.receive(), "ready");
    EXPECT_EQ(client.wait(), 0);
}

TEST_F(TransportDeath, ClientDeathLeavesServiceServing) {
    Child service([&] { return serveTestService("default", &ready, 4); });
    ASSERT_EQ(ready.receive(), "ready");
    // A client hands the service a callback object and dies.
    Child doomed([&] {
        sp<IBinder> binder = findTestService("default");
        CHILD_CHECK(binder != nullptr);
        ProcessState::self()->startThreadPool();
        CHILD_CHECK(storeCallback(binder, new EchoBinder()) == OK);
        progress.send("stored");
        for (;;) pause();
    });
    ASSERT_EQ(progress.receive(), "stored");
    doomed.kill(SIGKILL);
    Child client([&] {
        sp<IBinder> binder = findTestService("default");
        CHILD_CHECK(binder != nullptr);
        // The service's proxy to the dead client's object reports DEAD_OBJECT ...
        int32_t status = OK;
        CHILD_CHECK(eventually([&] {
            Parcel data;
            Parcel reply;
            return binder->transact(CALL_STORED, data, &reply, 0) == OK &&
                   reply.readInt32(&status) == OK && status == DEAD_OBJECT;
        }));
        // ... and the service goes on.
        int32_t answer;
        CHILD_CHECK(echo(binder, 9, &answer) == OK && answer == 10);
        return 0;
    });
    EXPECT_EQ(client.wait(), 0);
}

// A second process registers every interface under the names the first
// one used, replacing each of its registrations, and is killed: all of its
// registrations go with it (the first process's do not come back), so a
// lookup finds nothing, and a client waits for the next registration,
// instead of getting a dead object.
TEST_F(TransportDeath, RegistrationsThatReplacedOthersGoWithTheirProcess) {
    Child first([&] { return fptest::serveRecordingSet(&ready, 2); });
    ASSERT_EQ(ready.receive(), "ready");
    Child second([&] { return fptest::serveRecordingSet(&ready, 2); });
    ASSERT_EQ(ready.receive(), "ready");
    second.kill(SIGKILL);
    Child client([&] {
        sp<::android::hidl::manager::V1_0::IServiceManager> manager =
            ::android::hardware::defaultServiceManager();
        CHILD_CHECK(manager != nullptr);
        std::vector<std::string> left;
        const bool dropped = eventually(
            [&] {
                left.clear();
                auto listed = manager->list(
                    [&](const ::android::hardware::hidl_vec<::android::hardware::hidl_string>&
                            names) {
                        for (const auto& n : names) left.emplace_back(n.c_str());
                    });
                return listed.isOk() && left.empty();
            },
            10s);
        for (const auto& name : left) fprintf(stderr, "still registered: %s\n", name.c_str());
        CHILD_CHECK(dropped);
        return 0;
    });
    EXPECT_EQ(client.wait(), 0);
}

TEST_F(TransportDeath, BrokerDeathFailsPendingAndLaterCalls) {
    Child service([&] { return serveTestService("default", &ready, 2); });
    ASSERT_EQ(ready.receive(), "ready");
    Child client([&] {
        sp<IBinder> binder = findTestService("default");
        CHILD_CHECK(binder != nullptr);
        progress.send("calling");
        CHILD_CHECK(block(binder) == DEAD_OBJECT);
        int32_t answer;
        CHILD_CHECK(echo(binder, 1, &answer) == DEAD_OBJECT);
        CHILD_CHECK(::android::hardware::defaultServiceManager() == nullptr);
        // A thread that never had a connection fails too.
        status_t fromNewThread = OK;
        std::thread([&] { fromNewThread = echo(binder, 1, &answer); }).join();
        CHILD_CHECK(fromNewThread == DEAD_OBJECT);
        return 0;
    });
    ASSERT_EQ(progress.receive(), "calling");
    std::this_thread::sleep_for(100ms);
    broker.kill(SIGKILL);
    EXPECT_EQ(client.wait(), 0);
}

}  // namespace
