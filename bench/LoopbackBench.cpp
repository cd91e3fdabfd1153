// testCmd through the real proxy and stub inside one process: the request
// and the reply each cross in their byte form over a loopback binder, with
// no socket, broker or thread hop. What it costs is the share of a remote
// round trip that the interface library and the parcel take.
//
//   LoopbackTestCmd/N   proxy -> byte form -> stub -> implementation, and
//                       the reply's byte form back, for an N-byte vector
#include <hwbinder/LoopbackBinder.h>

#include "BenchCommon.h"
#include "BenchImpls.h"

namespace fpbench {
namespace {

using ::android::hardware::LoopbackBinder;
using ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::
        BnHwOrvaneFingerprintDaemon;
using ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::
        BpHwOrvaneFingerprintDaemon;

void LoopbackTestCmd(benchmark::State& state) {
    sp<IOrvaneFingerprintDaemon> proxy = new BpHwOrvaneFingerprintDaemon(
            new LoopbackBinder(new BnHwOrvaneFingerprintDaemon(new EchoDaemon)));
    hidl_vec<uint8_t> data(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        Return<int32_t> ret = proxy->testCmd(1, data);
        if (ret.withDefault(-1) != static_cast<int32_t>(data.size())) {
            state.SkipWithError("testCmd failed");
            break;
        }
    }
}

}  // namespace

void registerLoopback() {
    benchmark::RegisterBenchmark("LoopbackTestCmd", LoopbackTestCmd)
            ->Arg(kSmallVector)
            ->Arg(kLargeVector);
}

}  // namespace fpbench
