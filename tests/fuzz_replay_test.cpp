// Replays the fuzz harnesses' inputs through the same run checker: the seed
// corpus, and every input that ever broke a rule (fuzz/regressions), in the
// seed profile and in the full profile, as the harnesses play them. Files in
// a faults/ folder begin with the bytes that choose the adapter's faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/run_check.h"

namespace {

namespace fs = std::filesystem;

struct Input {
  fs::path path;
  bool faults;  // begins with the fault plan's bytes
};

// The files of fuzz/SET/xsvf and fuzz/SET/faults, read when the test runs, so
// that a file added there is replayed without anything else changing.
std::vector<Input> inputs(const char* set) {
  std::vector<Input> found;
  for (const char* kind : {"xsvf", "faults"}) {
    const fs::path folder = fs::path(SELVOR_FUZZ_DIR) / set / kind;
    if (!fs::is_directory(folder)) continue;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      if (entry.is_regular_file()) found.push_back({entry.path(), std::string(kind) == "faults"});
    }
  }
  std::sort(found.begin(), found.end(), [](const Input& a, const Input& b) { return a.path < b.path; });
  return found;
}

void replay(const Input& input, XsvfProfile profile = XSVF_PROFILE_SEED) {
  SCOPED_TRACE(input.path.string());
  std::ifstream file(input.path, std::ios::binary);
  ASSERT_TRUE(file);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  fuzzcheck::RunReport report;
  if (input.faults) {
    ASSERT_GE(bytes.size(), fuzzcheck::FAULT_PREFIX_BYTES);
    report = fuzzcheck::check_run(fuzzcheck::fault_plan_from(bytes.data()),
                                  bytes.data() + fuzzcheck::FAULT_PREFIX_BYTES,
                                  bytes.size() - fuzzcheck::FAULT_PREFIX_BYTES, profile);
  } else {
    report = fuzzcheck::check_run(fuzzcheck::FaultPlan{}, bytes.data(), bytes.size(), profile);
  }
  EXPECT_TRUE(report.violations.empty()) << fuzzcheck::violations_text(report);
}

TEST(FuzzReplay, SeedCorpus) {
  const std::vector<Input> corpus = inputs("corpus");
  ASSERT_FALSE(corpus.empty()) << "no seed corpus under " << SELVOR_FUZZ_DIR;
  for (const Input& input : corpus) replay(input);
}

TEST(FuzzReplay, Regressions) {
  const std::vector<Input> regressions = inputs("regressions");
  ASSERT_FALSE(regressions.empty()) << "no regression inputs under " << SELVOR_FUZZ_DIR;
  for (const Input& input : regressions) replay(input);
}

TEST(FuzzReplay, SeedCorpusInTheFullProfile) {
  for (const Input& input : inputs("corpus")) replay(input, XSVF_PROFILE_FULL);
}

TEST(FuzzReplay, RegressionsInTheFullProfile) {
  for (const Input& input : inputs("regressions")) replay(input, XSVF_PROFILE_FULL);
}

}  // namespace
