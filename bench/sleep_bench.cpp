// selvor-sleep-bench: how much longer than asked the host's own sleep
// (platform/host/sleep.cpp, the one selvor takes its run-test waits with)
// takes, for 1, 2, 5 and 20 ms: 100 sleeps each, reported as the median
// and the worst overshoot.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "link/d2xx.h"

namespace {

void host_sleep(benchmark::State& state) {
  const auto milliseconds = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    host_sleep_ms(milliseconds);
    const std::chrono::duration<double> slept = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(slept.count() - milliseconds / 1000.0);
  }
}

double worst(const std::vector<double>& overshoots) {
  return overshoots.empty() ? 0.0 : *std::max_element(overshoots.begin(), overshoots.end());
}

}  // namespace

// Each repetition is one sleep, timed by hand; its "time" is the overshoot.
BENCHMARK(host_sleep)
    ->ArgName("ms")
    ->Arg(1)
    ->Arg(2)
    ->Arg(5)
    ->Arg(20)
    ->Iterations(1)
    ->Repetitions(100)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("max", worst)
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
