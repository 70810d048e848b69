#include "app/run.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "app/run_files.h"
#include "app/trace.h"
#include "link/adapter.h"
#include "link/interrupt.h"
#include "link/link.h"
#include "xsvf/interpreter.h"
#include "xsvf/text_probe.h"

namespace {

XsvfFileOpener xsvf_file_opener = nullptr;

// The head of the line that refuses the trace file, before its path.
constexpr char TRACE_UNWRITABLE[] = "Cannot write the trace to ";
constexpr char TEXT_NOT_XSVF[] = "%s holds text, not XSVF: an SVF file must be converted to XSVF first.\n";

// The XSVF file's size, when it is a regular file.
std::optional<uint64_t> file_size(std::FILE* file) {
  const int descriptor = fileno(file);
  struct stat status;
  if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0)
    return std::nullopt;
  return static_cast<uint64_t>(status.st_size);
}

}  // namespace

void set_xsvf_file_opener(XsvfFileOpener opener) { xsvf_file_opener = opener; }

std::FILE* noted_xsvf_file(std::FILE* file, const char* path) {
  if (file == nullptr) {
    print_error("%s: %s\n", path, std::strerror(errno));
    return nullptr;
  }
  if (!add_run_input(file, XSVF_FILE_ROLE, path)) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

bool parse_error_status(const char* value, int* status, std::string* refusal) {
  *status = 0;
  if (value == nullptr || value[0] == '\0') return true;
  int parsed = 0;
  for (const char* c = value; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || parsed > ERROR_STATUS_MAX) {
      parsed = -1;
      break;
    }
    parsed = parsed * 10 + (*c - '0');
  }
  if (parsed < 1 || parsed > ERROR_STATUS_MAX) {
    *refusal = std::string(ERROR_STATUS_VARIABLE) + ": \"" + printable(value) +
               "\" is not an exit status; give a number from 1 to " + std::to_string(ERROR_STATUS_MAX);
    return false;
  }
  *status = parsed;
  return true;
}

bool parse_progress(const char* value, bool* on, std::string* refusal) {
  const std::string_view text = value != nullptr ? value : "";
  *on = text == "1";
  if (text.empty() || text == "0" || text == "1") return true;
  *refusal = std::string(PROGRESS_VARIABLE) + ": \"" + printable(text) +
             "\" is neither 0 nor 1; give 1 for the progress line, 0 for none";
  return false;
}

RunReporting reporting_from_environment() {
  RunReporting reporting;
  if (const char* path = std::getenv(TRACE_VARIABLE)) reporting.trace_path = path;
  if (parse_error_status(std::getenv(ERROR_STATUS_VARIABLE), &reporting.error_status, &reporting.refusal))
    parse_progress(std::getenv(PROGRESS_VARIABLE), &reporting.progress, &reporting.refusal);
  return reporting;
}

int run_selvor(int argc, const char* const* argv) {
  return run_selvor(argc, argv, reporting_from_environment());
}

int run_selvor(int argc, const char* const* argv, const RunReporting& reporting) {
  if (argc != 2) {
    print_error("Usage: selvor <file.xsfv>");
    return 3;
  }
  // A closed standard output drops the dots and the verdict line; the run
  // goes on to its end and leaves the pins as it would.
  ignore_closed_output();
  const RunFileScope run_files;
  const char* path = argv[1];
  std::FILE* file =
      noted_xsvf_file(xsvf_file_opener != nullptr ? xsvf_file_opener(path) : open_xsvf_file(path), path);
  if (file == nullptr) return 3;
  // A setting refused, after the usage and the file have had their say and
  // before any output of the run is truncated.
  if (!reporting.refusal.empty()) {
    print_error("%s\n", reporting.refusal.c_str());
    std::fclose(file);
    return 3;
  }
  // The profile: the option's, else SELVOR_XSVF's, refused as the settings
  // above when it names none.
  XsvfProfile profile = XSVF_PROFILE_SEED;
  std::string profile_refusal;
  if (!xsvf_profile_chosen(reporting.xsvf_profile, &profile, &profile_refusal)) {
    print_error("%s\n", profile_refusal.c_str());
    std::fclose(file);
    return 3;
  }
  xsvf_profile = profile;
  // The trace file is decided here, after the usage and the XSVF file, whose
  // messages stay the first a user sees and which leave an earlier trace in
  // place, and before the adapter is touched. It is truncated only once
  // every output of the run is open and none is the same file as another
  // or as the XSVF file.
  std::unique_ptr<RunTrace> trace;
  if (!reporting.trace_path.empty() || reporting.explain) {
    std::FILE* trace_file = nullptr;
    if (!reporting.trace_path.empty()) {
      const std::string cannot_write = std::string(TRACE_UNWRITABLE) + reporting.trace_path;
      bool clashed = false;
      trace_file = open_run_output(reporting.trace_path, "the trace", cannot_write, &clashed);
      if (trace_file == nullptr) {
        if (!clashed) print_error("%s: %s\n", cannot_write.c_str(), std::strerror(errno));
        std::fclose(file);
        return 3;
      }
    }
    trace = std::make_unique<RunTrace>(trace_file, reporting.trace_path, reporting.explain);
  }
  open_layer_outputs();
  if (!truncate_run_outputs()) {
    trace.reset();
    std::fclose(file);
    return 3;
  }
  // The progress line listens after the trace, and times the run from the
  // adapter's set-up on.
  std::unique_ptr<RunProgress> progress;
  if (reporting.progress)
    progress =
        std::make_unique<RunProgress>(standard_error_display(), reporting.progress_clock, file_size(file));
  if (adapter_open() != 0) {
    progress.reset();
    if (trace) trace->adapter_not_opened();
    std::fclose(file);
    return 3;
  }
  // adapter_open has installed the interruption handlers.
  UnknownOpcodeStop unknown;
  const RunResult result = run_xsvf(file, &unknown);
  // A run that ended at the first byte after the blanks may have been given
  // text: the bytes after that one, which the run never read, tell. They are
  // read only now, in sequence, and no more than it takes.
  if (result == RESULT_UNKNOWN_OPCODE && unknown.after_blanks_only && text_follows(unknown.opcode, file))
    print_error(TEXT_NOT_XSVF, path);
  // A run cut short by the interruption, as a read of the file that the
  // signal broke off, is no verdict.
  stop_if_interrupted();
  set_status_pins(result == RESULT_OK ? STATUS_PINS_SUCCESS : STATUS_PINS_FAILURE);
  if (progress) progress->verdict_follows();
  std::printf("\n%s\n", result == RESULT_OK ? "Success" : "Error");
  progress.reset();
  if (trace) trace->finish(result);
  adapter_release();
  remove_interrupt_handlers();
  std::fclose(file);
  return result == RESULT_OK ? 0 : reporting.error_status;
}
