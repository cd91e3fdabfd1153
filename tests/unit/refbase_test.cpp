// Reference counting: lifetime by strong references, weak promotion, the
// lifetime hooks, and counting from many threads at once.
#include <utils/RefBase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace android {
namespace {

// What a Tracked object saw; kept outside the object so that it can be
// read after the object is gone.
struct Counters {
    std::atomic<int> destroyed{0};
    std::atomic<int> firstRefs{0};
    std::atomic<int> lastStrongRefs{0};
    std::atomic<int> incStrongAttempts{0};
    std::atomic<int> lastWeakRefs{0};
    // How many destructions had happened when onLastStrongRef ran.
    std::atomic<int> destroyedAtLastStrongRef{-1};
};

class Tracked : public RefBase {
public:
    explicit Tracked(Counters* counters) : mCounters(counters) {}
    ~Tracked() override { mCounters->destroyed.fetch_add(1); }

    void useWeakLifetime() { extendObjectLifetime(OBJECT_LIFETIME_WEAK); }
    void allowPromotionWithoutStrong(bool allow) { mAllowAttempt = allow; }

protected:
    void onFirstRef() override { mCounters->firstRefs.fetch_add(1); }
    void onLastStrongRef(const void*) override {
        mCounters->destroyedAtLastStrongRef.store(mCounters->destroyed.load());
        mCounters->lastStrongRefs.fetch_add(1);
    }
    bool onIncStrongAttempted(uint32_t, const void*) override {
        mCounters->incStrongAttempts.fetch_add(1);
        return mAllowAttempt;
    }
    void onLastWeakRef(const void*) override { mCounters->lastWeakRefs.fetch_add(1); }

private:
    Counters* mCounters;
    std::atomic<bool> mAllowAttempt{true};
};

TEST(RefBaseTest, LastStrongReferenceDestroys) {
    Counters counters;
    sp<Tracked> a = new Tracked(&counters);
    sp<Tracked> b = a;
    sp<RefBase> asBase = a;
    EXPECT_EQ(3, a->getStrongCount());
    a.clear();
    b = nullptr;
    EXPECT_EQ(0, counters.destroyed.load());
    asBase.clear();
    EXPECT_EQ(1, counters.destroyed.load());
}

TEST(RefBaseTest, MoveTransfersTheReferenceWithoutCounting) {
    Counters counters;
    sp<Tracked> a = new Tracked(&counters);
    sp<Tracked> b = std::move(a);
    EXPECT_EQ(nullptr, a.get());
    EXPECT_EQ(1, b->getStrongCount());
    sp<RefBase> c = std::move(b);
    EXPECT_EQ(1, c->getStrongCount());
    c = nullptr;
    EXPECT_EQ(1, counters.destroyed.load());
}

TEST(RefBaseTest, PromotionSucceedsWhileAliveAndFailsAfterDeath) {
    Counters counters;
    sp<Tracked> strong = new Tracked(&counters);
    wp<Tracked> weak = strong;
    wp<Tracked> copy = weak;

    sp<Tracked> promoted = weak.promote();
    ASSERT_EQ(strong.get(), promoted.get());
    EXPECT_EQ(2, strong->getStrongCount());
    promoted.clear();

    strong.clear();
    EXPECT_EQ(1, counters.destroyed.load());
    EXPECT_EQ(nullptr, weak.promote());
    EXPECT_EQ(nullptr, copy.promote());
    // Identity survives the object: the pointer is still what it was.
    EXPECT_EQ(weak, copy);
}

TEST(RefBaseTest, WeakEqualityNeedsTheSameObjectAndRecord) {
    Counters counters;
    sp<Tracked> one = new Tracked(&counters);
    sp<Tracked> two = new Tracked(&counters);

    wp<Tracked> a(one);
    wp<Tracked> b(one);
    wp<Tracked> other(two);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_FALSE(a == other);
    EXPECT_TRUE(a == one.get());

    // Same object, another object's weak-reference record: not equal.
    wp<Tracked> mixed;
    mixed.set_object_and_refs(one.get(), two->getWeakRefs());
    EXPECT_FALSE(a == mixed);
    EXPECT_TRUE(a < mixed || mixed < a);

    // Through a base-class wp the identity is the same.
    wp<RefBase> asBase(a);
    EXPECT_TRUE(asBase == a);
}

TEST(RefBaseTest, HooksOfDefaultLifetime) {
    Counters counters;
    Tracked* raw = new Tracked(&counters);
    wp<Tracked> weak = raw;  // a weak reference alone calls no hook
    EXPECT_EQ(0, counters.firstRefs.load());
    {
        sp<Tracked> a = raw;
        EXPECT_EQ(1, counters.firstRefs.load());
        sp<Tracked> b = a;
        b.clear();
        EXPECT_EQ(1, counters.firstRefs.load());
        EXPECT_EQ(0, counters.lastStrongRefs.load());
    }
    EXPECT_EQ(1, counters.lastStrongRefs.load());
    // onLastStrongRef ran while the object still existed.
    EXPECT_EQ(0, counters.destroyedAtLastStrongRef.load());
    EXPECT_EQ(1, counters.destroyed.load());
    // Neither weak-lifetime hook applies to a default-lifetime object.
    weak.clear();
    EXPECT_EQ(0, counters.incStrongAttempts.load());
    EXPECT_EQ(0, counters.lastWeakRefs.load());
}

TEST(RefBaseTest, FirstPromotionOfANeverStrongObjectTakesTheFirstReference) {
    Counters counters;
    Tracked* raw = new Tracked(&counters);
    wp<Tracked> weak = raw;
    sp<Tracked> promoted = weak.promote();
    ASSERT_EQ(raw, promoted.get());
    EXPECT_EQ(1, counters.firstRefs.load());
    promoted.clear();
    EXPECT_EQ(1, counters.destroyed.load());
}

TEST(RefBaseTest, HooksOfWeakLifetime) {
    Counters counters;
    Tracked* raw = new Tracked(&counters);
    raw->useWeakLifetime();
    wp<Tracked> weak = raw;
    sp<Tracked> strong = raw;
    EXPECT_EQ(1, counters.firstRefs.load());

    strong.clear();
    // Weak lifetime: the object survives its last strong reference.
    EXPECT_EQ(1, counters.lastStrongRefs.load());
    EXPECT_EQ(0, counters.destroyed.load());

    // Promotion without strong references asks the object.
    raw->allowPromotionWithoutStrong(false);
    EXPECT_EQ(nullptr, weak.promote());
    EXPECT_EQ(1, counters.incStrongAttempts.load());
    raw->allowPromotionWithoutStrong(true);
    sp<Tracked> again = weak.promote();
    EXPECT_EQ(raw, again.get());
    EXPECT_EQ(2, counters.incStrongAttempts.load());
    again.clear();

    EXPECT_EQ(0, counters.lastWeakRefs.load());
    weak.clear();
    // The last weak reference destroys an object of weak lifetime.
    EXPECT_EQ(1, counters.lastWeakRefs.load());
    EXPECT_EQ(1, counters.destroyed.load());
}

TEST(RefBaseTest, ObjectDestroyedWithWeakReferencesOutstanding) {
    Counters counters;
    // Never strongly referenced, destroyed by its owner while weak
    // references remain: they must neither crash nor revive it.
    struct Owned : Tracked {
        using Tracked::Tracked;
    };
    auto* raw = new Owned(&counters);
    wp<Owned> a = raw;
    wp<Owned> b = a;
    delete raw;
    EXPECT_EQ(1, counters.destroyed.load());
    EXPECT_EQ(nullptr, a.promote());
    a.clear();
    EXPECT_EQ(nullptr, b.promote());
    // b's destruction releases the record (a leak check would see it otherwise).
}

TEST(RefBaseTest, ObjectOnTheStackWithoutReferences) {
    Counters counters;
    {
        Tracked onStack(&counters);
        EXPECT_EQ(0, onStack.getStrongCount());
    }
    EXPECT_EQ(1, counters.destroyed.load());
}

TEST(RefBaseTest, ConcurrentCountingDestroysExactlyOnce) {
    constexpr int kThreads = 8;
    constexpr int kIterations = 20000;
    for (int round = 0; round < 20; ++round) {
        Counters counters;
        sp<Tracked> shared = new Tracked(&counters);
        wp<Tracked> weak = shared;
        std::atomic<bool> go{false};
        std::atomic<int> promotionsAfterDeath{0};

        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // Each thread holds its own strong reference and drops it at the
            // end, so the last one goes on whichever thread finishes last,
            // racing with the others' promotions.
            sp<Tracked> mine = shared;
            threads.emplace_back([mine, weak, &go, &counters, &promotionsAfterDeath]() mutable {
                while (!go.load()) std::this_thread::yield();
                for (int i = 0; i < kIterations; ++i) {
                    sp<Tracked> copy = mine;
                    wp<Tracked> weakCopy = weak;
                    sp<Tracked> promoted = weakCopy.promote();
                    if (promoted == nullptr) promotionsAfterDeath.fetch_add(1);
                    copy.clear();
                }
                mine.clear();
                for (int i = 0; i < 100; ++i) {
                    sp<Tracked> late = weak.promote();
                    if (late != nullptr && counters.destroyed.load() != 0) promotionsAfterDeath.fetch_add(1000);
                }
            });
        }
        shared.clear();
        go.store(true);
        for (auto& t : threads) t.join();
        EXPECT_EQ(1, counters.destroyed.load());
        // While a thread held `mine`, promotion could not fail.
        EXPECT_EQ(0, promotionsAfterDeath.load());
        EXPECT_EQ(nullptr, weak.promote());
    }
}

}  // namespace
}  // namespace android
