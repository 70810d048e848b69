// FTDI chips as USB devices, described as data: the kinds of chip the
// emulator knows, and one emulated device of a kind at a place on the bus,
// with the chain behind its MPSSE channels and the faults it is to show.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/sim.h"

namespace usb_emulation {

enum class UsbSpeed { Full, High };

// What tells one kind of chip from another on USB.
struct ChipKind {
  const char* name;
  uint16_t product_id;
  uint16_t bcd_device;      // the release number that libftdi1 tells the chips apart by
  unsigned channels;        // USB interfaces, one per channel A, B, ...
  unsigned mpsse_channels;  // the first channels have an MPSSE engine, the rest are serial only
  bool h_series;            // its MPSSE knows the H-series commands (divide-by-5)
  UsbSpeed speed;
  uint16_t bulk_packet_size;    // wMaxPacketSize of every bulk endpoint
  uint8_t control_packet_size;  // bMaxPacketSize0
  const char* blank_product;    // the product string of a chip with a blank EEPROM
  uint8_t max_power_2ma;        // bMaxPower, in units of 2 mA
};

constexpr uint16_t FTDI_VENDOR_ID = 0x0403;

constexpr ChipKind FT2232H = {
    .name = "FT2232H",
    .product_id = 0x6010,
    .bcd_device = 0x0700,
    .channels = 2,
    .mpsse_channels = 2,
    .h_series = true,
    .speed = UsbSpeed::High,
    .bulk_packet_size = 512,
    .control_packet_size = 64,
    .blank_product = "Dual RS232-HS",
    .max_power_2ma = 0x32,
};
constexpr ChipKind FT232H = {
    .name = "FT232H",
    .product_id = 0x6014,
    .bcd_device = 0x0900,
    .channels = 1,
    .mpsse_channels = 1,
    .h_series = true,
    .speed = UsbSpeed::High,
    .bulk_packet_size = 512,
    .control_packet_size = 64,
    .blank_product = "Single RS232-HS",
    .max_power_2ma = 0x32,
};
// C and D are serial ports with bit-bang modes only.
constexpr ChipKind FT4232H = {
    .name = "FT4232H",
    .product_id = 0x6011,
    .bcd_device = 0x0800,
    .channels = 4,
    .mpsse_channels = 2,
    .h_series = true,
    .speed = UsbSpeed::High,
    .bulk_packet_size = 512,
    .control_packet_size = 64,
    .blank_product = "Quad RS232-HS",
    .max_power_2ma = 0x32,
};
// A full-speed chip with an MPSSE on A only and without the H-series commands.
constexpr ChipKind FT2232D = {
    .name = "FT2232D",
    .product_id = 0x6010,
    .bcd_device = 0x0500,
    .channels = 2,
    .mpsse_channels = 1,
    .h_series = false,
    .speed = UsbSpeed::Full,
    .bulk_packet_size = 64,
    .control_packet_size = 8,
    .blank_product = "Dual RS232",
    .max_power_2ma = 0x2D,
};

// A single-channel serial chip without an MPSSE engine (bit-bang modes only).
constexpr ChipKind FT232R = {
    .name = "FT232R",
    .product_id = 0x6001,
    .bcd_device = 0x0600,
    .channels = 1,
    .mpsse_channels = 0,
    .h_series = false,
    .speed = UsbSpeed::Full,
    .bulk_packet_size = 64,
    .control_packet_size = 8,
    .blank_product = "FT232R USB UART",
    .max_power_2ma = 0x2D,
};

// The kinds of chip with an MPSSE engine by the names the testbed's programs
// give them (--chip ft2232h, ft232h, ft4232h, ft2232d); nullptr for any other.
inline const ChipKind* chip_named(const char* name) {
  const std::pair<const char*, const ChipKind*> kinds[] = {
      {"ft2232h", &FT2232H}, {"ft232h", &FT232H}, {"ft4232h", &FT4232H}, {"ft2232d", &FT2232D}};
  for (const auto& [option, chip] : kinds)
    if (std::string(option) == name) return chip;
  return nullptr;
}

// What goes wrong on one channel. OUT URBs are counted from 1 on the channel,
// and each FT_Write that selvor makes is one of them. 0 means never.
struct ChannelFaults {
  // Another program has claimed the interface: claims fail with EBUSY, and
  // the kernel names "usbfs" as its driver.
  bool held = false;
  // The first this many claims fail with EBUSY, as while another program
  // holds the interface for a moment (another selvor probing its listing).
  unsigned busy_claims = 0;
  // This OUT URB ends in a transmission error (-EPROTO); the chip takes none of it.
  unsigned fail_out_urb = 0;
  // The first IN URB after this OUT URB ends in a transmission error.
  unsigned fail_reading_after = 0;
  // The chip answers this OUT URB with only its first cut_reply_to reply bytes.
  unsigned cut_reply_of = 0;
  size_t cut_reply_to = 0;
  // The chip answers this OUT URB with these bytes after the reply its
  // commands owe: a reply longer than asked for.
  unsigned extra_reply_of = 0;
  std::vector<uint8_t> extra_reply{};
  // Bytes waiting for the host when it sets MPSSE mode, past the reset of
  // the open: the reply to a command that an earlier run, cut off, never read.
  std::vector<uint8_t> leftover_reply{};
  // After this OUT URB the chip sends no IN packet at all, not even the
  // status bytes: it still takes OUT bytes, but never answers.
  unsigned silent_after = 0;
  // The device is unplugged as this OUT URB arrives: none of it reaches the chip.
  unsigned unplug_at = 0;
  // The device is unplugged when the host next waits for data after this OUT URB.
  unsigned unplug_reading_after = 0;
};

constexpr size_t MAX_CHANNELS = 4;

// One emulated device: a chip at a place on the bus with its strings. Every
// MPSSE channel drives its own copy of `chain`.
struct UsbDevice {
  const ChipKind* chip = &FT2232H;
  // The IDs the device reports; 0 for the chip's own. Adapters made with an
  // FTDI chip often have an EEPROM that gives them IDs of their own.
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint8_t bus = 1;
  std::vector<uint8_t> ports = {1};  // from the root hub down; hubs on the way are made as needed
  std::string manufacturer = "FTDI";
  std::string serial = "FT000001";  // empty: the device has no serial number string
  std::string product;              // empty: the chip's blank_product
  std::vector<sim::TapConfig> chain = sim::default_chain();
  bool idle_tdo = true;  // what TDO reads while no TAP drives it
  // The driver bound to each interface at plug-in: the kernel's ftdi_sio
  // binds to every FTDI interface, and libftdi1 detaches it on open.
  bool ftdi_sio_bound = true;
  // Access for programs that do not run as root: 0600 makes the device
  // node unreadable to them, as without a udev rule.
  unsigned node_mode = 0666;
  std::array<ChannelFaults, MAX_CHANNELS> faults{};
};

// The product string and IDs the device reports.
inline std::string product_of(const UsbDevice& device) {
  return device.product.empty() ? device.chip->blank_product : device.product;
}
inline uint16_t vendor_id_of(const UsbDevice& device) {
  return device.vendor_id != 0 ? device.vendor_id : FTDI_VENDOR_ID;
}
inline uint16_t product_id_of(const UsbDevice& device) {
  return device.product_id != 0 ? device.product_id : device.chip->product_id;
}

}  // namespace usb_emulation
