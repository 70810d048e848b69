// selvor-sim's memory does not grow with the file it plays: a dry run of a
// large file needs no more than a small one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/program_runner.h"

namespace {

const std::string SIM = SELVOR_SIM_PATH;

// A file of compared 96-bit scans through both IDCODE registers and one
// bypass bit (all compared under a zero mask, so that every compare passes),
// at least `bytes` long, written to a temporary file whose path is returned.
std::string scan_file(size_t bytes) {
  char pattern[] = "/tmp/selvor-memory-XXXXXX";
  const int fd = mkstemp(pattern);
  EXPECT_GE(fd, 0);
  std::FILE* file = fdopen(fd, "wb");
  const uint8_t head[] = {0x12, 0x00, 0x12, 0x01, 0x08, 0x00, 0x00, 0x00, 0x60};  // XSTATE 0, 1, XSDRSIZE 96
  std::fwrite(head, 1, sizeof head, file);
  // XSDRTDO: 12 bytes of TDI, 12 of expected TDO.
  std::vector<uint8_t> scan(1 + 24, 0);
  scan[0] = 0x09;
  size_t written = sizeof head;
  for (uint32_t i = 0; written < bytes; ++i) {
    scan[1] = static_cast<uint8_t>(i);
    scan[2] = static_cast<uint8_t>(i >> 8);
    std::fwrite(scan.data(), 1, scan.size(), file);
    written += scan.size();
  }
  std::fputc(0x00, file);  // XCOMPLETE
  std::fclose(file);
  return pattern;
}

#if defined(__SANITIZE_ADDRESS__)
#define SELVOR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SELVOR_ADDRESS_SANITIZER 1
#endif
#endif

TEST(SimMemory, ALargeFileNeedsNoMoreMemoryThanASmallOne) {
#ifdef SELVOR_ADDRESS_SANITIZER
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: the resident size of a sanitized "
                  "selvor-sim grows with what it allocates, not with what it keeps";
#endif
  const std::string small = scan_file(1024);
  const std::string large = scan_file(size_t{50} << 20);
  // Without --wire-log, where the simulator once kept every line of it.
  const ProgramRun small_run = run_program(SIM, {small});
  const ProgramRun large_run = run_program(SIM, {large});
  std::remove(small.c_str());
  std::remove(large.c_str());

  ASSERT_EQ(small_run.exit_status, 0);
  ASSERT_EQ(large_run.exit_status, 0);
  EXPECT_EQ(small_run.out.substr(small_run.out.size() - 9), "\nSuccess\n");
  EXPECT_EQ(large_run.out.substr(large_run.out.size() - 9), "\nSuccess\n");
  // A few MB of room for the allocator; a log kept in memory needs hundreds.
  EXPECT_LT(large_run.max_rss_kb, small_run.max_rss_kb + 4 * 1024)
      << "1 KB: " << small_run.max_rss_kb << " kB, 50 MB: " << large_run.max_rss_kb << " kB";
}

}  // namespace
