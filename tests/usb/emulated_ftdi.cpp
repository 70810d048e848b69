#include "tests/usb/emulated_ftdi.h"

// <linux/usbdevice_fs.h> uses _IOR and friends without including them.
#include <sys/ioctl.h>
// clang-format off
#include <linux/usbdevice_fs.h>
// clang-format on
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "platform/sim/chain.h"
#include "platform/sim/mpsse.h"
#include "platform/sim/tap.h"
#include "tests/usb/testbed_clock.h"
#include "tests/usb/usb_descriptors.h"

namespace usb_emulation {

namespace {

// The two bytes at the head of every IN packet: modem status (CTS and DSR
// high), then line status (transmitter empty). libftdi1 strips them.
constexpr uint8_t MODEM_STATUS = 0x32;
constexpr uint8_t LINE_STATUS = 0x60;
constexpr size_t STATUS_BYTES = 2;

constexpr uint8_t LATENCY_DEFAULT_MS = 16;

// What usbfs reports on a host controller without packet-size limits: libusb
// then hands each bulk transfer over as one URB, and may still reap the URBs
// that completed before an unplug.
constexpr uint32_t USBFS_CAPABILITIES = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                        USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                        USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

const char* const DRIVER_NONE = "";
const char* const DRIVER_FTDI_SIO = "ftdi_sio";
// The name the kernel gives as driver of an interface claimed through usbfs.
const char* const DRIVER_USBFS = "usbfs";

// A control URB's buffer starts with the setup packet.
constexpr size_t SETUP_PACKET_SIZE = 8;
constexpr uint8_t REQUEST_DIRECTION_IN = 0x80;
constexpr uint8_t REQUEST_TYPE_MASK = 0x60;
constexpr uint8_t REQUEST_TYPE_STANDARD = 0x00;
constexpr uint8_t REQUEST_TYPE_VENDOR = 0x40;

constexpr uint8_t STANDARD_GET_STATUS = 0x00;
constexpr uint8_t STANDARD_GET_DESCRIPTOR = 0x06;
constexpr uint8_t STANDARD_GET_CONFIGURATION = 0x08;
constexpr uint8_t DESCRIPTOR_TYPE_DEVICE = 1;
constexpr uint8_t DESCRIPTOR_TYPE_CONFIGURATION = 2;
constexpr uint8_t DESCRIPTOR_TYPE_STRING = 3;

// FTDI's vendor requests; wIndex names the channel, 1 for A.
constexpr uint8_t SIO_RESET = 0x00;
constexpr uint8_t SIO_SET_MODEM_CTRL = 0x01;
constexpr uint8_t SIO_SET_FLOW_CTRL = 0x02;
constexpr uint8_t SIO_SET_BAUDRATE = 0x03;
constexpr uint8_t SIO_SET_DATA = 0x04;
constexpr uint8_t SIO_POLL_MODEM_STATUS = 0x05;
constexpr uint8_t SIO_SET_EVENT_CHAR = 0x06;
constexpr uint8_t SIO_SET_ERROR_CHAR = 0x07;
constexpr uint8_t SIO_SET_LATENCY_TIMER = 0x09;
constexpr uint8_t SIO_GET_LATENCY_TIMER = 0x0A;
constexpr uint8_t SIO_SET_BITMODE = 0x0B;
constexpr uint8_t SIO_READ_PINS = 0x0C;
constexpr uint8_t SIO_READ_EEPROM = 0x90;
// The reset request's values, named for the chip's two buffers as libftdi1
// 1.5 names them: 1 empties what the host sent and the chip has not yet taken
// in (tcoflush), 2 what waits to go to the host (tciflush).
constexpr uint16_t SIO_RESET_SIO = 0;
constexpr uint16_t SIO_RESET_FROM_HOST = 1;
constexpr uint16_t SIO_RESET_TO_HOST = 2;
constexpr uint8_t BIT_MODE_RESET = 0x00;
constexpr uint8_t BIT_MODE_MPSSE = 0x02;
// A blank EEPROM reads as all ones.
constexpr uint16_t EEPROM_BLANK_WORD = 0xFFFF;

std::string hex_byte(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", value & 0xFF);
  return text;
}

std::string hex_word(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", value & 0xFFFF);
  return text;
}

// One URB a client submitted, from SUBMITURB until it is reaped. It keeps the
// client's struct usbdevfs_urb as umockdev resolved it; what is written there
// reaches the client when the URB is reaped.
struct Urb {
  Urb(UMockdevIoctlClient* owner, UMockdevIoctlData* resolved)
      : client(static_cast<UMockdevIoctlClient*>(g_object_ref(owner))), data(resolved) {}
  ~Urb() {
    g_object_unref(data);
    g_object_unref(client);
  }
  Urb(const Urb&) = delete;
  Urb& operator=(const Urb&) = delete;

  usbdevfs_urb& header() const { return *reinterpret_cast<usbdevfs_urb*>(data->data); }
  // Room left in the buffer.
  size_t room() const { return static_cast<size_t>(header().buffer_length - header().actual_length); }

  UMockdevIoctlClient* client;
  UMockdevIoctlData* data;
  uint8_t* buffer = nullptr;
  unsigned channel = 0;
  int64_t submitted_us = 0;
};

using UrbQueue = std::deque<std::unique_ptr<Urb>>;

struct Client {
  UrbQueue reapable;  // completed, in the order they completed
};

// One channel: a USB interface with its pair of bulk endpoints.
struct Channel {
  unsigned index = 0;
  // MPSSE channels only: the chain first, as the engine drives it.
  std::unique_ptr<sim::Chain> chain;
  std::unique_ptr<sim::Mpsse> mpsse;
  ChannelFaults faults;

  const char* driver = DRIVER_FTDI_SIO;
  UMockdevIoctlClient* claimed_by = nullptr;  // a client of ours; nullptr with DRIVER_USBFS: another program

  uint8_t latency_ms = LATENCY_DEFAULT_MS;
  std::deque<uint8_t> fifo;  // reply bytes waiting to go to the host
  uint64_t made = 0;         // reply bytes ever put in the fifo
  uint64_t sent = 0;         // reply bytes ever sent
  uint64_t flush_until = 0;  // a send-immediate asked for every byte made before this count
  int64_t last_packet_us = 0;
  UrbQueue in_urbs;  // IN URBs waiting for the chip to send
  // Rings when the latency timer runs out while IN URBs wait; alarm_us is
  // then that time, -1 while the alarm is not set.
  std::unique_ptr<TestbedClock::Alarm> alarm;
  int64_t alarm_us = -1;

  unsigned unreaped_outs = 0;  // OUT URBs ended and not yet reaped by the host
  bool silent = false;
  bool fail_next_read = false;
  bool unplug_on_next_read = false;

  ChannelRecord record;
};

}  // namespace

struct EmulatedFtdi::State {
  UsbDevice device;
  TestbedClock* clock = nullptr;
  std::function<void()> unplug_records;
  UMockdevIoctlBase* handler = nullptr;
  gulong handler_signal = 0;
  int64_t plugged_us = 0;  // on the clock

  mutable std::mutex lock;
  std::vector<std::unique_ptr<Channel>> channels;
  std::map<UMockdevIoctlClient*, Client> clients;  // each holds a reference to its client
  bool unplugged = false;
  std::vector<std::string> unexpected;

  // Serves one ioctl of a client and completes it, at once or (an IN URB)
  // when the chip sends.
  void handle(UMockdevIoctlClient* client);
  void complete(UMockdevIoctlClient* client, long result, int error) {
    umockdev_ioctl_client_complete(client, result, error);
  }
  Client& client_state(UMockdevIoctlClient* client);
  void forget_gone_clients();
  Channel* channel_of(unsigned interface_number);

  // One usbfs ioctl each, as the kernel answers it.
  void get_capabilities(UMockdevIoctlClient* client);
  void get_driver(UMockdevIoctlClient* client);
  void driver_ioctl(UMockdevIoctlClient* client);
  void claim(UMockdevIoctlClient* client, bool release);
  int claim_interface(UMockdevIoctlClient* client, Channel& channel);
  void submit(UMockdevIoctlClient* client);
  void reap(UMockdevIoctlClient* client);
  bool hand_back(UMockdevIoctlClient* client);
  int64_t awaited_us(UMockdevIoctlClient* client) const;
  void discard(UMockdevIoctlClient* client);

  // Ends a URB with a status and hands it to its client for reaping.
  void finish(std::unique_ptr<Urb> urb, int status);
  // A control transfer on endpoint 0: its status, and for an IN request
  // the reply in its buffer.
  void control(Urb& urb);
  int vendor_request(const uint8_t* setup, uint8_t* data, size_t room, size_t& length);
  int standard_request(const uint8_t* setup, uint8_t* data, size_t room, size_t& length);
  void bulk_out(std::unique_ptr<Urb> urb, Channel& channel);
  void bulk_in(std::unique_ptr<Urb> urb, Channel& channel);
  void feed(Channel& channel, const uint8_t* bytes, size_t count);
  void collect_replies(Channel& channel);
  void serve_in(Channel& channel);
  void set_alarm(Channel& channel, int64_t ready_us);
  void clear_alarm(Channel& channel);
  void unplug_now();
  int64_t now_us() const { return clock->now_us() - plugged_us; }
};

namespace {

gboolean on_handle_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer state) {
  static_cast<EmulatedFtdi::State*>(state)->handle(client);
  return TRUE;
}

}  // namespace

// --- set-up -----------------------------------------------------------------

EmulatedFtdi::EmulatedFtdi(UsbDevice device, TestbedClock& clock, std::function<void()> unplug_records)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.device = std::move(device);
  s.clock = &clock;
  s.unplug_records = std::move(unplug_records);
  s.plugged_us = clock.now_us();
  const ChipKind& chip = *s.device.chip;
  for (unsigned index = 0; index < chip.channels; ++index) {
    auto channel = std::make_unique<Channel>();
    channel->index = index;
    channel->faults = s.device.faults[index];
    channel->driver = s.device.ftdi_sio_bound ? DRIVER_FTDI_SIO : DRIVER_NONE;
    if (channel->faults.held) channel->driver = DRIVER_USBFS;
    if (index < chip.mpsse_channels) {
      channel->chain = std::make_unique<sim::Chain>();
      channel->chain->configure(s.device.chain);
      channel->chain->set_idle_tdo(s.device.idle_tdo);
      channel->mpsse = std::make_unique<sim::Mpsse>(*channel->chain);
      channel->mpsse->power_up();
      channel->mpsse->set_h_series(chip.h_series);
    }
    channel->record.latency_ms = LATENCY_DEFAULT_MS;
    s.channels.push_back(std::move(channel));
  }
  s.handler = umockdev_ioctl_base_new();
  s.handler_signal = g_signal_connect(s.handler, "handle-ioctl", G_CALLBACK(on_handle_ioctl), &s);
}

EmulatedFtdi::~EmulatedFtdi() {
  State& s = *state_;
  const std::lock_guard guard(s.lock);
  g_signal_handler_disconnect(s.handler, s.handler_signal);
  for (const auto& channel : s.channels) {
    channel->in_urbs.clear();
    channel->alarm.reset();
  }
  for (auto& [client, state] : s.clients) {
    state.reapable.clear();
    g_object_unref(client);
  }
  g_object_unref(s.handler);
}

UMockdevIoctlBase* EmulatedFtdi::handler() const { return state_->handler; }
const UsbDevice& EmulatedFtdi::device() const { return state_->device; }

ChannelRecord EmulatedFtdi::channel(unsigned index) const {
  const std::lock_guard guard(state_->lock);
  if (index >= state_->channels.size()) return {};
  const Channel& channel = *state_->channels[index];
  ChannelRecord record = channel.record;
  record.driver = channel.driver;
  if (channel.mpsse) {
    record.high_byte_history = channel.mpsse->high_byte_history();
    record.low_directions = channel.mpsse->low_directions();
    for (size_t tap = 0; tap < channel.chain->size(); ++tap)
      record.tap_states.push_back(sim::tap_state_text(channel.chain->tap(tap).state()));
  }
  return record;
}

std::vector<std::string> EmulatedFtdi::unexpected() const {
  const std::lock_guard guard(state_->lock);
  return state_->unexpected;
}

bool EmulatedFtdi::unplugged() const {
  const std::lock_guard guard(state_->lock);
  return state_->unplugged;
}

void EmulatedFtdi::unplug() {
  const std::lock_guard guard(state_->lock);
  state_->unplug_now();
}

// --- the ioctls -------------------------------------------------------------

void EmulatedFtdi::State::handle(UMockdevIoctlClient* client) {
  const gulong request = umockdev_ioctl_client_get_request(client);
  // Reaping is what a waiting libusb asks over and over: it is kept short.
  if (request == USBDEVFS_REAPURBNDELAY) return reap(client);
  const std::lock_guard guard(lock);
  forget_gone_clients();
  if (unplugged) return complete(client, -1, ENODEV);
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: return get_capabilities(client);
    case USBDEVFS_GETDRIVER: return get_driver(client);
    case USBDEVFS_IOCTL: return driver_ioctl(client);
    case USBDEVFS_CLAIMINTERFACE: return claim(client, false);
    case USBDEVFS_RELEASEINTERFACE: return claim(client, true);
    case USBDEVFS_SUBMITURB: return submit(client);
    case USBDEVFS_DISCARDURB: return discard(client);
    default: break;
  }
  char line[64];
  std::snprintf(line, sizeof line, "ioctl 0x%08lx", static_cast<unsigned long>(request));
  unexpected.emplace_back(line);
  complete(client, -1, ENOTTY);
}

Client& EmulatedFtdi::State::client_state(UMockdevIoctlClient* client) {
  auto found = clients.find(client);
  if (found == clients.end()) {
    g_object_ref(client);
    found = clients.emplace(client, Client{}).first;
  }
  return found->second;
}

// A client whose program closed the device node: its claims end and its URBs
// are dropped, as the kernel does on close.
void EmulatedFtdi::State::forget_gone_clients() {
  for (auto it = clients.begin(); it != clients.end();) {
    UMockdevIoctlClient* client = it->first;
    if (umockdev_ioctl_client_get_connected(client)) {
      ++it;
      continue;
    }
    for (const auto& channel : channels) {
      if (channel->claimed_by == client) {
        channel->claimed_by = nullptr;
        channel->driver = DRIVER_NONE;
      }
      std::erase_if(channel->in_urbs,
                    [client](const std::unique_ptr<Urb>& urb) { return urb->client == client; });
    }
    it->second.reapable.clear();
    it = clients.erase(it);
    g_object_unref(client);
  }
}

Channel* EmulatedFtdi::State::channel_of(unsigned interface_number) {
  return interface_number < channels.size() ? channels[interface_number].get() : nullptr;
}

void EmulatedFtdi::State::get_capabilities(UMockdevIoctlClient* client) {
  UMockdevIoctlData* data =
      umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(uint32_t), nullptr);
  if (data == nullptr) return complete(client, -1, EFAULT);
  const uint32_t capabilities = USBFS_CAPABILITIES;
  std::memcpy(data->data, &capabilities, sizeof capabilities);
  g_object_unref(data);
  complete(client, 0, 0);
}

void EmulatedFtdi::State::get_driver(UMockdevIoctlClient* client) {
  UMockdevIoctlData* data = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0,
                                                        sizeof(usbdevfs_getdriver), nullptr);
  if (data == nullptr) return complete(client, -1, EFAULT);
  auto* request = reinterpret_cast<usbdevfs_getdriver*>(data->data);
  const Channel* channel = channel_of(request->interface);
  int error = 0;
  if (channel == nullptr) {
    error = EINVAL;
  } else if (*channel->driver == '\0') {
    error = ENODATA;
  } else {
    std::snprintf(request->driver, sizeof request->driver, "%s", channel->driver);
  }
  g_object_unref(data);
  complete(client, error == 0 ? 0 : -1, error);
}

// USBDEVFS_IOCTL: detaching (USBDEVFS_DISCONNECT) or attaching
// (USBDEVFS_CONNECT) the kernel driver of an interface.
void EmulatedFtdi::State::driver_ioctl(UMockdevIoctlClient* client) {
  UMockdevIoctlData* data =
      umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(usbdevfs_ioctl), nullptr);
  if (data == nullptr) return complete(client, -1, EFAULT);
  const usbdevfs_ioctl request = *reinterpret_cast<usbdevfs_ioctl*>(data->data);
  g_object_unref(data);
  Channel* channel = request.ifno < 0 ? nullptr : channel_of(static_cast<unsigned>(request.ifno));
  if (channel == nullptr) return complete(client, -1, EINVAL);
  if (static_cast<unsigned long>(request.ioctl_code) == USBDEVFS_DISCONNECT) {
    // The kernel unbinds whatever driver has the interface, usbfs included.
    if (*channel->driver == '\0') return complete(client, -1, ENODATA);
    channel->driver = DRIVER_NONE;
    channel->claimed_by = nullptr;
    return complete(client, 0, 0);
  }
  if (static_cast<unsigned long>(request.ioctl_code) == USBDEVFS_CONNECT) {
    if (*channel->driver == '\0') channel->driver = DRIVER_FTDI_SIO;
    return complete(client, 0, 0);
  }
  unexpected.push_back("USBDEVFS_IOCTL code " + hex_word(static_cast<unsigned>(request.ioctl_code)));
  complete(client, -1, ENOTTY);
}

// 0, or the errno of a claim of the channel's interface by this client.
int EmulatedFtdi::State::claim_interface(UMockdevIoctlClient* client, Channel& channel) {
  if (channel.claimed_by == client) return 0;
  // Any driver, another program's usbfs claim among them, keeps the interface.
  if (*channel.driver != '\0') return EBUSY;
  if (channel.faults.busy_claims != 0) {
    --channel.faults.busy_claims;
    return EBUSY;
  }
  channel.driver = DRIVER_USBFS;
  channel.claimed_by = client;
  ++channel.record.claims;
  return 0;
}

void EmulatedFtdi::State::claim(UMockdevIoctlClient* client, bool release) {
  UMockdevIoctlData* data =
      umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(unsigned), nullptr);
  if (data == nullptr) return complete(client, -1, EFAULT);
  unsigned number = 0;
  std::memcpy(&number, data->data, sizeof number);
  g_object_unref(data);
  client_state(client);
  Channel* channel = channel_of(number);
  if (channel == nullptr) return complete(client, -1, ENOENT);
  if (!release) {
    const int error = claim_interface(client, *channel);
    return complete(client, error == 0 ? 0 : -1, error);
  }
  if (channel->claimed_by != client) return complete(client, -1, EINVAL);
  channel->claimed_by = nullptr;
  channel->driver = DRIVER_NONE;
  complete(client, 0, 0);
}

void EmulatedFtdi::State::submit(UMockdevIoctlClient* client) {
  client_state(client);
  UMockdevIoctlData* data =
      umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(usbdevfs_urb), nullptr);
  if (data == nullptr) return complete(client, -1, EFAULT);
  auto urb = std::make_unique<Urb>(client, data);
  usbdevfs_urb& header = urb->header();
  if (header.buffer_length < 0) return complete(client, -1, EINVAL);
  if (header.buffer_length > 0) {
    UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(
        data, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(header.buffer_length), nullptr);
    if (buffer == nullptr) return complete(client, -1, EFAULT);
    // The URB's data keeps its buffer alive.
    urb->buffer = buffer->data;
    g_object_unref(buffer);
  }
  header.actual_length = 0;
  header.status = 0;

  if (header.type == USBDEVFS_URB_TYPE_CONTROL && header.endpoint == 0) {
    if (static_cast<size_t>(header.buffer_length) < SETUP_PACKET_SIZE) return complete(client, -1, EINVAL);
    control(*urb);
    const int status = urb->header().status;
    finish(std::move(urb), status);
    return complete(client, 0, 0);
  }

  const uint8_t endpoint = header.endpoint;
  const bool in = (endpoint & 0x80) != 0;
  // IN endpoints 0x81, 0x83, ... and OUT endpoints 0x02, 0x04, ... by channel.
  const unsigned number = in ? (endpoint & 0x7F) : endpoint;
  const unsigned index = in ? (number - 1) / 2 : (number - 2) / 2;
  Channel* channel = header.type == USBDEVFS_URB_TYPE_BULK && number != 0 ? channel_of(index) : nullptr;
  if (channel == nullptr || endpoint != (in ? in_endpoint(index) : out_endpoint(index))) {
    unexpected.push_back("URB type " + std::to_string(header.type) + " on endpoint " + hex_byte(endpoint));
    return complete(client, -1, ENOENT);
  }
  // As the kernel does, an endpoint of an interface nobody claimed claims it.
  const int error = claim_interface(client, *channel);
  if (error != 0) return complete(client, -1, error);
  urb->channel = index;
  urb->submitted_us = now_us();
  if (in) {
    bulk_in(std::move(urb), *channel);
  } else {
    bulk_out(std::move(urb), *channel);
    // An unplug as the URB arrived fails the submission itself.
    if (unplugged) return complete(client, -1, ENODEV);
  }
  complete(client, 0, 0);
}

// A client that reaps and finds nothing is waiting for its URBs: when the
// chip's latency timer is to end one of them, the clock is asked to pass
// until then (at once in virtual time), and the reap looks again.
void EmulatedFtdi::State::reap(UMockdevIoctlClient* client) {
  std::unique_lock guard(lock);
  if (hand_back(client)) return;
  const int64_t awaited = awaited_us(client);
  if (awaited >= 0) {
    // Alarms take the lock as they ring.
    guard.unlock();
    clock->wait_until(plugged_us + awaited);
    guard.lock();
    if (hand_back(client)) return;
  }
  complete(client, -1, unplugged ? ENODEV : EAGAIN);
}

// Completes the reap with the oldest completed URB of the client, if it has
// one: writing its address through the argument lets umockdev copy the URB,
// and its data, back too.
bool EmulatedFtdi::State::hand_back(UMockdevIoctlClient* client) {
  auto found = clients.find(client);
  if (found == clients.end() || found->second.reapable.empty()) return false;
  UMockdevIoctlData* pointer =
      umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void*), nullptr);
  if (pointer == nullptr) {
    complete(client, -1, EFAULT);
    return true;
  }
  std::unique_ptr<Urb> urb = std::move(found->second.reapable.front());
  found->second.reapable.pop_front();
  if (urb->header().type == USBDEVFS_URB_TYPE_BULK && !(urb->header().endpoint & 0x80) &&
      urb->channel < channels.size() && channels[urb->channel]->unreaped_outs > 0)
    --channels[urb->channel]->unreaped_outs;
  umockdev_ioctl_data_set_ptr(pointer, 0, urb->data);
  g_object_unref(pointer);
  complete(client, 0, 0);
  return true;
}

// The earliest time since the plug-in at which an alarm is to end an IN URB
// of the client, or -1 when none is set.
int64_t EmulatedFtdi::State::awaited_us(UMockdevIoctlClient* client) const {
  int64_t earliest = -1;
  for (const auto& channel : channels) {
    if (channel->alarm_us < 0) continue;
    const bool waits =
        std::any_of(channel->in_urbs.begin(), channel->in_urbs.end(),
                    [client](const std::unique_ptr<Urb>& urb) { return urb->client == client; });
    if (waits && (earliest < 0 || channel->alarm_us < earliest)) earliest = channel->alarm_us;
  }
  return earliest;
}

// DISCARDURB names the URB by its address in the client.
void EmulatedFtdi::State::discard(UMockdevIoctlClient* client) {
  gulong address = 0;
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  std::memcpy(&address, arg->data, std::min(sizeof address, static_cast<size_t>(arg->data_len)));
  for (const auto& channel : channels) {
    UrbQueue& queue = channel->in_urbs;
    const auto found = std::find_if(queue.begin(), queue.end(), [&](const std::unique_ptr<Urb>& urb) {
      return urb->client == client && urb->data->client_addr == address;
    });
    if (found == queue.end()) continue;
    std::unique_ptr<Urb> urb = std::move(*found);
    queue.erase(found);
    ++channel->record.discarded_urbs;
    finish(std::move(urb), -ENOENT);
    return complete(client, 0, 0);
  }
  // Completed already, or never submitted.
  complete(client, -1, EINVAL);
}

void EmulatedFtdi::State::finish(std::unique_ptr<Urb> urb, int status) {
  urb->header().status = status;
  const auto found = clients.find(urb->client);
  if (found != clients.end()) found->second.reapable.push_back(std::move(urb));
}

// --- control transfers ------------------------------------------------------

void EmulatedFtdi::State::control(Urb& urb) {
  const uint8_t* setup = urb.buffer;
  uint8_t* data = urb.buffer + SETUP_PACKET_SIZE;
  // wLength is little-endian in bytes 6 and 7 of the setup packet.
  const size_t asked = static_cast<size_t>(setup[6] | setup[7] << 8);
  const size_t room = std::min(asked, static_cast<size_t>(urb.header().buffer_length) - SETUP_PACKET_SIZE);
  size_t length = 0;
  int status = 0;
  switch (setup[0] & REQUEST_TYPE_MASK) {
    case REQUEST_TYPE_STANDARD: status = standard_request(setup, data, room, length); break;
    case REQUEST_TYPE_VENDOR: status = vendor_request(setup, data, room, length); break;
    default: status = -EPIPE; break;
  }
  // An OUT request's data stage is taken whole.
  if (status == 0 && !(setup[0] & REQUEST_DIRECTION_IN)) length = room;
  urb.header().actual_length = static_cast<int>(length);
  urb.header().status = status;
}

int EmulatedFtdi::State::standard_request(const uint8_t* setup, uint8_t* data, size_t room, size_t& length) {
  const uint8_t request = setup[1];
  const uint8_t index = setup[2];
  const uint8_t type = setup[3];
  std::vector<uint8_t> reply;
  if (setup[0] == REQUEST_DIRECTION_IN && request == STANDARD_GET_DESCRIPTOR) {
    if (type == DESCRIPTOR_TYPE_DEVICE) reply = device_descriptor(device);
    if (type == DESCRIPTOR_TYPE_CONFIGURATION && index == 0) reply = configuration_descriptor(*device.chip);
    if (type == DESCRIPTOR_TYPE_STRING) {
      if (index == 0) reply = language_descriptor();
      if (index == STRING_MANUFACTURER) reply = string_descriptor(device.manufacturer);
      if (index == STRING_PRODUCT) reply = string_descriptor(product_of(device));
      if (index == STRING_SERIAL && !device.serial.empty()) reply = string_descriptor(device.serial);
    }
    // A descriptor the device does not have stalls the request.
    if (reply.empty()) return -EPIPE;
  } else if (setup[0] == REQUEST_DIRECTION_IN && request == STANDARD_GET_STATUS) {
    reply = {0x00, 0x00};
  } else if (setup[0] == REQUEST_DIRECTION_IN && request == STANDARD_GET_CONFIGURATION) {
    reply = {0x01};
  } else {
    char line[64];
    std::snprintf(line, sizeof line, "standard request %02x %02x", setup[0], request);
    unexpected.emplace_back(line);
    return -EPIPE;
  }
  length = std::min(reply.size(), room);
  std::copy_n(reply.begin(), length, data);
  return 0;
}

int EmulatedFtdi::State::vendor_request(const uint8_t* setup, uint8_t* data, size_t room, size_t& length) {
  const uint8_t request = setup[1];
  const auto value = static_cast<uint16_t>(setup[2] | setup[3] << 8);
  // The low byte of wIndex names the channel from 1; single-channel chips
  // take 0 as well.
  const unsigned channel_number = setup[4] == 0 ? 1 : setup[4];
  Channel* channel = channel_of(channel_number - 1);
  if (channel == nullptr) {
    unexpected.push_back("vendor request " + hex_byte(request) + " to channel " +
                         std::to_string(channel_number));
    return -EPIPE;
  }
  std::vector<std::string>& requests = channel->record.requests;
  std::vector<uint8_t> reply;
  switch (request) {
    case SIO_RESET:
      if (value != SIO_RESET_SIO && value != SIO_RESET_FROM_HOST && value != SIO_RESET_TO_HOST) return -EPIPE;
      requests.push_back("reset " + std::to_string(value));
      // The engine takes the host's bytes in as they come, holding nothing
      // of them but a command's first bytes, so only what waits to go to the
      // host is emptied.
      if (value == SIO_RESET_SIO || value == SIO_RESET_TO_HOST) {
        channel->fifo.clear();
        channel->flush_until = channel->sent = channel->made;
        if (channel->mpsse) channel->mpsse->discard_replies();
      }
      break;
    case SIO_SET_MODEM_CTRL: requests.push_back("modem " + hex_word(value)); break;
    case SIO_SET_FLOW_CTRL: requests.push_back("flow " + hex_word(setup[5])); break;
    case SIO_SET_BAUDRATE: requests.push_back("baud " + hex_word(value)); break;
    case SIO_SET_DATA: requests.push_back("data " + hex_word(value)); break;
    case SIO_SET_EVENT_CHAR: requests.push_back("event char " + hex_word(value)); break;
    case SIO_SET_ERROR_CHAR: requests.push_back("error char " + hex_word(value)); break;
    case SIO_SET_LATENCY_TIMER:
      requests.push_back("latency " + std::to_string(value & 0xFF));
      channel->latency_ms = static_cast<uint8_t>(value & 0xFF);
      channel->record.latency_ms = channel->latency_ms;
      serve_in(*channel);
      break;
    case SIO_GET_LATENCY_TIMER:
      requests.emplace_back("get latency");
      reply = {channel->latency_ms};
      break;
    case SIO_SET_BITMODE: {
      // wValue carries the mode in its high byte and the pin mask in its low.
      const auto mode = static_cast<uint8_t>(value >> 8);
      const auto mask = static_cast<uint8_t>(value & 0xFF);
      requests.push_back("bit mode " + hex_byte(mode) + " mask " + hex_byte(mask));
      channel->record.bit_mode = mode;
      channel->record.bit_mask = mask;
      if (channel->mpsse) {
        if (mode == BIT_MODE_MPSSE) {
          channel->mpsse->enter();
          const std::vector<uint8_t>& leftover = channel->faults.leftover_reply;
          channel->fifo.insert(channel->fifo.end(), leftover.begin(), leftover.end());
          channel->made += leftover.size();
        } else if (channel->mpsse->active()) {
          channel->mpsse->leave(mode == BIT_MODE_RESET);
        }
      }
      break;
    }
    case SIO_READ_PINS:
      requests.emplace_back("read pins");
      reply = {channel->mpsse ? channel->mpsse->low_levels() : uint8_t{0}};
      break;
    case SIO_POLL_MODEM_STATUS:
      requests.emplace_back("poll modem status");
      reply = {MODEM_STATUS, LINE_STATUS};
      break;
    case SIO_READ_EEPROM:
      requests.push_back("read eeprom " + hex_word(static_cast<unsigned>(setup[4] | setup[5] << 8)));
      reply = {EEPROM_BLANK_WORD & 0xFF, EEPROM_BLANK_WORD >> 8};
      break;
    default:
      unexpected.push_back("vendor request " + hex_byte(request) + " value " + hex_word(value));
      requests.push_back("request " + hex_byte(request) + " " + hex_word(value));
      break;
  }
  length = std::min(reply.size(), room);
  std::copy_n(reply.begin(), length, data);
  return 0;
}

// --- bulk transfers ---------------------------------------------------------

void EmulatedFtdi::State::bulk_out(std::unique_ptr<Urb> urb, Channel& channel) {
  const unsigned number = ++channel.record.out_urbs;
  const ChannelFaults& faults = channel.faults;
  if (number == faults.unplug_at) return unplug_now();
  ++channel.unreaped_outs;
  if (number == faults.fail_out_urb) return finish(std::move(urb), -EPROTO);

  const size_t count = static_cast<size_t>(urb->header().buffer_length);
  const size_t before = channel.fifo.size();
  feed(channel, urb->buffer, count);
  channel.record.out_ends.push_back(channel.record.out.size());
  urb->header().actual_length = static_cast<int>(count);
  if (number == faults.cut_reply_of && channel.fifo.size() > before + faults.cut_reply_to) {
    const size_t lost = channel.fifo.size() - (before + faults.cut_reply_to);
    channel.fifo.resize(before + faults.cut_reply_to);
    channel.made -= lost;
    channel.flush_until = std::min(channel.flush_until, channel.made);
  }
  if (number == faults.extra_reply_of) {
    channel.fifo.insert(channel.fifo.end(), faults.extra_reply.begin(), faults.extra_reply.end());
    channel.made += faults.extra_reply.size();
  }
  if (number == faults.silent_after) channel.silent = true;
  if (number == faults.fail_reading_after) channel.fail_next_read = true;
  if (number == faults.unplug_reading_after) channel.unplug_on_next_read = true;
  finish(std::move(urb), 0);
  serve_in(channel);
}

// The chip's OUT bytes go to the MPSSE engine. 0x87 (send immediate) is a
// command only where a command starts, which is where the engine has no
// command under way: there it asks for every reply made so far.
void EmulatedFtdi::State::feed(Channel& channel, const uint8_t* bytes, size_t count) {
  ChannelRecord& record = channel.record;
  record.out.insert(record.out.end(), bytes, bytes + count);
  // Outside MPSSE mode the bytes go out of the serial port, to nothing.
  if (!channel.mpsse) return;
  sim::Mpsse& mpsse = *channel.mpsse;
  const size_t first = record.out.size() - count;
  size_t at = 0;
  while (at < count) {
    const uint8_t* end = bytes + count;
    const uint8_t* mark = std::find(bytes + at, end, sim::MPSSE_SEND_IMMEDIATE);
    // Up to the next 0x87, or to the end: the engine stops taking bytes only
    // while its replies pile up, and they are collected as it goes.
    const size_t stretch = static_cast<size_t>(mark - bytes) - at;
    for (size_t done = 0; done < stretch;) {
      done += mpsse.write(bytes + at + done, stretch - done);
      collect_replies(channel);
    }
    at += stretch;
    if (at == count) break;
    const bool command = mpsse.pending_command() == 0;
    while (mpsse.write(bytes + at, 1) == 0) collect_replies(channel);
    collect_replies(channel);
    if (command && mpsse.active()) {
      channel.flush_until = channel.made;
      record.send_immediates.push_back(first + at);
    }
    ++at;
  }
}

void EmulatedFtdi::State::collect_replies(Channel& channel) {
  uint8_t bytes[4096];
  for (size_t n; (n = channel.mpsse->read(bytes, sizeof bytes)) != 0;) {
    channel.fifo.insert(channel.fifo.end(), bytes, bytes + n);
    channel.made += n;
  }
}

void EmulatedFtdi::State::bulk_in(std::unique_ptr<Urb> urb, Channel& channel) {
  ++channel.record.in_urbs;
  channel.record.in_urb_after_outs.push_back(channel.record.out_urbs);
  channel.record.in_urb_with_out.push_back(channel.unreaped_outs > 0);
  if (channel.fail_next_read) {
    channel.fail_next_read = false;
    return finish(std::move(urb), -EPROTO);
  }
  channel.in_urbs.push_back(std::move(urb));
  if (channel.unplug_on_next_read) return unplug_now();
  serve_in(channel);
}

// Sends IN packets into the waiting URBs while the chip has a reason to: a
// packet's worth of data, a send-immediate not yet answered, or the latency
// timer run out since the last packet (then even with no data: the status
// bytes alone). A packet shorter than the endpoint's size ends its URB, as
// does a buffer with no room for another.
void EmulatedFtdi::State::serve_in(Channel& channel) {
  const size_t packet_size = device.chip->bulk_packet_size;
  const size_t packet_data = packet_size - STATUS_BYTES;
  const int64_t latency_us = int64_t{std::max<uint8_t>(channel.latency_ms, 1)} * 1000;
  while (!channel.in_urbs.empty() && !channel.silent && !unplugged) {
    Urb& urb = *channel.in_urbs.front();
    if (!umockdev_ioctl_client_get_connected(urb.client)) {
      channel.in_urbs.pop_front();
      continue;
    }
    const int64_t now = now_us();
    const int64_t expiry = channel.last_packet_us + latency_us;
    PacketReason reason = PacketReason::Latency;
    if (channel.fifo.size() >= packet_data) {
      reason = PacketReason::Full;
    } else if (channel.sent < channel.flush_until) {
      reason = PacketReason::SendImmediate;
    } else if (now < expiry) {
      return set_alarm(channel, expiry);
    }
    if (urb.room() < STATUS_BYTES) {
      std::unique_ptr<Urb> full = std::move(channel.in_urbs.front());
      channel.in_urbs.pop_front();
      finish(std::move(full), -EOVERFLOW);
      continue;
    }
    const size_t n = std::min({channel.fifo.size(), packet_data, urb.room() - STATUS_BYTES});
    uint8_t* out = urb.buffer + urb.header().actual_length;
    out[0] = MODEM_STATUS;
    out[1] = LINE_STATUS;
    std::copy_n(channel.fifo.begin(), n, out + STATUS_BYTES);
    ChannelRecord& record = channel.record;
    record.in.insert(record.in.end(), channel.fifo.begin(),
                     channel.fifo.begin() + static_cast<std::ptrdiff_t>(n));
    record.packets.push_back({now, now - urb.submitted_us, n, reason});
    channel.fifo.erase(channel.fifo.begin(), channel.fifo.begin() + static_cast<std::ptrdiff_t>(n));
    channel.sent += n;
    channel.last_packet_us = now;
    urb.header().actual_length += static_cast<int>(STATUS_BYTES + n);
    if (STATUS_BYTES + n < packet_size || urb.room() < packet_size) {
      std::unique_ptr<Urb> done = std::move(channel.in_urbs.front());
      channel.in_urbs.pop_front();
      finish(std::move(done), 0);
    }
  }
  clear_alarm(channel);
}

// ready_us counts from the plug-in.
void EmulatedFtdi::State::set_alarm(Channel& channel, int64_t ready_us) {
  if (!channel.alarm) {
    Channel* target = &channel;
    channel.alarm = clock->alarm([this, target] {
      const std::lock_guard guard(lock);
      target->alarm_us = -1;
      serve_in(*target);
    });
  }
  channel.alarm->set(plugged_us + ready_us);
  channel.alarm_us = ready_us;
}

void EmulatedFtdi::State::clear_alarm(Channel& channel) {
  if (channel.alarm) channel.alarm->clear();
  channel.alarm_us = -1;
}

// --- unplugging -------------------------------------------------------------

void EmulatedFtdi::State::unplug_now() {
  if (unplugged) return;
  unplugged = true;
  for (const auto& channel : channels) {
    while (!channel->in_urbs.empty()) {
      std::unique_ptr<Urb> urb = std::move(channel->in_urbs.front());
      channel->in_urbs.pop_front();
      finish(std::move(urb), -ESHUTDOWN);
    }
    clear_alarm(*channel);
  }
  if (unplug_records) unplug_records();
}

}  // namespace usb_emulation
