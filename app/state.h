// Every piece of the system's module-level state, put back to its start-up
// value in one call, so that one process can play many runs (tests, fuzzing).
#pragma once

void reset_system_state();
