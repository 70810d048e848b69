// The run driver: the command line, the order of a run, the verdict and the
// exit status. Both programs call it.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "app/progress.h"
#include "xsvf/profile.h"

// What a run tells beyond its fixed output, which it leaves as it is, and the
// XSVF profile that an option chose.
struct RunReporting {
  // The file the trace of the run is written to (app/trace.h): created or
  // truncated once the XSVF file is open and before the adapter is touched.
  // Empty: no trace.
  std::string trace_path;
  // The explanation of a run that does not end in RESULT_OK on standard
  // error, after the verdict line (or after link_fail's message).
  bool explain = false;
  // The exit status of a run that ends in Error; 0, as without it, leaves
  // it 0 like that of a run that ends in Success.
  int error_status = 0;
  // The progress line on standard error (app/progress.h), on this clock
  // (nullptr: the host's steady clock).
  bool progress = false;
  ProgressClock progress_clock = nullptr;
  // A setting refused, as its one line says it (without the newline): the
  // run ends with it and exit status 3 once the argument and the XSVF file
  // have been checked, before any output is opened or the adapter touched.
  std::string refusal;
  // The profile that an option chose (selvor-sim --xsvf), which wins over
  // SELVOR_XSVF; unset, the profile SELVOR_XSVF names (unset or empty: the
  // seed profile).
  std::optional<XsvfProfile> xsvf_profile = std::nullopt;
};

// What the XSVF file is called in the line that refuses an output that is
// the same file.
constexpr char XSVF_FILE_ROLE[] = "the XSVF file";

// The environment variable that names the trace file; empty or unset, none.
constexpr char TRACE_VARIABLE[] = "SELVOR_TRACE";

// The environment variable that gives a run ending in Error its exit
// status: 1 to 125 in decimal; unset or empty, 0.
constexpr char ERROR_STATUS_VARIABLE[] = "SELVOR_ERROR_STATUS";
constexpr int ERROR_STATUS_MAX = 125;

// The environment variable that asks for the progress line: 1 on; 0, empty
// or unset off; any other value is refused.
constexpr char PROGRESS_VARIABLE[] = "SELVOR_PROGRESS";

// What the environment asks for: the trace file that SELVOR_TRACE names,
// the exit status of SELVOR_ERROR_STATUS and the progress line of
// SELVOR_PROGRESS; a value of either of the last two that is not one of
// theirs is the refusal.
RunReporting reporting_from_environment();

// SELVOR_ERROR_STATUS's value read: false for one that is not 1 to 125 in
// decimal digits, with *refusal its line.
bool parse_error_status(const char* value, int* status, std::string* refusal);
// SELVOR_PROGRESS's value read: false for one that is neither 0 nor 1,
// with *refusal its line.
bool parse_progress(const char* value, bool* on, std::string* refusal);

// Plays the XSVF file named by the one argument after the program name, in
// the profile the reporting or SELVOR_XSVF chooses. Returns the exit status:
// 0 when the file was played to a verdict, success or error
// (reporting.error_status after Error when it is not 0); 3 for a wrong
// argument count, a file that cannot be opened, a refused setting (a
// SELVOR_XSVF that names no profile among them), a trace file that cannot
// be written, an output that is the same file as the XSVF file or as
// another output (app/run_files.h), or an adapter that cannot be opened. A
// failed transfer ends the process in link_fail with exit status 3 and does
// not return.
int run_selvor(int argc, const char* const* argv, const RunReporting& reporting);

// run_selvor as the environment asks (reporting_from_environment()).
int run_selvor(int argc, const char* const* argv);

// Opens the XSVF file for run_selvor: a stream of its raw bytes, or nullptr
// with errno set. A directory is refused with EISDIR, as no file of bytes.
std::FILE* open_xsvf_file(const char* path);

// The XSVF file that a run plays or reads, just opened from path (nullptr,
// with errno set, when it could not be), noted as the run's input
// (app/run_files.h), so that an output opened before it (selvor-sim's wire
// log and report) that is this file refuses the run. nullptr, after the line
// that says why, when it could not be opened or is such an output; the file
// is then closed.
std::FILE* noted_xsvf_file(std::FILE* file, const char* path);

// What run_selvor opens the file with (nullptr: open_xsvf_file). Harnesses
// that watch every read of the player hand it a stream of their own; the
// driver closes it as it closes a file.
using XsvfFileOpener = std::FILE* (*)(const char* path);
void set_xsvf_file_opener(XsvfFileOpener opener);
