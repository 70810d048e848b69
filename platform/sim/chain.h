// The simulated JTAG chain: TAPs wired TDI -> TAP 0 -> ... -> last TAP -> TDO,
// all on one TCK and one TMS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/sim/sim.h"
#include "platform/sim/tap.h"

namespace sim {

class Chain {
 public:
  // Replaces the TAPs (every one in Test-Logic-Reset); `chain` must satisfy chain_error.
  void configure(const std::vector<TapConfig>& chain);
  void set_idle_tdo(bool level) { idle_tdo_ = level; }
  // A TDO line held at a level whatever the chain drives (a short, a missing
  // target), or nullopt for a sound line.
  void set_stuck_tdo(std::optional<bool> level) { stuck_tdo_ = level; }

  // TCK rising edge: every TAP samples TMS and its TDI on the same edge. TAP 0
  // takes `tdi`; each other TAP takes its neighbour's latched TDO, or 1 while
  // that is not driven (the pull-up IEEE 1149.1 asks for on TDI).
  void rising_edge(bool tms, bool tdi);
  void falling_edge();

  // The level the adapter's TDO input sees: the last TAP's output, the idle
  // level while it does not drive, and `tdi` itself in a chain of no TAPs;
  // the stuck level, whatever drives it, on a stuck line.
  bool tdo(bool tdi) const;

  // Clocks with TMS and TDI held still after which nothing in the chain can
  // change any more: each controller has reached a state TMS keeps it in, and
  // every register on the path is full of the same bit.
  uint64_t settle_clocks() const { return settle_clocks_; }

  size_t size() const { return taps_.size(); }
  const Tap& tap(size_t index) const { return taps_[index]; }

 private:
  std::vector<Tap> taps_;
  bool idle_tdo_ = true;
  std::optional<bool> stuck_tdo_;
  uint64_t settle_clocks_ = 0;
};

}  // namespace sim
