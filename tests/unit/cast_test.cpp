// Interface identity checks and conversions of the runtime: canCastInterface,
// castInterface, getDescriptor, wrapPassthroughInternal, interfacesEqual, for
// local objects and for remote ones (a proxy over a loopback binder).
#include <android/hidl/base/1.0/BnHwBase.h>
#include <android/hidl/base/1.0/BpHwBase.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/Static.h>
#include <hwbinder/LoopbackBinder.h>

#include <gtest/gtest.h>

#include <atomic>

#include "LogCapture.h"

namespace android {
namespace hardware {
namespace {

using ::android::hidl::base::V1_0::BnHwBase;
using ::android::hidl::base::V1_0::BpHwBase;
using ::android::hidl::base::V1_0::IBase;
using test::LogCapture;

// A child interface of IBase, as an interface library declares one.
struct IFoo : IBase {
    static const char* descriptor;
    Return<void> interfaceChain(interfaceChain_cb cb) override {
        // Counts how often the object is really asked, which separates answers found through the
        // chain from answers given without it.
        chainCalls.fetch_add(1);
        cb({descriptor, IBase::descriptor});
        return Void();
    }
    Return<void> interfaceDescriptor(interfaceDescriptor_cb cb) override {
        cb(descriptor);
        return Void();
    }
    std::atomic<int> chainCalls{0};
};
const char* IFoo::descriptor = "test.foo@1.0::IFoo";

// Its proxy: the base operations over the remote binder.
struct BpFoo : BpInterface<IFoo> {
    explicit BpFoo(const sp<IBinder>& binder) : BpInterface<IFoo>(binder) {}
    bool isRemote() const override { return true; }
    Return<void> interfaceChain(interfaceChain_cb cb) override {
        // BpFoo does not derive from BpHwBase, so it borrows that class's static function and
        // passes itself as the proxy to call through.
        return BpHwBase::_hidl_interfaceChain(this, nullptr, cb);
    }
    Return<void> interfaceDescriptor(interfaceDescriptor_cb cb) override {
        return BpHwBase::_hidl_interfaceDescriptor(this, nullptr, cb);
    }
};

// An object whose identity calls fail, as a proxy's do when the peer died.
struct Failing : IBase {
    // The callback is not run on failure, so a caller has to look at the returned status instead
    // of counting on the callback having filled something in.
    Return<void> interfaceChain(interfaceChain_cb) override { return Status::fromStatusT(DEAD_OBJECT); }
    Return<void> interfaceDescriptor(interfaceDescriptor_cb) override {
        return Status::fromStatusT(DEAD_OBJECT);
    }
};

// Overrides nothing, so it identifies itself as IBase alone and a cast to IFoo must find no match.
struct Plain : IBase {};

// A call on the result goes from the proxy through the loopback binder to the stub and on to impl.
// Each use builds a new binder, so two results for the same impl do not share one. loopOut gives
// the test that binder, to compare it or to kill it.
sp<IBase> remoteOf(const sp<IBase>& impl, sp<LoopbackBinder>* loopOut = nullptr) {
    sp<LoopbackBinder> loop = new LoopbackBinder(new BnHwBase(impl));
    if (loopOut != nullptr) *loopOut = loop;
    return new BpHwBase(loop);
}

TEST(CanCastInterfaceTest, LocalObjects) {
    sp<IFoo> foo = new IFoo();
    struct Case {
        const char* castTo;
        bool expected;
        int chainCalls;  // IBase never needs to ask the object
    };
    // The whole name has to match: IFo is a prefix of IFoo and still gives false. A mismatch is an
    // OK return holding false, not an error.
    const Case cases[] = {
        {"android.hidl.base@1.0::IBase", true, 0},
        {"test.foo@1.0::IFoo", true, 1},
        {"test.bar@1.0::IBar", false, 1},
        {"test.foo@1.0::IFo", false, 1},
    };
    for (const Case& c : cases) {
        // All cases share one object, so the count has to start again from zero for each.
        foo->chainCalls = 0;
        Return<bool> ret = details::canCastInterface(foo.get(), c.castTo);
        ASSERT_TRUE(ret.isOk()) << c.castTo;
        EXPECT_EQ(c.expected, static_cast<bool>(ret)) << c.castTo;
        EXPECT_EQ(c.chainCalls, foo->chainCalls.load()) << c.castTo;
    }
    // A null object is answered with false instead of being asked for its chain.
    EXPECT_FALSE(static_cast<bool>(details::canCastInterface(nullptr, IFoo::descriptor)));
}

TEST(CanCastInterfaceTest, RemoteObjectAsksItsChainOverTheBinder) {
    sp<IFoo> foo = new IFoo();
    sp<IBase> remote = remoteOf(foo);
    Return<bool> yes = details::canCastInterface(remote.get(), IFoo::descriptor);
    ASSERT_TRUE(yes.isOk());
    EXPECT_TRUE(yes);
    // The count rises on the object behind the binder, so the question did travel there, and only
    // once.
    EXPECT_EQ(1, foo->chainCalls.load());
    EXPECT_FALSE(details::canCastInterface(remote.get(), "test.bar@1.0::IBar"));
}

TEST(CanCastInterfaceTest, FailedChainIsAFailedReturnLoggedOnRequest) {
    sp<IBase> failing = new Failing();
    for (bool emitError : {false, true}) {
        // Created anew in each round, so a message logged in one round cannot satisfy the check in
        // the other.
        LogCapture capture;
        Return<bool> ret = details::canCastInterface(failing.get(), IFoo::descriptor, emitError);
        ASSERT_FALSE(ret.isOk());
        EXPECT_TRUE(ret.isDeadObject());
        // emitError decides only whether the failure is logged; the returned status is a failure
        // either way.
        EXPECT_EQ(emitError, capture.contains("interfaceChain failed")) << emitError;
    }
    // IBase is answered without asking, so nothing can fail.
    EXPECT_TRUE(details::canCastInterface(failing.get(), IBase::descriptor).isOk());
}

TEST(CastInterfaceTest, AllPaths) {
    using details::castInterface;
    sp<IFoo> foo = new IFoo();

    // Null in gives null out with an OK status, even with emitError set.
    Return<sp<IFoo>> null = castInterface<IFoo, IBase, BpFoo>(nullptr, IFoo::descriptor, true);
    ASSERT_TRUE(null.isOk());
    EXPECT_EQ(nullptr, static_cast<sp<IFoo>>(null));

    Return<sp<IFoo>> local = castInterface<IFoo, IBase, BpFoo>(foo, IFoo::descriptor, true);
    ASSERT_TRUE(local.isOk());
    // A local object needs no proxy, so the cast gives back the same object.
    EXPECT_EQ(foo.get(), static_cast<sp<IFoo>>(local).get());

    // An object of another type is not an error: the chain call succeeded and merely lacks IFoo,
    // so the result is an OK null.
    Return<sp<IFoo>> other =
        castInterface<IFoo, IBase, BpFoo>(new Plain(), IFoo::descriptor, true);
    ASSERT_TRUE(other.isOk());
    EXPECT_EQ(nullptr, static_cast<sp<IFoo>>(other));

    // Remote: a new proxy of the child type over the same binder, each time.
    sp<LoopbackBinder> loop;
    sp<IBase> remote = remoteOf(foo, &loop);
    sp<IFoo> p1 = castInterface<IFoo, IBase, BpFoo>(remote, IFoo::descriptor, true);
    sp<IFoo> p2 = castInterface<IFoo, IBase, BpFoo>(remote, IFoo::descriptor, true);
    ASSERT_NE(nullptr, p1);
    ASSERT_NE(nullptr, p2);
    EXPECT_NE(p1.get(), p2.get());
    EXPECT_NE(remote.get(), static_cast<IBase*>(p1.get()));
    EXPECT_TRUE(p1->isRemote());
    // The static_cast holds because the remote path of castInterface builds a BpFoo. The binder
    // below it is the very one the original proxy uses, so no extra layer is added.
    EXPECT_EQ(loop.get(), IInterface::asBinder(static_cast<BpFoo*>(p1.get())).get());

    // A failed check: its status with emitError, null without.
    sp<IBase> failing = new Failing();
    Return<sp<IFoo>> failed = castInterface<IFoo, IBase, BpFoo>(failing, IFoo::descriptor, true);
    EXPECT_FALSE(failed.isOk());
    EXPECT_TRUE(failed.isDeadObject());
    // Without emitError a failed check looks the same as an object of another type: an OK status
    // and a null pointer. Callers that need to tell the two apart must pass true.
    Return<sp<IFoo>> quiet = castInterface<IFoo, IBase, BpFoo>(failing, IFoo::descriptor, false);
    ASSERT_TRUE(quiet.isOk());
    EXPECT_EQ(nullptr, static_cast<sp<IFoo>>(quiet));

    // A dead remote object fails the same way.
    loop->kill();
    Return<sp<IFoo>> dead = castInterface<IFoo, IBase, BpFoo>(remote, IFoo::descriptor, true);
    EXPECT_TRUE(dead.isDeadObject());
}

TEST(GetDescriptorTest, LocalRemoteAndFailing) {
    sp<IFoo> foo = new IFoo();
    EXPECT_EQ("test.foo@1.0::IFoo", details::getDescriptor(foo.get()));
    EXPECT_EQ("android.hidl.base@1.0::IBase", details::getDescriptor(sp<IBase>(new Plain()).get()));
    sp<LoopbackBinder> loop;
    sp<IBase> remote = remoteOf(foo, &loop);
    // The proxy is a BpHwBase, yet the name is IFoo's, because the descriptor is asked of the
    // object across the binder and not taken from the proxy's own type.
    EXPECT_EQ("test.foo@1.0::IFoo", details::getDescriptor(remote.get()));
    loop->kill();
    EXPECT_EQ("", details::getDescriptor(remote.get()));
    EXPECT_EQ("", details::getDescriptor(sp<IBase>(new Failing()).get()));
    EXPECT_EQ("", details::getDescriptor(nullptr));
}

// A passthrough wrapper for the test: remembers what it wraps.
struct BsFoo : IFoo {
    explicit BsFoo(sp<IFoo> impl) : impl(impl) {}
    sp<IFoo> impl;
};

class WrapPassthroughTest : public ::testing::Test {
protected:
    // The constructor map is shared by the whole process. The factories capture the fixture, so an
    // entry left behind would refer to a destroyed object in later tests.
    void TearDown() override { details::getBsConstructorMap().erase(IFoo::descriptor); }
    // Stays null as long as the recording factory has not run.
    std::atomic<void*> factoryArgument{nullptr};
};

TEST_F(WrapPassthroughTest, UsesTheFactoryUnderTheObjectsDescriptor) {
    // The factory gets an untyped pointer and casts it straight to IFoo, so the address passed in
    // must be the one that an IFoo pointer to the object holds. The check on factoryArgument below
    // pins this.
    details::getBsConstructorMap().set(IFoo::descriptor, [this](void* ptr) -> sp<IBase> {
        factoryArgument = ptr;
        return new BsFoo(static_cast<IFoo*>(ptr));
    });
    sp<IFoo> foo = new IFoo();
    sp<IBase> wrapped = details::wrapPassthroughInternal(foo);
    ASSERT_NE(nullptr, wrapped);
    EXPECT_EQ(static_cast<void*>(foo.get()), factoryArgument.load());
    // Valid because the factory registered above is the one that made this object.
    auto* wrapper = static_cast<BsFoo*>(wrapped.get());
    EXPECT_EQ(foo.get(), wrapper->impl.get());
    // The typed form gives the same kind of object.
    sp<IFoo> typed = details::wrapPassthrough<IFoo>(foo);
    ASSERT_NE(nullptr, typed);
    EXPECT_NE(typed.get(), wrapped.get());

    // A factory that makes nothing.
    details::getBsConstructorMap().set(IFoo::descriptor, [](void*) -> sp<IBase> { return nullptr; });
    EXPECT_EQ(nullptr, details::wrapPassthroughInternal(foo));
}

TEST_F(WrapPassthroughTest, NullRemoteAndUnregistered) {
    // Registered so that the results below come from the rules for null, remote and unregistered
    // objects, and not from an empty map.
    details::getBsConstructorMap().set(IFoo::descriptor, [this](void* ptr) -> sp<IBase> {
        factoryArgument = ptr;
        return new BsFoo(static_cast<IFoo*>(ptr));
    });
    EXPECT_EQ(nullptr, details::wrapPassthroughInternal(nullptr));

    sp<IBase> remote = remoteOf(new IFoo());
    // A remote object is returned as it is, although a factory for its descriptor is registered.
    EXPECT_EQ(remote.get(), details::wrapPassthroughInternal(remote).get());

    // No factory under IBase's descriptor, nor for an object whose
    // descriptor cannot be obtained.
    EXPECT_EQ(nullptr, details::wrapPassthroughInternal(new Plain()));
    EXPECT_EQ(nullptr, details::wrapPassthroughInternal(new Failing()));
    EXPECT_EQ(nullptr, factoryArgument.load());
}

TEST(InterfacesEqualTest, ByObjectOrRemoteBinder) {
    sp<IBase> a = new IFoo();
    sp<IBase> b = new IFoo();
    sp<LoopbackBinder> loop = new LoopbackBinder(new BnHwBase(a));
    sp<IBase> proxy1 = new BpHwBase(loop);
    sp<IBase> proxy2 = new BpHwBase(loop);
    // Reaches the same object a, but through a loopback binder of its own.
    sp<IBase> otherProxy = remoteOf(a);

    struct Case {
        const char* what;
        sp<IBase> left;
        sp<IBase> right;
        bool equal;
    };
    // Remote objects are compared by their binder and not by what lies behind it: proxy1 and
    // otherProxy both lead to a and still differ. A local object and its proxy differ as well.
    const Case cases[] = {
        {"same local", a, a, true},
        {"two locals", a, b, false},
        {"two proxies, one binder", proxy1, proxy2, true},
        {"two proxies, two binders", proxy1, otherProxy, false},
        {"local and its proxy", a, proxy1, false},
        {"null and null", nullptr, nullptr, true},
        {"null and local", nullptr, a, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.equal, interfacesEqual(c.left, c.right)) << c.what;
        // The swapped order checks that the comparison is symmetric, which matters for the pairs
        // that mix null, local and remote.
        EXPECT_EQ(c.equal, interfacesEqual(c.right, c.left)) << c.what;
    }
}

}  // namespace
}  // namespace hardware
}  // namespace android
