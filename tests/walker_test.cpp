// The TAP state walker against the simulated chain: the exact TMS commands of
// each move, and every (record, target) pair checked against the TAPs.
#include "jtag/walker.h"

#include <string>
#include <vector>

#include "jtag/walker_internal.h"
#include "platform/sim/sim.h"
#include "tests/support.h"

namespace {

using Commands = std::vector<std::string>;

// Brings the record (and the chain) from Test-Logic-Reset to state; the
// Exit2 states are only reached through their Pause state.
void reach(TapState state) {
  if (state == TAP_EXIT2_DR) {
    ASSERT_EQ(goto_state(TAP_PAUSE_DR), RESULT_OK);
  }
  if (state == TAP_EXIT2_IR) {
    ASSERT_EQ(goto_state(TAP_PAUSE_IR), RESULT_OK);
  }
  ASSERT_EQ(goto_state(state), RESULT_OK);
}

void expect_chain_in(TapState state) {
  for (size_t tap = 0; tap < sim::tap_count(); ++tap) {
    EXPECT_EQ(sim::tap_state_name(tap), state_name(state)) << "TAP " << tap;
  }
}

struct Move {
  TapState from;
  TapState to;
  Commands commands;
};

class WalkerMoves : public AdapterTest, public ::testing::WithParamInterface<Move> {};

TEST_P(WalkerMoves, SendsTheMoveAsOneTmsCommand) {
  const Move& move = GetParam();
  reach(move.from);
  sim::clear_wire_log();

  EXPECT_EQ(goto_state(move.to), RESULT_OK);
  EXPECT_EQ(written_commands(), move.commands);
  EXPECT_EQ(tap_state, move.to);
  expect_chain_in(move.to);
}

INSTANTIATE_TEST_SUITE_P(
    CallersMoves, WalkerMoves,
    ::testing::Values(
        Move{TAP_RUN_TEST_IDLE, TAP_TEST_LOGIC_RESET, {"4b 04 1f"}},
        Move{TAP_SHIFT_IR, TAP_TEST_LOGIC_RESET, {"4b 04 1f"}},
        // Select-IR-Scan needs one TMS 1 to reach reset; the walker sends five all the same.
        Move{TAP_SELECT_IR_SCAN, TAP_TEST_LOGIC_RESET, {"4b 04 1f"}},
        Move{TAP_TEST_LOGIC_RESET, TAP_RUN_TEST_IDLE, {"4b 00 00"}},
        Move{TAP_TEST_LOGIC_RESET, TAP_SHIFT_DR, {"4b 03 02"}},
        Move{TAP_TEST_LOGIC_RESET, TAP_SHIFT_IR, {"4b 04 06"}},
        Move{TAP_RUN_TEST_IDLE, TAP_SHIFT_DR, {"4b 02 01"}},
        Move{TAP_RUN_TEST_IDLE, TAP_SHIFT_IR, {"4b 03 03"}},
        Move{TAP_SHIFT_DR, TAP_RUN_TEST_IDLE, {"4b 02 03"}}, Move{TAP_SHIFT_DR, TAP_SHIFT_IR, {"4b 05 0f"}},
        Move{TAP_EXIT1_DR, TAP_RUN_TEST_IDLE, {"4b 01 01"}}, Move{TAP_EXIT1_DR, TAP_PAUSE_DR, {"4b 00 00"}},
        Move{TAP_PAUSE_DR, TAP_RUN_TEST_IDLE, {"4b 02 03"}}, Move{TAP_PAUSE_DR, TAP_SHIFT_DR, {"4b 01 01"}},
        Move{TAP_PAUSE_DR, TAP_SHIFT_IR, {"4b 05 0f"}}, Move{TAP_EXIT1_IR, TAP_RUN_TEST_IDLE, {"4b 01 01"}},
        Move{TAP_EXIT1_IR, TAP_PAUSE_IR, {"4b 00 00"}}, Move{TAP_PAUSE_IR, TAP_RUN_TEST_IDLE, {"4b 02 03"}},
        Move{TAP_PAUSE_IR, TAP_SHIFT_DR, {"4b 04 07"}}, Move{TAP_PAUSE_IR, TAP_SHIFT_IR, {"4b 01 01"}},
        Move{TAP_PAUSE_DR, TAP_EXIT2_DR, {"4b 00 01"}}, Move{TAP_PAUSE_IR, TAP_EXIT2_IR, {"4b 00 01"}},
        // Seven bits, 1 1 1 1 0 1 0: still one command.
        Move{TAP_SHIFT_DR, TAP_PAUSE_IR, {"4b 06 2f"}}, Move{TAP_SELECT_IR_SCAN, TAP_UPDATE_DR, {"4b 06 6e"}},
        // The same state: nothing at all is sent.
        Move{TAP_SHIFT_DR, TAP_SHIFT_DR, {}}, Move{TAP_PAUSE_IR, TAP_PAUSE_IR, {}}));

// Until the chain has been reset once, the record's Test-Logic-Reset is only
// an assumption: the first move, whatever its target, sends the reset first,
// in a command of its own, and only the first does.
TEST_F(AdapterTest, FirstMoveResetsTheChainFirst) {
  struct Case {
    TapState target;
    RunResult result;
    std::vector<std::string> writes;
  };
  for (const Case& c : {Case{TAP_TEST_LOGIC_RESET, RESULT_OK, {"4b 04 1f"}},
                        Case{TAP_RUN_TEST_IDLE, RESULT_OK, {"4b 04 1f", "4b 00 00"}},
                        Case{TAP_SHIFT_DR, RESULT_OK, {"4b 04 1f", "4b 03 02"}},
                        Case{TAP_STATE_INVALID, RESULT_ILLEGAL_STATE, {"4b 04 1f"}}}) {
    SCOPED_TRACE(state_name(c.target));
    TearDown();
    SetUp();
    tap_state_reset = false;
    EXPECT_EQ(goto_state(c.target), c.result);
    EXPECT_EQ(written_commands(), c.writes);
    EXPECT_TRUE(tap_state_reset);
    // The reset is not sent again: a move to where the record stands sends nothing.
    sim::clear_wire_log();
    EXPECT_EQ(goto_state(tap_state), RESULT_OK);
    EXPECT_EQ(written_commands(), std::vector<std::string>{});
  }
}

// Every record against every target: the result, and that the record and the
// simulated TAPs agree afterwards. Refused requests write nothing.
TEST_F(AdapterTest, EveryRecordToEveryTarget) {
  for (int from = TAP_TEST_LOGIC_RESET; from <= TAP_UPDATE_IR; ++from) {
    for (int to = TAP_TEST_LOGIC_RESET; to <= TAP_STATE_INVALID; ++to) {
      const auto record = static_cast<TapState>(from);
      const auto target = static_cast<TapState>(to);
      SCOPED_TRACE(state_name(record) + " -> " + state_name(target));
      TearDown();
      SetUp();
      reach(record);
      sim::clear_wire_log();

      // A request for the record's own state is always served, Exit2 included.
      const bool refused = target == TAP_STATE_INVALID ||
                           (target != record && target == TAP_EXIT2_DR && record != TAP_PAUSE_DR) ||
                           (target != record && target == TAP_EXIT2_IR && record != TAP_PAUSE_IR);
      const RunResult result = goto_state(target);
      if (refused) {
        EXPECT_EQ(result, RESULT_ILLEGAL_STATE);
        EXPECT_TRUE(sim::wire_log().empty());
        EXPECT_EQ(tap_state, record);
        expect_chain_in(record);
      } else {
        EXPECT_EQ(result, RESULT_OK);
        EXPECT_EQ(tap_state, target);
        expect_chain_in(target);
        // No move takes more than seven bits, so at most one command goes out.
        EXPECT_EQ(written_commands().size(), record == target ? 0u : 1u);
      }
    }
  }
}

TEST_F(AdapterTest, RefusedRequestLeavesTheNextOneToBeServed) {
  reach(TAP_SHIFT_DR);
  sim::clear_wire_log();
  EXPECT_EQ(goto_state(TAP_STATE_INVALID), RESULT_ILLEGAL_STATE);
  EXPECT_EQ(goto_state(TAP_RUN_TEST_IDLE), RESULT_OK);
  EXPECT_EQ(written_commands(), Commands{"4b 02 03"});
}

TEST_F(AdapterTest, TenQueuedBitsGoOutAsTwoCommands) {
  // 1 0 1 1 0 0 1 | 1 0 1: the second command holds the last three bits alone.
  for (bool bit : {1, 0, 1, 1, 0, 0, 1, 1, 0, 1}) tms_queue.append(bit);
  flush_tms();
  EXPECT_EQ(written_commands(), (Commands{"4b 06 4d", "4b 02 05"}));
  EXPECT_EQ(tms_queue.count, 0);
  for (uint8_t byte : tms_queue.bytes) EXPECT_EQ(byte, 0);
}

TEST_F(AdapterTest, SevenQueuedBitsMakeOneCommand) {
  for (int i = 0; i < 7; ++i) tms_queue.append(true);
  flush_tms();
  EXPECT_EQ(written_commands(), Commands{"4b 06 7f"});
}

// A TMS write that fails, or that hands over fewer bytes than the command has,
// ends the process through link_fail with the walker's message.
struct TmsWriteFault {
  const char* name;
  void (*arm)();
  unsigned long status;
};

class WalkerWriteFaults : public AdapterTest, public ::testing::WithParamInterface<TmsWriteFault> {};

TEST_P(WalkerWriteFaults, EndInLinkFail) {
  GetParam().arm();
  testing::internal::CaptureStderr();
  int exit_status = -1;
  try {
    goto_state(TAP_SHIFT_DR);
  } catch (const LinkExit& exit) {
    exit_status = exit.exit_status;
  }
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(exit_status, 3);
  EXPECT_EQ(errors, "FTDI Error " + std::to_string(GetParam().status) + ": Cannot change TMS\n");
  EXPECT_FALSE(sim::device_open());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WalkerWriteFaults,
    ::testing::Values(TmsWriteFault{"Failed", [] { sim::fail_call(sim::Op::Write, 2, FT_IO_ERROR); }, 4},
                      TmsWriteFault{"FailedOtherStatus",
                                    [] { sim::fail_call(sim::Op::Write, 2, FT_DEVICE_NOT_OPENED); }, 3},
                      TmsWriteFault{"Short", [] { sim::short_transfer(sim::Op::Write, 2, 2); }, 4}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
