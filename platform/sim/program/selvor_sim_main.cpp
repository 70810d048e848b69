// selvor-sim: the run driver of selvor over the simulated adapter, for dry
// runs, demonstrations and end-to-end tests.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/detect.h"
#include "app/run.h"
#include "app/run_files.h"
#include "platform/sim/program/options.h"
#include "platform/sim/sim.h"
#include "selvor_version.h"

namespace {

constexpr char PROGRAM[] = "selvor-sim";

// Where the report goes: standard output, a file opened before the run, or
// nowhere (nullptr).
std::FILE* report_file = nullptr;
std::string report_path;
std::string wire_log_path;
std::string transfer_log_path;
std::vector<sim::TapConfig> reported_chain;

// A replay's one line on where the run left its log. A run that diverged
// from the log exits with status 4, also when a link failure ended it.
constexpr int DIVERGED_STATUS = 4;

bool report_replay() {
  const std::string line = sim::replay_report();
  if (line.empty()) return false;
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  return sim::replay_diverged();
}

// An output that lost lines, said once the run is over: a full disk must not
// pass for a short run.
void report_incomplete(const char* what, const std::string& path, int error) {
  if (error == 0) return;
  std::fflush(stdout);
  std::fprintf(stderr, "selvor-sim: cannot write the whole %s to %s: %s\n", what, path.c_str(),
               std::strerror(error));
  std::fflush(stderr);
}

// Writes the report and closes its file. Returns 0, or the first reason it
// could not be written whole (errno). On standard output nothing is said:
// a closed standard output drops it as it drops the verdict.
int write_report() {
  if (report_file == nullptr) return 0;
  const std::string report = sim_report(reported_chain);
  if (report_file == stdout) {
    std::fputs(report.c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }
  errno = 0;
  const bool written = std::fputs(report.c_str(), report_file) != EOF;
  int error = written ? 0 : (errno != 0 ? errno : EIO);
  if (std::fclose(report_file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  return error;
}

// Once, at the run's end, also after a link failure has ended it: the
// replay's line, the report and the lines of outputs that lost lines.
// Nothing of it after a run refused for an output that is the same file as
// an input or another output, which leaves every file as it was. Returns
// whether the replay diverged.
bool finish_outputs() {
  static bool finished = false;
  if (finished) return false;
  finished = true;
  // A run that ended before the driver had truncated the outputs (a usage
  // error, a missing file) leaves them empty, the report written.
  if (!truncate_run_outputs()) return false;
  const bool diverged = report_replay();
  const int report_error = write_report();
  if (!wire_log_path.empty()) report_incomplete("wire log", wire_log_path, sim::wire_log_sink_error());
  if (!transfer_log_path.empty())
    report_incomplete("transfer log", transfer_log_path, sim::transfer_log_sink_error());
  report_incomplete("report", report_path, report_error);
  return diverged;
}

// From exit(), so that it ends the process itself with status 4.
void finish_outputs_at_exit() {
  if (finish_outputs()) std::_Exit(DIVERGED_STATUS);
}

// Opens an output of the run (app/run_files.h); false after its message.
bool open_output(const std::string& path, const char* what, std::FILE** file) {
  const std::string cannot_write = std::string("selvor-sim: cannot write the ") + what + " to " + path;
  bool clashed = false;
  *file = open_run_output(path, (std::string("the ") + what).c_str(), cannot_write, &clashed);
  if (*file == nullptr && !clashed) std::fprintf(stderr, "%s\n", cannot_write.c_str());
  return *file != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  SimOptions options;
  std::string error;
  if (!parse_sim_options(argc, argv, &options, &error)) return command_line_error(PROGRAM, error, SIM_USAGE);
  if (options.help) {
    std::fputs(sim_usage().c_str(), stdout);
    return 0;
  }
  if (options.version) return show_version(PROGRAM, SELVOR_PROJECT_VERSION);
  if (options.detect && (!options.trace_path.empty() || options.explain))
    return command_line_error(PROGRAM, "--trace and --explain tell of a run; --detect plays none", SIM_USAGE);
  if (options.detect && options.files.size() > 1)
    return command_line_error(PROGRAM, "--detect takes one file at most", SIM_USAGE);

  sim::reset();
  // The wire log goes to its file as the run goes, and is kept nowhere else.
  sim::keep_records(false);
  apply_sim_options(options);
  if (!options.replay_path.empty()) {
    // Opened once, so that a pipe or a FIFO replays as a file does; no
    // output of the run may be the same file.
    std::FILE* log = std::fopen(options.replay_path.c_str(), "rb");
    if (log == nullptr) {
      std::fprintf(stderr, "selvor-sim: --replay: cannot read %s\n", options.replay_path.c_str());
      return 3;
    }
    add_run_input(log, "the replay log", options.replay_path);
    if (!sim::start_replay(log, options.replay_path, &error)) {
      std::fprintf(stderr, "selvor-sim: --replay: %s\n", error.c_str());
      return 3;
    }
  }
  // Opened here and truncated only once the run's XSVF file and trace are
  // open too and none of them is the same file as another.
  if (!options.wire_log_path.empty()) {
    std::FILE* log = nullptr;
    if (!open_output(options.wire_log_path, "wire log", &log)) return 3;
    wire_log_path = options.wire_log_path;
    sim::set_wire_log_sink(log);
  }
  if (!options.transfer_log_path.empty()) {
    std::FILE* log = nullptr;
    if (!open_output(options.transfer_log_path, "transfer log", &log)) return 3;
    transfer_log_path = options.transfer_log_path;
    sim::set_transfer_log_sink(log);
  }
  if (options.report_path == "-") {
    report_file = stdout;
  } else if (!options.report_path.empty()) {
    if (!open_output(options.report_path, "report", &report_file)) return 3;
    report_path = options.report_path;
  }
  reported_chain = options.chain ? *options.chain : sim::default_chain();
  std::atexit(finish_outputs_at_exit);

  // The driver's command line: selvor's one argument, the file, which it
  // checks as selvor does (no file, or two, is its usage and exit status 3);
  // with --detect selvor-detect's, whose options have ended.
  std::vector<const char*> driver_argv = {options.detect ? "selvor-detect" : argv[0]};
  if (options.detect) driver_argv.push_back("--");
  for (const std::string& file : options.files) driver_argv.push_back(file.c_str());
  if (options.detect) {
    const int status = run_detect(static_cast<int>(driver_argv.size()), driver_argv.data(),
                                  SELVOR_PROJECT_VERSION, options.xsvf_profile);
    if (finish_outputs()) return DIVERGED_STATUS;
    return status;
  }
  RunReporting reporting = reporting_from_environment();
  if (!options.trace_path.empty()) reporting.trace_path = options.trace_path;
  reporting.explain = options.explain;
  if (options.sleep_clock) reporting.progress_clock = sim::slept_ms;
  reporting.xsvf_profile = options.xsvf_profile;
  const int status = run_selvor(static_cast<int>(driver_argv.size()), driver_argv.data(), reporting);
  if (finish_outputs()) return DIVERGED_STATUS;
  return status;
}
