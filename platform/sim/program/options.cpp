#include "platform/sim/program/options.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <sstream>
#include <utility>

#include "app/command_line.h"

namespace {

bool parse_unsigned(const std::string& text, uint64_t max, uint64_t* value) {
  std::string_view digits = text;
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  uint64_t parsed = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed, base);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || parsed > max)
    return false;
  *value = parsed;
  return true;
}

// A hexadecimal field: its digits with or without 0x in front.
bool parse_hex(const std::string& text, uint64_t max, uint64_t* value) {
  std::string_view digits = text;
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits.remove_prefix(2);
  uint64_t parsed = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed, 16);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || parsed > max)
    return false;
  *value = parsed;
  return true;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream stream(text);
  while (std::getline(stream, part, separator)) parts.push_back(part);
  return parts;
}

const std::pair<const char*, sim::Op> OPERATION_NAMES[] = {
    {"version", sim::Op::GetLibraryVersion},
    {"create-list", sim::Op::CreateDeviceInfoList},
    {"get-list", sim::Op::GetDeviceInfoList},
    {"open", sim::Op::OpenEx},
    {"set-latency", sim::Op::SetLatencyTimer},
    {"get-latency", sim::Op::GetLatencyTimer},
    {"set-timeouts", sim::Op::SetTimeouts},
    {"set-bit-mode", sim::Op::SetBitMode},
    {"write", sim::Op::Write},
    {"read", sim::Op::Read},
    {"close", sim::Op::Close},
};

// The operation that an OP field names; nothing for a name of none.
std::optional<sim::Op> operation_named(const std::string& name) {
  for (const auto& [known, op] : OPERATION_NAMES) {
    if (name == known) return op;
  }
  return std::nullopt;
}

// The interruptions by the names that kill -s takes.
const std::pair<const char*, sim::Interruption> INTERRUPTION_NAMES[] = {
    {"INT", sim::Interruption::Interrupt},
    {"TERM", sim::Interruption::Terminate},
    {"HUP", sim::Interruption::Hangup},
};

// The name that --signal takes for the host sleep, beside the operations.
constexpr char SLEEP_NAME[] = "sleep";

class Parser {
 public:
  explicit Parser(std::string* error) : error_(error) {}

  bool fail(const std::string& message) {
    *error_ = message;
    return false;
  }

  bool number(const std::string& option, const std::string& text, uint64_t max, uint64_t* value) {
    if (parse_unsigned(text, max, value)) return true;
    return fail(option + ": bad number '" + text + "'");
  }

  bool hex_number(const std::string& option, const std::string& text, uint64_t max, uint64_t* value) {
    if (parse_hex(text, max, value)) return true;
    return fail(option + ": bad hex number '" + text + "'");
  }

  // ir=N[,capture=X][,idcode=X@I][,reg=I:LEN[=VALUE]]...[,state=NAME]
  bool tap(const std::string& text, sim::TapConfig* tap) {
    bool have_ir = false;
    for (const std::string& field : split(text, ',')) {
      const auto equals = field.find('=');
      if (equals == std::string::npos) return fail("--tap: '" + field + "' is not key=value");
      const std::string key = field.substr(0, equals);
      const std::string value = field.substr(equals + 1);
      uint64_t n = 0;
      if (key == "ir") {
        if (!number("--tap ir", value, 64, &n)) return false;
        tap->ir_length = static_cast<unsigned>(n);
        have_ir = true;
      } else if (key == "capture") {
        if (!hex_number("--tap capture", value, UINT64_MAX, &tap->ir_capture)) return false;
      } else if (key == "idcode") {
        const auto at = value.find('@');
        if (at == std::string::npos) return fail("--tap idcode: give it as IDCODE@INSTRUCTION");
        if (!hex_number("--tap idcode", value.substr(0, at), UINT32_MAX, &n)) return false;
        tap->idcode = static_cast<uint32_t>(n);
        if (!number("--tap idcode", value.substr(at + 1), UINT64_MAX, &tap->idcode_instruction)) return false;
      } else if (key == "reg") {
        if (!user_register(value, tap)) return false;
      } else if (key == "state") {
        // chain_error refuses a name that is no state.
        tap->start_state = value;
      } else {
        return fail("--tap: unknown key '" + key + "'");
      }
    }
    if (!have_ir) return fail("--tap: ir=N is needed");
    return true;
  }

  // I:LEN[=VALUE], VALUE in hex, most significant digit first.
  bool user_register(const std::string& text, sim::TapConfig* tap) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return fail("--tap reg: give it as INSTRUCTION:LENGTH[=VALUE]");
    sim::UserRegister reg;
    if (!number("--tap reg", text.substr(0, colon), UINT64_MAX, &reg.instruction)) return false;
    std::string rest = text.substr(colon + 1);
    std::string hex;
    if (const auto equals = rest.find('='); equals != std::string::npos) {
      hex = rest.substr(equals + 1);
      rest.erase(equals);
    }
    uint64_t length = 0;
    if (!number("--tap reg", rest, 1u << 20, &length) || length == 0)
      return fail("--tap reg: bad length '" + rest + "'");
    reg.length = static_cast<unsigned>(length);
    if (hex.rfind("0x", 0) == 0 || hex.rfind("0X", 0) == 0) hex.erase(0, 2);
    reg.value.assign((reg.length + 7) / 8, 0);
    size_t nibble = 0;
    for (auto it = hex.rbegin(); it != hex.rend(); ++it, ++nibble) {
      uint64_t digit = 0;
      if (!parse_unsigned("0x" + std::string(1, *it), 15, &digit))
        return fail("--tap reg: bad hex value '" + hex + "'");
      if (digit == 0) continue;
      if (nibble / 2 >= reg.value.size())
        return fail("--tap reg: value '" + hex + "' is longer than the register");
      reg.value[nibble / 2] |= static_cast<uint8_t>(digit << (4 * (nibble % 2)));
    }
    tap->user_registers.push_back(std::move(reg));
    return true;
  }

  // flags=N,type=N,id=X,loc=X,serial=TEXT,desc=TEXT; desc takes the rest.
  bool device(const std::string& text, sim::DeviceRecord* device) {
    std::string rest = text;
    while (!rest.empty()) {
      const auto equals = rest.find('=');
      if (equals == std::string::npos) return fail("--device: '" + rest + "' is not key=value");
      const std::string key = rest.substr(0, equals);
      std::string value;
      if (key == "desc") {
        value = rest.substr(equals + 1);
        rest.clear();
      } else {
        const auto comma = rest.find(',', equals);
        value = rest.substr(equals + 1, comma == std::string::npos ? std::string::npos : comma - equals - 1);
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
      }
      uint64_t n = 0;
      if (key == "flags" || key == "type" || key == "id" || key == "loc") {
        const bool hex = key == "id" || key == "loc";
        if (!(hex ? hex_number("--device " + key, value, UINT32_MAX, &n)
                  : number("--device " + key, value, UINT32_MAX, &n)))
          return false;
        const auto word = static_cast<uint32_t>(n);
        if (key == "flags") device->flags = word;
        if (key == "type") device->type = word;
        if (key == "id") device->id = word;
        if (key == "loc") device->loc_id = word;
      } else if (key == "serial") {
        device->serial = value;
      } else if (key == "desc") {
        device->description = value;
      } else {
        return fail("--device: unknown key '" + key + "'");
      }
    }
    return true;
  }

  // OP:N:VALUE
  bool fault(const std::string& option, const std::string& text, SimFault::Kind kind, SimFault* fault) {
    const std::vector<std::string> parts = split(text, ':');
    if (parts.size() != 3)
      return fail(option + ": give it as OPERATION:N:" + (kind == SimFault::FAIL ? "STATUS" : "COUNT"));
    const std::optional<sim::Op> op = operation_named(parts[0]);
    if (!op) return fail(option + ": unknown operation '" + parts[0] + "'");
    fault->op = *op;
    if (kind == SimFault::SHORT && fault->op != sim::Op::Write && fault->op != sim::Op::Read) {
      return fail(option + ": only write and read can come back short");
    }
    uint64_t nth = 0, value = 0;
    if (!number(option, parts[1], UINT32_MAX, &nth) || nth == 0) return fail(option + ": N counts from 1");
    if (!number(option, parts[2], UINT32_MAX, &value)) return false;
    // Status 0 is success: the call would do nothing and say it had done it.
    if (kind == SimFault::FAIL && value == 0) return fail(option + ": STATUS must be non-zero");
    fault->kind = kind;
    fault->nth = static_cast<unsigned>(nth);
    fault->value = static_cast<uint32_t>(value);
    return true;
  }

  // OP:N:SIGNAL, OP an operation or sleep.
  bool interruption(const std::string& option, const std::string& text, SimInterruption* arrival) {
    const std::vector<std::string> parts = split(text, ':');
    if (parts.size() != 3) return fail(option + ": give it as OPERATION:N:SIGNAL");
    if (parts[0] != SLEEP_NAME) {
      arrival->op = operation_named(parts[0]);
      if (!arrival->op) return fail(option + ": unknown operation '" + parts[0] + "'");
    }
    uint64_t nth = 0;
    if (!number(option, parts[1], UINT32_MAX, &nth) || nth == 0) return fail(option + ": N counts from 1");
    arrival->nth = static_cast<unsigned>(nth);
    for (const auto& [name, which] : INTERRUPTION_NAMES) {
      if (parts[2] == name) {
        arrival->which = which;
        return true;
      }
    }
    return fail(option + ": unknown signal '" + parts[2] + "'; give INT, TERM or HUP");
  }

 private:
  std::string* error_;
};

std::string hex_of(const std::vector<uint8_t>& bytes) {
  std::string text = "0x";
  char digits[3];
  for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
    std::snprintf(digits, sizeof digits, "%02x", *it);
    text += digits;
  }
  return text;
}

}  // namespace

bool parse_sim_options(int argc, const char* const* argv, SimOptions* options, std::string* error) {
  enum {
    OPTION_TAP = OPTION_KEY_FIRST,
    OPTION_DEVICE,
    OPTION_NO_DEVICES,
    OPTION_LIBRARY_VERSION,
    OPTION_REPORTED_COUNT,
    OPTION_IDLE_TDO,
    OPTION_STUCK_TDO,
    OPTION_FAIL,
    OPTION_SHORT,
    OPTION_SIGNAL,
    OPTION_UNPLUG_AFTER,
    OPTION_WIRE_LOG,
    OPTION_TRANSFER_LOG,
    OPTION_REPLAY,
    OPTION_REPORT,
    OPTION_TRACE,
    OPTION_EXPLAIN,
    OPTION_DETECT,
    OPTION_SLEEP_CLOCK,
    OPTION_XSVF,
  };
  static const std::vector<CommandOption> OPTIONS = {
      {"tap", true, OPTION_TAP},
      {"device", true, OPTION_DEVICE},
      {"no-devices", false, OPTION_NO_DEVICES},
      {"library-version", true, OPTION_LIBRARY_VERSION},
      {"reported-count", true, OPTION_REPORTED_COUNT},
      {"idle-tdo", true, OPTION_IDLE_TDO},
      {"stuck-tdo", true, OPTION_STUCK_TDO},
      {"fail", true, OPTION_FAIL},
      {"short", true, OPTION_SHORT},
      {"signal", true, OPTION_SIGNAL},
      {"unplug-after", true, OPTION_UNPLUG_AFTER},
      {"wire-log", true, OPTION_WIRE_LOG},
      {"transfer-log", true, OPTION_TRANSFER_LOG},
      {"replay", true, OPTION_REPLAY},
      {"report", true, OPTION_REPORT},
      {"trace", true, OPTION_TRACE},
      {"explain", false, OPTION_EXPLAIN},
      {"detect", false, OPTION_DETECT},
      {"sleep-clock", false, OPTION_SLEEP_CLOCK},
      {"xsvf", true, OPTION_XSVF},
  };
  Parser parser(error);
  const CommandLine line = parse_command_line(argc, argv, OPTIONS);
  if (!line.error.empty()) return parser.fail(line.error);
  options->help = line.help;
  options->version = line.version;
  for (const GivenOption& given : line.options) {
    const std::string& value = given.value;
    uint64_t n = 0;
    switch (given.key) {
      case OPTION_TAP: {
        sim::TapConfig tap;
        if (!parser.tap(value, &tap)) return false;
        if (!options->chain) options->chain.emplace();
        options->chain->push_back(tap);
        break;
      }
      case OPTION_DEVICE: {
        sim::DeviceRecord device;
        if (!parser.device(value, &device)) return false;
        if (!options->devices) options->devices.emplace();
        options->devices->push_back(device);
        break;
      }
      case OPTION_NO_DEVICES: options->devices.emplace(); break;
      case OPTION_LIBRARY_VERSION:
        if (!parser.hex_number("--library-version", value, UINT32_MAX, &n)) return false;
        options->library_version = static_cast<uint32_t>(n);
        break;
      case OPTION_REPORTED_COUNT:
        if (!parser.number("--reported-count", value, UINT32_MAX, &n)) return false;
        options->reported_count = static_cast<uint32_t>(n);
        break;
      case OPTION_IDLE_TDO:
        if (!parser.number("--idle-tdo", value, 1, &n)) return false;
        options->idle_tdo = n == 1;
        break;
      case OPTION_STUCK_TDO:
        if (!parser.number("--stuck-tdo", value, 1, &n)) return false;
        options->stuck_tdo = n == 1;
        break;
      case OPTION_FAIL:
      case OPTION_SHORT: {
        SimFault fault{};
        const bool fails = given.key == OPTION_FAIL;
        if (!parser.fault(fails ? "--fail" : "--short", value, fails ? SimFault::FAIL : SimFault::SHORT,
                          &fault))
          return false;
        options->faults.push_back(fault);
        break;
      }
      case OPTION_SIGNAL: {
        SimInterruption arrival{};
        if (!parser.interruption("--signal", value, &arrival)) return false;
        options->interruptions.push_back(arrival);
        break;
      }
      case OPTION_UNPLUG_AFTER:
        if (!parser.number("--unplug-after", value, UINT32_MAX, &n)) return false;
        options->unplug_after = static_cast<unsigned>(n);
        break;
      case OPTION_WIRE_LOG: options->wire_log_path = value; break;
      case OPTION_TRANSFER_LOG: options->transfer_log_path = value; break;
      case OPTION_REPLAY: options->replay_path = value; break;
      case OPTION_REPORT: options->report_path = value; break;
      case OPTION_TRACE: options->trace_path = value; break;
      case OPTION_EXPLAIN: options->explain = true; break;
      case OPTION_DETECT: options->detect = true; break;
      case OPTION_SLEEP_CLOCK: options->sleep_clock = true; break;
      case OPTION_XSVF: {
        XsvfProfile profile = XSVF_PROFILE_SEED;
        if (!xsvf_profile_from_name(value, &profile))
          return parser.fail(xsvf_profile_error("--xsvf", value.c_str()));
        options->xsvf_profile = profile;
        break;
      }
    }
  }
  if (options->chain) {
    const std::string chain_problem = sim::chain_error(*options->chain);
    if (!chain_problem.empty()) return parser.fail("--tap: " + chain_problem);
  }
  options->files = line.operands;
  return true;
}

const char SIM_USAGE[] =
    "Usage: selvor-sim [OPTIONS] FILE.xsvf\n"
    "       selvor-sim [OPTIONS] --detect [FILE.xsvf]\n";

std::string sim_usage() {
  return SIM_USAGE + std::string(R"(
Plays an XSVF file into a simulated FTDI adapter and JTAG chain, with the
same output and exit statuses as selvor on a real adapter.

Numbers: X and HEX are hexadecimal, with or without 0x; every other number
is decimal, or hexadecimal with 0x.

Chain, from TDI to TDO (any --tap replaces the default chain):
  --tap FIELDS            one TAP; FIELDS is ir=N[,capture=X][,idcode=X@I][,reg=I:LEN[=HEX]]...[,state=NAME]
                          ir: instruction register length, 2 to 64 bits
                          capture: value loaded in Capture-IR (ends in binary 01; default 0x01)
                          idcode: a 32-bit IDCODE and the instruction that selects it
                          reg: a user data register: its instruction, length and start value
                          state: the state it starts in, by its IEEE 1149.1 name
                          (Shift-DR, Pause-IR, ...; default Test-Logic-Reset)
                          Test-Logic-Reset selects IDCODE, or BYPASS without one;
                          all ones and unknown instructions select BYPASS.
  --idle-tdo 0|1          what TDO reads while no TAP drives it (default 1)
  --stuck-tdo 0|1         TDO stuck at 0 or 1: it reads that level at every clock, whatever
                          the chain drives (a shorted line, a target without power)

Devices (any --device replaces the default list):
  --device FIELDS         one record; FIELDS is flags=N,type=N,id=X,loc=X,serial=TEXT,desc=TEXT
                          (desc last: it takes the rest of FIELDS, commas included)
  --no-devices            no FTDI device at all
  --library-version X     the library version word (default 0x00030216)
  --reported-count N      the device count that the device list reports

Faults:
  --fail OP:N:STATUS      the Nth call of OP fails with STATUS (non-zero)
  --short OP:N:COUNT      the Nth write or read moves at most COUNT bytes
  --unplug-after N        the adapter is unplugged after N calls on its handle
                          OP: version, create-list, get-list, open, set-latency,
                          get-latency, set-timeouts, set-bit-mode, write, read, close
  --signal OP:N:SIGNAL    SIGNAL (INT, TERM or HUP) arrives during the Nth call of OP, or of
                          sleep (the host's sleep), once the call has done its work

Replay:
  --replay LOG            answer from LOG, a wire log (--wire-log, SELVOR_WIRE_LOG), instead of
                          from the chain: each read gets LOG's next R line, each write and sleep
                          is held against its next W or S line, other calls take their status
                          and result from LOG; the device count comes from LOG, the device
                          records from the options. LOG is read once (a pipe or FIFO serves),
                          its lines ending in LF or CR LF

Programs:
  --detect                read the chain as selvor-detect does, in place of playing a file:
                          selvor-sim [options] --detect [FILE.xsvf]

Output:
  --wire-log FILE         every D2XX call and sleep, one line each
  --transfer-log FILE     every transfer between host and chip, one line each: OUT and the bytes,
                          IN and the bytes with how the chip sent them (send-immediate when a
                          0x87 came after them, else latency-timer), SLEEP and its milliseconds
  --report FILE           each TAP's state, instruction and registers at the end ("-": standard output)
  --trace FILE            the trace of the run: every instruction and scan attempt, and why a run
                          that is not a success ended so (as SELVOR_TRACE=FILE, which it overrides)
  --explain               why a run that is not a success ended so, on standard error after the verdict
  --sleep-clock           the progress line (SELVOR_PROGRESS=1) times the run by the host sleeps it
                          asks for, which selvor-sim records rather than takes: the waits a board
                          would spend, the same from run to run
  --xsvf seed|full        the XSVF profile: seed (the default) plays the player's own instruction set,
                          full the whole format, long vectors and joined shifts of any length among it
                          (as SELVOR_XSVF, which it overrides)
  --help, -h              this text
  --version               the program's name and version

Options may stand before or after the file; --name=value is --name value, and
-- ends the options.

No output may be the file, LOG or another output, by any name: such a run
ends before any file is truncated. An output that lost lines (a full disk) is
named on standard error at the end.

Exit status: as selvor's (with --detect, as selvor-detect's); 2 for a wrong
command line (a bad option or value); 3 also for an output that cannot be
written or is the file, LOG or another output, or a LOG that cannot be read or
is not a whole wire log; 4 when a replay's run wrote or slept other than LOG
holds (the line after the run names where).

Default adapter: one FT2232H, listed as two channels: LocId 0x2111 (channel
A, the one opened) and 0x2112 (channel B). Default chain: TAP 0 (nearest TDI): IR 6 bits, IDCODE
0x3a52c0d5 at 0x09, 32-bit user register at 0x02; TAP 1 (nearest TDO): IR 8
bits capturing 0x05, IDCODE 0x16e9b0a3 at 0x10, 16-bit user register at 0x20.
)");
}

void apply_sim_options(const SimOptions& options) {
  if (options.chain) sim::set_chain(*options.chain);
  if (options.devices) sim::set_devices(*options.devices);
  if (options.library_version) sim::set_library_version(*options.library_version);
  if (options.reported_count) sim::set_reported_device_count(*options.reported_count);
  if (options.idle_tdo) sim::set_idle_tdo(*options.idle_tdo);
  if (options.stuck_tdo) sim::set_stuck_tdo(*options.stuck_tdo);
  for (const SimFault& fault : options.faults) {
    if (fault.kind == SimFault::FAIL) {
      sim::fail_call(fault.op, fault.nth, fault.value);
    } else {
      sim::short_transfer(fault.op, fault.nth, fault.value);
    }
  }
  if (options.unplug_after) sim::unplug_after(*options.unplug_after);
  for (const SimInterruption& arrival : options.interruptions) {
    if (arrival.op) {
      sim::interrupt_during(*arrival.op, arrival.nth, arrival.which);
    } else {
      sim::interrupt_during_sleep(arrival.nth, arrival.which);
    }
  }
}

std::string sim_report(const std::vector<sim::TapConfig>& chain) {
  std::string report;
  char line[160];
  for (size_t tap = 0; tap < sim::tap_count() && tap < chain.size(); ++tap) {
    std::snprintf(line, sizeof line, "TAP %zu: %s, instruction 0x%llx\n", tap,
                  sim::tap_state_name(tap).c_str(),
                  static_cast<unsigned long long>(sim::tap_instruction(tap)));
    report += line;
    if (chain[tap].idcode) {
      std::snprintf(line, sizeof line, "  IDCODE at 0x%llx: 0x%08x\n",
                    static_cast<unsigned long long>(chain[tap].idcode_instruction), *chain[tap].idcode);
      report += line;
    }
    for (const sim::UserRegister& reg : chain[tap].user_registers) {
      std::snprintf(line, sizeof line,
                    "  register at 0x%llx, %u bits: ", static_cast<unsigned long long>(reg.instruction),
                    reg.length);
      report += line + hex_of(sim::tap_register(tap, reg.instruction)) + "\n";
    }
  }
  return report;
}
