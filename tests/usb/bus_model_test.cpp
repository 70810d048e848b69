// The bus model (bus_model.h) on small runs whose times are worked out by
// hand: frames, transfer costs, the engine's clocking at 6 MHz, the latency
// timer, send-immediate, FTD2XX.dll's pending IN requests and the host's
// timer tick; and the steps it reads from a wire log and from a chip's URBs.
#include "tests/usb/bus_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ue = usb_emulation;

namespace {

using Bytes = std::vector<uint8_t>;

ue::HostStep out(Bytes bytes) { return {ue::HostStep::OUT, std::move(bytes), 0, 0}; }
ue::HostStep read(uint32_t count, bool with_out = false) {
  return {ue::HostStep::READ, {}, count, 0, with_out};
}
ue::HostStep sleep_ms(uint32_t ms) { return {ue::HostStep::SLEEP, {}, 0, ms}; }

// TCK and the other JTAG outputs driven, as the set-up drives them: the
// engine's clocks reach the chain from then on.
const Bytes SET_UP = {0x80, 0x48, 0x5B};
// Seven TDI bits in and out, 7 TCK cycles (1.167 us at 6 MHz), one reply byte.
const Bytes SEVEN_BITS = {0x3B, 0x06, 0x00};
const Bytes SEVEN_BITS_SENT_AT_ONCE = {0x3B, 0x06, 0x00, 0x87};

TEST(BusModel, TimesWorkedOutByHand) {
  struct Case {
    const char* what;
    std::vector<ue::HostStep> steps;
    ue::UsbSpeed speed;
    double cost_us;
    bool d2xx;
    double tick_us;
    double modelled_us;
  };
  // Each run starts with the set-up's OUT, which goes at 0; the next OUT goes
  // with the next frame: 125 us at high speed, 1 ms at full speed.
  const Case cases[] = {
      // The IN goes with the frame after the command's OUT, as the chip has
      // the reply by then.
      {"send-immediate in the command's transfer",
       {out(SET_UP), out(SEVEN_BITS_SENT_AT_ONCE), read(1)},
       ue::UsbSpeed::High,
       62.5,
       false,
       0,
       312.5},
      {"the same at 125 us a transfer",
       {out(SET_UP), out(SEVEN_BITS_SENT_AT_ONCE), read(1)},
       ue::UsbSpeed::High,
       125,
       false,
       0,
       375},
      // A send-immediate of its own costs a transfer of its own.
      {"send-immediate as a transfer of its own",
       {out(SET_UP), out(SEVEN_BITS), out({0x87}), read(1)},
       ue::UsbSpeed::High,
       125,
       false,
       0,
       500},
      // The IN went with the command's OUT, in its frame from 125 us: the
      // reply goes the moment it is ready, 1.167 us later.
      {"an IN with the command's OUT",
       {out(SET_UP), out(SEVEN_BITS_SENT_AT_ONCE), read(1, true)},
       ue::UsbSpeed::High,
       62.5,
       false,
       0,
       188.667},
      {"an IN with the command's OUT, and the next command",
       {out(SET_UP), out(SEVEN_BITS_SENT_AT_ONCE), read(1, true), out(SEVEN_BITS_SENT_AT_ONCE),
        read(1, true)},
       ue::UsbSpeed::High,
       62.5,
       false,
       0,
       313.667},
      // Without it the reply waits for the latency timer, 2 ms after the
      // chip's start.
      {"the latency timer",
       {out(SET_UP), out(SEVEN_BITS), read(1)},
       ue::UsbSpeed::High,
       62.5,
       false,
       0,
       2062.5},
      {"full speed's 1 ms frames",
       {out(SET_UP), out(SEVEN_BITS_SENT_AT_ONCE), read(1)},
       ue::UsbSpeed::Full,
       62.5,
       false,
       0,
       2062.5},
      // FTD2XX.dll's IN request is pending when the reply is ready, 1.167 us
      // after the command's OUT went at 125 us.
      {"an IN request pending all the time",
       {out(SET_UP), out(SEVEN_BITS_SENT_AT_ONCE), read(1)},
       ue::UsbSpeed::High,
       62.5,
       true,
       0,
       188.667},
      // A 3 ms sleep from 312.5 us ends at the first 1 ms tick after 3312.5 us.
      {"a sleep to the host's timer tick",
       {out(SET_UP), out(SEVEN_BITS_SENT_AT_ONCE), read(1), sleep_ms(3)},
       ue::UsbSpeed::High,
       62.5,
       false,
       1000,
       4000},
      {"a sleep of its own time",
       {out(SET_UP), out(SEVEN_BITS_SENT_AT_ONCE), read(1), sleep_ms(3)},
       ue::UsbSpeed::High,
       62.5,
       false,
       0,
       3312.5},
      // 800 bytes clocked at 6 MHz (1066.667 us from 125 us) come in one URB:
      // a full packet of 510 data bytes and the 290 after it.
      {"a long reply in packets",
       {out(SET_UP), out([] {
          Bytes b = {0x39, 0x1F, 0x03};
          b.resize(3 + 800, 0x00);
          b.push_back(0x87);
          return b;
        }()),
        read(800)},
       ue::UsbSpeed::High,
       62.5,
       false,
       0,
       125 + 1066.667 + 62.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ue::BusSettings settings =
        ue::bus_settings_for(c.speed == ue::UsbSpeed::High ? ue::FT2232H : ue::FT2232D, c.cost_us, c.cost_us);
    settings.in_always_pending = c.d2xx;
    settings.sleep_tick_us = c.tick_us;
    const ue::BusFigures figures = ue::model_bus(c.steps, settings);
    EXPECT_EQ(figures.error, "");
    EXPECT_NEAR(figures.modelled_us, c.modelled_us, 0.001);
  }
}

TEST(BusModel, FloorRatioAndTransfersByKind) {
  const std::vector<ue::HostStep> steps = {out(SET_UP), out(SEVEN_BITS), out({0x87}),
                                           read(1),     sleep_ms(5),     out(SEVEN_BITS_SENT_AT_ONCE),
                                           read(1),     out(SEVEN_BITS), read(1)};
  const ue::BusFigures figures = ue::model_bus(steps, ue::bus_settings_for(ue::FT2232H, 125, 125));
  EXPECT_EQ(figures.error, "");
  EXPECT_EQ(figures.tck_cycles, 21u);
  EXPECT_DOUBLE_EQ(figures.floor_us(), 5000 + 21 / 6.0);
  EXPECT_DOUBLE_EQ(figures.ratio(), figures.modelled_us / figures.floor_us());
  EXPECT_EQ(figures.out_commands, 4u);
  EXPECT_EQ(figures.out_send_immediate, 1u);
  EXPECT_EQ(figures.in_send_immediate, 2u);
  EXPECT_EQ(figures.in_latency, 1u);
  EXPECT_EQ(figures.in_full + figures.in_empty, 0u);
}

TEST(BusModel, AReadOfBytesNoCommandMadeCannotBeReplayed) {
  const ue::BusFigures figures =
      ue::model_bus({out(SEVEN_BITS), read(2)}, ue::bus_settings_for(ue::FT2232H, 125, 125));
  EXPECT_NE(figures.error, "");
}

TEST(BusModelSteps, FromAWireLogEveryWriteIsATransfer) {
  const std::string log =
      "FT_SetLatencyTimer 4 -> 0\n"
      "W 3b 06 00 87\n"
      "R 80\n"
      "S 7\n"
      "W 4b 00 00 -> 4\n"
      "R -> 4\n";
  std::vector<ue::HostStep> steps;
  unsigned latency_ms = 0;
  std::string error;
  ASSERT_TRUE(ue::steps_from_wire_log(log, &steps, &latency_ms, &error)) << error;
  EXPECT_EQ(latency_ms, 4u);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].bytes, SEVEN_BITS_SENT_AT_ONCE);
  EXPECT_EQ(steps[1].count, 1u);
  EXPECT_EQ(steps[2].ms, 7u);
  EXPECT_FALSE(ue::steps_from_wire_log("Q 12\n", &steps, &latency_ms, &error));
}

// The stand-in's send-immediate, in a URB of its own before a read or at the
// end of the command's own, is placed where the chip took it.
TEST(BusModelSteps, FromAChipTheStandInsOwnBytesStandWhereTheyWent) {
  ue::ChannelRecord record;
  // URB 1: 3b 06 00; URB 2: 87 alone; URB 3: 3b 06 00 87; URB 4: 4b 00 00.
  // The first read's IN came after URB 2 was back; the second's with URB 3.
  record.out = {0x3B, 0x06, 0x00, 0x87, 0x3B, 0x06, 0x00, 0x87, 0x4B, 0x00, 0x00};
  record.out_ends = {3, 4, 8, 11};
  record.send_immediates = {3, 7};
  record.in_urb_after_outs = {2, 3};
  record.in_urb_with_out = {false, true};
  const std::string log =
      "W 3b 06 00\n"
      "R 80\n"
      "W 3b 06 00\n"
      "R 80\n"
      "S 2\n"
      "W 4b 00 00\n";
  std::vector<ue::HostStep> steps;
  std::string error;
  ASSERT_TRUE(ue::steps_from_chip(record, log, &steps, &error)) << error;
  ASSERT_EQ(steps.size(), 7u);
  EXPECT_EQ(steps[0].bytes, SEVEN_BITS);
  EXPECT_EQ(steps[1].bytes, Bytes{0x87});
  EXPECT_EQ(steps[2].kind, ue::HostStep::READ);
  EXPECT_FALSE(steps[2].with_out);
  EXPECT_EQ(steps[3].bytes, SEVEN_BITS_SENT_AT_ONCE);
  EXPECT_EQ(steps[4].kind, ue::HostStep::READ);
  EXPECT_TRUE(steps[4].with_out);
  EXPECT_EQ(steps[5].kind, ue::HostStep::SLEEP);
  EXPECT_EQ(steps[6].bytes, (Bytes{0x4B, 0x00, 0x00}));
}

}  // namespace
