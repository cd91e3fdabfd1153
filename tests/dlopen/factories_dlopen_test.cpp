// Loading the interface library enters every interface's stub and
// passthrough factory into the runtime's maps; unloading erases them. This
// program links only the platform, so the library's load and unload are the
// test's dlopen and dlclose.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <hidl/Static.h>

namespace {

using ::android::hardware::details::getBnConstructorMap;
using ::android::hardware::details::getBsConstructorMap;

const char* const kDescriptors[] = {
        "vendor.orvane.hardware.interfaces.biometrics.fingerprint@2.1::IOrvaneFingerprintDaemon",
        "vendor.orvane.hardware.interfaces.biometrics.fingerprint@2.1::"
        "IOrvaneFingerprintDaemonCallback",
};

size_t entries() {
    size_t n = 0;
    for (const char* d : kDescriptors) {
        if (getBnConstructorMap().get(d, nullptr)) ++n;
        if (getBsConstructorMap().get(d, nullptr)) ++n;
    }
    return n;
}

TEST(FactoryRegistration, LoadEntersAndUnloadErasesEveryFactory) {
    ASSERT_EQ(entries(), 0u);
    for (int round = 0; round < 2; ++round) {
        void* lib = dlopen(FP_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        EXPECT_EQ(entries(), 2 * std::size(kDescriptors));
        ASSERT_EQ(dlclose(lib), 0);
        EXPECT_EQ(entries(), 0u) << "unloading left entries behind";
    }
}

TEST(FactoryRegistration, UnloadErasesEntriesOthersEnteredUnderTheDescriptors) {
    void* lib = dlopen(FP_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    getBnConstructorMap().set(kDescriptors[0],
                              std::function<android::sp<android::hardware::IBinder>(void*)>(
                                      [](void*) { return nullptr; }));
    ASSERT_EQ(dlclose(lib), 0);
    EXPECT_EQ(entries(), 0u);
}

}  // namespace
