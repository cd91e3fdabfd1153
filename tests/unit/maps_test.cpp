// The runtime's process-wide maps: ConcurrentMap itself, the compare-and-
// remove that stubs use on gBnMap, the factory maps' identity and the
// scheduling-priority map behind setMinSchedulerPolicy.
#include <hidl/ConcurrentMap.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/Static.h>

#include <sched.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace android {
namespace hardware {
namespace details {
namespace {

using ::android::hidl::base::V1_0::IBase;

// Lookups pass the fallback -1, which is never stored here, so a returned -1 proves that the key
// is absent.
TEST(ConcurrentMapTest, SetGetErase) {
    ConcurrentMap<std::string, int> map;
    EXPECT_EQ(-1, map.get("a", -1));
    map.set("a", 1);
    // Passes the key as a named string, where the other calls pass a literal; both forms have to
    // compile and find the same entry.
    std::string key = "b";
    map.set(key, 2);
    EXPECT_EQ(1, map.get("a", -1));
    EXPECT_EQ(2, map.get("b", -1));
    map.set("a", 3);  // replaces
    EXPECT_EQ(3, map.get("a", -1));
    EXPECT_EQ(2u, map.size());

    // erase() returns the number of entries removed, so the second call on the same key gives 0
    // and leaves "b" alone.
    EXPECT_EQ(1u, map.erase("a"));
    EXPECT_EQ(0u, map.erase("a"));
    EXPECT_EQ(-1, map.get("a", -1));
    EXPECT_EQ(1u, map.size());
}

TEST(ConcurrentMapTest, EraseIfEqual) {
    ConcurrentMap<std::string, int> map;
    map.set("k", 5);
    // A different value, like a missing key, must remove nothing; the entry goes only when both
    // key and value match.
    EXPECT_EQ(0u, map.eraseIfEqual("k", 6));
    EXPECT_EQ(5, map.get("k", -1));
    EXPECT_EQ(0u, map.eraseIfEqual("missing", 5));
    EXPECT_EQ(1u, map.eraseIfEqual("k", 5));
    EXPECT_EQ(-1, map.get("k", -1));
}

TEST(ConcurrentMapTest, LockedOperationsUnderOneLock) {
    ConcurrentMap<int, int> map;
    {
        // The Locked calls run while this lock is held. The block ends first, so the plain get()
        // below is called without it.
        auto lock = map.lock();
        map.setLocked(1, 10);
        EXPECT_EQ(10, map.getLocked(1, 0));
        EXPECT_EQ(0, map.getLocked(2, 0));
    }
    EXPECT_EQ(10, map.get(1, 0));
}

// Each thread works on its own key range, so its results don't depend on the others: thread 3 uses
// 30000 to 31999. Only the map's internal structure is contended.
TEST(ConcurrentMapTest, ManyThreads) {
    ConcurrentMap<int, int> map;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while threads are already running.
        threads.emplace_back([&map, t] {
            for (int i = 0; i < 2000; ++i) {
                int key = t * 10000 + i;
                map.set(key, i);
                EXPECT_EQ(i, map.get(key, -1));
                // Even values of i are erased again, which leaves 1000 of each thread's 2000 keys
                // and 8000 in total.
                if (i % 2 == 0) {
                    EXPECT_EQ(1u, map.erase(key));
                }
            }
        });
    }
    // Joining first makes the size final and keeps the map alive for as long as a thread refers to
    // it.
    for (auto& t : threads) t.join();
    EXPECT_EQ(8u * 1000u, map.size());
}

struct Impl : IBase {};

TEST(BnMapTest, EraseIfEqualNeedsTheSameStubAndRecord) {
    sp<IBase> impl = new Impl();
    sp<BHwBinder> stub = new BHwBinder();
    sp<BHwBinder> otherStub = new BHwBinder();
    const IBase* key = impl.get();

    struct Case {
        const char* what;
        wp<BHwBinder> candidate;
        bool removes;
    };
    wp<BHwBinder> sameObjectOtherRecord;
    // Pairs the stub's address with the other stub's weak-reference record. A comparison by
    // address alone would accept this candidate.
    sameObjectOtherRecord.set_object_and_refs(stub.get(), otherStub->getWeakRefs());
    // The removing case must come last: the entry is set once, before the loop, and the earlier
    // cases rely on it still being there.
    const Case cases[] = {
        {"another stub", wp<BHwBinder>(otherStub), false},
        {"same object, another record", sameObjectOtherRecord, false},
        {"the recorded stub", wp<BHwBinder>(stub), true},
    };
    gBnMap.set(key, wp<BHwBinder>(stub));
    for (const Case& c : cases) {
        EXPECT_EQ(c.removes ? 1u : 0u, gBnMap.eraseIfEqual(key, c.candidate)) << c.what;
        EXPECT_EQ(!c.removes, gBnMap.get(key, nullptr) != nullptr) << c.what;
    }
    // No entry: nothing happens.
    EXPECT_EQ(0u, gBnMap.eraseIfEqual(key, wp<BHwBinder>(stub)));
}

TEST(StaticMapsTest, FactoryMapsAreTheSameOnEveryCall) {
    EXPECT_EQ(&getBnConstructorMap(), &getBnConstructorMap());
    EXPECT_EQ(&getBsConstructorMap(), &getBsConstructorMap());

    // The factory returns null but is never called; only the presence of a non-empty function is
    // checked. The map is process-wide, so the entry is erased again below.
    getBnConstructorMap().set("test@1.0::IThing", [](void*) -> sp<IBinder> { return nullptr; });
    EXPECT_TRUE(static_cast<bool>(getBnConstructorMap().get("test@1.0::IThing", nullptr)));
    EXPECT_EQ(1u, getBnConstructorMap().erase("test@1.0::IThing"));
}

TEST(SchedulerPolicyTest, ValidatesAndStoresForTheService) {
    struct Case {
        int policy;
        int priority;
        bool accepted;
    };
    // Both ends of each range are tried with their outer neighbours: -20 to 19 for SCHED_OTHER, 1
    // to 99 for SCHED_FIFO. SCHED_BATCH and an unknown policy are refused whatever the priority.
    const Case cases[] = {
        {SCHED_OTHER, 0, true},   {SCHED_OTHER, -20, true}, {SCHED_OTHER, 19, true},
        {SCHED_OTHER, -21, false}, {SCHED_OTHER, 20, false}, {SCHED_FIFO, 1, true},
        {SCHED_FIFO, 99, true},   {SCHED_FIFO, 0, false},   {SCHED_FIFO, 100, false},
        {SCHED_RR, 50, true},     {SCHED_RR, -1, false},    {SCHED_BATCH, 0, false},
        {12345, 1, false},
    };
    for (const Case& c : cases) {
        // A new object for each case, so an entry stored by an accepted case can't be mistaken for
        // one stored by a refused case.
        sp<IBase> service = new Impl();
        // The fallback for a missing entry. No accepted case uses policy -1, so reading it back
        // means that nothing was stored.
        const SchedPrio none{-1, -1};
        EXPECT_EQ(c.accepted, setMinSchedulerPolicy(service, c.policy, c.priority))
            << c.policy << "/" << c.priority;
        SchedPrio stored = gServicePrioMap.get(wp<IBase>(service), none);
        if (c.accepted) {
            EXPECT_EQ(c.policy, stored.sched_policy);
            EXPECT_EQ(c.priority, stored.prio);
        } else {
            EXPECT_EQ(-1, stored.sched_policy) << c.policy << "/" << c.priority;
        }
        // Another object has no entry.
        sp<IBase> other = new Impl();
        EXPECT_EQ(-1, gServicePrioMap.get(wp<IBase>(other), none).sched_policy);
    }
    // Policy and priority are valid here, so the refusal can only come from the null service.
    EXPECT_FALSE(setMinSchedulerPolicy(nullptr, SCHED_OTHER, 0));
}

}  // namespace
}  // namespace details
}  // namespace hardware
}  // namespace android
