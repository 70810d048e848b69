// The D2XX operations of link/d2xx.h, answered by the simulated adapter, and
// the host sleep that only records itself.
#include "link/d2xx.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "platform/sim/adapter.h"
#include "platform/sim/replay.h"
#include "platform/wire/wire_format.h"

namespace {

using sim::Adapter;
using sim::Op;

// Handles are never handed out twice, not even after sim::reset(), so that a
// handle kept from an earlier case cannot reach the device of a later one.
FT_HANDLE new_handle() {
  static uintptr_t next = 0x51D0000;
  next += 0x10;
  return reinterpret_cast<FT_HANDLE>(next);
}

// The name each call's wire-log line starts with; writes and reads have letters.
const char* call_name(Op op) {
  static const char* const NAMES[] = {
      "FT_GetLibraryVersion",
      "FT_CreateDeviceInfoList",
      "FT_GetDeviceInfoList",
      "FT_OpenEx",
      "FT_SetLatencyTimer",
      "FT_GetLatencyTimer",
      "FT_SetTimeouts",
      "FT_SetBitMode",
      "W",
      "R",
      "FT_Close",
  };
  return NAMES[static_cast<size_t>(op)];
}

// One D2XX call in progress: counts the call of its operation, applies a fault
// set for it, and makes its wire-log line at the end.
class Call {
 public:
  explicit Call(Op op) : a_(sim::adapter()), op_(op), nth_(++a_.calls[static_cast<size_t>(op)]) {
    for (const Adapter::Fault& fault : a_.faults) {
      if (fault.op == op && fault.nth == nth_) {
        injected_ = true;
        status_ = fault.status;
        break;
      }
    }
    // A replay gives every call but a transfer the status the log holds for it.
    if (!injected_ && a_.replay && op != Op::Write && op != Op::Read) {
      recorded_ = a_.replay->call(call_name(op));
      if (recorded_ && recorded_->status != FT_OK) {
        injected_ = true;
        status_ = recorded_->status;
      }
    }
  }

  Adapter& adapter() { return a_; }
  // A fault was set for this call: it does nothing but return its status.
  bool injected() const { return injected_; }
  bool ok() const { return !injected_ && status_ == FT_OK; }
  void fail(FT_STATUS status) {
    if (ok()) status_ = status;
  }

  // Checks a handle the way every call but FT_Close does, and counts the call
  // towards unplug_after. The call that reaches that count still succeeds; the
  // adapter is gone after it.
  void check_handle(FT_HANDLE handle) {
    if (!ok()) return;
    if (handle == nullptr || handle != a_.handle) return fail(FT_INVALID_HANDLE);
    if (a_.unplugged) return fail(FT_IO_ERROR);
    ++a_.handle_calls;
    if (a_.unplug_limit && a_.handle_calls >= *a_.unplug_limit) a_.unplugged = true;
  }

  // The most bytes a short transfer set for this call lets through.
  uint32_t allowed(uint32_t count) const {
    for (const Adapter::ShortTransfer& cut : a_.short_transfers) {
      if (cut.op == op_ && cut.nth == nth_) return count < cut.count ? count : cut.count;
    }
    return count;
  }

  FT_STATUS status() const { return status_; }

  bool has_recorded_result() const { return recorded_ && recorded_->result; }

  // The result the replayed log holds for this call, if it holds one.
  template <typename Value>
  Value recorded_or(Value simulated) const {
    return recorded_ && recorded_->result ? static_cast<Value>(*recorded_->result) : simulated;
  }

  // What a transfer asked for and moved, kept for its CallRecord.
  void set_transfer(uint32_t asked, uint32_t moved, const uint8_t* offered) {
    asked_ = asked;
    moved_ = moved;
    offered_ = offered;
  }

  // The call's wire-log line (platform/wire), made from its status.
  FT_STATUS finish(std::string line) {
    a_.log.add(std::move(line));
    keep_record();
    sim::send_interruptions(a_, op_, nth_);
    return status_;
  }

  // A result to log: only that of a call that succeeded.
  template <typename Value>
  const Value* result(const Value* value) const {
    return ok() ? value : nullptr;
  }

 private:
  void keep_record() {
    if (!a_.keep_calls) return;
    sim::CallRecord record{op_, status_, asked_, moved_, {}};
    if (offered_ != nullptr) record.offered.assign(offered_, offered_ + asked_);
    a_.call_records.push_back(std::move(record));
  }

  Adapter& a_;
  Op op_;
  unsigned nth_;
  bool injected_ = false;
  FT_STATUS status_ = FT_OK;
  uint32_t asked_ = 0;
  uint32_t moved_ = 0;
  const uint8_t* offered_ = nullptr;
  std::optional<sim::ReplayLine> recorded_;
};

// strncpy's rule: the text and NUL padding up to the field's size, and no
// NUL at all when the text fills the field.
void copy_field(char* field, size_t size, const std::string& text) {
  std::strncpy(field, text.c_str(), size);
}

// A transfer log line: its kind, the bytes as the wire log writes them, and
// what follows them.
std::string transfer_line(const char* kind, const uint8_t* bytes, size_t count, const char* after) {
  std::string line = kind + wire_hex_bytes(bytes, count);
  if (after != nullptr) line += std::string(" ") + after;
  return line;
}

// Only H-series chips (FT2232H, FT4232H, FT232H) know the divide-by-5 commands.
bool is_h_series(uint32_t type) { return type == 6 || type == 7 || type == 8; }

}  // namespace

extern "C" {

FT_STATUS FT_API FT_GetLibraryVersion(uint32_t* version) {
  Call call(Op::GetLibraryVersion);
  if (!version) call.fail(FT_INVALID_PARAMETER);
  if (!call.ok()) return call.finish(wire_get_library_version(call.status(), nullptr));
  *version = call.recorded_or(call.adapter().library_version);
  return call.finish(wire_get_library_version(call.status(), call.result(version)));
}

FT_STATUS FT_API FT_CreateDeviceInfoList(uint32_t* device_count) {
  Call call(Op::CreateDeviceInfoList);
  if (!device_count) call.fail(FT_INVALID_PARAMETER);
  if (!call.ok()) return call.finish(wire_create_device_info_list(call.status(), nullptr));
  // A replay lists as many devices as the recorded run found, whatever the
  // set-up holds.
  Adapter& a = call.adapter();
  if (call.has_recorded_result()) a.replayed_count = call.recorded_or(uint32_t{0});
  *device_count = a.listed_count();
  return call.finish(wire_create_device_info_list(call.status(), call.result(device_count)));
}

// Fills one record per device listed now, never more, whatever count it then
// reports (set_reported_device_count).
FT_STATUS FT_API FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, uint32_t* device_count) {
  Call call(Op::GetDeviceInfoList);
  if (!list || !device_count) call.fail(FT_INVALID_PARAMETER);
  if (!call.ok()) return call.finish(wire_get_device_info_list(call.status(), nullptr));
  Adapter& a = call.adapter();
  const std::vector<sim::DeviceRecord> devices = a.visible_devices();
  for (size_t i = 0; i < devices.size(); ++i) {
    const sim::DeviceRecord& record = devices[i];
    const bool open_here = a.is_open_here(record);
    FT_DEVICE_LIST_INFO_NODE& node = list[i];
    node.Flags = record.flags | (open_here ? FT_FLAGS_OPENED : 0);
    node.Type = record.type;
    node.ID = record.id;
    node.LocId = record.loc_id;
    copy_field(node.SerialNumber, sizeof node.SerialNumber, record.serial);
    copy_field(node.Description, sizeof node.Description, record.description);
    node.ftHandle = open_here ? a.handle : nullptr;
  }
  // A replayed list longer than the set-up's: blank records, in the room
  // that the list's count asked the caller for.
  for (size_t i = devices.size(); i < a.listed_count(); ++i) list[i] = FT_DEVICE_LIST_INFO_NODE{};
  *device_count = call.recorded_or(a.reported_count.value_or(a.listed_count()));
  return call.finish(wire_get_device_info_list(call.status(), call.result(device_count)));
}

// Opens by location only; the argument carries the LocId as its value. One
// device at a time: while a handle is open every other open is refused, as
// is a record another program holds (FT_FLAGS_OPENED in its flags).
FT_STATUS FT_API FT_OpenEx(void* argument, uint32_t flags, FT_HANDLE* handle) {
  Call call(Op::OpenEx);
  const uint32_t location = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
  if (flags != FT_OPEN_BY_LOCATION || !handle) call.fail(FT_INVALID_PARAMETER);
  if (!call.ok()) return call.finish(wire_open_ex(location, flags, call.status()));

  Adapter& a = call.adapter();
  const std::vector<sim::DeviceRecord> devices = a.visible_devices();
  const sim::DeviceRecord* found = nullptr;
  for (const sim::DeviceRecord& record : devices) {
    if (record.loc_id == location) {
      found = &record;
      break;
    }
  }
  if (!found)
    call.fail(FT_DEVICE_NOT_FOUND);
  else if ((found->flags & FT_FLAGS_OPENED) || a.handle)
    call.fail(FT_DEVICE_NOT_OPENED);
  if (!call.ok()) return call.finish(wire_open_ex(location, flags, call.status()));

  a.handle = new_handle();
  a.opened_location = location;
  ++a.open_count;
  a.mpsse.set_h_series(is_h_series(found->type));
  *handle = a.handle;
  return call.finish(wire_open_ex(location, flags, call.status()));
}

// Accepts 2 to 255 ms, the range the library documents.
FT_STATUS FT_API FT_SetLatencyTimer(FT_HANDLE handle, uint8_t milliseconds) {
  Call call(Op::SetLatencyTimer);
  call.check_handle(handle);
  if (milliseconds < 2) call.fail(FT_INVALID_PARAMETER);
  if (call.ok()) call.adapter().latency_ms = milliseconds;
  return call.finish(wire_set_latency_timer(milliseconds, call.status()));
}

FT_STATUS FT_API FT_GetLatencyTimer(FT_HANDLE handle, uint8_t* milliseconds) {
  Call call(Op::GetLatencyTimer);
  call.check_handle(handle);
  if (!milliseconds) call.fail(FT_INVALID_PARAMETER);
  if (!call.ok()) return call.finish(wire_get_latency_timer(call.status(), nullptr));
  *milliseconds = call.recorded_or(call.adapter().latency_ms);
  return call.finish(wire_get_latency_timer(call.status(), call.result(milliseconds)));
}

FT_STATUS FT_API FT_SetTimeouts(FT_HANDLE handle, uint32_t read_ms, uint32_t write_ms) {
  Call call(Op::SetTimeouts);
  call.check_handle(handle);
  if (call.ok()) {
    call.adapter().read_timeout_ms = read_ms;
    call.adapter().write_timeout_ms = write_ms;
  }
  return call.finish(wire_set_timeouts(read_ms, write_ms, call.status()));
}

// Mode 2 starts a fresh MPSSE engine; any other mode leaves MPSSE, and reset
// mode (0) also stops driving the pins. The other bit-bang modes are stored
// and not simulated.
FT_STATUS FT_API FT_SetBitMode(FT_HANDLE handle, uint8_t mask, uint8_t mode) {
  constexpr uint8_t MODE_RESET = 0x00;
  constexpr uint8_t MODE_MPSSE = 0x02;
  Call call(Op::SetBitMode);
  call.check_handle(handle);
  if (call.ok()) {
    Adapter& a = call.adapter();
    a.bit_mask = mask;
    a.bit_mode = mode;
    if (mode == MODE_MPSSE) {
      a.mpsse.enter();
    } else {
      a.mpsse.leave(mode == MODE_RESET);
    }
  }
  return call.finish(wire_set_bit_mode(mask, mode, call.status()));
}

FT_STATUS FT_API FT_Write(FT_HANDLE handle, void* bytes, uint32_t count, uint32_t* written) {
  Call call(Op::Write);
  const auto* data = static_cast<const uint8_t*>(bytes);
  call.check_handle(handle);
  if ((!data && count) || !written) call.fail(FT_INVALID_PARAMETER);
  call.set_transfer(count, 0, data);
  // A failed write logs what the caller offered, though none of it reached the chip.
  if (call.injected() && call.status() == FT_OK) return call.finish(wire_write(nullptr, 0, call.status()));
  if (!call.ok()) return call.finish(wire_write(data, count, call.status()));
  if (sim::Replay* replay = call.adapter().replay.get()) {
    uint32_t taken = 0;
    FT_STATUS status = FT_OK;
    replay->write(data, count, &taken, &status);
    call.fail(status);
    if (!call.ok()) return call.finish(wire_write(data, count, call.status()));
    *written = taken;
    call.set_transfer(count, taken, data);
    return call.finish(wire_write(data, taken, call.status()));
  }
  const size_t taken = call.adapter().mpsse.write(data, call.allowed(count));
  *written = static_cast<uint32_t>(taken);
  call.set_transfer(count, static_cast<uint32_t>(taken), data);
  if (taken != 0) call.adapter().transfers.add(transfer_line("OUT", data, taken, nullptr));
  return call.finish(wire_write(data, taken, call.status()));
}

// Hands out what is waiting, at most `count` bytes, at once: a read that finds
// fewer bytes returns FT_OK with what it has, as the library does when its
// read time-out runs out.
FT_STATUS FT_API FT_Read(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* got) {
  Call call(Op::Read);
  auto* out = static_cast<uint8_t*>(buffer);
  call.check_handle(handle);
  if ((!out && count) || !got) call.fail(FT_INVALID_PARAMETER);
  call.set_transfer(count, 0, nullptr);
  if (!call.ok()) return call.finish(wire_read(nullptr, 0, call.status()));
  if (sim::Replay* replay = call.adapter().replay.get()) {
    // A log with no R line left is an adapter unplugged at this read.
    uint32_t n = 0;
    FT_STATUS status = FT_OK;
    if (!replay->read(out, count, &n, &status)) {
      call.adapter().unplugged = true;
      status = FT_IO_ERROR;
    }
    call.fail(status);
    if (!call.ok()) return call.finish(wire_read(nullptr, 0, call.status()));
    *got = n;
    call.set_transfer(count, n, nullptr);
    return call.finish(wire_read(out, n, call.status()));
  }
  sim::Mpsse& mpsse = call.adapter().mpsse;
  const uint32_t allowed = call.allowed(count);
  const bool at_once = allowed != 0 && mpsse.released(std::min<size_t>(allowed, mpsse.waiting_replies()));
  const size_t n = mpsse.read(out, allowed);
  *got = static_cast<uint32_t>(n);
  call.set_transfer(count, static_cast<uint32_t>(n), nullptr);
  // The chip sends the bytes at once only after a send-immediate; else when
  // its latency timer runs out, also when it has nothing to send.
  call.adapter().transfers.add(
      transfer_line("IN", out, n, n != 0 && at_once ? "send-immediate" : "latency-timer"));
  return call.finish(wire_read(out, n, call.status()));
}

// Releases the handle, unplugged or not. Replies nobody read are dropped with
// the library's buffers; the chip keeps its mode and pins.
FT_STATUS FT_API FT_Close(FT_HANDLE handle) {
  Call call(Op::Close);
  Adapter& a = call.adapter();
  if (call.ok() && (handle == nullptr || handle != a.handle)) call.fail(FT_INVALID_HANDLE);
  if (call.ok()) {
    a.handle = nullptr;
    ++a.close_count;
    a.mpsse.discard_replies();
  }
  return call.finish(wire_close(call.status()));
}

void host_sleep_ms(uint32_t milliseconds) {
  Adapter& a = sim::adapter();
  if (a.keep_records) a.sleeps.push_back(milliseconds);
  a.slept_ms += milliseconds;
  if (a.replay) a.replay->sleep(milliseconds);
  if (!a.replay) a.transfers.add("SLEEP " + std::to_string(milliseconds));
  a.log.add(wire_sleep(milliseconds));
  sim::send_interruptions(a, std::nullopt, ++a.sleep_calls);
}

}  // extern "C"
