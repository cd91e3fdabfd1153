// Registrants that do not play along cannot take the service manager from
// everyone else: objects whose interfaceChain never answers are refused
// after a bounded wait, and meanwhile other processes register and look up
// services.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <vector>

#include <android/hidl/base/1.0/BpHwBase.h>
#include <android/hidl/manager/1.0/IServiceManager.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/ServiceManagement.h>

#include "TransportTestService.h"
#include "TransportTestSupport.h"

using namespace transport_test;
using ::android::OK;
using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::android::hardware::Return;
using ::android::hidl::base::V1_0::BnHwBase;
using ::android::hidl::base::V1_0::BpHwBase;
using ::android::hidl::base::V1_0::IBase;

namespace {

// More registrants than the service manager has threads (8).
constexpr int kHostile = 10;

// Never tells its interface chain.
class SilentImpl : public TestImpl {
public:
    explicit SilentImpl(Channel* asked) : mAsked(asked) {}
    Return<void> interfaceChain(interfaceChain_cb) override {
        mAsked->send("asked");
        for (;;) pause();
    }

private:
    Channel* mAsked;
};

// A process holding a silent object: the test service "holder" hands it out
// (RETURN_STORED), and its pool has a thread for every registrant's question.
int holdSilentObject(Channel* ready, Channel* asked) {
    ::android::hardware::configureRpcThreadpool(kHostile + 2, true);
    sp<TestImpl> holder;
    if (registerTestService("holder", &holder) != OK) return 2;
    holder->stored = ::android::hardware::toBinder<IBase>(sp<IBase>(new SilentImpl(asked)));
    ready->send("ready");
    ::android::hardware::joinRpcThreadpool();
    return 0;
}

TEST(ServiceManagerHostile, RegistrantsThatDoNotAnswerAreRefusedAndHoldNoThread) {
    TestBroker broker;
    ASSERT_TRUE(broker.running());
    Channel ready;
    Channel asked;
    Child holder([&] { return holdSilentObject(&ready, &asked); });
    ASSERT_EQ(ready.receive(), "ready");
    std::vector<std::unique_ptr<Child>> hostile;
    for (int i = 0; i < kHostile; ++i) {
        hostile.emplace_back(new Child([i] {
            sp<IBinder> binder = findTestService("holder");
            CHILD_CHECK(binder != nullptr);
            Parcel data;
            Parcel reply;
            sp<IBinder> silent;
            CHILD_CHECK(binder->transact(RETURN_STORED, data, &reply, 0) == OK);
            CHILD_CHECK(reply.readStrongBinder(&silent) == OK && silent != nullptr);
            sp<IBase> object = ::android::hardware::fromBinder<IBase, BpHwBase, BnHwBase>(silent);
            auto sm = ::android::hardware::defaultServiceManager();
            CHILD_CHECK(sm != nullptr);
            Return<bool> added = sm->add(hidl_string("silent-" + std::to_string(i)), object);
            // Refused: the object did not tell its chain in time.
            CHILD_CHECK(added.isOk());
            CHILD_CHECK(!added);
            return 0;
        }));
    }
    // Every thread of the service manager is inside such a call now.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(asked.receive(), "asked") << i;

    Child good([] {
        auto sm = ::android::hardware::defaultServiceManager();
        CHILD_CHECK(sm != nullptr);
        for (int round = 0; round < 3; ++round) {
            const std::string instance = "good-" + std::to_string(round);
            CHILD_CHECK(registerTestService(instance) == OK);
            Return<sp<IBase>> found = sm->get(hidl_string(kTestDescriptor), hidl_string(instance));
            CHILD_CHECK(found.isOk());
            CHILD_CHECK(static_cast<sp<IBase>>(found) != nullptr);
        }
        return 0;
    });
    // Generous: the registrations may have to wait until the service
    // manager gives up on the calls that hold its threads.
    ASSERT_EQ(good.wait(std::chrono::seconds(60)), 0);
    for (auto& h : hostile) EXPECT_EQ(h->wait(), 0);
    holder.kill();
}

}  // namespace
