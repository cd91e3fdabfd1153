// fp_bench: runs every benchmark group in one run, then prints how the
// interface library's paths compare with their baselines:
//
//   testCmd round trip / raw ping-pong of the same bytes   (target <= 2.5x)
//   oneway events per second / raw stream of the same bytes (target >= 40%)
//   passthrough testCmd - direct virtual call, in ns        (target <= 10 ns)
//
// The targets are printed beside the measurements; nothing here asserts on
// them. Google Benchmark's own flags apply (--benchmark_filter,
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

// Passes every run on to the console and keeps each benchmark's real time
// per iteration in ns (the median when there are repetitions).
class Collector : public benchmark::ConsoleReporter {
public:
    explicit Collector(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            std::string name = run.run_name.str();
            const std::string suffix = "/real_time";
            if (name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                name.resize(name.size() - suffix.size());
            }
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
    if (target > 0) printf("   (target <= %.2fx: %s)", target, p / b <= target ? "met" : "MISSED");
    printf("\n");
}

// What part of the whole `total` the in-process piece `part` is.
void printShare(const Collector& c, const char* label, const std::string& part,
                const std::string& total) {
    double p, t;
    if (!measured(c, label, part, total, &p, &t)) return;
    printf("  %-34s %10.0f ns of %8.0f ns = %5.1f%%\n", label, p, t, 100 * p / t);
}

void printRate(const Collector& c, const char* label, const std::string& path,
               const std::string& base) {
    double p, b;
    if (!measured(c, label, path, base, &p, &b)) return;
    // Time per event, so the rate ratio is the inverse of the time ratio.
    double share = b / p;
    printf("  %-34s %8.0f /s vs %8.0f /s = %5.1f%%   (target >= 40%%: %s)\n", label, 1e9 / p,
           1e9 / b, 100 * share, share >= 0.4 ? "met" : "MISSED");
}

void printDifference(const Collector& c, const char* label, const std::string& path,
                     const std::string& base) {
    double p, b;
    if (!measured(c, label, path, base, &p, &b)) return;
    printf("  %-34s %6.2f ns - %6.2f ns = %+6.2f ns   (target <= 10 ns: %s)\n", label, p, b, p - b,
           p - b <= 10 ? "met" : "MISSED");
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
               "RawPingPong/" + small, 2.5);
    printRatio(collector, "testCmd round trip, 64 KiB", "TestCmdRoundTrip/" + large,
               "RawPingPong/" + large, 2.5);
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
    printRate(collector, "oneway onAcquired events", "OnewayEvents/onAcquired",
              "RawStream/onAcquired");
    printRate(collector, "oneway onTestCmd events, 64 B", "OnewayEvents/onTestCmd/" + small,
              "RawStream/onTestCmd/" + small);
    printDifference(collector, "passthrough testCmd - direct call",
                    "PassthroughTestCmd/" + small, "DirectCall/" + small);
    fflush(stdout);
    fflush(stderr);
    // Transport threads may still be winding down; nothing needs unwinding.
    _exit(0);
}
