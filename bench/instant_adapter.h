// The player benchmark's adapter: the D2XX operations and host_sleep_ms
// answered at once, from a run recorded on the simulator.
//
// Every FT_Read hands back the bytes that the simulator delivered to the
// same read of the same run, so that the player's compares pass as they did
// there; FT_Write takes every byte and does nothing with it. The replies are
// not computed here: the simulator, an independent model of the chip and the
// chain, made them, and a run whose calls leave the recorded ones (a read of
// another length, or more reads than were recorded) is reported as out of
// step instead of being timed.
#pragma once

#include <cstdint>
#include <vector>

#include "bench/wire_calls.h"

enum class Replay {
  // Each write, read and sleep is checked against the recorded call in turn:
  // the same bytes written, the same lengths read, the same sleeps.
  CHECKED,
  // Only the reads are followed, the least an adapter that answers at once
  // can do: the timed mode.
  READS_ONLY,
  // READS_ONLY, starting over at the first recorded read after the last:
  // for a file made of copies of the recorded stream.
  READS_ONLY_REPEATED,
};

// Replays these calls from the first on, and forgets any earlier stray call.
// With no calls set, every write is taken and every sleep returns at once,
// and every read is out of step.
void replay_calls(const std::vector<WireCall>* calls, Replay mode);
// Back to the first recorded call, for the next run; a stray call of an
// earlier run is not forgotten.
void replay_rewind();
// Whether every call since replay_calls agreed with the recording.
bool replay_in_step();
// Whether every recorded call (READS_ONLY: every read) has been made.
bool replay_complete();
// The number of the first call that left the recording, counting from 1 the
// calls followed since replay_calls (in the timed modes, the reads alone);
// 0 when none did.
uint64_t replay_first_stray_call();
