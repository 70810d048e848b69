// What a layer over a real adapter knows of the MPSSE command stream it passes
// to the chip: where each command ends and how many reply bytes it owes, so
// that a read can tell the bytes the commands asked for from bytes nobody
// asked for, and a send-immediate command can be put where a command starts.
// Used by the libftdi1 stand-in (platform/libftdi) and by the forwarder over
// FTD2XX.dll (platform/windows). Pure: nothing here touches an adapter.
//
// The commands are those of FTDI's MPSSE command set (AN_108). Only commands
// whose length and reply are certain are followed: on every MPSSE chip the
// documented shifting commands (TDI out, TDO in, both, TMS), setting and
// reading the pins, loopback, the clock divisor and send-immediate; on an
// H-series chip (FT2232H, FT4232H, FT232H) also the clocks without data
// (0x8E, 0x8F). Any other byte where a command starts (another H-series
// command, a wait, an opcode the chip answers as unknown) ends the following:
// nothing is then judged until MPSSE mode is entered again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpsse_stream {

// The command that makes the chip send what it has for the host at once,
// rather than when a packet fills or its latency timer runs out.
constexpr uint8_t MPSSE_SEND_IMMEDIATE = 0x87;

// The environment variable that turns the layers' send-immediate off.
constexpr char SEND_IMMEDIATE_VARIABLE[] = "SELVOR_SEND_IMMEDIATE";

// Whether the layers add send-immediate for the variable's value (nullptr
// when unset): yes unless the value is "0".
bool send_immediate_enabled(const char* value);

class ReplyLedger;

// Whether a write of these bytes should carry the send-immediate command at
// the end of its own transfer, so that the chip sends the reply at once and
// not when its latency timer runs out: when the stream is followed, a command
// that reads back ends in the bytes, and after them the chip expects a
// command's first byte (never after a write that went in part, where the
// next byte would be taken as the rest of a cut command). Commands that owe
// no reply, as the status-pin levels and the release, get none.
bool wants_send_immediate(const ReplyLedger& ledger, const uint8_t* bytes, size_t count);

// The reply bytes owed by the commands a chip in MPSSE mode has taken.
class ReplyLedger {
 public:
  // MPSSE mode entered, with the chip's buffer for the host and the layer's
  // own emptied: no command under way, nothing owed. h_series: the chip is
  // known to be of the H series, whose clocks without data are followed.
  void start(bool h_series = false);
  // The stream can no longer be followed (a write that went in part or not
  // at all, a mode other than MPSSE, an unknown command): nothing is judged
  // until the next start().
  void lose_track();
  bool following() const { return following_; }

  // The bytes the chip took, in order; a command may run on from one call to
  // the next. Returns whether a command that reads back (TDO in, or a pin
  // read) ended in them.
  bool take(const uint8_t* bytes, size_t count);
  // Whether the bytes taken so far end where a command ends.
  bool at_command_start() const { return following_ && header_got_ == 0; }

  // Reply bytes owed and not yet delivered.
  uint64_t owed() const { return owed_; }
  // n reply bytes handed to the caller: returns how many of them no command
  // owed (0 while the stream is not followed).
  uint64_t deliver(uint64_t n);

 private:
  bool following_ = false;
  bool h_series_ = false;
  uint64_t owed_ = 0;
  // The command under way: its header as far as it came and the size it
  // has, then the data bytes still to come after it and the reply it owes.
  uint8_t header_[3] = {};
  size_t header_got_ = 0;
  size_t header_size_ = 0;
  uint64_t data_left_ = 0;
  uint64_t reply_ = 0;
};

}  // namespace mpsse_stream
