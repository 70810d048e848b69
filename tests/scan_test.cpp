// The scan engine on the wire: the commands of a flush, where the TDO bits
// land, the retry schedule and run-test waits, and failed transfers.
#include "jtag/scan.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "jtag/scan_internal.h"
#include "jtag/walker.h"
#include "platform/sim/sim.h"
#include "tests/support.h"

namespace {

using Lines = std::vector<std::string>;

Vector vector_of(std::initializer_list<uint8_t> bytes) {
  Vector v{};
  size_t k = 0;
  for (uint8_t b : bytes) v[k++] = b;
  return v;
}

// TDI shifted one place up within length_bits: what BYPASS returns.
Vector through_bypass(const Vector& tdi, uint32_t length_bits) {
  Vector out{};
  for (uint32_t i = 1; i < length_bits; ++i) {
    if ((tdi[(i - 1) / 8] >> ((i - 1) % 8)) & 1) out[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
  return out;
}

// Wire lines other than TMS moves.
Lines data_lines() {
  Lines lines;
  for (const std::string& line : sim::wire_log()) {
    if (line.rfind("W 4b", 0) != 0) lines.push_back(line);
  }
  return lines;
}

// Wire lines of TMS moves and sleeps: the route of a scan.
Lines route_lines() {
  Lines lines;
  for (const std::string& line : sim::wire_log()) {
    if (line.rfind("W 4b", 0) == 0 || line.rfind("S ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

struct FlushCase {
  uint32_t length_bits;
  Vector tdi;
  Lines writes;  // the data commands, without the TMS moves
};

class FlushCommands : public AdapterTest, public ::testing::WithParamInterface<FlushCase> {};

// Every flushed bit's TDO is read back; the compare sees exactly the bits
// that BYPASS returned, over whole bytes.
TEST_P(FlushCommands, SendsQueueThenRemainingBitsThenExitBit) {
  use_bypass_chain();
  const FlushCase& c = GetParam();
  const Vector expected = through_bypass(c.tdi, c.length_bits);

  EXPECT_EQ(scan(c.tdi, c.length_bits, &expected, nullptr, TAP_SHIFT_DR, TAP_RUN_TEST_IDLE, 0, 0), RESULT_OK);

  Lines writes;
  for (const std::string& line : data_lines()) {
    if (line[0] == 'W') writes.push_back(line.substr(2));
  }
  EXPECT_EQ(writes, c.writes);
  EXPECT_EQ(tap_state, TAP_RUN_TEST_IDLE);

  // A single differing bit anywhere in the vector's bytes is caught.
  for (uint32_t bit : {0u, c.length_bits - 1}) {
    Vector wrong = expected;
    wrong[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    EXPECT_EQ(scan(c.tdi, c.length_bits, &wrong, nullptr, TAP_SHIFT_DR, TAP_RUN_TEST_IDLE, 0, 0),
              RESULT_TDO_MISMATCH)
        << "bit " << bit;
  }
}

INSTANTIATE_TEST_SUITE_P(
    EmptyQueue, FlushCommands,
    ::testing::Values(FlushCase{1, vector_of({0x01}), {"6b 00 81"}},
                      FlushCase{1, vector_of({0x00}), {"6b 00 01"}},
                      FlushCase{8, vector_of({0xA5}), {"3b 06 25", "6b 00 81"}},
                      FlushCase{9, vector_of({0xA5, 0x00}), {"39 00 00 a5", "6b 00 01"}},
                      FlushCase{12, vector_of({0xBC, 0x0A}), {"39 00 00 bc", "3b 02 02", "6b 00 81"}},
                      FlushCase{
                          96,
                          vector_of({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x8C}),
                          {"39 0a 00 01 02 03 04 05 06 07 08 09 0a 0b", "3b 06 0c", "6b 00 81"}}));

// The reply to the remaining bits carries them in its top bits, and the exit
// bit's TDO follows them: replies a0 and 80 make capture byte 1 = 0x0d.
TEST_F(AdapterTest, CaptureTakesRemainingBitsFromTheTopAndAppendsTheExitBit) {
  sim::TapConfig tap;
  tap.ir_length = 12;
  tap.ir_capture = 0xD01;
  sim::set_chain({tap});
  ASSERT_EQ(goto_state(TAP_SHIFT_IR), RESULT_OK);
  sim::clear_wire_log();

  const Vector tdi = vector_of({0xBC, 0x0A});
  for (uint32_t i = 0; i < 11; ++i) tdi_queue.append((tdi[i / 8] >> (i % 8)) & 1);
  uint8_t capture[TDO_CAPTURE_BYTES];
  capture[2] = 0x5A;
  flush_tdi(true, capture);

  EXPECT_EQ(sim::wire_log(), (Lines{"W 39 00 00 bc", "R 01", "W 3b 02 02", "R a0", "W 6b 00 81", "R 80"}));
  EXPECT_EQ(capture[0], 0x01);
  EXPECT_EQ(capture[1], 0x0D);
  EXPECT_EQ(capture[2], 0x5A);  // bytes above the flush are not written
  EXPECT_EQ(tdi_queue.count, 0);
}

TEST_F(AdapterTest, ZeroLengthScanDoesNothingWithoutRunTestTime) {
  const Vector expected = vector_of({0xFF});
  EXPECT_EQ(scan(Vector{}, 0, &expected, nullptr, TAP_SHIFT_DR, TAP_PAUSE_DR, 0, 5), RESULT_OK);
  EXPECT_TRUE(sim::wire_log().empty());
  EXPECT_EQ(tap_state, TAP_TEST_LOGIC_RESET);
}

struct WaitCase {
  int64_t run_test_us;  // as the file gives it, 32 bits unsigned
  Lines route;
};

class RunTestWaits : public AdapterTest, public ::testing::WithParamInterface<WaitCase> {};

// A zero-length scan with a run-test time only moves to Run-Test/Idle and
// waits there, to the nearest millisecond; times from 2^31 up arrive
// negative and sleep nothing.
TEST_P(RunTestWaits, SleepToTheNearestMillisecond) {
  const auto us = static_cast<int32_t>(static_cast<uint32_t>(GetParam().run_test_us));
  EXPECT_EQ(scan(Vector{}, 0, nullptr, nullptr, TAP_SHIFT_DR, TAP_SHIFT_DR, us, 0), RESULT_OK);
  EXPECT_EQ(route_lines(), GetParam().route);
  EXPECT_EQ(tap_state, TAP_RUN_TEST_IDLE);
}

INSTANTIATE_TEST_SUITE_P(Times, RunTestWaits,
                         ::testing::Values(WaitCase{300, {"W 4b 00 00"}}, WaitCase{500, {"W 4b 00 00"}},
                                           WaitCase{501, {"W 4b 00 00", "S 1"}},
                                           WaitCase{1499, {"W 4b 00 00", "S 1"}},
                                           WaitCase{1500, {"W 4b 00 00", "S 2"}},
                                           WaitCase{0x7FFFFFFF, {"W 4b 00 00", "S 2147484"}},
                                           WaitCase{0x80000000, {"W 4b 00 00"}},
                                           WaitCase{0xFFFFFFFF, {"W 4b 00 00"}}));

class Retries : public AdapterTest {
 protected:
  void SetUp() override {
    AdapterTest::SetUp();
    use_bypass_chain();
    ASSERT_EQ(goto_state(TAP_RUN_TEST_IDLE), RESULT_OK);
    sim::clear_wire_log();
  }
  // BYPASS returns 0 first, so an expected 1 in bit 0 never matches.
  const Vector tdi_ = vector_of({0x00});
  const Vector never_ = vector_of({0x01});
};

TEST_F(Retries, FailingCompareWaitsLongerEachTimeAndDetoursThroughPauseDr) {
  EXPECT_EQ(scan(tdi_, 8, &never_, nullptr, TAP_SHIFT_DR, TAP_RUN_TEST_IDLE, 4000, 3), RESULT_TDO_MISMATCH);
  const Lines detour = {"W 4b 02 01", "W 4b 00 00", "W 4b 01 01", "W 4b 02 03"};
  Lines expected;
  for (const char* sleep : {"S 4", "S 5", "S 6"}) {
    expected.insert(expected.end(), detour.begin(), detour.end());
    expected.push_back(sleep);
  }
  expected.insert(expected.end(), {"W 4b 02 01", "W 4b 01 01", "S 8"});
  EXPECT_EQ(route_lines(), expected);
  EXPECT_EQ(sim::sleeps(), (std::vector<uint32_t>{4, 5, 6, 8}));
}

TEST_F(Retries, WithoutRunTestTimeEachAttemptLeavesThroughTheEndState) {
  EXPECT_EQ(scan(tdi_, 8, &never_, nullptr, TAP_SHIFT_DR, TAP_RUN_TEST_IDLE, 0, 2), RESULT_TDO_MISMATCH);
  EXPECT_EQ(route_lines(),
            (Lines{"W 4b 02 01", "W 4b 01 01", "W 4b 02 01", "W 4b 01 01", "W 4b 02 01", "W 4b 01 01"}));
}

TEST_F(Retries, MatchingFirstAttemptEndsInPauseThenWaitsInRunTestIdle) {
  const Vector zero{};
  EXPECT_EQ(scan(tdi_, 8, &zero, nullptr, TAP_SHIFT_DR, TAP_PAUSE_DR, 2000, 3), RESULT_OK);
  EXPECT_EQ(route_lines(), (Lines{"W 4b 02 01", "W 4b 00 00", "W 4b 02 03", "S 2"}));
}

TEST_F(Retries, ZeroRetriesMakeOneAttempt) {
  EXPECT_EQ(scan(tdi_, 8, &never_, nullptr, TAP_SHIFT_DR, TAP_RUN_TEST_IDLE, 1000, 0), RESULT_TDO_MISMATCH);
  EXPECT_EQ(sim::sleeps(), std::vector<uint32_t>{1});
}

TEST_F(Retries, GrowthIsHeldWithinTheSignedRange) {
  EXPECT_EQ(scan(tdi_, 8, &never_, nullptr, TAP_SHIFT_DR, TAP_RUN_TEST_IDLE, 0x7FFFFFF0, 3),
            RESULT_TDO_MISMATCH);
  EXPECT_EQ(sim::sleeps(), (std::vector<uint32_t>{2147484, 2147484, 2147484, 2147484}));
}

TEST_F(Retries, NegativeTimeStillDetoursButNeverSleeps) {
  EXPECT_EQ(scan(tdi_, 8, &never_, nullptr, TAP_SHIFT_DR, TAP_RUN_TEST_IDLE,
                 std::numeric_limits<int32_t>::min(), 1),
            RESULT_TDO_MISMATCH);
  EXPECT_TRUE(sim::sleeps().empty());
  EXPECT_EQ(route_lines(),
            (Lines{"W 4b 02 01", "W 4b 00 00", "W 4b 01 01", "W 4b 02 03", "W 4b 02 01", "W 4b 01 01"}));
}

// The listener hears each wait that sleeps, just before its sleep, and no
// other: a retried 400 us grows to 500 us, which sleeps nothing, then to
// 625 us, which sleeps 1 ms.
std::vector<std::string>* heard = nullptr;
void note_sleep_to_come() { heard->push_back("before sleep " + std::to_string(sim::sleeps().size() + 1)); }

TEST_F(Retries, TheSleepListenerHearsOnlyWaitsThatSleep) {
  std::vector<std::string> notes;
  heard = &notes;
  set_sleep_listener(note_sleep_to_come);
  EXPECT_EQ(scan(tdi_, 8, &never_, nullptr, TAP_SHIFT_DR, TAP_RUN_TEST_IDLE, 400, 3), RESULT_TDO_MISMATCH);
  EXPECT_EQ(sim::sleeps(), (std::vector<uint32_t>{1, 1}));
  EXPECT_EQ(notes, (std::vector<std::string>{"before sleep 1", "before sleep 2"}));
  notes.clear();
  EXPECT_EQ(scan(tdi_, 0, nullptr, nullptr, TAP_SHIFT_DR, TAP_RUN_TEST_IDLE, 300, 0), RESULT_OK);
  EXPECT_TRUE(notes.empty());
  set_sleep_listener(nullptr);
  heard = nullptr;
}

TEST_F(Retries, MaskByteOfZeroMatchesWhateverCameBack) {
  const Vector zero_mask{};
  EXPECT_EQ(scan(tdi_, 8, &never_, &zero_mask, TAP_SHIFT_DR, TAP_RUN_TEST_IDLE, 0, 0), RESULT_OK);
  const Vector other_bits = vector_of({0xFE});
  EXPECT_EQ(scan(tdi_, 8, &never_, &other_bits, TAP_SHIFT_DR, TAP_RUN_TEST_IDLE, 0, 0), RESULT_OK);
}

TEST_F(Retries, BitsAboveTheVectorInItsTopByteTakePartWithoutMask) {
  const Vector expected = vector_of({0x00, 0x10});  // bit 12 of a 12-bit vector
  EXPECT_EQ(scan(tdi_, 12, &expected, nullptr, TAP_SHIFT_DR, TAP_RUN_TEST_IDLE, 0, 0), RESULT_TDO_MISMATCH);
}

TEST_F(AdapterTest, InvalidEndStateSendsTheShiftThenRefuses) {
  use_bypass_chain();
  const Vector tdi = vector_of({0xFF});
  EXPECT_EQ(scan(tdi, 8, nullptr, nullptr, TAP_SHIFT_DR, TAP_STATE_INVALID, 4000, 3), RESULT_ILLEGAL_STATE);
  EXPECT_EQ(tap_state, TAP_EXIT1_DR);
  EXPECT_EQ(sim::tap_state_name(0), "Exit1-DR");
  EXPECT_TRUE(sim::sleeps().empty());
  EXPECT_EQ(data_lines(), (Lines{"W 3b 06 7f", "R fc", "W 6b 00 81", "R 80"}));
}

TEST_F(AdapterTest, QueueThatWouldOverflowSendsNothingMore) {
  use_bypass_chain();
  const Vector tdi{};
  for (int i = 0; i < 341; ++i) {  // 341 x 96 = 32736 bits
    ASSERT_EQ(scan(tdi, 96, nullptr, nullptr, TAP_SHIFT_DR, TAP_SHIFT_DR, 0, 0), RESULT_OK);
  }
  sim::clear_wire_log();
  EXPECT_EQ(scan(tdi, 96, nullptr, nullptr, TAP_SHIFT_DR, TAP_SHIFT_DR, 0, 0), RESULT_DATA_OVERFLOW);
  EXPECT_EQ(scan(tdi, 96, nullptr, nullptr, TAP_SHIFT_DR, TAP_RUN_TEST_IDLE, 0, 0), RESULT_DATA_OVERFLOW);
  EXPECT_TRUE(sim::wire_log().empty());
  // 32 bits still fit, the exit bit included: 32767 queued and one exit bit.
  EXPECT_EQ(scan(tdi, 32, nullptr, nullptr, TAP_SHIFT_DR, TAP_RUN_TEST_IDLE, 0, 0), RESULT_OK);
  EXPECT_EQ(sim::wire_log().front().substr(0, 10), "W 39 fe 0f");
}

// Every transfer of a flush that fails, or comes back short, ends in
// link_fail with its own step's message.
struct FlushFault {
  const char* name;
  sim::Op op;
  unsigned nth;  // counted from the fixture's reset; the fixture writes once
  bool short_transfer;
  const char* message;
};

class FlushFaults : public AdapterTest, public ::testing::WithParamInterface<FlushFault> {};

TEST_P(FlushFaults, EndInLinkFailWithTheStepsMessage) {
  use_bypass_chain();
  const FlushFault& f = GetParam();
  if (f.short_transfer) {
    sim::short_transfer(f.op, f.nth, 0);
  } else {
    sim::fail_call(f.op, f.nth, FT_IO_ERROR);
  }
  testing::internal::CaptureStderr();
  int exit_status = -1;
  try {
    scan(vector_of({0xBC, 0x0A}), 12, nullptr, nullptr, TAP_SHIFT_DR, TAP_RUN_TEST_IDLE, 0, 0);
  } catch (const LinkExit& exit) {
    exit_status = exit.exit_status;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("FTDI Error 4: ") + f.message + "\n");
  EXPECT_EQ(exit_status, 3);
  EXPECT_EQ(sim::high_byte_history().back(), 0x08);
  EXPECT_FALSE(sim::device_open());
}

// Writes: 1 set-up, 2 move to Shift-DR, 3 bytes, 4 bits, 5 exit bit. Reads: 1 bytes, 2 bits, 3 exit bit.
INSTANTIATE_TEST_SUITE_P(
    Steps, FlushFaults,
    ::testing::Values(FlushFault{"BytesWriteFails", sim::Op::Write, 3, false, "Cannot write TDI bytes"},
                      FlushFault{"BytesWriteShort", sim::Op::Write, 3, true, "Cannot write TDI bytes"},
                      FlushFault{"BytesReadFails", sim::Op::Read, 1, false, "Cannot read TDI bytes"},
                      FlushFault{"BytesReadShort", sim::Op::Read, 1, true, "Cannot read TDI bytes"},
                      FlushFault{"BitsWriteFails", sim::Op::Write, 4, false, "Cannot write TDI bits"},
                      FlushFault{"BitsWriteShort", sim::Op::Write, 4, true, "Cannot write TDI bits"},
                      FlushFault{"BitsReadFails", sim::Op::Read, 2, false, "Cannot read last bit"},
                      FlushFault{"BitsReadShort", sim::Op::Read, 2, true, "Cannot read last bit"},
                      FlushFault{"ExitWriteFails", sim::Op::Write, 5, false, "Cannot write last bit"},
                      FlushFault{"ExitWriteShort", sim::Op::Write, 5, true, "Cannot write last bit"},
                      FlushFault{"ExitReadFails", sim::Op::Read, 3, false, "Cannot read last bit"},
                      FlushFault{"ExitReadShort", sim::Op::Read, 3, true, "Cannot read last bit"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Bits appended a byte at a time land where appending them one by one puts
// them, at every alignment of the queue, and clearing leaves no 1 behind.
TEST(BitQueueBytes, AppendBitsMatchesOneBitAtATime) {
  uint8_t source[VECTOR_BYTES];
  for (unsigned i = 0; i < VECTOR_BYTES; ++i) source[i] = static_cast<uint8_t>(0xA5 ^ (i * 0x3B));
  for (int32_t before = 0; before <= 17; ++before) {
    for (int32_t n = 0; n <= static_cast<int32_t>(VECTOR_MAX_BITS); ++n) {
      BitQueue<32> bytewise;
      BitQueue<32> bitwise;
      for (int32_t i = 0; i < before; ++i) {
        bytewise.append(i % 3 == 0);
        bitwise.append(i % 3 == 0);
      }
      ASSERT_TRUE(bytewise.append_bits(source, n));
      for (int32_t i = 0; i < n; ++i) bitwise.append((source[i / 8] >> (i % 8)) & 1);
      ASSERT_EQ(bytewise.count, bitwise.count);
      ASSERT_EQ(std::memcmp(bytewise.bytes, bitwise.bytes, sizeof bytewise.bytes), 0)
          << before << " bits, then " << n;
      bytewise.clear();
      const uint8_t zeros[32] = {};
      ASSERT_EQ(std::memcmp(bytewise.bytes, zeros, sizeof zeros), 0) << before << " + " << n;
    }
  }
  BitQueue<4> small;
  small.append(true);
  EXPECT_FALSE(small.append_bits(source, 32));  // no room: nothing taken
  EXPECT_EQ(small.count, 1);
}

}  // namespace
