// The command line of selvor-sim: options that describe the simulated
// adapter, its chain and its faults, and the run driver's own file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/sim.h"
#include "xsvf/profile.h"

struct SimFault {
  enum Kind { FAIL, SHORT } kind;
  sim::Op op;
  unsigned nth;
  uint32_t value;  // the status of a failing call, or the byte count of a short one
};

// An interruption that arrives during the nth call of op, or during the nth
// host sleep when op is empty.
struct SimInterruption {
  std::optional<sim::Op> op;
  unsigned nth;
  sim::Interruption which;
};

struct SimOptions {
  std::optional<std::vector<sim::TapConfig>> chain;
  std::optional<std::vector<sim::DeviceRecord>> devices;
  std::optional<uint32_t> library_version;
  std::optional<uint32_t> reported_count;
  std::optional<bool> idle_tdo;
  std::optional<bool> stuck_tdo;
  std::vector<SimFault> faults;
  std::optional<unsigned> unplug_after;
  std::vector<SimInterruption> interruptions;
  std::string wire_log_path;
  // Each transfer between the host and the chip (sim::set_transfer_log_sink).
  std::string transfer_log_path;
  // A wire log to answer from instead of the simulated chain.
  std::string replay_path;
  std::string report_path;
  // The run driver's own: the trace file (as SELVOR_TRACE names it, which it
  // takes the place of) and the explanation on standard error.
  std::string trace_path;
  bool explain = false;
  // Read the chain as selvor-detect does, in place of playing a file.
  bool detect = false;
  // The progress line (SELVOR_PROGRESS) timed by the host sleeps the run
  // asks for, not by the host's clock.
  bool sleep_clock = false;
  // The XSVF profile (--xsvf), which wins over SELVOR_XSVF.
  std::optional<XsvfProfile> xsvf_profile = std::nullopt;
  bool help = false;
  bool version = false;
  // The words that are no options (app/command_line.h), for the run driver:
  // the XSVF file, when there is one.
  std::vector<std::string> files;
};

// Parses the options, before or after the file, in the style of
// app/command_line.h. On a wrong option or value, returns false with error
// saying what is wrong.
bool parse_sim_options(int argc, const char* const* argv, SimOptions* options, std::string* error);

// The usage lines, and the help text: the usage, every option, the default
// adapter and chain.
extern const char SIM_USAGE[];
std::string sim_usage();

// Sets the simulator up as the options say.
void apply_sim_options(const SimOptions& options);

// Each TAP's state, instruction and registers, as text.
std::string sim_report(const std::vector<sim::TapConfig>& chain);
