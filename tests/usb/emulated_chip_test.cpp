// The emulated chips' USB side, driven through libftdi1 in this process
// (which runs under umockdev's preload library): how replies go to the host
// in packets behind their status bytes, when a packet fills, on
// send-immediate, and when the latency timer runs out; the times on the
// testbed's virtual clock, exact, and on its real clock, within bounds. And
// the virtual clock itself.
#include <ftdi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/usb/usb_testbed.h"

namespace ue = usb_emulation;

namespace {

// MPSSE: clock 1000 bytes in from TDO, least significant bit first; the
// length is the byte count less one, low byte first. (libftdi1 names the
// send-immediate command SEND_IMMEDIATE.)
const std::vector<uint8_t> READ_1000_BYTES = {0x28, 0xE7, 0x03};
constexpr size_t REPLY_BYTES = 1000;
// On the real clock: how late a loaded machine may run umockdev's worker
// after a timer is due (an idle one: within 0.1 ms). Early is never allowed.
constexpr int64_t LOADED_MACHINE_LATENESS_US = 200000;

// libftdi1 on channel A of the one device in the testbed.
class Ftdi {
 public:
  explicit Ftdi(const ue::ChipKind& chip) : ftdi_(ftdi_new()) {
    ftdi_set_interface(ftdi_, INTERFACE_A);
    opened_ = ftdi_usb_open(ftdi_, ue::FTDI_VENDOR_ID, chip.product_id);
  }
  ~Ftdi() {
    if (opened_ == 0) ftdi_usb_close(ftdi_);
    ftdi_free(ftdi_);
  }
  Ftdi(const Ftdi&) = delete;
  Ftdi& operator=(const Ftdi&) = delete;

  int opened() const { return opened_; }
  ftdi_context* get() { return ftdi_; }

  // Reads until count bytes came or a second went by.
  std::vector<uint8_t> read(size_t count) {
    std::vector<uint8_t> bytes(count);
    size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (got < count && std::chrono::steady_clock::now() < deadline) {
      const int n = ftdi_read_data(ftdi_, bytes.data() + got, static_cast<int>(count - got));
      if (n < 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  }

 private:
  ftdi_context* ftdi_;
  int opened_ = -1;
};

class EmulatedChip : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = ue::UsbTestbed::unavailable_reason();
    if (!reason.empty()) GTEST_SKIP() << "umockdev cannot run here: " << reason;
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr || std::strstr(preload, "libumockdev-preload") == nullptr)
      GTEST_SKIP() << "this process does not run under umockdev's preload library";
  }
};

// A reply of 1000 bytes on a high-speed chip (512-byte packets) and a
// full-speed one (64): every full packet goes at once, and the rest exactly
// when the latency timer runs out since the last packet, or at once after
// send-immediate. libftdi1 strips the status bytes of every packet.
TEST_F(EmulatedChip, RepliesGoInPacketsThatFillOrWaitForTheLatencyTimer) {
  constexpr uint8_t LATENCY_MS = 16;
  for (const ue::ChipKind* chip : {&ue::FT2232H, &ue::FT2232D}) {
    for (const bool send_immediate : {false, true}) {
      SCOPED_TRACE(std::string(chip->name) + (send_immediate ? " with send-immediate" : ""));
      ue::UsbTestbed testbed;
      ue::UsbDevice device;
      device.chip = chip;
      ue::EmulatedFtdi& emulated = testbed.plug(device);
      Ftdi ftdi(*chip);
      ASSERT_EQ(ftdi.opened(), 0) << ftdi_get_error_string(ftdi.get());
      ASSERT_EQ(ftdi_set_latency_timer(ftdi.get(), LATENCY_MS), 0);
      ASSERT_EQ(ftdi_set_bitmode(ftdi.get(), 0x0B, BITMODE_MPSSE), 0);
      std::vector<uint8_t> command = READ_1000_BYTES;
      if (send_immediate) command.push_back(SEND_IMMEDIATE);
      ASSERT_EQ(ftdi_write_data(ftdi.get(), command.data(), static_cast<int>(command.size())),
                static_cast<int>(command.size()));

      const std::vector<uint8_t> reply = ftdi.read(REPLY_BYTES);
      const ue::ChannelRecord record = emulated.channel(0);
      EXPECT_EQ(reply.size(), REPLY_BYTES);
      EXPECT_EQ(reply, record.in);
      const size_t packet_data = chip->bulk_packet_size - 2u;
      const size_t full = REPLY_BYTES / packet_data;
      ASSERT_EQ(record.packets.size(), full + 1);
      for (size_t i = 0; i < full; ++i) {
        EXPECT_EQ(record.packets[i].payload, packet_data) << i;
        EXPECT_EQ(record.packets[i].reason, ue::PacketReason::Full) << i;
        EXPECT_EQ(record.packets[i].wait_us, 0) << i;
      }
      const ue::InPacket& last = record.packets.back();
      EXPECT_EQ(last.payload, REPLY_BYTES - full * packet_data);
      EXPECT_EQ(last.reason, send_immediate ? ue::PacketReason::SendImmediate : ue::PacketReason::Latency);
      EXPECT_EQ(last.time_us - record.packets[full - 1].time_us, send_immediate ? 0 : LATENCY_MS * 1000);
      for (const std::string& line : emulated.unexpected()) ADD_FAILURE() << line;
    }
  }
}

// With nothing to send, the chip still sends its status bytes each time the
// latency timer runs out, from the plug-in on: libftdi1 reads them as no
// data. On the virtual clock at exactly every latency period; on the real
// clock never early, and late only by what a loaded machine may add.
TEST_F(EmulatedChip, AnIdleChipSendsItsStatusBytesEveryLatencyPeriod) {
  constexpr int READS = 9;
  struct Case {
    ue::ClockKind clock;
    uint8_t latency_ms;
  };
  const Case cases[] = {{ue::ClockKind::Virtual, 1},
                        {ue::ClockKind::Virtual, 5},
                        {ue::ClockKind::Virtual, 40},
                        {ue::ClockKind::Real, 5}};
  for (const Case& c : cases) {
    const bool real = c.clock == ue::ClockKind::Real;
    SCOPED_TRACE(std::to_string(c.latency_ms) + " ms on the " + (real ? "real" : "virtual") + " clock");
    const int64_t latency_us = c.latency_ms * 1000;
    ue::UsbTestbed testbed(c.clock);
    ue::EmulatedFtdi& emulated = testbed.plug(ue::UsbDevice{});
    Ftdi ftdi(ue::FT2232H);
    ASSERT_EQ(ftdi.opened(), 0) << ftdi_get_error_string(ftdi.get());
    ASSERT_EQ(ftdi_set_latency_timer(ftdi.get(), c.latency_ms), 0);
    uint8_t byte = 0;
    for (int i = 0; i < READS; ++i) EXPECT_EQ(ftdi_read_data(ftdi.get(), &byte, 1), 0);
    const ue::ChannelRecord record = emulated.channel(0);
    ASSERT_EQ(record.packets.size(), static_cast<size_t>(READS));
    for (size_t i = 0; i < record.packets.size(); ++i) {
      const ue::InPacket& packet = record.packets[i];
      EXPECT_EQ(packet.payload, 0u) << i;
      EXPECT_EQ(packet.reason, ue::PacketReason::Latency) << i;
      if (!real) {
        EXPECT_EQ(packet.time_us, static_cast<int64_t>(i + 1) * latency_us) << i;
        EXPECT_EQ(packet.wait_us, latency_us) << i;
      } else if (i > 0) {
        const int64_t gap_us = packet.time_us - record.packets[i - 1].time_us;
        EXPECT_GE(gap_us, latency_us) << i;
        EXPECT_LT(gap_us, latency_us + LOADED_MACHINE_LATENESS_US) << i;
      }
    }
  }
}

// Alarms ring in order of their times, and of their setting at one time,
// each with the clock at its time; one set again rings at its new time, one
// cleared not at all, and the clock stops where the wait ends, with later
// alarms still to ring.
TEST(TestbedClock, VirtualTimePassesFromAlarmToAlarmInOrder) {
  const std::unique_ptr<ue::TestbedClock> clock = ue::TestbedClock::make(ue::ClockKind::Virtual);
  std::vector<std::string> rung;
  const auto ringing = [&](const std::string& name) {
    return [&rung, &clock, name] { rung.push_back(name + "@" + std::to_string(clock->now_us())); };
  };
  const auto late = clock->alarm(ringing("late"));
  const auto first = clock->alarm(ringing("first"));
  const auto second = clock->alarm(ringing("second"));
  const auto moved = clock->alarm(ringing("moved"));
  const auto cleared = clock->alarm(ringing("cleared"));
  late->set(9000);
  second->set(300);
  first->set(100);
  moved->set(50);
  cleared->set(200);
  const auto again = clock->alarm([&] {
    rung.push_back("again@" + std::to_string(clock->now_us()));
    // An alarm set as another rings, for a time already reached.
    first->set(clock->now_us());
  });
  again->set(300);
  moved->set(400);
  cleared->clear();
  EXPECT_EQ(clock->now_us(), 0);
  clock->wait_until(500);
  EXPECT_EQ(rung,
            (std::vector<std::string>{"first@100", "second@300", "again@300", "first@300", "moved@400"}));
  EXPECT_EQ(clock->now_us(), 500);
  clock->wait_until(9000);
  EXPECT_EQ(rung.back(), "late@9000");
}

}  // namespace
