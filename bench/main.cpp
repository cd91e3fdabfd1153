// fp_bench: runs every benchmark group in one run, then prints how the
// interface library's paths compare with their baselines, each beside its
// target (the targets are below, in one place):
//
//   testCmd round trip / raw ping-pong of the same bytes, 64 B and 64 KiB
//   testCmd calls per second from T threads / T raw ping-pong pairs, per T,
//     and how the calls per second grow from 1 to 8 threads
//   oneway events per second / raw stream of the same bytes
//   passthrough testCmd - direct virtual call, in ns
//
// Nothing here asserts on the targets; a missed one is printed as MISSED.
// Google Benchmark's own flags apply (--benchmark_filter,
// --benchmark_repetitions, --benchmark_min_time, ...); with repetitions the
// medians are compared.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <string>

#include <cutils/trace.h>

#include "BenchCommon.h"

namespace {

// The targets the comparisons are printed against.
constexpr double kRoundTripMaxRatio = 1.3;      // testCmd time / raw ping-pong time
constexpr int kThroughputTargetThreads = 16;    // the thread count the share is judged at
constexpr double kThroughputMinShare = 0.4;     // testCmd calls/s / raw pairs' calls/s
constexpr int kGrowthFrom = 1, kGrowthTo = 8;   // calls/s must grow between these counts
constexpr double kEventsMinShare = 0.8;         // oneway onAcquired rate / raw stream rate
constexpr double kPassthroughMaxExtraNs = 10;   // passthrough - direct call

// A run's name without its time type: "function/args/threads:T".
std::string nameOf(const benchmark::BenchmarkName& name) {
    std::string key = name.function_name;
    for (const std::string* part : {&name.args, &name.threads}) {
        if (!part->empty()) key += "/" + *part;
    }
    return key;
}

// Passes every run on to the console and keeps each benchmark's real time
// per iteration in ns (the median when there are repetitions). For a
// benchmark with several threads that is the wall time over the calls of
// all threads, so 1e9 / ns is the calls per second of the whole process.
class Collector : public benchmark::ConsoleReporter {
public:
    explicit Collector(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string name = nameOf(run.run_name);
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name != "median") continue;
                mMedian[name] = true;
            } else if (mMedian.count(name) != 0) {
                continue;
            }
            mNs[name] = run.GetAdjustedRealTime() *
                        benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                        benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Real time per iteration in ns, or a negative number when not measured.
    double ns(const std::string& name) const {
        auto it = mNs.find(name);
        return it == mNs.end() ? -1.0 : it->second;
    }

private:
    std::map<std::string, double> mNs;
    std::map<std::string, bool> mMedian;
};

// Both times in ns, or false (after saying so) when either was not measured.
bool measured(const Collector& c, const char* label, const std::string& path,
              const std::string& base, double* p, double* b) {
    *p = c.ns(path);
    *b = c.ns(base);
    if (*p > 0 && *b > 0) return true;
    printf("  %-34s not measured\n", label);
    return false;
}

// `target` <= 0: a ratio shown for information, with no target.
void printRatio(const Collector& c, const char* label, const std::string& path,
                const std::string& base, double target) {
    double p, b;
    if (!measured(c, label, path, base, &p, &b)) return;
    printf("  %-34s %10.0f ns / %8.0f ns = %5.2fx", label, p, b, p / b);
    if (target > 0) printf("   (target <= %.1fx: %s)", target, p / b <= target ? "met" : "MISSED");
    printf("\n");
}

// What part of the whole `total` the in-process piece `part` is.
void printShare(const Collector& c, const char* label, const std::string& part,
                const std::string& total) {
    double p, t;
    if (!measured(c, label, part, total, &p, &t)) return;
    printf("  %-34s %10.0f ns of %8.0f ns = %5.1f%%\n", label, p, t, 100 * p / t);
}

// Times per item, so the rate ratio is the inverse of the time ratio.
// `target` <= 0: a share shown for information, with no target.
void printRate(const Collector& c, const char* label, const std::string& path,
               const std::string& base, double target) {
    double p, b;
    if (!measured(c, label, path, base, &p, &b)) return;
    double share = b / p;
    printf("  %-34s %8.0f /s vs %8.0f /s = %5.1f%%", label, 1e9 / p, 1e9 / b, 100 * share);
    if (target > 0) {
        printf("   (target >= %.0f%%: %s)", 100 * target, share >= target ? "met" : "MISSED");
    }
    printf("\n");
}

// How many times the calls per second at `to` are those at `from`
// (times per call, so the inverse of the time ratio).
void printGrowth(const Collector& c, const char* label, const std::string& from,
                 const std::string& to, bool target) {
    double f, t;
    if (!measured(c, label, from, to, &f, &t)) return;
    double growth = f / t;
    printf("  %-34s %8.0f /s to %8.0f /s = %5.2fx", label, 1e9 / f, 1e9 / t, growth);
    if (target) printf("   (target > 1x: %s)", growth > 1 ? "met" : "MISSED");
    printf("\n");
}

void printDifference(const Collector& c, const char* label, const std::string& path,
                     const std::string& base) {
    double p, b;
    if (!measured(c, label, path, base, &p, &b)) return;
    printf("  %-34s %6.2f ns - %6.2f ns = %+6.2f ns   (target <= %.0f ns: %s)\n", label, p, b,
           p - b, kPassthroughMaxExtraNs, p - b <= kPassthroughMaxExtraNs ? "met" : "MISSED");
}

bool hasArgument(int argc, char** argv, const std::string& arg) {
    for (int i = 1; i < argc; i++) {
        if (arg == argv[i]) return true;
    }
    return false;
}

// The 1-minute load average: the wake-up bound paths here are sensitive to
// other work on the machine, so the figures say what they ran beside.
std::string loadAverage() {
    FILE* f = fopen("/proc/loadavg", "r");
    if (f == nullptr) return "unknown";
    char buf[32] = {};
    if (fscanf(f, "%31s", buf) != 1) buf[0] = '\0';
    fclose(f);
    return buf[0] != '\0' ? buf : "unknown";
}

}  // namespace

int main(int argc, char** argv) {
    // The passthrough comparison is made with tracing off, whatever the
    // caller's environment says; the trace configuration is read once, later.
    unsetenv("ATRACE_TAGS");
    // Colours only on a terminal (Initialize takes the flag out of argv).
    const bool color =
            isatty(STDOUT_FILENO) != 0 && !hasArgument(argc, argv, "--benchmark_color=false");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    fpbench::registerRawPingPong();
    fpbench::registerRawPingPongThroughput();
    const bool transport = fpbench::registerTransport();
    fpbench::registerRawStream();
    fpbench::registerPassthrough();
    fpbench::registerLoopback();

    Collector collector(color ? benchmark::ConsoleReporter::OO_ColorTabular
                              : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&collector);
    fpbench::stopTransport();

    using fpbench::kLargeVector;
    using fpbench::kSmallVector;
    const std::string small = std::to_string(kSmallVector);
    const std::string large = std::to_string(kLargeVector);
    printf("\nRatios (real time; tracing %s; load average now %s)\n",
           atrace_is_tag_enabled(ATRACE_TAG_HAL) != 0 ? "ON" : "off", loadAverage().c_str());
    if (!transport) printf("  (the transport is not built in: no cross-process calls)\n");
    printRatio(collector, "testCmd round trip, 64 B", "TestCmdRoundTrip/" + small,
               "RawPingPong/" + small, kRoundTripMaxRatio);
    printRatio(collector, "testCmd round trip, 64 KiB", "TestCmdRoundTrip/" + large,
               "RawPingPong/" + large, kRoundTripMaxRatio);
    printf("  where it goes: a bare relay process in between, and what the transport adds to it\n");
    printRatio(collector, "bare relay / raw ping-pong, 64 B", "RawRelayPingPong/" + small,
               "RawPingPong/" + small, 0);
    printRatio(collector, "bare relay / raw ping-pong, 64 KiB", "RawRelayPingPong/" + large,
               "RawPingPong/" + large, 0);
    printRatio(collector, "testCmd / bare relay, 64 B", "TestCmdRoundTrip/" + small,
               "RawRelayPingPong/" + small, 0);
    printRatio(collector, "testCmd / bare relay, 64 KiB", "TestCmdRoundTrip/" + large,
               "RawRelayPingPong/" + large, 0);
    printShare(collector, "proxy+parcel+stub in-process, 64 B", "LoopbackTestCmd/" + small,
               "TestCmdRoundTrip/" + small);
    printShare(collector, "proxy+parcel+stub in-process, 64 KiB", "LoopbackTestCmd/" + large,
               "TestCmdRoundTrip/" + large);
    printf("  calls per second from T threads (64 B) / T raw ping-pong pairs\n");
    const auto threads = [](int t) { return "/threads:" + std::to_string(t); };
    for (int t : fpbench::kThroughputThreads) {
        const std::string label = "testCmd throughput, " + std::to_string(t) + " thread" +
                                  (t == 1 ? "" : "s");
        printRate(collector, label.c_str(), "TestCmdThroughput" + threads(t),
                  "RawPingPongThroughput" + threads(t),
                  t == kThroughputTargetThreads ? kThroughputMinShare : 0);
    }
    const std::string growth = "growth, " + std::to_string(kGrowthFrom) + " to " +
                               std::to_string(kGrowthTo) + " threads";
    printGrowth(collector, ("testCmd " + growth).c_str(), "TestCmdThroughput" + threads(kGrowthFrom),
                "TestCmdThroughput" + threads(kGrowthTo), true);
    printGrowth(collector, ("raw pairs " + growth).c_str(),
                "RawPingPongThroughput" + threads(kGrowthFrom),
                "RawPingPongThroughput" + threads(kGrowthTo), false);
    printRate(collector, "oneway onAcquired events", "OnewayEvents/onAcquired",
              "RawStream/onAcquired", kEventsMinShare);
    printRate(collector, "oneway onTestCmd events, 64 B", "OnewayEvents/onTestCmd/" + small,
              "RawStream/onTestCmd/" + small, 0);
    printDifference(collector, "passthrough testCmd - direct call",
                    "PassthroughTestCmd/" + small, "DirectCall/" + small);
    fflush(stdout);
    fflush(stderr);
    // Transport threads may still be winding down; nothing needs unwinding.
    _exit(0);
}
