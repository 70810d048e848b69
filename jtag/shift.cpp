#include "jtag/shift.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "jtag/mpsse_data.h"
#include "jtag/walker.h"
#include "link/link.h"

namespace {

// The most bytes one 0x39 command clocks: its length field is 16 bits.
constexpr uint32_t MOST_BYTES_PER_COMMAND = 65536;

bool bit_of(const uint8_t* bytes, uint32_t index) { return (bytes[index / 8] >> (index % 8)) & 1; }

}  // namespace

RunResult shift_with_readback(TapState shift_state, const uint8_t* tdi, uint32_t length_bits, uint8_t* tdo) {
  if (length_bits == 0 || (shift_state != TAP_SHIFT_DR && shift_state != TAP_SHIFT_IR))
    return RESULT_ILLEGAL_STATE;
  const RunResult moved = goto_state(shift_state);
  if (moved != RESULT_OK) return moved;

  // Every bit but the last goes out in data commands; the last clocks the
  // TAP out of the shift state with TMS 1.
  const uint32_t before_last = length_bits - 1;
  const uint32_t whole_bytes = before_last / 8;
  const uint32_t rest_bits = before_last % 8;
  std::memset(tdo, 0, (length_bits + 7) / 8);

  std::vector<uint8_t> command;
  for (uint32_t done = 0; done < whole_bytes;) {
    const uint32_t n = std::min(whole_bytes - done, MOST_BYTES_PER_COMMAND);
    command.assign(
        {MPSSE_CLOCK_BYTES_INOUT, static_cast<uint8_t>((n - 1) & 0xFF), static_cast<uint8_t>((n - 1) >> 8)});
    command.insert(command.end(), tdi + done, tdi + done + n);
    link_write(command.data(), n + BYTES_COMMAND_HEADER, FAIL_WRITE_TDI_BYTES);
    // One reply byte per byte sent, the TDO of its first clock in bit 0.
    link_read(tdo + done, n, FAIL_READ_TDI_BYTES);
    done += n;
  }
  if (rest_bits != 0) {
    const uint8_t bits = static_cast<uint8_t>(tdi[whole_bytes] & ((1u << rest_bits) - 1));
    const uint8_t bits_command[] = {MPSSE_CLOCK_BITS_INOUT, static_cast<uint8_t>(rest_bits - 1), bits};
    link_write(bits_command, sizeof bits_command, FAIL_WRITE_TDI_BITS);
    uint8_t reply = 0;
    link_read(&reply, 1, FAIL_READ_LAST_BIT);
    // An LSB-first bit read shifts in from the top: the bits arrive in the
    // reply's top rest_bits bits.
    tdo[whole_bytes] = static_cast<uint8_t>(reply >> (8 - rest_bits));
  }
  const uint8_t last_command[] = {
      MPSSE_CLOCK_BITS_TMS_IN, 0x00,
      static_cast<uint8_t>(TMS_DATA_FIRST_BIT | (bit_of(tdi, before_last) ? TMS_DATA_TDI_HIGH : 0))};
  link_write(last_command, sizeof last_command, FAIL_WRITE_LAST_BIT);
  uint8_t reply = 0;
  link_read(&reply, 1, FAIL_READ_LAST_BIT);
  if (reply & TMS_REPLY_TDO) tdo[whole_bytes] |= static_cast<uint8_t>(1u << rest_bits);
  tap_state = static_cast<TapState>(shift_state + 1);
  return RESULT_OK;
}
