// libFuzzer harness: the first bytes choose faults of the simulated adapter
// (a call that fails and its status, a transfer that comes back short, when
// the adapter is unplugged), the rest is played as an XSVF file in the seed
// profile and in the full profile, and every link failure must end the run
// exactly as link_fail ends it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/run_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < fuzzcheck::FAULT_PREFIX_BYTES) return 0;
  const fuzzcheck::FaultPlan plan = fuzzcheck::fault_plan_from(data);
  for (const XsvfProfile profile : {XSVF_PROFILE_SEED, XSVF_PROFILE_FULL}) {
    const fuzzcheck::RunReport report = fuzzcheck::check_run(plan, data + fuzzcheck::FAULT_PREFIX_BYTES,
                                                             size - fuzzcheck::FAULT_PREFIX_BYTES, profile);
    if (!report.violations.empty()) {
      std::fprintf(stderr, "selvor: a run with faults in the %s profile broke its rules:\n%s",
                   xsvf_profile_name(profile), fuzzcheck::violations_text(report).c_str());
      std::abort();
    }
  }
  return 0;
}
