#include "jtag/wait.h"

#include <cstring>

#include "jtag/mpsse_data.h"
#include "jtag/observer.h"
#include "jtag/scan.h"
#include "jtag/scan_internal.h"
#include "jtag/walker.h"
#include "link/d2xx.h"
#include "link/link.h"

namespace {

// H-series MPSSE commands that pulse TCK without moving data or TMS:
// 0x8E clocks 1 to 8 times (length: clocks - 1); 0x8F clocks 8 to 524288
// times in whole bytes (length: bytes - 1, low byte first).
constexpr uint8_t MPSSE_CLOCK_BITS_NO_DATA = 0x8E;
constexpr uint8_t MPSSE_CLOCK_BYTES_NO_DATA = 0x8F;
constexpr uint64_t CLOCK_BYTES_MOST = CLOCK_TCK_BYTES_WITHOUT_DATA;
// On every MPSSE chip the data commands without a read (0x19, 0x1B) clock
// too: zero data holds TDI low, and TMS keeps its level. The zero bytes of
// one 0x19 command: as many as one flush of the TDI queue sends.
constexpr uint64_t ZERO_BYTES_MOST = CLOCK_TCK_ZERO_BYTES;
// The read of the low byte's pins, whose reply follows every earlier command.
constexpr uint8_t MPSSE_GET_BITS_LOW = 0x81;

// What link_fail says when a clock command, or the read of the pins, fails.
constexpr char FAIL_CLOCK_TCK[] = "Cannot clock TCK";
constexpr char FAIL_READ_LOW_BYTE[] = "Cannot read low byte";

uint8_t zero_command[BYTES_COMMAND_HEADER + ZERO_BYTES_MOST];

}  // namespace

void clock_tck(uint64_t count) {
  if (count != 0) clocking_unanswered = true;
  const bool without_data = adapter_clocks_without_data();
  const uint64_t byte_unit = without_data ? CLOCK_BYTES_MOST : ZERO_BYTES_MOST;
  uint64_t bytes = count / 8;
  while (bytes > 0) {
    const uint64_t n = bytes < byte_unit ? bytes : byte_unit;
    const uint8_t length_low = static_cast<uint8_t>((n - 1) & 0xFF);
    const uint8_t length_high = static_cast<uint8_t>((n - 1) >> 8);
    if (without_data) {
      const uint8_t command[] = {MPSSE_CLOCK_BYTES_NO_DATA, length_low, length_high};
      link_write(command, sizeof command, FAIL_CLOCK_TCK);
    } else {
      // The zero bytes after the header stay zero: only the header changes.
      zero_command[0] = MPSSE_CLOCK_BYTES_OUT;
      zero_command[1] = length_low;
      zero_command[2] = length_high;
      link_write(zero_command, static_cast<uint32_t>(BYTES_COMMAND_HEADER + n), FAIL_CLOCK_TCK);
    }
    bytes -= n;
  }
  const unsigned bits = static_cast<unsigned>(count % 8);
  if (bits == 0) return;
  if (without_data) {
    const uint8_t command[] = {MPSSE_CLOCK_BITS_NO_DATA, static_cast<uint8_t>(bits - 1)};
    link_write(command, sizeof command, FAIL_CLOCK_TCK);
  } else {
    const uint8_t command[] = {MPSSE_CLOCK_BITS_OUT, static_cast<uint8_t>(bits - 1), 0x00};
    link_write(command, sizeof command, FAIL_CLOCK_TCK);
  }
}

void sync_with_adapter() {
  const uint8_t command[] = {MPSSE_GET_BITS_LOW};
  link_write(command, sizeof command, FAIL_READ_LOW_BYTE);
  uint8_t pins = 0;
  link_read(&pins, 1, FAIL_READ_LOW_BYTE);
  clocking_unanswered = false;
}

void wait_for_adapter() {
  if (scan_profile.streams && link_commands_pending()) sync_with_adapter();
}

void sleep_at_least_us(uint32_t wait_us) {
  const uint32_t ms = wait_sleep_ms(wait_us);
  if (ms == 0) return;
  wait_for_adapter();
  stop_if_interrupted();
  tell_sleep_listener();
  host_sleep_ms(ms);
  stop_if_interrupted();
}

RunResult wait_in_state(TapState state, uint32_t tck_cycles, uint32_t wait_us) {
  // The walker refuses, and reports, a state outside the sixteen.
  if (state > TAP_UPDATE_IR) return goto_any_state(state);
  if (tck_cycles != 0 && !holds_under_tck(state)) {
    if (scan_observer != nullptr) scan_observer->clocks_refused(state, tck_cycles);
    return RESULT_ILLEGAL_STATE;
  }
  const RunResult moved = goto_any_state(state);
  if (moved != RESULT_OK) return moved;
  if (scan_observer != nullptr) scan_observer->state_wait({state, tck_cycles, wait_us, wait_sleep_ms(wait_us)});
  clock_tck(tck_cycles);
  sleep_at_least_us(wait_us);
  return RESULT_OK;
}
