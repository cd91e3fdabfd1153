// The client proxies' death notification. A proxy never hands a client's
// recipient to hwbinder itself: each link makes a new adapter
// (hidl_binder_death_recipient) that the proxy keeps in its own list, and it
// is the adapter that is linked to the remote binder. The adapter tells the
// client's recipient, with the client's cookie, on a hwbinder thread of this
// process when the serving process dies.
#pragma once

#include <mutex>
#include <vector>

#include <frame/Common.h>

namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::frame {

using DeathRecipientList = std::vector<::android::sp<::android::hardware::hidl_binder_death_recipient>>;

// Starts this process's thread pool (death notices arrive on it), makes an
// adapter for (recipient, cookie, proxy), appends it to `list` and links it to
// `remote` with a null cookie — the client's cookie travels only inside the
// adapter. The list change and the link request happen under `lock`. True
// when the binder made the link; the adapter stays listed either way.
::android::hardware::Return<bool> proxyLinkToDeath(
    ::android::hidl::base::V1_0::IBase* proxy, ::android::hardware::IBinder* remote,
    std::mutex& lock, DeathRecipientList& list,
    const ::android::sp<::android::hardware::hidl_death_recipient>& recipient, uint64_t cookie);

// Under `lock`: finds the oldest adapter made for this very recipient (by
// address, without promoting), asks `remote` to unlink it and erases it
// whatever the binder answered. True when it was found and the binder
// removed the link; false, asking the binder nothing, when none matches.
::android::hardware::Return<bool> proxyUnlinkToDeath(
    ::android::hardware::IBinder* remote, std::mutex& lock, DeathRecipientList& list,
    const ::android::sp<::android::hardware::hidl_death_recipient>& recipient);

}  // namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::frame
