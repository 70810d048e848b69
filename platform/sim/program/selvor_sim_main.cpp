// selvor-sim: the run driver of selvor over the simulated adapter, for dry
// runs, demonstrations and end-to-end tests.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/run.h"
#include "platform/sim/program/options.h"
#include "platform/sim/sim.h"
#include "selvor_version.h"

namespace {

// Where the report goes: standard output, a file opened before the run, or
// nowhere (nullptr).
std::FILE* report_file = nullptr;
std::vector<sim::TapConfig> reported_chain;

// A replay's one line on where the run left its log, once, after the run.
// A run that diverged from the log exits with status 4, also when a link
// failure ended it (this runs from exit(), so it ends the process itself).
constexpr int DIVERGED_STATUS = 4;
bool replay_reported = false;

bool report_replay() {
  if (replay_reported) return false;
  replay_reported = true;
  const std::string line = sim::replay_report();
  if (line.empty()) return false;
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  return sim::replay_diverged();
}

void report_replay_at_exit() {
  if (report_replay()) std::_Exit(DIVERGED_STATUS);
}

// Runs at every end of the process, also after a link failure has ended it.
void write_report() {
  if (report_file == nullptr) return;
  std::fputs(sim_report(reported_chain).c_str(), report_file);
  if (report_file == stdout) {
    std::fflush(stdout);
  } else {
    std::fclose(report_file);
  }
}

}  // namespace

int main(int argc, char** argv) {
  SimOptions options;
  std::string error;
  if (!parse_sim_options(argc, argv, &options, &error)) {
    std::fprintf(stderr, "selvor-sim: %s\n\n%s", error.c_str(), sim_usage().c_str());
    return 3;
  }
  if (options.help) {
    std::fputs(sim_usage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("selvor-sim %s\n", SELVOR_PROJECT_VERSION);
    return 0;
  }

  sim::reset();
  // The wire log goes to its file as the run goes, and is kept nowhere else.
  sim::keep_records(false);
  apply_sim_options(options);
  if (!options.replay_path.empty()) {
    if (!sim::start_replay(options.replay_path, &error)) {
      std::fprintf(stderr, "selvor-sim: --replay: %s\n", error.c_str());
      return 3;
    }
    // Registered before the report's handler, so that it runs after it.
    std::atexit(report_replay_at_exit);
  }
  if (!options.wire_log_path.empty()) {
    std::FILE* log = std::fopen(options.wire_log_path.c_str(), "w");
    if (log == nullptr) {
      std::fprintf(stderr, "selvor-sim: cannot write the wire log to %s\n", options.wire_log_path.c_str());
      return 3;
    }
    sim::set_wire_log_sink(log);
  }
  if (options.report_path == "-") {
    report_file = stdout;
  } else if (!options.report_path.empty()) {
    report_file = std::fopen(options.report_path.c_str(), "w");
    if (report_file == nullptr) {
      std::fprintf(stderr, "selvor-sim: cannot write the report to %s\n", options.report_path.c_str());
      return 3;
    }
  }
  reported_chain = options.chain ? *options.chain : sim::default_chain();
  std::atexit(write_report);

  std::vector<const char*> driver_argv;
  for (const std::string& argument : options.driver_arguments) driver_argv.push_back(argument.c_str());
  RunReporting reporting = reporting_from_environment();
  if (!options.trace_path.empty()) reporting.trace_path = options.trace_path;
  reporting.explain = options.explain;
  const int status = run_selvor(static_cast<int>(driver_argv.size()), driver_argv.data(), reporting);
  if (report_replay()) return DIVERGED_STATUS;
  return status;
}
