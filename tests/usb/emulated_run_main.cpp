// selvor-emulated: plays an XSVF file with the real selvor against one
// emulated FTDI chip, on the default chain or the one --tap gives, and
// reports how long the run took and what went over USB.
//
//   selvor-emulated [--chip ft2232h|ft232h|ft4232h|ft2232d] [--at BUS-PORT[.PORT]...]
//                   [--tap FIELDS]... [--packets] [--virtual-time]
//                   [--bus-model OUT_US,IN_US]... [--selvor PROGRAM] FILE.xsvf
//
// --at places the chip (1-1 by default). --tap gives one TAP of the chain, as
// selvor-sim's --tap does. --packets lists every IN packet the chip sent:
// when, how long the host had waited for it, how many data bytes, and why.
// --virtual-time runs the chip on the testbed's virtual clock: its waits for
// the latency timer take no wall time, and the report gives the time they add
// up to, apart from the emulation's own cost. --bus-model replays the run's
// transfers and sleeps on the bus model (bus_model.h) with those costs per
// OUT and per IN transfer, and reports the modelled time, the floor, their
// ratio and the transfers by kind; it may be given more than once. selvor's
// wire log (SELVOR_WIRE_LOG, set to a file of its own unless the environment
// names one) gives the sleeps. --selvor runs another build of selvor (or a
// wrapper of it).
// SELVOR_SEND_IMMEDIATE and the rest of the environment pass to selvor.
// selvor's standard output and standard error pass through; the report
// follows on standard error. The exit status is selvor's.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sim/program/options.h"
#include "tests/program_runner.h"
#include "tests/usb/bus_model.h"
#include "tests/usb/usb_testbed.h"

namespace ue = usb_emulation;

namespace {

int usage() {
  std::fprintf(stderr,
               "Usage: selvor-emulated [--chip ft2232h|ft232h|ft4232h|ft2232d] [--at BUS-PORT[.PORT]...]\n"
               "                       [--tap FIELDS]... [--packets] [--virtual-time]\n"
               "                       [--bus-model OUT_US,IN_US]... [--selvor PROGRAM] FILE.xsvf\n");
  return 2;
}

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
  ue::UsbDevice device;
  bool packets = false;
  ue::ClockKind clock = ue::ClockKind::Real;
  const char* program = SELVOR_PATH;
  const char* file = nullptr;
  std::vector<const char*> tap_arguments = {"selvor-emulated"};
  std::vector<Costs> bus_costs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--chip") == 0 && i + 1 < argc) {
      device.chip = ue::chip_named(argv[++i]);
      if (device.chip == nullptr) return usage();
    } else if (std::strcmp(argv[i], "--at") == 0 && i + 1 < argc) {
      if (!parse_place(argv[++i], device)) return usage();
    } else if (std::strcmp(argv[i], "--packets") == 0) {
      packets = true;
    } else if (std::strcmp(argv[i], "--virtual-time") == 0) {
      clock = ue::ClockKind::Virtual;
    } else if (std::strcmp(argv[i], "--tap") == 0 && i + 1 < argc) {
      tap_arguments.push_back(argv[i]);
      tap_arguments.push_back(argv[++i]);
    } else if (std::strcmp(argv[i], "--bus-model") == 0 && i + 1 < argc) {
      Costs costs{};
      if (!ue::parse_transfer_costs(argv[++i], &costs.out_us, &costs.in_us)) return usage();
      bus_costs.push_back(costs);
    } else if (std::strcmp(argv[i], "--selvor") == 0 && i + 1 < argc) {
      program = argv[++i];
    } else if (file == nullptr && argv[i][0] != '-') {
      file = argv[i];
    } else {
      return usage();
    }
  }
  if (file == nullptr) return usage();
  if (tap_arguments.size() > 1) {
    SimOptions options;
    std::string error;
    if (!parse_sim_options(static_cast<int>(tap_arguments.size()), tap_arguments.data(), &options, &error) ||
        !options.chain) {
      std::fprintf(stderr, "selvor-emulated: %s\n", error.c_str());
      return usage();
    }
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
  const ue::TimedRun timed = ue::run_in_testbed(testbed, program, {file}, run_options);
  std::fputs(timed.run.out.c_str(), stdout);
  std::fflush(stdout);
  std::fputs(timed.run.err.c_str(), stderr);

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
      std::fprintf(stderr, "selvor-emulated: the run cannot be replayed on the bus model: %s\n", error.c_str());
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
