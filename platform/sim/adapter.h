// The whole simulated adapter as one value: the device list, the open handle,
// the chip's settings, the MPSSE engine and its chain, the faults to come and
// the wire log. reset() replaces it with a fresh one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "link/d2xx.h"
#include "platform/sim/chain.h"
#include "platform/sim/mpsse.h"
#include "platform/sim/replay.h"
#include "platform/sim/sim.h"
#include "platform/sim/wire_log.h"

namespace sim {

constexpr size_t OP_COUNT = static_cast<size_t>(Op::Close) + 1;
constexpr uint8_t LATENCY_DEFAULT_MS = 16;

struct Adapter {
  Adapter();
  Adapter(const Adapter&) = delete;
  Adapter& operator=(const Adapter&) = delete;

  // The records the library lists now: none once the adapter is unplugged;
  // in a replay at most as many as the log's device list held.
  std::vector<DeviceRecord> visible_devices() const;
  // How many records the list holds now: in a replay the log's count, the
  // records past the end of `devices` blank.
  uint32_t listed_count() const;
  // Whether a record is the one open here.
  bool is_open_here(const DeviceRecord& record) const;

  std::vector<DeviceRecord> devices;
  uint32_t library_version;
  std::optional<uint32_t> reported_count;

  // Faults on demand.
  struct Fault {
    Op op;
    unsigned nth;
    FT_STATUS status;
  };
  struct ShortTransfer {
    Op op;
    unsigned nth;
    uint32_t count;
  };
  std::array<unsigned, OP_COUNT> calls{};  // calls of each operation since reset
  std::vector<Fault> faults;
  std::vector<ShortTransfer> short_transfers;
  std::optional<unsigned> unplug_limit;  // handle calls from unplug_after() on
  // Interruptions on demand: during a call of op, or during a host sleep
  // when op is empty.
  struct Arrival {
    std::optional<Op> op;
    unsigned nth;
    Interruption which;
  };
  std::vector<Arrival> interruptions;
  unsigned sleep_calls = 0;  // host_sleep_ms calls since reset
  unsigned handle_calls = 0;
  bool unplugged = false;

  // The open device and the chip's settings.
  FT_HANDLE handle = nullptr;
  uint32_t opened_location = 0;
  unsigned open_count = 0;
  unsigned close_count = 0;
  uint8_t latency_ms = LATENCY_DEFAULT_MS;
  uint32_t read_timeout_ms = 0;
  uint32_t write_timeout_ms = 0;
  uint8_t bit_mode = 0;
  uint8_t bit_mask = 0;

  Chain chain;
  Mpsse mpsse{chain};
  WireLog log;
  // The transfer log (sim.h): written only, never kept.
  WireLog transfers;
  std::vector<uint32_t> sleeps;  // while keep_records is on
  uint64_t slept_ms = 0;         // every sleep's, always
  // While set, reads, writes, sleeps and call statuses come from a wire log.
  std::unique_ptr<Replay> replay;
  // The device count of the replayed log's FT_CreateDeviceInfoList line.
  std::optional<uint32_t> replayed_count;

  // Observation only: every call as it ended, while keep_calls is on.
  bool keep_calls = false;
  // Observation only: the wire log's lines and the sleeps, kept for tests.
  bool keep_records = true;
  std::vector<CallRecord> call_records;
};

// Sends the interruptions set for the nth call of op (empty: the nth host
// sleep), in the order they were set.
void send_interruptions(const Adapter& adapter, std::optional<Op> op, unsigned nth);

// The one simulated adapter of the process.
Adapter& adapter();
void replace_adapter();

}  // namespace sim
