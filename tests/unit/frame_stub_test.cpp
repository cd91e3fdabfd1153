// The server stub frame: scheduling entry, release from the object-to-stub
// map, debug information, getImpl, and the factories the library enters.
#include <cutils/properties.h>
#include <frame/Registration.h>
#include <gtest/gtest.h>
#include <hidl/Static.h>
#include <sched.h>
#include <unistd.h>

#include "AllImpls.h"

namespace fptest {
namespace {

using ::android::hardware::BHwBinder;
using ::android::hardware::details::gBnMap;
using ::android::hardware::details::getBnConstructorMap;
using ::android::hardware::details::getBsConstructorMap;
using ::android::hardware::details::gServicePrioMap;
using ::android::hidl::base::V1_0::DebugInfo;
using ::android::hidl::base::V1_0::IBase;
using Stub = frame::Traits<IOrvaneFingerprintDaemon>::Stub;
using CallbackStub = frame::Traits<IOrvaneFingerprintDaemonCallback>::Stub;

// Looks up the stub the runtime recorded for an object, keyed by its IBase address. The result is
// weak, so asking does not prolong the stub's life. An absent entry gives a null pointer, while an
// entry whose stub has died fails to promote but still has a non-null unsafe_get.
wp<BHwBinder> recordedStub(const sp<IOrvaneFingerprintDaemon>& impl) {
    return gBnMap.get(static_cast<const IBase*>(impl.get()), nullptr);
}

TEST(StubFrame, SchedulingEntryComesFromThePriorityMap) {
    sp<RecordingDaemon> plain = new RecordingDaemon();
    sp<Stub> stub = new Stub(plain);
    // An object without an entry in the map gets policy 0 and priority 0.
    EXPECT_EQ(stub->getMinSchedulingPolicy(), 0);
    EXPECT_EQ(stub->getMinSchedulingPriority(), 0);

    sp<RecordingDaemon> prioritised = new RecordingDaemon();
    // The entry goes in before the stub is built, so it is there whether the stub looks it up in
    // its constructor or later.
    gServicePrioMap.set(wp<IBase>(prioritised),
                        ::android::hardware::details::SchedPrio{SCHED_FIFO, 7});
    sp<Stub> fast = new Stub(prioritised);
    EXPECT_EQ(fast->getMinSchedulingPolicy(), SCHED_FIFO);
    EXPECT_EQ(fast->getMinSchedulingPriority(), 7);
    // The map is global to the process, so the entry is taken out again to keep it from outliving
    // this object.
    gServicePrioMap.erase(wp<IBase>(prioritised));
}

TEST(StubFrame, DestructionRemovesOnlyItsOwnObjectToStubEntry) {
    sp<RecordingDaemon> impl = new RecordingDaemon();
    // The conversion both makes the stub and enters it in the map, unlike the direct constructions
    // further down.
    sp<IBinder> recorded = ::android::hardware::toBinder<IOrvaneFingerprintDaemon>(impl);
    ASSERT_NE(recorded, nullptr);
    EXPECT_EQ(recordedStub(impl).promote(), recorded) << "the runtime recorded the stub";
    EXPECT_EQ(::android::hardware::toBinder<IOrvaneFingerprintDaemon>(impl), recorded)
            << "the same stub while it lives";

    // Another stub over the same object, not recorded: its end leaves the entry alone.
    sp<Stub> other = new Stub(impl);
    // Erasing by object alone would remove the recorded stub's entry here, because both stubs
    // share the key. The destructor has to check that the entry is its own.
    other.clear();
    EXPECT_EQ(recordedStub(impl).promote(), recorded);

    wp<IBinder> weak = recorded;
    recorded.clear();
    EXPECT_EQ(weak.promote(), nullptr);
    // Uses unsafe_get rather than promote: a stale entry would also fail to promote, and only a
    // null raw pointer shows that the entry itself is gone.
    EXPECT_EQ(recordedStub(impl).unsafe_get(), nullptr) << "its own entry went with it";

    // With no entry at all nothing happens.
    sp<Stub> lone = new Stub(impl);
    lone.clear();
    EXPECT_EQ(recordedStub(impl).unsafe_get(), nullptr);

    // Once the entry is gone the next conversion makes a new stub.
    EXPECT_NE(::android::hardware::toBinder<IOrvaneFingerprintDaemon>(impl), nullptr);
}

// Reports its destruction through a flag owned by the test, which therefore must outlive the
// object.
struct Tracked : RecordingDaemon {
    std::atomic<bool>* destroyed;
    explicit Tracked(std::atomic<bool>* d) : destroyed(d) {}
    ~Tracked() override { *destroyed = true; }
};

TEST(StubFrame, TheImplementationGoesWithTheLastStubOnlyIfNobodyElseHoldsIt) {
    std::atomic<bool> destroyed{false};
    {
        // The temporary pointer ends with this statement, leaving the stub as the sole owner until
        // the block closes.
        sp<Stub> stub = new Stub(sp<IOrvaneFingerprintDaemon>(new Tracked(&destroyed)));
        EXPECT_FALSE(destroyed);
    }
    EXPECT_TRUE(destroyed);

    destroyed = false;
    // The second round keeps a reference outside the stub, so the stub's end must leave the object
    // alive until kept is cleared.
    sp<IOrvaneFingerprintDaemon> kept = new Tracked(&destroyed);
    { sp<Stub> stub = new Stub(kept); }
    EXPECT_FALSE(destroyed);
    kept.clear();
    EXPECT_TRUE(destroyed);
}

TEST(StubFrame, DebugInfoReportsTheAddressOnlyWhenDebuggable) {
    sp<Stub> stub = new Stub(sp<IOrvaneFingerprintDaemon>(new RecordingDaemon()));
    for (const char* debuggable : {"0", "1"}) {
        // One stub serves both rounds, so the property has to be consulted at the time of the call
        // and not remembered from construction.
        property_set("ro.debuggable", debuggable);
        int calls = 0;
        DebugInfo info{};
        EXPECT_TRUE(stub->getDebugInfo([&](const DebugInfo& i) {
                            info = i;
                            ++calls;
                        }).isOk());
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(info.pid, getpid());
        EXPECT_EQ(info.arch, DebugInfo::Architecture::IS_64BIT);
        // With "0" the pointer is reported as 0; with "1" it is the stub's own address, not the
        // implementation's.
        EXPECT_EQ(info.ptr, debuggable[0] == '1' ? reinterpret_cast<uint64_t>(stub.get()) : 0u);
    }
    // Replaces the "1" left by the last round, as the property outlasts this test.
    property_set("ro.debuggable", "");
    EXPECT_TRUE(stub->ping().isOk());
}

TEST(StubFrame, GetImplOfACallbackStubIsTheVeryObject) {
    sp<RecordingCallback> impl = new RecordingCallback();
    sp<CallbackStub> stub = new CallbackStub(impl);
    EXPECT_EQ(stub->getImpl().get(), impl.get());
    // The qualified call selects the base stub's getImpl, which returns the same object as an
    // IBase.
    EXPECT_EQ(stub->BnHwBase::getImpl().get(), static_cast<IBase*>(impl.get()));
    EXPECT_EQ(stub->instrumentationInterfaceName(), "IOrvaneFingerprintDaemonCallback");
}

template <typename I>
class StubDebugInfoTest : public ::testing::Test {};
// Runs the test below once for each type in AllInterfaces, so an interface added to that list is
// covered without further code.
TYPED_TEST_SUITE(StubDebugInfoTest, AllInterfaces);

// A caller that wants no answer hands an empty callback; the stub returns
// like a proxy does instead of calling it.
TYPED_TEST(StubDebugInfoTest, AnEmptyCallbackIsNotCalled) {
    using Impl = typename ImplFor<TypeParam>::type;
    sp<typename frame::Traits<TypeParam>::Stub> stub =
        new typename frame::Traits<TypeParam>::Stub(sp<TypeParam>(new Impl()));
    // Empty callbacks come in two spellings, a null pointer and a default-constructed function
    // object; both must give an ok status without a call.
    EXPECT_TRUE(stub->getDebugInfo(nullptr).isOk());
    EXPECT_TRUE(stub->getDebugInfo(IBase::getDebugInfo_cb()).isOk());
    int calls = 0;
    EXPECT_TRUE(stub->getDebugInfo([&](const DebugInfo&) { ++calls; }).isOk());
    EXPECT_EQ(calls, 1) << "the stub still answers a real callback";
}

template <typename I>
class FactoryTest : public ::testing::Test {};
// The factory checks are likewise repeated per interface, since each has its own entries in both
// maps.
TYPED_TEST_SUITE(FactoryTest, AllInterfaces);

TYPED_TEST(FactoryTest, FactoriesMakeANewStubAndWrapperPerCall) {
    using Impl = typename ImplFor<TypeParam>::type;
    sp<TypeParam> impl = new Impl();
    // The factories are looked up by descriptor, with an empty function as the fallback. The
    // assertions below stop the test before an empty one could be called.
    auto makeStub = getBnConstructorMap().get(TypeParam::descriptor, nullptr);
    auto makeWrapper = getBsConstructorMap().get(TypeParam::descriptor, nullptr);
    ASSERT_TRUE(makeStub);
    ASSERT_TRUE(makeWrapper);

    // Counts are compared with this baseline, taken while the test holds its own reference.
    const int32_t before = impl->getStrongCount();
    // The factory takes a void pointer, which loses the type and allows no base adjustment. The
    // address passed is that of the TypeParam object, and getImpl must give back the same one.
    sp<IBinder> stub1 = makeStub(static_cast<void*>(impl.get()));
    // Only an increase is required, as a stub may hold more than one reference; the wrapper below
    // is held to exactly one.
    EXPECT_GT(impl->getStrongCount(), before) << "the stub keeps the object alive";
    sp<IBinder> stub2 = makeStub(static_cast<void*>(impl.get()));
    ASSERT_NE(stub1, nullptr);
    EXPECT_NE(stub1, stub2);
    auto* typed = dynamic_cast<typename frame::Traits<TypeParam>::Stub*>(stub1.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->getImpl().get(), impl.get());

    stub1.clear();
    stub2.clear();
    // Back at the baseline, so neither stub left a reference behind.
    EXPECT_EQ(impl->getStrongCount(), before);

    sp<IBase> wrapper1 = makeWrapper(static_cast<void*>(impl.get()));
    EXPECT_EQ(impl->getStrongCount(), before + 1) << "the wrapper holds one more reference";
    sp<IBase> wrapper2 = makeWrapper(static_cast<void*>(impl.get()));
    ASSERT_NE(wrapper1, nullptr);
    EXPECT_NE(wrapper1, wrapper2);
    EXPECT_NE(dynamic_cast<typename frame::Traits<TypeParam>::Passthrough*>(wrapper1.get()),
              nullptr);

    wrapper1.clear();
    wrapper2.clear();
    EXPECT_EQ(impl->getStrongCount(), before);
}

TEST(FactoryEntries, ALaterLoadReplacesAndUnloadRemovesWhoeverEntered) {
    const std::string key = IOrvaneFingerprintDaemon::descriptor;
    std::atomic<int> foreignCalls{0};
    // This function captures a local counter by reference, so it must not stay in the global map
    // after the test; the unload below removes it.
    getBnConstructorMap().set(key, std::function<sp<IBinder>(void*)>([&](void*) -> sp<IBinder> {
                                  ++foreignCalls;
                                  return nullptr;
                              }));
    getBnConstructorMap().get(key, nullptr)(nullptr);
    EXPECT_EQ(foreignCalls, 1) << "a later entry replaced the library's";

    // Unloading erases by descriptor without asking who made the entry, so the foreign function
    // goes too.
    frame::unloadFactories<IOrvaneFingerprintDaemon>();
    EXPECT_FALSE(getBnConstructorMap().get(key, nullptr));
    EXPECT_FALSE(getBsConstructorMap().get(key, nullptr));

    // Besides checking that loading works again, this restores the entries that other tests in the
    // process look up.
    frame::loadFactories<IOrvaneFingerprintDaemon>();
    EXPECT_TRUE(getBnConstructorMap().get(key, nullptr));
    EXPECT_TRUE(getBsConstructorMap().get(key, nullptr));
}

}  // namespace
}  // namespace fptest
