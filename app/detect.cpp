#include "app/detect.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/command_line.h"
#include "app/jep106.h"
#include "app/run.h"
#include "app/run_files.h"
#include "jtag/shift.h"
#include "jtag/walker.h"
#include "link/adapter.h"
#include "link/interrupt.h"
#include "link/link.h"
#include "xsvf/idcode_check.h"

namespace {

constexpr char PROGRAM[] = "selvor-detect";
constexpr char USAGE[] = "Usage: selvor-detect [FILE.xsvf]\n";
constexpr char HELP[] =
    "\n"
    "Lists the FTDI devices and opens the adapter as selvor does, resets the JTAG\n"
    "chain and reads it: every device from TDI to TDO with its IDCODE (or BYPASS),\n"
    "and the total length of the instruction registers. With FILE, also tells\n"
    "whether a device of the chain has the IDCODE that the file checks. Nothing is\n"
    "programmed, and no verdict is set on the status pins.\n"
    "\n"
    "  --help, -h   this text\n"
    "  --version    the program's name and version\n"
    "\n"
    "Exit status: 0 when the chain was read (with FILE: and a device matches the\n"
    "file's IDCODE); 1 when no chain answers, or no device matches; 2 for a wrong\n"
    "command line; 3 when FILE cannot be read or the adapter cannot be used.\n";

// What a chain that does not answer as a chain is told, on standard error.
constexpr char TDO_HIGH[] =
    "No device answers: TDO reads 1 all the time. Check the cable, the target's power and that TDO is "
    "wired.\n";
constexpr char NO_DEVICE[] =
    "No device answers: TDO gives back what TDI shifts in, with no device between them. Check the cable "
    "and the wiring of TDI and TDO.\n";
constexpr char TDO_LOW[] =
    "No device answers: TDO reads 0 all the time. Check the target's power and that TDO is not held "
    "low.\n";
constexpr char NO_END[] =
    "This is not a chain of at most %u devices: the ones shifted in on TDI never come back out of TDO "
    "where a device's register would start. Check that TDI is wired, and the chain's length.\n";
constexpr char IR_NOT_MEASURED[] =
    "The IR length cannot be measured: the zero shifted in on TDI does not come back out of TDO as it "
    "would through at most %u bits of instruction registers.\n";

int usage_error(const std::string& what) { return command_line_error(PROGRAM, what, USAGE); }

bool bit_at(const std::vector<uint8_t>& bits, uint32_t index) { return (bits[index / 8] >> (index % 8)) & 1; }

// The 32 bits from `at` on, the first one in bit 0.
uint32_t word_at(const std::vector<uint8_t>& bits, uint32_t at) {
  uint32_t word = 0;
  for (uint32_t b = 0; b < 32; ++b) {
    if (bit_at(bits, at + b)) word |= 1u << b;
  }
  return word;
}

// Whether every bit from `from` up to `to` (not included) is `level`.
bool all_bits(const std::vector<uint8_t>& bits, uint32_t from, uint32_t to, bool level) {
  for (uint32_t i = from; i < to; ++i) {
    if (bit_at(bits, i) != level) return false;
  }
  return true;
}

// The chain's two shifts, as read_chain_tdo reads them. Neither state the
// walker is asked for is one it refuses.
struct ChainTdo {
  std::vector<uint8_t> dr = std::vector<uint8_t>(DETECT_DR_BITS / 8);
  std::vector<uint8_t> ir = std::vector<uint8_t>((DETECT_IR_SHIFT_BITS + 7) / 8);
};

ChainTdo shift_chain() {
  ChainTdo tdo;
  goto_state(TAP_TEST_LOGIC_RESET);
  const std::vector<uint8_t> ones(DETECT_DR_BITS / 8, 0xFF);
  shift_with_readback(TAP_SHIFT_DR, ones.data(), DETECT_DR_BITS, tdo.dr.data());
  stop_if_interrupted();
  // Ones, with the one zero between the fill and the ones after it.
  std::vector<uint8_t> fill((DETECT_IR_SHIFT_BITS + 7) / 8, 0xFF);
  fill[DETECT_IR_MOST_BITS / 8] &= static_cast<uint8_t>(~(1u << (DETECT_IR_MOST_BITS % 8)));
  shift_with_readback(TAP_SHIFT_IR, fill.data(), DETECT_IR_SHIFT_BITS, tdo.ir.data());
  stop_if_interrupted();
  goto_state(TAP_TEST_LOGIC_RESET);
  return tdo;
}

// An IDCODE's fields: version in bits 31 to 28, part number in 27 to 12,
// manufacturer in 11 to 1.
unsigned idcode_version(uint32_t idcode) { return idcode >> 28; }
unsigned idcode_part(uint32_t idcode) { return (idcode >> 12) & 0xFFFF; }
uint16_t idcode_manufacturer(uint32_t idcode) { return static_cast<uint16_t>((idcode >> 1) & 0x7FF); }

void print_device(size_t position, const ChainDevice& device) {
  if (!device.has_idcode) {
    std::printf("  %zu: BYPASS (no IDCODE)\n", position);
    return;
  }
  const uint16_t manufacturer = idcode_manufacturer(device.idcode);
  std::printf("  %zu: IDCODE 0x%08" PRIx32 ", version 0x%x, part 0x%04x, manufacturer 0x%03x: ", position,
              device.idcode, idcode_version(device.idcode), idcode_part(device.idcode),
              static_cast<unsigned>(manufacturer));
  if (const char* maker = jep106_maker(manufacturer)) {
    std::printf("%s\n", maker);
  } else {
    std::printf("JEP106 bank %u, code 0x%02x\n", jep106_bank(manufacturer), jep106_code(manufacturer));
  }
}

void print_chain(const ChainReading& reading) {
  const size_t count = reading.devices.size();
  std::printf("Chain from TDI to TDO: %zu device%s\n", count, count == 1 ? "" : "s");
  for (size_t i = 0; i < count; ++i) print_device(i + 1, reading.devices[i]);
  if (reading.finding == CHAIN_READ) std::printf("IR length: %" PRIu32 " bits in all\n", reading.ir_bits);
}

// Whether a device of the chain has the IDCODE of the file's check, said in
// one line on standard output that names both values.
bool print_match(const char* path, const IdcodeCheck& check, const ChainReading& reading) {
  if (!check.found) {
    std::printf("%s: no IDCODE check: no XSDRTDO that compares an IDCODE follows an XSIR or XSIR2\n", path);
    return false;
  }
  std::printf("%s: the IDCODE check at #%" PRIu64 " (0x%06" PRIx64 ")", path, check.ordinal, check.offset);
  if (check.length_bits != IDCODE_BITS) {
    std::printf(", bits %" PRIu32 " to %" PRIu32 " of a %" PRIu32 "-bit XSDRTDO,", check.first_bit,
                check.first_bit + IDCODE_BITS - 1, check.length_bits);
  }
  std::printf(" expects 0x%08" PRIx32 " under mask 0x%08" PRIx32 ": ", check.expected, check.mask);
  // The devices that match, their IDCODEs, and every other IDCODE with its
  // device, each a list separated by ", ".
  std::string matching, values, others;
  unsigned matches = 0;
  for (size_t i = 0; i < reading.devices.size(); ++i) {
    const ChainDevice& device = reading.devices[i];
    if (!device.has_idcode) continue;
    char position[24];
    char idcode[16];
    std::snprintf(position, sizeof position, "%zu", i + 1);
    std::snprintf(idcode, sizeof idcode, "0x%08" PRIx32, device.idcode);
    if (((device.idcode ^ check.expected) & check.mask) == 0) {
      if (matches++ != 0) {
        matching.append(", ");
        values.append(", ");
      }
      matching.append(position);
      values.append(idcode);
    } else {
      if (!others.empty()) others.append(", ");
      others.append("device ").append(position).append(" ").append(idcode);
    }
  }
  if (matches == 1) {
    std::printf("device %s matches with %s\n", matching.c_str(), values.c_str());
  } else if (matches > 1) {
    std::printf("devices %s match with %s\n", matching.c_str(), values.c_str());
  } else if (others.empty()) {
    std::printf("no device matches: no device of the chain has an IDCODE\n");
  } else {
    std::printf("no device matches (%s)\n", others.c_str());
  }
  return matches != 0;
}

}  // namespace

ChainReading read_chain_tdo(const std::vector<uint8_t>& dr_tdo, const std::vector<uint8_t>& ir_tdo) {
  ChainReading reading;
  if (dr_tdo.size() * 8 < DETECT_DR_BITS || ir_tdo.size() * 8 < DETECT_IR_SHIFT_BITS) {
    reading.finding = CHAIN_NO_END;
    return reading;
  }
  if (all_bits(dr_tdo, 0, DETECT_DR_BITS, false) && all_bits(ir_tdo, 0, DETECT_IR_SHIFT_BITS, false)) {
    reading.finding = CHAIN_TDO_LOW;
    return reading;
  }
  // The registers come out nearest TDO first.
  std::vector<ChainDevice> from_tdo;
  uint32_t at = 0;
  for (;;) {
    if (at + 32 <= DETECT_DR_BITS && word_at(dr_tdo, at) == UINT32_MAX) break;
    const bool idcode = bit_at(dr_tdo, at);
    if (from_tdo.size() == DETECT_MOST_DEVICES || (idcode && at + 32 > DETECT_DR_BITS)) {
      reading.finding = CHAIN_NO_END;
      return reading;
    }
    if (idcode) {
      from_tdo.push_back({true, word_at(dr_tdo, at)});
      at += 32;
    } else {
      from_tdo.push_back({false, 0});
      at += 1;
    }
  }
  // Past the end TDO gives back nothing but the ones shifted in.
  if (!all_bits(dr_tdo, at, DETECT_DR_BITS, true)) {
    reading.finding = CHAIN_NO_END;
    return reading;
  }
  if (from_tdo.empty()) {
    reading.finding = all_bits(ir_tdo, 0, DETECT_IR_SHIFT_BITS, true) ? CHAIN_TDO_HIGH : CHAIN_NO_DEVICE;
    return reading;
  }
  reading.devices.assign(from_tdo.rbegin(), from_tdo.rend());

  // Through n bits of instruction registers, TDO at clock k >= n is the bit
  // shifted in at clock k - n: the captured bits, the fill's ones up to its
  // end, n more of them, the zero, and ones to the end.
  constexpr uint32_t fill = DETECT_IR_MOST_BITS;
  uint32_t n = 0;
  while (n <= fill && bit_at(ir_tdo, fill + n)) ++n;
  if (n == 0 || n > fill || !all_bits(ir_tdo, n, fill, true) ||
      !all_bits(ir_tdo, fill + n + 1, DETECT_IR_SHIFT_BITS, true)) {
    reading.finding = CHAIN_IR_NOT_MEASURED;
    return reading;
  }
  reading.finding = CHAIN_READ;
  reading.ir_bits = n;
  return reading;
}

ChainReading read_chain() {
  const ChainTdo tdo = shift_chain();
  return read_chain_tdo(tdo.dr, tdo.ir);
}

int run_detect(int argc, const char* const* argv, const char* version, std::optional<XsvfProfile> profile) {
  const CommandLine line = parse_command_line(argc, argv, {});
  if (const auto status = command_line_answer(line, PROGRAM, USAGE, HELP, version)) return *status;
  if (line.operands.size() > 1) return usage_error("one file only");
  const char* path = line.operands.empty() ? nullptr : line.operands[0].c_str();

  // A closed standard output drops the report; the chain is still read and
  // the adapter let go as always.
  ignore_closed_output();
  const RunFileScope run_files;
  IdcodeCheck check;
  if (path != nullptr) {
    // An output opened before (selvor-sim's wire log and report) that is
    // this file refuses the run here, before the file is read.
    std::FILE* file = noted_xsvf_file(open_xsvf_file(path), path);
    if (file == nullptr) return 3;
    // The file is read in the profile that selvor would play it in: the
    // option's, else SELVOR_XSVF's, refused as selvor refuses it.
    XsvfProfile file_profile = XSVF_PROFILE_SEED;
    std::string profile_refusal;
    if (!xsvf_profile_chosen(profile, &file_profile, &profile_refusal)) {
      print_error("%s\n", profile_refusal.c_str());
      std::fclose(file);
      return 3;
    }
    const bool read = find_idcode_check(file, &check, file_profile);
    const int error = errno;
    std::fclose(file);
    if (!read) {
      print_error("%s: %s\n", path, std::strerror(error));
      return 3;
    }
  }
  // The layers' outputs (SELVOR_WIRE_LOG) are opened with the run's, and
  // every output is truncated only once none is the file or another output.
  open_layer_outputs();
  if (!truncate_run_outputs()) return 3;

  if (adapter_open() != 0) return 3;
  // adapter_open has installed the interruption handlers.
  const ChainReading reading = read_chain();
  adapter_release();
  remove_interrupt_handlers();

  switch (reading.finding) {
    case CHAIN_READ: print_chain(reading); break;
    case CHAIN_IR_NOT_MEASURED:
      print_chain(reading);
      print_error(IR_NOT_MEASURED, static_cast<unsigned>(DETECT_IR_MOST_BITS));
      return 1;
    case CHAIN_TDO_HIGH: print_error("%s", TDO_HIGH); return 1;
    case CHAIN_NO_DEVICE: print_error("%s", NO_DEVICE); return 1;
    case CHAIN_TDO_LOW: print_error("%s", TDO_LOW); return 1;
    case CHAIN_NO_END: print_error(NO_END, DETECT_MOST_DEVICES); return 1;
  }
  if (path == nullptr) return 0;
  return print_match(path, check, reading) ? 0 : 1;
}
