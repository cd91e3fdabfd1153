// Every interface of the package with its recording implementation.
#pragma once

#include <gtest/gtest.h>

#include "CoreImpls.h"
#include "MoreImpls.h"

namespace fptest {

using AllInterfaces =
        ::testing::Types<IOrvaneFingerprintDaemon, IOrvaneFingerprintDaemonCallback,
                         IOrvaneFingerprintDaemonExt, IOrvaneFingerprintDaemonExtCallback,
                         IOrvaneFingerprintDaemonFido, IOrvaneFingerprintDaemonFidoCallback,
                         IOrvaneFingerprintDaemonHbd, IOrvaneFingerprintDaemonHbdCallback>;
// Set by hand, not derived from AllInterfaces: adding an interface means changing that list, this
// number, the ImplFor specializations and the calls in forEachInterface together.
constexpr size_t kInterfaceCount = 8;

// ImplFor is only declared for the general case in CoreImpls.h, which also specializes it for the
// core daemon and its callback. An interface without a specialization therefore fails to compile
// as soon as a typed test asks for its type.
template <>
struct ImplFor<IOrvaneFingerprintDaemonExt> {
    using type = RecordingExt;
};
template <>
struct ImplFor<IOrvaneFingerprintDaemonExtCallback> {
    using type = RecordingExtCallback;
};
template <>
struct ImplFor<IOrvaneFingerprintDaemonFido> {
    using type = RecordingFido;
};
template <>
struct ImplFor<IOrvaneFingerprintDaemonFidoCallback> {
    using type = RecordingFidoCallback;
};
template <>
struct ImplFor<IOrvaneFingerprintDaemonHbd> {
    using type = RecordingHbd;
};
template <>
struct ImplFor<IOrvaneFingerprintDaemonHbdCallback> {
    using type = RecordingHbdCallback;
};

// Calls f(name, own hash) for every interface.
template <typename F>
void forEachInterface(F&& f) {
    // The pointer passed in is null and is never dereferenced. It only carries a type, from which
    // the generic lambda deduces I, so no interface object has to exist.
    auto one = [&](auto* tag) {
        using I = std::remove_pointer_t<decltype(tag)>;
        f(frame::Traits<I>::name, frame::Traits<I>::hash);
    };
    one(static_cast<IOrvaneFingerprintDaemon*>(nullptr));
    one(static_cast<IOrvaneFingerprintDaemonCallback*>(nullptr));
    one(static_cast<IOrvaneFingerprintDaemonExt*>(nullptr));
    one(static_cast<IOrvaneFingerprintDaemonExtCallback*>(nullptr));
    one(static_cast<IOrvaneFingerprintDaemonFido*>(nullptr));
    one(static_cast<IOrvaneFingerprintDaemonFidoCallback*>(nullptr));
    one(static_cast<IOrvaneFingerprintDaemonHbd*>(nullptr));
    one(static_cast<IOrvaneFingerprintDaemonHbdCallback*>(nullptr));
}

}  // namespace fptest
