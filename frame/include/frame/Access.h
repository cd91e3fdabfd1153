// The frame's templates reach the private fields of the proxies and wrappers
// through this one friend; users of the classes cannot.
#pragma once

#include <frame/Common.h>

namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::frame {

struct Access {
    // A passthrough wrapper's implementation.
    template <typename Bs>
    static const auto& impl(const Bs* bs) {
        return bs->impl;
    }
    // A proxy's death-recipient adapters.
    template <typename Bp>
    static auto& deathRecipients(Bp* bp) {
        return bp->deathRecipients;
    }
};

}  // namespace vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::frame
