// selvor-detect: what is on the JTAG chain, and whether it answers, before
// anything is programmed. It lists and opens the adapter as selvor does,
// resets the chain, reads the data registers that Test-Logic-Reset selects
// (an IDCODE or BYPASS in every device) and the total length of the
// instruction registers, and, given an XSVF file, tells whether a device of
// the chain has the IDCODE that the file checks.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "xsvf/profile.h"

// The program: `selvor-detect [FILE.xsvf]`, --help (-h) and --version.
// Returns the exit status: 0 when a chain was read (and, with FILE, a device
// matches the file's IDCODE check); 1 when no chain answers as a chain, or
// no device matches; 2 for a wrong command line; 3 when FILE cannot be read,
// SELVOR_XSVF names no profile (with FILE), or the adapter cannot be used. A
// failed transfer ends the process in link_fail with exit status 3. FILE is
// read as the player reads it in `profile` when one is given (selvor-sim's
// --xsvf), else in SELVOR_XSVF's. `version` is the project's, for --version.
int run_detect(int argc, const char* const* argv, const char* version,
               std::optional<XsvfProfile> profile = std::nullopt);

// How the chain is read. The data registers: every TAP in Test-Logic-Reset
// has its IDCODE (32 bits, bit 0 a 1) or BYPASS (1 bit, capturing 0) between
// TDI and TDO, and DETECT_DR_BITS ones are shifted through them. The first
// bits out of TDO are the register of the device nearest TDO. Past the last
// device TDO gives back the ones shifted in, and 32 ones where a register
// would start mark the end of the chain: no IDCODE is all ones, as its
// manufacturer code would be 0x7F, JEP106's continuation code.
constexpr unsigned DETECT_MOST_DEVICES = 32;
constexpr uint32_t DETECT_DR_BITS = (DETECT_MOST_DEVICES + 1) * 32;
// The instruction registers: DETECT_IR_MOST_BITS ones fill them, then one
// zero goes in and as many ones again. The clocks from the zero going in to
// its coming out of TDO are the total IR length; by the end it has come out,
// so that every instruction register holds all ones (BYPASS), never a zero
// bit, when the shift passes Update-IR.
constexpr uint32_t DETECT_IR_MOST_BITS = 2048;
constexpr uint32_t DETECT_IR_SHIFT_BITS = 2 * DETECT_IR_MOST_BITS + 1;

struct ChainDevice {
  bool has_idcode = false;  // false: BYPASS after Test-Logic-Reset
  uint32_t idcode = 0;
};

enum ChainFinding {
  CHAIN_READ,            // devices and the IR length were read
  CHAIN_TDO_HIGH,        // TDO read 1 at every clock of both shifts
  CHAIN_NO_DEVICE,       // TDO gave back what TDI shifted in, with no register between them
  CHAIN_TDO_LOW,         // TDO read 0 at every clock of both shifts
  CHAIN_NO_END,          // no end within DETECT_MOST_DEVICES devices: not a chain
  CHAIN_IR_NOT_MEASURED  // devices were read, but the IR shift did not come back as a chain's
};

struct ChainReading {
  ChainFinding finding = CHAIN_NO_END;
  std::vector<ChainDevice> devices;  // from TDI to TDO; read for CHAIN_READ and CHAIN_IR_NOT_MEASURED
  uint32_t ir_bits = 0;              // for CHAIN_READ
};

// Reads the chain behind the open adapter: resets it, makes the two shifts,
// resets it again, so that every device is back in Test-Logic-Reset, its own
// logic undisturbed, and reads their TDO with read_chain_tdo. A failed
// transfer ends the process in link_fail; an interruption stops it between
// the shifts (link_interrupted).
ChainReading read_chain();

// What the TDO of the two shifts says: dr_tdo holds DETECT_DR_BITS bits and
// ir_tdo DETECT_IR_SHIFT_BITS bits, bit i the one that came out at clock i
// (byte i / 8, bit i % 8).
ChainReading read_chain_tdo(const std::vector<uint8_t>& dr_tdo, const std::vector<uint8_t>& ir_tdo);
