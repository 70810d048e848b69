#include "tests/usb/usb_descriptors.h"

#include <algorithm>
#include <array>

namespace usb_emulation {

namespace {

constexpr uint8_t DESCRIPTOR_DEVICE = 1;
constexpr uint8_t DESCRIPTOR_CONFIGURATION = 2;
constexpr uint8_t DESCRIPTOR_STRING = 3;
constexpr uint8_t DESCRIPTOR_INTERFACE = 4;
constexpr uint8_t DESCRIPTOR_ENDPOINT = 5;

constexpr uint8_t DEVICE_DESCRIPTOR_SIZE = 18;
constexpr uint8_t CONFIGURATION_DESCRIPTOR_SIZE = 9;
constexpr uint8_t INTERFACE_DESCRIPTOR_SIZE = 9;
constexpr uint8_t ENDPOINT_DESCRIPTOR_SIZE = 7;

constexpr uint16_t USB_2_0 = 0x0200;
constexpr uint8_t CLASS_PER_INTERFACE = 0x00;
constexpr uint8_t CLASS_HUB = 0x09;
constexpr uint8_t CLASS_VENDOR = 0xFF;
constexpr uint8_t ENDPOINT_BULK = 0x02;
constexpr uint8_t ENDPOINT_INTERRUPT = 0x03;
// Bit 7 is reserved and set; bit 6 would say self-powered.
constexpr uint8_t ATTRIBUTES_BUS_POWERED = 0x80;
constexpr uint8_t ATTRIBUTES_SELF_POWERED = 0xE0;
constexpr uint16_t LANGUAGE_US_ENGLISH = 0x0409;
constexpr size_t STRING_MAX_CHARACTERS = 126;

// The Linux Foundation's IDs name the root hub of every host controller; the
// external hub is a common four-port USB 2.0 hub.
constexpr uint16_t ROOT_HUB_VENDOR = 0x1D6B;
constexpr uint16_t ROOT_HUB_PRODUCT = 0x0002;
constexpr uint16_t HUB_VENDOR = 0x0424;
constexpr uint16_t HUB_PRODUCT = 0x2514;

// USB numbers are little-endian: the low byte first.
void put_word(std::vector<uint8_t>& out, uint16_t word) {
  out.push_back(static_cast<uint8_t>(word & 0xFF));
  out.push_back(static_cast<uint8_t>(word >> 8));
}

// strings: the indexes of the manufacturer, product and serial number
// strings, 0 for none.
void put_device(std::vector<uint8_t>& out, uint8_t device_class, uint8_t protocol, uint8_t ep0_size,
                uint16_t vendor, uint16_t product, uint16_t release, std::array<uint8_t, 3> strings) {
  out.insert(out.end(), {DEVICE_DESCRIPTOR_SIZE, DESCRIPTOR_DEVICE});
  put_word(out, USB_2_0);
  out.insert(out.end(), {device_class, 0x00, protocol, ep0_size});
  put_word(out, vendor);
  put_word(out, product);
  put_word(out, release);
  out.insert(out.end(), strings.begin(), strings.end());
  out.push_back(0x01);  // one configuration
}

void put_configuration_header(std::vector<uint8_t>& out, uint16_t total_length, uint8_t interfaces,
                              uint8_t attributes, uint8_t max_power) {
  out.insert(out.end(), {CONFIGURATION_DESCRIPTOR_SIZE, DESCRIPTOR_CONFIGURATION});
  put_word(out, total_length);
  // bConfigurationValue 1, no configuration string.
  out.insert(out.end(), {interfaces, 0x01, 0x00, attributes, max_power});
}

void put_interface(std::vector<uint8_t>& out, uint8_t number, uint8_t endpoints, uint8_t interface_class,
                   uint8_t string_index) {
  const uint8_t subclass = interface_class == CLASS_VENDOR ? CLASS_VENDOR : 0x00;
  out.insert(out.end(), {INTERFACE_DESCRIPTOR_SIZE, DESCRIPTOR_INTERFACE, number, 0x00, endpoints,
                         interface_class, subclass, subclass, string_index});
}

void put_endpoint(std::vector<uint8_t>& out, uint8_t address, uint8_t attributes, uint16_t packet_size,
                  uint8_t interval) {
  out.insert(out.end(), {ENDPOINT_DESCRIPTOR_SIZE, DESCRIPTOR_ENDPOINT, address, attributes});
  put_word(out, packet_size);
  out.push_back(interval);
}

}  // namespace

// The IN endpoints carry the direction bit 0x80; both count up by one per
// channel from 1 (IN) and 2 (OUT).
uint8_t in_endpoint(unsigned channel) { return static_cast<uint8_t>(0x81 + 2 * channel); }
uint8_t out_endpoint(unsigned channel) { return static_cast<uint8_t>(0x02 + 2 * channel); }

std::vector<uint8_t> device_descriptor(const UsbDevice& device) {
  std::vector<uint8_t> out;
  // FTDI chips name their class per interface: every interface is vendor-specific.
  put_device(
      out, CLASS_PER_INTERFACE, 0x00, device.chip->control_packet_size, vendor_id_of(device),
      product_id_of(device), device.chip->bcd_device,
      {STRING_MANUFACTURER, STRING_PRODUCT, static_cast<uint8_t>(device.serial.empty() ? 0 : STRING_SERIAL)});
  return out;
}

std::vector<uint8_t> configuration_descriptor(const ChipKind& chip) {
  const auto total =
      static_cast<uint16_t>(CONFIGURATION_DESCRIPTOR_SIZE +
                            chip.channels * (INTERFACE_DESCRIPTOR_SIZE + 2 * ENDPOINT_DESCRIPTOR_SIZE));
  std::vector<uint8_t> out;
  put_configuration_header(out, total, static_cast<uint8_t>(chip.channels), ATTRIBUTES_BUS_POWERED,
                           chip.max_power_2ma);
  for (unsigned channel = 0; channel < chip.channels; ++channel) {
    // Each interface names the product string, as FTDI's chips do.
    put_interface(out, static_cast<uint8_t>(channel), 2, CLASS_VENDOR, STRING_PRODUCT);
    put_endpoint(out, in_endpoint(channel), ENDPOINT_BULK, chip.bulk_packet_size, 0);
    put_endpoint(out, out_endpoint(channel), ENDPOINT_BULK, chip.bulk_packet_size, 0);
  }
  return out;
}

std::vector<uint8_t> sysfs_descriptors(const UsbDevice& device) {
  std::vector<uint8_t> out = device_descriptor(device);
  const std::vector<uint8_t> configuration = configuration_descriptor(*device.chip);
  out.insert(out.end(), configuration.begin(), configuration.end());
  return out;
}

std::vector<uint8_t> language_descriptor() {
  std::vector<uint8_t> out = {4, DESCRIPTOR_STRING};
  put_word(out, LANGUAGE_US_ENGLISH);
  return out;
}

std::vector<uint8_t> string_descriptor(std::string_view text) {
  text = text.substr(0, std::min(text.size(), STRING_MAX_CHARACTERS));
  // bLength counts itself, the type and two bytes per character.
  std::vector<uint8_t> out = {static_cast<uint8_t>(2 + 2 * text.size()), DESCRIPTOR_STRING};
  for (const char c : text) put_word(out, static_cast<uint8_t>(c));
  return out;
}

std::vector<uint8_t> hub_descriptors(bool root, UsbSpeed speed) {
  std::vector<uint8_t> out;
  // Protocol 1: a high-speed hub with one transaction translator.
  const uint8_t protocol = speed == UsbSpeed::High ? 0x01 : 0x00;
  put_device(out, CLASS_HUB, protocol, 64, root ? ROOT_HUB_VENDOR : HUB_VENDOR,
             root ? ROOT_HUB_PRODUCT : HUB_PRODUCT, root ? 0x0601 : 0x0B53, {0, 0, 0});
  const uint16_t total = CONFIGURATION_DESCRIPTOR_SIZE + INTERFACE_DESCRIPTOR_SIZE + ENDPOINT_DESCRIPTOR_SIZE;
  put_configuration_header(out, total, 1, root ? ATTRIBUTES_SELF_POWERED : ATTRIBUTES_BUS_POWERED, 0x01);
  put_interface(out, 0, 1, CLASS_HUB, 0);
  // The status-change endpoint: interrupt IN, 4 bytes, every 2^(12-1) microframes.
  put_endpoint(out, 0x81, ENDPOINT_INTERRUPT, 4, 12);
  return out;
}

}  // namespace usb_emulation
