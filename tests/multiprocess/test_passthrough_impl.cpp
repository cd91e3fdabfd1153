// An in-process implementation library for the lookup tests:
// "test.passthrough@1.0-impl.so" with HIDL_FETCH_ITest.
#include <android/hidl/base/1.0/IBase.h>

using ::android::hardware::hidl_string;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hidl::base::V1_0::IBase;

namespace {

// Supplies an implementation that a lookup loads into its own process, with HIDL_FETCH_ITest as
// the entry point that creates the object.
struct PassthroughTest : public IBase {
    Return<void> interfaceChain(interfaceChain_cb cb) override {
        cb({hidl_string("test.passthrough@1.0::ITest"), hidl_string(IBase::descriptor)});
        return Void();
    }
    Return<void> interfaceDescriptor(interfaceDescriptor_cb cb) override {
        cb(hidl_string("test.passthrough@1.0::ITest"));
        return Void();
    }
};

}  // namespace

// Null for any instance but "default". The object is returned as a raw pointer, so the caller has
// to take a reference.
extern "C" IBase* HIDL_FETCH_ITest(const char* instance) {
    if (std::string(instance) != "default") return nullptr;
    return new PassthroughTest();
}
