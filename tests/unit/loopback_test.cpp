// LoopbackBinder: requests and replies cross in their byte form, binders are
// translated as between processes, and the "remote process" can die.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include <hidl/HidlBinderSupport.h>
#include <hidl/HidlSupport.h>
#include <hwbinder/Binder.h>
#include <hwbinder/LoopbackBinder.h>
#include <hwbinder/Parcel.h>

#include "ParcelTestSupport.h"

namespace android {
namespace hardware {
namespace {

using test::pointsIntoItsParcel;
using test::readVec;
using test::writeVec;

// The server side of the tests: its behaviour per call is a function.
class Server : public BHwBinder {
public:
    using Handler = std::function<status_t(uint32_t code, const Parcel& data, Parcel* reply,
                                           uint32_t flags, const TransactCallback& cb)>;
    // The handler is kept for the life of the server and may capture a test's locals by reference,
    // so those locals must outlive the last call.
    explicit Server(Handler h) : mHandler(std::move(h)) {}
    int calls = 0;

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                        TransactCallback callback) override {
        // Counted before the handler runs, so a call that ends in an error counts too, and a count
        // of 0 proves that the request never got here.
        ++calls;
        return mHandler(code, data, reply, flags, callback);
    }

private:
    Handler mHandler;
};

TEST(Loopback, CarriesValuesVectorsAndBindersBothWays) {
    // Held by the test for its whole length, so that identity can be compared after the binders
    // have crossed.
    sp<IBinder> clientObject = new BHwBinder();
    sp<IBinder> serverObject = new BHwBinder();
    const hidl_vec<uint8_t> bytesIn{1, 2, 3};
    const hidl_vec<int32_t> intsIn{-7, 8};
    // Declared outside the handler so that the client side can examine, after the call, what the
    // server received.
    sp<IBinder> receivedBinder;

    // The handler uses EXPECT checks only: a failing ASSERT does a plain return, which does not
    // compile in a lambda returning a status.
    sp<Server> server = new Server([&](uint32_t code, const Parcel& data, Parcel* reply,
                                       uint32_t flags, const IBinder::TransactCallback& cb) {
        EXPECT_EQ(5u, code);
        EXPECT_EQ(0u, flags);
        int32_t a;
        uint64_t b;
        const hidl_vec<uint8_t>* bytes = nullptr;
        const hidl_vec<int32_t>* ints = nullptr;
        EXPECT_TRUE(data.enforceInterface("pkg@1.0::IFoo"));
        // Reads must follow the order of the writes below: token, 32-bit value, byte vector, int
        // vector, 64-bit value, binder.
        EXPECT_EQ(OK, data.readInt32(&a));
        EXPECT_EQ(OK, readVec(data, &bytes));
        EXPECT_EQ(OK, readVec(data, &ints));
        EXPECT_EQ(OK, data.readUint64(&b));
        EXPECT_EQ(OK, data.readNullableStrongBinder(&receivedBinder));
        // A failed EXPECT does not stop the handler, so null vectors must be caught before they
        // are dereferenced.
        if (bytes == nullptr || ints == nullptr) return BAD_VALUE;
        EXPECT_EQ(11, a);
        EXPECT_EQ(0xfeedULL, b);
        EXPECT_EQ(bytesIn, *bytes);
        EXPECT_EQ(intsIn, *ints);
        // The vectors refer to the request parcel's memory, not the client's.
        EXPECT_TRUE(pointsIntoItsParcel(bytes));
        EXPECT_TRUE(pointsIntoItsParcel(ints));
        EXPECT_NE(bytesIn.data(), bytes->data());

        // The reply is built from the server's own stack: the loopback must
        // capture it when it is handed over.
        hidl_vec<int32_t> doubled(ints->size());
        // The request's {-7, 8} becomes {-14, 16}, which shows that the reply was computed from
        // what arrived.
        for (size_t i = 0; i < ints->size(); ++i) doubled[i] = (*ints)[i] * 2;
        hidl_vec<uint8_t> echoed(*bytes);
        reply->writeInt32(0);
        writeVec(doubled, reply);
        writeVec(echoed, reply);
        // At this point it is the loopback wrapped around clientObject, not the object itself.
        reply->writeStrongBinder(receivedBinder);  // back home
        reply->writeStrongBinder(serverObject);    // one of the server's own
        cb(*reply);
        return OK;
    });

    sp<LoopbackBinder> remote = new LoopbackBinder(server);
    Parcel data, reply;
    ASSERT_EQ(OK, data.writeInterfaceToken("pkg@1.0::IFoo"));
    ASSERT_EQ(OK, data.writeInt32(11));
    ASSERT_EQ(OK, writeVec(bytesIn, &data));
    ASSERT_EQ(OK, writeVec(intsIn, &data));
    ASSERT_EQ(OK, data.writeUint64(0xfeed));
    ASSERT_EQ(OK, data.writeStrongBinder(clientObject));

    int callbacks = 0;
    ASSERT_EQ(OK, remote->transact(5, data, &reply, 0, [&](Parcel& r) {
        ++callbacks;
        // The callback is given the caller's own reply parcel, not a temporary one.
        EXPECT_EQ(&reply, &r);
    }));
    EXPECT_EQ(1, callbacks);
    EXPECT_EQ(1, server->calls);
    EXPECT_EQ(1u, remote->transactionCount());

    // The client's local object arrived on the other side as a loopback binder.
    ASSERT_NE(nullptr, receivedBinder);
    // It must not look local to the receiver, although both sides share one process.
    EXPECT_EQ(nullptr, receivedBinder->localBinder());
    auto* asLoopback = dynamic_cast<LoopbackBinder*>(receivedBinder->remoteBinder());
    ASSERT_NE(nullptr, asLoopback);
    EXPECT_EQ(clientObject, asLoopback->target());

    int32_t status;
    const hidl_vec<int32_t>* doubled = nullptr;
    const hidl_vec<uint8_t>* echoed = nullptr;
    sp<IBinder> home, fromServer;
    ASSERT_EQ(OK, reply.readInt32(&status));
    ASSERT_EQ(OK, readVec(reply, &doubled));
    ASSERT_EQ(OK, readVec(reply, &echoed));
    // The two binders come out in the order in which the server wrote them.
    ASSERT_EQ(OK, reply.readStrongBinder(&home));
    ASSERT_EQ(OK, reply.readStrongBinder(&fromServer));
    EXPECT_EQ((hidl_vec<int32_t>{-14, 16}), *doubled);
    EXPECT_EQ(bytesIn, *echoed);
    EXPECT_TRUE(pointsIntoItsParcel(doubled));
    EXPECT_TRUE(pointsIntoItsParcel(echoed));
    // A binder that comes home is the object itself; a server object is a new loopback.
    EXPECT_EQ(clientObject, home);
    ASSERT_NE(nullptr, fromServer->remoteBinder());
    auto* serverLoopback = dynamic_cast<LoopbackBinder*>(fromServer->remoteBinder());
    ASSERT_NE(nullptr, serverLoopback);
    EXPECT_EQ(serverObject, serverLoopback->target());

    // What crossed is kept for inspection: the request's byte form is the parcel's.
    std::vector<uint8_t> expected;
    std::vector<int> fds;
    // Rebuilds the request's byte form outside the loopback. The comparison holds because the
    // request's single binder gets the same name here as in the crossing: local kind, id 0.
    struct Names : BinderTranslator {
        status_t flattenBinder(const sp<IBinder>&, uint32_t* kind, uint64_t* id) override {
            *kind = KIND_LOCAL;
            *id = 0;
            return OK;
        }
        status_t unflattenBinder(uint32_t, uint64_t, sp<IBinder>*) override { return OK; }
    } names;
    ASSERT_EQ(OK, data.appendByteForm(&expected, &fds, &names));
    // Compared as hex text so that a mismatch prints readable bytes.
    EXPECT_EQ(test::toHex(expected), test::toHex(remote->lastRequestBytes()));
    EXPECT_FALSE(remote->lastReplyBytes().empty());
}

TEST(Loopback, ForeignRemoteBinderCannotCross) {
    sp<Server> server = new Server([](uint32_t, const Parcel&, Parcel*, uint32_t,
                                      const IBinder::TransactCallback&) { return OK; });
    sp<LoopbackBinder> remote = new LoopbackBinder(server);
    Parcel data, reply;
    // This binder is remote but not a loopback, so it has no name on the other side.
    ASSERT_EQ(OK, data.writeStrongBinder(new BpHwBinder(-1)));
    EXPECT_EQ(INVALID_OPERATION, remote->transact(1, data, &reply));
    // The refusal comes before delivery: the stub is not entered and the attempt is not counted as
    // a transaction.
    EXPECT_EQ(0, server->calls);
    EXPECT_EQ(0u, remote->transactionCount());
}

TEST(Loopback, ResultByHowTheStubAnswers) {
    // The modes combine two independent things: whether the stub calls the callback and which
    // status it returns. Once the callback has run, the reply stands and a later error is lost;
    // without it, the returned status decides.
    enum Mode { REPLY, FILL_ONLY, FAIL_SILENTLY, FAIL_AFTER_REPLY };
    struct Case {
        const char* name;
        Mode mode;
        status_t status;
        bool hasReply;
    };
    const Case cases[] = {
            {"replies", REPLY, OK, true},
            {"fills the reply and returns", FILL_ONLY, OK, true},
            {"errs without replying", FAIL_SILENTLY, PERMISSION_DENIED, false},
            {"errs after replying", FAIL_AFTER_REPLY, OK, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sp<Server> server = new Server([&](uint32_t, const Parcel&, Parcel* reply, uint32_t,
                                           const IBinder::TransactCallback& cb) {
            // Written in all four modes, so the silent failure also shows that a filled reply is
            // thrown away when the stub returns an error without handing it over.
            reply->writeInt32(77);
            switch (c.mode) {
                case REPLY: cb(*reply); return OK;
                case FILL_ONLY: return OK;
                case FAIL_SILENTLY: return PERMISSION_DENIED;
                case FAIL_AFTER_REPLY: cb(*reply); return PERMISSION_DENIED;
            }
            return OK;
        });
        sp<LoopbackBinder> remote = new LoopbackBinder(server);
        Parcel data, reply;
        // The parcel is filled beforehand to show that transact replaces its content: a leftover 1
        // would be read back instead of 77, or would leave 4 bytes where none are expected.
        ASSERT_EQ(OK, reply.writeInt32(1));  // stale content goes either way
        EXPECT_EQ(c.status, remote->transact(1, data, &reply));
        int32_t v = 0;
        // With a reply, one 32-bit value is read: 77, 4 bytes. Without one, the read finds nothing
        // and v keeps its 0.
        EXPECT_EQ(c.hasReply ? OK : NOT_ENOUGH_DATA, reply.readInt32(&v));
        EXPECT_EQ(c.hasReply ? 77 : 0, v);
        EXPECT_EQ(c.hasReply ? 4u : 0u, reply.dataSize());
    }
}

TEST(Loopback, OnewayRunsOnTheCallerAndLearnsNothing) {
    bool ran = false;
    sp<Server> server = new Server([&](uint32_t, const Parcel& data, Parcel*, uint32_t flags,
                                       const IBinder::TransactCallback&) {
        ran = true;
        EXPECT_EQ(IBinder::FLAG_ONEWAY, flags);
        int32_t v;
        EXPECT_EQ(OK, data.readInt32(&v));
        EXPECT_EQ(3, v);
        // The error is returned on purpose: the caller below must still see OK.
        return BAD_VALUE;
    });
    sp<LoopbackBinder> remote = new LoopbackBinder(server);
    Parcel data, reply;
    ASSERT_EQ(OK, data.writeInt32(3));
    int callbacks = 0;
    EXPECT_EQ(OK, remote->transact(1, data, &reply, IBinder::FLAG_ONEWAY,
                                   [&](Parcel&) { ++callbacks; }));
    // Checked straight after transact without any waiting, so the handler must have finished
    // before the call returned.
    EXPECT_TRUE(ran);
    EXPECT_EQ(0, callbacks);
    // The reply parcel stays empty and the callback is not run, because a oneway call has no
    // answer to carry.
    EXPECT_EQ(0u, reply.dataSize());
}

class Recipient : public IBinder::DeathRecipient {
public:
    // Counts every notice, so a second one for the same death would show.
    int deaths = 0;
    wp<IBinder> who;
    void binderDied(const wp<IBinder>& w) override {
        ++deaths;
        // Kept as a weak reference, so recording who died does not keep the binder alive.
        who = w;
    }
};

TEST(Loopback, KillTellsEachRecipientOnceAndLaterCallsFail) {
    sp<Server> server = new Server([](uint32_t, const Parcel&, Parcel*, uint32_t,
                                      const IBinder::TransactCallback&) { return OK; });
    sp<LoopbackBinder> remote = new LoopbackBinder(server);
    // The test holds both recipients itself, so they are alive when the kill happens whatever the
    // link holds.
    sp<Recipient> r1 = new Recipient();
    sp<Recipient> r2 = new Recipient();
    ASSERT_EQ(OK, remote->linkToDeath(r1));
    // Linked with an explicit cookie and flags, to show that these do not change the delivery.
    ASSERT_EQ(OK, remote->linkToDeath(r2, nullptr, 3));
    Parcel data, reply;
    // One good call first, so the count of 1 below shows that the call after the kill never
    // reached the server.
    ASSERT_EQ(OK, remote->transact(1, data, &reply));

    remote->kill();
    // The second kill must be without effect: both counters stay at 1.
    remote->kill();
    EXPECT_EQ(1, r1->deaths);
    EXPECT_EQ(1, r2->deaths);
    EXPECT_EQ(wp<IBinder>(remote), r1->who);
    EXPECT_EQ(DEAD_OBJECT, remote->transact(1, data, &reply));
    EXPECT_EQ(1, server->calls);
    EXPECT_EQ(DEAD_OBJECT, remote->linkToDeath(r1));
    // Unlinking fails as well, although r1 was linked while the binder lived; callers have to
    // accept DEAD_OBJECT when they clean up.
    EXPECT_EQ(DEAD_OBJECT, remote->unlinkToDeath(r1));
}

TEST(Loopback, LinksFailWhenToldTo) {
    sp<LoopbackBinder> remote = new LoopbackBinder(new BHwBinder());
    sp<Recipient> r = new Recipient();
    // Makes the link fail while the binder is alive, a path that kill cannot show because it gives
    // DEAD_OBJECT.
    remote->failLinksWith(PERMISSION_DENIED);
    EXPECT_EQ(PERMISSION_DENIED, remote->linkToDeath(r));
    // OK ends the forced failure. The unlink below then succeeds, so the link was really recorded.
    remote->failLinksWith(OK);
    ASSERT_EQ(OK, remote->linkToDeath(r));
    ASSERT_EQ(OK, remote->unlinkToDeath(r));
}

TEST(Loopback, DescriptorsCrossAsDuplicatesAndNothingLeaks) {
    // Room for one descriptor and no plain integers.
    native_handle_t* handle = native_handle_create(1, 0);
    handle->data[0] = test::newFd();
    // A duplicate has another number but refers to the same file, so the inode is what identifies
    // it on each side.
    struct stat original;
    ASSERT_EQ(0, fstat(handle->data[0], &original));
    // Taken after the handle's own descriptor is open, so that one is part of the baseline and
    // only those made by the crossing show up as a difference.
    const size_t before = test::openFdCount();
    int seenFd = -1;
    sp<Server> server = new Server([&](uint32_t, const Parcel& data, Parcel* reply, uint32_t,
                                       const IBinder::TransactCallback& cb) {
        const native_handle_t* got = nullptr;
        EXPECT_EQ(OK, data.readNativeHandleNoDup(&got));
        if (got == nullptr) return BAD_VALUE;
        // Only the number is kept for the comparison after the call; the descriptor itself belongs
        // to the request.
        seenFd = got->data[0];
        struct stat st;
        EXPECT_EQ(0, fstat(got->data[0], &st));
        EXPECT_EQ(original.st_ino, st.st_ino);
        // Handing the received handle straight back: it crosses again.
        reply->writeNativeHandleNoDup(got);
        cb(*reply);
        return OK;
    });
    sp<LoopbackBinder> remote = new LoopbackBinder(server);
    {
        // The parcels live in their own block, so that their destruction releases the descriptors
        // they own before the final count.
        Parcel data, reply;
        ASSERT_EQ(OK, data.writeNativeHandleNoDup(handle));
        ASSERT_EQ(OK, remote->transact(1, data, &reply));
        // Both descriptors were open in the same process during the call, so equal numbers would
        // mean that no duplicate was made.
        EXPECT_NE(handle->data[0], seenFd);
        const native_handle_t* back = nullptr;
        ASSERT_EQ(OK, reply.readNativeHandleNoDup(&back));
        struct stat st;
        ASSERT_EQ(0, fstat(back->data[0], &st));
        EXPECT_EQ(original.st_ino, st.st_ino);
        // The request's copy is already closed when transact returns, leaving one more than the
        // baseline.
        EXPECT_EQ(before + 1, test::openFdCount());  // the reply's copy
    }
    EXPECT_EQ(before, test::openFdCount());
    // Closing and deleting are separate steps: the first closes the descriptor, the second only
    // frees the handle's memory.
    native_handle_close(handle);
    native_handle_delete(handle);
}

TEST(Loopback, NestedCallBackThroughAReceivedBinder) {
    // The server calls back into the client's object during the call.
    sp<Server> client = new Server([](uint32_t code, const Parcel&, Parcel* reply, uint32_t,
                                      const IBinder::TransactCallback& cb) {
        // Adding 100 to the code makes the answer depend on the nested request: code 7 gives 107.
        reply->writeUint32(code + 100);
        cb(*reply);
        return OK;
    });
    sp<Server> server = new Server([](uint32_t, const Parcel& data, Parcel* reply, uint32_t,
                                      const IBinder::TransactCallback& cb) {
        sp<IBinder> callback;
        EXPECT_EQ(OK, data.readStrongBinder(&callback));
        if (callback == nullptr) return BAD_VALUE;
        // The nested call has its own pair of parcels, because the outer request and reply are
        // still in use.
        Parcel req, rep;
        // Runs the client's handler to its end while the outer transact is still in progress, so
        // the loopback must allow a call inside a call.
        EXPECT_EQ(OK, callback->transact(7, req, &rep));
        uint32_t v = 0;
        EXPECT_EQ(OK, rep.readUint32(&v));
        reply->writeUint32(v);
        cb(*reply);
        return OK;
    });
    sp<LoopbackBinder> remote = new LoopbackBinder(server);
    Parcel data, reply;
    ASSERT_EQ(OK, data.writeStrongBinder(client));
    ASSERT_EQ(OK, remote->transact(1, data, &reply));
    uint32_t v = 0;
    ASSERT_EQ(OK, reply.readUint32(&v));
    EXPECT_EQ(107u, v);
    // The 107 travelled client to server to client, and the client's object was entered exactly
    // once.
    EXPECT_EQ(1, client->calls);
}

}  // namespace
}  // namespace hardware
}  // namespace android
