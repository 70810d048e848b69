// The scan engine, walker and waits in the full profile, on the wire: long
// shifts streamed through the TDI queue with the TAP held in the shift state,
// TDO read back only where a compare needs it, joined shifts of any length,
// waits in a state (TCK clocked with TMS held, on an H-series chip and on an
// FT2232D), and every state reached. The expected commands are written out
// from FTDI's MPSSE command set; what the chain saw comes from the simulated
// TAPs.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "jtag/observer.h"
#include "jtag/scan.h"
#include "jtag/scan_internal.h"
#include "jtag/wait.h"
#include "jtag/walker.h"
#include "link/link.h"
#include "platform/sim/sim.h"
#include "tests/support.h"
#include "xsvf/profile.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

constexpr uint64_t USER = 0x2;  // the instruction of the long register

// A bit pattern that no byte-sized shift repeats.
Bytes pattern(uint32_t bits, uint8_t seed) {
  Bytes bytes((bits + 7) / 8);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  if (bits % 8 != 0) bytes.back() &= static_cast<uint8_t>((1u << (bits % 8)) - 1);
  return bytes;
}

// Each written command's opcode and length field, and for TMS commands their
// TMS bits (bit 7, TDI, left out), with "+R" when a read follows it: the
// shape of a flush.
Lines command_heads() {
  Lines heads;
  const std::vector<std::string> log = sim::wire_log();
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].rfind("W ", 0) != 0) continue;
    const std::string command = log[i].substr(2);
    const std::string opcode = command.substr(0, 2);
    std::string head;
    if (opcode == "19" || opcode == "39" || opcode == "8f") {
      head = command.substr(0, 8);
    } else if (opcode == "1b" || opcode == "3b" || opcode == "8e") {
      head = command.substr(0, 5);
    } else if (opcode == "4b" || opcode == "6b") {
      const unsigned tms = std::stoul(command.substr(6, 2), nullptr, 16) & 0x7F;
      char bits[4];
      std::snprintf(bits, sizeof bits, "%02x", tms);
      head = command.substr(0, 6) + bits;
    } else {
      head = command;
    }
    if (i + 1 < log.size() && log[i + 1].rfind("R", 0) == 0) head += " +R";
    heads.push_back(head);
  }
  return heads;
}

// The full profile on the simulated adapter, with one TAP (IR 4 bits) whose
// instruction 0x2 selects a user register of `register_bits`, starting at
// `start`, and the register selected, the TAP in Run-Test/Idle.
class FullProfile : public AdapterTest {
 protected:
  void use_register(uint32_t register_bits, const Bytes& start) {
    sim::TapConfig tap;
    tap.ir_length = 4;
    tap.user_registers = {{USER, register_bits, start}};
    sim::set_chain({tap});
    scan_profile = xsvf_profile_limits(XSVF_PROFILE_FULL).scan;
    const Vector ir{static_cast<uint8_t>(USER)};
    ASSERT_EQ(scan(ir, 4, nullptr, nullptr, TAP_SHIFT_IR, TAP_RUN_TEST_IDLE, 0, 0), RESULT_OK);
    ASSERT_EQ(sim::tap_instruction(0), USER);
    sim::clear_wire_log();
  }
};

// 40000 bits: the queue's 32768 go out when it fills, the TAP held in
// Shift-DR, then 903 whole bytes, 7 bits and the exit bit. TDO is read by
// the commands whose bits a compare looks at, and by no other.
struct StreamCase {
  const char* name;
  bool expected;      // compared against the register's start value
  int mask_from_bit;  // -1: no mask; else the mask selects the bits from here up
  Lines heads;
};

class StreamedShift : public FullProfile, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamedShift, GoesOutInPiecesReadingOnlyWhatIsCompared) {
  const StreamCase& c = GetParam();
  constexpr uint32_t BITS = 40000;
  const Bytes start = pattern(BITS, 1);
  const Bytes tdi = pattern(BITS, 2);
  use_register(BITS, start);
  Bytes mask(BITS / 8, 0);
  for (uint32_t b = c.mask_from_bit < 0 ? 0 : static_cast<uint32_t>(c.mask_from_bit); b < BITS; ++b)
    mask[b / 8] |= static_cast<uint8_t>(1u << (b % 8));

  EXPECT_EQ(scan_bits(tdi.data(), BITS, c.expected ? start.data() : nullptr,
                      c.mask_from_bit < 0 ? nullptr : mask.data(), TAP_SHIFT_DR, TAP_RUN_TEST_IDLE, 0, 0),
            RESULT_OK);
  EXPECT_EQ(command_heads(), c.heads);
  // One shift of all 40000 bits: the register holds them, the chain is where the record says.
  EXPECT_EQ(sim::tap_register(0, USER), tdi);
  EXPECT_EQ(sim::tap_state_name(0), "Run-Test/Idle");
  EXPECT_EQ(tap_state, TAP_RUN_TEST_IDLE);
  EXPECT_EQ(sim::waiting_reply_bytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    FortyThousandBits, StreamedShift,
    ::testing::Values(
        StreamCase{"Uncompared",
                   false,
                   -1,
                   {"4b 02 01", "19 ff 0f", "19 86 03", "1b 06", "4b 00 01", "4b 01 01"}},
        StreamCase{"Compared",
                   true,
                   -1,
                   {"4b 02 01", "39 ff 0f +R", "39 86 03 +R", "3b 06 +R", "6b 00 01 +R", "4b 01 01"}},
        // 0x39 in place of 0x19 where the bits are compared; the exit bit is
        // bit 39999, under the mask.
        StreamCase{"MaskedFromTheSecondPiece",
                   true,
                   32768,
                   {"4b 02 01", "19 ff 0f", "39 86 03 +R", "3b 06 +R", "6b 00 01 +R", "4b 01 01"}},
        StreamCase{"MaskedNowhere",
                   true,
                   40000,
                   {"4b 02 01", "19 ff 0f", "19 86 03", "1b 06", "4b 00 01", "4b 01 01"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A compare that fails in the last piece of a long shift is caught, whatever
// bit it is; one that fails in the first, too.
TEST_F(FullProfile, LongCompareFailsAtItsFirstAndLastBit) {
  constexpr uint32_t BITS = 70001;
  const Bytes start = pattern(BITS, 3);
  use_register(BITS, start);
  for (uint32_t wrong_bit : {0u, 32767u, 32768u, BITS - 1}) {
    SCOPED_TRACE(wrong_bit);
    Bytes expected = sim::tap_register(0, USER);
    const Bytes tdi = expected;  // shifting the register's value back in keeps it
    expected[wrong_bit / 8] ^= static_cast<uint8_t>(1u << (wrong_bit % 8));
    EXPECT_EQ(scan_bits(tdi.data(), BITS, expected.data(), nullptr, TAP_SHIFT_DR, TAP_RUN_TEST_IDLE, 0, 0),
              RESULT_TDO_MISMATCH);
  }
}

// Scans that stay in Shift-DR only queue until the queue fills; the queue then
// goes out whole, the TAP held there, and the scan that leaves sends the rest
// with its exit bit: the chain sees one shift of every bit in order.
TEST_F(FullProfile, JoinedShiftOfAnyLengthIsOneShift) {
  constexpr uint32_t PIECE = 1024;
  constexpr unsigned PIECES = 40;  // 40960 bits, past the queue
  use_register(PIECE * PIECES, {});
  Bytes all;
  for (unsigned p = 0; p < PIECES; ++p) {
    const Bytes piece = pattern(PIECE, static_cast<uint8_t>(10 + p));
    all.insert(all.end(), piece.begin(), piece.end());
    const bool last = p + 1 == PIECES;
    ASSERT_EQ(scan_bits(piece.data(), PIECE, nullptr, nullptr, TAP_SHIFT_DR,
                        last ? TAP_RUN_TEST_IDLE : TAP_SHIFT_DR, 0, 0),
              RESULT_OK);
    // Until the 32nd piece fills the queue, nothing but the move went out.
    if (p == 30) {
      EXPECT_EQ(command_heads(), Lines{"4b 02 01"});
    }
  }
  // The full queue, sent as the 33rd piece came; then 8191 bits: 1023 whole
  // bytes and 7 bits; the exit bit, and on to Run-Test/Idle; nothing read.
  EXPECT_EQ(command_heads(), (Lines{"4b 02 01", "19 ff 0f", "19 fe 03", "1b 06", "4b 00 01", "4b 01 01"}));
  EXPECT_EQ(sim::tap_register(0, USER), all);
  EXPECT_EQ(tap_state, TAP_RUN_TEST_IDLE);
}

// A compared piece of a joined shift whose TDO comes back while a later scan
// of the shift streams fails that scan at once.
TEST_F(FullProfile, PieceThatDisagreesFailsTheScanItsTdoCameBackIn) {
  constexpr uint32_t PIECE = 8192;
  const Bytes start = pattern(PIECE * 5, 4);
  use_register(PIECE * 5, start);
  Bytes wrong(start.begin(), start.begin() + PIECE / 8);
  wrong[100] ^= 0x10;
  ASSERT_EQ(scan_bits(start.data(), PIECE, wrong.data(), nullptr, TAP_SHIFT_DR, TAP_SHIFT_DR, 0, 0), RESULT_OK);
  for (int p = 1; p < 4; ++p) {
    ASSERT_EQ(scan_bits(start.data(), PIECE, nullptr, nullptr, TAP_SHIFT_DR, TAP_SHIFT_DR, 0, 0), RESULT_OK);
  }
  EXPECT_EQ(command_heads(), Lines{"4b 02 01"});
  // The fifth piece fills the queue past its 32768 bits: they go out, and the
  // first piece's compare fails.
  EXPECT_EQ(scan_bits(start.data(), PIECE, nullptr, nullptr, TAP_SHIFT_DR, TAP_SHIFT_DR, 0, 0),
            RESULT_TDO_MISMATCH);
  EXPECT_EQ(command_heads(), (Lines{"4b 02 01", "39 ff 0f +R"}));
  EXPECT_EQ(sim::tap_state_name(0), "Shift-DR");
}

// Bits of a DR shift still queued go out, the TAP in Shift-DR, before an IR
// scan moves it away; end_joined_shift does the same and compares.
TEST_F(FullProfile, QueuedBitsGoOutBeforeTheTapLeavesTheirShift) {
  use_register(16, {});
  const Vector dr{0x34, 0x12};
  const Vector expected{0x00, 0x00};
  ASSERT_EQ(scan(dr, 16, &expected, nullptr, TAP_SHIFT_DR, TAP_SHIFT_DR, 0, 0), RESULT_OK);
  const Vector ir{0x0F};
  EXPECT_EQ(scan(ir, 4, nullptr, nullptr, TAP_SHIFT_IR, TAP_RUN_TEST_IDLE, 0, 0), RESULT_OK);
  // Run-Test/Idle to Shift-DR, its 16 bits read back, Shift-DR to Shift-IR,
  // the IR's 3 bits and exit bit, Exit1-IR to Run-Test/Idle.
  EXPECT_EQ(command_heads(), (Lines{"4b 02 01", "39 01 00 +R", "4b 05 0f", "1b 02", "4b 00 01", "4b 01 01"}));
  // The DR had its 16 bits and the one more that leaving Shift-DR clocks.
  EXPECT_EQ(sim::tap_register(0, USER), (Bytes{0x1A, 0x09}));

  ASSERT_EQ(scan_bits(dr.data(), 16, nullptr, nullptr, TAP_SHIFT_DR, TAP_SHIFT_DR, 0, 0), RESULT_OK);
  EXPECT_FALSE(sim::wire_log().empty());
  sim::clear_wire_log();
  EXPECT_TRUE(joined_shift_open());
  EXPECT_EQ(end_joined_shift(), RESULT_OK);
  EXPECT_EQ(command_heads(), Lines{"19 01 00"});
  EXPECT_FALSE(joined_shift_open());
  EXPECT_EQ(sim::tap_state_name(0), "Shift-DR");
}

// A sleep begins once the adapter has run every command: after writes that
// read nothing, the low byte's pins are read first.
TEST_F(FullProfile, SleepWaitsForTheAdapterAfterUnreadWrites) {
  use_register(8, {});
  const Vector dr{0xA5};
  ASSERT_EQ(scan(dr, 8, nullptr, nullptr, TAP_SHIFT_DR, TAP_RUN_TEST_IDLE, 2000, 0), RESULT_OK);
  const std::vector<std::string> log = sim::wire_log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 3], "W 81");
  EXPECT_EQ(log[log.size() - 2].substr(0, 2), "R ");
  EXPECT_EQ(log[log.size() - 1], "S 2");
  // A compared scan's exit bit was read: only the walker's short move came
  // after it, which the run-test rule does not wait for.
  sim::clear_wire_log();
  const Vector register_value{0xA5};
  ASSERT_EQ(scan(dr, 8, &register_value, nullptr, TAP_SHIFT_DR, TAP_RUN_TEST_IDLE, 2000, 0), RESULT_OK);
  for (const std::string& line : sim::wire_log()) EXPECT_NE(line, "W 81");
  // A wait in a state waits for every command, the move there included.
  sim::clear_wire_log();
  ASSERT_EQ(wait_in_state(TAP_PAUSE_DR, 0, 1), RESULT_OK);
  const std::vector<std::string> waited = sim::wire_log();
  EXPECT_EQ(waited, (Lines{"W 4b 03 05", "W 81", waited.size() > 2 ? waited[2] : "", "S 1"}));
}

// --- waits in a state -------------------------------------------------------------

struct ClockCase {
  uint32_t type;  // the device's D2XX type: 6 FT2232H, 4 FT2232D
  uint32_t tck;
  Lines heads;  // "19 ff 0f" for a whole chunk of zero bytes
};

class ClockedWait : public AdapterTest, public ::testing::WithParamInterface<ClockCase> {};

// TCK runs the count asked in Pause-DR, TMS held: the chain stays there. An
// H-series chip clocks without data; an FT2232D, which has no such command,
// writes zero bytes and bits.
TEST_P(ClockedWait, ClocksTheCountWithTmsHeld) {
  const ClockCase& c = GetParam();
  // The fixture's adapter again, as a chip of this kind.
  FT_Close(adapter_handle);
  sim::set_devices({{0, c.type, 0x04036010, 0x51, "T", "T"}});
  ASSERT_EQ(FT_OpenEx(reinterpret_cast<void*>(uintptr_t{0x51}), FT_OPEN_BY_LOCATION, &adapter_handle), FT_OK);
  ASSERT_EQ(FT_SetBitMode(adapter_handle, 0x0B, 2), FT_OK);
  uint8_t low_byte[] = {0x80, 0x48, 0x5B};
  uint32_t taken = 0;
  ASSERT_EQ(FT_Write(adapter_handle, low_byte, sizeof low_byte, &taken), FT_OK);
  adapter_device_type = c.type;
  scan_profile = xsvf_profile_limits(XSVF_PROFILE_FULL).scan;
  ASSERT_EQ(goto_state(TAP_PAUSE_DR), RESULT_OK);
  sim::clear_wire_log();
  const uint64_t before = sim::tck_cycles();
  EXPECT_EQ(wait_in_state(TAP_PAUSE_DR, c.tck, 0), RESULT_OK);
  EXPECT_EQ(sim::tck_cycles() - before, c.tck);
  EXPECT_EQ(sim::tap_state_name(0), "Pause-DR");
  EXPECT_EQ(sim::waiting_reply_bytes(), 0u);  // nothing answered as unknown
  EXPECT_EQ(command_heads(), c.heads);
  const ClockCommands counted = clock_tck_commands(c.tck, c.type == 6);
  EXPECT_EQ(counted.writes, c.heads.size());
  uint64_t written = 0;
  for (const std::string& line : sim::wire_log()) written += (line.size() - 1) / 3;
  EXPECT_EQ(counted.bytes, written);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, ClockedWait,
    ::testing::Values(ClockCase{6, 1, {"8e 00"}}, ClockCase{6, 8, {"8f 00 00"}},
                      ClockCase{6, 20, {"8f 01 00", "8e 03"}},
                      ClockCase{6, 524288 + 9, {"8f ff ff", "8f 00 00", "8e 00"}}, ClockCase{4, 1, {"1b 00"}},
                      ClockCase{4, 20, {"19 01 00", "1b 03"}}, ClockCase{4, 32768 + 16, {"19 ff 0f", "19 01 00"}}));

// A wait in a state: the move there by any path, the clocks, and a sleep of
// at least the time asked, whole milliseconds rounded up.
TEST_F(FullProfile, WaitSleepsAtLeastTheTimeAsked) {
  use_register(8, {});
  for (const auto& [us, ms] : std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}, {999, 1}, {1000, 1}, {1001, 2}}) {
    ASSERT_EQ(wait_in_state(TAP_RUN_TEST_IDLE, 0, us), RESULT_OK);
    EXPECT_EQ(sim::sleeps().back(), ms) << us;
  }
  EXPECT_EQ(wait_in_state(TAP_PAUSE_IR, 0, 0), RESULT_OK);
  EXPECT_EQ(sim::tap_state_name(0), "Pause-IR");
}

TEST_F(FullProfile, ClocksOnlyWhereTmsHoldsTheState) {
  use_register(8, {});
  for (TapState state : {TAP_SHIFT_DR, TAP_CAPTURE_DR, TAP_EXIT2_IR, TAP_UPDATE_IR, TAP_STATE_INVALID}) {
    sim::clear_wire_log();
    EXPECT_EQ(wait_in_state(state, 1, 0), RESULT_ILLEGAL_STATE) << state;
    EXPECT_TRUE(sim::wire_log().empty()) << state;
  }
  // A time alone waits in any of the sixteen.
  EXPECT_EQ(wait_in_state(TAP_CAPTURE_DR, 0, 10), RESULT_OK);
  EXPECT_EQ(sim::tap_state_name(0), "Capture-DR");
}

// --- every state reached -----------------------------------------------------------

TEST_F(AdapterTest, Exit2StatesAreReachedFromEveryStateThroughTheirPause) {
  for (TapState target : {TAP_EXIT2_DR, TAP_EXIT2_IR}) {
    for (int from = TAP_TEST_LOGIC_RESET; from <= TAP_UPDATE_IR; ++from) {
      SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(target));
      ASSERT_EQ(goto_any_state(TAP_PAUSE_DR), RESULT_OK);  // any start will do: then on to `from`
      ASSERT_EQ(goto_any_state(static_cast<TapState>(from)), RESULT_OK);
      ASSERT_EQ(sim::tap_state_name(0), state_name(static_cast<TapState>(from)));
      sim::clear_wire_log();
      const uint64_t before = sim::tck_cycles();
      EXPECT_EQ(goto_any_state(target), RESULT_OK);
      EXPECT_EQ(sim::tap_state_name(0), state_name(target));
      EXPECT_EQ(tap_state, target);
      EXPECT_EQ(static_cast<int>(sim::tck_cycles() - before),
                tms_any_move_bits(static_cast<TapState>(from), target));
    }
  }
  EXPECT_EQ(goto_any_state(TAP_STATE_INVALID), RESULT_ILLEGAL_STATE);
}

TEST_F(AdapterTest, ResetTapSendsFiveOnesEvenInTestLogicReset) {
  EXPECT_EQ(tap_state, TAP_TEST_LOGIC_RESET);
  reset_tap();
  reset_tap();
  EXPECT_EQ(written_commands(), (Lines{"4b 04 1f", "4b 04 1f"}));
  // Before the chain's first reset, the first move is that reset: once.
  walker_reset();
  sim::clear_wire_log();
  reset_tap();
  EXPECT_EQ(written_commands(), Lines{"4b 04 1f"});
}

}  // namespace
