// Casting, lookup and registration of every interface inside one process
// (no broker reachable): across processes they are covered by the
// multi-process tests.
#include <gtest/gtest.h>
#include <hidl/ServiceManagement.h>
#include <hwbinder/IInterface.h>
#include <stdlib.h>

#include "AllImpls.h"

namespace fptest {
namespace {

using ::android::hardware::IInterface;
using ::android::hidl::base::V1_0::IBase;

// No broker is reachable from this test program.
const bool kNoBroker = [] {
    // Runs while globals are initialised, before any test body. The last argument replaces a value
    // inherited from the environment, so a broker running on the host is not picked up.
    setenv("HWBINDER_SOCKET", "/nonexistent/hwbinder/socket", 1);
    // Removes an inherited path for the same reason: the result must not depend on the caller's
    // environment.
    unsetenv("HIDL_PASSTHROUGH_PATH");
    return true;
}();

// The suite is built once per interface in AllInterfaces. Impl and Proxy are looked up from the
// interface type, so one test body serves them all.
template <typename I>
class LookupTest : public ::testing::Test {
protected:
    using Impl = typename ImplFor<I>::type;
    using Proxy = typename frame::Traits<I>::Proxy;
    // Googletest constructs a new fixture for each test, so each one starts with its own
    // implementation object.
    sp<Impl> impl = new Impl();
};
TYPED_TEST_SUITE(LookupTest, AllInterfaces);

TYPED_TEST(LookupTest, CastingANullReferenceGivesNull) {
    // A null input is a successful cast to null, not an error, so asking for errors must change
    // nothing.
    for (bool emitError : {false, true}) {
        Return<sp<TypeParam>> fromBase = TypeParam::castFrom(sp<IBase>(), emitError);
        ASSERT_TRUE(fromBase.isOk());
        EXPECT_EQ(static_cast<sp<TypeParam>>(fromBase), nullptr);
        Return<sp<TypeParam>> fromSelf = TypeParam::castFrom(sp<TypeParam>(), emitError);
        ASSERT_TRUE(fromSelf.isOk());
        EXPECT_EQ(static_cast<sp<TypeParam>>(fromSelf), nullptr);
    }
}

TYPED_TEST(LookupTest, ALocalObjectCastsToItselfOrToNull) {
    sp<TypeParam> self = TypeParam::castFrom(sp<IBase>(this->impl));
    // The pointers are compared as TypeParam because converting between base classes may change
    // the address.
    EXPECT_EQ(self.get(), static_cast<TypeParam*>(this->impl.get()));
    sp<TypeParam> same = TypeParam::castFrom(sp<TypeParam>(this->impl));
    EXPECT_EQ(same.get(), static_cast<TypeParam*>(this->impl.get()));

    // An object of another interface of the package is not one of these.
    sp<IBase> other = std::is_same<TypeParam, IOrvaneFingerprintDaemon>::value
                              ? sp<IBase>(new RecordingCallback())
                              : sp<IBase>(new RecordingDaemon());
    // A mismatch is an answer, not a failed check: the result is ok and null even with emitError
    // true.
    Return<sp<TypeParam>> refused = TypeParam::castFrom(other, true);
    ASSERT_TRUE(refused.isOk());
    EXPECT_EQ(static_cast<sp<TypeParam>>(refused), nullptr);

    // IBase casts to IBase.
    sp<IBase> base = IBase::castFrom(sp<IBase>(this->impl));
    EXPECT_EQ(base.get(), static_cast<IBase*>(this->impl.get()));
}

TYPED_TEST(LookupTest, ARemoteObjectCastsToANewProxyEachTime) {
    // Filled in by remoteOf, so the test can check which binder the proxies wrap.
    sp<LoopbackBinder> binder;
    sp<TypeParam> remote = remoteOf<TypeParam>(sp<TypeParam>(this->impl), &binder);
    ASSERT_NE(remote, nullptr);
    sp<IBase> asBase = remote;
    sp<TypeParam> first = TypeParam::castFrom(asBase);
    sp<TypeParam> second = TypeParam::castFrom(asBase);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Two casts of one reference give two proxies, both distinct from the original. Code must
    // therefore compare the underlying binders, as done below, and not proxy pointers, to tell
    // whether two references name the same object.
    EXPECT_NE(first, second);
    EXPECT_NE(first, remote);
    EXPECT_TRUE(first->isRemote());
    // isRemote alone would not show the class, so the dynamic cast checks that it is this
    // interface's own proxy.
    EXPECT_NE(dynamic_cast<typename TestFixture::Proxy*>(first.get()), nullptr);
    EXPECT_EQ(IInterface::asBinder(dynamic_cast<IInterface*>(first.get())), binder);
    EXPECT_EQ(IInterface::asBinder(dynamic_cast<IInterface*>(second.get())), binder);

    // A remote object that is not one of these gives null.
    sp<IBase> foreign =
            std::is_same<TypeParam, IOrvaneFingerprintDaemon>::value
                    ? sp<IBase>(remoteOf<IOrvaneFingerprintDaemonCallback>(new RecordingCallback()))
                    : sp<IBase>(remoteOf<IOrvaneFingerprintDaemon>(new RecordingDaemon()));
    EXPECT_EQ(static_cast<sp<TypeParam>>(TypeParam::castFrom(foreign)), nullptr);
}

TYPED_TEST(LookupTest, AFailedCastCheckIsReportedOnlyWhenAskedFor) {
    sp<LoopbackBinder> binder;
    sp<IBase> remote = remoteOf<TypeParam>(sp<TypeParam>(this->impl), &binder);
    // Killed before the cast, so the remote object can no longer be asked what it implements.
    // Without emitError that looks the same as a mismatch, ok and null; with it the caller gets
    // DEAD_OBJECT.
    binder->kill();
    Return<sp<TypeParam>> quiet = TypeParam::castFrom(remote, false);
    ASSERT_TRUE(quiet.isOk());
    EXPECT_EQ(static_cast<sp<TypeParam>>(quiet), nullptr);
    Return<sp<TypeParam>> loud = TypeParam::castFrom(remote, true);
    ASSERT_FALSE(loud.isOk());
    EXPECT_EQ(loud.status().transactionError(), ::android::DEAD_OBJECT);
}

TYPED_TEST(LookupTest, WithoutAServiceManagerNothingIsFoundOrRegistered) {
    // Uses the constant whose initialiser set up the environment.
    ASSERT_TRUE(kNoBroker);
    EXPECT_EQ(TypeParam::tryGetService("default"), nullptr);
    EXPECT_EQ(TypeParam::getService("default"), nullptr)
            << "getService stops waiting when there is no service manager";
    EXPECT_EQ(TypeParam::tryGetService("default", true), nullptr);

    // The explicit length keeps all nine characters, including the embedded NUL; built from the
    // plain literal, the string would end after "fp".
    const std::string name = std::string("fp\0hidden", 9);
    EXPECT_EQ(this->impl->registerAsService(name), ::android::INVALID_OPERATION);
    auto reports = ::android::hardware::details::registrationReports();
    ASSERT_FALSE(reports.empty()) << "the registration is reported all the same";
    // The newest report is the one made by the call above, even if earlier tests in this process
    // left others.
    EXPECT_EQ(reports.back().packageName,
              "vendor.orvane.hardware.interfaces.biometrics.fingerprint@2.1");
    EXPECT_EQ(reports.back().interfaceName, frame::Traits<TypeParam>::name);
    // Compares all nine characters, so a name cut at the NUL on its way to the report would fail.
    EXPECT_EQ(reports.back().instanceName, name);

    EXPECT_FALSE(TypeParam::registerForNotifications("default", nullptr));
}

}  // namespace
}  // namespace fptest
