// What the server stubs share besides their dispatch: the scheduling entry
// they take when made, their release from the runtime's object-to-stub map
// when they go, and their debug information.
#pragma once

#include <frame/Common.h>
#include <hidl/Static.h>

namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::frame {

// The runtime's scheduling entry for `impl`, or policy 0 (SCHED_NORMAL) and
// priority 0 when it has none.
::android::hardware::details::SchedPrio stubSchedPrio(
    const ::android::sp<::android::hidl::base::V1_0::IBase>& impl);

// Removes the runtime's object-to-stub entry of `impl` only if it names this
// very stub (same object and weak-reference record). Must not run while the
// calling thread holds that map's mutex.
void stubRelease(const ::android::hidl::base::V1_0::IBase* impl,
                 ::android::hardware::BHwBinder* stub);

// Calls `cb` once with {serving pid if sharable, the stub's address when the
// system is debuggable (else 0), 64-bit}; with an empty `cb` it only returns.
::android::hardware::Return<void> stubDebugInfo(
    const void* stub, const ::android::hidl::base::V1_0::IBase::getDebugInfo_cb& cb);

}  // namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::frame
