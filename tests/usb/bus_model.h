// The bus model: a run's USB transfers and host sleeps replayed on a modelled
// timeline, to tell how long the run would take on a real bus and how close
// that is to the least it could take. It is a replay, not a measurement: the
// transfers are those the run made (the emulated chip's OUT URBs, or each
// write of the simulated FTD2XX.dll), the sleeps those of the wire log, in
// order; nothing of the machine's own speed enters the figures.
//
// The model:
//  - The bus runs in frames: 125 us microframes at high speed, 1 ms frames at
//    full speed. A transfer the host submits goes on the bus at the start of
//    the next frame; an IN transfer that waits for the chip goes the moment
//    the chip has a packet for it, within the frame.
//  - Each transfer reaches the host its cost after it went (OUT_US, IN_US):
//    the bus time, the controller's completion and the host's reaping.
//  - The chip takes an OUT transfer's bytes as it goes. Its MPSSE engine runs
//    the commands one after another; a stretch of commands ends at each
//    send-immediate (0x87), and its replies are ready when its last bit has
//    been clocked at the TCK the commands set.
//  - The chip sends a packet when a packet's worth of data is ready, when a
//    send-immediate covers bytes not yet sent, or when its latency timer has
//    run out since the last packet (then with what is ready, the two status
//    bytes alone if nothing is).
//  - A read of the libftdi1 stand-in submits one IN transfer at a time until
//    it has its bytes, as libftdi1 does; the bytes of a transfer beyond the
//    read stay in the library for the next read. Its first IN transfer may
//    have gone with the OUT before it (with_out): it is then under way from
//    that OUT's frame on. FTD2XX.dll keeps IN requests pending all the time
//    (in_always_pending): the chip's packets reach its buffer whenever the
//    chip sends them.
//  - A host sleep takes its time, or ends at the first tick of the host's
//    timer at or after it (sleep_tick_us).
// The floor is what no adapter can beat: the sleeps plus every TCK cycle at
// 6 MHz.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/usb/emulated_ftdi.h"
#include "tests/usb/ftdi_chip.h"

namespace usb_emulation {

// One step of the host, in the order the run made them.
struct HostStep {
  enum Kind { OUT, READ, SLEEP };
  Kind kind = OUT;
  std::vector<uint8_t> bytes;  // OUT: the bytes of one bulk OUT transfer
  uint32_t count = 0;          // READ: the reply bytes the host reads
  uint32_t ms = 0;             // SLEEP
  bool with_out = false;       // READ: its first IN transfer went with the OUT before it
};

struct BusSettings {
  UsbSpeed speed = UsbSpeed::High;
  unsigned packet_size = 512;  // bulk wMaxPacketSize
  bool h_series = true;        // the MPSSE engine knows divide-by-5
  double out_us = 125;
  double in_us = 125;
  unsigned latency_ms = 2;
  bool in_always_pending = false;
  double sleep_tick_us = 0;  // 0: a sleep takes exactly its time
};

struct BusFigures {
  double modelled_us = 0;
  double sleep_us = 0;  // the sleeps as the run asked for them
  uint64_t tck_cycles = 0;
  unsigned out_commands = 0;        // OUT transfers with commands
  unsigned out_send_immediate = 0;  // OUT transfers of send-immediate alone
  unsigned in_send_immediate = 0;   // IN transfers by what made the chip send their first packet
  unsigned in_latency = 0;
  unsigned in_full = 0;
  unsigned in_empty = 0;  // the status bytes alone
  std::string error;      // why the steps could not be replayed; "" when they could

  // The sleeps plus every TCK cycle at 6 MHz.
  double floor_us() const { return sleep_us + static_cast<double>(tck_cycles) / 6.0; }
  double ratio() const { return floor_us() > 0 ? modelled_us / floor_us() : 0; }
};

BusFigures model_bus(const std::vector<HostStep>& steps, const BusSettings& settings);

// The steps of a wire log in which every FT_Write is one transfer, as for the
// simulated adapter and FTD2XX.dll: W lines are OUT transfers of the bytes
// taken, R lines reads of the bytes delivered, S lines sleeps. Failed calls
// move nothing. The latency timer is the log's FT_SetLatencyTimer (2 ms if
// none). false, with *error, for a line that is not a wire log line.
bool steps_from_wire_log(const std::string& log, std::vector<HostStep>* steps, unsigned* latency_ms,
                         std::string* error);

// The steps of a run of the libftdi1 stand-in on an emulated chip: the
// channel's OUT URBs as the chip took them, each placed among the reads and
// sleeps of the stand-in's wire log by the bytes of the run's own writes
// before it (send-immediate commands are the stand-in's, never the run's);
// a read's first IN URB went with the OUT before it when the chip had it
// before the host reaped that OUT.
bool steps_from_chip(const ChannelRecord& record, const std::string& log, std::vector<HostStep>* steps,
                     std::string* error);

// The costs of an OUT and of an IN transfer in microseconds, as the
// programs take them: "62.5,125". false for any other text.
bool parse_transfer_costs(const char* text, double* out_us, double* in_us);

// The settings for a kind of chip: its speed, packet size and engine.
BusSettings bus_settings_for(const ChipKind& chip, double out_us, double in_us);

// The report's lines, each starting with two spaces, after a heading line.
std::string bus_report(const BusFigures& figures, const BusSettings& settings, const std::string& what);

}  // namespace usb_emulation
