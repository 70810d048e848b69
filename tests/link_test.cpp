// link_fail's sequence on the wire and on the console, and the checked
// transfers that lead to it.
#include "link/link.h"

#include <string>
#include <vector>

#include "platform/sim/sim.h"
#include "tests/support.h"

namespace {

using Lines = std::vector<std::string>;

// Runs link_fail with the test's exit handler; returns what reached standard
// error and stores the exit status the process would have ended with.
std::string fail_and_capture(FT_STATUS status, const char* message, int* exit_status) {
  testing::internal::CaptureStderr();
  try {
    link_fail(status, message);
  } catch (const LinkExit& exit) {
    *exit_status = exit.exit_status;
  }
  return testing::internal::GetCapturedStderr();
}

TEST_F(AdapterTest, LinkFailSetsFailureLevelReleasesPinsAndCloses) {
  int exit_status = -1;
  EXPECT_EQ(fail_and_capture(4, "Cannot change TMS", &exit_status), "FTDI Error 4: Cannot change TMS\n");
  EXPECT_EQ(exit_status, 3);
  EXPECT_EQ(sim::wire_log(), (Lines{"W 82 08 0c", "W 80 00 00", "FT_Close -> 0"}));
  EXPECT_EQ(sim::high_byte_history(), std::vector<uint8_t>{0x08});
  EXPECT_EQ(sim::low_directions(), 0x00);
  EXPECT_FALSE(sim::device_open());
  EXPECT_EQ(adapter_handle, nullptr);
}

TEST_F(AdapterTest, LinkFailGoesOnWhenItsOwnCallsFail) {
  sim::fail_call(sim::Op::Write, 2, FT_IO_ERROR);  // the failure level
  sim::fail_call(sim::Op::Write, 3, FT_IO_ERROR);  // the release of the low byte
  sim::fail_call(sim::Op::Close, 1, FT_IO_ERROR);
  int exit_status = -1;
  EXPECT_EQ(fail_and_capture(10, "Cannot set low byte", &exit_status),
            "FTDI Error 10: Cannot set low byte\n");
  EXPECT_EQ(exit_status, 3);
  EXPECT_EQ(sim::wire_log(), (Lines{"W 82 08 0c -> 4", "W 80 00 00 -> 4", "FT_Close -> 4"}));
}

TEST_F(AdapterTest, LinkFailBeforeMpsseModeSendsTheSameSequence) {
  ASSERT_EQ(FT_SetBitMode(adapter_handle, 0x00, 0), FT_OK);
  sim::clear_wire_log();
  int exit_status = -1;
  fail_and_capture(4, "Cannot set bit mode", &exit_status);
  EXPECT_EQ(exit_status, 3);
  EXPECT_EQ(sim::wire_log(), (Lines{"W 82 08 0c", "W 80 00 00", "FT_Close -> 0"}));
}

// With the default handler the process really ends, with status 3 and the
// message on standard error.
TEST(LinkFailDeathTest, EndsTheProcessWithExitStatusThree) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        sim::reset();
        open_simulated_adapter();
        set_link_exit_handler(nullptr);
        link_fail(4, "Cannot change TMS");
      },
      ::testing::ExitedWithCode(3), "FTDI Error 4: Cannot change TMS");
}

struct TransferFault {
  const char* name;
  void (*arm)();
  void (*transfer)();
  unsigned long status;
};

class CheckedTransfers : public AdapterTest, public ::testing::WithParamInterface<TransferFault> {};

// A failed transfer ends in link_fail with its status; a short one, which
// the library reports as success, ends there with FT_IO_ERROR.
TEST_P(CheckedTransfers, EndInLinkFail) {
  GetParam().arm();
  testing::internal::CaptureStderr();
  int exit_status = -1;
  try {
    GetParam().transfer();
  } catch (const LinkExit& exit) {
    exit_status = exit.exit_status;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "FTDI Error " + std::to_string(GetParam().status) + ": step\n");
  EXPECT_EQ(exit_status, 3);
}

void write_three_bytes() {
  const uint8_t command[] = {0x86, 0x00, 0x00};
  link_write(command, sizeof command, "step");
}

void read_one_byte() {
  uint8_t reply = 0;
  link_read(&reply, 1, "step");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CheckedTransfers,
    ::testing::Values(TransferFault{"WriteFails", [] { sim::fail_call(sim::Op::Write, 2, FT_IO_ERROR); },
                                    write_three_bytes, 4},
                      TransferFault{"WriteShort", [] { sim::short_transfer(sim::Op::Write, 2, 1); },
                                    write_three_bytes, 4},
                      TransferFault{"ReadFails", [] { sim::fail_call(sim::Op::Read, 1, FT_INVALID_HANDLE); },
                                    read_one_byte, 1},
                      // Printed as the unsigned number it is, not as -1.
                      TransferFault{"ReadFailsWithTheLargestStatus",
                                    [] { sim::fail_call(sim::Op::Read, 1, 0xFFFFFFFF); }, read_one_byte,
                                    4294967295ul},
                      // Nothing is waiting to be read: the library's time-out runs out with no byte.
                      TransferFault{"ReadShort", [] {}, read_one_byte, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdapterTest, CheckedTransfersThatSucceedReturn) {
  const uint8_t read_pins[] = {0x81};
  link_write(read_pins, sizeof read_pins, "step");
  uint8_t reply = 0xFF;
  link_read(&reply, 1, "step");
  EXPECT_EQ(sim::wire_log().size(), 2u);
  EXPECT_EQ(reply & 0x5B, 0x48);  // the output pins read back their levels
}

}  // namespace
