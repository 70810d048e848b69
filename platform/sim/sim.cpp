// The C++ side of the simulated adapter: set-up, faults and observation.
#include "platform/sim/sim.h"

#include <csignal>
#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/sim/adapter.h"

namespace sim {

namespace {

std::unique_ptr<Adapter>& current() {
  static std::unique_ptr<Adapter> instance;
  return instance;
}

}  // namespace

Adapter::Adapter() : devices(default_devices()), library_version(default_library_version()) {
  chain.configure(default_chain());
  mpsse.power_up();
  transfers.keep_lines(false);
}

std::vector<DeviceRecord> Adapter::visible_devices() const {
  if (unplugged) return {};
  std::vector<DeviceRecord> listed = devices;
  if (replayed_count && listed.size() > *replayed_count) listed.resize(*replayed_count);
  return listed;
}

uint32_t Adapter::listed_count() const {
  if (unplugged) return 0;
  return replayed_count.value_or(static_cast<uint32_t>(devices.size()));
}

bool Adapter::is_open_here(const DeviceRecord& record) const {
  return handle != nullptr && record.loc_id == opened_location;
}

Adapter& adapter() {
  if (!current()) current() = std::make_unique<Adapter>();
  return *current();
}

void replace_adapter() { current() = std::make_unique<Adapter>(); }

void reset() { replace_adapter(); }

// --- set-up -----------------------------------------------------------------------

std::vector<DeviceRecord> default_devices() {
  // An FT2232H (vendor 0403, product 6010) enumerated at high speed, listed
  // once per channel with the channel letter after its serial and description.
  constexpr uint32_t TYPE_2232H = 6;
  constexpr uint32_t ID_2232H = 0x04036010;
  return {
      {FT_FLAGS_HISPEED, TYPE_2232H, ID_2232H, 0x2111, "SLV00001A", "Dual RS232-HS A"},
      {FT_FLAGS_HISPEED, TYPE_2232H, ID_2232H, 0x2112, "SLV00001B", "Dual RS232-HS B"},
  };
}

void set_devices(std::vector<DeviceRecord> devices) { adapter().devices = std::move(devices); }

uint32_t default_library_version() { return 0x00030216; }  // "3.02.16"
void set_library_version(uint32_t version) { adapter().library_version = version; }

void set_reported_device_count(std::optional<uint32_t> count) { adapter().reported_count = count; }

std::vector<TapConfig> default_chain() {
  TapConfig near_tdi;
  near_tdi.ir_length = 6;
  near_tdi.ir_capture = 0x01;
  near_tdi.idcode = 0x3A52C0D5;
  near_tdi.idcode_instruction = 0x09;
  near_tdi.user_registers = {{0x02, 32, {}}};

  TapConfig near_tdo;
  near_tdo.ir_length = 8;
  near_tdo.ir_capture = 0x05;
  near_tdo.idcode = 0x16E9B0A3;
  near_tdo.idcode_instruction = 0x10;
  near_tdo.user_registers = {{0x20, 16, {}}};
  return {near_tdi, near_tdo};
}

void set_chain(std::vector<TapConfig> chain) {
  const std::string error = chain_error(chain);
  if (!error.empty()) throw std::invalid_argument(error);
  adapter().chain.configure(chain);
}

void set_idle_tdo(bool level) { adapter().chain.set_idle_tdo(level); }

void set_stuck_tdo(std::optional<bool> level) { adapter().chain.set_stuck_tdo(level); }

// --- faults -------------------------------------------------------------------------

void fail_call(Op op, unsigned nth, FT_STATUS status) { adapter().faults.push_back({op, nth, status}); }

void short_transfer(Op op, unsigned nth, uint32_t count) {
  adapter().short_transfers.push_back({op, nth, count});
}

void unplug_after(unsigned calls) {
  Adapter& a = adapter();
  a.unplug_limit = calls;
  a.handle_calls = 0;
  if (calls == 0) a.unplugged = true;
}

// --- interruptions -----------------------------------------------------------------

namespace {

#if defined(_WIN32)
InterruptionSender interruption_sender = nullptr;
#else
void raise_signal(Interruption which) {
  switch (which) {
    case Interruption::Interrupt: std::raise(SIGINT); return;
    case Interruption::Terminate: std::raise(SIGTERM); return;
    case Interruption::Hangup: std::raise(SIGHUP); return;
  }
}
InterruptionSender interruption_sender = raise_signal;
#endif

}  // namespace

void interrupt_during(Op op, unsigned nth, Interruption which) {
  adapter().interruptions.push_back({op, nth, which});
}

void interrupt_during_sleep(unsigned nth, Interruption which) {
  adapter().interruptions.push_back({std::nullopt, nth, which});
}

void set_interruption_sender(InterruptionSender sender) { interruption_sender = sender; }

void send_interruptions(const Adapter& a, std::optional<Op> op, unsigned nth) {
  if (interruption_sender == nullptr) return;
  for (const Adapter::Arrival& arrival : a.interruptions) {
    if (arrival.op == op && arrival.nth == nth) interruption_sender(arrival.which);
  }
}

// --- replay -------------------------------------------------------------------------

bool start_replay(std::FILE* log, const std::string& path, std::string* error) {
  std::FILE* lines = nullptr;
  uint64_t start = 0;
  *error = load_wire_log(log, path, &lines, &start);
  if (!error->empty()) return false;
  adapter().replay = std::make_unique<Replay>(path, lines, start);
  return true;
}

std::string replay_report() {
  const Adapter& a = adapter();
  // A run that ended before it talked to the adapter (a usage error, a file
  // that cannot be opened, a setting refused) never met the log.
  unsigned calls = a.sleep_calls;
  for (const unsigned count : a.calls) calls += count;
  Replay* replay = a.replay.get();
  return replay && calls > 0 ? replay->report() : "";
}

bool replay_diverged() {
  const Replay* replay = adapter().replay.get();
  return replay && replay->diverged();
}

// --- observation -------------------------------------------------------------------

std::vector<std::string> wire_log() { return adapter().log.lines(); }
std::string wire_log_text() { return adapter().log.text(); }
void clear_wire_log() { adapter().log.clear(); }
void set_wire_log_sink(std::FILE* sink) { adapter().log.set_sink(sink); }
int wire_log_sink_error() { return adapter().log.sink_error(); }
void set_transfer_log_sink(std::FILE* sink) { adapter().transfers.set_sink(sink); }
int transfer_log_sink_error() { return adapter().transfers.sink_error(); }
void keep_records(bool on) {
  adapter().keep_records = on;
  adapter().log.keep_lines(on);
}

uint8_t low_levels() { return adapter().mpsse.low_levels(); }
uint8_t low_directions() { return adapter().mpsse.low_directions(); }
uint8_t high_levels() { return adapter().mpsse.high_levels(); }
uint8_t high_directions() { return adapter().mpsse.high_directions(); }
std::vector<uint8_t> high_byte_history() { return adapter().mpsse.high_byte_history(); }

bool device_open() { return adapter().handle != nullptr; }
unsigned open_count() { return adapter().open_count; }
unsigned close_count() { return adapter().close_count; }
uint32_t opened_location() { return adapter().opened_location; }
uint8_t latency_timer() { return adapter().latency_ms; }
uint32_t read_timeout() { return adapter().read_timeout_ms; }
uint32_t write_timeout() { return adapter().write_timeout_ms; }
uint8_t bit_mode() { return adapter().bit_mode; }
uint8_t bit_mask() { return adapter().bit_mask; }
bool loopback() { return adapter().mpsse.loopback(); }
uint16_t clock_divisor() { return adapter().mpsse.clock_divisor(); }
bool divide_by_5() { return adapter().mpsse.divide_by_5(); }
uint64_t tck_cycles() { return adapter().mpsse.tck_cycles(); }
std::vector<uint32_t> sleeps() { return adapter().sleeps; }
uint64_t slept_ms() { return adapter().slept_ms; }

size_t tap_count() { return adapter().chain.size(); }

std::string tap_state_name(size_t tap) {
  const Chain& chain = adapter().chain;
  return tap < chain.size() ? tap_state_text(chain.tap(tap).state()) : "";
}

uint64_t tap_instruction(size_t tap) {
  const Chain& chain = adapter().chain;
  return tap < chain.size() ? chain.tap(tap).instruction() : 0;
}

std::vector<uint8_t> tap_register(size_t tap, uint64_t instruction) {
  const Chain& chain = adapter().chain;
  return tap < chain.size() ? chain.tap(tap).held_value(instruction) : std::vector<uint8_t>{};
}

size_t waiting_reply_bytes() { return adapter().mpsse.waiting_replies(); }
size_t pending_command_bytes() { return adapter().mpsse.pending_command(); }

void record_shifts(bool on) { adapter().mpsse.keep_shift_records(on); }
std::vector<ShiftRecord> take_shift_records() { return adapter().mpsse.take_shift_records(); }
std::optional<ShiftRecord> open_shift_record() {
  const ShiftRecord* open = adapter().mpsse.open_shift_record();
  if (open == nullptr) return std::nullopt;
  return *open;
}

void record_tap_path(bool on) { adapter().mpsse.keep_tap_path(on); }
std::vector<PathRun> take_tap_path() { return adapter().mpsse.take_tap_path(); }

void record_calls(bool on) { adapter().keep_calls = on; }

std::vector<CallRecord> take_call_records() {
  std::vector<CallRecord> taken = std::move(adapter().call_records);
  adapter().call_records.clear();
  return taken;
}

}  // namespace sim
