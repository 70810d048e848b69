#include "app/trace.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "jtag/observer.h"
#include "jtag/scan.h"
#include "jtag/walker.h"
#include "link/link.h"
#include "xsvf/interpreter.h"
#include "xsvf/observer.h"

namespace {

// A trace that lost lines, said at the run's end.
constexpr char TRACE_INCOMPLETE[] = "Cannot write the whole trace to %s: %s\n";

// The most bit positions one list names before it counts the rest.
constexpr unsigned LISTED_BITS = 32;

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string
text(const char* format, ...) {
  char buffer[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  return buffer;
}

const char* result_name(RunResult result) {
  switch (result) {
    case RESULT_OK: return "RESULT_OK";
    case RESULT_TDO_MISMATCH: return "RESULT_TDO_MISMATCH";
    case RESULT_ILLEGAL_STATE: return "RESULT_ILLEGAL_STATE";
    case RESULT_DATA_OVERFLOW: return "RESULT_DATA_OVERFLOW";
    case RESULT_READ_ERROR: return "RESULT_READ_ERROR";
    case RESULT_UNKNOWN_OPCODE: return "RESULT_UNKNOWN_OPCODE";
    case RESULT_NO_TRST: return "RESULT_NO_TRST";
  }
  return "an unknown result";
}

// The D2XX status codes by their library names, in the library's order.
const char* status_name(FT_STATUS status) {
  static const char* const NAMES[] = {
      "FT_OK",
      "FT_INVALID_HANDLE",
      "FT_DEVICE_NOT_FOUND",
      "FT_DEVICE_NOT_OPENED",
      "FT_IO_ERROR",
      "FT_INSUFFICIENT_RESOURCES",
      "FT_INVALID_PARAMETER",
      "FT_INVALID_BAUD_RATE",
      "FT_DEVICE_NOT_OPENED_FOR_ERASE",
      "FT_DEVICE_NOT_OPENED_FOR_WRITE",
      "FT_FAILED_TO_WRITE_DEVICE",
      "FT_EEPROM_READ_FAILED",
      "FT_EEPROM_WRITE_FAILED",
      "FT_EEPROM_ERASE_FAILED",
      "FT_EEPROM_NOT_PRESENT",
      "FT_EEPROM_NOT_PROGRAMMED",
      "FT_INVALID_ARGS",
      "FT_NOT_SUPPORTED",
      "FT_OTHER_ERROR",
  };
  return status < sizeof NAMES / sizeof NAMES[0] ? NAMES[status] : "a status the library does not name";
}

// A state operand by its name, or its number when it names none.
std::string state_text(uint32_t value) {
  return value <= TAP_UPDATE_IR ? std::string(tap_state_name(static_cast<TapState>(value)))
                                : text("state %u, none of the sixteen", value);
}

// A vector longer than this shows only its ends in hex.
constexpr uint32_t SHOWN_HEX_BITS = 4096;
// The hex digits shown at each end of a longer one.
constexpr uint32_t SHOWN_END_BYTES = 32;

// A vector of length_bits bits as the file holds it: its whole bytes, most
// significant first; a long one as its top and bottom bytes around "...",
// with its length.
std::string hex(const uint8_t* vector, uint32_t length_bits) {
  std::string digits = "0x";
  const uint32_t bytes = (length_bits + 7) / 8;
  if (bytes == 0) return "0x0";
  if (length_bits <= SHOWN_HEX_BITS) {
    for (uint32_t j = bytes; j-- > 0;) digits += text("%02x", vector[j]);
    return digits;
  }
  for (uint32_t j = bytes; j-- > bytes - SHOWN_END_BYTES;) digits += text("%02x", vector[j]);
  digits += "...";
  for (uint32_t j = SHOWN_END_BYTES; j-- > 0;) digits += text("%02x", vector[j]);
  return digits + text(" (%u bits)", length_bits);
}

// The TDO a shift captured, in hex; "not read" when it was not read back.
std::string captured_text(bool tdo_read, const uint8_t* captured, uint32_t length_bits) {
  return tdo_read ? hex(captured, length_bits) : std::string("not read");
}

// Bit positions, bit 0 the first shifted: the first LISTED_BITS of them and
// how many there are in all.
struct BitList {
  std::vector<uint64_t> first;
  uint64_t count = 0;
};

// The set bits of bytes[0 .. n) among the positions [from, to).
BitList set_bits(const uint8_t* bytes, uint32_t n, uint64_t from, uint64_t to) {
  BitList list;
  for (uint32_t j = 0; j < n; ++j) {
    if (bytes[j] == 0) continue;
    for (unsigned b = 0; b < 8; ++b) {
      const uint64_t position = uint64_t{j} * 8 + b;
      if (!((bytes[j] >> b) & 1) || position < from || position >= to) continue;
      if (list.first.size() < LISTED_BITS) list.first.push_back(position);
      ++list.count;
    }
  }
  return list;
}

// "3, 7, 12", each position plus shift; past LISTED_BITS positions, "and N more".
std::string position_list(const BitList& positions, uint64_t shift = 0) {
  std::string list;
  for (size_t i = 0; i < positions.first.size(); ++i) {
    if (i != 0) list += ", ";
    list += std::to_string(positions.first[i] + shift);
  }
  if (positions.count > LISTED_BITS) list += " and " + std::to_string(positions.count - LISTED_BITS) + " more";
  return list;
}

// "bit 4" or "bits 4, 7".
std::string bits_phrase(const BitList& positions) {
  return (positions.count == 1 ? "bit " : "bits ") + position_list(positions);
}

std::string place(uint64_t ordinal, uint64_t offset, const std::string& name) {
  return text("#%" PRIu64 " at byte %" PRIu64 " (0x%02" PRIx64 "), ", ordinal, offset, offset) + name;
}

std::string byte_place(uint64_t offset) { return text("byte %" PRIu64 " (0x%02" PRIx64 ")", offset, offset); }

// An explanation: a heading, then "key: value" lines with the values aligned.
class Explanation {
 public:
  explicit Explanation(const char* heading) : heading_(heading) {}
  void add(std::string key, std::string value) { lines_.emplace_back(std::move(key), std::move(value)); }
  std::string str() const {
    size_t width = 0;
    for (const auto& [key, value] : lines_) width = key.size() > width ? key.size() : width;
    std::string block = std::string(heading_) + "\n";
    for (const auto& [key, value] : lines_) {
      block += "  " + key + ":" + std::string(width - key.size() + 1, ' ') + value + "\n";
    }
    return block;
  }

 private:
  const char* heading_;
  std::vector<std::pair<std::string, std::string>> lines_;
};

// An instruction, as the trace and the explanation name it.
struct Where {
  uint64_t ordinal = 0;
  uint64_t offset = 0;
  std::string name;  // the mnemonic, or "opcode 0x17"
};

std::string named(const Where& where) { return place(where.ordinal, where.offset, where.name); }

// What the explanation needs of a scan attempt, kept after the report.
struct Attempt {
  uint64_t shift_bits = 0;
  uint32_t length_bits = 0;
  unsigned attempt = 0;
  uint32_t retries_left = 0;
  bool masked = false;
  bool matched = true;
  std::string expected;
  std::string captured;
  std::string mask;
  BitList differing;  // under the mask, below the length
  BitList above;      // under the mask, in the top byte above the length
  BitList hidden;     // outside the mask
};

// A scan whose bits are queued in the joined shift under way.
struct QueuedScan {
  Where where;
  uint64_t shift_offset;
  uint32_t length_bits;
};

// A piece of a joined shift that disagreed.
struct FailedPiece {
  Where where;
  uint64_t shift_offset;
  uint64_t shift_bits;
  uint32_t length_bits;
  std::string expected;
  std::optional<std::string> mask;
  std::string captured;
  BitList differing;
};

// Where the end state that a scan asked for came from: an XENDIR or XENDDR
// whose operand names no state.
struct EndStateOrigin {
  Where where;
  bool missing;  // the file ended before its byte
  uint32_t value;
};

const char* operand_name(const XsvfInstructionLayout& layout, unsigned index, uint8_t opcode) {
  const XsvfOperandLayout& operand = layout.operands[index];
  // The waits' operands, in file order.
  if (opcode == XWAIT || opcode == XWAITSTATE) {
    static const char* const XWAIT_NAMES[] = {"the wait state", "the end state", "the wait time"};
    static const char* const XWAITSTATE_NAMES[] = {"the wait state", "the end state", "the TCK count",
                                                   "the wait time"};
    return opcode == XWAIT ? XWAIT_NAMES[index] : XWAITSTATE_NAMES[index];
  }
  if (opcode == LDELAY) {
    static const char* const NAMES[] = {"the wait state", "the TCK count", "the wait time"};
    return NAMES[index];
  }
  if (opcode == LCOUNT) return "the count";
  if (opcode == XTRST) return "the mode";
  switch (operand.kind) {
    case OPERAND_BYTE: return opcode == XREPEAT ? "the repeat count" : "the byte";
    case OPERAND_STATE: return "the state byte";
    case OPERAND_U32: return opcode == XRUNTEST ? "the run-test time" : "the length";
    case OPERAND_IR_LENGTH8: return "the length byte";
    case OPERAND_IR_LENGTH16: return "the 16-bit length";
    case OPERAND_IR_VECTOR: return "the TDI vector";
    case OPERAND_DR_VECTOR:
      if (operand.target == &XsvfRegisters::tdi_value) return "the TDI vector";
      if (operand.target == &XsvfRegisters::tdo_expected) return "the expected TDO vector";
      if (operand.target == &XsvfRegisters::tdo_mask) return "the TDO mask";
      if (operand.target == &XsvfRegisters::addr_mask) return "the address mask";
      if (operand.target == &XsvfRegisters::data_mask) return "the data mask";
      return "the vector";
    case OPERAND_STEPS: return "the steps";
    case OPERAND_TEXT: return "the text";
  }
  return "the operand";
}

bool is_vector(XsvfOperandKind kind) {
  return kind == OPERAND_IR_VECTOR || kind == OPERAND_DR_VECTOR || kind == OPERAND_STEPS;
}

}  // namespace

// Listens to the interpreter, the JTAG engine and link_fail, writes the trace
// as the run goes and keeps what the explanation needs.
class RunRecorder final : public ScanObserver, public RunObserver {
 public:
  RunRecorder(std::FILE* trace, std::string trace_path, bool explain)
      : trace_(trace), trace_path_(std::move(trace_path)), explain_(explain) {}
  ~RunRecorder() override {
    if (trace_ != nullptr) std::fclose(trace_);
  }

  void adapter_not_opened() {
    line("end: no run: the adapter could not be opened");
    close_trace();
  }

  void finish(RunResult result) {
    if (result != RESULT_OK) {
      if (explanation_.empty()) {
        Explanation why(EXPLAIN_ERROR_HEADING);
        why.add("result", result_name(result));
        explanation_ = why.str();
      }
      explain(explanation_);
    }
    close_trace();
  }

  // The trace is whole, or one line on standard error says which file lost
  // lines and why: a full disk must not pass for a short run.
  void close_trace() {
    if (trace_ == nullptr) return;
    if (std::fclose(trace_) != 0) note_write_error();
    trace_ = nullptr;
    if (write_error_ != 0) print_error(TRACE_INCOMPLETE, trace_path_.c_str(), std::strerror(write_error_));
  }

  void link_failed(FT_STATUS status, const char* message) {
    if (in_instruction_) {
      line(text("#%" PRIu64 " @%" PRIu64 " ", current_.ordinal, current_.offset) + current_.name + " -> " +
           tap_state_name(tap_state) + ", no result: a transfer failed");
      flush_pending();
    }
    line(text("end: no verdict: FTDI Error %lu: %s", static_cast<unsigned long>(status), message));
    Explanation why(EXPLAIN_LINK_FAIL_HEADING);
    why.add("step", message);
    why.add("status", text("%lu (%s)", static_cast<unsigned long>(status), status_name(status)));
    if (in_instruction_) {
      why.add("during", named(current_));
    } else if (ran_) {
      why.add("during", "the end of the run, after its last instruction");
    } else {
      why.add("during", "the adapter set-up, before the first instruction");
    }
    explain(why.str());
    close_trace();
  }

  // --- the interpreter ---------------------------------------------------

  void instruction_started(uint64_t ordinal, uint64_t offset, uint8_t opcode) override {
    ran_ = true;
    in_instruction_ = true;
    streaming_ = false;
    const XsvfInstructionLayout* layout = played_instruction(opcode, xsvf_profile);
    current_ = {ordinal, offset, layout != nullptr ? layout->mnemonic : text("opcode 0x%02x", opcode)};
    pending_.clear();
    last_attempt_.reset();
    failed_pieces_.clear();
    refused_.reset();
    clocks_refused_.reset();
    overflow_.reset();
  }

  void instruction_done(const InstructionReport& report) override {
    in_instruction_ = false;
    line(instruction_line(report));
    flush_pending();
    keep_end_state_origin(report);
    if (report.result != RESULT_OK) explanation_ = explain_instruction(report);
  }

  void run_ended(RunResult result, XsvfRunEnd end, uint64_t bytes) override {
    switch (end) {
      case RUN_END_COMPLETE:
        line(text("end: %s at XCOMPLETE, %" PRIu64 " bytes read", result_name(result), bytes));
        break;
      case RUN_END_FILE_END:
        // The last bits of a joined shift go out here in the full profile, and
        // their pieces are checked.
        flush_pending();
        line(text("end: %s at the end of the file, %" PRIu64 " bytes read", result_name(result), bytes));
        if (result == RESULT_TDO_MISMATCH && !failed_pieces_.empty()) {
          Explanation why(EXPLAIN_ERROR_HEADING);
          why.add("instruction", "none: the file ends inside a joined shift, whose last bits are sent then");
          why.add("result", std::string(result_name(result)) + ": a piece of a joined shift disagreed");
          for (const FailedPiece& piece : sorted_failed_pieces()) explain_piece(piece, why);
          explanation_ = why.str();
        }
        break;
      case RUN_END_FILE_ERROR: {
        line(text("end: %s: a read of the file failed at byte %" PRIu64, result_name(result), bytes));
        Explanation why(EXPLAIN_ERROR_HEADING);
        why.add("result", std::string(result_name(result)) + ": a read of the file failed");
        why.add("where", byte_place(bytes) + ", where an opcode was expected" +
                             (current_.ordinal == 0 ? "" : " after " + named(current_)));
        explanation_ = why.str();
        break;
      }
      case RUN_END_INSTRUCTION_FAILED:
        line(text("end: %s at #%" PRIu64 ", %" PRIu64 " bytes read", result_name(result), current_.ordinal,
                  bytes));
        break;
    }
  }

  // --- the JTAG engine ---------------------------------------------------

  void scan_attempt(const ScanAttemptReport& report) override {
    const uint32_t n = report.length_bits;
    const uint32_t bytes = (n + 7) / 8;

    if (report.queued_only) {
      queued_.push_back({current_, report.shift_offset, n});
      std::string queued =
          text("  queued at bit %" PRIu64 " of a joined shift: TDI ", report.shift_offset) + hex(report.tdi, n);
      if (report.expected != nullptr) queued += ", expected " + hex(report.expected, n);
      pending(queued);
      return;
    }

    // The pieces that disagreed are those of the latest attempt.
    failed_pieces_.clear();
    joined_scans_ = std::move(queued_);
    queued_.clear();
    const bool joined = report.shift_offset != 0;
    std::string shifted;
    if (report.expected != nullptr) {
      shifted = text("  attempt %u of %" PRIu64 ": ", report.attempt,
                     uint64_t{report.attempt} + report.retries_left);
    } else {
      shifted = "  shift: ";
    }
    if (joined) {
      shifted += text("bits %" PRIu64 " to %" PRIu64 " of a joined shift of %" PRIu64 ": ", report.shift_offset,
                      report.shift_offset + n - 1, report.shift_bits);
    }
    const std::string captured = captured_text(report.tdo_read, report.captured, n);
    shifted += "TDI " + hex(report.tdi, n) + ", TDO " + captured;
    Attempt kept;
    kept.shift_bits = report.shift_bits;
    kept.length_bits = n;
    kept.attempt = report.attempt;
    kept.retries_left = report.retries_left;
    kept.matched = report.matched;
    if (report.expected != nullptr) {
      kept.expected = hex(report.expected, n);
      kept.captured = captured;
      kept.masked = report.mask != nullptr;
      if (kept.masked) kept.mask = hex(report.mask, n);
      kept.differing = set_bits(report.difference, bytes, 0, n);
      shifted += ", expected " + kept.expected;
      if (report.mask != nullptr) shifted += ", mask " + kept.mask;
      // The line names every bit that disagrees, those above the length too.
      shifted += report.matched ? ": agrees"
                                : ": differs at " + bits_phrase(set_bits(report.difference, bytes, 0,
                                                                          uint64_t{bytes} * 8));
      if (!report.matched) {
        kept.above = set_bits(report.difference, bytes, n, uint64_t{bytes} * 8);
        if (report.mask != nullptr) {
          // The bits that differ but that the mask leaves out.
          std::vector<uint8_t> hidden(bytes);
          for (uint32_t j = 0; j < bytes; ++j)
            hidden[j] = static_cast<uint8_t>((report.expected[j] ^ report.captured[j]) & ~report.mask[j]);
          kept.hidden = set_bits(hidden.data(), bytes, 0, uint64_t{bytes} * 8);
        }
      }
    }
    pending(shifted);
    // A retry follows, and the waits between attempts may be long: from here
    // on the instruction's lines are written as they come, after a line that
    // names it, and its own line closes them.
    if (report.retry && !streaming_) {
      line(text("#%" PRIu64 " @%" PRIu64 " ", current_.ordinal, current_.offset) + current_.name +
           text(" %u bits, retrying", n));
      streaming_ = true;
      flush_pending();
    }
    if (joined && !report.matched) {
      failed_pieces_.push_back({current_, report.shift_offset, report.shift_bits, n, kept.expected,
                                kept.masked ? std::optional<std::string>(kept.mask) : std::nullopt, kept.captured,
                                kept.differing});
    }
    last_attempt_ = std::move(kept);
  }

  void joined_piece(const JoinedPieceReport& report) override {
    const Where owner = owner_of(report.shift_offset);
    const uint32_t n = report.length_bits;
    const BitList differing = set_bits(report.difference, (n + 7) / 8, 0, n);
    const std::string captured = captured_text(report.tdo_read, report.captured, n);
    const std::string expected = hex(report.expected, n);
    const std::optional<std::string> mask =
        report.mask != nullptr ? std::optional<std::string>(hex(report.mask, n)) : std::nullopt;
    std::string checked = text("  piece of #%" PRIu64 " at bits %" PRIu64 " to %" PRIu64 ": TDO ",
                               owner.ordinal, report.shift_offset, report.shift_offset + n - 1) +
                          captured + ", expected " + expected;
    if (mask) checked += ", mask " + *mask;
    checked += report.matched ? ": agrees" : ": differs at " + bits_phrase(differing);
    pending(checked);
    if (!report.matched)
      failed_pieces_.push_back(
          {owner, report.shift_offset, report.shift_bits, n, expected, mask, captured, differing});
  }

  void run_test_wait(int32_t run_test_us, uint32_t sleep_ms) override {
    pending(text("  wait of %d us in Run-Test/Idle: ", run_test_us) +
            (sleep_ms == 0 ? std::string("nothing slept") : text("slept %u ms", sleep_ms)));
  }

  void state_wait(const StateWaitReport& report) override {
    std::string waited = text("  wait in %s: ", tap_state_name(report.state));
    if (report.tck_cycles != 0) waited += text("%u TCK clocked, ", report.tck_cycles);
    waited += report.wait_us == 0 ? std::string("no time asked")
                                  : text("%u us asked, slept %u ms", report.wait_us, report.sleep_ms);
    pending(waited);
  }

  void clocks_refused(TapState state, uint32_t tck_cycles) override {
    pending(text("  %u TCK clocks in %s refused", tck_cycles, tap_state_name(state)));
    clocks_refused_ = std::make_pair(state, tck_cycles);
  }

  void move_refused(TapState record, TapState requested) override {
    pending(text("  move from %s to %s refused", tap_state_name(record), tap_state_name(requested)));
    refused_ = std::make_pair(record, requested);
  }

  void queue_overflow(uint64_t queued_bits, uint32_t length_bits) override {
    pending(text("  the TDI queue holds %" PRIu64 " bits: %u more do not fit in its %d", queued_bits, length_bits,
                 TDI_QUEUE_BITS));
    overflow_ = std::make_pair(queued_bits, length_bits);
  }

 private:
  void line(const std::string& text_line) { write_trace(text_line, true); }

  // Text into the trace, ended by a newline when asked, and flushed; a
  // failed write is noted.
  void write_trace(const std::string& text_block, bool newline) {
    if (trace_ == nullptr) return;
    if (write_error_ == 0) errno = 0;
    if (std::fputs(text_block.c_str(), trace_) == EOF || (newline && std::fputc('\n', trace_) == EOF) ||
        std::fflush(trace_) == EOF)
      note_write_error();
  }

  // The first reason a write of the trace failed; later lines are lost too.
  void note_write_error() {
    if (write_error_ == 0) write_error_ = errno != 0 ? errno : EIO;
  }

  void pending(std::string text_line) {
    if (streaming_) {
      line(text_line);
    } else {
      pending_.push_back(std::move(text_line));
    }
  }

  void flush_pending() {
    for (const std::string& text_line : pending_) line(text_line);
    pending_.clear();
  }

  // The explanation into the trace, and on standard error when asked for.
  void explain(const std::string& block) {
    write_trace(block, false);
    if (explain_) print_error("%s", block.c_str());
  }

  Where owner_of(uint64_t shift_offset) const {
    // The shift under way, then the one last flushed.
    for (const QueuedScan& scan : queued_) {
      if (scan.shift_offset == shift_offset) return scan.where;
    }
    for (const QueuedScan& scan : joined_scans_) {
      if (scan.shift_offset == shift_offset) return scan.where;
    }
    return current_;
  }

  std::string instruction_line(const InstructionReport& report) const {
    return text("#%" PRIu64 " @%" PRIu64 " ", report.ordinal, report.offset) + current_.name +
           instruction_details(report) + " -> " + tap_state_name(tap_state) + ", " +
           result_name(report.result);
  }

  // The lengths and values an instruction read, as far as it read them.
  static std::string instruction_details(const InstructionReport& report) {
    if (report.operands == nullptr) return report.layout == nullptr ? ", unknown" : "";
    const XsvfOperandValues& operands = *report.operands;
    const XsvfSettings& settings = *report.settings;
    const bool first = operands.read >= 1;
    const uint32_t value = operands.value[0];
    switch (report.opcode) {
      case XTDOMASK:
      case XSDR:
      case XSDRTDO:
      case XSDRB:
      case XSDRC:
      case XSDRE:
      case XSDRTDOB:
      case XSDRTDOC:
      case XSDRTDOE: return text(" %u bits", settings.dr_length);
      case XSIR:
      case XSIR2: return first ? text(" %u bits", value) : "";
      case XRUNTEST: return first ? text(" %u us", value) : "";
      case XREPEAT:
      case XSDRSIZE: return first ? text(" %u", value) : "";
      case XSETSDRMASKS:
        return operands.read == 2
                   ? text(" %u bits, %u data bits", settings.dr_length, settings.data_bit_count)
                   : text(" %u bits", settings.dr_length);
      case XSDRINC:
        return text(" %u bits", settings.dr_length) +
               (report.steps_read ? text(", %u steps of %u data bits", report.steps, settings.data_bit_count)
                                  : "");
      case XSTATE:
        if (operands.state_missing) return " without its byte (asks for an invalid state)";
        return first ? text(" %u (asks for %s)", value,
                            tap_state_name(xstate_target(xsvf_profile, true, static_cast<uint8_t>(value))))
                     : "";
      case XWAIT:
        return operands.read == 3 ? text(" in %s for %u us, then %s", state_text(operands.value[0]).c_str(),
                                         operands.value[2], state_text(operands.value[1]).c_str())
                                  : "";
      case XWAITSTATE:
        return operands.read == 4
                   ? text(" in %s for %u TCK and %u us, then %s", state_text(operands.value[0]).c_str(),
                          operands.value[2], operands.value[3], state_text(operands.value[1]).c_str())
                   : "";
      case LCOUNT: return first ? text(" %u attempts", value) : "";
      case LDELAY:
        return operands.read == 3 ? text(" in %s for %u TCK and %u us", state_text(operands.value[0]).c_str(),
                                         operands.value[1], operands.value[2])
                                  : "";
      case LSDR:
        return text(" %u bits, %u attempts at most", settings.dr_length,
                    settings.loop_count == 0 ? 1 : settings.loop_count);
      case XTRST:
        if (!first) return "";
        return value == XTRST_ON ? " ON" : value == XTRST_OFF ? " OFF" : value == XTRST_Z ? " Z"
               : value == XTRST_ABSENT ? " ABSENT" : text(" %u", value);
      case XENDIR:
      case XENDDR: {
        const TapState pause = report.opcode == XENDIR ? TAP_PAUSE_IR : TAP_PAUSE_DR;
        if (operands.state_missing) return " without its byte (stores an invalid state)";
        return first ? text(" %u (stores %s)", value,
                            tap_state_name(end_state_operand(true, static_cast<uint8_t>(value), pause)))
                     : "";
      }
      case XCOMMENT: return first ? text(" of %" PRIu64 " bytes", operands.bytes - 1) : "";
      default: return "";
    }
  }

  void keep_end_state_origin(const InstructionReport& report) {
    if (report.opcode != XENDIR && report.opcode != XENDDR) return;
    if (report.operands == nullptr || report.result != RESULT_OK) return;
    const XsvfOperandValues& operands = *report.operands;
    const TapState stored = report.opcode == XENDIR ? report.settings->end_ir : report.settings->end_dr;
    std::optional<EndStateOrigin>& origin = report.opcode == XENDIR ? end_ir_origin_ : end_dr_origin_;
    if (stored == TAP_STATE_INVALID) {
      origin = EndStateOrigin{current_, operands.state_missing, operands.value[0]};
    } else {
      origin.reset();
    }
  }

  std::string explain_instruction(const InstructionReport& report) const {
    Explanation why(EXPLAIN_ERROR_HEADING);
    why.add("instruction", named(current_));
    switch (report.result) {
      case RESULT_TDO_MISMATCH: explain_mismatch(report, why); break;
      case RESULT_ILLEGAL_STATE: explain_refusal(report, why); break;
      case RESULT_DATA_OVERFLOW: explain_overflow(report, why); break;
      case RESULT_READ_ERROR: explain_cut_read(report, why); break;
      case RESULT_UNKNOWN_OPCODE: explain_unknown(report, why); break;
      case RESULT_NO_TRST: explain_no_trst(report, why); break;
      case RESULT_OK: break;
    }
    return why.str();
  }

  void explain_mismatch(const InstructionReport& report, Explanation& why) const {
    if (!last_attempt_ && failed_pieces_.empty()) {
      why.add("result", result_name(report.result));
      return;
    }
    if (report.opcode == XSDRINC) {
      why.add("scan", report.steps_done == 0 ? std::string("the first, of the start value")
                                             : text("step %u of %u", report.steps_done, report.steps));
    }
    if (!failed_pieces_.empty()) {
      why.add("result", std::string(result_name(report.result)) + ": a piece of a joined shift disagreed");
      const Where first = !queued_.empty() && !last_attempt_ ? queued_.front().where
                          : joined_scans_.empty()             ? current_
                                                              : joined_scans_.front().where;
      if (last_attempt_) {
        why.add("joined shift", text("%" PRIu64 " bits, made by #%" PRIu64 " to #%" PRIu64,
                                     last_attempt_->shift_bits, first.ordinal, current_.ordinal));
      } else {
        // The shift is not over: a piece came back wrong as its bits went out.
        uint64_t sent = 0;
        for (const FailedPiece& piece : failed_pieces_) sent = std::max(sent, piece.shift_bits);
        why.add("joined shift", text("%" PRIu64 " bits sent of it, made by #%" PRIu64 " to #%" PRIu64 " so far",
                                     sent, first.ordinal, current_.ordinal));
      }
      for (const FailedPiece& piece : sorted_failed_pieces()) explain_piece(piece, why);
    } else {
      const Attempt& last = *last_attempt_;
      why.add("result",
              std::string(result_name(report.result)) + ": the TDO captured differs from the expected value");
      const uint32_t n = last.length_bits;
      why.add("register length", text("%u bits", n));
      why.add("expected", last.expected);
      why.add("captured", last.captured);
      why.add("mask", last.masked ? last.mask : "none: every bit is compared");
      why.add("differing bits", position_list(last.differing) + " (bit 0 is the first bit shifted)");
      if (last.above.count != 0) {
        why.add("above the length",
                position_list(last.above) + ": the whole top byte is compared, and the capture holds 0 there");
      }
      if (last.masked && last.hidden.count != 0)
        why.add("not compared", position_list(last.hidden) + ": they differ too, outside the mask");
    }
    if (!last_attempt_) return;
    const Attempt& last = *last_attempt_;
    std::string attempts =
        text("%u of at most %" PRIu64, last.attempt, uint64_t{last.attempt} + last.retries_left);
    if (report.opcode == XSDR || report.opcode == XSDRTDO || report.opcode == XSDRINC)
      attempts += text(" (XREPEAT %u)", report.settings->repeat_count);
    if (!failed_pieces_.empty() && last.retries_left != 0)
      attempts += ": a piece already shifted cannot be retried";
    why.add("attempts", attempts);
  }

  std::vector<FailedPiece> sorted_failed_pieces() const {
    std::vector<FailedPiece> pieces = failed_pieces_;
    std::sort(pieces.begin(), pieces.end(),
              [](const FailedPiece& a, const FailedPiece& b) { return a.shift_offset < b.shift_offset; });
    return pieces;
  }

  static void explain_piece(const FailedPiece& piece, Explanation& why) {
    const uint32_t n = piece.length_bits;
    why.add("piece", named(piece.where) + text(", bits %" PRIu64 " to %" PRIu64 " of the joined shift",
                                               piece.shift_offset, piece.shift_offset + n - 1));
    why.add("register length", text("%u bits", n));
    why.add("expected", piece.expected);
    why.add("captured", piece.captured);
    if (piece.mask) why.add("mask", *piece.mask);
    std::string differing = position_list(piece.differing);
    if (piece.shift_offset != 0) {
      differing += (piece.differing.count == 1 ? " (bit " : " (bits ") +
                   position_list(piece.differing, piece.shift_offset) + " of the joined shift)";
    }
    why.add("differing bits", differing);
  }

  void explain_refusal(const InstructionReport& report, Explanation& why) const {
    if (clocks_refused_ && !refused_) {
      why.add("result", std::string(result_name(report.result)) + ": TCK cannot run in the wait state");
      why.add("TAP state record", tap_state_name(tap_state));
      why.add("refused", text("%u TCK clocks in %s: TCK runs with TMS held only in Test-Logic-Reset, "
                              "Run-Test/Idle, Pause-DR and Pause-IR, which it leaves the TAP in",
                              clocks_refused_->second, tap_state_name(clocks_refused_->first)));
      return;
    }
    why.add("result", std::string(result_name(report.result)) + ": the walker refused a state move");
    if (!refused_) return;
    why.add("TAP state record", tap_state_name(refused_->first));
    std::string asked = tap_state_name(refused_->second);
    const bool full = xsvf_profile == XSVF_PROFILE_FULL;
    if (report.opcode == XSTATE && report.operands != nullptr) {
      asked += report.operands->state_missing ? ": the file ends before XSTATE's state byte"
               : full ? text(": XSTATE %u; XSTATE moves to the sixteen states, 0 to 15", report.operands->value[0])
                      : text(": XSTATE %u; XSTATE moves only to 0 (Test-Logic-Reset) and 1 (Run-Test/Idle)",
                             report.operands->value[0]);
    } else if (refused_->second == TAP_STATE_INVALID && report.operands != nullptr &&
               (report.opcode == XWAIT || report.opcode == XWAITSTATE)) {
      const uint32_t wait_state = report.operands->value[0];
      const uint32_t end_state = report.operands->value[1];
      const bool wait_refused = wait_state > TAP_UPDATE_IR;
      asked += text(": %s %u names no state; the states are 0 to 15", wait_refused ? "the wait state" : "the end state",
                    wait_refused ? wait_state : end_state);
    } else if (refused_->second == TAP_STATE_INVALID && report.opcode == LSDR) {
      asked += text(": the wait state %u of the LDELAY that LSDR waits in between its attempts names no state",
                    report.settings->loop_delay.state);
    } else if (refused_->second == TAP_STATE_INVALID) {
      const bool ir = report.opcode == XSIR || report.opcode == XSIR2;
      const std::optional<EndStateOrigin>& origin = ir ? end_ir_origin_ : end_dr_origin_;
      const char* mnemonic = ir ? "XENDIR" : "XENDDR";
      if (origin) {
        asked += std::string(": the end state that ") + mnemonic +
                 (origin->missing ? " without its byte" : text(" %u", origin->value)) + " (" +
                 named(origin->where) + ") stored; " + mnemonic + " takes 0 (Run-Test/Idle) and 1 (" +
                 (ir ? "Pause-IR" : "Pause-DR") + ")";
      }
    }
    why.add("refused", asked);
  }

  void explain_overflow(const InstructionReport& report, Explanation& why) const {
    if (overflow_) {
      why.add("result",
              std::string(result_name(report.result)) + ": the joined shift does not fit the TDI queue");
      why.add("TDI queue", text("%" PRIu64 " of its %d bits hold queued bits; this scan's %u do not fit",
                                overflow_->first, TDI_QUEUE_BITS, overflow_->second));
      return;
    }
    if (report.operands == nullptr || report.operands->read == 0) {
      why.add("result", result_name(report.result));
      return;
    }
    const uint32_t length = report.operands->value[0];
    why.add("result",
            std::string(result_name(report.result)) +
                text(": a length of %u bits, above the %u bits a vector holds", length,
                     scan_profile.longest_vector_bits));
    why.add("operand", std::string(operand_name(*report.layout, 0, report.opcode)) + " at " +
                           byte_place(report.offset + 1) +
                           (report.opcode == XSDRSIZE ? "" : "; none of the vector was read"));
  }

  static void explain_no_trst(const InstructionReport& report, Explanation& why) {
    why.add("result", std::string(result_name(report.result)) + ": the file drives the test-reset line");
    const uint32_t mode = report.operands != nullptr ? report.operands->value[0] : 0;
    why.add("XTRST", mode == XTRST_ON  ? std::string("ON (0): TRST driven low, the TAPs held in reset")
                     : mode == XTRST_Z ? std::string("Z (2): TRST let go, to float")
                                       : text("%u: no mode of the format (0 ON, 1 OFF, 2 Z, 3 ABSENT)", mode));
    why.add("adapter", "JTAG on the MPSSE low byte has TCK, TDI, TDO and TMS, and no TRST line");
  }

  static void explain_unknown(const InstructionReport& report, Explanation& why) {
    why.add("result", std::string(result_name(report.result)) + ": an opcode without an instruction here");
    const XsvfInstructionLayout* format = xsvf_instruction(report.opcode);
    why.add("opcode", format != nullptr
                          ? text("0x%02x, %s of the XSVF format, which this player does not play",
                                 report.opcode, format->mnemonic)
                          : text("0x%02x, which the XSVF format does not assign", report.opcode));
    why.add("read", "nothing after its opcode byte: where its operands end cannot be known");
  }

  void explain_cut_read(const InstructionReport& report, Explanation& why) const {
    why.add("result", std::string(result_name(report.result)) + ": an operand is cut short");
    const XsvfCutRead& cut = report.cut;
    if (!cut.happened) return;
    std::string operand;
    const XsvfOperandValues* operands = report.operands;
    const bool in_operands = operands != nullptr && operands->read < report.layout->operand_count &&
                             report.layout->operands[operands->read].kind != OPERAND_STEPS;
    if (in_operands) {
      const unsigned index = operands->read;
      operand = text("%u of %u, ", index + 1, report.layout->operand_count) +
                operand_name(*report.layout, index, report.opcode);
      if (is_vector(report.layout->operands[index].kind)) {
        const uint32_t bits = report.layout->operands[index].kind == OPERAND_IR_VECTOR && index > 0
                                  ? operands->value[index - 1]
                                  : report.settings->dr_length;
        operand += text(" (%u bits, %u bytes)", bits, cut.wanted);
      }
    } else if (!report.steps_read) {
      operand = "XSDRINC's step count";
    } else {
      operand = text("the data of step %u of %u (%u bits, %u bytes)", report.steps_done + 1, report.steps,
                     report.settings->data_bit_count, cut.wanted);
    }
    why.add("operand", operand + " at " + byte_place(cut.offset));
    const char* how = cut.file_error ? "a read of the file failed" : "the file ends";
    if (cut.wanted == 0) {
      why.add("read", text("%u bytes and no 0 byte: ", cut.got) + how + " before the text's end");
    } else {
      why.add("read", text("%u of its %u bytes: ", cut.got, cut.wanted) + how + " there");
    }
  }

  std::FILE* trace_;
  std::string trace_path_;
  int write_error_ = 0;
  bool explain_;
  bool ran_ = false;
  bool in_instruction_ = false;
  // The instruction's lines go out as they come (a retry), not at its end.
  bool streaming_ = false;
  Where current_;
  std::vector<std::string> pending_;
  std::optional<Attempt> last_attempt_;
  std::vector<QueuedScan> queued_;        // the joined shift under way
  std::vector<QueuedScan> joined_scans_;  // the joined shift last flushed
  std::vector<FailedPiece> failed_pieces_;
  std::optional<std::pair<TapState, TapState>> refused_;
  std::optional<std::pair<TapState, uint32_t>> clocks_refused_;
  std::optional<std::pair<uint64_t, uint32_t>> overflow_;
  std::optional<EndStateOrigin> end_ir_origin_;
  std::optional<EndStateOrigin> end_dr_origin_;
  std::string explanation_;
};

namespace {

// The one RunTrace that listens; link_fail's listener is a plain function.
RunRecorder* active_recorder = nullptr;

void tell_link_failure(FT_STATUS status, const char* message) {
  if (active_recorder != nullptr) active_recorder->link_failed(status, message);
}

}  // namespace

RunTrace::RunTrace(std::FILE* trace, std::string trace_path, bool explain)
    : recorder_(std::make_unique<RunRecorder>(trace, std::move(trace_path), explain)) {
  active_recorder = recorder_.get();
  scan_observer = recorder_.get();
  run_observer = recorder_.get();
  set_link_fail_listener(tell_link_failure);
}

RunTrace::~RunTrace() {
  if (active_recorder == recorder_.get()) {
    active_recorder = nullptr;
    scan_observer = nullptr;
    run_observer = nullptr;
    set_link_fail_listener(nullptr);
  }
}

void RunTrace::adapter_not_opened() { recorder_->adapter_not_opened(); }

void RunTrace::finish(RunResult result) { recorder_->finish(result); }
