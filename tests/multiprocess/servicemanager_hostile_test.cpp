// Registrants that do not play along cannot take the service manager from
// everyone else: objects whose interfaceChain never answers, in the
// registering process or in another one, are refused after a bounded wait,
// and meanwhile other processes register and look up services.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <thread>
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

// The silent object of a registrant in a holder process (as a proxy).
sp<IBase> silentObjectOfHolder() {
    sp<IBinder> binder = findTestService("holder");
    if (binder == nullptr) return nullptr;
    Parcel data;
    Parcel reply;
    sp<IBinder> silent;
    if (binder->transact(RETURN_STORED, data, &reply, 0) != OK ||
        reply.readStrongBinder(&silent) != OK) {
        return nullptr;
    }
    return ::android::hardware::fromBinder<IBase, BpHwBase, BnHwBase>(silent);
}

// A well-behaved process's body: three registrations, each looked up.
int registerAndLookUp() {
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
}

// Where the objects that never answer live.
enum class Silent {
    // In each registering process: the service manager's question is a
    // call back into the thread waiting for add(), which never returns.
    IN_THE_REGISTRANT,
    // In one holder process: the registrants get add()'s answer.
    IN_ANOTHER_PROCESS,
};

class ServiceManagerHostile : public ::testing::TestWithParam<Silent> {};

TEST_P(ServiceManagerHostile, RegistrantsThatDoNotAnswerAreRefusedAndHoldNoThread) {
    TestBroker broker;
    ASSERT_TRUE(broker.running());
    Channel ready;
    Channel asked;
    std::unique_ptr<Child> holder;
    const bool inRegistrant = GetParam() == Silent::IN_THE_REGISTRANT;
    if (!inRegistrant) {
        holder.reset(new Child([&] { return holdSilentObject(&ready, &asked); }));
        ASSERT_EQ(ready.receive(), "ready");
    }
    std::vector<std::unique_ptr<Child>> hostile;
    for (int i = 0; i < kHostile; ++i) {
        hostile.emplace_back(new Child([&, i] {
            registerTestStubFactory();
            sp<IBase> object =
                    inRegistrant ? sp<IBase>(new SilentImpl(&asked)) : silentObjectOfHolder();
            CHILD_CHECK(object != nullptr);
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

    Child good(registerAndLookUp);
    // Generous: the registrations may have to wait until the service
    // manager gives up on the calls that hold its threads.
    ASSERT_EQ(good.wait(std::chrono::seconds(60)), 0);
    // The service manager went on to ask the rest as well.
    for (int i = 8; i < kHostile; ++i) EXPECT_EQ(asked.receive(), "asked") << i;
    if (!inRegistrant) {
        for (auto& h : hostile) EXPECT_EQ(h->wait(), 0);
    }
}

// One process sending many registrations of objects that never answer, at
// once from many threads, takes only its share of the service manager's
// threads: the rest are refused at once, and another process's
// registrations and lookups are answered without waiting for the bound.
TEST(ServiceManagerHostileProcess, TakesNoMoreThanItsShareOfTheThreads) {
    TestBroker broker;
    ASSERT_TRUE(broker.running());
    Channel ready, asked, refused;
    Child holder([&] { return holdSilentObject(&ready, &asked); });
    ASSERT_EQ(ready.receive(), "ready");
    Child hostile([&] {
        registerTestStubFactory();
        sp<IBase> object = silentObjectOfHolder();
        CHILD_CHECK(object != nullptr);
        auto sm = ::android::hardware::defaultServiceManager();
        CHILD_CHECK(sm != nullptr);
        std::vector<std::thread> threads;
        for (int i = 0; i < kHostile; ++i) {
            threads.emplace_back([&, i] {
                Return<bool> added = sm->add(hidl_string("silent-" + std::to_string(i)), object);
                if (added.isOk() && !added) refused.send("refused");
            });
        }
        for (auto& t : threads) t.join();
        return 0;
    });
    // Two of them wait for the object (the others are refused at once).
    for (int i = 0; i < 2; ++i) ASSERT_EQ(asked.receive(), "asked") << i;

    Child good(registerAndLookUp);
    // Well inside the service manager's wait for the two silent objects: no
    // answer had to wait for it.
    EXPECT_EQ(good.wait(std::chrono::seconds(3)), 0);
    for (int i = 0; i < kHostile; ++i) EXPECT_EQ(refused.receive(), "refused") << i;
    EXPECT_EQ(hostile.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Objects, ServiceManagerHostile,
                         ::testing::Values(Silent::IN_THE_REGISTRANT, Silent::IN_ANOTHER_PROCESS),
                         [](const ::testing::TestParamInfo<Silent>& info) {
                             return info.param == Silent::IN_THE_REGISTRANT ? "InTheRegistrant"
                                                                            : "InAnotherProcess";
                         });

}  // namespace
