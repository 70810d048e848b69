// The USB descriptors of emulated devices, byte for byte as a device reports
// them on its control endpoint and as sysfs shows them in "descriptors".
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tests/usb/ftdi_chip.h"

namespace usb_emulation {

// String descriptor indexes of an FTDI chip.
constexpr uint8_t STRING_MANUFACTURER = 1;
constexpr uint8_t STRING_PRODUCT = 2;
constexpr uint8_t STRING_SERIAL = 3;

// The bulk endpoints of a channel: channel A has IN 0x81 and OUT 0x02, each
// later channel the next pair.
uint8_t in_endpoint(unsigned channel);
uint8_t out_endpoint(unsigned channel);

// The device descriptor (18 bytes) of an FTDI device.
std::vector<uint8_t> device_descriptor(const UsbDevice& device);
// Its one configuration: the configuration descriptor followed by each
// interface with its IN and OUT bulk endpoints.
std::vector<uint8_t> configuration_descriptor(const ChipKind& chip);
// What sysfs shows as "descriptors": the device descriptor, then the configuration.
std::vector<uint8_t> sysfs_descriptors(const UsbDevice& device);

// String descriptor 0: the one language, US English.
std::vector<uint8_t> language_descriptor();
// A string descriptor of ASCII text (UTF-16LE), at most 126 characters.
std::vector<uint8_t> string_descriptor(std::string_view text);

// A USB 2.0 hub's "descriptors", a root hub's (the host controller's) when
// root is set, with the ports it has.
std::vector<uint8_t> hub_descriptors(bool root, UsbSpeed speed);

}  // namespace usb_emulation
