// The scan engine's count of its own work: what scan() and goto_state would
// send, read and sleep, worked out without sending anything, and the run-test
// time rules that scan() itself uses.
#include <limits>

#include "jtag/scan.h"
#include "jtag/scan_internal.h"
#include "jtag/walker.h"
#include "jtag/walker_internal.h"

int32_t grow_run_test_us(int32_t run_test_us) {
  const int64_t next = int64_t{run_test_us} + (run_test_us >> 2);
  if (next > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (next < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(next);
}

uint32_t run_test_sleep_ms(int32_t run_test_us) {
  if (run_test_us <= 500) return 0;
  return static_cast<uint32_t>((int64_t{run_test_us} + 500) / 1000);
}

namespace {

// What flush_tdi sends and reads for `queued` bits and the exit bit.
void add_flush_work(uint32_t queued, AdapterWork* work) {
  const uint32_t n = queued / 8;
  const uint32_t k = queued % 8;
  if (n >= 1) {
    work->writes += 1;
    work->bytes_written += BYTES_COMMAND_HEADER + n;
    work->reads += 1;
    work->bytes_read += n;
  }
  if (k >= 1) {
    work->writes += 1;
    work->bytes_written += BITS_COMMAND_BYTES;
    work->reads += 1;
    work->bytes_read += 1;
  }
  work->writes += 1;
  work->bytes_written += BITS_COMMAND_BYTES;
  work->reads += 1;
  work->bytes_read += 1;
  work->tck_cycles += uint64_t{queued} + 1;
  work->shifts += 1;
}

RunResult wait_work(ScanWorkState* state, int32_t run_test_us, AdapterWork* work) {
  const RunResult moved = goto_state_work(state, TAP_RUN_TEST_IDLE, work);
  if (moved != RESULT_OK) return moved;
  const uint32_t ms = run_test_sleep_ms(run_test_us);
  work->waits += 1;
  if (ms == 0) work->unslept_waits += 1;
  work->sleep_ms += ms;
  if (run_test_us > 0) work->asked_wait_us += static_cast<uint64_t>(run_test_us);
  return RESULT_OK;
}

}  // namespace

RunResult goto_state_work(ScanWorkState* state, TapState target, AdapterWork* work) {
  if (!state->reset) {
    work->writes += 1;
    work->bytes_written += TMS_COMMAND_BYTES;
    work->tck_cycles += RESET_TMS_ONES;
    state->tap_state = TAP_TEST_LOGIC_RESET;
    state->reset = true;
  }
  const int bits = tms_move_bits(state->tap_state, target);
  if (bits < 0) return RESULT_ILLEGAL_STATE;
  const uint64_t commands = (static_cast<uint64_t>(bits) + TMS_BITS_PER_COMMAND - 1) / TMS_BITS_PER_COMMAND;
  work->writes += commands;
  work->bytes_written += commands * TMS_COMMAND_BYTES;
  work->tck_cycles += static_cast<uint64_t>(bits);
  state->tap_state = target;
  return RESULT_OK;
}

// The same steps as scan(), each counted where scan() would send it.
RunResult scan_work(ScanWorkState* state, uint32_t length_bits, bool compare_fails, TapState shift_state,
                    TapState end_state, int32_t run_test_us, uint8_t retries, AdapterWork* work) {
  if (length_bits == 0) {
    if (run_test_us == 0) return RESULT_OK;
    return wait_work(state, run_test_us, work);
  }
  if (length_bits > VECTOR_MAX_BITS) return RESULT_DATA_OVERFLOW;

  const bool leaves_shift = end_state != shift_state;
  for (;;) {
    const int32_t to_queue = static_cast<int32_t>(leaves_shift ? length_bits - 1 : length_bits);
    if (to_queue > TDI_QUEUE_BITS - state->queued_bits) return RESULT_DATA_OVERFLOW;
    if (goto_state_work(state, shift_state, work) != RESULT_OK) return RESULT_ILLEGAL_STATE;
    if (!leaves_shift) {
      state->queued_bits += to_queue;
      return RESULT_OK;
    }
    add_flush_work(static_cast<uint32_t>(state->queued_bits + to_queue), work);
    state->queued_bits = 0;
    state->tap_state = static_cast<TapState>(shift_state + 1);

    const bool retry = compare_fails && retries != 0;
    if (retry && run_test_us != 0) {
      if (goto_state_work(state, TAP_PAUSE_DR, work) != RESULT_OK) return RESULT_ILLEGAL_STATE;
      if (goto_state_work(state, TAP_SHIFT_DR, work) != RESULT_OK) return RESULT_ILLEGAL_STATE;
    } else if (goto_state_work(state, end_state, work) != RESULT_OK) {
      return RESULT_ILLEGAL_STATE;
    }
    if (run_test_us != 0) {
      if (wait_work(state, run_test_us, work) != RESULT_OK) return RESULT_ILLEGAL_STATE;
      run_test_us = grow_run_test_us(run_test_us);
    }
    if (retry) {
      --retries;
      continue;
    }
    return compare_fails ? RESULT_TDO_MISMATCH : RESULT_OK;
  }
}
