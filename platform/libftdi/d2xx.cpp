// The D2XX operations of link/d2xx.h answered by libftdi1 and libusb, for real
// FTDI adapters on Linux. Every record, number and status code is formed by
// mapping.h; this file only asks USB.
//
// A handle owns one libftdi1 context, and with it one libusb context. A handle
// is an opaque number that is never given out twice, so a closed or unknown
// handle is told apart from every open one. Calls are serialised by one lock.
//
// The operations are answered in the namespace usb_calls; the exported D2XX
// operations at the end call them and write the wire log that
// SELVOR_WIRE_LOG names (platform/wire), as does the host sleep.

#include "link/d2xx.h"

#include <ftdi.h>
#include <libusb.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "link/interrupt.h"
#include "platform/libftdi/mapping.h"
#include "platform/mpsse/reply_ledger.h"
#include "platform/wire/wire_log_file.h"

namespace lp = libftdi_platform;

static_assert(lp::READ_RESULT_TIMED_OUT == LIBUSB_ERROR_TIMEOUT);

namespace {

// Read and write time-outs of a newly opened handle: libftdi1's own default,
// so that a caller that never sets them cannot hang on a silent adapter.
constexpr uint32_t TIMEOUT_DEFAULT_MS = 5000;

// libusb reports at most seven levels of ports.
constexpr int PORT_PATH_CAPACITY = 8;

// An ASCII string descriptor holds at most 126 characters.
constexpr int STRING_CAPACITY = 128;

// ftdi_usb_open_dev's result when the interface could not be claimed, and
// how often and how far apart an open tries the claim.
constexpr int OPEN_CLAIM_FAILED = -5;
constexpr int OPEN_CLAIM_TRIES = 10;
constexpr std::chrono::milliseconds OPEN_CLAIM_RETRY{20};

// ftdi_write_data counts in int.
constexpr uint32_t WRITE_REQUEST_MAX = INT_MAX;

// A libftdi1 context, set up on construction; closes its device, if it has
// opened one, and frees everything on destruction.
class Context {
 public:
  Context() : init_result_(ftdi_init(&ftdi_)) {}
  ~Context() {
    if (open_) ftdi_usb_close(&ftdi_);
    ftdi_deinit(&ftdi_);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  int init_result() const { return init_result_; }
  ftdi_context* get() { return &ftdi_; }

  // A claim that fails as busy is tried again for a moment: another selvor
  // listing its devices claims each channel briefly to see whether it is
  // held, and that moment must not make this open fail. A channel that
  // another program really holds still fails, OPEN_CLAIM_TRIES later.
  int open(libusb_device* device) {
    int result = ftdi_usb_open_dev(&ftdi_, device);
    for (int tries = 1; result == OPEN_CLAIM_FAILED && tries < OPEN_CLAIM_TRIES; ++tries) {
      std::this_thread::sleep_for(OPEN_CLAIM_RETRY);
      result = ftdi_usb_open_dev(&ftdi_, device);
    }
    open_ = result == 0;
    return result;
  }
  // Releases the interface and closes the device; the context stays to be freed.
  int close() {
    open_ = false;
    return ftdi_usb_close(&ftdi_);
  }

 private:
  // Zeroed first, so that ftdi_deinit is safe whatever step of ftdi_init failed.
  ftdi_context ftdi_{};
  int init_result_;
  bool open_ = false;
};

// Every USB device of a libusb context, freed with the list. libftdi1's own
// search takes its default IDs or one vendor and product, so the list looks
// for every searched ID in one pass over this, and no device comes twice. A
// device stays valid after the list is freed only while a libftdi1 context
// holds it open.
struct AttachedDevices {
  libusb_device** devices = nullptr;
  AttachedDevices() = default;
  AttachedDevices(const AttachedDevices&) = delete;
  AttachedDevices& operator=(const AttachedDevices&) = delete;
  ~AttachedDevices() {
    if (devices != nullptr) libusb_free_device_list(devices, 1);
  }
  // libusb's result: the number of devices, or its negative error.
  ssize_t take(Context& context) { return libusb_get_device_list(context.get()->usb_ctx, &devices); }
};

uint64_t steady_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Sets *done when libusb hands a transfer back.
void LIBUSB_CALL note_done(libusb_transfer* transfer) { *static_cast<int*>(transfer->user_data) = 1; }

// libusb's error for a transfer that ended with this status, as its
// synchronous calls return it; 0 for one that completed.
int transfer_error(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return 0;
    case LIBUSB_TRANSFER_TIMED_OUT: return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL: return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE: return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW: return LIBUSB_ERROR_OVERFLOW;
    default: return LIBUSB_ERROR_IO;
  }
}

// Handles libusb's events until *done, or until `ms` have passed (0: no
// limit). true when *done.
bool handle_events_until(ftdi_context* ftdi, int* done, unsigned ms) {
  const uint64_t start = steady_ms();
  while (*done == 0) {
    uint64_t left_ms = 1000;
    if (ms != 0) {
      const uint64_t spent = steady_ms() - start;
      if (spent >= ms) break;
      left_ms = std::min<uint64_t>(left_ms, ms - spent);
    }
    timeval wait{static_cast<time_t>(left_ms / 1000), static_cast<suseconds_t>(left_ms % 1000 * 1000)};
    const int result = libusb_handle_events_timeout_completed(ftdi->usb_ctx, &wait, done);
    if (result < 0 && result != LIBUSB_ERROR_INTERRUPTED) break;
  }
  return *done != 0;
}

// A read's IN transfer, submitted right after the OUT transfer of the write
// whose reply it takes, while the host still waits for that OUT: the chip's
// reply can then go to the host the moment the chip has it, without a
// transfer of its own after the OUT's. The read that follows takes its
// bytes; any other call on the handle first cancels it and keeps what came.
class ReadAhead {
 public:
  ReadAhead() = default;
  ~ReadAhead() {
    cancel();
    take();
    // A transfer libusb did not give back stays allocated, as take() let go
    // of it: it may still be written to. What is left is back, or was never
    // submitted (libusb refused it).
    if (transfer_ != nullptr) libusb_free_transfer(transfer_);
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  bool pending() const { return submitted_; }

  // Submits it on the context's device, into a buffer of libftdi1's read
  // size. false when it cannot go (the read then goes as it would without).
  bool submit(ftdi_context* ftdi) {
    if (submitted_ || ftdi->usb_dev == nullptr || ftdi->readbuffer_remaining != 0) return false;
    if (transfer_ == nullptr) transfer_ = libusb_alloc_transfer(0);
    if (transfer_ == nullptr) return false;
    buffer_.resize(ftdi->readbuffer_chunksize);
    done_ = 0;
    // libftdi1 names the endpoints after the chip's side: out_ep is the IN.
    libusb_fill_bulk_transfer(transfer_, ftdi->usb_dev, static_cast<unsigned char>(ftdi->out_ep), buffer_.data(),
                              static_cast<int>(buffer_.size()), note_done, &done_, 0);
    if (libusb_submit_transfer(transfer_) != 0) return false;
    ftdi_ = ftdi;
    submitted_ = true;
    return true;
  }

  // Waits until it is handed back or `ms` run out (0: no limit).
  void wait(unsigned ms) {
    if (submitted_) handle_events_until(ftdi_, &done_, ms);
  }

  // Cancels it unless it is back, and waits for libusb to hand it back.
  void cancel() {
    if (!submitted_ || done_ != 0) return;
    libusb_cancel_transfer(transfer_);
    handle_events_until(ftdi_, &done_, CANCEL_WAIT_MS);
  }

  // Puts its data bytes into libftdi1's buffer, the two status bytes of
  // each packet left out, for the reads that follow; returns libusb's error
  // for a transfer that failed, or 0. A transfer still out is given up.
  int take() {
    if (!submitted_) return 0;
    submitted_ = false;
    if (done_ == 0) {
      // Never handed back: it may still be written to, so it is not reused.
      transfer_ = nullptr;
      buffer_leaked_.push_back(std::move(buffer_));
      return LIBUSB_ERROR_IO;
    }
    const size_t packet = static_cast<size_t>(std::max(ftdi_->max_packet_size, 3u));
    const auto length = static_cast<size_t>(std::max(transfer_->actual_length, 0));
    unsigned int bytes = 0;
    for (size_t at = 0; at < length; at += packet) {
      const size_t end = std::min(length, at + packet);
      if (end - at <= STATUS_BYTES) continue;
      std::memcpy(ftdi_->readbuffer + bytes, buffer_.data() + at + STATUS_BYTES, end - at - STATUS_BYTES);
      bytes += static_cast<unsigned int>(end - at - STATUS_BYTES);
    }
    ftdi_->readbuffer_offset = 0;
    ftdi_->readbuffer_remaining = bytes;
    const libusb_transfer_status status = transfer_->status;
    // Cancelled by a time-out or another call: what came stands, nothing failed.
    if (status == LIBUSB_TRANSFER_CANCELLED) return 0;
    return transfer_error(status);
  }

 private:
  static constexpr unsigned CANCEL_WAIT_MS = 1000;
  static constexpr size_t STATUS_BYTES = 2;
  ftdi_context* ftdi_ = nullptr;
  libusb_transfer* transfer_ = nullptr;
  std::vector<uint8_t> buffer_;
  std::vector<std::vector<uint8_t>> buffer_leaked_;
  int done_ = 0;
  bool submitted_ = false;
};

struct Handle {
  Context context;
  uint32_t read_timeout_ms = TIMEOUT_DEFAULT_MS;
  uint32_t write_timeout_ms = TIMEOUT_DEFAULT_MS;
  // Writes whose commands read back carry the send-immediate command at the
  // end of their own transfer (platform/mpsse), unless SELVOR_SEND_IMMEDIATE=0.
  bool send_immediate = mpsse_stream::send_immediate_enabled(std::getenv(mpsse_stream::SEND_IMMEDIATE_VARIABLE));
  // The reply bytes that the commands the chip took owe, from the entry into
  // MPSSE mode on: a read that finds more ends as a failed transfer.
  mpsse_stream::ReplyLedger ledger;
  // A write's bytes with the send-immediate command after them.
  std::vector<uint8_t> with_send_immediate;
  // The IN transfer of the next read, when the last write asked for a reply.
  // Destroyed before the context, which it uses.
  ReadAhead read_ahead;
  // Set when libusb hands back the OUT transfer that carried a read-ahead.
  int write_done = 0;
};

// Cancels a read-ahead that no read took, keeping what came for the next
// read, before a call that could otherwise meet it on the bus.
void settle_read_ahead(Handle& open) {
  if (!open.read_ahead.pending()) return;
  open.read_ahead.cancel();
  open.read_ahead.take();
}

std::mutex library_lock;
std::map<uintptr_t, std::unique_ptr<Handle>> open_handles;
uintptr_t next_handle_number = 1;
// The snapshot FT_CreateDeviceInfoList takes and FT_GetDeviceInfoList hands
// out, with the places through which FT_OpenEx finds its records again.
lp::DeviceList device_list;

constexpr char MALFORMED_USB_IDS[] =
    "%s: \"%s\" is not a USB ID; give VVVV:PPPP[,VVVV:PPPP...], four hexadecimal digits each\n";

// The IDs that SELVOR_USB_IDS adds to the search, read once. A malformed value
// ends the process here, with one line on standard error and exit status 3,
// as a wire log file that cannot be written does: a D2XX operation can only
// return a status, which selvor would print as a library call that failed,
// and the run driver, the same over every D2XX library, knows nothing of USB
// IDs. Every operation asks before it does anything else, so the first call
// of a run ends it before libftdi1 or libusb is touched.
const std::vector<lp::UsbId>& added_usb_ids() {
  static const std::vector<lp::UsbId> added = [] {
    const char* value = std::getenv(lp::USB_IDS_VARIABLE);
    lp::AddedUsbIds parsed = lp::parse_usb_ids(value);
    if (parsed.malformed) {
      std::fflush(stdout);
      std::fprintf(stderr, MALFORMED_USB_IDS, lp::USB_IDS_VARIABLE, parsed.malformed->c_str());
      std::fflush(nullptr);
      std::exit(3);
    }
    return std::move(parsed.ids);
  }();
  return added;
}

// SELVOR_USB_IDS read and the wire log asked for (see the operations below).
void settings_checked() {
  added_usb_ids();
  wire_log_wanted();
}

// Whether the list looks at a device: one with a searched ID.
bool searched(const libusb_device_descriptor& descriptor) {
  return lp::id_searched({descriptor.idVendor, descriptor.idProduct}, added_usb_ids());
}

Handle* find_handle(FT_HANDLE handle) {
  const auto found = open_handles.find(reinterpret_cast<uintptr_t>(handle));
  return found == open_handles.end() ? nullptr : found->second.get();
}

// libusb takes its time-outs as int milliseconds, 0 meaning none, as ours does.
int usb_timeout(uint32_t milliseconds) { return static_cast<int>(std::min<uint32_t>(milliseconds, INT_MAX)); }

// The port path of a device from the root hub down, or nothing if libusb
// cannot tell it.
std::optional<std::vector<uint8_t>> port_path(libusb_device* device) {
  uint8_t ports[PORT_PATH_CAPACITY];
  const int depth = libusb_get_port_numbers(device, ports, PORT_PATH_CAPACITY);
  if (depth < 0) return std::nullopt;
  return std::vector<uint8_t>(ports, ports + depth);
}

// A string descriptor as ASCII (libusb writes other characters as '?'), or
// empty if the device has none or it cannot be read.
std::string read_string(libusb_device_handle* usb, uint8_t index) {
  if (index == 0) return {};
  unsigned char text[STRING_CAPACITY];
  const int length = libusb_get_string_descriptor_ascii(usb, index, text, sizeof text);
  if (length <= 0) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

// Whether another program holds an interface. A program that has claimed it
// through usbfs makes our claim fail as busy. A kernel driver does not count:
// ftdi_sio binds to every FTDI interface on plug-in, and opening detaches it,
// as libftdi1 does. A successful probe claim is released at once.
bool held_elsewhere(libusb_device_handle* usb, unsigned interface_number) {
  const int number = static_cast<int>(interface_number);
  if (libusb_kernel_driver_active(usb, number) == 1) return false;
  const int claimed = libusb_claim_interface(usb, number);
  if (claimed == 0) {
    libusb_release_interface(usb, number);
    return false;
  }
  return claimed == LIBUSB_ERROR_BUSY;
}

// What the list needs of one USB device: nothing unless it has a searched
// ID and an MPSSE engine. A device whose strings cannot be read (no
// permission to open it) is listed with empty strings.
std::optional<lp::ListedDevice> list_device(libusb_device* device) {
  libusb_device_descriptor descriptor{};
  if (libusb_get_device_descriptor(device, &descriptor) != 0) return std::nullopt;
  if (!searched(descriptor)) return std::nullopt;
  const std::optional<lp::ChipTraits> chip = lp::mpsse_chip(descriptor.bcdDevice);
  if (!chip) return std::nullopt;
  std::optional<std::vector<uint8_t>> ports = port_path(device);
  if (!ports) return std::nullopt;

  lp::UsbDeviceFacts facts;
  facts.vendor_id = descriptor.idVendor;
  facts.product_id = descriptor.idProduct;
  facts.bcd_device = descriptor.bcdDevice;
  facts.bus = libusb_get_bus_number(device);
  facts.ports = std::move(*ports);
  facts.high_speed = libusb_get_device_speed(device) >= LIBUSB_SPEED_HIGH;

  unsigned opened_interfaces = 0;
  libusb_device_handle* usb = nullptr;
  if (libusb_open(device, &usb) == 0) {
    facts.serial = read_string(usb, descriptor.iSerialNumber);
    facts.product = read_string(usb, descriptor.iProduct);
    for (unsigned index = 0; index < chip->mpsse_interfaces; ++index) {
      if (held_elsewhere(usb, index)) opened_interfaces |= 1u << index;
    }
    libusb_close(usb);
  }
  return lp::ListedDevice{std::move(facts), opened_interfaces};
}

// Lists every MPSSE interface attached, in the order of their places. A host
// on which libusb cannot start has no devices.
FT_STATUS enumerate(lp::DeviceList& list) {
  list = {};
  Context context;
  const FT_STATUS started = lp::status_from_libftdi(lp::LibftdiCall::Init, context.init_result());
  if (started == FT_DEVICE_NOT_FOUND) return FT_OK;
  if (started != FT_OK) return started;

  AttachedDevices attached;
  const ssize_t count = attached.take(context);
  if (count < 0) return lp::status_from_libftdi(lp::LibftdiCall::ListDevices, static_cast<int>(count));
  std::vector<lp::ListedDevice> devices;
  for (ssize_t i = 0; i < count; ++i) {
    std::optional<lp::ListedDevice> device = list_device(attached.devices[i]);
    if (device) devices.push_back(std::move(*device));
  }
  list = lp::list_devices(devices);
  return FT_OK;
}

// Whether a device found in some context sits at the place, has a searched
// ID, and has an MPSSE engine on the interface the place names.
bool device_at(libusb_device* device, const lp::UsbLocation& location) {
  if (libusb_get_bus_number(device) != location.bus) return false;
  const std::optional<std::vector<uint8_t>> ports = port_path(device);
  if (!ports || *ports != location.ports) return false;
  libusb_device_descriptor descriptor{};
  if (libusb_get_device_descriptor(device, &descriptor) != 0) return false;
  if (!searched(descriptor)) return false;
  const std::optional<lp::ChipTraits> chip = lp::mpsse_chip(descriptor.bcdDevice);
  return chip && location.interface_index < chip->mpsse_interfaces;
}

// Opens the interface at a location in the handle's own context: a device
// belongs to the libusb context that listed it, so it is found again there.
FT_STATUS open_at(Handle& handle, const lp::UsbLocation& location) {
  Context& context = handle.context;
  FT_STATUS status = lp::status_from_libftdi(lp::LibftdiCall::Init, context.init_result());
  if (status != FT_OK) return status;

  AttachedDevices attached;
  const ssize_t count = attached.take(context);
  if (count < 0) return lp::status_from_libftdi(lp::LibftdiCall::ListDevices, static_cast<int>(count));
  libusb_device* device = nullptr;
  for (ssize_t i = 0; i < count && device == nullptr; ++i) {
    if (device_at(attached.devices[i], location)) device = attached.devices[i];
  }
  if (device == nullptr) return FT_DEVICE_NOT_FOUND;

  // libftdi1 numbers its interfaces from 1 for channel A.
  const auto interface = static_cast<ftdi_interface>(INTERFACE_A + location.interface_index);
  status =
      lp::status_from_libftdi(lp::LibftdiCall::SetInterface, ftdi_set_interface(context.get(), interface));
  if (status != FT_OK) return status;
  status = lp::status_from_libftdi(lp::LibftdiCall::OpenDev, context.open(device));
  if (status != FT_OK) return status;

  context.get()->usb_read_timeout = usb_timeout(handle.read_timeout_ms);
  context.get()->usb_write_timeout = usb_timeout(handle.write_timeout_ms);
  return FT_OK;
}

}  // namespace

namespace usb_calls {

// libftdi1's own version in the D2XX word layout (mapping.h).
FT_STATUS FT_API FT_GetLibraryVersion(uint32_t* version) {
  if (version == nullptr) return FT_INVALID_PARAMETER;
  const ftdi_version_info info = ftdi_get_library_version();
  *version = lp::encode_library_version(info.major, info.minor, info.micro);
  return FT_OK;
}

// Lists every attached MPSSE interface under a searched ID, one record each,
// sorted by place (mapping.h), and keeps the list for FT_GetDeviceInfoList and
// FT_OpenEx. Probing for FT_FLAGS_OPENED claims no interface beyond the call.
// On failure the kept list is empty.
FT_STATUS FT_API FT_CreateDeviceInfoList(uint32_t* device_count) {
  if (device_count == nullptr) return FT_INVALID_PARAMETER;
  const std::lock_guard lock(library_lock);
  const FT_STATUS status = enumerate(device_list);
  if (status != FT_OK) device_list = {};
  *device_count = static_cast<uint32_t>(device_list.records.size());
  return status;
}

// Copies the list the last FT_CreateDeviceInfoList made, all of it: list must
// hold as many records as that call counted.
FT_STATUS FT_API FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, uint32_t* device_count) {
  if (list == nullptr || device_count == nullptr) return FT_INVALID_PARAMETER;
  const std::lock_guard lock(library_lock);
  std::copy(device_list.records.begin(), device_list.records.end(), list);
  *device_count = static_cast<uint32_t>(device_list.records.size());
  return FT_OK;
}

// Opens the interface at a LocId (FT_OPEN_BY_LOCATION only; other ways ->
// FT_INVALID_PARAMETER): a place, or a record of the list the last
// FT_CreateDeviceInfoList kept, found again at that record's place. No such
// interface -> FT_DEVICE_NOT_FOUND; no permission, or held by another program
// -> FT_DEVICE_NOT_OPENED. The new handle has 5000 ms read and write
// time-outs. *handle is written on success only.
FT_STATUS FT_API FT_OpenEx(void* argument, uint32_t flags, FT_HANDLE* handle) {
  if (handle == nullptr || flags != FT_OPEN_BY_LOCATION) return FT_INVALID_PARAMETER;
  // The argument carries the LocId itself, not a pointer to it.
  const auto value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(argument));
  if (value > UINT32_MAX) return FT_DEVICE_NOT_FOUND;
  const auto loc_id = static_cast<uint32_t>(value);
  const std::optional<lp::DecodedLocation> decoded = lp::decode_location(loc_id);
  if (!decoded) return FT_DEVICE_NOT_FOUND;

  const std::lock_guard lock(library_lock);
  lp::UsbLocation location;
  if (const auto* place = std::get_if<lp::UsbLocation>(&*decoded)) {
    location = *place;
  } else {
    // The record at that position must be the one this LocId was given to:
    // its channel digit too.
    const uint32_t position = std::get<lp::ListedRecord>(*decoded).position;
    if (position >= device_list.records.size() || device_list.records[position].LocId != loc_id) {
      return FT_DEVICE_NOT_FOUND;
    }
    location = device_list.places[position];
  }
  auto opened = std::make_unique<Handle>();
  const FT_STATUS status = open_at(*opened, location);
  if (status != FT_OK) return status;
  const uintptr_t number = next_handle_number++;
  open_handles.emplace(number, std::move(opened));
  *handle = reinterpret_cast<FT_HANDLE>(number);
  return FT_OK;
}

FT_STATUS FT_API FT_SetLatencyTimer(FT_HANDLE handle, uint8_t milliseconds) {
  const std::lock_guard lock(library_lock);
  Handle* open = find_handle(handle);
  if (open == nullptr) return FT_INVALID_HANDLE;
  settle_read_ahead(*open);
  return lp::status_from_libftdi(lp::LibftdiCall::SetLatencyTimer,
                                 ftdi_set_latency_timer(open->context.get(), milliseconds));
}

FT_STATUS FT_API FT_GetLatencyTimer(FT_HANDLE handle, uint8_t* milliseconds) {
  const std::lock_guard lock(library_lock);
  Handle* open = find_handle(handle);
  if (open == nullptr) return FT_INVALID_HANDLE;
  settle_read_ahead(*open);
  if (milliseconds == nullptr) return FT_INVALID_PARAMETER;
  return lp::status_from_libftdi(lp::LibftdiCall::GetLatencyTimer,
                                 ftdi_get_latency_timer(open->context.get(), milliseconds));
}

// Time-outs in milliseconds; 0 means none: wait as long as it takes.
FT_STATUS FT_API FT_SetTimeouts(FT_HANDLE handle, uint32_t read_ms, uint32_t write_ms) {
  const std::lock_guard lock(library_lock);
  Handle* open = find_handle(handle);
  if (open == nullptr) return FT_INVALID_HANDLE;
  open->read_timeout_ms = read_ms;
  open->write_timeout_ms = write_ms;
  open->context.get()->usb_read_timeout = usb_timeout(read_ms);
  open->context.get()->usb_write_timeout = usb_timeout(write_ms);
  return FT_OK;
}

// Entering MPSSE mode empties the chip's buffer for the host and libftdi1's
// own: bytes an earlier program left there (a run cut off before it read a
// reply) would otherwise be taken for the replies of this one.
FT_STATUS FT_API FT_SetBitMode(FT_HANDLE handle, uint8_t mask, uint8_t mode) {
  const std::lock_guard lock(library_lock);
  Handle* open = find_handle(handle);
  if (open == nullptr) return FT_INVALID_HANDLE;
  settle_read_ahead(*open);
  open->ledger.lose_track();
  FT_STATUS status =
      lp::status_from_libftdi(lp::LibftdiCall::SetBitMode, ftdi_set_bitmode(open->context.get(), mask, mode));
  if (status != FT_OK || mode != BITMODE_MPSSE) return status;
  status = lp::status_from_libftdi(lp::LibftdiCall::Flush, ftdi_tciflush(open->context.get()));
  const ftdi_chip_type chip = open->context.get()->type;
  if (status == FT_OK) open->ledger.start(chip == TYPE_2232H || chip == TYPE_4232H || chip == TYPE_232H);
  return status;
}

// How long a cancelled OUT transfer may take to come back.
constexpr unsigned WRITE_CANCEL_WAIT_MS = 1000;

// Sends the bytes as one asynchronous OUT transfer and, once it is out, the
// read-ahead after it; waits for the OUT. The chip's count taken, or -1 when
// the transfer failed, as ftdi_write_data reports a failure.
int write_with_read_ahead(Handle& open, const unsigned char* bytes, uint32_t count) {
  ftdi_context* ftdi = open.context.get();
  libusb_transfer* out = libusb_alloc_transfer(0);
  if (out == nullptr) return -1;
  // The flag lives with the handle: should libusb hand the transfer back
  // only later, it writes there.
  int& done = open.write_done;
  done = 0;
  // libftdi1 names the endpoints after the chip's side: in_ep is the OUT.
  libusb_fill_bulk_transfer(out, ftdi->usb_dev, static_cast<unsigned char>(ftdi->in_ep),
                            const_cast<unsigned char*>(bytes), static_cast<int>(count), note_done, &done,
                            static_cast<unsigned>(ftdi->usb_write_timeout));
  if (libusb_submit_transfer(out) != 0) {
    libusb_free_transfer(out);
    return -1;
  }
  open.read_ahead.submit(ftdi);
  if (!handle_events_until(ftdi, &done, 0)) {
    libusb_cancel_transfer(out);
    handle_events_until(ftdi, &done, WRITE_CANCEL_WAIT_MS);
  }
  const int taken = done != 0 && out->status == LIBUSB_TRANSFER_COMPLETED ? out->actual_length : -1;
  // One that libusb never handed back may still be written to: it stays.
  if (done != 0) libusb_free_transfer(out);
  return taken;
}

// Sends all bytes: FT_OK with *written = count, or FT_IO_ERROR when a USB
// transfer failed or outlasted the write time-out. A write whose commands
// read back goes with the send-immediate command after them, in the same
// transfer, and the IN transfer of its reply goes right after it; the count
// written is still the caller's bytes alone, and a transfer cut short counts
// at most those.
FT_STATUS FT_API FT_Write(FT_HANDLE handle, void* bytes, uint32_t count, uint32_t* written) {
  const std::lock_guard lock(library_lock);
  Handle* open = find_handle(handle);
  if (open == nullptr) return FT_INVALID_HANDLE;
  if (written == nullptr || (bytes == nullptr && count != 0)) return FT_INVALID_PARAMETER;
  settle_read_ahead(*open);
  ftdi_context* ftdi = open->context.get();
  const auto* data = static_cast<const unsigned char*>(bytes);
  const bool send_immediate = open->send_immediate && count < WRITE_REQUEST_MAX &&
                              mpsse_stream::wants_send_immediate(open->ledger, data, count);
  const unsigned char* out = data;
  uint32_t total = count;
  if (send_immediate) {
    open->with_send_immediate.assign(data, data + count);
    open->with_send_immediate.push_back(mpsse_stream::MPSSE_SEND_IMMEDIATE);
    out = open->with_send_immediate.data();
    total = count + 1;
  }
  // One transfer of a libftdi1 chunk at most carries the read-ahead with it.
  const bool read_ahead =
      send_immediate && ftdi->usb_dev != nullptr && total <= ftdi->writebuffer_chunksize;
  // ftdi_write_data sends everything or fails without saying how much went,
  // so a failure reports what earlier pieces sent. The write time-out bounds
  // each USB transfer.
  uint32_t sent = 0;
  FT_STATUS status = FT_OK;
  while (sent < total) {
    const uint32_t piece = std::min(total - sent, WRITE_REQUEST_MAX);
    const int result = read_ahead && sent == 0 ? write_with_read_ahead(*open, out, piece)
                                               : ftdi_write_data(ftdi, out + sent, static_cast<int>(piece));
    if (result < 0) {
      status = lp::status_from_libftdi(lp::LibftdiCall::Write, result);
      break;
    }
    if (result == 0) break;
    sent += std::min(static_cast<uint32_t>(result), piece);
  }
  if (sent == total) {
    open->ledger.take(out, total);
  } else {
    // How much of a failed or cut piece reached the chip is not known; the
    // reply it asked for is not waited for.
    open->ledger.lose_track();
    settle_read_ahead(*open);
  }
  *written = std::min(sent, count);
  return status;
}

// Waits for count bytes until the read time-out runs out; FT_OK with *got < count
// means it ran out. FT_IO_ERROR when the transfer failed (an unplug among them),
// and when the chip sent bytes that no command written since the entry into
// MPSSE mode owes: a reply longer than its command asked for, whose extra
// bytes would be taken for the replies of later commands.
FT_STATUS FT_API FT_Read(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* got) {
  const std::lock_guard lock(library_lock);
  Handle* open = find_handle(handle);
  if (open == nullptr) return FT_INVALID_HANDLE;
  if (got == nullptr || (buffer == nullptr && count != 0)) return FT_INVALID_PARAMETER;
  ftdi_context* ftdi = open->context.get();
  uint32_t timeout_ms = open->read_timeout_ms;
  if (open->read_ahead.pending()) {
    // The read-ahead is the read's first transfer; the time-out counts from
    // here all the same.
    const uint64_t start_ms = steady_ms();
    open->read_ahead.wait(timeout_ms);
    open->read_ahead.cancel();
    const int error = open->read_ahead.take();
    if (error != 0) {
      *got = 0;
      return lp::status_from_libftdi(lp::LibftdiCall::Read, error);
    }
    if (timeout_ms != 0) {
      const uint64_t spent = steady_ms() - start_ms;
      timeout_ms = spent < timeout_ms ? static_cast<uint32_t>(timeout_ms - spent) : 1;
    }
  }
  const lp::ReadSome read_some = [ftdi](uint8_t* into, int wanted, unsigned timeout_ms) {
    ftdi->usb_read_timeout = usb_timeout(timeout_ms);
    return ftdi_read_data(ftdi, into, wanted);
  };
  const lp::ReadOutcome outcome =
      lp::read_until_deadline(static_cast<uint8_t*>(buffer), count, timeout_ms, read_some, steady_ms);
  ftdi->usb_read_timeout = usb_timeout(open->read_timeout_ms);
  *got = outcome.got;
  if (outcome.status != FT_OK || !open->ledger.following()) return outcome.status;
  // What came with the reply and waits in the library's buffer counts too:
  // a surplus that is not caught here shifts every later reply by its length.
  const uint64_t unasked = open->ledger.deliver(outcome.got);
  if (unasked != 0 || ftdi->readbuffer_remaining > open->ledger.owed()) {
    open->ledger.lose_track();
    return FT_IO_ERROR;
  }
  return FT_OK;
}

// Releases the interface and frees the handle's context; the handle is gone
// even when the release fails (FT_IO_ERROR, as after an unplug).
FT_STATUS FT_API FT_Close(FT_HANDLE handle) {
  const std::lock_guard lock(library_lock);
  const auto found = open_handles.find(reinterpret_cast<uintptr_t>(handle));
  if (found == open_handles.end()) return FT_INVALID_HANDLE;
  // The handle goes whatever the release says: a device unplugged under an
  // open handle cannot be released, but its context must still be freed.
  settle_read_ahead(*found->second);
  const int result = found->second->context.close();
  open_handles.erase(found);
  return lp::status_from_libftdi(lp::LibftdiCall::Close, result);
}

}  // namespace usb_calls

// Each operation reads SELVOR_USB_IDS and asks for the wire log before it does
// anything, so that a malformed value or a log file that cannot be written
// ends the process before the first call goes out.
extern "C" {

FT_STATUS FT_API FT_GetLibraryVersion(uint32_t* version) {
  settings_checked();
  const FT_STATUS status = usb_calls::FT_GetLibraryVersion(version);
  wire_log_get_library_version(status, version);
  return status;
}

FT_STATUS FT_API FT_CreateDeviceInfoList(uint32_t* device_count) {
  settings_checked();
  const FT_STATUS status = usb_calls::FT_CreateDeviceInfoList(device_count);
  wire_log_create_device_info_list(status, device_count);
  return status;
}

FT_STATUS FT_API FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, uint32_t* device_count) {
  settings_checked();
  const FT_STATUS status = usb_calls::FT_GetDeviceInfoList(list, device_count);
  wire_log_get_device_info_list(status, device_count);
  return status;
}

FT_STATUS FT_API FT_OpenEx(void* argument, uint32_t flags, FT_HANDLE* handle) {
  settings_checked();
  const FT_STATUS status = usb_calls::FT_OpenEx(argument, flags, handle);
  wire_log_open_ex(argument, flags, status);
  return status;
}

FT_STATUS FT_API FT_SetLatencyTimer(FT_HANDLE handle, uint8_t milliseconds) {
  settings_checked();
  const FT_STATUS status = usb_calls::FT_SetLatencyTimer(handle, milliseconds);
  wire_log_set_latency_timer(milliseconds, status);
  return status;
}

FT_STATUS FT_API FT_GetLatencyTimer(FT_HANDLE handle, uint8_t* milliseconds) {
  settings_checked();
  const FT_STATUS status = usb_calls::FT_GetLatencyTimer(handle, milliseconds);
  wire_log_get_latency_timer(status, milliseconds);
  return status;
}

FT_STATUS FT_API FT_SetTimeouts(FT_HANDLE handle, uint32_t read_ms, uint32_t write_ms) {
  settings_checked();
  const FT_STATUS status = usb_calls::FT_SetTimeouts(handle, read_ms, write_ms);
  wire_log_set_timeouts(read_ms, write_ms, status);
  return status;
}

FT_STATUS FT_API FT_SetBitMode(FT_HANDLE handle, uint8_t mask, uint8_t mode) {
  settings_checked();
  const FT_STATUS status = usb_calls::FT_SetBitMode(handle, mask, mode);
  wire_log_set_bit_mode(mask, mode, status);
  return status;
}

FT_STATUS FT_API FT_Write(FT_HANDLE handle, void* bytes, uint32_t count, uint32_t* written) {
  settings_checked();
  const FT_STATUS status = usb_calls::FT_Write(handle, bytes, count, written);
  wire_log_write(bytes, count, written, status);
  return status;
}

FT_STATUS FT_API FT_Read(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* got) {
  settings_checked();
  const FT_STATUS status = usb_calls::FT_Read(handle, buffer, count, got);
  wire_log_read(buffer, count, got, status);
  return status;
}

FT_STATUS FT_API FT_Close(FT_HANDLE handle) {
  settings_checked();
  const FT_STATUS status = usb_calls::FT_Close(handle);
  wire_log_close(status);
  return status;
}

void host_sleep_ms(uint32_t milliseconds) {
  wire_log_sleep(milliseconds);
  interruptible_sleep_ms(milliseconds);
}

}  // extern "C"
