// One whole run of selvor on the simulated adapter, in process, with the
// faults a plan names, and every check that a run must pass: how it ends,
// what it prints, what it leaves on the pins, the TAP state record against the
// simulated TAPs, the queues, and the verdict against the oracle. Used by both
// fuzz harnesses and by the tests that replay their inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link/d2xx.h"
#include "platform/sim/sim.h"
#include "xsvf/profile.h"

namespace fuzzcheck {

// Calls on the open handle after which the adapter is unplugged when the plan
// names no earlier point: it bounds the work of any one input.
constexpr unsigned CALL_BUDGET = 20000;

struct FaultPlan {
  bool fail = false;  // the fail_nth call of fail_op returns fail_status
  sim::Op fail_op = sim::Op::Write;
  unsigned fail_nth = 0;
  FT_STATUS fail_status = FT_OK;
  bool cut = false;  // the cut_nth call of cut_op moves at most cut_count bytes
  sim::Op cut_op = sim::Op::Write;
  unsigned cut_nth = 0;
  uint32_t cut_count = 0;
  unsigned unplug_after = CALL_BUDGET;
};

// The fault harness's inputs begin with this many bytes that choose the plan.
constexpr size_t FAULT_PREFIX_BYTES = 8;
FaultPlan fault_plan_from(const uint8_t* prefix);

struct RunReport {
  int exit_status = -1;
  bool link_failed = false;  // link_fail ended the run
  bool verdict_printed = false;
  bool success = false;  // the verdict printed, when one was
  std::string out;
  std::string err;
  // The calls in order; a write that finished a command the adapter had cut
  // is folded into the call it finished, and counted here.
  std::vector<sim::CallRecord> calls;
  unsigned finishing_writes = 0;
  size_t bytes_read = 0;                // the bytes of the file that the player read
  std::vector<std::string> violations;  // empty when every check passed
};

// Plays the bytes as an XSVF file through the driver, run_selvor, in the
// profile, on the default simulated adapter and chain, and checks the run.
// The simulator is left as the run left it.
RunReport check_run(const FaultPlan& plan, const uint8_t* data, size_t size,
                    XsvfProfile profile = XSVF_PROFILE_SEED);

// Every violation of the report, one per line, for a failure message.
std::string violations_text(const RunReport& report);

}  // namespace fuzzcheck
