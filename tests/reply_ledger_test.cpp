// The reply bytes an MPSSE command stream owes, as the layers over real
// adapters follow it (platform/mpsse): each documented command's length and
// reply, commands split across writes, and the bytes that end the following.
#include "platform/mpsse/reply_ledger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ms = mpsse_stream;

namespace {

using Bytes = std::vector<uint8_t>;

struct Stream {
  const char* what;
  std::vector<Bytes> writes;  // taken one after another, by an FT2232D unless h_series
  bool following;             // afterwards
  uint64_t owed;
  bool at_command_start;
  bool last_ended_a_read;  // what the last take said
  bool h_series = false;
};

TEST(ReplyLedger, FollowsEachDocumentedCommand) {
  const Stream streams[] = {
      {"the set-up", {{0x80, 0x48, 0x5B, 0x82, 0x04, 0x0C, 0x86, 0x00, 0x00, 0x85}}, true, 0, true, false},
      {"TMS out", {{0x4B, 0x02, 0x03}}, true, 0, true, false},
      {"bytes out and in", {{0x39, 0x02, 0x00, 0x11, 0x22, 0x33}}, true, 3, true, true},
      {"bits out and in", {{0x3B, 0x06, 0x2A}}, true, 1, true, true},
      {"TMS out with TDO in", {{0x6B, 0x00, 0x81}}, true, 1, true, true},
      {"bytes in only", {{0x28, 0xFF, 0x00, 0x4B, 0x00, 0x00}}, true, 256, true, true},
      {"bits in only", {{0x2A, 0x05}}, true, 1, true, true},
      {"bytes out only", {{0x19, 0x01, 0x00, 0xAA, 0xBB}}, true, 0, true, false},
      {"bits out only", {{0x1B, 0x07, 0xFF}}, true, 0, true, false},
      {"MSB first, in on the falling edge", {{0x34, 0x00, 0x00, 0x5A}}, true, 1, true, true},
      {"the pins read", {{0x81, 0x83}}, true, 2, true, true},
      {"loopback and send-immediate", {{0x84, 0x85, 0x87}}, true, 0, true, false},
      {"65536 bytes in one command", {{0x39, 0xFF, 0xFF}, Bytes(65536, 0xA5)}, true, 65536, true, true},
      {"a command split across writes", {{0x39, 0x01}, {0x00, 0xAA}, {0xBB}}, true, 2, true, true},
      {"a write that ends inside a command", {{0x6B, 0x00}}, true, 0, false, false},
      {"a write that ends inside a command's data", {{0x39, 0x01, 0x00, 0xAA}}, true, 0, false, false},
      {"an H-series command", {{0x6B, 0x00, 0x01, 0x8A}}, false, 0, false, true},
      {"clocks without data on an H-series chip",
       {{0x8F, 0xFF, 0x00, 0x8E, 0x06, 0x81}},
       true,
       1,
       true,
       true,
       true},
      {"clocks without data on another chip", {{0x8F, 0xFF, 0x00}}, false, 0, false, false},
      {"divide-by-5 even on an H-series chip", {{0x8B}}, false, 0, false, false, true},
      {"an opcode the chip answers as unknown", {{0xAA}}, false, 0, false, false},
      {"a shift neither out nor in", {{0x08, 0x00, 0x00}}, false, 0, false, false},
      {"out and in on the same edge", {{0x3F, 0x00, 0x00}}, false, 0, false, false},
      {"out with a read edge", {{0x1D, 0x00, 0x00, 0x00}}, false, 0, false, false},
      {"TMS with a read edge and no read", {{0x4E, 0x00, 0x00}}, false, 0, false, false},
      {"TMS with data out on TDI", {{0x5B, 0x00, 0x00}}, false, 0, false, false},
      {"nothing is followed after the stream is lost",
       {{0xAA}, {0x39, 0x00, 0x00, 0x00}},
       false,
       0,
       false,
       false},
  };
  for (const Stream& stream : streams) {
    SCOPED_TRACE(stream.what);
    ms::ReplyLedger ledger;
    ledger.start(stream.h_series);
    bool ended = false;
    for (const Bytes& write : stream.writes) ended = ledger.take(write.data(), write.size());
    EXPECT_EQ(ledger.following(), stream.following);
    EXPECT_EQ(ledger.owed(), stream.owed);
    EXPECT_EQ(ledger.at_command_start(), stream.at_command_start);
    EXPECT_EQ(ended, stream.last_ended_a_read);
  }
}

TEST(ReplyLedger, TellsTheBytesNobodyOwed) {
  ms::ReplyLedger ledger;
  // Not yet in MPSSE mode: nothing is judged.
  const Bytes command = {0x3B, 0x06, 0x00};
  EXPECT_FALSE(ledger.take(command.data(), command.size()));
  EXPECT_EQ(ledger.deliver(5), 0u);

  ledger.start();
  ledger.take(command.data(), command.size());
  ledger.take(command.data(), command.size());
  EXPECT_EQ(ledger.owed(), 2u);
  EXPECT_EQ(ledger.deliver(1), 0u);
  EXPECT_EQ(ledger.deliver(3), 2u);
  EXPECT_EQ(ledger.owed(), 0u);

  // Entering MPSSE mode again forgets what was owed before.
  ledger.take(command.data(), command.size());
  ledger.start();
  EXPECT_EQ(ledger.owed(), 0u);
  EXPECT_TRUE(ledger.at_command_start());
  ledger.lose_track();
  EXPECT_EQ(ledger.deliver(1), 0u);
}

// Send-immediate goes at the end of a write whose commands read back and end
// whole, where the chip expects a command's first byte next.
TEST(SendImmediatePlace, AfterAWholeWriteThatReadsBack) {
  struct Case {
    const char* what;
    Bytes before;  // taken first
    Bytes write;
    bool lost;  // the stream is not followed
    bool wanted;
  };
  const Case cases[] = {
      {"bytes out and in", {}, {0x39, 0x00, 0x00, 0x5A}, false, true},
      {"the exit bit", {0x4B, 0x02, 0x01}, {0x6B, 0x00, 0x81}, false, true},
      {"a pin read", {}, {0x81}, false, true},
      {"a TMS move", {}, {0x4B, 0x02, 0x01}, false, false},
      {"a status-pin level", {}, {0x82, 0x0C, 0x0C}, false, false},
      {"the release", {}, {0x80, 0x00, 0x00}, false, false},
      {"a write that ends inside the next command", {}, {0x3B, 0x06, 0x00, 0x6B}, false, false},
      {"the rest of a command a write cut", {0x39, 0x01}, {0x00, 0xAA, 0xBB}, false, true},
      {"after the stream was lost", {}, {0x3B, 0x06, 0x00}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ms::ReplyLedger ledger;
    ledger.start();
    ledger.take(c.before.data(), c.before.size());
    if (c.lost) ledger.lose_track();
    EXPECT_EQ(ms::wants_send_immediate(ledger, c.write.data(), c.write.size()), c.wanted);
  }
}

TEST(SendImmediateLever, OnUnlessTurnedOff) {
  EXPECT_TRUE(ms::send_immediate_enabled(nullptr));
  EXPECT_TRUE(ms::send_immediate_enabled(""));
  EXPECT_TRUE(ms::send_immediate_enabled("1"));
  EXPECT_FALSE(ms::send_immediate_enabled("0"));
}

}  // namespace
