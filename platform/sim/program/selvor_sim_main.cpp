// selvor-sim: the run driver of selvor over the simulated adapter, for dry
// runs, demonstrations and end-to-end tests.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/run.h"
#include "platform/sim/program/options.h"
#include "platform/sim/sim.h"

namespace {

std::string report_path;
std::vector<sim::TapConfig> reported_chain;

// Runs at every end of the process, also after a link failure has ended it.
void write_report() {
  if (report_path.empty()) return;
  const std::string report = sim_report(reported_chain);
  if (report_path == "-") {
    std::fputs(report.c_str(), stdout);
    std::fflush(stdout);
    return;
  }
  if (std::FILE* file = std::fopen(report_path.c_str(), "w")) {
    std::fputs(report.c_str(), file);
    std::fclose(file);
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

  sim::reset();
  apply_sim_options(options);
  if (!options.wire_log_path.empty()) {
    std::FILE* log = std::fopen(options.wire_log_path.c_str(), "w");
    if (log == nullptr) {
      std::fprintf(stderr, "selvor-sim: cannot write the wire log to %s\n", options.wire_log_path.c_str());
      return 3;
    }
    sim::set_wire_log_sink(log);
  }
  report_path = options.report_path;
  reported_chain = options.chain ? *options.chain : sim::default_chain();
  std::atexit(write_report);

  std::vector<const char*> driver_argv;
  for (const std::string& argument : options.driver_arguments) driver_argv.push_back(argument.c_str());
  return run_selvor(static_cast<int>(driver_argv.size()), driver_argv.data());
}
