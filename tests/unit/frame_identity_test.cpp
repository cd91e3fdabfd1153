// Identity and base-interface defaults of every interface class, and
// isRemote on implementations, wrappers and proxies.
#include <gtest/gtest.h>
#include <hidl/HidlPassthroughSupport.h>
#include <utils/misc.h>

#include <set>

#include "AllImpls.h"

namespace fptest {
namespace {

using ::android::hardware::hidl_array;
using ::android::hardware::hidl_string;
using ::android::hidl::base::V1_0::DebugInfo;
using ::android::hidl::base::V1_0::IBase;

constexpr char kPackage[] = "vendor.orvane.hardware.interfaces.biometrics.fingerprint@2.1";

// The published hash of android.hidl.base@1.0::IBase.
const uint8_t kBaseHash[32] = {0xec, 0x7f, 0xd7, 0x9e, 0xd0, 0x2d, 0xfa, 0x85, 0xbc, 0x49, 0x94,
                               0x26, 0xad, 0xae, 0x3e, 0xbe, 0x23, 0xef, 0x05, 0x24, 0xf3, 0xcd,
                               0x69, 0x57, 0x13, 0x93, 0x24, 0xb8, 0x3b, 0x18, 0xca, 0x4c};

template <typename I>
class IdentityTest : public ::testing::Test {
protected:
    sp<I> impl = new typename ImplFor<I>::type();
};
TYPED_TEST_SUITE(IdentityTest, AllInterfaces);

TYPED_TEST(IdentityTest, DescriptorIsPackageAndName) {
    const std::string descriptor = TypeParam::descriptor;
    const std::string name = frame::Traits<TypeParam>::name;
    EXPECT_EQ(descriptor, std::string(kPackage) + "::" + name);
    EXPECT_EQ(descriptor.substr(descriptor.rfind("::") + 2), name);
}

TYPED_TEST(IdentityTest, InterfaceChainIsOwnDescriptorThenBase) {
    int calls = 0;
    auto ret = this->impl->interfaceChain([&](const hidl_vec<hidl_string>& chain) {
        ++calls;
        ASSERT_EQ(chain.size(), 2u);
        EXPECT_EQ(std::string(chain[0]), TypeParam::descriptor);
        EXPECT_EQ(std::string(chain[1]), IBase::descriptor);
    });
    EXPECT_TRUE(ret.isOk());
    EXPECT_EQ(calls, 1);

    hidl_string descriptor;
    EXPECT_TRUE(
            this->impl->interfaceDescriptor([&](const hidl_string& d) { descriptor = d; }).isOk());
    EXPECT_EQ(std::string(descriptor), TypeParam::descriptor);
}

TYPED_TEST(IdentityTest, HashChainIsOwnHashThenPublishedBaseHash) {
    std::vector<hidl_array<uint8_t, 32>> first, second;
    for (auto* out : {&first, &second}) {
        EXPECT_TRUE(this->impl
                            ->getHashChain([&](const hidl_vec<hidl_array<uint8_t, 32>>& chain) {
                                *out = std::vector<hidl_array<uint8_t, 32>>(chain.begin(),
                                                                            chain.end());
                            })
                            .isOk());
    }
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first, second) << "the hash chain is the same on every call";
    EXPECT_EQ(first[1], (hidl_array<uint8_t, 32>(kBaseHash)));
    EXPECT_NE(first[0], first[1]);
}

TYPED_TEST(IdentityTest, DebugInfoIsFixed) {
    DebugInfo info{};
    int calls = 0;
    EXPECT_TRUE(this->impl
                        ->getDebugInfo([&](const DebugInfo& i) {
                            info = i;
                            ++calls;
                        })
                        .isOk());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(info.pid, -1);
    EXPECT_EQ(info.ptr, 0u);
    EXPECT_EQ(info.arch, DebugInfo::Architecture::IS_64BIT);
}

// An implementation's defaults given an empty result callback answer
// nothing and return, instead of calling it.
TYPED_TEST(IdentityTest, DefaultsGivenAnEmptyCallbackReturn) {
    EXPECT_TRUE(this->impl->interfaceChain(nullptr).isOk());
    EXPECT_TRUE(this->impl->interfaceDescriptor(nullptr).isOk());
    EXPECT_TRUE(this->impl->getHashChain(nullptr).isOk());
    EXPECT_TRUE(this->impl->getDebugInfo(nullptr).isOk());
}

struct NeverCalledRecipient : ::android::hardware::hidl_death_recipient {
    std::atomic<int> deaths{0};
    void serviceDied(uint64_t, const wp<IBase>&) override { ++deaths; }
};

TYPED_TEST(IdentityTest, DefaultsAnswerAndDoNothing) {
    sp<NeverCalledRecipient> recipient = new NeverCalledRecipient();
    for (uint64_t cookie : {0ull, 42ull, ~0ull}) {
        EXPECT_TRUE(this->impl->linkToDeath(recipient, cookie));
        EXPECT_FALSE(this->impl->linkToDeath(nullptr, cookie));
    }
    EXPECT_TRUE(this->impl->unlinkToDeath(recipient)) << "also for a recipient never linked";
    EXPECT_FALSE(this->impl->unlinkToDeath(nullptr));
    EXPECT_EQ(recipient->deaths, 0);

    EXPECT_TRUE(this->impl->ping().isOk());
    EXPECT_TRUE(this->impl->setHALInstrumentation().isOk());
    EXPECT_TRUE(this->impl->debug(::android::hardware::hidl_handle(), {}).isOk());
}

std::atomic<int> gSyspropReports{0};
void countSyspropReport() { ++gSyspropReports; }

// Registers the counter once per program: the registry has no removal, and
// every instantiation of a typed test would have a function-local static of
// its own.
void countSyspropReports() {
    static const bool registered = [] {
        ::android::add_sysprop_change_callback(countSyspropReport, 0);
        return true;
    }();
    (void)registered;
}

TYPED_TEST(IdentityTest, NotifySyspropsChangedReportsOnce) {
    countSyspropReports();
    const int before = gSyspropReports;
    EXPECT_TRUE(this->impl->notifySyspropsChanged().isOk());
    EXPECT_EQ(gSyspropReports, before + 1);
}

TYPED_TEST(IdentityTest, OnlyProxiesAreRemote) {
    EXPECT_FALSE(this->impl->isRemote());
    sp<TypeParam> wrapped = ::android::hardware::details::wrapPassthrough(this->impl);
    ASSERT_NE(wrapped, nullptr);
    EXPECT_NE(wrapped.get(), this->impl.get());
    EXPECT_FALSE(wrapped->isRemote());
    sp<TypeParam> proxy = remoteOf(this->impl);
    ASSERT_NE(proxy, nullptr);
    EXPECT_TRUE(proxy->isRemote());
}

// The own hashes of all interfaces differ from each other.
TEST(IdentityHashes, OwnHashesAreDistinct) {
    std::set<std::vector<uint8_t>> hashes;
    forEachInterface([&](const char* /*name*/, const uint8_t* hash) {
        hashes.insert(std::vector<uint8_t>(hash, hash + 32));
    });
    EXPECT_EQ(hashes.size(), kInterfaceCount);
}

}  // namespace
}  // namespace fptest
