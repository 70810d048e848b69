// libFuzzer harness for selvor-svf's converter: any bytes as an SVF file,
// converted in both profiles. The conversion must end and stay in bounds;
// a file that a profile takes must come out as XSVF that selvor-inspect
// --check accepts as playable, as it is meant, by the player in that profile.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/inspect.h"
#include "svf/convert.h"

namespace {

std::FILE* file_of(const uint8_t* data, size_t size) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::rewind(file);
  return file;
}

// The check of one profile's output, in that profile.
void check_output(std::FILE* xsvf, const SvfProfileResult& result, const char* profile) {
  if (!result.takes()) return;
  std::rewind(xsvf);
  std::vector<uint8_t> bytes;
  for (int c; (c = std::fgetc(xsvf)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
  if (bytes.size() != result.bytes) {
    std::fprintf(stderr, "the %s profile wrote %zu bytes and counted %llu\n", profile, bytes.size(),
                 static_cast<unsigned long long>(result.bytes));
    std::abort();
  }
  std::FILE* meant = file_of(bytes.data(), bytes.size());
  std::FILE* played = file_of(bytes.data(), bytes.size());
  char* report = nullptr;
  size_t report_size = 0;
  std::FILE* out = open_memstream(&report, &report_size);
  bool playable = false;
  write_check(meant, played, out, &playable, result.profile);
  std::fclose(out);
  std::fclose(meant);
  std::fclose(played);
  if (!playable) {
    std::fprintf(stderr, "selvor-inspect --check refuses the %s profile's output:\n%s\n", profile, report);
    std::abort();
  }
  std::free(report);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SvfOptions options;
  // Long scans cost time in every run without finding more.
  options.most_scan_bits = 1u << 16;
  options.tck_as_time = size != 0 && (data[0] & 1) != 0;
  options.strict = size != 0 && (data[0] & 2) != 0;
  std::FILE* in = file_of(data, size);
  std::FILE* seed = std::tmpfile();
  std::FILE* full = std::tmpfile();
  const SvfConversion conversion = convert_svf(in, options, true, seed, true, full);
  if (conversion.error.empty()) {
    check_output(seed, conversion.seed, "seed");
    check_output(full, conversion.full, "full");
  }
  std::fclose(in);
  std::fclose(seed);
  std::fclose(full);
  return 0;
}
