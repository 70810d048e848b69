// libFuzzer harness: any bytes, played as an XSVF file on the simulated
// adapter through the driver's order, with every check of check_run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/run_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzzcheck::RunReport report = fuzzcheck::check_run(fuzzcheck::FaultPlan{}, data, size);
  if (!report.violations.empty()) {
    std::fprintf(stderr, "selvor: a run broke its rules:\n%s", fuzzcheck::violations_text(report).c_str());
    std::abort();
  }
  return 0;
}
