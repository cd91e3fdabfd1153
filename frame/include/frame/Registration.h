// The stub and passthrough factories that the library enters into the
// runtime's two factory maps while it is loaded, under each interface's
// descriptor, and erases again when it is unloaded.
#pragma once

#include <frame/Common.h>
#include <hidl/Static.h>

namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::frame {

// Given the address of a live I, a new server stub over it (the stub takes
// its own strong reference). Nothing about the address is checked.
template <typename I>
::android::sp<::android::hardware::IBinder> makeStub(void* iface) {
    ::android::sp<I> impl(static_cast<I*>(iface));
    return new typename Traits<I>::Stub(impl);
}

// Given the address of a live I, a new passthrough wrapper around it.
template <typename I>
::android::sp<::android::hidl::base::V1_0::IBase> makePassthrough(void* iface) {
    ::android::sp<I> impl(static_cast<I*>(iface));
    return new typename Traits<I>::Passthrough(impl);
}

// Enters both factories (stub map first), replacing whatever is there.
template <typename I>
void loadFactories() {
    ::android::hardware::details::getBnConstructorMap().set(
        std::string(I::descriptor), std::function<::android::sp<::android::hardware::IBinder>(void*)>(
                                        &makeStub<I>));
    ::android::hardware::details::getBsConstructorMap().set(
        std::string(I::descriptor),
        std::function<::android::sp<::android::hidl::base::V1_0::IBase>(void*)>(&makePassthrough<I>));
}

// Erases both entries (stub map first), whoever entered them.
template <typename I>
void unloadFactories() {
    ::android::hardware::details::getBnConstructorMap().erase(std::string(I::descriptor));
    ::android::hardware::details::getBsConstructorMap().erase(std::string(I::descriptor));
}

}  // namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::frame

// The load and unload routines of interface I, the ORDER-th of the package
// (1-based, in the order of the interface table). They run when the library
// is loaded and unloaded: loads in table order, before any other code of the
// library can be called; unloads in the reverse order.
#define FP_REGISTER_FACTORIES(I, ORDER)                                                        \
    __attribute__((constructor(1000 + ORDER))) static void fp_load_##I() {                     \
        ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::frame::         \
            loadFactories<::vendor::orvane::hardware::interfaces::biometrics::fingerprint::    \
                              V2_1::I>();                                                      \
    }                                                                                          \
    __attribute__((destructor(1000 + ORDER))) static void fp_unload_##I() {                    \
        ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::frame::         \
            unloadFactories<::vendor::orvane::hardware::interfaces::biometrics::fingerprint::  \
                                V2_1::I>();                                                    \
    }
