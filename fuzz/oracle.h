// An independent reading of an XSVF file that decides the verdict a correct
// player must reach on the simulated chain. It decodes the file its own way,
// keeps its own copy of the vector registers and of the joined-shift queue, and
// takes the TDO of every shift from what the chain really put out (the
// simulator's shift records), never from the player's own bookkeeping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim/sim.h"
#include "xsvf/profile.h"

namespace fuzzcheck {

struct Judgement {
  bool success = true;  // the verdict a correct player reaches
  std::string reason;   // what made it an Error
  // Non-empty when the shifts on the wire are not the ones the file asks for:
  // a missing or extra shift, a wrong length or register, a wrong TDI bit.
  std::string broken;
  // Non-empty when the wire has a shift after all those the file asks for.
  std::string extra;
  size_t opcodes = 0;  // opcode bytes a correct player reads, XCOMPLETE included
  // The run ends at an opcode without an instruction (0x05, 0x06, 0x17 up).
  bool unknown_opcode = false;
  uint8_t opcode = 0;
  // Then: whether the driver must say that the file holds text, and the bytes
  // of the file it reads in all, the run's and those it looks at after it.
  bool text = false;
  size_t bytes_read = 0;
  // A line a correct player writes on standard error for the instruction
  // that ends the run (XTRST's), or empty.
  std::string message;
};

// Plays the file against the shift records the run left, oldest first. Records
// that no read command clocked (TMS moves through a shift state) are skipped.
// In the full profile every record counts (a shift that no read clocked is
// no TMS move there), and `open`, when given, is the stretch that the chain
// was left in when the run ended.
Judgement judge_xsvf(const uint8_t* data, size_t size, const std::vector<sim::ShiftRecord>& shifts,
                     XsvfProfile profile = XSVF_PROFILE_SEED, const sim::ShiftRecord* open = nullptr);

}  // namespace fuzzcheck
