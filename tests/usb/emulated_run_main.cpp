// selvor-emulated: runs the real selvor (or selvor-detect) against one
// emulated FTDI chip, on the default chain or the one --tap gives, and
// reports how long the run took and what went over USB.
//
//   selvor-emulated [--chip ft2232h|ft232h|ft4232h|ft2232d] [--at BUS-PORT[.PORT]...]
//                   [--serial TEXT] [--tap FIELDS]... [--packets] [--virtual-time]
//                   [--bus-model OUT_US,IN_US]... [--quiet] [--selvor PROGRAM] [--] ARGUMENT...
//
// --at places the chip (1-1 by default); --serial gives it a serial number
// (FT000001 by default). --tap gives one TAP of the chain, as selvor-sim's
// --tap does. --packets lists every IN packet the chip sent: when, how long
// the host had waited for it, how many data bytes, and why. --virtual-time
// runs the chip on the testbed's virtual clock: its waits for the latency
// timer take no wall time, and the report gives the time they add up to,
// apart from the emulation's own cost. --bus-model replays the run's
// transfers and sleeps on the bus model (bus_model.h) with those costs per
// OUT and per IN transfer, and reports the modelled time, the floor, their
// ratio and the transfers by kind; it may be given more than once. selvor's
// wire log (SELVOR_WIRE_LOG, set to a file of its own unless the environment
// names one) gives the sleeps. --selvor runs another build of selvor,
// selvor-detect or a wrapper of either, with the ARGUMENTs.
// SELVOR_SEND_IMMEDIATE and the rest of the environment pass to it. It
// writes to selvor-emulated's own standard output and standard error as it
// goes; the report follows on standard error (--quiet: none). The exit
// status is the program's.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "platform/sim/program/options.h"
#include "selvor_version.h"
#include "tests/program_runner.h"
#include "tests/usb/bus_model.h"
#include "tests/usb/usb_testbed.h"

namespace ue = usb_emulation;

namespace {

constexpr char PROGRAM[] = "selvor-emulated";
constexpr char USAGE[] =
    "Usage: selvor-emulated [--chip ft2232h|ft232h|ft4232h|ft2232d] [--at BUS-PORT[.PORT]...]\n"
    "                       [--serial TEXT] [--tap FIELDS]... [--packets] [--virtual-time]\n"
    "                       [--bus-model OUT_US,IN_US]... [--quiet] [--selvor PROGRAM] [--] ARGUMENT...\n";
constexpr char HELP[] =
    "\n"
    "Runs selvor (or PROGRAM) with the ARGUMENTs against one emulated FTDI chip, on\n"
    "the default chain or the one --tap gives, and reports how long the run took and\n"
    "what went over USB.\n"
    "\n"
    "  --chip KIND       the chip: ft2232h (the default), ft232h, ft4232h or ft2232d\n"
    "  --at BUS-PORT     its place on the bus (1-1 by default; 1-2.3: port 3 of a hub\n"
    "                    on port 2 of bus 1)\n"
    "  --serial TEXT     its serial number (FT000001 by default)\n"
    "  --tap FIELDS      one TAP of the chain, as selvor-sim's --tap\n"
    "  --packets         list every IN packet the chip sent\n"
    "  --virtual-time    run the chip on the testbed's virtual clock\n"
    "  --bus-model OUT_US,IN_US\n"
    "                    the run's time on the bus model with these costs per OUT\n"
    "                    and IN transfer (more than once: each)\n"
    "  --quiet           no report: the program's own output alone\n"
    "  --selvor PROGRAM  run PROGRAM (selvor-detect, a wrapper) in place of selvor\n"
    "  --help, -h        this text\n"
    "  --version         the program's name and version\n"
    "\n"
    "Exit status: the program's; 2 for a wrong command line, or where no chip can be\n"
    "emulated.\n";

int usage_error(const std::string& message) { return command_line_error(PROGRAM, message, USAGE); }

struct Costs {
  double out_us;
  double in_us;
};

// "1-2.3": bus 1, port 3 of the hub on port 2.
bool parse_place(const char* text, ue::UsbDevice& device) {
  char* end = nullptr;
  const unsigned long bus = std::strtoul(text, &end, 10);
  if (end == text || *end != '-' || bus == 0 || bus > 255) return false;
  device.ports.clear();
  do {
    const char* port_text = end + 1;
    const unsigned long port = std::strtoul(port_text, &end, 10);
    if (end == port_text || port == 0 || port > 255) return false;
    device.ports.push_back(static_cast<uint8_t>(port));
  } while (*end == '.');
  device.bus = static_cast<uint8_t>(bus);
  return *end == '\0';
}

const char* reason_text(ue::PacketReason reason) {
  switch (reason) {
    case ue::PacketReason::Full: return "full";
    case ue::PacketReason::SendImmediate: return "send-immediate";
    case ue::PacketReason::Latency: return "latency";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  ue::UsbTestbed::run_under_preload(argv);
  enum {
    OPTION_CHIP = OPTION_KEY_FIRST,
    OPTION_AT,
    OPTION_SERIAL,
    OPTION_TAP,
    OPTION_PACKETS,
    OPTION_VIRTUAL_TIME,
    OPTION_BUS_MODEL,
    OPTION_QUIET,
    OPTION_SELVOR
  };
  const CommandLine line = parse_command_line(argc, argv,
                                              {{"chip", true, OPTION_CHIP},
                                               {"at", true, OPTION_AT},
                                               {"serial", true, OPTION_SERIAL},
                                               {"tap", true, OPTION_TAP},
                                               {"packets", false, OPTION_PACKETS},
                                               {"virtual-time", false, OPTION_VIRTUAL_TIME},
                                               {"bus-model", true, OPTION_BUS_MODEL},
                                               {"quiet", false, OPTION_QUIET},
                                               {"selvor", true, OPTION_SELVOR}});
  if (!line.error.empty()) return usage_error(line.error);
  if (line.help) {
    std::fputs(USAGE, stdout);
    std::fputs(HELP, stdout);
    return 0;
  }
  if (line.version) return show_version(PROGRAM, SELVOR_PROJECT_VERSION);
  ue::UsbDevice device;
  bool packets = false;
  bool quiet = false;
  ue::ClockKind clock = ue::ClockKind::Real;
  std::string program = SELVOR_PATH;
  std::vector<std::string> tap_words = {PROGRAM};
  std::vector<Costs> bus_costs;
  for (const GivenOption& given : line.options) {
    switch (given.key) {
      case OPTION_CHIP:
        device.chip = ue::chip_named(given.value.c_str());
        if (device.chip == nullptr) return usage_error("no chip named " + given.value);
        break;
      case OPTION_AT:
        if (!parse_place(given.value.c_str(), device))
          return usage_error("--at takes BUS-PORT[.PORT]..., not " + given.value);
        break;
      case OPTION_SERIAL: device.serial = given.value; break;
      case OPTION_TAP:
        tap_words.push_back("--tap");
        tap_words.push_back(given.value);
        break;
      case OPTION_PACKETS: packets = true; break;
      case OPTION_VIRTUAL_TIME: clock = ue::ClockKind::Virtual; break;
      case OPTION_BUS_MODEL: {
        Costs costs{};
        if (!ue::parse_transfer_costs(given.value.c_str(), &costs.out_us, &costs.in_us))
          return usage_error("--bus-model takes OUT_US,IN_US, not " + given.value);
        bus_costs.push_back(costs);
        break;
      }
      case OPTION_QUIET: quiet = true; break;
      case OPTION_SELVOR: program = given.value; break;
    }
  }
  if (tap_words.size() > 1) {
    std::vector<const char*> tap_arguments;
    for (const std::string& word : tap_words) tap_arguments.push_back(word.c_str());
    SimOptions options;
    std::string error;
    if (!parse_sim_options(static_cast<int>(tap_arguments.size()), tap_arguments.data(), &options, &error))
      return usage_error(error);
    device.chain = *options.chain;
  }
  const std::string unavailable = ue::UsbTestbed::unavailable_reason();
  if (!unavailable.empty()) {
    std::fprintf(stderr, "selvor-emulated: cannot run: %s\n", unavailable.c_str());
    return 2;
  }

  ue::UsbTestbed testbed(clock);
  ue::EmulatedFtdi& chip = testbed.plug(device);
  ue::RunOptions run_options;
  run_options.own_streams = true;
  std::string wire_log;
  bool own_wire_log = false;
  if (!bus_costs.empty()) {
    const char* named = std::getenv("SELVOR_WIRE_LOG");
    if (named != nullptr && *named != '\0') {
      wire_log = named;
    } else {
      char pattern[] = "/tmp/selvor-emulated-wire-XXXXXX";
      const int fd = mkstemp(pattern);
      if (fd < 0) {
        std::fprintf(stderr, "selvor-emulated: cannot make a file for the wire log\n");
        return 2;
      }
      close(fd);
      wire_log = pattern;
      own_wire_log = true;
      run_options.environment = {"SELVOR_WIRE_LOG=" + wire_log};
    }
  }
  const ue::TimedRun timed = ue::run_in_testbed(testbed, program, line.operands, run_options);
  if (quiet) {
    if (own_wire_log) std::remove(wire_log.c_str());
    return timed.run.exit_status;
  }

  std::fprintf(stderr, "selvor-emulated: %s, exit status %d, %.1f ms", device.chip->name,
               timed.run.exit_status, timed.wall_ms);
  if (clock == ue::ClockKind::Virtual)
    std::fprintf(stderr, ", %.3f ms on the virtual clock", testbed.clock().now_us() / 1000.0);
  std::fputc('\n', stderr);
  unsigned urbs = 0;
  for (unsigned index = 0; index < device.chip->channels; ++index) {
    const ue::ChannelRecord record = chip.channel(index);
    if (record.out_urbs == 0 && record.in_urbs == 0) continue;
    unsigned reasons[3] = {};
    int64_t waits_us[3] = {};
    for (const ue::InPacket& packet : record.packets) {
      ++reasons[static_cast<int>(packet.reason)];
      waits_us[static_cast<int>(packet.reason)] += packet.wait_us;
    }
    urbs += record.out_urbs + record.in_urbs;
    std::fprintf(stderr,
                 "  channel %c: %u OUT URBs (%zu bytes), %u IN URBs, %zu IN packets (%zu data bytes)\n",
                 'A' + index, record.out_urbs, record.out.size(), record.in_urbs, record.packets.size(),
                 record.in.size());
    // How long the host waited on the chip, by what made the chip send.
    for (const ue::PacketReason reason :
         {ue::PacketReason::Full, ue::PacketReason::SendImmediate, ue::PacketReason::Latency}) {
      const int i = static_cast<int>(reason);
      std::fprintf(stderr, "    %-14s %6u packets, the host waited %.1f ms for them\n", reason_text(reason),
                   reasons[i], waits_us[i] / 1000.0);
    }
    if (!packets) continue;
    for (const ue::InPacket& packet : record.packets)
      std::fprintf(stderr, "    %10.3f ms  waited %7.3f ms  %4zu bytes  %s\n", packet.time_us / 1000.0,
                   packet.wait_us / 1000.0, packet.payload, reason_text(packet.reason));
  }
  // Each URB costs the emulation some ioctls over umockdev's socket: far
  // more than a URB on a real bus. This bounds that cost from above.
  if (urbs != 0) std::fprintf(stderr, "  %.3f ms of the run per bulk URB\n", timed.wall_ms / urbs);
  for (const std::string& line : chip.unexpected()) std::fprintf(stderr, "  not served: %s\n", line.c_str());

  if (!bus_costs.empty()) {
    const std::string log = read_file(wire_log);
    if (own_wire_log) std::remove(wire_log.c_str());
    // The channel the run opened: the first one that took bytes.
    ue::ChannelRecord opened;
    for (unsigned index = 0; index < device.chip->channels; ++index) {
      opened = chip.channel(index);
      if (!opened.out.empty()) break;
    }
    std::vector<ue::HostStep> steps;
    std::string error;
    if (!ue::steps_from_chip(opened, log, &steps, &error)) {
      std::fprintf(stderr, "selvor-emulated: the run cannot be replayed on the bus model: %s\n",
                   error.c_str());
      return 2;
    }
    for (const Costs& costs : bus_costs) {
      ue::BusSettings settings = ue::bus_settings_for(*device.chip, costs.out_us, costs.in_us);
      settings.latency_ms = opened.latency_ms;
      const ue::BusFigures figures = ue::model_bus(steps, settings);
      std::fputs(ue::bus_report(figures, settings, std::string(device.chip->name) + ", the libftdi1 stand-in")
                     .c_str(),
                 stderr);
    }
  }
  return timed.run.exit_status;
}
