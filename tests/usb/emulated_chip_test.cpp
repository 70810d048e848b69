// The emulated chips' USB side, driven through libftdi1 in this process
// (which runs under umockdev's preload library): how replies go to the host
// in packets behind their status bytes, when a packet fills, on
// send-immediate, and when the latency timer runs out.
#include <ftdi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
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
// What a busy two-core machine may add before umockdev's worker runs a timer
// or serves the next ioctl (the test suite runs beside builds and other
// tests); on an idle one the packets go within 0.1 ms. Early is never allowed.
constexpr int64_t SCHEDULING_SLACK_US = 20000;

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
// full-speed one (64): every full packet goes at once, and the rest when the
// latency timer runs out since the last packet, or at once after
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
      }
      const ue::InPacket& last = record.packets.back();
      EXPECT_EQ(last.payload, REPLY_BYTES - full * packet_data);
      const int64_t gap_us = last.time_us - record.packets[full - 1].time_us;
      if (send_immediate) {
        EXPECT_EQ(last.reason, ue::PacketReason::SendImmediate);
        EXPECT_LT(gap_us, SCHEDULING_SLACK_US);
      } else {
        EXPECT_EQ(last.reason, ue::PacketReason::Latency);
        EXPECT_GE(gap_us, LATENCY_MS * 1000);
        EXPECT_LT(gap_us, LATENCY_MS * 1000 + SCHEDULING_SLACK_US);
      }
      for (const std::string& line : emulated.unexpected()) ADD_FAILURE() << line;
    }
  }
}

// With nothing to send, the chip still sends its status bytes each time the
// latency timer runs out: libftdi1 reads them as no data. The timer runs in
// real time: never early, and as a rule within half a millisecond.
TEST_F(EmulatedChip, AnIdleChipSendsItsStatusBytesEveryLatencyPeriod) {
  constexpr int READS = 9;
  for (const uint8_t latency_ms : {uint8_t{1}, uint8_t{5}, uint8_t{40}}) {
    SCOPED_TRACE(static_cast<int>(latency_ms));
    ue::UsbTestbed testbed;
    ue::EmulatedFtdi& emulated = testbed.plug(ue::UsbDevice{});
    Ftdi ftdi(ue::FT2232H);
    ASSERT_EQ(ftdi.opened(), 0) << ftdi_get_error_string(ftdi.get());
    ASSERT_EQ(ftdi_set_latency_timer(ftdi.get(), latency_ms), 0);
    uint8_t byte = 0;
    for (int i = 0; i < READS; ++i) EXPECT_EQ(ftdi_read_data(ftdi.get(), &byte, 1), 0);
    const ue::ChannelRecord record = emulated.channel(0);
    ASSERT_EQ(record.packets.size(), static_cast<size_t>(READS));
    std::vector<int64_t> gaps_us;
    for (size_t i = 1; i < record.packets.size(); ++i) {
      EXPECT_EQ(record.packets[i].payload, 0u);
      gaps_us.push_back(record.packets[i].time_us - record.packets[i - 1].time_us);
      EXPECT_GE(gaps_us.back(), latency_ms * 1000) << i;
      EXPECT_LT(gaps_us.back(), latency_ms * 1000 + SCHEDULING_SLACK_US) << i;
    }
    std::sort(gaps_us.begin(), gaps_us.end());
    EXPECT_LT(gaps_us[gaps_us.size() / 2], latency_ms * 1000 + 1000);
  }
}

}  // namespace
