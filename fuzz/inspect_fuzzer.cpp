// libFuzzer harness for selvor-inspect: any bytes, in the seed profile and in
// the full profile, written up by its three reports (each must end and stay
// in bounds), and read as the player reads them, which must agree with what
// the player really did with the same bytes on the simulated adapter
// (fuzz/run_check.h): no more opcodes and bytes read than the listing shows,
// exactly as many when the run ended in Success, which it may only do where
// the listing ends well, and an "Unknown op code" line only where the
// listing ends at an unassigned opcode (an XTRST line where it ends at XTRST).
// selvor-detect's reading of the same bytes for their IDCODE check must end
// too, in each profile, and find it, if at all, at an XSDRTDO that the
// listing in that profile shows.
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/inspect.h"
#include "fuzz/run_check.h"
#include "xsvf/idcode_check.h"
#include "xsvf/inspect.h"
#include "xsvf/text_probe.h"

namespace {

// A read-only stream over the input, without a copy.
struct Memory {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
};

ssize_t read_memory(void* cookie, char* buffer, size_t size) {
  Memory& memory = *static_cast<Memory*>(cookie);
  const size_t n = size < memory.size - memory.at ? size : memory.size - memory.at;
  if (n != 0) std::memcpy(buffer, memory.data + memory.at, n);
  memory.at += n;
  return static_cast<ssize_t>(n);
}

std::FILE* open_memory(Memory* memory) {
  const cookie_io_functions_t io{read_memory, nullptr, nullptr, nullptr};
  return fopencookie(memory, "rb", io);
}

[[noreturn]] void broken(const std::string& rule, const std::string& detail) {
  std::fprintf(stderr, "selvor-inspect: the listing and the run disagree: %s\n%s\n", rule.c_str(),
               detail.c_str());
  std::abort();
}

void write_reports(const uint8_t* data, size_t size, XsvfProfile profile) {
  static std::FILE* const sink = std::fopen("/dev/null", "w");
  Memory listed{data, size};
  std::FILE* file = open_memory(&listed);
  if (!write_listing(file, sink, profile)) broken("the listing failed to read memory", "");
  std::fclose(file);
  Memory meant{data, size};
  Memory played{data, size};
  std::FILE* meant_file = open_memory(&meant);
  std::FILE* played_file = open_memory(&played);
  bool playable = false;
  if (!write_check(meant_file, played_file, sink, &playable, profile))
    broken("the check failed to read memory", "");
  std::fclose(meant_file);
  std::fclose(played_file);
  Memory estimated{data, size};
  file = open_memory(&estimated);
  if (!write_estimate(file, sink, profile)) broken("the estimate failed to read memory", "");
  std::fclose(file);
}

void check_profile(const uint8_t* data, size_t size, XsvfProfile profile) {
  write_reports(data, size, profile);

  Memory memory{data, size};
  std::FILE* file = open_memory(&memory);
  PlayerReading reading(file, profile);
  auto instruction = std::make_unique<PlayedInstruction>();
  std::vector<uint8_t> opcodes;
  while (reading.next(instruction.get())) opcodes.push_back(instruction->opcode);
  std::fclose(file);
  if (reading.bytes_read() > size) broken("the listing read past the input", "");

  {
    Memory checked{data, size};
    file = open_memory(&checked);
    IdcodeCheck check;
    if (!find_idcode_check(file, &check, profile)) broken("the IDCODE check failed to read memory", "");
    std::fclose(file);
    if (check.found &&
        (check.ordinal == 0 || check.ordinal > opcodes.size() || opcodes[check.ordinal - 1] != XSDRTDO ||
         check.first_bit + IDCODE_BITS > check.length_bits))
      broken("the IDCODE check is at no XSDRTDO of the listing", "#" + std::to_string(check.ordinal));
  }

  const fuzzcheck::RunReport report = fuzzcheck::check_run(fuzzcheck::FaultPlan{}, data, size, profile);
  if (!report.violations.empty()) {
    std::fprintf(stderr, "selvor: a run broke its rules:\n%s", fuzzcheck::violations_text(report).c_str());
    std::abort();
  }
  // The call budget cut the run short: there is no whole run to compare.
  if (report.link_failed) return;

  const std::string verdict = report.success ? "\nSuccess\n" : "\nError\n";
  const std::string body = report.out.substr(0, report.out.size() - verdict.size());
  const size_t dots = body.size() - (body.rfind('\n') + 1);
  const std::string detail =
      "listing: " + std::to_string(opcodes.size()) + " opcodes, " + std::to_string(reading.bytes_read()) +
      " bytes, end " + std::to_string(reading.stop()) + "; run: " + std::to_string(dots) + " dots, " +
      std::to_string(report.bytes_read) + " bytes, " + (report.success ? "Success" : "Error");
  if (dots > opcodes.size()) broken("the run read more opcodes than the listing shows", detail);
  // After a run that ended at an unknown opcode the driver may read on to
  // tell whether the file holds text.
  const size_t probed = reading.stop() == PLAY_UNKNOWN_OPCODE ? TEXT_PROBE_BYTES - 1 : 0;
  if (report.bytes_read > reading.bytes_read() + probed)
    broken("the run read more bytes than the listing", detail);
  if (report.success) {
    if (play_stop_result(reading.stop()) != RESULT_OK)
      broken("Success where the listing ends in Error", detail);
    if (dots != opcodes.size()) broken("a successful run read another number of opcodes", detail);
    if (report.bytes_read != reading.bytes_read())
      broken("a successful run read another number of bytes", detail);
  }
  // An unknown opcode ends the run: only the listing's last instruction can be one.
  std::string unknown;
  if (reading.stop() == PLAY_UNKNOWN_OPCODE && dots == opcodes.size()) {
    char line[32];
    std::snprintf(line, sizeof line, "Unknown op code 0x%02x\n", opcodes.back());
    unknown = line;
  }
  // The line that says the file holds text may follow it: the run checker
  // holds that line to its own rule.
  // XTRST's own line on standard error ends the run where the listing ends.
  const bool trst = reading.stop() == PLAY_NO_TRST && dots == opcodes.size() &&
                    report.err.rfind("XTRST ", 0) == 0 && report.err.find('\n') + 1 == report.err.size();
  const bool as_listed = trst || (unknown.empty() ? report.err.empty() : report.err.rfind(unknown, 0) == 0);
  if (!as_listed) broken("the unknown-opcode message is not the listing's", detail + "\n" + report.err);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_profile(data, size, XSVF_PROFILE_SEED);
  check_profile(data, size, XSVF_PROFILE_FULL);
  return 0;
}
