// The scan engine's count of its own work: what scan_bits() and the walker
// would send, read and sleep, worked out without sending anything, and the
// wait time rules that the scan engine itself uses.
#include <algorithm>
#include <bit>
#include <limits>

#include "jtag/scan.h"
#include "jtag/scan_internal.h"
#include "jtag/wait.h"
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

uint32_t wait_sleep_ms(uint32_t wait_us) { return wait_us / 1000 + (wait_us % 1000 != 0); }

CompareSpan compared_span(const uint8_t* mask, uint32_t length_bits) {
  CompareSpan span{0, 0};
  const uint32_t n = length_bits / 8 + (length_bits % 8 != 0);
  bool found = false;
  for (uint32_t j = 0; j < n; ++j) {
    uint8_t selected = mask[j];
    if (j + 1 == n && length_bits % 8 != 0) selected &= static_cast<uint8_t>((1u << (length_bits % 8)) - 1);
    if (selected == 0) continue;
    const uint32_t low = j * 8 + static_cast<uint32_t>(std::countr_zero(selected));
    const uint32_t high = j * 8 + 8 - static_cast<uint32_t>(std::countl_zero(selected));
    if (!found) span.from = low;
    span.to = high;
    found = true;
  }
  return span;
}

bool holds_under_tck(TapState state) {
  return state == TAP_TEST_LOGIC_RESET || state == TAP_RUN_TEST_IDLE || state == TAP_PAUSE_DR ||
         state == TAP_PAUSE_IR;
}

ClockCommands clock_tck_commands(uint64_t count, bool clocks_without_data) {
  const uint64_t byte_unit = clocks_without_data ? CLOCK_TCK_BYTES_WITHOUT_DATA : CLOCK_TCK_ZERO_BYTES;
  const uint64_t bytes = count / 8;
  const uint64_t whole = bytes / byte_unit;
  const uint64_t part = bytes % byte_unit;
  ClockCommands commands{0, 0};
  const uint64_t byte_commands = whole + (part != 0);
  commands.writes = byte_commands + (count % 8 != 0);
  if (clocks_without_data) {
    commands.bytes = byte_commands * 3 + (count % 8 != 0 ? 2 : 0);
  } else {
    commands.bytes = byte_commands * 3 + bytes + (count % 8 != 0 ? 3 : 0);
  }
  return commands;
}


namespace {

// One command written, and one read of its reply: the adapter has then
// carried out everything before it.
void write_command(ScanWorkState* state, uint64_t bytes, AdapterWork* work) {
  work->writes += 1;
  work->bytes_written += bytes;
  state->commands_pending = true;
}

void read_reply(ScanWorkState* state, uint64_t bytes, AdapterWork* work) {
  work->reads += 1;
  work->bytes_read += bytes;
  state->commands_pending = false;
  state->clocking_unanswered = false;
}

// A command that clocks data, and the read of its reply when it reads.
void clocking_command(ScanWorkState* state, uint64_t bytes, bool read, uint64_t reply, AdapterWork* work) {
  write_command(state, bytes, work);
  if (read) {
    read_reply(state, reply, work);
  } else {
    state->clocking_unanswered = true;
  }
}

// As the scan engine's reads_range: whether a command clocking the shift's
// bits [from, to) reads their TDO back.
bool reads_range(const ScanWorkState& state, uint64_t from, uint64_t to) {
  if (!state.profile.streams) return true;
  for (const auto& [first, end] : state.compared) {
    if (first < to && end > from) return true;
  }
  return false;
}

// What send_queue sends and reads for `queued` bits, and the exit bit when
// `exit`; the queue is then empty and the bits are sent.
void add_send_work(ScanWorkState* state, uint32_t queued, bool exit, AdapterWork* work) {
  const uint32_t n = queued / 8;
  const uint32_t k = queued % 8;
  const uint64_t base = state->sent_bits;
  if (n >= 1) {
    clocking_command(state, BYTES_COMMAND_HEADER + n, reads_range(*state, base, base + 8 * uint64_t{n}), n, work);
  }
  if (k >= 1) {
    clocking_command(state, BITS_COMMAND_BYTES, reads_range(*state, base + 8 * uint64_t{n}, base + queued), 1,
                     work);
  }
  if (exit) {
    clocking_command(state, BITS_COMMAND_BYTES, reads_range(*state, base + queued, base + queued + 1), 1, work);
  }
  work->tck_cycles += uint64_t{queued} + (exit ? 1 : 0);
  state->sent_bits = base + queued + (exit ? 1 : 0);
  state->queued_bits = 0;
  // A compared place whose bits are all sent needs no more reads.
  std::erase_if(state->compared, [&](const auto& place) { return place.second <= state->sent_bits; });
}

void close_shift_work(ScanWorkState* state) {
  state->sent_bits = 0;
  state->compared.clear();
}

// As sleep_at_least_us (strict: any command still waiting) and run_test_wait
// (a clocking command unanswered): in a profile that streams, the read that
// makes sure the adapter has carried out the commands first.
void sleep_work(ScanWorkState* state, uint32_t ms, bool strict, AdapterWork* work) {
  if (ms == 0) return;
  const bool waiting = strict ? state->commands_pending : state->clocking_unanswered;
  if (state->profile.streams && waiting) {
    write_command(state, 1, work);
    read_reply(state, 1, work);
  }
  work->sleep_ms += ms;
}

RunResult wait_work(ScanWorkState* state, int32_t run_test_us, AdapterWork* work) {
  const RunResult moved = goto_state_work(state, TAP_RUN_TEST_IDLE, work);
  if (moved != RESULT_OK) return moved;
  const uint32_t ms = run_test_sleep_ms(run_test_us);
  work->waits += 1;
  if (ms == 0) work->unslept_waits += 1;
  sleep_work(state, ms, false, work);
  if (run_test_us > 0) work->asked_wait_us += static_cast<uint64_t>(run_test_us);
  return RESULT_OK;
}

// The move's bits as TMS commands of at most TMS_BITS_PER_COMMAND bits.
void add_tms_work(ScanWorkState* state, int bits, AdapterWork* work) {
  const uint64_t commands = (static_cast<uint64_t>(bits) + TMS_BITS_PER_COMMAND - 1) / TMS_BITS_PER_COMMAND;
  for (uint64_t c = 0; c < commands; ++c) write_command(state, TMS_COMMAND_BYTES, work);
  work->tck_cycles += static_cast<uint64_t>(bits);
}

void reset_first_work(ScanWorkState* state, AdapterWork* work) {
  if (state->reset) return;
  add_tms_work(state, RESET_TMS_ONES, work);
  state->tap_state = TAP_TEST_LOGIC_RESET;
  state->reset = true;
}

}  // namespace

RunResult goto_state_work(ScanWorkState* state, TapState target, AdapterWork* work) {
  reset_first_work(state, work);
  const int bits = tms_move_bits(state->tap_state, target);
  if (bits < 0) return RESULT_ILLEGAL_STATE;
  add_tms_work(state, bits, work);
  state->tap_state = target;
  return RESULT_OK;
}

RunResult goto_any_state_work(ScanWorkState* state, TapState target, AdapterWork* work) {
  reset_first_work(state, work);
  const int bits = tms_any_move_bits(state->tap_state, target);
  if (bits < 0) return RESULT_ILLEGAL_STATE;
  add_tms_work(state, bits, work);
  state->tap_state = target;
  return RESULT_OK;
}

void reset_tap_work(ScanWorkState* state, AdapterWork* work) {
  if (!state->reset) {
    reset_first_work(state, work);
    return;
  }
  add_tms_work(state, RESET_TMS_ONES, work);
  state->tap_state = TAP_TEST_LOGIC_RESET;
}

void end_joined_shift_work(ScanWorkState* state, AdapterWork* work) {
  if (!state->profile.streams || !state->joined_shift_open()) return;
  add_send_work(state, static_cast<uint32_t>(state->queued_bits), false, work);
  work->shifts += 1;
  close_shift_work(state);
}

RunResult wait_in_state_work(ScanWorkState* state, TapState wait_state, uint32_t tck_cycles, uint32_t wait_us,
                             AdapterWork* work) {
  if (wait_state > TAP_UPDATE_IR) return RESULT_ILLEGAL_STATE;
  if (tck_cycles != 0 && !holds_under_tck(wait_state)) return RESULT_ILLEGAL_STATE;
  if (goto_any_state_work(state, wait_state, work) != RESULT_OK) return RESULT_ILLEGAL_STATE;
  const ClockCommands clocks = clock_tck_commands(tck_cycles, true);
  for (uint64_t c = 0; c < clocks.writes; ++c) write_command(state, 0, work);
  work->bytes_written += clocks.bytes;
  work->tck_cycles += tck_cycles;
  if (tck_cycles != 0) state->clocking_unanswered = true;
  if (wait_us != 0) {
    const uint32_t ms = wait_sleep_ms(wait_us);
    work->waits += 1;
    work->asked_wait_us += wait_us;
    sleep_work(state, ms, true, work);
  }
  return RESULT_OK;
}

// The same steps as scan_bits(), each counted where scan_bits() would send it.
RunResult scan_work(ScanWorkState* state, uint32_t length_bits, bool compare_fails, TapState shift_state,
                    TapState end_state, int32_t run_test_us, uint32_t retries, AdapterWork* work, CompareSpan read,
                    const RetryDelay* delay) {
  if (length_bits == 0) {
    if (run_test_us == 0) return RESULT_OK;
    if (state->tap_state != TAP_RUN_TEST_IDLE && state->joined_shift_open())
      end_joined_shift_work(state, work);
    return wait_work(state, run_test_us, work);
  }
  if (length_bits > state->profile.longest_vector_bits) return RESULT_DATA_OVERFLOW;

  // Without a run-test time to grow, every retried attempt after the first
  // starts where the one before it started, and sends what it sent: the work
  // of k retries is that of one, and k - 1 times what a second one adds. An
  // LSDR may ask for four thousand million attempts.
  if (compare_fails && retries > 2 && run_test_us == 0) {
    ScanWorkState once = *state;
    ScanWorkState twice = *state;
    AdapterWork one;
    AdapterWork two;
    const RunResult result =
        scan_work(&once, length_bits, true, shift_state, end_state, 0, 1, &one, read, delay);
    scan_work(&twice, length_bits, true, shift_state, end_state, 0, 2, &two, read, delay);
    const uint64_t more = retries - 1;
    work->tck_cycles += one.tck_cycles + more * (two.tck_cycles - one.tck_cycles);
    work->writes += one.writes + more * (two.writes - one.writes);
    work->bytes_written += one.bytes_written + more * (two.bytes_written - one.bytes_written);
    work->reads += one.reads + more * (two.reads - one.reads);
    work->bytes_read += one.bytes_read + more * (two.bytes_read - one.bytes_read);
    work->shifts += one.shifts + more * (two.shifts - one.shifts);
    work->waits += one.waits + more * (two.waits - one.waits);
    work->unslept_waits += one.unslept_waits + more * (two.unslept_waits - one.unslept_waits);
    work->sleep_ms += one.sleep_ms + more * (two.sleep_ms - one.sleep_ms);
    work->asked_wait_us += one.asked_wait_us + more * (two.asked_wait_us - one.asked_wait_us);
    *state = once;
    return result;
  }

  const bool leaves_shift = end_state != shift_state;
  for (;;) {
    const uint32_t to_queue = leaves_shift ? length_bits - 1 : length_bits;
    const uint64_t position = state->sent_bits + static_cast<uint64_t>(state->queued_bits);
    const uint64_t longest = state->profile.longest_joined_bits;
    if (to_queue > longest - std::min(position, longest)) return RESULT_DATA_OVERFLOW;
    if (state->tap_state != shift_state && state->joined_shift_open()) end_joined_shift_work(state, work);
    if (goto_state_work(state, shift_state, work) != RESULT_OK) return RESULT_ILLEGAL_STATE;
    const uint64_t offset = state->sent_bits + static_cast<uint64_t>(state->queued_bits);
    const uint64_t read_to = std::min<uint64_t>(read.to, length_bits);
    if (read.from < read_to) state->compared.emplace_back(offset + read.from, offset + read_to);
    uint64_t remaining = to_queue;
    while (remaining > 0) {
      const int32_t room = TDI_QUEUE_BITS - state->queued_bits;
      if (room == 0) {
        add_send_work(state, static_cast<uint32_t>(TDI_QUEUE_BITS), false, work);
        continue;
      }
      const uint64_t take = std::min<uint64_t>(remaining, static_cast<uint64_t>(room));
      state->queued_bits += static_cast<int32_t>(take);
      remaining -= take;
    }
    if (!leaves_shift) return RESULT_OK;
    add_send_work(state, static_cast<uint32_t>(state->queued_bits), true, work);
    work->shifts += 1;
    close_shift_work(state);
    state->tap_state = static_cast<TapState>(shift_state + 1);

    const bool retry = compare_fails && retries != 0;
    if (retry && delay != nullptr) {
      const RunResult waited =
          wait_in_state_work(state, delay->state, delay->tck_cycles, delay->wait_us, work);
      if (waited != RESULT_OK) return waited;
    } else if (retry && run_test_us != 0) {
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
