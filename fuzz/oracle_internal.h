// What the oracle's two readings share: the driver's look at a file that
// may hold text, and the full profile's reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/oracle.h"
#include "platform/sim/sim.h"

namespace fuzzcheck {

// The driver's look at a file whose run ended at an unknown opcode at byte
// at - 1, before which it read nothing but tabs, LFs and CRs: whether the
// file holds text from there, and the bytes it reads in all.
void judge_text(const uint8_t* data, size_t size, size_t at, Judgement* judgement);

// The full profile's reading (oracle_full.cpp); open is the stretch the chain
// was left in, or nullptr.
Judgement judge_full_xsvf(const uint8_t* data, size_t size, const std::vector<sim::ShiftRecord>& shifts,
                          const sim::ShiftRecord* open);

}  // namespace fuzzcheck
