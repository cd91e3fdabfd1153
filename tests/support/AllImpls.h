// Every interface of the package with its recording implementation.
#pragma once

#include <gtest/gtest.h>

#include "CoreImpls.h"

namespace fptest {

using AllInterfaces = ::testing::Types<IOrvaneFingerprintDaemon, IOrvaneFingerprintDaemonCallback>;
constexpr size_t kInterfaceCount = 2;

// Calls f(name, own hash) for every interface.
template <typename F>
void forEachInterface(F&& f) {
    f(frame::Traits<IOrvaneFingerprintDaemon>::name, frame::Traits<IOrvaneFingerprintDaemon>::hash);
    f(frame::Traits<IOrvaneFingerprintDaemonCallback>::name,
      frame::Traits<IOrvaneFingerprintDaemonCallback>::hash);
}

}  // namespace fptest
