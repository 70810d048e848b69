// The player's time per scan with nobody listening, with a listener that
// does nothing (what building the reports costs), with the trace writer
// writing to /dev/null, and with the progress line (SELVOR_PROGRESS) off a
// terminal, writing to /dev/null on the host's clock; on the null adapter,
// so that only the system's own work is timed. Two measures: the scan engine alone (scan() of a 64-bit
// data register with an expected vector and a mask), and the whole player
// (run_xsvf over a file of XSDRTDO instructions, one scan each, its progress
// dots going to standard output, which is /dev/null while it runs).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "app/state.h"
#include "jtag/scan.h"
#include "jtag/walker.h"
#include "xsvf/interpreter.h"
// Without the observers (a tree from before them) only "nobody" is timed,
// to compare the player with and without the pointer checks.
#if __has_include("jtag/observer.h")
#define SELVOR_OBSERVERS 1
#include "app/trace.h"
#include "jtag/observer.h"
#include "xsvf/observer.h"
#endif
#if __has_include("app/progress.h")
#define SELVOR_PROGRESS_LINE 1
#include "app/progress.h"
#endif

namespace {

enum Listener { NOBODY, EMPTY_LISTENER, TRACE_WRITER, PROGRESS_LINE };

#if SELVOR_OBSERVERS
class EmptyListener final : public ScanObserver, public RunObserver {};

// Sets the listener up for the length of one benchmark.
class Listening {
 public:
  explicit Listening(Listener listener) {
    if (listener == EMPTY_LISTENER) {
      scan_observer = &empty_;
      run_observer = &empty_;
    } else if (listener == TRACE_WRITER) {
      trace_ = std::make_unique<RunTrace>(std::fopen("/dev/null", "wb"), "/dev/null", false);
    }
#if SELVOR_PROGRESS_LINE
    if (listener == PROGRESS_LINE) {
      null_ = std::fopen("/dev/null", "wb");
      ProgressDisplay display;
      display.stream = null_;
      progress_ = std::make_unique<RunProgress>(display, nullptr, 1 << 20);
    }
#endif
  }
  ~Listening() {
#if SELVOR_PROGRESS_LINE
    progress_.reset();
    if (null_ != nullptr) std::fclose(null_);
#endif
    trace_.reset();
    reset_system_state();
  }

 private:
  EmptyListener empty_;
  std::unique_ptr<RunTrace> trace_;
#if SELVOR_PROGRESS_LINE
  std::FILE* null_ = nullptr;
  std::unique_ptr<RunProgress> progress_;
#endif
};
#else
class Listening {
 public:
  explicit Listening(Listener) {}
  ~Listening() { reset_system_state(); }
};
#endif

void scan_engine(benchmark::State& state) {
  reset_system_state();
  const Listening listening(static_cast<Listener>(state.range(0)));
  goto_state(TAP_RUN_TEST_IDLE);
  const Vector tdi{0x5a, 0xa5, 0x3c, 0xc3};
  const Vector expected{};  // the null adapter returns zeros
  Vector mask;
  mask.fill(0xFF);
  for (auto _ : state) {
    const RunResult result = scan(tdi, 64, &expected, &mask, TAP_SHIFT_DR, TAP_RUN_TEST_IDLE, 0, 0);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}

constexpr int SCANS_PER_FILE = 1000;

// XSDRSIZE 64, then SCANS_PER_FILE times XSDRTDO with expected 0.
std::vector<uint8_t> scan_file() {
  std::vector<uint8_t> bytes = {0x07, 0x00, 0x08, 0x00, 0x00, 0x00, 0x40};  // XREPEAT 0, XSDRSIZE 64
  for (int i = 0; i < SCANS_PER_FILE; ++i) {
    bytes.push_back(0x09);
    for (int j = 0; j < 8; ++j) bytes.push_back(static_cast<uint8_t>(i + j));
    for (int j = 0; j < 8; ++j) bytes.push_back(0);
  }
  bytes.push_back(0x00);
  return bytes;
}

void whole_player(benchmark::State& state) {
  reset_system_state();
  const Listening listening(static_cast<Listener>(state.range(0)));
  std::vector<uint8_t> bytes = scan_file();
  std::fflush(stdout);
  const int console = dup(STDOUT_FILENO);
  const int null_device = open("/dev/null", O_WRONLY);
  dup2(null_device, STDOUT_FILENO);
  for (auto _ : state) {
    std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
    const RunResult result = run_xsvf(file);
    std::fclose(file);
    benchmark::DoNotOptimize(result);
  }
  std::fflush(stdout);
  dup2(console, STDOUT_FILENO);
  close(console);
  close(null_device);
  state.SetItemsProcessed(state.iterations() * SCANS_PER_FILE);
  state.counters["per_scan"] =
      benchmark::Counter(static_cast<double>(SCANS_PER_FILE),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void listeners(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgName("listener")->Arg(NOBODY);
#if SELVOR_OBSERVERS
  benchmark->Arg(EMPTY_LISTENER)->Arg(TRACE_WRITER);
#endif
#if SELVOR_PROGRESS_LINE
  benchmark->Arg(PROGRESS_LINE);
#endif
}

}  // namespace

BENCHMARK(scan_engine)->Apply(listeners);
BENCHMARK(whole_player)->Apply(listeners);
BENCHMARK_MAIN();
