// selvor-bus-model: replays a wire log on the bus model (bus_model.h), for a
// run whose every write went as one transfer: one of selvor.exe on
// FTD2XX.dll, as the simulated FTD2XX.dll logs it (--wire-log in
// SELVOR_SIM_OPTIONS), or of selvor-sim.
//
//   selvor-bus-model [--chip ft2232h|ft232h|ft4232h|ft2232d] [--d2xx] [--sleep-tick US]
//                    --costs OUT_US,IN_US [--costs OUT_US,IN_US]... WIRE_LOG
//
// --d2xx models FTD2XX.dll, which keeps IN requests pending all the time;
// --sleep-tick ends each host sleep at the next tick of a timer of that
// period (Windows' own is 15625 us, 1000 after timeBeginPeriod(1)). The
// report of each pair of costs goes to standard output.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/program_runner.h"
#include "tests/usb/bus_model.h"

namespace ue = usb_emulation;

namespace {

int usage() {
  std::fprintf(stderr,
               "Usage: selvor-bus-model [--chip ft2232h|ft232h|ft4232h|ft2232d] [--d2xx] [--sleep-tick US]\n"
               "                        --costs OUT_US,IN_US [--costs OUT_US,IN_US]... WIRE_LOG\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const ue::ChipKind* chip = &ue::FT2232H;
  bool d2xx = false;
  double tick_us = 0;
  std::vector<std::pair<double, double>> costs;
  const char* log_path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--chip") == 0 && i + 1 < argc) {
      chip = ue::chip_named(argv[++i]);
      if (chip == nullptr) return usage();
    } else if (std::strcmp(argv[i], "--d2xx") == 0) {
      d2xx = true;
    } else if (std::strcmp(argv[i], "--sleep-tick") == 0 && i + 1 < argc) {
      char* end = nullptr;
      tick_us = std::strtod(argv[++i], &end);
      if (*end != '\0' || !(tick_us >= 0)) return usage();
    } else if (std::strcmp(argv[i], "--costs") == 0 && i + 1 < argc) {
      double out_us = 0, in_us = 0;
      if (!ue::parse_transfer_costs(argv[++i], &out_us, &in_us)) return usage();
      costs.emplace_back(out_us, in_us);
    } else if (log_path == nullptr && argv[i][0] != '-') {
      log_path = argv[i];
    } else {
      return usage();
    }
  }
  if (log_path == nullptr || costs.empty()) return usage();
  std::vector<ue::HostStep> steps;
  unsigned latency_ms = 0;
  std::string error;
  if (!ue::steps_from_wire_log(read_file(log_path), &steps, &latency_ms, &error)) {
    std::fprintf(stderr, "selvor-bus-model: %s: %s\n", log_path, error.c_str());
    return 2;
  }
  for (const auto& [out_us, in_us] : costs) {
    ue::BusSettings settings = ue::bus_settings_for(*chip, out_us, in_us);
    settings.latency_ms = latency_ms;
    settings.in_always_pending = d2xx;
    settings.sleep_tick_us = tick_us;
    const ue::BusFigures figures = ue::model_bus(steps, settings);
    std::fputs(
        ue::bus_report(figures, settings, std::string(chip->name) + (d2xx ? ", FTD2XX.dll" : "")).c_str(),
        stdout);
    if (!figures.error.empty()) return 1;
  }
  return 0;
}
