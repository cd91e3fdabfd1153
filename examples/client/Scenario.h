// The example client's run: hands each service its callback, drives every
// command of the four services, and checks each answer and each event
// against what the example daemon promises (ExampleProtocol.h).
//
// The run is the same whether the services are proxies of a remote daemon
// or passthrough wrappers of an in-process one; only where the events come
// from differs. It prints what it sends and what it receives, waits for
// every expected event with a bound, and reports what went wrong.
//
// It expects a daemon with no finger enrolled, no lockout and HBD stopped,
// and leaves it so.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "ServiceSet.h"

namespace fingerprint_example {

struct ScenarioOptions {
    // How long to wait for the events of one step (they are normally there
    // in milliseconds; the bound only keeps a broken daemon from hanging us).
    std::chrono::milliseconds eventTimeout{10000};
    std::ostream* out = nullptr;  // where the run is narrated; null for silence
};

struct ScenarioResult {
    size_t calls = 0;   // service methods called
    size_t events = 0;  // events received as expected (HBD samples included)
    std::vector<std::string> problems;  // each wrong answer, missing or unexpected event
    bool ok() const { return problems.empty(); }
};

// Runs the whole scenario on `services` (all four must be set). A call
// that finds the daemon gone ends the run early: what follows would only
// fail the same way.
ScenarioResult runScenario(const ServiceSet& services, const ScenarioOptions& options);

}  // namespace fingerprint_example
