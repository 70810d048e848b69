// The simulated adapter on its own, through the D2XX calls and the sim API:
// device list and handles, the MPSSE command set and its reply layouts, the
// TAPs against IEEE 1149.1, the faults and the wire log.
#include "platform/sim/sim.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "link/d2xx.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

void* at_location(uint32_t location) { return reinterpret_cast<void*>(static_cast<uintptr_t>(location)); }

// The default chain's facts that the tests below rely on.
constexpr uint32_t IDCODE_TAP0 = 0x3A52C0D5;
constexpr uint32_t IDCODE_TAP1 = 0x16E9B0A3;
constexpr uint64_t USER_TAP0 = 0x02;  // 32 bits
constexpr uint64_t USER_TAP1 = 0x20;  // 16 bits

// Reset, the default adapter's channel A opened, MPSSE mode, and the low byte
// set for JTAG: TMS high, TCK and TDI low, those three outputs.
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    ASSERT_EQ(FT_OpenEx(at_location(0x2111), FT_OPEN_BY_LOCATION, &handle_), FT_OK);
    ASSERT_EQ(FT_SetBitMode(handle_, 0x0B, 2), FT_OK);
    send({0x80, 0x08, 0x0B});
  }
  void TearDown() override { sim::reset(); }

  void send(Bytes bytes) {
    uint32_t written = 0;
    ASSERT_EQ(FT_Write(handle_, bytes.data(), static_cast<uint32_t>(bytes.size()), &written), FT_OK);
    ASSERT_EQ(written, bytes.size());
  }

  Bytes receive(size_t most = 4096) {
    Bytes reply(most);
    uint32_t got = 0;
    EXPECT_EQ(FT_Read(handle_, reply.data(), static_cast<uint32_t>(most), &got), FT_OK);
    reply.resize(got);
    return reply;
  }

  Bytes exchange(Bytes bytes) {
    send(std::move(bytes));
    return receive();
  }

  // TMS bits, first one first, as 0x4B commands with TDI low.
  void tms(const std::string& bits) {
    for (size_t start = 0; start < bits.size(); start += 6) {
      const std::string part = bits.substr(start, 6);
      uint8_t data = 0;
      for (size_t i = 0; i < part.size(); ++i) data |= (part[i] == '1') << i;
      send({0x4B, static_cast<uint8_t>(part.size() - 1), data});
    }
  }

  void reset_taps() { send({0x4B, 0x04, 0x1F}); }

  void expect_all_taps_in(const std::string& state) {
    for (size_t tap = 0; tap < sim::tap_count(); ++tap) {
      EXPECT_EQ(sim::tap_state_name(tap), state) << "TAP " << tap;
    }
  }

  // Shifts `count` (2..64) bits of `tdi`, bit 0 first, through the Shift state
  // the chain is in and leaves it for Exit1 with the last bit; returns what
  // came out of TDO, first bit in bit 0.
  uint64_t scan(uint64_t tdi, unsigned count) {
    const unsigned body = count - 1;
    const unsigned bytes = body / 8;
    const unsigned rest = body % 8;
    Bytes command;
    if (bytes) {
      command = {0x39, static_cast<uint8_t>(bytes - 1), 0x00};
      for (unsigned b = 0; b < bytes; ++b) command.push_back(static_cast<uint8_t>(tdi >> (8 * b)));
    }
    if (rest) {
      command.insert(command.end(),
                     {0x3B, static_cast<uint8_t>(rest - 1), static_cast<uint8_t>(tdi >> (8 * bytes))});
    }
    command.insert(command.end(), {0x6B, 0x00, static_cast<uint8_t>(0x01 | ((tdi >> body) & 1) << 7)});
    const Bytes reply = exchange(command);
    EXPECT_EQ(reply.size(), bytes + (rest ? 1 : 0) + 1);
    if (reply.size() != bytes + (rest ? 1 : 0) + 1) return 0;
    uint64_t tdo = 0;
    for (unsigned b = 0; b < bytes; ++b) tdo |= uint64_t{reply[b]} << (8 * b);
    if (rest) tdo |= uint64_t{static_cast<uint8_t>(reply[bytes] >> (8 - rest))} << (8 * bytes);
    tdo |= uint64_t{static_cast<uint8_t>(reply.back() >> 7)} << body;
    return tdo;
  }

  // From Test-Logic-Reset: loads both instruction registers (TAP 1's bits go
  // in first, since they travel furthest) and stops in Run-Test/Idle.
  void load_instructions(uint64_t tap0, uint64_t tap1) {
    reset_taps();
    tms("01100");  // Shift-IR
    scan(tap1 | tap0 << 8, 14);
    tms("10");  // Update-IR, Run-Test/Idle
  }

  FT_HANDLE handle_ = nullptr;
};

uint64_t from_bytes(const Bytes& bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes.size() && i < 8; ++i) value |= uint64_t{bytes[i]} << (8 * i);
  return value;
}

// --- device list ----------------------------------------------------------------------

TEST(SimDevices, DefaultListIsOneHighSpeedDualChannelAdapter) {
  sim::reset();
  uint32_t count = 0;
  ASSERT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
  ASSERT_EQ(count, 2u);
  FT_DEVICE_LIST_INFO_NODE nodes[2];
  std::memset(nodes, 0x55, sizeof nodes);
  ASSERT_EQ(FT_GetDeviceInfoList(nodes, &count), FT_OK);
  EXPECT_EQ(count, 2u);
  struct Expected {
    uint32_t loc_id;
    const char* serial;
    const char* description;
  };
  const Expected expected[] = {{0x2111, "SLV00001A", "Dual RS232-HS A"},
                               {0x2112, "SLV00001B", "Dual RS232-HS B"}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(nodes[i].Flags, FT_FLAGS_HISPEED);
    EXPECT_EQ(nodes[i].Type, 6u);
    EXPECT_EQ(nodes[i].ID, 0x04036010u);
    EXPECT_EQ(nodes[i].LocId, expected[i].loc_id);
    EXPECT_STREQ(nodes[i].SerialNumber, expected[i].serial);
    EXPECT_STREQ(nodes[i].Description, expected[i].description);
    EXPECT_EQ(nodes[i].ftHandle, nullptr);
  }
  uint32_t version = 0;
  ASSERT_EQ(FT_GetLibraryVersion(&version), FT_OK);
  EXPECT_EQ(version, 0x00030216u);
  sim::set_library_version(0x00030115);
  ASSERT_EQ(FT_GetLibraryVersion(&version), FT_OK);
  EXPECT_EQ(version, 0x00030115u);
}

// Texts go into their fixed fields the way strncpy puts them: NUL padding
// below the field's size, no NUL at all from the size on.
TEST(SimDevices, TextsFillTheirFieldsLikeStrncpy) {
  for (size_t serial_length : {15, 16, 17}) {
    for (size_t description_length : {63, 64, 65}) {
      SCOPED_TRACE(std::to_string(serial_length) + "/" + std::to_string(description_length));
      sim::reset();
      const std::string serial(serial_length, 'S');
      const std::string description(description_length, 'D');
      sim::set_devices({{0, 8, 0x04036014, 0x31, serial, description}});
      FT_DEVICE_LIST_INFO_NODE node;
      std::memset(&node, 0x55, sizeof node);
      uint32_t count = 0;
      ASSERT_EQ(FT_GetDeviceInfoList(&node, &count), FT_OK);
      ASSERT_EQ(count, 1u);
      std::string want_serial = serial.substr(0, 16);
      want_serial.resize(16, '\0');
      std::string want_description = description.substr(0, 64);
      want_description.resize(64, '\0');
      EXPECT_EQ(std::string(node.SerialNumber, 16), want_serial);
      EXPECT_EQ(std::string(node.Description, 64), want_description);
      EXPECT_EQ(node.Type, 8u);
      EXPECT_EQ(node.LocId, 0x31u);
    }
  }
}

// A list that changed between the two calls: the count reported is the one
// set, but only the records that exist are written.
TEST(SimDevices, ReportedCountNeverWritesRecordsThatDoNotExist) {
  sim::reset();
  sim::set_devices({{FT_FLAGS_HISPEED, 6, 0x04036010, 0x41, "ONE", "Only one"}});
  sim::set_reported_device_count(3);
  FT_DEVICE_LIST_INFO_NODE nodes[3];
  std::memset(nodes, 0x55, sizeof nodes);
  FT_DEVICE_LIST_INFO_NODE untouched;
  std::memset(&untouched, 0x55, sizeof untouched);
  uint32_t count = 0;
  ASSERT_EQ(FT_GetDeviceInfoList(nodes, &count), FT_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(nodes[0].LocId, 0x41u);
  EXPECT_EQ(std::memcmp(&nodes[1], &untouched, sizeof untouched), 0);
  EXPECT_EQ(std::memcmp(&nodes[2], &untouched, sizeof untouched), 0);

  sim::set_devices({});
  sim::set_reported_device_count(std::nullopt);
  std::memset(nodes, 0x55, sizeof nodes);
  ASSERT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(FT_GetDeviceInfoList(nodes, &count), FT_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(std::memcmp(&nodes[0], &untouched, sizeof untouched), 0);
}

TEST_F(SimTest, OpenRecordShowsItsHandleAndTheOpenedFlag) {
  FT_DEVICE_LIST_INFO_NODE nodes[2];
  uint32_t count = 0;
  ASSERT_EQ(FT_GetDeviceInfoList(nodes, &count), FT_OK);
  EXPECT_EQ(nodes[0].Flags, FT_FLAGS_HISPEED | FT_FLAGS_OPENED);
  EXPECT_EQ(nodes[0].ftHandle, handle_);
  EXPECT_EQ(nodes[1].Flags, FT_FLAGS_HISPEED);
  EXPECT_EQ(nodes[1].ftHandle, nullptr);
  EXPECT_EQ(sim::opened_location(), 0x2111u);
}

TEST_F(SimTest, NullArgumentsAreInvalidParameters) {
  FT_HANDLE h = handle_;
  uint8_t byte = 0;
  uint32_t word = 0;
  FT_DEVICE_LIST_INFO_NODE nodes[2];
  const std::vector<std::pair<const char*, std::function<FT_STATUS()>>> calls = {
      {"GetLibraryVersion", [] { return FT_GetLibraryVersion(nullptr); }},
      {"CreateDeviceInfoList", [] { return FT_CreateDeviceInfoList(nullptr); }},
      {"GetDeviceInfoList list", [&] { return FT_GetDeviceInfoList(nullptr, &word); }},
      {"GetDeviceInfoList count", [&] { return FT_GetDeviceInfoList(nodes, nullptr); }},
      {"OpenEx", [] { return FT_OpenEx(at_location(0x2112), FT_OPEN_BY_LOCATION, nullptr); }},
      {"GetLatencyTimer", [&] { return FT_GetLatencyTimer(h, nullptr); }},
      {"Write bytes", [&] { return FT_Write(h, nullptr, 1, &word); }},
      {"Write count", [&] { return FT_Write(h, &byte, 1, nullptr); }},
      {"Read buffer", [&] { return FT_Read(h, nullptr, 1, &word); }},
      {"Read count", [&] { return FT_Read(h, &byte, 1, nullptr); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), FT_INVALID_PARAMETER) << name;
}

// --- opening and handles --------------------------------------------------------------

struct OpenCase {
  const char* name;
  std::vector<sim::DeviceRecord> devices;
  uint32_t location;
  uint32_t flags;
  FT_STATUS status;
};

TEST(SimOpen, OpensOnlyAFreeDeviceByItsLocation) {
  const std::vector<sim::DeviceRecord> held = {
      {FT_FLAGS_OPENED | FT_FLAGS_HISPEED, 6, 0x04036010, 0x2111, "HELD", "Held elsewhere"}};
  const OpenCase cases[] = {
      {"ChannelA", sim::default_devices(), 0x2111, FT_OPEN_BY_LOCATION, FT_OK},
      {"ChannelB", sim::default_devices(), 0x2112, FT_OPEN_BY_LOCATION, FT_OK},
      {"UnknownLocation", sim::default_devices(), 0x2113, FT_OPEN_BY_LOCATION, FT_DEVICE_NOT_FOUND},
      {"NoDevices", {}, 0x2111, FT_OPEN_BY_LOCATION, FT_DEVICE_NOT_FOUND},
      {"BySerialFlag", sim::default_devices(), 0x2111, 1, FT_INVALID_PARAMETER},
      {"ByDescriptionFlag", sim::default_devices(), 0x2111, 2, FT_INVALID_PARAMETER},
      {"HeldByAnotherProgram", held, 0x2111, FT_OPEN_BY_LOCATION, FT_DEVICE_NOT_OPENED},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::reset();
    sim::set_devices(c.devices);
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(FT_OpenEx(at_location(c.location), c.flags, &handle), c.status);
    EXPECT_EQ(handle != nullptr, c.status == FT_OK);
    EXPECT_EQ(sim::device_open(), c.status == FT_OK);
    EXPECT_EQ(sim::open_count(), c.status == FT_OK ? 1u : 0u);
    if (c.status == FT_OK) {
      EXPECT_EQ(sim::opened_location(), c.location);
      // One device at a time: a second open of either channel is refused.
      FT_HANDLE second = nullptr;
      EXPECT_EQ(FT_OpenEx(at_location(c.location), FT_OPEN_BY_LOCATION, &second), FT_DEVICE_NOT_OPENED);
      EXPECT_EQ(FT_OpenEx(at_location(0x2111 + 0x2112 - c.location), FT_OPEN_BY_LOCATION, &second),
                FT_DEVICE_NOT_OPENED);
      EXPECT_EQ(second, nullptr);
    }
  }
}

// Every call that takes a handle refuses one that was closed, one that was
// never handed out and a null one; reopening gives a handle never seen before.
TEST_F(SimTest, HandlesAreFreshAndCheckedOnEveryCall) {
  const FT_HANDLE closed = handle_;
  ASSERT_EQ(FT_Close(handle_), FT_OK);
  EXPECT_FALSE(sim::device_open());
  EXPECT_EQ(sim::close_count(), 1u);
  ASSERT_EQ(FT_OpenEx(at_location(0x2111), FT_OPEN_BY_LOCATION, &handle_), FT_OK);
  EXPECT_NE(handle_, closed);
  EXPECT_NE(handle_, nullptr);

  uint8_t byte = 0x81;
  uint32_t word = 0;
  const std::vector<std::pair<const char*, std::function<FT_STATUS(FT_HANDLE)>>> calls = {
      {"SetLatencyTimer", [](FT_HANDLE h) { return FT_SetLatencyTimer(h, 2); }},
      {"GetLatencyTimer", [&](FT_HANDLE h) { return FT_GetLatencyTimer(h, &byte); }},
      {"SetTimeouts", [](FT_HANDLE h) { return FT_SetTimeouts(h, 1, 1); }},
      {"SetBitMode", [](FT_HANDLE h) { return FT_SetBitMode(h, 0, 0); }},
      {"Write", [&](FT_HANDLE h) { return FT_Write(h, &byte, 1, &word); }},
      {"Read", [&](FT_HANDLE h) { return FT_Read(h, &byte, 1, &word); }},
      {"Close", [](FT_HANDLE h) { return FT_Close(h); }},
  };
  int never_handed_out = 0;
  for (FT_HANDLE bad : {closed, static_cast<FT_HANDLE>(&never_handed_out), FT_HANDLE{nullptr}}) {
    for (const auto& [name, call] : calls) EXPECT_EQ(call(bad), FT_INVALID_HANDLE) << name;
  }
  EXPECT_TRUE(sim::device_open());
  EXPECT_EQ(sim::latency_timer(), 16);
  EXPECT_EQ(sim::bit_mode(), 2);
}

TEST_F(SimTest, LatencyTimerTakesTwoTo255Milliseconds) {
  const std::pair<uint8_t, FT_STATUS> cases[] = {
      {0, FT_INVALID_PARAMETER}, {1, FT_INVALID_PARAMETER}, {2, FT_OK}, {3, FT_OK}, {255, FT_OK}};
  uint8_t latency = 0;
  ASSERT_EQ(FT_GetLatencyTimer(handle_, &latency), FT_OK);
  EXPECT_EQ(latency, 16);
  for (const auto& [milliseconds, status] : cases) {
    SCOPED_TRACE(int{milliseconds});
    ASSERT_EQ(FT_SetLatencyTimer(handle_, 16), FT_OK);
    EXPECT_EQ(FT_SetLatencyTimer(handle_, milliseconds), status);
    ASSERT_EQ(FT_GetLatencyTimer(handle_, &latency), FT_OK);
    EXPECT_EQ(latency, status == FT_OK ? milliseconds : 16);
    EXPECT_EQ(sim::latency_timer(), latency);
  }
}

TEST_F(SimTest, SettingsAreKept) {
  ASSERT_EQ(FT_SetTimeouts(handle_, 500, 250), FT_OK);
  EXPECT_EQ(sim::read_timeout(), 500u);
  EXPECT_EQ(sim::write_timeout(), 250u);
  EXPECT_EQ(sim::bit_mask(), 0x0B);
  EXPECT_EQ(sim::bit_mode(), 2);

  send({0x86, 0x34, 0x12, 0x84, 0x8A, 0x82, 0x5A, 0xF0, 0x82, 0x08, 0x0C, 0x87});
  EXPECT_EQ(sim::clock_divisor(), 0x1234);
  EXPECT_TRUE(sim::loopback());
  EXPECT_FALSE(sim::divide_by_5());
  EXPECT_EQ(sim::high_levels(), 0x08);
  EXPECT_EQ(sim::high_directions(), 0x0C);
  EXPECT_EQ(sim::high_byte_history(), (Bytes{0x5A, 0x08}));
  send({0x85, 0x8B});
  EXPECT_FALSE(sim::loopback());
  EXPECT_TRUE(sim::divide_by_5());
  // The high byte reads its outputs' levels; nothing drives its inputs.
  EXPECT_EQ(exchange({0x82, 0xFF, 0x0F, 0x83}), Bytes{0x0F});
  EXPECT_EQ(sim::low_levels(), 0x08);
  EXPECT_EQ(sim::low_directions(), 0x0B);

  // A fresh MPSSE engine forgets loopback and divisor; reset mode releases the pins.
  send({0x84, 0x86, 0x01, 0x00});
  ASSERT_EQ(FT_SetBitMode(handle_, 0x00, 2), FT_OK);
  EXPECT_FALSE(sim::loopback());
  EXPECT_EQ(sim::clock_divisor(), 0);
  ASSERT_EQ(FT_SetBitMode(handle_, 0x00, 0), FT_OK);
  EXPECT_EQ(sim::bit_mode(), 0);
  EXPECT_EQ(sim::low_directions(), 0x00);
  EXPECT_EQ(sim::high_directions(), 0x00);
}

// Outside MPSSE mode the bytes are logged and have no effect.
TEST_F(SimTest, BytesOutsideMpsseModeAreIgnored) {
  ASSERT_EQ(FT_SetBitMode(handle_, 0x00, 0), FT_OK);
  sim::clear_wire_log();
  send({0x81, 0xAA, 0x82, 0x01, 0x01});
  EXPECT_EQ(receive(), Bytes{});
  EXPECT_EQ(sim::wire_log(), (Lines{"W 81 aa 82 01 01", "R"}));
  EXPECT_EQ(sim::high_byte_history(), Bytes{});
  ASSERT_EQ(FT_SetBitMode(handle_, 0x00, 2), FT_OK);
  EXPECT_EQ(exchange({0xAA}), (Bytes{0xFA, 0xAA}));
}

// --- MPSSE commands and their replies ---------------------------------------------------

struct ReplyCase {
  const char* name;
  Bytes command;
  Bytes reply;
};

// Each command runs with TDI looped back to TDO, so what is read is what the
// command itself put on TDI.
TEST_F(SimTest, RepliesLandWhereTheCommandSetPutsThem) {
  const ReplyCase cases[] = {
      // Bits 1, 1, 0 in each case.
      {"LsbBitReadFillsTheTopBits", {0x3B, 0x02, 0x03}, {0x60}},
      {"LsbOneBitLandsInBit7", {0x3B, 0x00, 0x01}, {0x80}},
      {"MsbBitReadFillsTheBottomBits", {0x33, 0x02, 0xC0}, {0x06}},
      {"MsbOneBitLandsInBit0", {0x33, 0x00, 0x80}, {0x01}},
      {"LsbEightBitsAreAWholeByte", {0x3B, 0x07, 0xC5}, {0xC5}},
      {"ByteModeOneReplyPerByte", {0x39, 0x02, 0x00, 0x12, 0x34, 0x56}, {0x12, 0x34, 0x56}},
      {"ByteModeMsbFirst", {0x31, 0x01, 0x00, 0x12, 0x34}, {0x12, 0x34}},
      {"TmsReadOneClockInBit7", {0x6B, 0x00, 0x80}, {0x80}},
      {"TmsReadThreeClocksInTopBits", {0x6B, 0x02, 0x80}, {0xE0}},
      {"TmsReadTdiLow", {0x6B, 0x00, 0x01}, {0x00}},
      {"WriteOnlyRepliesNothing", {0x19, 0x01, 0x00, 0xFF, 0xFF, 0x1B, 0x03, 0x0F, 0x4B, 0x00, 0x01}, {}},
      {"ClockOnlyRepliesNothing", {0x00, 0x00, 0x00, 0x02, 0x03}, {}},
      {"UnknownCommand", {0xAA}, {0xFA, 0xAA}},
      {"UnknownCommandAB", {0xAB}, {0xFA, 0xAB}},
      {"WaitOnPinIsNotKnown", {0x88}, {0xFA, 0x88}},
      {"ThreePhaseIsNotKnown", {0x8C}, {0xFA, 0x8C}},
      {"TopOpcode", {0xFF}, {0xFA, 0xFF}},
      {"MsbTmsIsNotKnown", {0x42}, {0xFA, 0x42}},
      {"TmsWithTdiWriteIsNotKnown", {0x5B}, {0xFA, 0x5B}},
      {"GoesOnAfterAnUnknownCommand", {0xAA, 0x3B, 0x00, 0x01, 0xAB}, {0xFA, 0xAA, 0x80, 0xFA, 0xAB}},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    send({0x84});
    EXPECT_EQ(exchange(c.command), c.reply);
  }
}

// Where the data changes and where TDO is sampled, with TCK idling low. A
// rising-edge write changes TDI on the edge it is sampled, so the sample is
// the level from before: the first bit read is the old TDI level.
TEST_F(SimTest, WriteAndReadEdges) {
  const std::pair<uint8_t, uint8_t> cases[] = {
      {0x3B, 0xD0},  // write falling, read rising: 1 0 1 1
      {0x3F, 0xD0},  // write falling, read falling: 1 0 1 1
      {0x3E, 0xD0},  // write rising, read falling: 1 0 1 1
      {0x3A, 0xA0},  // write rising, read rising: old level 0, then 1 0 1
  };
  for (const auto& [opcode, reply] : cases) {
    SCOPED_TRACE(int{opcode});
    send({0x80, 0x08, 0x0B, 0x84});
    EXPECT_EQ(exchange({opcode, 0x03, 0x0D}), Bytes{reply});
    EXPECT_EQ(sim::low_levels() & 0x02, 0x02);  // TDI keeps the last bit written
  }
}

TEST_F(SimTest, LowBytePinsReadBack) {
  struct PinCase {
    const char* name;
    uint8_t levels;
    uint8_t directions;
    bool idle_tdo;
    uint8_t read;
  };
  const PinCase cases[] = {
      {"JtagOutputsIdleTdoHigh", 0x08, 0x0B, true, 0x0C},
      {"JtagOutputsIdleTdoLow", 0x08, 0x0B, false, 0x08},
      // Inputs: TMS and TDI pulled up, TCK and GPIO read 0.
      {"AllInputs", 0xFF, 0x00, false, 0x0A},
      {"GpioOutputs", 0xA0, 0xF0, false, 0xAA},
      {"TdoAsOutput", 0x04, 0x0F, false, 0x04},
  };
  for (const PinCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::set_idle_tdo(c.idle_tdo);
    EXPECT_EQ(exchange({0x80, c.levels, c.directions, 0x81}), Bytes{c.read});
  }
  send({0x80, 0x08, 0x0B, 0x84});  // loopback: TDO reads the TDI output
  EXPECT_EQ(exchange({0x81, 0x80, 0x0A, 0x0B, 0x81}), (Bytes{0x08, 0x0E}));
}

TEST(SimMpsse, DivideBy5IsKnownOnlyToHSeriesChips) {
  const std::pair<uint32_t, bool> cases[] = {{4, false}, {5, false}, {6, true}, {7, true}, {8, true}};
  for (const auto& [type, known] : cases) {
    SCOPED_TRACE(type);
    sim::reset();
    sim::set_devices({{0, type, 0x04036010, 0x51, "T", "T"}});
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(FT_OpenEx(at_location(0x51), FT_OPEN_BY_LOCATION, &handle), FT_OK);
    ASSERT_EQ(FT_SetBitMode(handle, 0, 2), FT_OK);
    uint8_t command[] = {0x8A, 0x8B};
    uint32_t count = 0;
    ASSERT_EQ(FT_Write(handle, command, 1, &count), FT_OK);
    EXPECT_EQ(sim::divide_by_5(), !known);
    ASSERT_EQ(FT_Write(handle, command + 1, 1, &count), FT_OK);
    uint8_t reply[8] = {};
    ASSERT_EQ(FT_Read(handle, reply, sizeof reply, &count), FT_OK);
    const Bytes got(reply, reply + count);
    EXPECT_EQ(got, known ? Bytes{} : (Bytes{0xFA, 0x8A, 0xFA, 0x8B}));
    EXPECT_TRUE(sim::divide_by_5());
  }
}

// A command cut anywhere, in two writes or one byte at a time, runs once and
// as if it had come whole.
TEST_F(SimTest, CommandsSplitAcrossWritesRunOnce) {
  const Bytes stream = {0x84, 0x39, 0x02, 0x00, 0x11, 0x22, 0x33, 0x3B, 0x02, 0x03,
                        0x81, 0x86, 0x01, 0x02, 0x6B, 0x00, 0x80, 0x82, 0x42, 0x00};
  const Bytes expected = {0x11, 0x22, 0x33, 0x60, 0x08, 0x80};
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    sim::reset();
    SetUp();
    send(Bytes(stream.begin(), stream.begin() + cut));
    send(Bytes(stream.begin() + cut, stream.end()));
    EXPECT_EQ(receive(), expected);
    EXPECT_EQ(sim::clock_divisor(), 0x0201);
    EXPECT_EQ(sim::high_byte_history(), Bytes{0x42});
  }
  sim::reset();
  SetUp();
  for (uint8_t byte : stream) send({byte});
  EXPECT_EQ(receive(), expected);
}

// The longest byte command, 65536 bytes, waits for its last data byte.
TEST_F(SimTest, LongestCommandWaitsForAllItsData) {
  Bytes command = {0x84, 0x39, 0xFF, 0xFF};
  command.resize(4 + 65535, 0x5A);
  send(command);
  EXPECT_EQ(receive(), Bytes{});
  send({0xA5, 0x81});
  const Bytes reply = receive(70000);
  ASSERT_EQ(reply.size(), 65537u);
  EXPECT_EQ(reply[0], 0x5A);
  EXPECT_EQ(reply[65534], 0x5A);
  EXPECT_EQ(reply[65535], 0xA5);
  EXPECT_EQ(sim::tck_cycles(), 65536u * 8);
}

TEST_F(SimTest, ReadHandsOutWhatIsWaitingAtOnce) {
  send({0x84, 0x39, 0x03, 0x00, 0x01, 0x02, 0x03, 0x04});
  Bytes part(1);
  uint32_t got = 0;
  ASSERT_EQ(FT_Read(handle_, part.data(), 1, &got), FT_OK);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(part, Bytes{0x01});
  // Fewer waiting than asked for: FT_OK with what there is, then with nothing.
  uint8_t rest[10];
  ASSERT_EQ(FT_Read(handle_, rest, sizeof rest, &got), FT_OK);
  EXPECT_EQ(Bytes(rest, rest + got), (Bytes{0x02, 0x03, 0x04}));
  ASSERT_EQ(FT_Read(handle_, rest, sizeof rest, &got), FT_OK);
  EXPECT_EQ(got, 0u);
}

// The chip's send-immediate rule, in the transfer log: bytes made before a
// 0x87 go at once, the rest when the latency timer runs out; 0x87 inside a
// command's data is data. A read of nothing waits for the timer too.
TEST_F(SimTest, TransferLogTellsWhichRepliesWentOnSendImmediate) {
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  sim::set_transfer_log_sink(log);
  send({0x84, 0x3B, 0x06, 0x5A, 0x87});
  receive();
  send({0x3B, 0x06, 0x5A});
  receive();
  send({0x3B, 0x06, 0x5A, 0x87, 0x3B, 0x06, 0x5A});
  receive(1);
  receive(1);
  send({0x39, 0x00, 0x00, 0x87});
  receive();
  receive();
  host_sleep_ms(3);
  sim::set_transfer_log_sink(nullptr);
  std::rewind(log);
  std::string text;
  for (int c; (c = std::fgetc(log)) != EOF;) text += static_cast<char>(c);
  std::fclose(log);
  EXPECT_EQ(text,
            "OUT 84 3b 06 5a 87\n"
            "IN b4 send-immediate\n"
            "OUT 3b 06 5a\n"
            "IN b4 latency-timer\n"
            "OUT 3b 06 5a 87 3b 06 5a\n"
            "IN b4 send-immediate\n"
            "IN b4 latency-timer\n"
            "OUT 39 00 00 87\n"
            "IN 87 latency-timer\n"
            "IN latency-timer\n"
            "SLEEP 3\n");
  EXPECT_EQ(sim::transfer_log_sink_error(), 0);
}

// --- the TAP controller and the chain ---------------------------------------------------

// IEEE 1149.1's state diagram, one row per state: the state, a TMS path from
// Test-Logic-Reset to it, the next state with TMS 0 and with TMS 1.
struct DiagramRow {
  const char* state;
  const char* path;
  const char* on_0;
  const char* on_1;
};

const DiagramRow DIAGRAM[] = {
    {"Test-Logic-Reset", "", "Run-Test/Idle", "Test-Logic-Reset"},
    {"Run-Test/Idle", "0", "Run-Test/Idle", "Select-DR-Scan"},
    {"Select-DR-Scan", "01", "Capture-DR", "Select-IR-Scan"},
    {"Capture-DR", "010", "Shift-DR", "Exit1-DR"},
    {"Shift-DR", "0100", "Shift-DR", "Exit1-DR"},
    {"Exit1-DR", "0101", "Pause-DR", "Update-DR"},
    {"Pause-DR", "01010", "Pause-DR", "Exit2-DR"},
    {"Exit2-DR", "010101", "Shift-DR", "Update-DR"},
    {"Update-DR", "01011", "Run-Test/Idle", "Select-DR-Scan"},
    {"Select-IR-Scan", "011", "Capture-IR", "Test-Logic-Reset"},
    {"Capture-IR", "0110", "Shift-IR", "Exit1-IR"},
    {"Shift-IR", "01100", "Shift-IR", "Exit1-IR"},
    {"Exit1-IR", "01101", "Pause-IR", "Update-IR"},
    {"Pause-IR", "011010", "Pause-IR", "Exit2-IR"},
    {"Exit2-IR", "0110101", "Shift-IR", "Update-IR"},
    {"Update-IR", "011011", "Run-Test/Idle", "Select-DR-Scan"},
};

TEST_F(SimTest, TapFollowsTheStateDiagram) {
  expect_all_taps_in("Test-Logic-Reset");
  for (const DiagramRow& row : DIAGRAM) {
    for (bool tms_bit : {false, true}) {
      SCOPED_TRACE(std::string(row.state) + (tms_bit ? " TMS 1" : " TMS 0"));
      reset_taps();
      tms(row.path);
      expect_all_taps_in(row.state);
      tms(tms_bit ? "1" : "0");
      expect_all_taps_in(tms_bit ? row.on_1 : row.on_0);
    }
    SCOPED_TRACE(std::string(row.state) + " five TMS 1");
    reset_taps();
    tms(row.path);
    tms("11111");
    expect_all_taps_in("Test-Logic-Reset");
  }
}

// TAP 0's path: a run of clocks per state, also for the clocks of a
// clock-only command that the engine only counts once nothing can change.
TEST_F(SimTest, TapPathIsARunOfClocksPerState) {
  sim::record_tap_path(true);
  reset_taps();
  tms("0");
  send({0x08, 0x01, 0x00});  // 16 clocks that move no data, TMS held low: Run-Test/Idle stays
  tms("100");
  const std::vector<sim::PathRun> path = sim::take_tap_path();
  const std::vector<std::pair<std::string, uint64_t>> expected = {
      {"Test-Logic-Reset", 5}, {"Run-Test/Idle", 17}, {"Select-DR-Scan", 1}, {"Capture-DR", 1}, {"Shift-DR", 1}};
  ASSERT_EQ(path.size(), expected.size());
  for (size_t i = 0; i < path.size(); ++i) {
    EXPECT_EQ(path[i].state, expected[i].first) << i;
    EXPECT_EQ(path[i].clocks, expected[i].second) << i;
  }
  EXPECT_TRUE(sim::take_tap_path().empty());
}

// Test-Logic-Reset selects IDCODE; in Shift-DR the TAP nearest TDO shifts out
// first, so TAP 1's IDCODE comes before TAP 0's.
TEST_F(SimTest, IdcodesComeOutNearestTdoFirst) {
  reset_taps();
  EXPECT_EQ(sim::tap_instruction(0), 0x09u);
  EXPECT_EQ(sim::tap_instruction(1), 0x10u);
  tms("0100");
  const uint64_t tdo = scan(0, 64);
  EXPECT_EQ(static_cast<uint32_t>(tdo), IDCODE_TAP1);
  EXPECT_EQ(static_cast<uint32_t>(tdo >> 32), IDCODE_TAP0);
  expect_all_taps_in("Exit1-DR");
  EXPECT_EQ(sim::tck_cycles(), 5u + 4u + 64u);

  // The same read as bytes, LSB first (0x28) and MSB first (0x20): the
  // MSB-first byte holds the first bit in bit 7.
  reset_taps();
  tms("0100");
  EXPECT_EQ(exchange({0x28, 0x01, 0x00}), (Bytes{0xA3, 0xB0}));
  EXPECT_EQ(exchange({0x20, 0x01, 0x00}), (Bytes{0x97, 0x68}));
  // Then TAP 0's first three bits, 1 0 1, in the top bits.
  EXPECT_EQ(exchange({0x2A, 0x02}), Bytes{0xA0});
}

// Shift-IR first shows the capture patterns, TAP 1's before TAP 0's; the
// instruction shifted in takes effect in Update-IR.
TEST_F(SimTest, InstructionRegistersCaptureAndUpdate) {
  reset_taps();
  tms("01100");
  EXPECT_EQ(scan(0x3FFF, 14), 0x05u | 0x01u << 8);
  expect_all_taps_in("Exit1-IR");
  EXPECT_EQ(sim::tap_instruction(0), 0x09u);  // not yet: Update-IR is still to come
  tms("1");
  EXPECT_EQ(sim::tap_instruction(0), 0x3Fu);
  EXPECT_EQ(sim::tap_instruction(1), 0xFFu);
  // Pause and resume: Exit2-IR goes back to Shift-IR with the stage as it was.
  tms("1100");
  scan(0x2A | 0x15 << 8, 14);
  tms("1");
  EXPECT_EQ(sim::tap_instruction(0), 0x15u);
  EXPECT_EQ(sim::tap_instruction(1), 0x2Au);
}

// What Update-DR loads stays in a user register and comes back out in the
// next scan; each TAP's register takes its own part of the scan.
TEST_F(SimTest, UserRegistersKeepWhatUpdateDrLoads) {
  load_instructions(USER_TAP0, USER_TAP1);
  EXPECT_EQ(sim::tap_instruction(0), USER_TAP0);
  EXPECT_EQ(sim::tap_instruction(1), USER_TAP1);
  const uint64_t tap1_value = 0xBEEF;
  const uint64_t tap0_value = 0xC0FFEE42;
  tms("100");                                              // Shift-DR
  EXPECT_EQ(scan(tap1_value | tap0_value << 16, 48), 0u);  // both registers start at 0
  expect_all_taps_in("Exit1-DR");
  EXPECT_EQ(from_bytes(sim::tap_register(0, USER_TAP0)), 0u);  // loaded in Update-DR only
  tms("1");
  EXPECT_EQ(from_bytes(sim::tap_register(0, USER_TAP0)), tap0_value);
  EXPECT_EQ(from_bytes(sim::tap_register(1, USER_TAP1)), tap1_value);
  EXPECT_EQ(sim::tap_register(0, USER_TAP0).size(), 4u);
  EXPECT_EQ(sim::tap_register(1, USER_TAP1).size(), 2u);
  tms("100");
  EXPECT_EQ(scan(0, 48), tap1_value | tap0_value << 16);
  tms("1");
  EXPECT_EQ(from_bytes(sim::tap_register(0, USER_TAP0)), 0u);
  EXPECT_EQ(from_bytes(sim::tap_register(0, 0x09)), IDCODE_TAP0);
}

// Held values set in the chain's description are there from the start; a
// TAP without IDCODE is in BYPASS after Test-Logic-Reset.
TEST_F(SimTest, ChainIsDescribedAsData) {
  sim::TapConfig plain;
  plain.ir_length = 4;
  plain.user_registers = {{0x3, 12, {0x34, 0xF2}}};  // 0x234: bits above 12 are not kept
  sim::set_chain({plain});
  ASSERT_EQ(sim::tap_count(), 1u);
  EXPECT_EQ(sim::tap_instruction(0), 0xFu);
  EXPECT_EQ(sim::tap_register(0, 0x3), (Bytes{0x34, 0x02}));
  reset_taps();
  tms("0100");
  EXPECT_EQ(exchange({0x39, 0x00, 0x00, 0xB5}), Bytes{0x6A});  // one bit late behind a captured 0
}

TEST(SimChain, RejectsChainsNoTapCouldBe) {
  struct Bad {
    const char* name;
    std::function<void(sim::TapConfig&)> spoil;
  };
  const Bad cases[] = {
      {"IrTooShort", [](sim::TapConfig& t) { t.ir_length = 1; }},
      {"IrTooLong", [](sim::TapConfig& t) { t.ir_length = 65; }},
      {"CaptureNotEndingIn01", [](sim::TapConfig& t) { t.ir_capture = 0x02; }},
      {"CaptureLongerThanIr", [](sim::TapConfig& t) { t.ir_capture = 0x101; }},
      {"IdcodeBit0Clear", [](sim::TapConfig& t) { t.idcode = 0x1234; }},
      {"IdcodeAtBypass", [](sim::TapConfig& t) { t.idcode_instruction = 0xFF; }},
      {"UserAtBypass",
       [](sim::TapConfig& t) {
         t.user_registers = {{0xFF, 4, {}}};
       }},
      {"UserEmpty",
       [](sim::TapConfig& t) {
         t.user_registers = {{0x02, 0, {}}};
       }},
      {"SharedInstruction",
       [](sim::TapConfig& t) {
         t.user_registers = {{0x01, 4, {}}};
       }},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    sim::TapConfig tap;  // IR 8 bits, IDCODE instruction 0x01
    tap.idcode = 0x1235;
    EXPECT_EQ(sim::chain_error({tap}), "");
    c.spoil(tap);
    EXPECT_NE(sim::chain_error({tap}), "");
    EXPECT_THROW(sim::set_chain({tap}), std::invalid_argument);
  }
  sim::TapConfig widest;
  widest.ir_length = 64;
  widest.ir_capture = 0x8000000000000001;
  EXPECT_EQ(sim::chain_error({widest}), "");
  sim::reset();
}

// BYPASS, chosen by all ones or by an instruction the TAP does not know,
// delays TDI by one clock per TAP behind the 0 it captured.
TEST_F(SimTest, BypassDelaysOneBitPerTap) {
  const std::pair<uint64_t, uint64_t> instructions[] = {{0x3F, 0xFF}, {0x15, 0x33}};
  for (const auto& [tap0, tap1] : instructions) {
    SCOPED_TRACE(tap0);
    load_instructions(tap0, tap1);
    tms("100");
    EXPECT_EQ(exchange({0x39, 0x01, 0x00, 0xB5, 0x0F}), (Bytes{0xD4, 0x3E}));
  }
}

// JTAG signals reach the chain only from output pins; an input TMS or TDI
// is seen as 1 (the pull-ups), an input TCK does not clock at all.
TEST_F(SimTest, ChainSeesOnlyOutputPins) {
  send({0x80, 0x08, 0x0A});  // TCK an input
  tms("0100");
  expect_all_taps_in("Test-Logic-Reset");
  EXPECT_EQ(sim::tck_cycles(), 0u);

  send({0x80, 0x00, 0x03});  // TMS an input, driven low
  tms("0");
  expect_all_taps_in("Test-Logic-Reset");
  EXPECT_EQ(sim::tck_cycles(), 1u);

  send({0x80, 0x08, 0x09});  // TDI an input, 0s shifted into the IRs arrive as 1s
  tms("01100");
  scan(0, 14);
  tms("1");
  EXPECT_EQ(sim::tap_instruction(0), 0x3Fu);
  EXPECT_EQ(sim::tap_instruction(1), 0xFFu);

  // With TDI driven the same scan loads 0s.
  send({0x80, 0x08, 0x0B});
  tms("1100");
  scan(0, 14);
  tms("1");
  EXPECT_EQ(sim::tap_instruction(0), 0x00u);
}

// Setting the low byte moves TCK like a command does: raising it is a rising
// edge that samples TMS as it was.
TEST_F(SimTest, LowByteTckChangesClockTheChain) {
  send({0x80, 0x00, 0x0B});
  send({0x80, 0x01, 0x0B});
  expect_all_taps_in("Run-Test/Idle");
  EXPECT_EQ(sim::tck_cycles(), 1u);
  // TCK idling high: each clock of a command is a falling then a rising edge.
  send({0x4B, 0x00, 0x01});
  expect_all_taps_in("Select-DR-Scan");
  EXPECT_EQ(sim::tck_cycles(), 2u);
  send({0x80, 0x00, 0x0A, 0x80, 0x01, 0x0B});  // TCK was an input, turns up high
  expect_all_taps_in("Capture-DR");
}

// A command that clocks without data holds TMS and TDI; the clocks it asks
// for all happen, however many.
TEST_F(SimTest, ClockOnlyCommandsHoldTmsAndTdi) {
  tms("01100");
  send({0x80, 0x02, 0x0B});  // TDI high, TMS low
  send({0x08, 0xFF, 0xFF});
  EXPECT_EQ(sim::tck_cycles(), 5u + 65536u * 8);
  expect_all_taps_in("Shift-IR");
  send({0x4B, 0x01, 0x83});  // Exit1-IR with a last 1, Update-IR
  EXPECT_EQ(sim::tap_instruction(0), 0x3Fu);
  EXPECT_EQ(sim::tap_instruction(1), 0xFFu);
}

// --- robustness ---------------------------------------------------------------------------

// Once a mebibyte of replies waits unread the engine takes no more commands,
// and the write comes back short; reading makes room again.
TEST_F(SimTest, UnreadRepliesStopTheEngine) {
  sim::set_chain({});
  Bytes commands;
  for (int i = 0; i < 17; ++i) commands.insert(commands.end(), {0x28, 0xFF, 0xFF});
  uint32_t written = 0;
  ASSERT_EQ(FT_Write(handle_, commands.data(), static_cast<uint32_t>(commands.size()), &written), FT_OK);
  EXPECT_EQ(written, 48u);
  EXPECT_EQ(sim::wire_log().back().size(), 1 + 3 * 48u);
  EXPECT_EQ(receive(size_t{1} << 21).size(), size_t{1} << 20);
  send({0x28, 0xFF, 0xFF});
  EXPECT_EQ(receive(size_t{1} << 21).size(), 65536u);
}

// Random bytes in random pieces, interleaved with reads: nothing breaks, every
// byte is taken and logged as written.
TEST_F(SimTest, SurvivesGarbage) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    sim::reset();
    SetUp();
    sim::clear_wire_log();
    Bytes stream(std::uniform_int_distribution<size_t>(1, 300)(random));
    for (uint8_t& byte : stream) byte = static_cast<uint8_t>(random());
    std::string logged;
    for (size_t at = 0; at < stream.size();) {
      const size_t piece = std::min(stream.size() - at, std::uniform_int_distribution<size_t>(1, 40)(random));
      uint32_t written = 0;
      ASSERT_EQ(FT_Write(handle_, stream.data() + at, static_cast<uint32_t>(piece), &written), FT_OK);
      ASSERT_EQ(written, piece);
      logged += sim::wire_log().back().substr(1);
      receive(random() % 3 == 0 ? 70000 : 16);
      at += piece;
    }
    std::string expected;
    for (uint8_t byte : stream) {
      char text[4];
      std::snprintf(text, sizeof text, " %02x", byte);
      expected += text;
    }
    EXPECT_EQ(logged, expected);
    EXPECT_LT(sim::tap_count(), 3u);
  }
}

// reset() leaves nothing of what a case did.
TEST_F(SimTest, ResetRestoresStartUp) {
  const FT_HANDLE old = handle_;
  sim::set_devices({});
  sim::set_library_version(1);
  sim::set_chain({});
  sim::fail_call(sim::Op::GetLibraryVersion, 1, FT_IO_ERROR);
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  sim::set_wire_log_sink(sink);
  send({0x84, 0x86, 0x05, 0x00, 0x8A, 0x82, 0x01, 0x01, 0x80, 0x00, 0x0B, 0x81});
  ASSERT_EQ(FT_SetLatencyTimer(handle_, 3), FT_OK);
  ASSERT_EQ(FT_SetTimeouts(handle_, 7, 9), FT_OK);
  host_sleep_ms(3);

  sim::reset();
  EXPECT_FALSE(sim::device_open());
  EXPECT_EQ(sim::open_count(), 0u);
  EXPECT_EQ(sim::close_count(), 0u);
  EXPECT_EQ(sim::opened_location(), 0u);
  EXPECT_EQ(sim::latency_timer(), 16);
  EXPECT_EQ(sim::read_timeout(), 0u);
  EXPECT_EQ(sim::write_timeout(), 0u);
  EXPECT_EQ(sim::bit_mode(), 0);
  EXPECT_EQ(sim::bit_mask(), 0);
  EXPECT_FALSE(sim::loopback());
  EXPECT_EQ(sim::clock_divisor(), 0);
  EXPECT_TRUE(sim::divide_by_5());
  EXPECT_EQ(sim::tck_cycles(), 0u);
  EXPECT_EQ(sim::low_levels(), 0);
  EXPECT_EQ(sim::low_directions(), 0);
  EXPECT_EQ(sim::high_levels(), 0);
  EXPECT_EQ(sim::high_directions(), 0);
  EXPECT_EQ(sim::high_byte_history(), Bytes{});
  EXPECT_EQ(sim::sleeps(), std::vector<uint32_t>{});
  EXPECT_EQ(sim::wire_log(), Lines{});
  EXPECT_EQ(sim::tap_count(), 2u);
  expect_all_taps_in("Test-Logic-Reset");
  uint32_t value = 0;
  EXPECT_EQ(FT_GetLibraryVersion(&value), FT_OK);
  EXPECT_EQ(value, 0x00030216u);
  EXPECT_EQ(FT_CreateDeviceInfoList(&value), FT_OK);
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(FT_SetLatencyTimer(old, 2), FT_INVALID_HANDLE);
  ASSERT_EQ(FT_OpenEx(at_location(0x2111), FT_OPEN_BY_LOCATION, &handle_), FT_OK);
  EXPECT_NE(handle_, old);
  const long logged = std::ftell(sink);
  host_sleep_ms(1);
  EXPECT_EQ(std::ftell(sink), logged);  // the sink went with the reset
  std::fclose(sink);
}

// --- faults --------------------------------------------------------------------------------

// The nth call of an operation, counted since reset, does nothing and returns
// the status chosen; the calls before and after it are untouched.
TEST_F(SimTest, ChosenCallFailsAndDoesNothing) {
  uint8_t byte = 0;
  uint32_t word = 0;
  FT_DEVICE_LIST_INFO_NODE nodes[2];
  struct FaultCase {
    sim::Op op;
    unsigned calls_before;  // calls of op the fixture made
    std::function<FT_STATUS()> call;
  };
  const std::vector<FaultCase> cases = {
      {sim::Op::GetLibraryVersion, 0, [&] { return FT_GetLibraryVersion(&word); }},
      {sim::Op::CreateDeviceInfoList, 0, [&] { return FT_CreateDeviceInfoList(&word); }},
      {sim::Op::GetDeviceInfoList, 0, [&] { return FT_GetDeviceInfoList(nodes, &word); }},
      {sim::Op::SetLatencyTimer, 0, [&] { return FT_SetLatencyTimer(handle_, 4); }},
      {sim::Op::GetLatencyTimer, 0, [&] { return FT_GetLatencyTimer(handle_, &byte); }},
      {sim::Op::SetTimeouts, 0, [&] { return FT_SetTimeouts(handle_, 4, 4); }},
      {sim::Op::SetBitMode, 1, [&] { return FT_SetBitMode(handle_, 0x0B, 2); }},
      {sim::Op::Write, 1, [&] { return FT_Write(handle_, &byte, 0, &word); }},
      {sim::Op::Read, 0, [&] { return FT_Read(handle_, &byte, 1, &word); }},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    sim::reset();
    SetUp();
    sim::fail_call(c.op, c.calls_before + 2, FT_OTHER_ERROR);
    EXPECT_EQ(c.call(), FT_OK);
    EXPECT_EQ(c.call(), FT_OTHER_ERROR);
    EXPECT_EQ(c.call(), FT_OK);
  }

  // What the failing call would have done stays undone.
  sim::reset();
  SetUp();
  sim::fail_call(sim::Op::Write, 2, FT_IO_ERROR);
  sim::fail_call(sim::Op::SetLatencyTimer, 1, FT_IO_ERROR);
  sim::fail_call(sim::Op::Read, 1, FT_IO_ERROR);
  sim::fail_call(sim::Op::Close, 1, FT_IO_ERROR);
  uint8_t read_pins[] = {0x81, 0x81};
  EXPECT_EQ(FT_Write(handle_, read_pins, 1, &word), FT_IO_ERROR);
  EXPECT_EQ(FT_SetLatencyTimer(handle_, 4), FT_IO_ERROR);
  EXPECT_EQ(sim::latency_timer(), 16);
  send({0x81});
  word = 99;
  EXPECT_EQ(FT_Read(handle_, &byte, 1, &word), FT_IO_ERROR);
  EXPECT_EQ(word, 99u);
  EXPECT_EQ(receive(), Bytes{0x0C});  // the one reply, still waiting
  EXPECT_EQ(FT_Close(handle_), FT_IO_ERROR);
  EXPECT_TRUE(sim::device_open());
  EXPECT_EQ(FT_Close(handle_), FT_OK);
  EXPECT_FALSE(sim::device_open());

  sim::reset();
  sim::fail_call(sim::Op::OpenEx, 1, FT_DEVICE_NOT_OPENED);
  FT_HANDLE handle = nullptr;
  EXPECT_EQ(FT_OpenEx(at_location(0x2111), FT_OPEN_BY_LOCATION, &handle), FT_DEVICE_NOT_OPENED);
  EXPECT_FALSE(sim::device_open());
  EXPECT_EQ(FT_OpenEx(at_location(0x2111), FT_OPEN_BY_LOCATION, &handle), FT_OK);
}

TEST_F(SimTest, ShortWriteHandsOnlyItsFirstBytesToTheChip) {
  sim::short_transfer(sim::Op::Write, 2, 2);
  sim::clear_wire_log();
  uint8_t command[] = {0x81, 0x83, 0x81};
  uint32_t written = 0;
  ASSERT_EQ(FT_Write(handle_, command, 3, &written), FT_OK);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(receive(), (Bytes{0x0C, 0x00}));
  ASSERT_EQ(FT_Write(handle_, command, 3, &written), FT_OK);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(sim::wire_log(), (Lines{"W 81 83", "R 0c 00", "W 81 83 81"}));
}

TEST_F(SimTest, ShortReadLeavesTheRestWaiting) {
  sim::short_transfer(sim::Op::Read, 1, 1);
  send({0x84, 0x39, 0x02, 0x00, 0x0A, 0x0B, 0x0C});
  EXPECT_EQ(receive(), Bytes{0x0A});
  EXPECT_EQ(receive(), (Bytes{0x0B, 0x0C}));
}

// After the chosen number of calls on the handle the adapter is gone: later
// calls fail with FT_IO_ERROR, the list is empty, and FT_Close still releases.
TEST_F(SimTest, UnpluggedAdapterFailsEveryCall) {
  sim::unplug_after(2);
  uint32_t count = 0;
  ASSERT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);  // takes no handle: not counted
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(FT_SetLatencyTimer(handle_, 2), FT_OK);
  send({0x81});  // the second call, the last one to go through
  ASSERT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
  EXPECT_EQ(count, 0u);
  uint8_t byte = 0x81;
  uint32_t word = 0;
  EXPECT_EQ(FT_Read(handle_, &byte, 1, &word), FT_IO_ERROR);
  EXPECT_EQ(FT_SetTimeouts(handle_, 1, 1), FT_IO_ERROR);
  EXPECT_EQ(FT_Write(handle_, &byte, 1, &word), FT_IO_ERROR);
  FT_HANDLE other = nullptr;
  EXPECT_EQ(FT_OpenEx(at_location(0x2112), FT_OPEN_BY_LOCATION, &other), FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(FT_Close(handle_), FT_OK);
  EXPECT_FALSE(sim::device_open());
  EXPECT_EQ(sim::close_count(), 1u);
}

TEST_F(SimTest, UnplugAfterZeroCallsIsImmediate) {
  sim::unplug_after(0);
  EXPECT_EQ(FT_SetLatencyTimer(handle_, 2), FT_IO_ERROR);
  uint32_t count = 9;
  ASSERT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
  EXPECT_EQ(count, 0u);
}

// --- the wire log --------------------------------------------------------------------------

TEST(SimWireLog, OneLinePerCallInItsExactFormat) {
  sim::reset();
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  sim::set_wire_log_sink(sink);

  uint32_t word = 0;
  uint8_t byte = 0;
  FT_DEVICE_LIST_INFO_NODE nodes[2];
  FT_HANDLE handle = nullptr;
  FT_GetLibraryVersion(&word);
  FT_CreateDeviceInfoList(&word);
  FT_GetDeviceInfoList(nodes, &word);
  FT_OpenEx(at_location(0x2111), FT_OPEN_BY_LOCATION, &handle);
  FT_SetLatencyTimer(handle, 2);
  FT_GetLatencyTimer(handle, &byte);
  FT_SetTimeouts(handle, 500, 500);
  FT_SetBitMode(handle, 0x0B, 2);
  uint8_t setup[] = {0x80, 0x08, 0x0B, 0x81};
  FT_Write(handle, setup, sizeof setup, &word);
  uint8_t reply[4];
  FT_Read(handle, reply, sizeof reply, &word);
  FT_Read(handle, reply, sizeof reply, &word);
  host_sleep_ms(4);
  uint8_t tms[] = {0x4B, 0x04, 0x1F};
  int stranger = 0;
  FT_Write(&stranger, tms, sizeof tms, &word);
  FT_Read(&stranger, reply, sizeof reply, &word);
  FT_SetLatencyTimer(handle, 1);
  FT_OpenEx(at_location(0x2111), 1, &handle);
  FT_Close(handle);
  FT_Close(handle);

  const Lines expected = {
      "FT_GetLibraryVersion -> 0 0x00030216",
      "FT_CreateDeviceInfoList -> 0 2",
      "FT_GetDeviceInfoList -> 0 2",
      "FT_OpenEx 0x00002111 4 -> 0",
      "FT_SetLatencyTimer 2 -> 0",
      "FT_GetLatencyTimer -> 0 2",
      "FT_SetTimeouts 500 500 -> 0",
      "FT_SetBitMode 0x0b 2 -> 0",
      "W 80 08 0b 81",
      "R 0c",
      "R",
      "S 4",
      "W 4b 04 1f -> 1",
      "R -> 1",
      "FT_SetLatencyTimer 1 -> 6",
      "FT_OpenEx 0x00002111 1 -> 6",
      "FT_Close -> 0",
      "FT_Close -> 1",
  };
  EXPECT_EQ(sim::wire_log(), expected);
  EXPECT_EQ(sim::sleeps(), std::vector<uint32_t>{4});

  std::string text;
  for (const std::string& line : expected) text += line + "\n";
  EXPECT_EQ(sim::wire_log_text(), text);
  std::rewind(sink);
  std::string written(text.size() + 16, '\0');
  written.resize(std::fread(written.data(), 1, written.size(), sink));
  EXPECT_EQ(written, text);

  sim::clear_wire_log();
  EXPECT_EQ(sim::wire_log(), Lines{});
  sim::reset();
  std::fclose(sink);
}

}  // namespace

// Clocks without data: an H-series chip pulses TCK with TMS held, so that
// the chain stays in the state TMS holds it in; the FT2232C/D knows neither
// command and answers each as unknown, one byte at a time.
TEST(SimMpsse, ClocksWithoutDataAreKnownOnlyToHSeriesChips) {
  const std::pair<uint32_t, bool> cases[] = {{4, false}, {6, true}, {7, true}, {8, true}};
  for (const auto& [type, known] : cases) {
    SCOPED_TRACE(type);
    sim::reset();
    sim::set_devices({{0, type, 0x04036010, 0x51, "T", "T"}});
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(FT_OpenEx(at_location(0x51), FT_OPEN_BY_LOCATION, &handle), FT_OK);
    ASSERT_EQ(FT_SetBitMode(handle, 0x0B, 2), FT_OK);
    uint32_t count = 0;
    // TMS high, TCK low, the JTAG pins outputs; then TMS 0 1 0 1 0: from
    // Test-Logic-Reset to Pause-DR, where TMS 0 holds it.
    uint8_t to_pause[] = {0x80, 0x08, 0x0B, 0x4B, 0x04, 0x0A};
    ASSERT_EQ(FT_Write(handle, to_pause, sizeof to_pause, &count), FT_OK);
    ASSERT_EQ(sim::tap_state_name(0), "Pause-DR");
    const uint64_t before = sim::tck_cycles();
    // 3 clocks, then (0x0102 + 1) * 8 = 2072 clocks.
    uint8_t bits[] = {0x8E, 0x02};
    uint8_t bytes[] = {0x8F, 0x02, 0x01};
    ASSERT_EQ(FT_Write(handle, bits, known ? 2 : 1, &count), FT_OK);
    ASSERT_EQ(FT_Write(handle, bytes, known ? 3 : 1, &count), FT_OK);
    uint8_t reply[8] = {};
    ASSERT_EQ(FT_Read(handle, reply, sizeof reply, &count), FT_OK);
    EXPECT_EQ(Bytes(reply, reply + count), known ? Bytes{} : (Bytes{0xFA, 0x8E, 0xFA, 0x8F}));
    EXPECT_EQ(sim::tck_cycles() - before, known ? 3u + 2072u : 0u);
    EXPECT_EQ(sim::tap_state_name(0), "Pause-DR");
    EXPECT_EQ(sim::waiting_reply_bytes(), 0u);
    EXPECT_EQ(sim::pending_command_bytes(), 0u);
  }
}
