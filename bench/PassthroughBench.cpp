// testCmd in one process: a virtual call on the implementation itself
// beside the same call through its passthrough wrapper, tracing off.
//
//   DirectCall/N          impl->testCmd through an IOrvaneFingerprintDaemon*
//   PassthroughTestCmd/N  BsOrvaneFingerprintDaemon(impl)->testCmd, likewise
//
// Both take the vector by reference and read the answer out of the Return,
// so the difference is what the wrapper adds (its two trace-tag tests and
// one more virtual call).
#include "BenchCommon.h"
#include "BenchImpls.h"

namespace fpbench {
namespace {

using ::vendor::orvane::hardware::interfaces::biometrics::fingerprint::V2_1::
        BsOrvaneFingerprintDaemon;

void callLoop(benchmark::State& state, IOrvaneFingerprintDaemon* target) {
    hidl_vec<uint8_t> data(static_cast<size_t>(state.range(0)));
    // The compiler must not see which object it calls.
    benchmark::DoNotOptimize(target);
    for (auto _ : state) {
        Return<int32_t> ret = target->testCmd(1, data);
        int32_t value = ret.withDefault(-1);
        benchmark::DoNotOptimize(value);
    }
}

void DirectCall(benchmark::State& state) {
    sp<IOrvaneFingerprintDaemon> impl = new EchoDaemon;
    callLoop(state, impl.get());
}

void PassthroughTestCmd(benchmark::State& state) {
    sp<IOrvaneFingerprintDaemon> wrapper = new BsOrvaneFingerprintDaemon(new EchoDaemon);
    callLoop(state, wrapper.get());
}

}  // namespace

void registerPassthrough() {
    benchmark::RegisterBenchmark("DirectCall", DirectCall)->Arg(kSmallVector);
    benchmark::RegisterBenchmark("PassthroughTestCmd", PassthroughTestCmd)->Arg(kSmallVector);
}

}  // namespace fpbench
