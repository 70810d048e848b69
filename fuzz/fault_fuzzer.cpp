// libFuzzer harness: the first bytes choose faults of the simulated adapter
// (a call that fails and its status, a transfer that comes back short, when
// the adapter is unplugged), the rest is played as an XSVF file, and every
// link failure must end the run exactly as link_fail ends it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/run_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < fuzzcheck::FAULT_PREFIX_BYTES) return 0;
  const fuzzcheck::FaultPlan plan = fuzzcheck::fault_plan_from(data);
  const fuzzcheck::RunReport report =
      fuzzcheck::check_run(plan, data + fuzzcheck::FAULT_PREFIX_BYTES, size - fuzzcheck::FAULT_PREFIX_BYTES);
  if (!report.violations.empty()) {
    std::fprintf(stderr, "selvor: a run with faults broke its rules:\n%s",
                 fuzzcheck::violations_text(report).c_str());
    std::abort();
  }
  return 0;
}
