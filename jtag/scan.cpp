#include "jtag/scan.h"

#include <cstring>
#include <vector>

#include "jtag/observer.h"
#include "jtag/scan_internal.h"
#include "jtag/walker.h"
#include "link/d2xx.h"
#include "link/link.h"

BitQueue<TDI_QUEUE_BYTES> tdi_queue;
ScanObserver* scan_observer = nullptr;

namespace {

// MPSSE data commands: LSB first, TDI out on the falling edge of TCK, TDO in
// on the rising edge, where the TAP has settled the bit it puts out.
constexpr uint8_t MPSSE_CLOCK_BYTES_INOUT = 0x39;  // length: bytes - 1, low byte first
constexpr uint8_t MPSSE_CLOCK_BITS_INOUT = 0x3B;   // length: bits - 1
// TMS out with TDO in, same edges; bit 7 of the data byte is held on TDI.
constexpr uint8_t MPSSE_CLOCK_BITS_TMS_IN = 0x6B;
constexpr uint8_t TMS_DATA_TDI_HIGH = 0x80;
constexpr uint8_t TMS_DATA_FIRST_BIT = 0x01;
// The reply to a one-bit TMS read carries TDO in bit 7.
constexpr uint8_t TMS_REPLY_TDO = 0x80;

// The largest flush: every queued byte in one 0x39 command.
uint8_t command_buffer[BYTES_COMMAND_HEADER + TDI_QUEUE_BYTES];

// A piece of a joined shift that carries an expected vector, kept until the
// scan that leaves the shift state has the TDO of the whole shift.
struct ExpectedPiece {
  int32_t offset;  // position of the piece's first bit in the shift
  uint32_t length;
  Vector expected;
  bool masked;
  Vector mask;
};

// The pieces of the bits now waiting in tdi_queue. Bounded by the queue:
// every piece holds at least one queued bit.
std::vector<ExpectedPiece> queued_pieces;

bool bit_of(const uint8_t* bytes, uint32_t index) { return (bytes[index / 8] >> (index % 8)) & 1; }

// Whole bytes under the mask: the bits of the top byte above the vector take
// part too, and a single vector's capture holds 0 there.
bool matches_whole_bytes(const uint8_t* capture, uint32_t length_bits, const Vector& expected,
                         const Vector* mask) {
  for (uint32_t j = 0; j < (length_bits + 7) / 8; ++j) {
    uint8_t difference = expected[j] ^ capture[j];
    if (mask != nullptr) difference &= (*mask)[j];
    if (difference != 0) return false;
  }
  return true;
}

// The piece's own bits at its own place in the shift, under its mask.
bool matches_piece(const uint8_t* capture, const ExpectedPiece& piece) {
  for (uint32_t b = 0; b < piece.length; ++b) {
    if (piece.masked && !bit_of(piece.mask.data(), b)) continue;
    const uint32_t position = static_cast<uint32_t>(piece.offset) + b;
    if (bit_of(capture, position) != bit_of(piece.expected.data(), b)) return false;
  }
  return true;
}

// For the listener, the bits on which the two compares above fail: over whole
// bytes under the mask, and of a piece at its place in the shift.
Vector whole_byte_difference(const uint8_t* capture, uint32_t length_bits, const Vector& expected,
                             const Vector* mask) {
  Vector difference{};
  for (uint32_t j = 0; j < (length_bits + 7) / 8; ++j) {
    difference[j] = expected[j] ^ capture[j];
    if (mask != nullptr) difference[j] &= (*mask)[j];
  }
  return difference;
}

// The piece's own bits that disagree at its own place in the shift, under
// its mask; bit b of the result for bit b of the piece.
Vector piece_difference(const uint8_t* capture, const ExpectedPiece& piece) {
  Vector difference{};
  for (uint32_t b = 0; b < piece.length; ++b) {
    if (piece.masked && !bit_of(piece.mask.data(), b)) continue;
    const uint32_t position = static_cast<uint32_t>(piece.offset) + b;
    if (bit_of(capture, position) != bit_of(piece.expected.data(), b))
      difference[b / 8] |= static_cast<uint8_t>(1u << (b % 8));
  }
  return difference;
}

// length_bits bits of the capture from bit offset on, the first in bit 0.
Vector captured_bits(const uint8_t* capture, int32_t offset, uint32_t length_bits) {
  Vector bits{};
  for (uint32_t b = 0; b < length_bits; ++b) {
    if (bit_of(capture, static_cast<uint32_t>(offset) + b))
      bits[b / 8] |= static_cast<uint8_t>(1u << (b % 8));
  }
  return bits;
}

ExpectedPiece make_piece(int32_t offset, uint32_t length_bits, const Vector& expected, const Vector* mask) {
  ExpectedPiece piece{offset, length_bits, expected, mask != nullptr, {}};
  if (mask != nullptr) piece.mask = *mask;
  return piece;
}

// The wait in Run-Test/Idle. Nothing is slept at 500 us or less, nor for a
// negative time. An interruption before the wait, or one that cuts the host
// sleep short, ends the run here: every command sent has had its reply.
void run_test_wait(int32_t run_test_us) {
  const uint32_t ms = run_test_sleep_ms(run_test_us);
  if (scan_observer != nullptr) scan_observer->run_test_wait(run_test_us, ms);
  if (ms == 0) return;
  stop_if_interrupted();
  host_sleep_ms(ms);
  stop_if_interrupted();
}

RunResult wait_in_run_test_idle(int32_t run_test_us) {
  const RunResult moved = goto_state(TAP_RUN_TEST_IDLE);
  if (moved != RESULT_OK) return moved;
  run_test_wait(run_test_us);
  return RESULT_OK;
}

// What an attempt did, for the listener: the scan's arguments and, once the
// shift is flushed, its TDO and how its compare came out.
ScanAttemptReport attempt_report(const Vector& tdi, uint32_t length_bits, const Vector* expected,
                                 const Vector* mask, TapState shift_state, TapState end_state, int32_t offset,
                                 unsigned attempt, uint8_t retries) {
  ScanAttemptReport report{};
  report.shift_state = shift_state;
  report.end_state = end_state;
  report.length_bits = length_bits;
  report.tdi = &tdi;
  report.expected = expected;
  report.mask = mask;
  report.shift_offset = offset;
  report.attempt = attempt;
  report.retries_left = retries;
  report.matched = true;
  return report;
}

// The flushed attempt, then every queued piece of its shift as it was checked.
void report_flushed_attempt(ScanAttemptReport report, const uint8_t* capture, bool matched, bool retry) {
  const bool joined = report.shift_offset != 0;
  report.shift_bits = report.shift_offset + static_cast<int32_t>(report.length_bits);
  report.captured = captured_bits(capture, report.shift_offset, report.length_bits);
  report.whole_bytes = !joined;
  if (report.expected != nullptr) {
    report.difference =
        joined ? piece_difference(capture, make_piece(report.shift_offset, report.length_bits,
                                                      *report.expected, report.mask))
               : whole_byte_difference(capture, report.length_bits, *report.expected, report.mask);
  }
  report.matched = matched;
  report.retry = retry;
  scan_observer->scan_attempt(report);
  if (!joined) return;
  for (const ExpectedPiece& piece : queued_pieces) {
    JoinedPieceReport checked{};
    checked.shift_offset = piece.offset;
    checked.shift_bits = report.shift_bits;
    checked.length_bits = piece.length;
    checked.expected = &piece.expected;
    checked.mask = piece.masked ? &piece.mask : nullptr;
    checked.captured = captured_bits(capture, piece.offset, piece.length);
    checked.difference = piece_difference(capture, piece);
    checked.matched = matches_piece(capture, piece);
    scan_observer->joined_piece(checked);
  }
}

}  // namespace

void flush_tdi(bool last_bit, uint8_t (&capture)[TDO_CAPTURE_BYTES]) {
  const uint32_t queued = static_cast<uint32_t>(tdi_queue.count);
  const uint32_t n = queued / 8;
  const uint32_t k = queued % 8;

  if (n >= 1) {
    command_buffer[0] = MPSSE_CLOCK_BYTES_INOUT;
    command_buffer[1] = static_cast<uint8_t>((n - 1) & 0xFF);
    command_buffer[2] = static_cast<uint8_t>((n - 1) >> 8);
    std::memcpy(command_buffer + BYTES_COMMAND_HEADER, tdi_queue.bytes, n);
    link_write(command_buffer, n + BYTES_COMMAND_HEADER, "Cannot write TDI bytes");
    link_read(capture, n, "Cannot read TDI bytes");
  }
  capture[n] = 0;
  if (k >= 1) {
    // The remaining bits sit in bits 0 to k - 1 of queue byte n; the bits
    // above them are 0 because the queue is only ever filled by setting bits.
    const uint8_t command[] = {MPSSE_CLOCK_BITS_INOUT, static_cast<uint8_t>(k - 1), tdi_queue.bytes[n]};
    static_assert(sizeof command == BITS_COMMAND_BYTES);
    link_write(command, sizeof command, "Cannot write TDI bits");
    link_read(&capture[n], 1, "Cannot read last bit");
    // An LSB-first bit read shifts in from the top: the k bits arrive in the
    // reply's top k bits, the first at bit 8 - k.
    capture[n] = static_cast<uint8_t>(capture[n] >> (8 - k));
  }
  const uint8_t exit_command[] = {
      MPSSE_CLOCK_BITS_TMS_IN, 0x00,
      static_cast<uint8_t>(TMS_DATA_FIRST_BIT | (last_bit ? TMS_DATA_TDI_HIGH : 0))};
  static_assert(sizeof exit_command == BITS_COMMAND_BYTES);
  link_write(exit_command, sizeof exit_command, "Cannot write last bit");
  link_read(command_buffer, 1, "Cannot read last bit");
  // The exit bit's TDO follows that of the last queued bit.
  if (command_buffer[0] & TMS_REPLY_TDO) capture[n] |= static_cast<uint8_t>(1u << k);
  tdi_queue.clear();
}

RunResult scan(const Vector& tdi, uint32_t length_bits, const Vector* expected, const Vector* mask,
               TapState shift_state, TapState end_state, int32_t run_test_us, uint8_t retries) {
  if (length_bits == 0) {
    if (run_test_us == 0) return RESULT_OK;
    return wait_in_run_test_idle(run_test_us);
  }
  if (length_bits > VECTOR_MAX_BITS) return RESULT_DATA_OVERFLOW;

  const bool leaves_shift = end_state != shift_state;
  uint8_t tdo_capture[TDO_CAPTURE_BYTES];

  for (unsigned attempt = 1;; ++attempt) {
    // The exit bit is clocked by the flush, not queued.
    const int32_t to_queue = static_cast<int32_t>(leaves_shift ? length_bits - 1 : length_bits);
    if (!tdi_queue.has_room_for(to_queue)) {
      if (scan_observer != nullptr) scan_observer->queue_overflow(tdi_queue.count, length_bits);
      return RESULT_DATA_OVERFLOW;
    }

    if (goto_state(shift_state) != RESULT_OK) return RESULT_ILLEGAL_STATE;

    const int32_t offset = tdi_queue.count;
    const bool joined = offset != 0;
    tdi_queue.append_bits(tdi.data(), static_cast<int32_t>(length_bits - 1));
    const bool last_bit = bit_of(tdi.data(), length_bits - 1);

    if (!leaves_shift) {
      tdi_queue.append(last_bit);
      if (expected != nullptr) queued_pieces.push_back(make_piece(offset, length_bits, *expected, mask));
      if (scan_observer != nullptr) {
        ScanAttemptReport report = attempt_report(tdi, length_bits, expected, mask, shift_state, end_state,
                                                  offset, attempt, retries);
        report.queued_only = true;
        scan_observer->scan_attempt(report);
      }
      return RESULT_OK;
    }

    flush_tdi(last_bit, tdo_capture);
    tap_state = static_cast<TapState>(shift_state + 1);

    bool matched = true;
    // A piece that an earlier scan of the shift queued cannot be shifted
    // again, so its mismatch stands and no retry is made for it.
    bool queued_piece_failed = false;
    if (joined) {
      for (const ExpectedPiece& piece : queued_pieces) {
        if (!matches_piece(tdo_capture, piece)) queued_piece_failed = true;
      }
      if (expected != nullptr)
        matched = matches_piece(tdo_capture, make_piece(offset, length_bits, *expected, mask));
    } else if (expected != nullptr) {
      matched = matches_whole_bytes(tdo_capture, length_bits, *expected, mask);
    }
    const bool failed = !matched || queued_piece_failed;
    const bool retry = failed && !queued_piece_failed && retries != 0;
    if (scan_observer != nullptr) {
      report_flushed_attempt(
          attempt_report(tdi, length_bits, expected, mask, shift_state, end_state, offset, attempt, retries),
          tdo_capture, matched, retry);
    }
    queued_pieces.clear();

    if (retry && run_test_us != 0) {
      if (goto_state(TAP_PAUSE_DR) != RESULT_OK) return RESULT_ILLEGAL_STATE;
      if (goto_state(TAP_SHIFT_DR) != RESULT_OK) return RESULT_ILLEGAL_STATE;
    } else if (goto_state(end_state) != RESULT_OK) {
      return RESULT_ILLEGAL_STATE;
    }
    if (run_test_us != 0) {
      if (wait_in_run_test_idle(run_test_us) != RESULT_OK) return RESULT_ILLEGAL_STATE;
      run_test_us = grow_run_test_us(run_test_us);
    }
    if (retry) {
      --retries;
      continue;
    }
    return failed ? RESULT_TDO_MISMATCH : RESULT_OK;
  }
}

void scan_reset() {
  tdi_queue.clear();
  queued_pieces.clear();
}
