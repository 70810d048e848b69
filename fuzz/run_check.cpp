#include "fuzz/run_check.h"

#include <sys/types.h>

#include <algorithm>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/run.h"
#include "app/state.h"
#include "fuzz/oracle.h"
#include "jtag/scan_internal.h"
#include "jtag/walker.h"
#include "jtag/walker_internal.h"
#include "link/adapter.h"
#include "link/link.h"
#include "xsvf/interpreter.h"

namespace fuzzcheck {

namespace {

using sim::CallRecord;
using sim::Op;
using Bytes = std::vector<uint8_t>;

// Thrown by the exit handler in place of ending the process.
struct LinkExit {
  int exit_status;
};

[[noreturn]] void throw_link_exit(int exit_status) { throw LinkExit{exit_status}; }

// The IEEE 1149.1 names, in the order in which XSVF numbers the states.
const char* const STATE_NAMES[] = {
    "Test-Logic-Reset", "Run-Test/Idle", "Select-DR-Scan", "Capture-DR",     "Shift-DR",   "Exit1-DR",
    "Pause-DR",         "Exit2-DR",      "Update-DR",      "Select-IR-Scan", "Capture-IR", "Shift-IR",
    "Exit1-IR",         "Pause-IR",      "Exit2-IR",       "Update-IR",
};

constexpr uint8_t LEVEL_RUNNING = 0x04;
constexpr uint8_t LEVEL_FAILURE = 0x08;
constexpr uint8_t LEVEL_SUCCESS = 0x0C;
const Bytes RELEASE_WRITE = {0x80, 0x00, 0x00};
const Bytes FAILURE_LEVEL_WRITE = {0x82, LEVEL_FAILURE, 0x0C};

constexpr size_t MOST_VIOLATIONS = 8;

// What one run in progress has gathered; the file's read function reaches it.
struct Run {
  RunReport* report;
  const FaultPlan* plan;
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  std::vector<sim::ShiftRecord> shifts;
  // For each call of report->calls: the bytes of a write that reached the
  // chip, with the writes that finished it when the adapter cut it.
  std::vector<uint32_t> reached;
  // A write that was to finish a cut command took nothing.
  bool finish_refused = false;
  bool disturbed = false;  // a call has failed: the pins or the device may not be as a clean run leaves them
  // A call has failed in a way that can put the chip out of step with the
  // system: a write that handed over part of its bytes (the chip then reads
  // what follows as the rest of that command), a failed read, or a silent
  // fault. A write that failed whole, or a failed close, leaves it in step.
  bool out_of_step = false;
  // A call that the plan made fail with FT_OK did nothing and said so to no
  // one: from then on neither the system nor the checks can know the chip.
  bool silent = false;
  unsigned fail_op_calls = 0;
  // Set once the driver has started to play the file.
  bool playing = false;
  size_t header_end = 0;  // where the dots begin on standard output
  std::FILE* file = nullptr;
  bool file_closed = false;
  XsvfProfile profile = XSVF_PROFILE_SEED;
  // The stretch of shifting the chain was left in when the run ended.
  std::optional<sim::ShiftRecord> open_shift = std::nullopt;
};

Run* current = nullptr;

void violation(Run& run, std::string text) {
  if (run.report->violations.size() < MOST_VIOLATIONS) run.report->violations.push_back(std::move(text));
}

bool call_failed(const CallRecord& call) {
  if (call.status != FT_OK) return true;
  return (call.op == Op::Write || call.op == Op::Read) && call.moved < call.asked;
}

// A write of which the chip got part and never the rest: the chip reads what
// follows as the rest of that command.
bool left_cut(const CallRecord& call, uint32_t reached) {
  return call.op == Op::Write && call.moved != 0 && reached < call.asked;
}

// Whether the write offers the bytes that the cut write before it still
// owes the chip: the system finishing that command.
bool finishes(const CallRecord& cut, uint32_t reached, const CallRecord& call) {
  return call.op == Op::Write && left_cut(cut, reached) &&
         call.offered == Bytes(cut.offered.begin() + reached, cut.offered.end());
}

// Moves what the simulator kept into the run, and drops its wire log so that
// a long run holds only what the checks need. A write that finishes a cut
// command is folded into the call it finishes.
void collect(Run& run) {
  std::vector<CallRecord>& calls = run.report->calls;
  for (CallRecord& call : sim::take_call_records()) {
    if (call_failed(call)) run.disturbed = true;
    if (call.op == Op::Read && call_failed(call)) run.out_of_step = true;
    if (run.plan->fail && call.op == run.plan->fail_op && ++run.fail_op_calls == run.plan->fail_nth &&
        call.status == FT_OK) {
      run.silent = true;
      run.disturbed = true;
      run.out_of_step = true;
    }
    if (!calls.empty() && finishes(calls.back(), run.reached.back(), call)) {
      run.reached.back() += call.status == FT_OK ? call.moved : 0;
      if (call.status != FT_OK || call.moved == 0) run.finish_refused = true;
      ++run.report->finishing_writes;
      continue;
    }
    run.reached.push_back(call.op == Op::Write && call.status == FT_OK ? call.moved : 0);
    calls.push_back(std::move(call));
  }
  // A command that the system finished puts the chip back in step; one that
  // it left cut does not, and nothing later can.
  for (size_t j = 0; j < calls.size(); ++j) {
    if (left_cut(calls[j], run.reached[j])) run.out_of_step = true;
  }
  for (sim::ShiftRecord& shift : sim::take_shift_records()) run.shifts.push_back(std::move(shift));
  sim::clear_wire_log();
}

// Between instructions: the walker's record names the state every simulated
// TAP is in, no TMS bit waits, the TDI queue is within its capacity, and the
// chip holds no unread reply and no half command.
void check_between_instructions(Run& run, const std::string& when) {
  if (run.out_of_step) return;
  if (tms_queue.count != 0) violation(run, std::to_string(tms_queue.count) + " TMS bits waiting " + when);
  if (tdi_queue.count < 0 || tdi_queue.count > tdi_queue.CAPACITY_BITS) {
    violation(run, "TDI queue count " + std::to_string(tdi_queue.count) + " " + when);
  }
  if (sim::waiting_reply_bytes() != 0) {
    violation(run, std::to_string(sim::waiting_reply_bytes()) + " reply bytes never read " + when);
  }
  if (sim::pending_command_bytes() != 0) violation(run, "a command cut off on the wire " + when);
  if (tap_state > TAP_UPDATE_IR) {
    violation(run, "the state record holds " + std::to_string(tap_state) + " " + when);
    return;
  }
  for (size_t t = 0; t < sim::tap_count(); ++t) {
    if (sim::tap_state_name(t) != STATE_NAMES[tap_state]) {
      violation(run, std::string("the record says ") + STATE_NAMES[tap_state] + ", TAP " + std::to_string(t) +
                         " is in " + sim::tap_state_name(t) + " " + when);
    }
  }
}

size_t captured_length();

// The player reads the file only between instructions (and between the steps
// of XSDRINC); an unbuffered stream hands each read here as it is made.
ssize_t read_file(void*, char* buffer, size_t size) {
  Run& run = *current;
  if (!run.playing) {
    // The first read is the player's: the set-up is over.
    run.playing = true;
    run.header_end = captured_length();
  }
  collect(run);
  check_between_instructions(run, "before file byte " + std::to_string(run.at) + " is read");
  const size_t n = std::min(size, run.size - run.at);
  if (n != 0) std::memcpy(buffer, run.data + run.at, n);
  run.at += n;
  return static_cast<ssize_t>(n);
}

// The driver closes the file once the run has ended and the adapter is let go.
int close_file(void*) {
  Run& run = *current;
  run.file_closed = true;
  // The driver's own close: the run has ended at its verdict.
  if (run.playing && !run.report->link_failed) {
    collect(run);
    check_between_instructions(run, "when the run ends");
  }
  return 0;
}

// What run_selvor opens in place of the named file: the input as a stream.
std::FILE* open_input(const char*) {
  Run& run = *current;
  const cookie_io_functions_t io{read_file, nullptr, nullptr, close_file};
  run.file = fopencookie(nullptr, "rb", io);
  // No read-ahead: each read of the player reaches read_file when it is made.
  if (run.file != nullptr) std::setvbuf(run.file, nullptr, _IONBF, 0);
  return run.file;
}

// Standard output or error written into memory for one run.
class Capture {
 public:
  explicit Capture(std::FILE*& stream) : stream_(stream), saved_(stream) {
    std::fflush(stream_);
    memory_ = open_memstream(&buffer_, &length_);
    if (memory_ != nullptr) stream_ = memory_;
  }
  ~Capture() { finish(); }
  // What has been written so far.
  size_t length() {
    if (memory_ != nullptr) std::fflush(memory_);
    return length_;
  }
  std::string finish() {
    if (memory_ != nullptr) {
      std::fflush(memory_);
      stream_ = saved_;
      std::fclose(memory_);
      memory_ = nullptr;
      text_.assign(buffer_, length_);
      std::free(buffer_);
      buffer_ = nullptr;
    }
    return text_;
  }

 private:
  std::FILE*& stream_;
  std::FILE* saved_;
  std::FILE* memory_ = nullptr;
  char* buffer_ = nullptr;
  size_t length_ = 0;
  std::string text_;
};

Capture* captured_out = nullptr;

size_t captured_length() { return captured_out != nullptr ? captured_out->length() : 0; }

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The step a call belongs to, by the system's rules: whether its outcome is
// examined, and the message of the link_fail that a failure of it must cause.
// A one-bit TMS 1 command with TDI low reads the same as a walker's step and
// as the exit bit of a shift whose TDO no compare reads: either message is
// the step's (other_message).
struct Step {
  bool known;
  bool examined;
  const char* message;
  const char* other_message = nullptr;
};

Step step_of(const std::vector<CallRecord>& calls, size_t i, XsvfProfile profile) {
  const CallRecord& call = calls[i];
  const bool full = profile == XSVF_PROFILE_FULL;
  switch (call.op) {
    case Op::SetLatencyTimer: return {true, true, "Cannot set latency timer"};
    case Op::GetLatencyTimer: return {true, true, "Failed to query latency timer"};
    case Op::SetTimeouts: return {true, true, "Cannot set timeouts"};
    case Op::SetBitMode: return {true, true, "Cannot set bit mode"};
    case Op::Close: return {true, false, nullptr};
    case Op::Write:
      if (call.offered.empty()) return {false, false, nullptr};
      switch (call.offered[0]) {
        case 0x82:
          // The status pins: never examined, but the running level cut off
          // inside its command ends the set-up.
          if (call.offered == Bytes{0x82, LEVEL_RUNNING, 0x0C} && call.moved != 0 &&
              call.moved < call.asked) {
            return {true, true, "Cannot set status pins"};
          }
          return {true, false, nullptr};
        case 0x80:
          if (call.offered == RELEASE_WRITE) return {true, false, nullptr};
          return {true, true, "Cannot set low byte"};
        case 0x86: return {true, true, "Cannot set speed"};
        case 0x85: return {true, true, "Cannot set loopback mode"};
        case 0x4B:
          // The full profile clocks an unread exit bit with 0x4B: TMS 1, the
          // last TDI bit in bit 7.
          if (full && call.offered == Bytes{0x4B, 0x00, 0x81}) return {true, true, "Cannot write last bit"};
          if (full && call.offered == Bytes{0x4B, 0x00, 0x01})
            return {true, true, "Cannot change TMS", "Cannot write last bit"};
          return {true, true, "Cannot change TMS"};
        case 0x39: return {true, true, "Cannot write TDI bytes"};
        case 0x3B: return {true, true, "Cannot write TDI bits"};
        case 0x6B: return {true, true, "Cannot write last bit"};
        default: break;
      }
      if (!full) return {false, false, nullptr};
      // The full profile's write-only shifts, clocks without data and the
      // read of the pins before a wait.
      switch (call.offered[0]) {
        case 0x19: return {true, true, "Cannot write TDI bytes"};
        case 0x1B: return {true, true, "Cannot write TDI bits"};
        case 0x8E:
        case 0x8F: return {true, true, "Cannot clock TCK"};
        case 0x81: return {true, true, "Cannot read low byte"};
        default: return {false, false, nullptr};
      }
    case Op::Read:
      // A read collects the reply of the command written before it.
      for (size_t j = i; j-- > 0;) {
        if (calls[j].op != Op::Write) continue;
        if (calls[j].offered.empty()) break;
        if (calls[j].offered[0] == 0x39) return {true, true, "Cannot read TDI bytes"};
        if (calls[j].offered[0] == 0x3B || calls[j].offered[0] == 0x6B)
          return {true, true, "Cannot read last bit"};
        if (full && calls[j].offered[0] == 0x81) return {true, true, "Cannot read low byte"};
        break;
      }
      return {false, false, nullptr};
    default: return {false, false, nullptr};
  }
}

// What adapter_open prints when a call before the open fails.
const char* before_open_message(Op op) {
  switch (op) {
    case Op::GetLibraryVersion: return "Failed to retrieve library version.";
    case Op::CreateDeviceInfoList: return "Failed to retrieve device list.";
    case Op::GetDeviceInfoList: return "Failed to retrieve device info.";
    case Op::OpenEx: return "Failed to open device.";
    default: return nullptr;
  }
}

bool is_before_open_line(const std::string& line) {
  return line.rfind("FT Error ", 0) == 0 || line == "No FTDI devices detected.";
}

// The line that follows it when the file holds text; the harness's file name.
const char TEXT_LINE[] = "fuzz-input.xsvf holds text, not XSVF: an SVF file must be converted to XSVF first.";

bool is_unknown_opcode_line(const std::string& line) {
  unsigned opcode = 0;
  char tail = 0;
  return line.size() == 20 && std::sscanf(line.c_str(), "Unknown op code 0x%2x%c", &opcode, &tail) == 1;
}

void check_streams(Run& run) {
  const RunReport& report = *run.report;
  unsigned unknown = 0;
  bool after_unknown = false;
  for (const std::string& line : lines_of(report.err)) {
    if (is_unknown_opcode_line(line)) {
      // The first unknown opcode ends the run.
      if (++unknown > 1) violation(run, "standard error has a second \"" + line + "\"");
      after_unknown = true;
      continue;
    }
    if (line == TEXT_LINE && after_unknown) {
      after_unknown = false;
      continue;
    }
    after_unknown = false;
    if (line.rfind("FTDI Error ", 0) == 0 || is_before_open_line(line)) continue;
    // XTRST's line in the full profile: the oracle holds it to the file.
    if (run.profile == XSVF_PROFILE_FULL && line.rfind("XTRST ", 0) == 0) continue;
    violation(run, "standard error has \"" + line + "\"");
  }
}

size_t count_lines(const std::string& text, bool (*kind)(const std::string&)) {
  size_t n = 0;
  for (const std::string& line : lines_of(text)) n += kind(line);
  return n;
}

bool is_ftdi_error_line(const std::string& line) { return line.rfind("FTDI Error ", 0) == 0; }

// A write that handed the chip part of its bytes, and was not finished,
// leaves it inside a command: what comes after is read as the rest of it.
bool in_step(const Run& run, size_t through) {
  const std::vector<CallRecord>& calls = run.report->calls;
  for (size_t j = 0; j <= through && j < calls.size(); ++j) {
    if (left_cut(calls[j], run.reached[j])) return false;
  }
  return true;
}

// Pin commands reach the pins only once the chip is in MPSSE mode: the
// set-up's one FT_SetBitMode has gone through.
bool mpsse_on(const std::vector<CallRecord>& calls, size_t before) {
  for (size_t j = 0; j < before && j < calls.size(); ++j) {
    if (calls[j].op == Op::SetBitMode && calls[j].status == FT_OK) return true;
  }
  return false;
}

// The unexamined pin commands from call `from` on: any that the adapter cut
// is finished, unless the adapter refused the bytes that were to finish it.
void expect_pin_commands_finished(Run& run, size_t from, const std::string& at) {
  const std::vector<CallRecord>& calls = run.report->calls;
  if (run.finish_refused || run.silent) return;
  for (size_t j = from; j < calls.size(); ++j) {
    if (left_cut(calls[j], run.reached[j]))
      violation(run, "call " + std::to_string(j) + ", a pin command, is left cut off on the wire " + at);
  }
}

void expect_link_failure(Run& run, size_t i, const Step& step) {
  const RunReport& report = *run.report;
  const std::vector<CallRecord>& calls = report.calls;
  const CallRecord& failed = calls[i];
  const std::string at = "after call " + std::to_string(i) + " (" + step.message + ") failed";
  if (!report.link_failed || report.exit_status != 3) {
    violation(
        run, "no link_fail with exit status 3 " + at + "; exit status " + std::to_string(report.exit_status));
  }
  if (report.verdict_printed) violation(run, "a verdict printed " + at);
  // link_fail's own calls, and nothing else.
  const bool tail_right = calls.size() == i + 4 && calls[i + 1].op == Op::Write &&
                          calls[i + 1].offered == FAILURE_LEVEL_WRITE && calls[i + 2].op == Op::Write &&
                          calls[i + 2].offered == RELEASE_WRITE && calls[i + 3].op == Op::Close;
  if (!tail_right) {
    violation(run, std::to_string(calls.size() - i - 1) + " calls " + at +
                       ", not the failure level, the release "
                       "and the close");
  }
  const unsigned long status = failed.status != FT_OK ? failed.status : FT_IO_ERROR;
  const std::string line = "FTDI Error " + std::to_string(status) + ": " + step.message;
  const std::string other =
      step.other_message != nullptr ? "FTDI Error " + std::to_string(status) + ": " + step.other_message : line;
  const std::vector<std::string> err = lines_of(report.err);
  if (count_lines(report.err, is_ftdi_error_line) != 1 || err.empty() || (err.back() != line && err.back() != other) ||
      !ends_with(report.err, "\n")) {
    violation(run, "standard error does not end in the one line \"" + line + "\" " + at);
  }
  if (adapter_handle != nullptr) violation(run, "adapter_handle still set " + at);
  if (count_lines(report.err, is_before_open_line) != 0) violation(run, "a set-up line " + at);
  if (!tail_right || run.silent) return;
  expect_pin_commands_finished(run, i + 1, at);
  if (calls[i + 3].status == FT_OK && sim::device_open()) violation(run, "the device is still open " + at);
  const bool level_reached = run.reached[i + 1] == 3 && in_step(run, i) && mpsse_on(calls, i);
  if (level_reached &&
      (sim::high_byte_history().empty() || sim::high_byte_history().back() != LEVEL_FAILURE)) {
    violation(run, "the status pins do not end at the failure level " + at);
  }
  const bool release_reached = run.reached[i + 2] == 3 && in_step(run, i + 1) && mpsse_on(calls, i);
  if (release_reached && (sim::low_levels() != 0 || sim::low_directions() != 0)) {
    violation(run, "the JTAG pins are not released " + at);
  }
}

void expect_open_refused(Run& run, const std::string& line) {
  const RunReport& report = *run.report;
  if (report.link_failed || report.exit_status != 3) {
    violation(run, "adapter_open gave up but the exit status is " + std::to_string(report.exit_status));
  }
  if (report.verdict_printed) violation(run, "a verdict printed though the adapter never opened");
  if (count_lines(report.err, is_ftdi_error_line) != 0) violation(run, "an FTDI Error line before the open");
  const std::vector<std::string> err = lines_of(report.err);
  if (line.empty() ? (err.size() != 1 || !is_before_open_line(err[0]))
                   : (err.size() != 1 || err[0] != line)) {
    violation(run, "standard error is \"" + report.err + "\", not \"" +
                       (line.empty() ? "a set-up line" : line) + "\"");
  }
  if (sim::device_open() && !run.silent) violation(run, "the device is open though adapter_open gave up");
}

void expect_verdict(Run& run) {
  RunReport& report = *run.report;
  const std::vector<CallRecord>& calls = report.calls;
  if (report.link_failed || report.exit_status != 0) {
    violation(
        run, "no call failed that is examined, yet the exit status is " + std::to_string(report.exit_status));
  }
  if (!report.verdict_printed) violation(run, "no verdict printed");
  if (count_lines(report.err, is_ftdi_error_line) != 0)
    violation(run, "an FTDI Error line without a failed transfer");
  if (count_lines(report.err, is_before_open_line) != 0)
    violation(run, "a set-up line though the adapter opened");
  const uint8_t level = report.success ? LEVEL_SUCCESS : LEVEL_FAILURE;
  const size_t n = calls.size();
  const bool tail_right = n >= 3 && calls[n - 3].op == Op::Write &&
                          calls[n - 3].offered == Bytes{0x82, level, 0x0C} && calls[n - 2].op == Op::Write &&
                          calls[n - 2].offered == RELEASE_WRITE && calls[n - 1].op == Op::Close;
  if (!tail_right) violation(run, "the run does not end with the verdict level, the release and the close");
  // A write that handed the chip part of a command leaves every later command
  // out of step: the system knows (it was told fewer bytes went), and no
  // compare after it can be trusted.
  bool partial_before_verdict = false;
  for (size_t j = 0; j + 3 < n; ++j) {
    if (calls[j].op == Op::Write && calls[j].moved != 0 && calls[j].moved < calls[j].asked)
      partial_before_verdict = true;
  }
  if (report.success && partial_before_verdict) {
    violation(run, "Success, though a write before the verdict handed the chip only part of its command");
  }
  // Whatever became of the unexamined verdict write, the release reaches the
  // chip whole and in step when the adapter takes its bytes at all.
  if (tail_right) expect_pin_commands_finished(run, n - 3, "at the end of the run");
  if (tail_right && !run.silent && in_step(run, n - 4) && mpsse_on(calls, n)) {
    if (run.reached[n - 3] == 3 &&
        (sim::high_byte_history().empty() || sim::high_byte_history().back() != level)) {
      violation(run, "the status pins do not show the verdict, though its write reached the chip");
    }
    if (run.reached[n - 2] == 3 &&
        (sim::low_levels() != 0 || sim::low_directions() != 0 || sim::pending_command_bytes() != 0)) {
      violation(run, "the release reached the chip, but not whole and in step");
    }
  }
  if (run.out_of_step) return;

  // The chip followed every command: the oracle decides the verdict.
  const Judgement judgement = judge_xsvf(run.data, run.size, run.shifts, run.profile,
                                        run.open_shift ? &*run.open_shift : nullptr);
  if (!judgement.broken.empty()) {
    violation(run, "the shifts do not follow the file: " + judgement.broken);
  } else if (report.success && !judgement.success) {
    violation(run, "Success, but " + judgement.reason);
  } else if (!report.success && judgement.success) {
    violation(run, "Error, though every compared bit agreed");
  } else if (!judgement.extra.empty()) {
    violation(run, "the shifts do not follow the file: " + judgement.extra);
  }
  // The line of the instruction that ended the run (XTRST's), when it has one.
  std::string expected_err = judgement.message.empty() ? "" : judgement.message + "\n";
  if (judgement.unknown_opcode) {
    char line[32];
    std::snprintf(line, sizeof line, "Unknown op code 0x%02x\n", judgement.opcode);
    expected_err = line;
    if (judgement.text) expected_err += std::string(TEXT_LINE) + "\n";
    // The run reads the file up to the unknown opcode, and the driver then
    // only as far as it takes to tell text.
    if (judgement.broken.empty() && report.bytes_read != judgement.bytes_read) {
      violation(run, std::to_string(report.bytes_read) + " bytes of the file read, not " +
                         std::to_string(judgement.bytes_read));
    }
  }
  if (judgement.broken.empty() && report.err != expected_err) {
    violation(run, "standard error is \"" + report.err.substr(0, 160) + "\", not \"" + expected_err + "\"");
  }
  const std::string body = report.out.substr(std::min(run.header_end, report.out.size()));
  const std::string expected_body =
      std::string(judgement.opcodes, '.') + (report.success ? "\nSuccess\n" : "\nError\n");
  if (judgement.broken.empty() && body != expected_body) {
    violation(run, "standard output after the device lines is \"" + body.substr(0, 80) + "\", not " +
                       std::to_string(judgement.opcodes) + " dots and the verdict");
  }
  if (run.disturbed) return;
  // Nothing failed at all: the pins and the device are as a clean run leaves them.
  if (sim::high_byte_history() != Bytes{LEVEL_RUNNING, level})
    violation(run, "the status pins did not go running, then the verdict");
  if (sim::low_levels() != 0 || sim::low_directions() != 0) violation(run, "the JTAG pins are not released");
  if (sim::device_open() || adapter_handle != nullptr) violation(run, "the device is not closed");
}

void check_ending(Run& run) {
  RunReport& report = *run.report;
  const std::vector<CallRecord>& calls = report.calls;
  check_streams(run);
  if (report.exit_status != 0 && report.exit_status != 3) {
    violation(run, "exit status " + std::to_string(report.exit_status));
  }
  bool open = false;
  for (size_t i = 0; i < calls.size(); ++i) {
    const CallRecord& call = calls[i];
    if (!open) {
      const char* message = before_open_message(call.op);
      if (message == nullptr) return violation(run, "call " + std::to_string(i) + " comes before the open");
      if (call.status != FT_OK) {
        if (i + 1 != calls.size()) violation(run, "calls after a failed set-up call " + std::to_string(i));
        return expect_open_refused(run, "FT Error " + std::to_string(call.status) + ": " + message);
      }
      if (call.op == Op::OpenEx) open = true;
      continue;
    }
    if (!call_failed(call)) continue;
    const Step step = step_of(calls, i, run.profile);
    if (!step.known) return violation(run, "call " + std::to_string(i) + " failed and is of no known step");
    if (step.examined) return expect_link_failure(run, i, step);
  }
  if (!open) return expect_open_refused(run, "");
  expect_verdict(run);
}

}  // namespace

FaultPlan fault_plan_from(const uint8_t* prefix) {
  constexpr unsigned OPS = static_cast<unsigned>(Op::Close) + 1;
  FaultPlan plan;
  const unsigned fail_op = prefix[0] % (OPS + 2);
  if (fail_op < OPS) {
    plan.fail = true;
    plan.fail_op = static_cast<Op>(fail_op);
    const bool transfer = plan.fail_op == Op::Write || plan.fail_op == Op::Read;
    plan.fail_nth = 1 + (transfer ? prefix[1] : prefix[1] % 2);
    plan.fail_status = prefix[2] % 20;
  }
  const unsigned cut_op = prefix[3] % 3;
  if (cut_op < 2) {
    plan.cut = true;
    plan.cut_op = cut_op == 0 ? Op::Write : Op::Read;
    plan.cut_nth = 1 + prefix[4];
    plan.cut_count = prefix[5] < 128 ? prefix[5] % 4 : prefix[5] - 128u;
  }
  if (prefix[6] < 0x80) plan.unplug_after = (unsigned{prefix[6]} << 8 | prefix[7]) % 400;
  return plan;
}

RunReport check_run(const FaultPlan& plan, const uint8_t* data, size_t size, XsvfProfile profile) {
  RunReport report;
  reset_system_state();
  sim::reset();
  sim::record_shifts(true);
  sim::record_calls(true);
  if (plan.fail) sim::fail_call(plan.fail_op, plan.fail_nth, plan.fail_status);
  if (plan.cut) sim::short_transfer(plan.cut_op, plan.cut_nth, plan.cut_count);
  sim::unplug_after(plan.unplug_after);
  set_link_exit_handler(throw_link_exit);

  Run run{&report, &plan, data, size, 0, {}, {}};
  run.profile = profile;
  current = &run;
  set_xsvf_file_opener(open_input);

  {
    Capture out(stdout);
    Capture err(stderr);
    captured_out = &out;
    // The driver itself, as the program runs it, on a file name that only
    // open_input knows.
    const char* const argv[] = {"selvor", "fuzz-input.xsvf"};
    RunReporting reporting;
    reporting.xsvf_profile = profile;
    try {
      report.exit_status = run_selvor(2, argv, reporting);
    } catch (const LinkExit& exit) {
      report.link_failed = true;
      report.exit_status = exit.exit_status;
    }
    captured_out = nullptr;
    report.out = out.finish();
    report.err = err.finish();
  }
  set_xsvf_file_opener(nullptr);
  // link_fail ends the process with the file open; here the harness closes it.
  if (run.file == nullptr) {
    report.violations.push_back("the driver did not open the input");
  } else if (!run.file_closed) {
    std::fclose(run.file);
  }
  collect(run);
  run.open_shift = sim::open_shift_record();
  report.bytes_read = run.at;
  report.verdict_printed = ends_with(report.out, "\nSuccess\n") || ends_with(report.out, "\nError\n");
  report.success = ends_with(report.out, "\nSuccess\n");
  check_ending(run);
  current = nullptr;
  set_link_exit_handler(nullptr);
  return report;
}

std::string violations_text(const RunReport& report) {
  std::string text;
  for (const std::string& v : report.violations) text += "  " + v + "\n";
  return text;
}

}  // namespace fuzzcheck
