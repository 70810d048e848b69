// An FTDI chip at the USB level, for umockdev: it answers the usbfs ioctls of
// its device node as the kernel and the chip would. Control requests (the
// descriptors, FTDI's vendor requests), claims and drivers of interfaces,
// and bulk URBs: OUT bytes go to the channel's MPSSE engine; IN data goes to
// the host in packets that each start with the two modem-status bytes, sent
// when a packet fills, on send-immediate, or when the latency timer runs out.
// Behind each MPSSE channel are the project's simulated MPSSE engine and JTAG
// chain (platform/sim). Its time is the testbed's clock (testbed_clock.h):
// in virtual time, a client that waits for the latency timer gets its packet
// at once, stamped with the exact time the timer ran out.
//
// The ioctls are served on umockdev's worker thread; alarms ring there too.
// Everything a test reads is taken under a lock, so it may look at any time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/usb/ftdi_chip.h"
#include "tests/usb/testbed_clock.h"

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace usb_emulation {

// Why the chip sent an IN packet.
enum class PacketReason {
  Full,           // a packet's worth of data was waiting
  SendImmediate,  // the host asked with 0x87 for what it had
  Latency,        // the latency timer ran out since the last packet
};

// Times on the testbed's clock.
struct InPacket {
  int64_t time_us = 0;  // since the device was plugged in
  int64_t wait_us = 0;  // since the host submitted the IN URB that took it
  size_t payload = 0;   // bytes after the two status bytes
  PacketReason reason = PacketReason::Latency;
};

// What one channel went through.
struct ChannelRecord {
  std::vector<uint8_t> out;             // every byte the chip took from bulk OUT, in order
  std::vector<size_t> out_ends;         // where in `out` each OUT URB's bytes end
  std::vector<uint8_t> in;              // every data byte it sent in IN packets, in order
  std::vector<size_t> send_immediates;  // where in `out` the send-immediate commands stand
  std::vector<InPacket> packets;
  // The vendor requests to this channel, in order: "reset 0", "baud 0x4138",
  // "latency 2", "get latency", "bit mode 0x02 mask 0x0b", ...
  std::vector<std::string> requests;
  unsigned out_urbs = 0;
  unsigned in_urbs = 0;
  // For each IN URB, in order: how many OUT URBs the chip had taken when it
  // came, and whether the host had not yet reaped the last of them, so that
  // the IN was under way with that OUT.
  std::vector<unsigned> in_urb_after_outs;
  std::vector<bool> in_urb_with_out;
  // IN URBs the host took back before the chip ended them, as libusb does
  // when a transfer's time-out runs out.
  unsigned discarded_urbs = 0;
  unsigned claims = 0;  // successful claims of the interface by any client
  std::string driver;   // the driver the interface has now: "ftdi_sio", "usbfs" or none
  uint8_t latency_ms = 0;
  uint8_t bit_mode = 0;
  uint8_t bit_mask = 0;
  // From the MPSSE engine: every level set on the high byte, and the low byte now.
  std::vector<uint8_t> high_byte_history;
  uint8_t low_directions = 0;
  // Each TAP's state, by its standard name.
  std::vector<std::string> tap_states;
};

class EmulatedFtdi {
 public:
  // The chip runs on clock, which must outlive it. unplug_records takes the
  // device out of sysfs as an unplug does (the "remove" event first, then
  // the interfaces, then the device).
  EmulatedFtdi(UsbDevice device, TestbedClock& clock, std::function<void()> unplug_records);
  ~EmulatedFtdi();
  EmulatedFtdi(const EmulatedFtdi&) = delete;
  EmulatedFtdi& operator=(const EmulatedFtdi&) = delete;

  // The umockdev handler to attach to the device node.
  UMockdevIoctlBase* handler() const;
  const UsbDevice& device() const;

  ChannelRecord channel(unsigned index) const;
  // Ioctls and control requests the emulator does not serve, one line each.
  std::vector<std::string> unexpected() const;
  bool unplugged() const;

  // Unplugs the device now: URBs under way end with -ESHUTDOWN, every later
  // ioctl of its clients fails with ENODEV (reaping returns what completed
  // first), and the device leaves sysfs. Does nothing the second time.
  void unplug();

  // The emulator's workings, in emulated_ftdi.cpp.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace usb_emulation
