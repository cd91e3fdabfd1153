// The answers every interface class gives to the base interface unless an
// implementation overrides them: its identity (descriptor, interface chain,
// hash chain), fixed debug information and harmless defaults.
//
// Each runs on the caller's thread, calls the result callback exactly once
// with a value built for that one call, and returns OK.
#pragma once

#include <frame/Common.h>

namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::frame {

using ::android::hidl::base::V1_0::DebugInfo;
using ::android::hidl::base::V1_0::IBase;

// Process id -1, object address 0, a 64-bit process: the same for every interface.
extern const DebugInfo kDefaultDebugInfo;

template <typename I>
::android::hardware::Return<void> defaultInterfaceChain(const IBase::interfaceChain_cb& cb) {
    using ::android::hardware::hidl_string;
    if (!cb) return ::android::hardware::Void();  // nothing to answer to
    cb(::android::hardware::hidl_vec<hidl_string>{hidl_string(I::descriptor),
                                                   hidl_string(IBase::descriptor)});
    return ::android::hardware::Void();
}

template <typename I>
::android::hardware::Return<void> defaultInterfaceDescriptor(
    const IBase::interfaceDescriptor_cb& cb) {
    if (cb) cb(::android::hardware::hidl_string(I::descriptor));
    return ::android::hardware::Void();
}

template <typename I>
::android::hardware::Return<void> defaultHashChain(const IBase::getHashChain_cb& cb) {
    using Hash = ::android::hardware::hidl_array<uint8_t, 32>;
    if (cb) cb(::android::hardware::hidl_vec<Hash>{Hash(Traits<I>::hash), Hash(IBase::kHash)});
    return ::android::hardware::Void();
}

::android::hardware::Return<void> defaultDebugInfo(const IBase::getDebugInfo_cb& cb);

// Whether the recipient is non-null; nothing is stored or ever notified.
::android::hardware::Return<bool> defaultLinkToDeath(
    const ::android::sp<::android::hardware::hidl_death_recipient>& recipient);

// Reports a system-property change to this process (report_sysprop_change).
::android::hardware::Return<void> defaultNotifySyspropsChanged();

}  // namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::frame
