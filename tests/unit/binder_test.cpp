// BHwBinder, BpHwBinder, IInterface and BpHwRefBase.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <hwbinder/Binder.h>
#include <hwbinder/BpHwBinder.h>
#include <hwbinder/IInterface.h>
#include <hwbinder/Parcel.h>

namespace android {
namespace hardware {
namespace {

// A stub that reads one int and answers it doubled, replying (or not) as told.
class Doubler : public BHwBinder {
public:
    // The modes differ in where onTransact stops: FAIL returns before anything is written,
    // FILL_ONLY writes the reply but returns without calling back, and FAIL_AFTER_REPLY calls back
    // first and only then returns an error.
    enum Mode { REPLY, FILL_ONLY, FAIL, FAIL_AFTER_REPLY };
    Mode mode = REPLY;
    int calls = 0;

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t /*flags*/,
                        TransactCallback callback) override {
        ++calls;
        if (code != 1) return BHwBinder::onTransact(code, data, reply, 0, callback);
        int32_t v;
        status_t err = data.readInt32(&v);
        if (err != OK) return err;
        // Tested after the read and before the write, so in this mode the reply stays untouched
        // and the callback is not reached.
        if (mode == FAIL) return BAD_VALUE;
        reply->writeInt32(v * 2);
        if (mode == FILL_ONLY) return OK;
        // Called without a check, so this relies on transact handing over something callable even
        // when its own caller gave no callback.
        callback(*reply);
        return mode == FAIL_AFTER_REPLY ? BAD_VALUE : OK;
    }
};

// Pins what a local binder answers when nothing is overridden: it is its own local side, has no
// remote side, knows no transaction code, and refuses death links.
TEST(BHwBinder, Basics) {
    sp<BHwBinder> b = new BHwBinder();
    EXPECT_EQ(b.get(), b->localBinder());
    EXPECT_EQ(nullptr, b->remoteBinder());
    EXPECT_FALSE(b->checkSubclass(nullptr));
    EXPECT_EQ(0, b->getMinSchedulingPolicy());
    EXPECT_EQ(0, b->getMinSchedulingPriority());
    Parcel data, reply;
    EXPECT_EQ(UNKNOWN_TRANSACTION, b->transact(1, data, &reply));
    EXPECT_EQ(INVALID_OPERATION, b->linkToDeath(nullptr));
    EXPECT_EQ(INVALID_OPERATION, b->unlinkToDeath(nullptr));
}

TEST(BHwBinder, TransactRewindsTheRequestAndTheReply) {
    sp<Doubler> d = new Doubler();
    Parcel data, reply;
    ASSERT_EQ(OK, data.writeInt32(21));
    ASSERT_EQ(OK, reply.writeInt32(0));  // stale content before the reply: read past it
    data.setDataPosition(4);             // e.g. left at the end by an earlier reader
    int calls = 0;
    // Both parcels start out positioned at their end, data at 4 of its 4 bytes. The stub can read
    // 21 only if transact rewinds the request. Its 42 lands behind the stale 0, so a callback that
    // starts at position 0 reads 0 first and 42 second.
    ASSERT_EQ(OK, d->transact(1, data, &reply, 0, [&](Parcel& r) {
        ++calls;
        EXPECT_EQ(0u, r.dataPosition());
        int32_t stale, v;
        ASSERT_EQ(OK, r.readInt32(&stale));
        ASSERT_EQ(OK, r.readInt32(&v));
        EXPECT_EQ(42, v);
    }));
    EXPECT_EQ(1, calls);
}

TEST(BHwBinder, CallbackAndStatusByHowTheStubAnswers) {
    struct Case {
        const char* name;
        Doubler::Mode mode;
        status_t status;
        int callbacks;
    };
    // The callback count shows who delivers the reply. If the stub returns OK without calling
    // back, transact does it instead, so FILL_ONLY still gives 1. REPLY also gives 1, which rules
    // out a second delivery. An error return adds no delivery of its own, so FAIL gives 0.
    const Case cases[] = {
            {"replies", Doubler::REPLY, OK, 1},
            {"fills the reply without handing it over", Doubler::FILL_ONLY, OK, 1},
            {"fails without replying", Doubler::FAIL, BAD_VALUE, 0},
            {"fails after replying", Doubler::FAIL_AFTER_REPLY, BAD_VALUE, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sp<Doubler> d = new Doubler();
        d->mode = c.mode;
        Parcel data, reply;
        ASSERT_EQ(OK, data.writeInt32(5));
        int callbacks = 0;
        EXPECT_EQ(c.status, d->transact(1, data, &reply, 0, [&](Parcel&) { ++callbacks; }));
        EXPECT_EQ(c.callbacks, callbacks);
        // No callback given: nothing to call, same status.
        EXPECT_EQ(c.status, d->transact(1, data, &reply));
    }
    // A oneway call never calls back.
    sp<Doubler> d = new Doubler();
    // FILL_ONLY is the mode in which transact itself would hand over the reply, so a count of 0
    // shows that the oneway flag suppresses that delivery.
    d->mode = Doubler::FILL_ONLY;
    Parcel data, reply;
    ASSERT_EQ(OK, data.writeInt32(5));
    int callbacks = 0;
    EXPECT_EQ(OK, d->transact(1, data, &reply, IBinder::FLAG_ONEWAY, [&](Parcel&) { ++callbacks; }));
    EXPECT_EQ(0, callbacks);
}

// --- Attached objects (both binder kinds share the table) ---------------------

struct Cleanups {
    std::vector<std::pair<const void*, void*>> done;
    // A static function has no object of its own, so the list to append to travels through the
    // cookie given to attachObject.
    static void record(const void* id, void* obj, void* cookie) {
        static_cast<Cleanups*>(cookie)->done.emplace_back(id, obj);
    }
};

class TestProxy;

// Declared without a body on purpose of use: a kind added to BinderKinds needs its own
// specialization, or the test does not link.
template <typename B>
sp<B> makeBinder();
template <>
sp<BHwBinder> makeBinder<BHwBinder>() {
    return new BHwBinder();
}
template <>
sp<BpHwBinder> makeBinder<BpHwBinder>() {
    return new BpHwBinder(-1);
}

template <typename B>
class AttachedObjects : public testing::Test {};
using BinderKinds = testing::Types<BHwBinder, BpHwBinder>;
TYPED_TEST_SUITE(AttachedObjects, BinderKinds);

TYPED_TEST(AttachedObjects, AttachFindDetachAndCleanupOnDestruction) {
    // Declared outside the inner scope because the binder's destruction calls record with this
    // object's address, so it has to outlive the binder.
    Cleanups cleanups;
    int a = 0, b = 0, c = 0;
    // An id is handled as an address (record receives a const void*), so the same pointer has to
    // be used to attach, find and detach.
    const char* idA = "a";
    const char* idB = "b";
    {
        sp<TypeParam> binder = makeBinder<TypeParam>();
        EXPECT_EQ(nullptr, binder->findObject(idA));
        binder->attachObject(idA, &a, &cleanups, Cleanups::record);
        binder->attachObject(idB, &b, &cleanups, Cleanups::record);
        EXPECT_EQ(&a, binder->findObject(idA));
        EXPECT_EQ(&b, binder->findObject(idB));
        // Attaching again under an id replaces the object and cleans up the old one.
        binder->attachObject(idA, &c, &cleanups, Cleanups::record);
        EXPECT_EQ(&c, binder->findObject(idA));
        ASSERT_EQ(1u, cleanups.done.size());
        EXPECT_EQ(static_cast<void*>(&a), cleanups.done[0].second);
        // Detaching removes without cleanup.
        binder->detachObject(idB);
        EXPECT_EQ(nullptr, binder->findObject(idB));
        EXPECT_EQ(1u, cleanups.done.size());
    }
    // The first entry came from replacing a under idA. b was detached and leaves no entry, so the
    // binder's destruction adds just one more, for c, which idA held last.
    ASSERT_EQ(2u, cleanups.done.size());
    EXPECT_EQ(static_cast<const void*>(idA), cleanups.done[1].first);
    EXPECT_EQ(static_cast<void*>(&c), cleanups.done[1].second);
}

// --- BpHwBinder ---------------------------------------------------------------

// A proxy whose transport is this object: it records what reaches it.
class TestProxy : public BpHwBinder {
public:
    TestProxy() : BpHwBinder(-1) {}
    std::atomic<int> transactions{0};
    std::atomic<int> requests{0};
    std::atomic<int> clears{0};
    status_t transportStatus = OK;
    status_t requestStatus = OK;
    // Runs inside requestDeathNotification, and so in the middle of linkToDeath, which lets a test
    // make something happen while a link is half done.
    std::function<void()> duringRequest;

protected:
    status_t transactRemote(uint32_t, const Parcel&, Parcel* reply, uint32_t) override {
        // Counted before the status is looked at, so a failed transaction counts too. A call that
        // is refused before it gets to the transport does not.
        ++transactions;
        if (transportStatus == OK && reply != nullptr) reply->writeInt32(99);
        return transportStatus;
    }
    status_t requestDeathNotification() override {
        ++requests;
        if (duringRequest) duringRequest();
        return requestStatus;
    }
    void clearDeathNotification() override { ++clears; }
};

class Recipient : public IBinder::DeathRecipient {
public:
    // Atomic because the obituary test sends from two threads, and either one may be the thread
    // that delivers.
    std::atomic<int> deaths{0};
    wp<IBinder> who;
    std::function<void()> onDeath;
    void binderDied(const wp<IBinder>& w) override {
        ++deaths;
        who = w;
        // The hook runs after the death has been recorded, so code in it that calls back into the
        // binder cannot disturb the count.
        if (onDeath) onDeath();
    }
};

TEST(BpHwBinder, TransactGoesToTheTransportAndCallsBackOnSuccess) {
    sp<TestProxy> p = new TestProxy();
    EXPECT_EQ(p.get(), p->remoteBinder());
    EXPECT_EQ(nullptr, p->localBinder());
    EXPECT_EQ(-1, p->handle());
    Parcel data, reply;
    int callbacks = 0;
    auto cb = [&](Parcel& r) {
        ++callbacks;
        // The callback has to get the caller's own reply parcel, not a copy of it.
        EXPECT_EQ(&reply, &r);
    };
    EXPECT_EQ(OK, p->transact(1, data, &reply, 0, cb));
    EXPECT_EQ(1, callbacks);
    // A oneway call still reaches the transport, so transactions rises while callbacks stays at 1.
    // The failing call after it does the same, which gives 3 transactions for a single callback.
    EXPECT_EQ(OK, p->transact(1, data, &reply, IBinder::FLAG_ONEWAY, cb));
    EXPECT_EQ(1, callbacks);
    p->transportStatus = FAILED_TRANSACTION;
    EXPECT_EQ(FAILED_TRANSACTION, p->transact(1, data, &reply, 0, cb));
    EXPECT_EQ(1, callbacks);
    EXPECT_EQ(3, p->transactions.load());

    p->sendObituary();
    EXPECT_TRUE(p->isDead());
    // Once the obituary is sent, transact answers by itself: transactions stays at 3, so the
    // transport was not asked.
    EXPECT_EQ(DEAD_OBJECT, p->transact(1, data, &reply, 0, cb));
    EXPECT_EQ(3, p->transactions.load());
    EXPECT_EQ(1, callbacks);
}

TEST(BpHwBinder, FirstLinkRequestsAndLastUnlinkClears) {
    sp<TestProxy> p = new TestProxy();
    sp<Recipient> r1 = new Recipient();
    sp<Recipient> r2 = new Recipient();
    // Left uninitialised because only its address matters, as part of the entry's identity.
    int cookie;
    // Three entries result: r1 with &cookie and flags 1, r2 with the default cookie and flags, and
    // r1 with those defaults. The transport is asked for the first one only.
    ASSERT_EQ(OK, p->linkToDeath(r1, &cookie, 1));
    ASSERT_EQ(OK, p->linkToDeath(r2));
    ASSERT_EQ(OK, p->linkToDeath(r1));  // the same recipient again, another cookie
    EXPECT_EQ(1, p->requests.load());

    // Only the exact (recipient, cookie, flags) entry is found.
    EXPECT_EQ(NAME_NOT_FOUND, p->unlinkToDeath(r1, &cookie, 0));
    EXPECT_EQ(NAME_NOT_FOUND, p->unlinkToDeath(r1, nullptr, 1));
    sp<Recipient> other = new Recipient();
    EXPECT_EQ(NAME_NOT_FOUND, p->unlinkToDeath(other, &cookie, 1));
    wp<IBinder::DeathRecipient> removed;
    ASSERT_EQ(OK, p->unlinkToDeath(r1, &cookie, 1, &removed));
    EXPECT_EQ(r1.get(), removed.unsafe_get());
    // Takes out the second r1 entry. r2 is still linked at this point, so the notification must
    // stay; it is cleared when r2's removal empties the list.
    ASSERT_EQ(OK, p->unlinkToDeath(r1));
    EXPECT_EQ(0, p->clears.load());
    ASSERT_EQ(OK, p->unlinkToDeath(r2));
    EXPECT_EQ(1, p->clears.load());
    EXPECT_EQ(NAME_NOT_FOUND, p->unlinkToDeath(r2));

    // Linking again after all were unlinked asks the transport again.
    ASSERT_EQ(OK, p->linkToDeath(r2));
    EXPECT_EQ(2, p->requests.load());
}

TEST(BpHwBinder, FailedRequestFailsTheLinkAndStoresNothing) {
    sp<TestProxy> p = new TestProxy();
    sp<Recipient> r = new Recipient();
    p->requestStatus = DEAD_OBJECT;
    EXPECT_EQ(DEAD_OBJECT, p->linkToDeath(r));
    EXPECT_EQ(NAME_NOT_FOUND, p->unlinkToDeath(r));
    p->requestStatus = OK;
    // Nothing was stored, so the next link is the first again.
    ASSERT_EQ(OK, p->linkToDeath(r));
    // The refused attempt is included, because requests rises before requestStatus is returned.
    EXPECT_EQ(2, p->requests.load());
    p->sendObituary();
    // One death also proves that one entry was stored; an entry left behind by the failed link
    // would have made it two.
    EXPECT_EQ(1, r->deaths.load());
}

TEST(BpHwBinder, ObituaryTellsEachLivingRecipientOnce) {
    sp<TestProxy> p = new TestProxy();
    sp<Recipient> r1 = new Recipient();
    sp<Recipient> r2 = new Recipient();
    wp<Recipient> gone;
    {
        sp<Recipient> r3 = new Recipient();
        gone = r3;
        ASSERT_EQ(OK, p->linkToDeath(r3));
    }
    ASSERT_EQ(OK, p->linkToDeath(r1));
    ASSERT_EQ(OK, p->linkToDeath(r2));
    // Other flags make this a second entry for r2, so r2 is told twice.
    ASSERT_EQ(OK, p->linkToDeath(r2, nullptr, 7));
    EXPECT_EQ(nullptr, gone.promote());  // the link did not keep it alive

    // A recipient may call back into the binder while it is told.
    status_t unlinkDuringDeath = OK;
    // Runs inside binderDied. If the binder called its recipients while holding a non-recursive
    // lock that unlinkToDeath also takes, this would hang. It gets DEAD_OBJECT because the binder
    // already counts as dead when recipients are told.
    r1->onDeath = [&] { unlinkDuringDeath = p->unlinkToDeath(r1); };
    std::thread other([&] { p->sendObituary(); });
    p->sendObituary();
    // The call on this thread may return while the other thread is still telling recipients, so
    // the counts may be checked only after the join.
    other.join();
    p->sendObituary();

    EXPECT_EQ(1, r1->deaths.load());
    EXPECT_EQ(2, r2->deaths.load());  // linked twice
    EXPECT_EQ(wp<IBinder>(p), r1->who);
    EXPECT_EQ(DEAD_OBJECT, unlinkDuringDeath);
    EXPECT_TRUE(p->isDead());
    EXPECT_EQ(DEAD_OBJECT, p->linkToDeath(r1));
    EXPECT_EQ(DEAD_OBJECT, p->unlinkToDeath(r2));
    // Neither the obituary nor the refused unlinks ask the transport to clear the notification.
    EXPECT_EQ(0, p->clears.load());
}

TEST(BpHwBinder, DeathWhileTheRequestIsOnItsWayFailsTheLink) {
    sp<TestProxy> p = new TestProxy();
    sp<Recipient> r = new Recipient();
    // The obituary is sent on the linking thread, from within the request, so linkToDeath cannot
    // hold a lock across the request that sendObituary needs. The caller learns of the death from
    // the returned status, and the recipient is not told as well.
    p->duringRequest = [&] { p->sendObituary(); };
    EXPECT_EQ(DEAD_OBJECT, p->linkToDeath(r));
    EXPECT_EQ(0, r->deaths.load());
}

// --- IInterface and BpHwRefBase -----------------------------------------------

class IFoo : public virtual RefBase {
public:
    virtual int foo() = 0;
};

class BpFoo : public BpInterface<IFoo> {
public:
    explicit BpFoo(const sp<IBinder>& remote, IBinder** seenInDestructor = nullptr)
        : BpInterface<IFoo>(remote), mSeen(seenInDestructor) {}
    ~BpFoo() override {
        // A derived destructor's body runs before the base class is torn down, so the remote must
        // still be there at this point.
        if (mSeen != nullptr) *mSeen = remote();
    }
    int foo() override { return 1; }

private:
    IBinder** mSeen;
};

TEST(IInterface, AsBinderGivesTheProxysRemote) {
    sp<IBinder> remote = new BHwBinder();
    sp<BpFoo> proxy = new BpFoo(remote);
    EXPECT_EQ(remote, IInterface::asBinder(proxy.get()));
    EXPECT_EQ(remote, IInterface::asBinder(sp<IInterface>(proxy)));
    EXPECT_EQ(nullptr, IInterface::asBinder(static_cast<const IInterface*>(nullptr)));
    EXPECT_EQ(nullptr, IInterface::asBinder(sp<IInterface>()));
}

TEST(BpHwRefBase, HoldsTheRemoteFromConstructionToDestruction) {
    wp<IBinder> weakRemote;
    IBinder* seenInDestructor = nullptr;
    {
        sp<IBinder> remote = new BHwBinder();
        weakRemote = remote;
        sp<BpFoo> proxy = new BpFoo(remote, &seenInDestructor);
        // Leaves the proxy as the only strong holder, so a successful promote below shows that the
        // proxy itself keeps the remote alive.
        remote.clear();
        EXPECT_NE(nullptr, weakRemote.promote());
        EXPECT_EQ(weakRemote.unsafe_get(), proxy->remote());
    }
    // Compares addresses only. The remote is already destroyed here, so the pointer must not be
    // followed.
    EXPECT_EQ(weakRemote.unsafe_get(), seenInDestructor);
    EXPECT_EQ(nullptr, weakRemote.promote());

    // Even a proxy that never got a strong reference releases its remote.
    sp<IBinder> remote = new BHwBinder();
    weakRemote = remote;
    {
        // Lives on the stack and no sp is made for it, because dropping the last sp would delete
        // it. Anything tied to the last strong reference therefore never runs, and the destructor
        // alone has to release the remote.
        BpFoo local(remote);
        remote.clear();
        EXPECT_NE(nullptr, weakRemote.promote());
    }
    EXPECT_EQ(nullptr, weakRemote.promote());
}

}  // namespace
}  // namespace hardware
}  // namespace android
