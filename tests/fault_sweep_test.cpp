// Every D2XX call of one whole run, made to fail in turn: a clean run of a
// file that uses every kind of transfer counts the calls, then each call fails
// with a status, comes back short, and has the adapter unplugged at it. Each
// run must end as the driver's rules say: a failed set-up call before the open
// ends with its own message, every examined transfer ends in link_fail, and a
// failed call whose outcome is not examined lets the run go on to its verdict.
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "fuzz/run_check.h"
#include "link/link.h"
#include "platform/sim/sim.h"
#include "tools/xsvf_text.h"

namespace {

using sim::CallRecord;
using sim::Op;
using Bytes = std::vector<uint8_t>;

// On the default chain: resets, an IR scan of 14 bits (TAP 0 in BYPASS, TAP 1's
// 16-bit user register), a 12-bit compare that fails on its first attempt and
// passes on the retry after a wait (the first attempt wrote the register), and
// a 9-bit scan. The scans use every data command: 0x39 whole bytes, 0x3B the
// remaining bits, 0x6B the exit bit.
const char* const SWEEP_FILE =
    "XSTATE 0\nXSTATE 1\nXSIR 14 3f20\n"
    "XRUNTEST 1000\nXREPEAT 2\nXSDRSIZE 12\nXTDOMASK fff\nXSDRTDO abc bc0\n"
    "XRUNTEST 0\nXSDRSIZE 9\nXTDOMASK 000\nXSDRTDO 1a5 000\nXCOMPLETE\n";

// The same in the full profile, with its own commands: a wait in Pause-DR
// (the pin read 0x81 before the sleep), TCK clocked without data (0x8F,
// 0x8E), shifts whose TDO no compare reads (0x19, 0x1B, and an exit bit
// with TDI high by 0x4B), and an LSDR that passes on its second attempt,
// after its LDELAY.
const char* const FULL_SWEEP_FILE =
    "XSTATE 0\nXSTATE 1\nXSIR 14 3f20\nXWAIT 6 1 20\nXWAITSTATE 1 1 20 0\n"
    "XRUNTEST 1000\nXREPEAT 2\nXSDRSIZE 12\nXTDOMASK fff\nXSDRTDO abc bc0\n"
    "XRUNTEST 0\nLCOUNT 2\nLDELAY 1 3 0\nLSDR 5a5 4a5\n"
    "XSDRSIZE 40\nXSDRB ffffffffff\nXSDRE ffffffffff\nXCOMPLETE\n";

constexpr FT_STATUS SWEEP_STATUS = FT_OTHER_ERROR;

bool takes_handle(Op op) {
  return op != Op::GetLibraryVersion && op != Op::CreateDeviceInfoList && op != Op::GetDeviceInfoList &&
         op != Op::OpenEx && op != Op::Close;
}

// The driver's message for a failure of the call, or nullptr for a call whose
// outcome is not examined: the status-pin writes (running level, verdict), the
// release of the JTAG pins, and the close.
const char* message_of(const std::vector<CallRecord>& calls, size_t i) {
  const CallRecord& call = calls[i];
  switch (call.op) {
    case Op::GetLibraryVersion: return "Failed to retrieve library version.";
    case Op::CreateDeviceInfoList: return "Failed to retrieve device list.";
    case Op::GetDeviceInfoList: return "Failed to retrieve device info.";
    case Op::OpenEx: return "Failed to open device.";
    case Op::SetLatencyTimer: return "Cannot set latency timer";
    case Op::GetLatencyTimer: return "Failed to query latency timer";
    case Op::SetTimeouts: return "Cannot set timeouts";
    case Op::SetBitMode: return "Cannot set bit mode";
    case Op::Write:
      switch (call.offered.at(0)) {
        case 0x80: return call.offered == Bytes{0x80, 0x48, 0x5B} ? "Cannot set low byte" : nullptr;
        case 0x82: return nullptr;
        case 0x86: return "Cannot set speed";
        case 0x85: return "Cannot set loopback mode";
        case 0x4B:
          // An exit bit with TDI high that no compare reads.
          return call.offered == Bytes{0x4B, 0x00, 0x81} ? "Cannot write last bit" : "Cannot change TMS";
        case 0x39:
        case 0x19: return "Cannot write TDI bytes";
        case 0x3B:
        case 0x1B: return "Cannot write TDI bits";
        case 0x6B: return "Cannot write last bit";
        case 0x8E:
        case 0x8F: return "Cannot clock TCK";
        case 0x81: return "Cannot read low byte";
      }
      return "?";
    case Op::Read:
      if (calls.at(i - 1).offered.at(0) == 0x81) return "Cannot read low byte";
      return calls.at(i - 1).offered.at(0) == 0x39 ? "Cannot read TDI bytes" : "Cannot read last bit";
    default: return nullptr;
  }
}

bool before_open(Op op) { return !takes_handle(op) && op != Op::Close; }

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

enum class Fault { FAIL, SHORT, UNPLUG };
const char* const FAULT_NAMES[] = {"fails", "comes back short", "is unplugged"};

class FaultSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    const XsvfAssembly assembly = assemble_xsvf(text_);
    ASSERT_EQ(assembly.error, "");
    file_ = assembly.bytes;
    const fuzzcheck::RunReport clean = run(fuzzcheck::FaultPlan{});
    ASSERT_TRUE(clean.violations.empty()) << fuzzcheck::violations_text(clean);
    ASSERT_EQ(clean.exit_status, 0);
    ASSERT_TRUE(clean.success) << clean.out;
    calls_ = clean.calls;
    while (set_bit_mode_ < calls_.size() && calls_[set_bit_mode_].op != Op::SetBitMode) ++set_bit_mode_;
  }

  fuzzcheck::RunReport run(const fuzzcheck::FaultPlan& plan) {
    return fuzzcheck::check_run(plan, file_.data(), file_.size(), profile_);
  }

  // Which call of its operation, counted from 1, and how many handle calls come before it.
  unsigned nth(size_t i) const {
    unsigned n = 0;
    for (size_t j = 0; j <= i; ++j) n += calls_[j].op == calls_[i].op;
    return n;
  }
  unsigned handle_calls_before(size_t i) const {
    unsigned n = 0;
    for (size_t j = 0; j < i; ++j) n += takes_handle(calls_[j].op);
    return n;
  }

  // Runs the file with call i failing the given way and checks how it ends.
  void sweep(size_t i, Fault fault) {
    const CallRecord& call = calls_[i];
    fuzzcheck::FaultPlan plan;
    FT_STATUS status = FT_IO_ERROR;
    size_t decisive = i;  // the call whose failure decides the ending
    if (fault == Fault::FAIL) {
      plan.fail = true;
      plan.fail_op = call.op;
      plan.fail_nth = nth(i);
      plan.fail_status = status = SWEEP_STATUS;
    } else if (fault == Fault::SHORT) {
      // A write that hands over nothing, a read that delivers one byte too few.
      plan.cut = true;
      plan.cut_op = call.op;
      plan.cut_nth = nth(i);
      plan.cut_count = call.op == Op::Write ? 0 : call.asked - 1;
    } else {
      plan.unplug_after = handle_calls_before(i);
      // Every call from here on fails; the first examined one decides.
      while (decisive < calls_.size() && message_of(calls_, decisive) == nullptr) ++decisive;
    }
    SCOPED_TRACE("call " + std::to_string(i) + " " + FAULT_NAMES[static_cast<int>(fault)]);
    const fuzzcheck::RunReport report = run(plan);
    ++points_;
    EXPECT_TRUE(report.violations.empty()) << fuzzcheck::violations_text(report);
    EXPECT_EQ(count_of(report.out, "Success"), report.exit_status == 0 ? 1u : 0u);

    if (fault == Fault::UNPLUG && plan.unplug_after == 0) {
      // Unplugged before the first call on the handle: there is no device to open.
      EXPECT_EQ(report.exit_status, 3);
      EXPECT_EQ(report.err, "No FTDI devices detected.\n");
      return;
    }
    if (decisive == calls_.size() || message_of(calls_, decisive) == nullptr) {
      // Nothing examined failed: the run reaches its verdict.
      EXPECT_EQ(report.exit_status, 0);
      EXPECT_FALSE(report.link_failed);
      EXPECT_TRUE(report.success) << report.out;
      EXPECT_EQ(report.err, "");
      return;
    }
    const std::string message = message_of(calls_, decisive);
    EXPECT_EQ(report.exit_status, 3);
    EXPECT_FALSE(sim::device_open());
    if (before_open(calls_[decisive].op)) {
      EXPECT_FALSE(report.link_failed);
      EXPECT_EQ(report.err, "FT Error " + std::to_string(status) + ": " + message + "\n");
      return;
    }
    EXPECT_TRUE(report.link_failed);
    EXPECT_EQ(count_of(report.err, "FTDI Error "), 1u);
    EXPECT_EQ(report.err, "FTDI Error " + std::to_string(status) + ": " + message + "\n");
    // link_fail's own calls: the failure level, the release of the JTAG pins, the close.
    const std::vector<CallRecord>& calls = report.calls;
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[calls.size() - 3].offered, (Bytes{0x82, 0x08, 0x0C}));
    EXPECT_EQ(calls[calls.size() - 2].offered, (Bytes{0x80, 0x00, 0x00}));
    EXPECT_EQ(calls.back().op, Op::Close);
    if (fault == Fault::UNPLUG) {
      // Those writes find no adapter: the pins keep what they had.
      EXPECT_EQ(calls[calls.size() - 3].status, FT_IO_ERROR);
      EXPECT_EQ(calls[calls.size() - 2].status, FT_IO_ERROR);
    } else if (decisive <= set_bit_mode_) {
      // Before the chip is in MPSSE mode it takes pin commands as plain data.
      EXPECT_TRUE(sim::high_byte_history().empty());
    } else {
      ASSERT_FALSE(sim::high_byte_history().empty());
      EXPECT_EQ(sim::high_byte_history().back(), STATUS_PINS_FAILURE);
      EXPECT_EQ(sim::low_levels(), 0);
      EXPECT_EQ(sim::low_directions(), 0);
    }
  }

  // The clean run uses every kind of transfer that `commands` names; then
  // every call of it fails, each transfer comes back short, and the adapter
  // is unplugged at each call that takes the handle.
  void sweep_every_call(std::initializer_list<uint8_t> commands) {
    std::string firsts;
    for (const CallRecord& call : calls_) {
      if (call.op == Op::Write) firsts += static_cast<char>(call.offered.at(0));
    }
    for (uint8_t command : commands) {
      EXPECT_NE(firsts.find(static_cast<char>(command)), std::string::npos) << std::hex << unsigned{command};
    }
    for (size_t i = 0; i < calls_.size(); ++i) {
      const Op op = calls_[i].op;
      sweep(i, Fault::FAIL);
      if (op == Op::Write || op == Op::Read) sweep(i, Fault::SHORT);
      if (takes_handle(op)) sweep(i, Fault::UNPLUG);
    }
    RecordProperty("fault_points", static_cast<int>(points_));
  }

  const char* text_ = SWEEP_FILE;
  XsvfProfile profile_ = XSVF_PROFILE_SEED;
  Bytes file_;
  std::vector<CallRecord> calls_;
  size_t set_bit_mode_ = 0;  // the index of the set-up's FT_SetBitMode
  unsigned points_ = 0;
};

TEST_F(FaultSweep, EveryCallFailsComesBackShortAndIsUnplugged) {
  sweep_every_call({0x80, 0x82, 0x86, 0x85, 0x4B, 0x39, 0x3B, 0x6B});
  std::printf("fault sweep: %zu calls in the clean run, %u fault points\n", calls_.size(), points_);
}

class FullFaultSweep : public FaultSweep {
 protected:
  void SetUp() override {
    text_ = FULL_SWEEP_FILE;
    profile_ = XSVF_PROFILE_FULL;
    FaultSweep::SetUp();
  }
};

TEST_F(FullFaultSweep, EveryCallOfTheFullProfileFailsComesBackShortAndIsUnplugged) {
  sweep_every_call({0x4B, 0x39, 0x3B, 0x6B, 0x19, 0x1B, 0x8E, 0x8F, 0x81});
}

}  // namespace

namespace {

struct RunningLevelCut {
  uint32_t taken;  // bytes of the 3-byte command the adapter takes
  bool link_fails;
};

class RunningLevelWrite : public FaultSweep, public ::testing::WithParamInterface<RunningLevelCut> {};

// The running level's write is not examined, but one cut off inside its
// command leaves the chip reading the rest of the set-up and every scan as
// the rest of it: such a run must not go on to a verdict.
TEST_P(RunningLevelWrite, CutInsideItsCommandEndsTheRun) {
  size_t i = 0;
  while (i < calls_.size() && calls_[i].offered != Bytes{0x82, STATUS_PINS_RUNNING, 0x0C}) ++i;
  ASSERT_LT(i, calls_.size());
  fuzzcheck::FaultPlan plan;
  plan.cut = true;
  plan.cut_op = Op::Write;
  plan.cut_nth = nth(i);
  plan.cut_count = GetParam().taken;
  const fuzzcheck::RunReport report = run(plan);
  EXPECT_TRUE(report.violations.empty()) << fuzzcheck::violations_text(report);
  if (GetParam().link_fails) {
    EXPECT_EQ(report.exit_status, 3);
    EXPECT_EQ(report.err, "FTDI Error 4: Cannot set status pins\n");
    EXPECT_EQ(count_of(report.out, "Success"), 0u);
  } else {
    EXPECT_EQ(report.exit_status, 0);
    EXPECT_TRUE(report.success);
  }
}

INSTANTIATE_TEST_SUITE_P(Taken, RunningLevelWrite,
                         ::testing::Values(RunningLevelCut{0, false}, RunningLevelCut{1, true},
                                           RunningLevelCut{2, true}),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param.taken); });

}  // namespace
