// The simulated adapter as a Windows DLL named FTD2XX.dll: placed beside
// selvor.exe, it answers the program's D2XX calls in place of FTDI's library.
// Its exports, the eleven D2XX operations and host_sleep_ms, are those of
// platform/sim; the module-definition file of the build names them.
//
// The adapter is set up when the DLL is loaded, from the environment variable
// SELVOR_SIM_OPTIONS: the options of selvor-sim, without the file, e.g.
//   SELVOR_SIM_OPTIONS=--no-devices
//   SELVOR_SIM_OPTIONS=--fail read:1:4 --wire-log wire.txt --report -
// Options are separated by white space; single or double quotes keep white
// space inside one option and are removed. No other character is treated
// apart, so that Windows paths keep their backslashes. The report is written
// when the DLL is unloaded, also after a link failure has ended the process.
// A bad option makes the load fail, after a message on standard error; so
// does a wire log or report that is the same file as selvor.exe's XSVF file,
// trace or wire log, or as the other (app/run_files.h). A wire log or report
// that lost lines is named on standard error when the DLL is unloaded.
// --signal sends its interruption as a console event (INT as Ctrl-C, TERM as
// Ctrl-Break); HUP is refused.
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "app/run.h"
#include "app/run_files.h"
#include "platform/sim/program/options.h"
#include "platform/sim/sim.h"
#include "platform/wire/wire_log_file.h"

namespace {

constexpr char OPTIONS_VARIABLE[] = "SELVOR_SIM_OPTIONS";
constexpr char MESSAGE_PREFIX[] = "FTD2XX.dll (simulated adapter): ";

std::string report_path;
std::string wire_log_path;
std::string transfer_log_path;
std::vector<sim::TapConfig> reported_chain;
std::FILE* wire_log = nullptr;
std::FILE* transfer_log = nullptr;
// The report's file, opened when the DLL is loaded so that one that cannot be
// written refuses the load as an unwritable wire log does.
HANDLE report_file = INVALID_HANDLE_VALUE;

std::optional<std::string> environment_variable(const char* name) {
  const DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::string value(size, '\0');
  const DWORD length = GetEnvironmentVariableA(name, value.data(), size);
  if (length == 0 || length >= size) return std::nullopt;
  value.resize(length);
  return value;
}

// Words separated by white space; a quoted stretch belongs to its word.
// Returns false for a quote left open.
bool split_words(const std::string& text, std::vector<std::string>* words) {
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (const char c : text) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (in_word) words->push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words->push_back(word);
  return quote == 0;
}

bool refuse(const std::string& message) {
  std::fprintf(stderr, "%s%s\n", MESSAGE_PREFIX, message.c_str());
  std::fflush(stderr);
  return false;
}

// Windows sends a console event by starting a thread in the process at its
// console control routine, which calls the process's handlers in turn, the
// last installed first. The simulated adapter does the same and waits for
// that thread, so that the handler has run when the call returns, as a
// signal's handler has on Linux. A closed console has no such form: its
// handler may hold the thread until the process ends.
LPTHREAD_START_ROUTINE control_routine = nullptr;

LPTHREAD_START_ROUTINE find_control_routine() {
  for (const wchar_t* module : {L"kernelbase.dll", L"kernel32.dll"}) {
    HMODULE library = GetModuleHandleW(module);
    FARPROC routine = library != nullptr ? GetProcAddress(library, "CtrlRoutine") : nullptr;
    // Through void (*)(), which converts to every function type without a
    // warning; the routine is a thread's start routine.
    if (routine != nullptr)
      return reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void (*)()>(routine));
  }
  return nullptr;
}

void send_console_event(sim::Interruption which) {
  const DWORD event = which == sim::Interruption::Interrupt ? CTRL_C_EVENT : CTRL_BREAK_EVENT;
  HANDLE thread =
      CreateThread(nullptr, 0, control_routine, reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(event)), 0, nullptr);
  if (thread == nullptr) return;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

// Interruptions go out as console events: INT as Ctrl-C, TERM as Ctrl-Break.
bool set_up_interruptions(const SimOptions& options) {
  if (options.interruptions.empty()) return true;
  for (const SimInterruption& arrival : options.interruptions) {
    if (arrival.which == sim::Interruption::Hangup) {
      return refuse(std::string(OPTIONS_VARIABLE) +
                    ": --signal HUP: a closed console cannot be sent; give INT (Ctrl-C) or TERM (Ctrl-Break)");
    }
  }
  control_routine = find_control_routine();
  if (control_routine == nullptr) {
    return refuse(std::string(OPTIONS_VARIABLE) + ": --signal: Windows has no CtrlRoutine here to send it through");
  }
  sim::set_interruption_sender(send_console_event);
  return true;
}

// The files of selvor.exe's run, which no output of the adapter may be: the
// XSVF file, its one argument, and the trace and wire log it writes.
void note_program_files() {
  if (__argc == 2 && __argv[1] != nullptr) add_run_input_path(__argv[1], XSVF_FILE_ROLE);
  if (const std::optional<std::string> trace = environment_variable(TRACE_VARIABLE)) {
    add_run_input_path(*trace, "selvor.exe's trace");
  }
  if (const std::optional<std::string> log = environment_variable(WIRE_LOG_VARIABLE)) {
    add_run_input_path(*log, "selvor.exe's wire log");
  }
}

// The message that refuses an output of the adapter that cannot be written.
std::string cannot_write(const char* what, const std::string& path) {
  return std::string("cannot write the ") + what + " to " + path;
}

// Opens an output of the adapter (app/run_files.h); false after its message.
bool open_output(const std::string& path, const char* what, std::FILE** file) {
  const std::string refusal = cannot_write(what, path);
  bool clashed = false;
  *file = open_run_output(path, (std::string("the ") + what).c_str(), MESSAGE_PREFIX + refusal, &clashed);
  return *file != nullptr || (!clashed && refuse(refusal));
}

// Sets the adapter up from SELVOR_SIM_OPTIONS, as selvor-sim does from its
// command line. Returns false, after saying why, when the options are bad.
bool set_up() {
  sim::reset();
  sim::keep_records(false);
  std::vector<std::string> words = {"FTD2XX.dll"};
  if (const std::optional<std::string> text = environment_variable(OPTIONS_VARIABLE)) {
    if (!split_words(*text, &words)) return refuse(std::string(OPTIONS_VARIABLE) + ": a quote is left open");
  }
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());

  SimOptions options;
  std::string error;
  if (!parse_sim_options(static_cast<int>(argv.size()), argv.data(), &options, &error)) {
    return refuse(std::string(OPTIONS_VARIABLE) + ": " + error);
  }
  if (options.help) return refuse(std::string(OPTIONS_VARIABLE) + " takes these options:\n\n" + sim_usage());
  if (options.version) {
    return refuse(std::string(OPTIONS_VARIABLE) +
                  ": --version is selvor-sim's own; --library-version sets the version the adapter reports");
  }
  if (!options.files.empty()) {
    return refuse(std::string(OPTIONS_VARIABLE) + ": '" + options.files[0] +
                  "' is not an option; the file is selvor's argument");
  }
  if (!options.trace_path.empty() || options.explain) {
    return refuse(std::string(OPTIONS_VARIABLE) +
                  ": --trace and --explain are selvor-sim's own; "
                  "SELVOR_TRACE=FILE gives selvor.exe its trace");
  }
  if (options.detect) {
    return refuse(std::string(OPTIONS_VARIABLE) +
                  ": --detect is selvor-sim's own; selvor-detect.exe reads the chain");
  }
  if (options.sleep_clock) {
    return refuse(std::string(OPTIONS_VARIABLE) +
                  ": --sleep-clock is selvor-sim's own; selvor.exe's progress line keeps the host's time");
  }
  if (!options.replay_path.empty()) {
    return refuse(std::string(OPTIONS_VARIABLE) +
                  ": --replay is selvor-sim's own; the simulated adapter does not replay");
  }
  if (options.xsvf_profile) {
    return refuse(std::string(OPTIONS_VARIABLE) +
                  ": --xsvf is selvor-sim's own; SELVOR_XSVF=full gives selvor.exe the full profile");
  }
  if (!set_up_interruptions(options)) return false;
  apply_sim_options(options);
  note_program_files();
  // Binary, so that the log holds the same bytes as selvor-sim's on Linux.
  if (!options.wire_log_path.empty()) {
    if (!open_output(options.wire_log_path, "wire log", &wire_log)) return false;
    wire_log_path = options.wire_log_path;
    sim::set_wire_log_sink(wire_log);
  }
  if (!options.transfer_log_path.empty()) {
    if (!open_output(options.transfer_log_path, "transfer log", &transfer_log)) return false;
    transfer_log_path = options.transfer_log_path;
    sim::set_transfer_log_sink(transfer_log);
  }
  report_path = options.report_path;
  std::FILE* report = nullptr;
  if (!report_path.empty() && report_path != "-" && !open_output(report_path, "report", &report))
    return false;
  if (!truncate_run_outputs()) return false;
  // The report is written through a handle of its own, which the C runtime
  // does not close at the end of the process.
  if (report != nullptr) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(report)));
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &report_file, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
      report_file = INVALID_HANDLE_VALUE;
    std::fclose(report);
    if (report_file == INVALID_HANDLE_VALUE) return refuse(cannot_write("report", report_path));
  }
  reported_chain = options.chain ? *options.chain : sim::default_chain();
  return true;
}

// Returns 0, or the Windows error that kept the text from being written whole.
DWORD write_all(HANDLE file, const std::string& text) {
  DWORD written = 0;
  if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
    return GetLastError();
  return written == text.size() ? 0 : ERROR_HANDLE_DISK_FULL;
}

// The reason a write failed, as the C runtime words it for a full disk.
std::string reason_of(DWORD error) {
  if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return std::strerror(ENOSPC);
  return "Windows error " + std::to_string(error);
}

// An output that lost lines, on standard error once the process is over; in
// the console's line ends, as selvor.exe's own text-mode lines.
void report_incomplete(const char* what, const std::string& path, const std::string& reason) {
  const std::string line =
      std::string(MESSAGE_PREFIX) + "cannot write the whole " + what + " to " + path + ": " + reason + "\r\n";
  write_all(GetStdHandle(STD_ERROR_HANDLE), line);
}

// Written through Windows itself: the C runtime's streams may already be shut
// down when a DLL is unloaded at the end of the process. On standard output
// the lines end as selvor.exe's own text-mode lines before them do.
void write_report() {
  if (report_path.empty()) return;
  const std::string report = sim_report(reported_chain);
  if (report_path == "-") {
    std::string console;
    for (const char c : report) {
      if (c == '\n') console += '\r';
      console += c;
    }
    write_all(GetStdHandle(STD_OUTPUT_HANDLE), console);
    return;
  }
  if (report_file == INVALID_HANDLE_VALUE) return;
  const DWORD error = write_all(report_file, report);
  CloseHandle(report_file);
  report_file = INVALID_HANDLE_VALUE;
  if (error != 0) report_incomplete("report", report_path, reason_of(error));
}

void report_lost_wire_log_lines() {
  if (const int error = sim::wire_log_sink_error(); error != 0 && !wire_log_path.empty()) {
    report_incomplete("wire log", wire_log_path, std::strerror(error));
  }
  if (const int error = sim::transfer_log_sink_error(); error != 0 && !transfer_log_path.empty()) {
    report_incomplete("transfer log", transfer_log_path, std::strerror(error));
  }
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) return set_up() ? TRUE : FALSE;
  if (reason == DLL_PROCESS_DETACH) {
    report_lost_wire_log_lines();
    write_report();
  }
  return TRUE;
}
