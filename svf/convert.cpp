#include "svf/convert.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "jtag/scan.h"
#include "svf/tap_paths.h"
#include "svf/xsvf_writer.h"
#include "xsvf/interpreter.h"
#include "xsvf/opcodes.h"

namespace {

// selvor's TCK on an H-series chip as it sets it up; a file that allows less
// is clocked faster than it allows.
constexpr double SELVOR_TCK_HZ = 6e6;
// The TCK a RUNTEST's cycles are reckoned at when the file gives no FREQUENCY.
constexpr double DEFAULT_TCK_HZ = 1e6;

// The player's run-test time: a signed 32-bit number of microseconds that it
// sleeps to the nearest millisecond.
constexpr uint64_t MOST_RUN_TEST_US = 2147483000;  // whole milliseconds below 2^31

// The longest wait and the most TCK cycles one RUNTEST may ask for: 2^42 us
// (about 50 days) and 2^40 cycles (about two days at 6 MHz). Longer ones are
// no programming step, and would take thousands of instructions.
constexpr uint64_t MOST_WAIT_US = uint64_t{1} << 42;
constexpr uint64_t MOST_TCK_CYCLES = uint64_t{1} << 40;

// What each profile's player takes.
struct ProfileLimits {
  uint64_t most_vector_bits;  // one vector
  uint64_t most_joined_bits;  // a joined shift
  uint64_t most_ir_bits;      // an IR scan: XSIR's and XSIR2's lengths
  bool any_state;             // XSTATE to any state, waits in any stable state, TCK clocked
};
// The seed profile's player: 96-bit vectors and IR scans, and joined shifts
// that its TDI queue holds whole, then the exit bit. The full profile's: the
// longest vector it plays, so that every scan is one vector there, and
// XSIR2's 16-bit length.
constexpr ProfileLimits SEED_LIMITS = {VECTOR_MAX_BITS, TDI_QUEUE_BITS + 1, VECTOR_MAX_BITS, false};
constexpr ProfileLimits FULL_LIMITS = {FULL_PROFILE_VECTOR_BITS, UINT64_MAX, 0xFFFF, true};
static_assert(SVF_MOST_SCAN_BITS <= FULL_PROFILE_VECTOR_BITS, "every scan is one vector in the full profile");

// A frequency as engineers write it: "1 MHz", "250 kHz".
std::string hz_text(double hz) {
  char text[48];
  if (hz >= 1e6) {
    std::snprintf(text, sizeof text, "%.6g MHz", hz / 1e6);
  } else if (hz >= 1e3) {
    std::snprintf(text, sizeof text, "%.6g kHz", hz / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.6g Hz", hz);
  }
  return text;
}

std::string path_text(TapState from, const TapPath& path) {
  std::string text = svf_state_name(from);
  for (TapState state : path) text += std::string(" ") + svf_state_name(state);
  return text;
}

// --- What the statements mean ------------------------------------------------

// A scan as SVF means it, headers and trailers joined: bit 0 is shifted first.
struct ScanOp {
  bool ir = false;
  Bits tdi;
  bool compare = false;  // some bit is compared
  Bits expected;         // the TDO expected (0 where nothing is compared)
  Bits mask;             // 1 where a bit is compared
  TapState end = TAP_RUN_TEST_IDLE;
  uint64_t end_line = 0;  // of the ENDIR or ENDDR that set the end state (0: the default)
};

// RUNTEST as SVF means it.
struct WaitOp {
  TapState run_state = TAP_RUN_TEST_IDLE;
  TapState end_state = TAP_RUN_TEST_IDLE;
  uint64_t tck = 0;     // TCK cycles to clock in the run state
  uint64_t min_us = 0;  // the least time in it
  uint64_t tck_us = 0;  // the TCK cycles' time at the file's FREQUENCY, rounded up
  double hz = DEFAULT_TCK_HZ;
};

enum OpKind : uint8_t { OP_SCAN, OP_WAIT, OP_MOVE, OP_TRST };

struct Op {
  OpKind kind = OP_MOVE;
  uint64_t line = 0;
  TapState from = TAP_TEST_LOGIC_RESET;  // the state the TAP is in before it
  ScanOp scan;
  WaitOp wait;
  TapPath path;  // OP_MOVE: the states after each TCK
  SvfTrstMode trst = SVF_TRST_OFF;
};

// What a scan statement, header or trailer leaves for the next one of the
// same command: its length, TDI and MASK (TDO does not carry over).
struct Carried {
  bool seen = false;
  uint64_t length = 0;
  Bits tdi;
  std::optional<Bits> mask;  // none: all ones
};

// A header or trailer pattern as it stands.
struct Pattern {
  uint64_t length = 0;
  Bits tdi;
  std::optional<Bits> tdo;
  Bits mask;
};

class Meaning {
 public:
  explicit Meaning(SvfConversion* conversion) : conversion_(conversion) {}

  // The ops of one statement, in order; false on a fault of the file
  // (conversion->error says it).
  bool resolve(const SvfStatement& statement, std::vector<Op>* ops);

  // Parts every profile leaves out, refused as reasons under --strict, and
  // refusals of every profile (PIO), with the profile writers' own.
  std::vector<SvfNote> common_reasons;

 private:
  bool fail(uint64_t line, const std::string& text) {
    conversion_->error = "line " + std::to_string(line) + ": " + text;
    return false;
  }
  void lose(uint64_t line, const std::string& text) {
    conversion_->warnings.push_back({line, text, true});
    ++conversion_->parts_left_out;
  }
  // An op of the statement, from the state the TAP is in before it.
  Op op_of(OpKind kind, const SvfStatement& statement) const {
    Op op;
    op.kind = kind;
    op.line = statement.line;
    op.from = state_;
    return op;
  }
  bool fields(const SvfStatement& statement, Carried* carried, Bits* tdi, Bits* mask);
  bool scan(const SvfStatement& statement, std::vector<Op>* ops);
  void runtest(const SvfStatement& statement, std::vector<Op>* ops);
  bool state(const SvfStatement& statement, std::vector<Op>* ops);

  SvfConversion* conversion_;
  Carried carried_[6];  // HDR, HIR, TDR, TIR, SDR, SIR
  Pattern hir_, hdr_, tir_, tdr_;
  TapState end_ir_ = TAP_RUN_TEST_IDLE, end_dr_ = TAP_RUN_TEST_IDLE;
  uint64_t end_ir_line_ = 0, end_dr_line_ = 0;
  TapState run_state_ = TAP_RUN_TEST_IDLE, run_end_state_ = TAP_RUN_TEST_IDLE;
  std::optional<double> hz_;
  TapState state_ = TAP_TEST_LOGIC_RESET;
};

unsigned carried_index(SvfCommand command) {
  switch (command) {
    case SVF_HDR: return 0;
    case SVF_HIR: return 1;
    case SVF_TDR: return 2;
    case SVF_TIR: return 3;
    case SVF_SDR: return 4;
    default: return 5;
  }
}

// TDI and MASK as the statement gives them or as they carry over from the
// last statement of the same command and length.
bool Meaning::fields(const SvfStatement& statement, Carried* carried, Bits* tdi, Bits* mask) {
  const SvfScanFields& f = statement.scan;
  const bool same_length = carried->seen && carried->length == f.length;
  if (f.tdi) {
    *tdi = *f.tdi;
  } else if (same_length) {
    *tdi = carried->tdi;
  } else if (f.length == 0) {
    *tdi = Bits{};
  } else {
    return fail(statement.line, std::string(svf_command_name(statement.command)) + " " +
                                    std::to_string(f.length) + " gives no TDI, and no earlier " +
                                    svf_command_name(statement.command) + " of " + std::to_string(f.length) +
                                    " bits leaves one to carry over");
  }
  if (f.mask) {
    carried->mask = *f.mask;
  } else if (!same_length) {
    carried->mask.reset();
  }
  *mask = carried->mask ? *carried->mask : Bits::filled(f.length, true);
  carried->seen = true;
  carried->length = f.length;
  carried->tdi = *tdi;
  return true;
}

bool Meaning::scan(const SvfStatement& statement, std::vector<Op>* ops) {
  Carried& carried = carried_[carried_index(statement.command)];
  Bits tdi, mask;
  if (!fields(statement, &carried, &tdi, &mask)) return false;
  const SvfScanFields& f = statement.scan;
  Pattern* pattern = statement.command == SVF_HIR   ? &hir_
                     : statement.command == SVF_HDR ? &hdr_
                     : statement.command == SVF_TIR ? &tir_
                     : statement.command == SVF_TDR ? &tdr_
                                                    : nullptr;
  if (pattern != nullptr) {
    *pattern = Pattern{f.length, tdi, f.tdo, mask};
    return true;
  }
  const bool ir = statement.command == SVF_SIR;
  const Pattern& header = ir ? hir_ : hdr_;
  const Pattern& trailer = ir ? tir_ : tdr_;
  const Pattern data{f.length, tdi, f.tdo, mask};
  Op op = op_of(OP_SCAN, statement);
  ScanOp& s = op.scan;
  s.ir = ir;
  const uint64_t length = header.length + data.length + trailer.length;
  if (length > SVF_MOST_SCAN_BITS)
    return fail(statement.line, "the scan with its header and trailer is " + std::to_string(length) +
                                    " bits long, more than the " + std::to_string(SVF_MOST_SCAN_BITS) +
                                    " bits that selvor-svf takes");
  s.tdi = Bits::filled(length, false);
  s.expected = Bits::filled(length, false);
  s.mask = Bits::filled(length, false);
  uint64_t at = 0;
  for (const Pattern* part : {&header, &data, &trailer}) {
    s.tdi.place(part->tdi, at);
    if (part->tdo) {
      s.expected.place(*part->tdo, at);
      s.mask.place(part->mask, at);
    }
    at += part->length;
  }
  // Only the compared bits of the expected value count.
  for (size_t i = 0; i < s.expected.bytes.size(); ++i) s.expected.bytes[i] &= s.mask.bytes[i];
  s.compare = !s.mask.all(false);
  s.end = ir ? end_ir_ : end_dr_;
  s.end_line = ir ? end_ir_line_ : end_dr_line_;
  if (ir && s.compare) {
    lose(statement.line, "the TDO compare of this IR scan cannot be written in XSVF and is left out");
    ++conversion_->ir_compares_left_out;
    s.compare = false;
  }
  ops->push_back(std::move(op));
  state_ = s.end;
  return true;
}

void Meaning::runtest(const SvfStatement& statement, std::vector<Op>* ops) {
  const SvfRunTest& r = statement.runtest;
  if (r.run_state) run_state_ = *r.run_state;
  // An end state given stays for later RUNTESTs; a run state given without
  // one is its end state too.
  if (r.end_state) {
    run_end_state_ = *r.end_state;
  } else if (r.run_state) {
    run_end_state_ = *r.run_state;
  }
  Op op = op_of(OP_WAIT, statement);
  WaitOp& w = op.wait;
  w.run_state = run_state_;
  w.end_state = run_end_state_;
  w.min_us = r.min_us.value_or(0);
  if (r.count && r.sck) {
    lose(statement.line, "the SCK count of this RUNTEST cannot be written in XSVF and is left out");
  } else if (r.count) {
    w.tck = *r.count;
    w.hz = hz_.value_or(DEFAULT_TCK_HZ);
    const double us = std::ceil(static_cast<double>(w.tck) * 1e6 / w.hz);
    w.tck_us = us >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(us);
  }
  if (r.has_max)
    lose(statement.line, "the MAXIMUM time of this RUNTEST cannot be written in XSVF and is left out");
  ops->push_back(std::move(op));
  state_ = w.end_state;
}

bool Meaning::state(const SvfStatement& statement, std::vector<Op>* ops) {
  Op op = op_of(OP_MOVE, statement);
  if (statement.path.size() == 1) {
    op.path = svf_stable_path(state_, statement.path[0]);
  } else {
    TapState at = state_;
    for (TapState next : statement.path) {
      if (tap_neighbour(at, next)) {
        op.path.push_back(next);
      } else if (next == TAP_TEST_LOGIC_RESET) {
        // Test-Logic-Reset from anywhere: TMS high until it is reached.
        for (TapState s = at; s != TAP_TEST_LOGIC_RESET;) op.path.push_back(s = tap_next(s, true));
      } else {
        return fail(statement.line, std::string("the STATE path goes from ") + svf_state_name(at) + " to " +
                                        svf_state_name(next) + ", which is not one TCK away");
      }
      at = next;
    }
  }
  state_ = statement.path.back();
  ops->push_back(std::move(op));
  return true;
}

bool Meaning::resolve(const SvfStatement& statement, std::vector<Op>* ops) {
  switch (statement.command) {
    case SVF_ENDDR:
      end_dr_ = statement.state;
      end_dr_line_ = statement.line;
      return true;
    case SVF_ENDIR:
      end_ir_ = statement.state;
      end_ir_line_ = statement.line;
      return true;
    case SVF_FREQUENCY:
      hz_ = statement.hz;
      if (statement.hz && *statement.hz < SELVOR_TCK_HZ) {
        conversion_->warnings.push_back(
            {statement.line, "FREQUENCY " + hz_text(*statement.hz) +
                                 " is below selvor's TCK of 6 MHz: selvor clocks the chain faster than this file "
                                 "allows"});
      }
      return true;
    case SVF_HDR:
    case SVF_HIR:
    case SVF_TDR:
    case SVF_TIR:
    case SVF_SDR:
    case SVF_SIR: return scan(statement, ops);
    case SVF_PIO:
    case SVF_PIOMAP:
      common_reasons.push_back({statement.line, std::string(svf_command_name(statement.command)) +
                                                    ": parallel vectors cannot be played: the adapter "
                                                    "drives only the JTAG lines"});
      return true;
    case SVF_RUNTEST: runtest(statement, ops); return true;
    case SVF_STATE: return state(statement, ops);
    case SVF_TRST: {
      Op op = op_of(OP_TRST, statement);
      op.trst = statement.trst;
      if (statement.trst == SVF_TRST_ON) {
        lose(statement.line,
             "TRST ON cannot drive a test-reset line, which the adapter does not have: it is written as the "
             "TMS reset (XSTATE 0), which resets every TAP");
        state_ = TAP_TEST_LOGIC_RESET;
      } else if (statement.trst == SVF_TRST_Z) {
        lose(statement.line,
             "TRST Z cannot float a test-reset line, which the adapter does not have, and is left out");
      }
      ops->push_back(std::move(op));
      return true;
    }
  }
  return true;
}

// --- How a profile writes them ------------------------------------------------

class ProfileWriter {
 public:
  ProfileWriter(XsvfProfile profile, const SvfOptions& options, std::FILE* out, SvfProfileResult* result)
      : profile_(profile), options_(options), writer_(out), result_(result) {
    result_->run = true;
    result_->profile = profile;
    xsvf(XREPEAT, {0u});
  }

  void feed(const Op& op);
  void refuse(uint64_t line, const std::string& text) {
    if (result_->reasons.size() < SVF_MOST_REASONS_KEPT) result_->reasons.push_back({line, text});
    ++result_->reason_count;
    last_reason_line_ = line;
  }
  void finish() {
    flush_pending();
    xsvf(XCOMPLETE, {});
    result_->bytes = writer_.bytes();
    result_->instructions = writer_.instructions();
    result_->write_failed = writer_.failed();
  }

 private:
  struct Pending {
    Op op;
    std::vector<TapState> pre_moves;
    uint64_t run_test_us = 0;
  };

  bool seed() const { return profile_ == XSVF_PROFILE_SEED; }
  const char* name() const { return xsvf_profile_name(profile_); }
  bool xstate_allowed(TapState target) const {
    return limits_.any_state || target == TAP_TEST_LOGIC_RESET || target == TAP_RUN_TEST_IDLE;
  }
  uint64_t most_vector_bits() const { return limits_.most_vector_bits; }

  void xsvf(uint8_t opcode, std::initializer_list<XsvfOperand> operands) {
    if (result_->reason_count == 0) writer_.write(opcode, operands);
    // The instructions that move the TAP; the others (the settings, XTRST)
    // leave it where it is.
    const bool moves = opcode == XSIR || opcode == XSIR2 || opcode == XSDR || opcode == XSDRTDO ||
                       (opcode >= XSDRB && opcode <= XSDRTDOE) || opcode == XSTATE || opcode == XWAIT ||
                       opcode == XWAITSTATE || opcode == LSDR;
    if (moves) moved_ = true;
  }
  // A part of a statement that this profile alone cannot carry: warned of,
  // or under --strict a reason to refuse the file.
  void lose(uint64_t line, const std::string& text) {
    if (options_.strict) {
      refuse(line, text + " (--strict)");
    } else {
      result_->losses.push_back({line, text, true});
    }
  }
  void set_dr_length(uint64_t length) {
    if (dr_length_ == length) return;
    xsvf(XSDRSIZE, {static_cast<uint32_t>(length)});
    dr_length_ = length;
    mask_.reset();
  }
  void set_mask(const Bits& mask) {
    if (mask_ && mask_->bytes == mask.bytes) return;
    xsvf(XTDOMASK, {mask});
    mask_ = mask;
  }
  void set_run_test(uint64_t us) {
    if (run_test_us_ == us) return;
    xsvf(XRUNTEST, {static_cast<uint32_t>(us)});
    run_test_us_ = us;
  }
  void set_end(bool ir, TapState end) {
    TapState& written = ir ? end_ir_ : end_dr_;
    if (written == end) return;
    xsvf(ir ? XENDIR : XENDDR, {end == TAP_RUN_TEST_IDLE ? 0u : 1u});
    written = end;
  }
  void xstate(TapState target) { xsvf(XSTATE, {static_cast<uint32_t>(target)}); }

  std::optional<std::vector<TapState>> plan_moves(TapState from, const TapPath& path) const;
  bool plan_scan(const Op& op, std::vector<TapState>* pre_moves);
  void flush_pending();
  void write_scan(const Pending& pending);
  void write_joined_dr(const ScanOp& scan);
  void wait(const Op& op);
  void move(const Op& op);
  bool walk(uint64_t line, const TapPath& path);

  XsvfProfile profile_;
  ProfileLimits limits_ = profile_ == XSVF_PROFILE_SEED ? SEED_LIMITS : FULL_LIMITS;
  const SvfOptions& options_;
  XsvfWriter writer_;
  SvfProfileResult* result_;
  std::optional<Pending> pending_;
  TapState state_ = TAP_TEST_LOGIC_RESET;
  std::optional<uint64_t> dr_length_;
  std::optional<Bits> mask_;  // XTDOMASK as written for dr_length_; none: not known
  uint64_t run_test_us_ = 0;
  TapState end_ir_ = TAP_RUN_TEST_IDLE, end_dr_ = TAP_RUN_TEST_IDLE;
  // Whether anything has moved the TAP yet. Until then its Test-Logic-Reset
  // is only an assumption, and a reset that SVF asks for is written: the
  // player's first move resets the chain.
  bool moved_ = false;
  // The line of the last reason, kept or only counted.
  uint64_t last_reason_line_ = 0;
};

// The XSTATE targets that make the walker pass through `path` from `from`,
// the fewest that each go as far as the walker's own way goes along it.
std::optional<std::vector<TapState>> ProfileWriter::plan_moves(TapState from, const TapPath& path) const {
  std::vector<TapState> targets;
  TapState at = from;
  size_t i = 0;
  while (i < path.size()) {
    // A clock with TMS high in Test-Logic-Reset stays there and does nothing.
    if (path[i] == TAP_TEST_LOGIC_RESET && at == TAP_TEST_LOGIC_RESET) {
      ++i;
      continue;
    }
    bool found = false;
    for (size_t j = path.size(); j-- > i;) {
      if (!xstate_allowed(path[j])) continue;
      const std::optional<TapPath> walk = walker_path(at, path[j]);
      if (!walk || walk->empty() || !same_path(*walk, TapPath(path.begin() + i, path.begin() + j + 1))) continue;
      targets.push_back(path[j]);
      at = path[j];
      i = j + 1;
      found = true;
      break;
    }
    if (!found) return std::nullopt;
  }
  return targets;
}

// The moves before the scan instruction that make the player's way into
// the shift state SVF's; false (with the reason) when the profile has none.
bool ProfileWriter::plan_scan(const Op& op, std::vector<TapState>* pre_moves) {
  const ScanOp& scan = op.scan;
  const TapState shift = scan.ir ? TAP_SHIFT_IR : TAP_SHIFT_DR;
  const TapPath meant = svf_path_to_shift(op.from, scan.ir);
  const std::optional<TapPath> direct = walker_path(op.from, shift);
  if (direct && same_path(*direct, meant)) return true;
  for (size_t k = meant.size() - 1; k-- > 0;) {
    const std::optional<std::vector<TapState>> plan =
        plan_moves(op.from, TapPath(meant.begin(), meant.begin() + k + 1));
    const std::optional<TapPath> rest = walker_path(meant[k], shift);
    if (plan && rest && same_path(*rest, TapPath(meant.begin() + k + 1, meant.end()))) {
      *pre_moves = *plan;
      return true;
    }
  }
  refuse(op.line, std::string(scan.ir ? "SIR" : "SDR") + " from " + svf_state_name(op.from) +
                      ": SVF's way into the shift is " + path_text(op.from, meant) + ", and the " + name() +
                      " profile's scan goes " + path_text(op.from, direct.value_or(TapPath{})) +
                      "; its XSTATE reaches only RESET and IDLE (the full profile can pass them)");
  return false;
}

void ProfileWriter::feed(const Op& op) {
  switch (op.kind) {
    case OP_SCAN: {
      flush_pending();
      const ScanOp& scan = op.scan;
      const uint64_t length = scan.tdi.length;
      const char* kind = scan.ir ? "SIR" : "SDR";
      bool fits = true;
      if (length == 0) {
        refuse(op.line, std::string(kind) + " of no bits, with its header and trailer: XSVF has no scan of no bits");
        fits = false;
      }
      const TapState own_pause = scan.ir ? TAP_PAUSE_IR : TAP_PAUSE_DR;
      if (scan.end != TAP_RUN_TEST_IDLE && scan.end != own_pause) {
        const std::string set_by =
            scan.end_line != 0 ? " (END" + std::string(scan.ir ? "IR" : "DR") + " on line " +
                                     std::to_string(scan.end_line) + ")"
                               : "";
        refuse(op.line, std::string(kind) + " ending in " + svf_state_name(scan.end) + set_by + ": an XSVF " +
                            (scan.ir ? "IR" : "DR") + " scan ends in IDLE or " + svf_state_name(own_pause));
        fits = false;
      } else {
        const std::optional<TapPath> out = walker_path(scan.ir ? TAP_EXIT1_IR : TAP_EXIT1_DR, scan.end);
        if (!out || !same_path(*out, svf_path_from_exit1(scan.ir, scan.end))) {
          refuse(op.line, std::string(kind) + ": the player cannot end this scan as SVF means");
          fits = false;
        }
      }
      if (scan.ir && length > limits_.most_ir_bits) {
        refuse(op.line, "SIR of " + std::to_string(length) + " bits, with its header and trailer: the " + name() +
                            " profile's IR scans take at most " + std::to_string(limits_.most_ir_bits) + " bits");
        fits = false;
      }
      if (!scan.ir && length > most_vector_bits() && length > limits_.most_joined_bits) {
        refuse(op.line, "SDR of " + std::to_string(length) + " bits, with its header and trailer: the " + name() +
                            " profile's longest DR scan is a joined shift of " +
                            std::to_string(limits_.most_joined_bits) + " bits, which the player's TDI queue holds");
        fits = false;
      }
      Pending pending{op, {}, 0};
      if (!plan_scan(op, &pending.pre_moves)) fits = false;
      state_ = scan.end;
      if (fits) pending_ = std::move(pending);
      return;
    }
    case OP_WAIT: wait(op); return;
    case OP_MOVE:
      flush_pending();
      move(op);
      return;
    case OP_TRST:
      flush_pending();
      if (op.trst == SVF_TRST_ON) {
        if (state_ != TAP_TEST_LOGIC_RESET || !moved_) xstate(TAP_TEST_LOGIC_RESET);
        state_ = TAP_TEST_LOGIC_RESET;
      } else if (op.trst == SVF_TRST_OFF || op.trst == SVF_TRST_ABSENT) {
        if (seed()) {
          const std::string mode = svf_trst_name(op.trst);
          lose(op.line, "TRST " + mode +
                            " cannot be written in the seed profile, which has no XTRST, and is left out "
                            "(the adapter has no TRST line to drive; the full profile writes XTRST " +
                            mode + ")");
        } else {
          // The format's XTRST: OFF and ABSENT ask for no line to be driven.
          xsvf(XTRST, {static_cast<uint32_t>(op.trst == SVF_TRST_OFF ? XTRST_OFF : XTRST_ABSENT)});
        }
      }
      return;
  }
}

void ProfileWriter::flush_pending() {
  if (!pending_) return;
  write_scan(*pending_);
  pending_.reset();
}

void ProfileWriter::write_scan(const Pending& pending) {
  const ScanOp& scan = pending.op.scan;
  for (TapState target : pending.pre_moves) xstate(target);
  const uint64_t length = scan.tdi.length;
  if (scan.ir) {
    set_end(true, scan.end);
    set_run_test(pending.run_test_us);
    if (length <= 0xFF) {
      xsvf(XSIR, {static_cast<uint32_t>(length), scan.tdi});
    } else {
      xsvf(XSIR2, {static_cast<uint32_t>(length), scan.tdi});
    }
    return;
  }
  if (length > most_vector_bits()) {
    write_joined_dr(scan);
    return;
  }
  set_dr_length(length);
  set_end(false, scan.end);
  set_run_test(pending.run_test_us);
  if (scan.compare) {
    set_mask(scan.mask);
    xsvf(XSDRTDO, {scan.tdi, scan.expected});
  } else {
    set_mask(Bits::filled(length, false));
    xsvf(XSDR, {scan.tdi});
  }
}

// A DR scan longer than one vector: a joined shift of pieces of at most one
// vector each, cut where the compare starts or stops, since the pieces of a
// joined shift compare all their bits or none.
void ProfileWriter::write_joined_dr(const ScanOp& scan) {
  struct Piece {
    uint64_t from, count;
    bool compared;
  };
  std::vector<Piece> pieces;
  const uint64_t length = scan.tdi.length;
  for (uint64_t at = 0; at < length;) {
    const bool compared = scan.mask.bit(at);
    uint64_t count = 1;
    while (at + count < length && count < most_vector_bits() && scan.mask.bit(at + count) == compared) ++count;
    pieces.push_back({at, count, compared});
    at += count;
  }
  set_end(false, scan.end);
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    const bool first = i == 0, last = i + 1 == pieces.size();
    set_dr_length(piece.count);
    const Bits tdi = scan.tdi.slice(piece.from, piece.count);
    if (piece.compared) {
      const Bits expected = scan.expected.slice(piece.from, piece.count);
      xsvf(first ? XSDRTDOB : last ? XSDRTDOE : XSDRTDOC, {tdi, expected});
    } else {
      xsvf(first ? XSDRB : last ? XSDRE : XSDRC, {tdi});
    }
  }
}

// XSTATE moves along an SVF path: the fewest the walker's own way allows.
// Clocks that stay in Run-Test/Idle or a Pause state are a clocked wait
// there (full profile); none can stay in a shift state.
bool ProfileWriter::walk(uint64_t line, const TapPath& path) {
  TapPath segment;
  const TapState from = state_;
  TapState at = state_;
  size_t i = 0;
  auto flush_segment = [&]() {
    const std::optional<std::vector<TapState>> plan = plan_moves(state_, segment);
    if (!plan) return false;
    for (TapState target : *plan) xstate(target);
    if (!segment.empty()) state_ = segment.back();
    segment.clear();
    return true;
  };
  while (i < path.size()) {
    const TapState next = path[i];
    if (next == at && next != TAP_TEST_LOGIC_RESET) {
      if (!flush_segment()) return false;
      uint64_t clocks = 0;
      for (; i < path.size() && path[i] == at; ++i) ++clocks;
      if (!limits_.any_state || (at != TAP_RUN_TEST_IDLE && at != TAP_PAUSE_DR && at != TAP_PAUSE_IR)) {
        refuse(line, std::string("STATE ") + path_text(from, path) + ": a clock that stays in " +
                         svf_state_name(at) + " cannot be written in the " + name() + " profile");
        return false;
      }
      xsvf(XWAITSTATE, {static_cast<uint32_t>(at), static_cast<uint32_t>(at), static_cast<uint32_t>(clocks), 0u});
      continue;
    }
    segment.push_back(next);
    at = next;
    ++i;
  }
  return flush_segment();
}

void ProfileWriter::wait(const Op& op) {
  const WaitOp& w = op.wait;
  if (w.min_us > MOST_WAIT_US || w.tck_us > MOST_WAIT_US || w.tck > MOST_TCK_CYCLES) {
    refuse(op.line, "RUNTEST asks for more than selvor-svf writes: at most " + std::to_string(MOST_TCK_CYCLES) +
                        " TCK cycles and " + std::to_string(MOST_WAIT_US) + " us");
    flush_pending();
    state_ = w.end_state;
    return;
  }
  uint64_t us = w.min_us;
  uint64_t clocks = 0;
  if (w.tck != 0) {
    if (!limits_.any_state && !options_.tck_as_time) {
      refuse(op.line, "RUNTEST asks for " + std::to_string(w.tck) +
                          " TCK cycles, and the seed profile can only wait (the full profile clocks them; "
                          "--tck-as-time waits their " + std::to_string(w.tck_us) + " us at " + hz_text(w.hz) +
                          " instead)");
    }
    // The cycles take at least their time at the file's FREQUENCY, which
    // selvor's faster TCK does not give them.
    us = std::max(us, w.tck_us);
    if (limits_.any_state) {
      clocks = w.tck;
      ++result_->tck_waits_clocked;
    } else {
      ++result_->tck_waits_as_time;
    }
  }
  if (!limits_.any_state && w.run_state != TAP_RUN_TEST_IDLE) {
    refuse(op.line, std::string("RUNTEST in ") + svf_state_name(w.run_state) +
                        ": the seed profile waits only in IDLE (the full profile waits in any stable state)");
    flush_pending();
    state_ = w.end_state;
    return;
  }
  const std::string ending = std::string("RUNTEST ending in ") + svf_state_name(w.end_state);
  const uint64_t rounded_us = us == 0 ? 0 : (us + 999) / 1000 * 1000;
  // A wait in Run-Test/Idle right after a single scan is that scan's run-test
  // time, where the player's way from the scan's end state to Run-Test/Idle
  // is SVF's. The player sleeps whole milliseconds, to the nearest, so the
  // time is rounded up to them.
  if (pending_ && clocks == 0 && rounded_us != 0 && rounded_us <= MOST_RUN_TEST_US &&
      w.run_state == TAP_RUN_TEST_IDLE && (pending_->op.scan.ir || pending_->op.scan.tdi.length <= most_vector_bits())) {
    const std::optional<TapPath> way = walker_path(pending_->op.scan.end, TAP_RUN_TEST_IDLE);
    if (way && same_path(*way, svf_stable_path(pending_->op.scan.end, TAP_RUN_TEST_IDLE))) {
      pending_->run_test_us = rounded_us;
      flush_pending();
      state_ = TAP_RUN_TEST_IDLE;
      if (!walk(op.line, svf_stable_path(TAP_RUN_TEST_IDLE, w.end_state)))
        refuse(op.line, ending + ": the " + std::string(name()) + " profile's XSTATE reaches only RESET and IDLE");
      state_ = w.end_state;
      return;
    }
  }
  flush_pending();
  const std::optional<TapPath> in = walker_path(state_, w.run_state);
  const std::optional<TapPath> out = walker_path(w.run_state, w.end_state);
  if (!in || !same_path(*in, svf_stable_path(state_, w.run_state)) || !out ||
      !same_path(*out, svf_stable_path(w.run_state, w.end_state)))
    refuse(op.line, "RUNTEST: the player cannot move the TAP as SVF means");
  if (limits_.any_state && (us != 0 || clocks != 0)) {
    // XWAITSTATE clocks in the wait state, then waits at least the time;
    // XWAIT only waits. Counts and times beyond 32 bits take several.
    while (us != 0 || clocks != 0) {
      const uint64_t part_clocks = std::min<uint64_t>(clocks, UINT32_MAX);
      const uint64_t part_us = std::min<uint64_t>(us, UINT32_MAX);
      clocks -= part_clocks;
      us -= part_us;
      const TapState end = us == 0 && clocks == 0 ? w.end_state : w.run_state;
      if (part_clocks != 0) {
        xsvf(XWAITSTATE, {static_cast<uint32_t>(w.run_state), static_cast<uint32_t>(end),
                          static_cast<uint32_t>(part_clocks), static_cast<uint32_t>(part_us)});
      } else {
        xsvf(XWAIT, {static_cast<uint32_t>(w.run_state), static_cast<uint32_t>(end), static_cast<uint32_t>(part_us)});
      }
    }
    state_ = w.end_state;
    return;
  }
  if (rounded_us == 0) {
    if (!walk(op.line, svf_stable_path(state_, w.run_state))) refuse(op.line, "RUNTEST: the TAP cannot be moved as SVF means");
  } else {
    // A wait of its own: a scan of no bits with the run-test time moves the
    // TAP to Run-Test/Idle and waits there.
    const Bits none;
    for (uint64_t left = rounded_us; left != 0;) {
      const uint64_t part = std::min(left, MOST_RUN_TEST_US);
      set_run_test(part);
      xsvf(XSIR, {0u, none});
      left -= part;
    }
  }
  state_ = w.run_state;
  if (!walk(op.line, svf_stable_path(state_, w.end_state)))
    refuse(op.line, ending + ": the " + std::string(name()) + " profile's XSTATE reaches only RESET and IDLE (the full profile can)");
  state_ = w.end_state;
}

void ProfileWriter::move(const Op& op) {
  const TapState target = op.path.empty() ? state_ : op.path.back();
  const TapState from = state_;
  if (!walk(op.line, op.path)) {
    if (result_->reason_count == 0 || last_reason_line_ != op.line)
      refuse(op.line, "STATE " + path_text(from, op.path) + ": the " + std::string(name()) +
                          " profile's XSTATE reaches only RESET and IDLE, along the player's own way (the full "
                          "profile can take any path)");
  } else if (op.path.empty() && target == TAP_TEST_LOGIC_RESET && !moved_) {
    xstate(TAP_TEST_LOGIC_RESET);
  }
  state_ = target;
}

}  // namespace

SvfConversion convert_svf(std::FILE* in, const SvfOptions& options, bool seed, std::FILE* seed_out, bool full,
                          std::FILE* full_out) {
  SvfConversion conversion;
  Meaning meaning(&conversion);
  std::optional<ProfileWriter> writers[2];
  if (seed) writers[0].emplace(XSVF_PROFILE_SEED, options, seed_out, &conversion.seed);
  if (full) writers[1].emplace(XSVF_PROFILE_FULL, options, full_out, &conversion.full);
  SvfReader reader(in, options.most_scan_bits);
  SvfStatement statement;
  std::vector<Op> ops;
  size_t common = 0, losses = 0;
  while (reader.next(&statement)) {
    ops.clear();
    if (!meaning.resolve(statement, &ops)) break;
    for (auto& writer : writers)
      if (writer)
        for (const Op& op : ops) writer->feed(op);
    for (; common < meaning.common_reasons.size(); ++common)
      for (auto& writer : writers)
        if (writer) writer->refuse(meaning.common_reasons[common].line, meaning.common_reasons[common].text);
    if (options.strict) {
      for (; losses < conversion.warnings.size(); ++losses) {
        const SvfNote& warning = conversion.warnings[losses];
        if (!warning.loss) continue;
        for (auto& writer : writers)
          if (writer) writer->refuse(warning.line, warning.text + " (--strict)");
      }
    }
  }
  if (conversion.error.empty()) conversion.error = reader.error();
  conversion.read_failed = reader.read_failed();
  conversion.statements = reader.statements();
  for (auto& writer : writers)
    if (writer) writer->finish();
  return conversion;
}
