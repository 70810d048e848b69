// libFuzzer harness: any bytes, played as an XSVF file on the simulated
// adapter through the driver's order, in the seed profile and in the full
// profile, with every check of check_run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/run_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const XsvfProfile profile : {XSVF_PROFILE_SEED, XSVF_PROFILE_FULL}) {
    const fuzzcheck::RunReport report = fuzzcheck::check_run(fuzzcheck::FaultPlan{}, data, size, profile);
    if (!report.violations.empty()) {
      std::fprintf(stderr, "selvor: a run in the %s profile broke its rules:\n%s", xsvf_profile_name(profile),
                   fuzzcheck::violations_text(report).c_str());
      std::abort();
    }
  }
  return 0;
}
