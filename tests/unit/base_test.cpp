// IBase: its own defaults, and the base proxy and stub talking through a
// loopback binder (every request and reply crosses in byte form).
#include <android/hidl/base/1.0/BnHwBase.h>
#include <android/hidl/base/1.0/BpHwBase.h>
#include <hidl/HidlBinderSupport.h>
#include <hwbinder/LoopbackBinder.h>
#include <hwbinder/ProcessState.h>
#include <utils/misc.h>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace android {
namespace hardware {
namespace {

using ::android::hidl::base::V1_0::BnHwBase;
using ::android::hidl::base::V1_0::BpHwBase;
using ::android::hidl::base::V1_0::DebugInfo;
using ::android::hidl::base::V1_0::IBase;
using namespace std::chrono_literals;

using Hash = hidl_array<uint8_t, 32>;

// Spelled out here instead of being read from IBase::kHash, so a changed constant in the library
// makes the comparisons below fail.
const uint8_t kPublishedBaseHash[32] = {
    0xec, 0x7f, 0xd7, 0x9e, 0xd0, 0x2d, 0xfa, 0x85, 0xbc, 0x49, 0x94, 0x26, 0xad, 0xae, 0x3e, 0xbe,
    0x23, 0xef, 0x05, 0x24, 0xf3, 0xcd, 0x69, 0x57, 0x13, 0x93, 0x24, 0xb8, 0x3b, 0x18, 0xca, 0x4c,
};

// Overrides nothing, so calls on it run the default bodies of IBase.
struct Plain : IBase {};

// The callback takes no arguments, so its count has to live in a global. It is shared by the whole
// process; compare it with an earlier reading, not with a fixed number.
std::atomic<int> gSyspropReports{0};
void countSyspropReport() {
    gSyspropReports.fetch_add(1);
}

// Records each death it is told of. mLock guards the list, so a notification may come on another
// thread than the one that reads it, and `who` stays weak so that a record does not keep the
// object alive.
struct Recipient : hidl_death_recipient {
    void serviceDied(uint64_t cookie, const wp<IBase>& who) override {
        std::lock_guard<std::mutex> lock(mLock);
        deaths.push_back({cookie, who});
    }
    struct Death {
        uint64_t cookie;
        wp<IBase> who;
    };
    // Returns a copy, so a test can look through the deaths after the lock is released.
    std::vector<Death> snapshot() {
        std::lock_guard<std::mutex> lock(mLock);
        return deaths;
    }
    std::mutex mLock;
    std::vector<Death> deaths;
};

TEST(IBaseDefaultsTest, IdentityAnswers) {
    sp<IBase> base = new Plain();
    EXPECT_STREQ("android.hidl.base@1.0::IBase", IBase::descriptor);
    EXPECT_FALSE(base->isRemote());

    // Counts the callbacks that ran. Without it, a callback that was skipped would take its checks
    // with it and the test would still pass.
    int calls = 0;
    ASSERT_TRUE(base->interfaceChain([&](const hidl_vec<hidl_string>& chain) {
                        ++calls;
                        // Inside the lambda ASSERT_EQ returns from the lambda only, which is
                        // enough to keep chain[0] from being read when the chain is empty.
                        ASSERT_EQ(1u, chain.size());
                        EXPECT_EQ(IBase::descriptor, chain[0]);
                    }).isOk());
    ASSERT_TRUE(base->interfaceDescriptor([&](const hidl_string& d) {
                        ++calls;
                        EXPECT_EQ(IBase::descriptor, d);
                    }).isOk());
    ASSERT_TRUE(base->getHashChain([&](const hidl_vec<Hash>& chain) {
                        ++calls;
                        ASSERT_EQ(1u, chain.size());
                        EXPECT_EQ(Hash(kPublishedBaseHash), chain[0]);
                    }).isOk());
    ASSERT_TRUE(base->getDebugInfo([&](const DebugInfo& info) {
                        ++calls;
                        EXPECT_EQ(-1, info.pid);
                        EXPECT_EQ(0u, info.ptr);
                        EXPECT_EQ(DebugInfo::Architecture::IS_64BIT, info.arch);
                    }).isOk());
    EXPECT_EQ(4, calls);
    EXPECT_EQ(Hash(kPublishedBaseHash), Hash(IBase::kHash));

    Return<sp<IBase>> cast = IBase::castFrom(base);
    ASSERT_TRUE(cast.isOk());
    // Casting a local object gives back the same object, not a wrapper around it.
    EXPECT_EQ(base.get(), static_cast<sp<IBase>>(cast).get());
}

TEST(IBaseDefaultsTest, OperationsWithoutEffect) {
    sp<IBase> base = new Plain();
    EXPECT_TRUE(base->ping().isOk());
    EXPECT_TRUE(base->setHALInstrumentation().isOk());
    // No descriptors and one integer, so data[0] is a plain number here. The hidl_handle made from
    // the raw pointer does not own it, which is why the test deletes it itself.
    native_handle_t* nh = native_handle_create(0, 1);
    nh->data[0] = 5;
    hidl_handle handle(nh);
    EXPECT_TRUE(base->debug(handle, {"-a"}).isOk());
    // debug() must leave the caller's handle as it was.
    EXPECT_EQ(5, nh->data[0]);
    native_handle_delete(nh);

    sp<Recipient> recipient = new Recipient();
    // The cookie is an opaque value: 0 and the largest 64-bit number are as good as 42. Only a
    // null recipient makes the answer false.
    for (uint64_t cookie : {uint64_t{0}, uint64_t{42}, UINT64_MAX}) {
        EXPECT_TRUE(base->linkToDeath(recipient, cookie));
        EXPECT_FALSE(base->linkToDeath(nullptr, cookie));
    }
    EXPECT_TRUE(base->unlinkToDeath(recipient));  // never linked: same answer
    EXPECT_FALSE(base->unlinkToDeath(nullptr));
    EXPECT_TRUE(recipient->snapshot().empty());
}

TEST(IBaseDefaultsTest, NotifySyspropsChangedReportsOnce) {
    add_sysprop_change_callback(countSyspropReport, 0);
    sp<IBase> base = new Plain();
    int before = gSyspropReports.load();
    EXPECT_TRUE(base->notifySyspropsChanged().isOk());
    EXPECT_EQ(before + 1, gSyspropReports.load());
}

// An implementation with answers of its own, recording what reaches it.
struct Impl : IBase {
    Return<void> interfaceChain(interfaceChain_cb cb) override {
        // Here the missing callback comes with a failure status, whereas getDebugInfo() below
        // skips it and still reports success. The two cover different paths through the stub.
        if (skipCallback) return Status::fromExceptionCode(Status::EX_ILLEGAL_STATE);
        cb({"test.impl@1.0::IImpl", IBase::descriptor});
        return Void();
    }
    Return<void> interfaceDescriptor(interfaceDescriptor_cb cb) override {
        cb("test.impl@1.0::IImpl");
        return Void();
    }
    Return<void> getHashChain(getHashChain_cb cb) override {
        uint8_t own[32];
        // Byte i holds i, so own[31] is 31; the round trip test looks at that last byte to see
        // that the whole array crossed.
        for (int i = 0; i < 32; ++i) own[i] = static_cast<uint8_t>(i);
        cb({Hash(own), Hash(IBase::kHash)});
        return Void();
    }
    Return<void> getDebugInfo(getDebugInfo_cb cb) override {
        if (skipCallback) return Void();
        cb({1234, 0xfeedfacecafebeefULL, DebugInfo::Architecture::IS_32BIT});
        // The second result differs from the first (pid 1 instead of 1234), so a test can tell
        // which of them arrived.
        if (callTwice) cb({1, 1, DebugInfo::Architecture::UNKNOWN});
        return Void();
    }
    Return<void> debug(const hidl_handle& fd, const hidl_vec<hidl_string>& options) override {
        std::lock_guard<std::mutex> lock(mLock);
        // Copies the options, since the request's own memory need not outlast this call.
        debugOptions = options;
        // The null test must come first: a null handle is a valid argument and has no numFds to
        // read. debugWrote changes only when a descriptor came along, so a later call without one
        // leaves the earlier result in place.
        if (fd != nullptr && fd->numFds >= 1) {
            ssize_t n = write(fd->data[0], "dump", 4);
            debugWrote = n == 4;
        }
        debugCalls++;
        return Void();
    }
    Return<void> ping() override {
        // Counted before the outcome is chosen, so a denied ping counts as well.
        pings++;
        return pingFails ? Return<void>(Status::fromExceptionCode(Status::EX_SECURITY, "denied"))
                         : Void();
    }
    Return<void> setHALInstrumentation() override {
        bump(&instrumentations);
        return Void();
    }
    Return<void> notifySyspropsChanged() override {
        bump(&syspropsCalls);
        return Void();
    }

    // Increments under mLock and wakes the waiters. It may only be given counters that are read
    // under the same lock, such as instrumentations and syspropsCalls.
    void bump(int* counter) {
        std::lock_guard<std::mutex> lock(mLock);
        ++*counter;
        mCv.notify_all();
    }
    // Waits until the counter reaches `value`, or returns false after 30 seconds. The condition is
    // tested before sleeping, so a call that arrived earlier is not missed: with the counter
    // already at 1, waiting for 1 returns at once. The caller must not hold mLock.
    bool waitFor(int* counter, int value) {
        std::unique_lock<std::mutex> lock(mLock);
        return mCv.wait_for(lock, 30s, [&] { return *counter >= value; });
    }

    std::mutex mLock;
    std::condition_variable mCv;
    bool skipCallback = false;
    bool callTwice = false;
    bool pingFails = false;
    // Atomic because ping() does not take mLock. The plain counters below, debugWrote and
    // debugOptions are written under it and need it for reading.
    std::atomic<int> pings{0};
    int instrumentations = 0;
    int syspropsCalls = 0;
    int debugCalls = 0;
    bool debugWrote = false;
    hidl_vec<hidl_string> debugOptions;
};

// Joins the pieces into one chain: a call on `proxy` goes through `loop` to `stub` and on to
// `impl`. Tests keep hold of each link so that they can call at one end, break the middle or
// inspect the other end.
class BaseOverLoopbackTest : public ::testing::Test {
protected:
    // Built from the implementation outwards, as each object takes the previous one in its
    // constructor.
    void SetUp() override {
        impl = new Impl();
        stub = new BnHwBase(impl);
        loop = new LoopbackBinder(stub);
        proxy = new BpHwBase(loop);
    }
    sp<Impl> impl;
    sp<BnHwBase> stub;
    sp<LoopbackBinder> loop;
    sp<BpHwBase> proxy;
};

TEST_F(BaseOverLoopbackTest, StubAndProxyIdentity) {
    EXPECT_TRUE(proxy->isRemote());
    EXPECT_EQ(impl.get(), stub->getImpl().get());
    EXPECT_EQ("android.hidl.base@1.0", stub->instrumentationPackage());
    EXPECT_EQ("IBase", stub->instrumentationInterfaceName());
    EXPECT_EQ("IBase", proxy->instrumentationInterfaceName());
    // Names given to the constructor replace the default package and interface name checked above.
    sp<BnHwBase> named = new BnHwBase(impl, "pkg@1.0", "IName");
    EXPECT_EQ("pkg@1.0", named->instrumentationPackage());
    EXPECT_EQ("IName", named->instrumentationInterfaceName());
    // The proxy hands out the very binder it was built on.
    EXPECT_EQ(loop.get(), IInterface::asBinder(proxy.get()).get());
}

TEST_F(BaseOverLoopbackTest, ResultOperationsRoundTrip) {
    int calls = 0;
    ASSERT_TRUE(proxy->interfaceChain([&](const hidl_vec<hidl_string>& chain) {
                         ++calls;
                         ASSERT_EQ(2u, chain.size());
                         EXPECT_EQ("test.impl@1.0::IImpl", chain[0]);
                         EXPECT_EQ(IBase::descriptor, chain[1]);
                     }).isOk());
    ASSERT_TRUE(proxy->interfaceDescriptor([&](const hidl_string& d) {
                         ++calls;
                         EXPECT_EQ("test.impl@1.0::IImpl", d);
                     }).isOk());
    ASSERT_TRUE(proxy->getHashChain([&](const hidl_vec<Hash>& chain) {
                         ++calls;
                         ASSERT_EQ(2u, chain.size());
                         // Entry 0 is the implementation's own array and entry 1 the base hash, so
                         // the order of the chain is checked too.
                         EXPECT_EQ(31, chain[0][31]);
                         EXPECT_EQ(Hash(kPublishedBaseHash), chain[1]);
                     }).isOk());
    ASSERT_TRUE(proxy->getDebugInfo([&](const DebugInfo& info) {
                         ++calls;
                         EXPECT_EQ(1234, info.pid);
                         // Needs all 64 bits: cut to 32 it would arrive as 0xcafebeef.
                         EXPECT_EQ(0xfeedfacecafebeefULL, info.ptr);
                         EXPECT_EQ(DebugInfo::Architecture::IS_32BIT, info.arch);
                     }).isOk());
    EXPECT_EQ(4, calls);
}

TEST_F(BaseOverLoopbackTest, PingAndDebugWithARealDescriptor) {
    EXPECT_TRUE(proxy->ping().isOk());
    EXPECT_EQ(1, impl->pings.load());

    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    // One descriptor and no integers. The handle holds the pipe's write end from here on, so
    // closing the handle closes that end.
    native_handle_t* nh = native_handle_create(1, 0);
    nh->data[0] = fds[1];
    hidl_handle handle(nh);
    ASSERT_TRUE(proxy->debug(handle, {"--verbose", ""}).isOk());
    {
        // Held only within this block: the implementation's debug() takes the same mutex, so the
        // second debug call below would deadlock if the lock were still held.
        std::lock_guard<std::mutex> lock(impl->mLock);
        EXPECT_EQ(1, impl->debugCalls);
        EXPECT_TRUE(impl->debugWrote);
        ASSERT_EQ(2u, impl->debugOptions.size());
        EXPECT_EQ("--verbose", impl->debugOptions[0]);
        EXPECT_EQ("", impl->debugOptions[1]);
    }
    // What the implementation wrote through the descriptor it received
    // arrives at the other end of the caller's pipe.
    native_handle_close(nh);
    // Both steps are needed, in this order: the close gives up the descriptor, the delete frees
    // the structure that names it.
    native_handle_delete(nh);
    char buf[8] = {};
    // Asks for up to 8 bytes and gets the 4 written ones. They come without a terminator; the
    // zeroed buffer supplies it for the string comparison.
    EXPECT_EQ(4, read(fds[0], buf, sizeof(buf)));
    EXPECT_STREQ("dump", buf);
    close(fds[0]);

    // A null handle and no options travel too.
    ASSERT_TRUE(proxy->debug(hidl_handle(), {}).isOk());
    // Taken after the call has returned, for the same reason as above.
    std::lock_guard<std::mutex> lock(impl->mLock);
    EXPECT_EQ(2, impl->debugCalls);
    EXPECT_EQ(0u, impl->debugOptions.size());
}

TEST_F(BaseOverLoopbackTest, OnewayOperationsReachTheImplementation) {
    EXPECT_TRUE(proxy->setHALInstrumentation().isOk());
    EXPECT_TRUE(proxy->notifySyspropsChanged().isOk());
    // A oneway call's OK does not say that the implementation has run, so the test waits for the
    // counters instead of reading them straight away.
    EXPECT_TRUE(impl->waitFor(&impl->instrumentations, 1));
    EXPECT_TRUE(impl->waitFor(&impl->syspropsCalls, 1));
    // The proxy's own instrumentation is not reconfigured.
    EXPECT_EQ(0, proxy->instrumentationConfigureCount());
}

TEST_F(BaseOverLoopbackTest, FailuresComeBackWithoutCallingTheCallback) {
    bool called = false;
    // The implementation's own failure status of a two-way call without results.
    impl->pingFails = true;
    Return<void> denied = proxy->ping();
    ASSERT_FALSE(denied.isOk());
    // Exception code and message both travel in the reply, so the proxy's caller sees what the
    // implementation returned.
    EXPECT_EQ(Status::EX_SECURITY, denied.status().exceptionCode());
    EXPECT_EQ("denied", denied.status().exceptionMessage());

    // An implementation that never calls back gives a failed call, not a hang.
    impl->skipCallback = true;
    Return<void> noResult = proxy->getDebugInfo([&](const DebugInfo&) { called = true; });
    EXPECT_FALSE(noResult.isOk());
    // The implementation itself returned success here, so the failure shows up as a transaction
    // error and not as an exception of its own.
    EXPECT_EQ(UNKNOWN_ERROR, noResult.status().transactionError());
    Return<void> failedChain = proxy->interfaceChain([&](const hidl_vec<hidl_string>&) { called = true; });
    EXPECT_FALSE(failedChain.isOk());
    EXPECT_FALSE(called);
    // Has to be reset before the next step: getDebugInfo() returns on skipCallback before it looks
    // at callTwice.
    impl->skipCallback = false;

    // A second call of the result callback is dropped; the first result arrives.
    impl->callTwice = true;
    int results = 0;
    ASSERT_TRUE(proxy->getDebugInfo([&](const DebugInfo& info) {
                         ++results;
                         EXPECT_EQ(1234, info.pid);
                     }).isOk());
    EXPECT_EQ(1, results);

    // An empty callback is not refused: the call is made and its result,
    // with no one to receive it, dropped.
    size_t before = loop->transactionCount();
    Return<void> empty = proxy->interfaceDescriptor(nullptr);
    EXPECT_TRUE(empty.isOk());
    EXPECT_EQ(before + 1, loop->transactionCount());

    // A dead binder: every operation fails with DEAD_OBJECT.
    loop->kill();
    // Wraps one operation as a call without arguments, so that a single loop can put two-way and
    // oneway operations to the same check.
    struct Case {
        const char* what;
        std::function<Return<void>()> call;
    };
    const Case cases[] = {
        {"interfaceChain", [&] { return proxy->interfaceChain([&](const auto&) { called = true; }); }},
        {"interfaceDescriptor",
         [&] { return proxy->interfaceDescriptor([&](const auto&) { called = true; }); }},
        {"getHashChain", [&] { return proxy->getHashChain([&](const auto&) { called = true; }); }},
        {"getDebugInfo", [&] { return proxy->getDebugInfo([&](const auto&) { called = true; }); }},
        {"debug", [&] { return proxy->debug(hidl_handle(), {}); }},
        {"ping", [&] { return proxy->ping(); }},
        {"setHALInstrumentation", [&] { return proxy->setHALInstrumentation(); }},
        {"notifySyspropsChanged", [&] { return proxy->notifySyspropsChanged(); }},
    };
    for (const Case& c : cases) {
        Return<void> ret = c.call();
        // The oneway operations must report the death as well, although they have no reply to wait
        // for.
        EXPECT_TRUE(ret.isDeadObject()) << c.what << ": " << ret.description();
    }
    EXPECT_FALSE(called);
}

// A stub that answers every call with an OK status followed by bytes that
// are not what the proxy expects.
struct GarbageReplies : BHwBinder {
    status_t onTransact(uint32_t, const Parcel&, Parcel* reply, uint32_t,
                        TransactCallback cb) override {
        // The OK status comes first so that the proxy gets past it and fails while reading the
        // result, which is the part under test.
        writeToParcel(Status::ok(), reply);
        // Four bytes stand where the proxy looks for its result, too few for a chain, a string or
        // a DebugInfo.
        reply->writeInt32(0x7fffffff);
        if (cb) cb(*reply);
        return OK;
    }
};

TEST(BpHwBaseTest, MalformedRepliesAreErrorsNotCrashes) {
    sp<LoopbackBinder> loop = new LoopbackBinder(new GarbageReplies());
    sp<BpHwBase> proxy = new BpHwBase(loop);
    bool called = false;
    EXPECT_FALSE(proxy->interfaceChain([&](const auto&) { called = true; }).isOk());
    EXPECT_FALSE(proxy->interfaceDescriptor([&](const auto&) { called = true; }).isOk());
    EXPECT_FALSE(proxy->getHashChain([&](const auto&) { called = true; }).isOk());
    EXPECT_FALSE(proxy->getDebugInfo([&](const auto&) { called = true; }).isOk());
    // One flag serves all four calls: a result that could not be read must not reach the caller's
    // callback.
    EXPECT_FALSE(called);
}

TEST_F(BaseOverLoopbackTest, StubRefusesBadRequests) {
    struct Case {
        const char* what;
        uint32_t code;
        uint32_t flags;
        const char* token;
        // OK has a special meaning in this table: some error is expected, whichever it is. The
        // debug row uses it, and the loop then checks only that the result is not OK.
        status_t expected;
    };
    const Case cases[] = {
        {"wrong token", IBinder::PING_TRANSACTION, 0, "test.other@1.0::IOther", BAD_TYPE},
        {"unknown code", IBinder::FIRST_CALL_TRANSACTION, 0, IBase::descriptor, UNKNOWN_TRANSACTION},
        {"two-way code sent oneway", IBinder::PING_TRANSACTION, IBinder::FLAG_ONEWAY,
         IBase::descriptor, UNKNOWN_ERROR},
        {"oneway code sent two-way", IBinder::SYSPROPS_TRANSACTION, 0, IBase::descriptor,
         UNKNOWN_ERROR},
        {"debug without arguments", IBinder::DEBUG_TRANSACTION, 0, IBase::descriptor, OK},
    };
    for (const Case& c : cases) {
        Parcel data, reply;
        // Only the token is written, so the debug row fails for want of its arguments. The parcels
        // are new for each row and nothing carries over.
        ASSERT_EQ(OK, data.writeInterfaceToken(c.token));
        // Calls the stub directly, without proxy or loopback, so the flags and codes can be ones
        // the proxy would not send, and the stub's own status comes back.
        status_t err = stub->transact(c.code, data, &reply, c.flags, nullptr);
        if (c.expected == OK) {
            EXPECT_NE(OK, err) << c.what;
        } else {
            EXPECT_EQ(c.expected, err) << c.what;
        }
    }
    // An error status is not enough: the refused requests must not have reached the implementation
    // either.
    EXPECT_EQ(0, impl->pings.load());
    std::lock_guard<std::mutex> lock(impl->mLock);
    EXPECT_EQ(0, impl->syspropsCalls);
    EXPECT_EQ(0, impl->debugCalls);
}

TEST_F(BaseOverLoopbackTest, DeathRecipientsLinkAndUnlinkInOrder) {
    // Read before the first link. Other tests in the process may have raised the count, so only
    // its growth is checked.
    size_t poolRequests = ProcessState::self()->threadPoolStartRequests();
    sp<Recipient> first = new Recipient();
    sp<Recipient> second = new Recipient();
    EXPECT_TRUE(proxy->linkToDeath(first, 1));
    EXPECT_TRUE(proxy->linkToDeath(first, 2));
    EXPECT_TRUE(proxy->linkToDeath(second, 3));
    // Linking must ask for a thread pool, since a process needs a thread to receive death notices
    // on.
    EXPECT_LT(poolRequests, ProcessState::self()->threadPoolStartRequests());

    // The oldest link of `first` goes first; `second` stays.
    EXPECT_TRUE(proxy->unlinkToDeath(first));
    loop->kill();
    // Read right after kill() without waiting, so the test relies on the loopback telling the
    // recipients before kill() returns.
    std::vector<Recipient::Death> firstDeaths = first->snapshot();
    std::vector<Recipient::Death> secondDeaths = second->snapshot();
    ASSERT_EQ(1u, firstDeaths.size());
    // The links were (first, 1), (first, 2) and (second, 3). The unlink took away cookie 1, which
    // leaves 2 for `first` and 3 for `second`.
    EXPECT_EQ(2u, firstDeaths[0].cookie);
    // The recipient is told of the proxy it linked to, not of the binder beneath it.
    EXPECT_EQ(static_cast<IBase*>(proxy.get()), firstDeaths[0].who.promote().get());
    ASSERT_EQ(1u, secondDeaths.size());
    EXPECT_EQ(3u, secondDeaths[0].cookie);

    // Still listed after the death: one more unlink finds it, then none.
    EXPECT_FALSE(proxy->unlinkToDeath(first));  // found, the dead binder refuses
    EXPECT_FALSE(proxy->unlinkToDeath(first));  // nothing left
}

TEST_F(BaseOverLoopbackTest, RefusedLinkStaysListedAndRecipientsAreWeak) {
    // The setting lasts until it is changed, so it goes back to OK before the next recipient is
    // linked.
    loop->failLinksWith(BAD_VALUE);
    sp<Recipient> refused = new Recipient();
    EXPECT_FALSE(proxy->linkToDeath(refused, 9));
    loop->failLinksWith(OK);

    sp<Recipient> gone = new Recipient();
    wp<Recipient> goneWeak = gone;
    EXPECT_TRUE(proxy->linkToDeath(gone, 5));
    // Drops the only strong reference the test holds; if the link held another, the promotion
    // below would succeed.
    gone.clear();
    // The link keeps no strong reference to the client's recipient.
    EXPECT_EQ(nullptr, goneWeak.promote());

    loop->kill();  // the dead recipient is not told, and nothing breaks
    // The binder refused this link, so the death is not reported to it even though the proxy still
    // lists it.
    EXPECT_TRUE(refused->snapshot().empty());
    // The refused link is still in the list: unlinking finds and drops it.
    EXPECT_FALSE(proxy->unlinkToDeath(refused));
    EXPECT_FALSE(proxy->unlinkToDeath(refused));
}

TEST(DeathRecipientAdapterTest, PassesTheDeathOnWhileTheRecipientLives) {
    sp<Recipient> recipient = new Recipient();
    sp<IBase> object = new Plain();
    // Used without a proxy or binder, so the adapter's part is tested alone: it turns binderDied()
    // into serviceDied() with the stored cookie and object.
    sp<hidl_binder_death_recipient> adapter = new hidl_binder_death_recipient(recipient, 77, object);
    EXPECT_EQ(recipient.get(), adapter->getRecipient().unsafe_get());
    // The binder argument may be null here, since the object reported is the one given to the
    // constructor.
    adapter->binderDied(nullptr);
    ASSERT_EQ(1u, recipient->snapshot().size());
    EXPECT_EQ(77u, recipient->snapshot()[0].cookie);
    EXPECT_EQ(object.get(), recipient->snapshot()[0].who.promote().get());

    // Neither the recipient nor the object is kept alive by the adapter.
    wp<Recipient> weakRecipient = recipient;
    wp<IBase> weakObject = object;
    // These are the last strong references: the deaths recorded above hold the object weakly, so
    // only the adapter could still keep either alive.
    recipient.clear();
    object.clear();
    EXPECT_EQ(nullptr, weakRecipient.promote());
    EXPECT_EQ(nullptr, weakObject.promote());
    adapter->binderDied(nullptr);  // nobody to tell
}

}  // namespace
}  // namespace hardware
}  // namespace android
