#include "jtag/scan.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "jtag/mpsse_data.h"
#include "jtag/observer.h"
#include "jtag/scan_internal.h"
#include "jtag/wait.h"
#include "jtag/walker.h"
#include "link/d2xx.h"
#include "link/link.h"

BitQueue<TDI_QUEUE_BYTES> tdi_queue;
ScanObserver* scan_observer = nullptr;
ScanProfile scan_profile = SCAN_PROFILE_SEED;
bool clocking_unanswered = false;

namespace {

SleepListener sleep_listener = nullptr;

}  // namespace

void set_sleep_listener(SleepListener listener) { sleep_listener = listener; }

void tell_sleep_listener() {
  if (sleep_listener != nullptr) sleep_listener();
}

namespace {

// The largest flush: every queued byte in one 0x39 command.
uint8_t command_buffer[BYTES_COMMAND_HEADER + TDI_QUEUE_BYTES];

uint32_t bytes_of(uint32_t bits) { return bits / 8 + (bits % 8 != 0); }

bool bit_of(const uint8_t* bytes, uint64_t index) { return (bytes[index / 8] >> (index % 8)) & 1; }

void set_bit(uint8_t* bytes, uint64_t index, bool value) {
  const uint8_t position = static_cast<uint8_t>(1u << (index % 8));
  bytes[index / 8] = static_cast<uint8_t>(value ? bytes[index / 8] | position : bytes[index / 8] & ~position);
}

// Copies `count` bits from bit `from` of src to bit `to` of dst: a byte at a
// time when both start on a byte, else bit by bit.
void copy_bits(uint8_t* dst, uint64_t to, const uint8_t* src, uint64_t from, uint64_t count) {
  if (to % 8 == 0 && from % 8 == 0) {
    std::memcpy(dst + to / 8, src + from / 8, count / 8);
    to += count / 8 * 8;
    from += count / 8 * 8;
    count %= 8;
  }
  for (uint64_t i = 0; i < count; ++i) set_bit(dst, to + i, bit_of(src, from + i));
}

// A compared piece of the shift under way: a scan's expected vector, kept
// until the TDO of all its bits is back. In the seed profile that is at the
// scan that leaves the shift state; in the full profile, as the pieces of the
// shift go out.
struct ExpectedPiece {
  uint64_t offset;  // its first bit's place in the joined shift
  uint32_t length;
  bool masked;
  // Some bit of it is compared, so its TDO is read back, by the commands
  // that clock its bits from its first compared bit to its last (read_from,
  // read_to: places in the shift); without any, the capture stays 0, which
  // is what the compare then needs.
  bool reads_tdo;
  uint64_t read_from;
  uint64_t read_to;
  // A scan alone in its shift compares whole bytes (the bits of its top byte
  // above the length take part, and the capture holds 0 there); every other
  // piece compares its own bits at its own place.
  bool whole_bytes;
  bool own;  // the piece of the scan under way, which reports it itself
  // Its expected bytes, then its mask's (when masked), then its capture.
  std::vector<uint8_t> bytes;

  uint32_t size() const { return bytes_of(length); }
  const uint8_t* expected() const { return bytes.data(); }
  const uint8_t* mask() const { return masked ? bytes.data() + size() : nullptr; }
  uint8_t* captured() { return bytes.data() + (masked ? 2 : 1) * size(); }
  const uint8_t* captured() const { return bytes.data() + (masked ? 2 : 1) * size(); }
  uint64_t end() const { return offset + length; }
};

// The pieces of the shift under way not yet compared, in shift order.
std::deque<ExpectedPiece> pieces;
// The bits of the shift under way already sent (a profile that streams); a
// scan's place in the shift is this plus the bits queued before it.
uint64_t shift_sent = 0;
// The TDO of one flush: the bit of queued bit i in byte i / 8, the exit bit's
// after the last.
uint8_t flush_capture[TDO_CAPTURE_BYTES];

ExpectedPiece make_piece(uint64_t offset, uint32_t length_bits, const uint8_t* expected, const uint8_t* mask,
                         bool whole_bytes, bool own) {
  ExpectedPiece piece{offset, length_bits, mask != nullptr, true, offset, offset + length_bits,
                      whole_bytes, own, {}};
  const uint32_t n = bytes_of(length_bits);
  piece.bytes.assign(static_cast<size_t>(n) * (mask != nullptr ? 3 : 2), 0);
  if (expected != nullptr) std::memcpy(piece.bytes.data(), expected, n);
  if (mask != nullptr) std::memcpy(piece.bytes.data() + n, mask, n);
  // Whole bytes compare the mask's bits above the length too, against a 0
  // that needs no read; below it only the selected bits need the TDO.
  if (scan_profile.streams && mask != nullptr) {
    const CompareSpan span = compared_span(mask, length_bits);
    piece.reads_tdo = span.from < span.to;
    piece.read_from = offset + span.from;
    piece.read_to = offset + span.to;
  }
  return piece;
}

// The piece's bits that disagree, under its mask: over whole bytes, or over
// its own bits; bit b of `difference` for bit b of the piece.
bool piece_differs(const ExpectedPiece& piece, uint8_t* difference) {
  const uint32_t n = piece.size();
  const uint8_t* expected = piece.expected();
  const uint8_t* mask = piece.mask();
  const uint8_t* captured = piece.captured();
  bool differs = false;
  for (uint32_t j = 0; j < n; ++j) {
    uint8_t d = static_cast<uint8_t>(expected[j] ^ captured[j]);
    if (mask != nullptr) d &= mask[j];
    if (!piece.whole_bytes && j + 1 == n && piece.length % 8 != 0)
      d &= static_cast<uint8_t>((1u << (piece.length % 8)) - 1);
    difference[j] = d;
    if (d != 0) differs = true;
  }
  return differs;
}

// The difference of the piece reported now, and of one only checked.
std::vector<uint8_t> difference_buffer;
std::vector<uint8_t> scratch_difference;
// How each queued piece of the shift that a scan closes came out.
std::vector<bool> queued_outcomes;

// Whether the TDO of the shift's bits [from, to) is read back: always in a
// profile that does not stream, else where a piece that reads TDO lies.
bool reads_range(uint64_t from, uint64_t to) {
  if (!scan_profile.streams) return true;
  for (const ExpectedPiece& piece : pieces) {
    if (piece.reads_tdo && piece.read_from < to && piece.read_to > from) return true;
  }
  return false;
}

// Hands the TDO of the shift's bits [base, base + count) in capture to the
// pieces they belong to.
void distribute(const uint8_t* capture, uint64_t base, uint64_t count) {
  for (ExpectedPiece& piece : pieces) {
    if (!piece.reads_tdo) continue;
    const uint64_t from = std::max(piece.offset, base);
    const uint64_t to = std::min(piece.end(), base + count);
    if (from >= to) continue;
    copy_bits(piece.captured(), from - piece.offset, capture, from - base, to - from);
  }
}

// Sends every queued bit, and the exit bit with TMS 1 when `exit`, writing
// their TDO into capture as flush_tdi says; nothing more. Each command reads
// TDO when reads_range says so; else its capture bits are 0.
void send_queue(bool exit, bool last_bit, uint8_t* capture) {
  const uint32_t queued = static_cast<uint32_t>(tdi_queue.count);
  const uint32_t n = queued / 8;
  const uint32_t k = queued % 8;
  const uint64_t base = shift_sent;

  if (n >= 1) {
    const bool read = reads_range(base, base + 8 * uint64_t{n});
    command_buffer[0] = read ? MPSSE_CLOCK_BYTES_INOUT : MPSSE_CLOCK_BYTES_OUT;
    command_buffer[1] = static_cast<uint8_t>((n - 1) & 0xFF);
    command_buffer[2] = static_cast<uint8_t>((n - 1) >> 8);
    std::memcpy(command_buffer + BYTES_COMMAND_HEADER, tdi_queue.bytes, n);
    link_write(command_buffer, n + BYTES_COMMAND_HEADER, FAIL_WRITE_TDI_BYTES);
    if (read) {
      link_read(capture, n, FAIL_READ_TDI_BYTES);
    } else {
      std::memset(capture, 0, n);
    }
    clocking_unanswered = !read;
  }
  capture[n] = 0;
  if (k >= 1) {
    const bool read = reads_range(base + 8 * uint64_t{n}, base + queued);
    // The remaining bits sit in bits 0 to k - 1 of queue byte n; the bits
    // above them are 0 because the queue is only ever filled by setting bits.
    const uint8_t command[] = {read ? MPSSE_CLOCK_BITS_INOUT : MPSSE_CLOCK_BITS_OUT, static_cast<uint8_t>(k - 1),
                               tdi_queue.bytes[n]};
    static_assert(sizeof command == BITS_COMMAND_BYTES);
    link_write(command, sizeof command, FAIL_WRITE_TDI_BITS);
    if (read) {
      link_read(&capture[n], 1, FAIL_READ_LAST_BIT);
      // An LSB-first bit read shifts in from the top: the k bits arrive in the
      // reply's top k bits, the first at bit 8 - k.
      capture[n] = static_cast<uint8_t>(capture[n] >> (8 - k));
    }
    clocking_unanswered = !read;
  }
  if (exit) {
    const bool read = reads_range(base + queued, base + queued + 1);
    const uint8_t exit_command[] = {
        read ? MPSSE_CLOCK_BITS_TMS_IN : MPSSE_CLOCK_BITS_TMS_OUT, 0x00,
        static_cast<uint8_t>(TMS_DATA_FIRST_BIT | (last_bit ? TMS_DATA_TDI_HIGH : 0))};
    static_assert(sizeof exit_command == BITS_COMMAND_BYTES);
    link_write(exit_command, sizeof exit_command, FAIL_WRITE_LAST_BIT);
    if (read) {
      link_read(command_buffer, 1, FAIL_READ_LAST_BIT);
      // The exit bit's TDO follows that of the last queued bit.
      if (command_buffer[0] & TMS_REPLY_TDO) capture[n] |= static_cast<uint8_t>(1u << k);
    }
    clocking_unanswered = !read;
  }
  tdi_queue.clear();
}

// The wait in Run-Test/Idle. Nothing is slept at 500 us or less, nor for a
// negative time. An interruption before the wait, or one that cuts the host
// sleep short, ends the run here: every command sent has had its reply.
void run_test_wait(int32_t run_test_us) {
  const uint32_t ms = run_test_sleep_ms(run_test_us);
  if (ms != 0) tell_sleep_listener();
  if (scan_observer != nullptr) scan_observer->run_test_wait(run_test_us, ms);
  if (ms == 0) return;
  // The player's own rounding leaves the walker's short moves alone; a long
  // shift or wait that nothing has answered yet would eat into the sleep.
  if (scan_profile.streams && clocking_unanswered) sync_with_adapter();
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
ScanAttemptReport attempt_report(const uint8_t* tdi, uint32_t length_bits, const uint8_t* expected,
                                 const uint8_t* mask, TapState shift_state, TapState end_state, uint64_t offset,
                                 unsigned attempt, uint32_t retries) {
  ScanAttemptReport report{};
  report.shift_state = shift_state;
  report.end_state = end_state;
  report.length_bits = length_bits;
  report.tdi = tdi;
  report.expected = expected;
  report.mask = mask;
  report.shift_offset = offset;
  report.attempt = attempt;
  report.retries_left = retries;
  report.matched = true;
  report.tdo_read = true;
  return report;
}

// A queued piece as it is checked, for the listener.
void report_piece(ExpectedPiece& piece, bool matched, uint64_t shift_bits) {
  JoinedPieceReport checked{};
  checked.shift_offset = piece.offset;
  checked.shift_bits = shift_bits;
  checked.length_bits = piece.length;
  checked.expected = piece.expected();
  checked.mask = piece.mask();
  checked.captured = piece.captured();
  checked.tdo_read = piece.reads_tdo;
  difference_buffer.assign(piece.size(), 0);
  piece_differs(piece, difference_buffer.data());
  checked.difference = difference_buffer.data();
  checked.matched = matched;
  scan_observer->joined_piece(checked);
}

// Compares, reports and drops the queued pieces whose TDO is all back, the
// scan's own piece excepted. True when one disagreed.
bool check_done_pieces(uint64_t shift_bits) {
  bool failed = false;
  const uint64_t done = shift_sent;
  for (auto it = pieces.begin(); it != pieces.end();) {
    if (it->own || it->end() > done) {
      ++it;
      continue;
    }
    difference_buffer.assign(it->size(), 0);
    const bool matched = !piece_differs(*it, difference_buffer.data());
    if (!matched) failed = true;
    if (scan_observer != nullptr) report_piece(*it, matched, shift_bits);
    it = pieces.erase(it);
  }
  return failed;
}

// Sends the queued bits, the TAP staying in the shift state, and checks the
// pieces that are then whole. True when one disagreed.
bool stream_queue() {
  const uint64_t sent = static_cast<uint64_t>(tdi_queue.count);
  const uint64_t base = shift_sent;
  send_queue(false, false, flush_capture);
  distribute(flush_capture, base, sent);
  shift_sent = base + sent;
  return check_done_pieces(shift_sent);
}

// Queues `count` bits of tdi from bit `from` on. In a profile that streams, a
// full queue is sent on the way, and RESULT_TDO_MISMATCH ends the scan when a
// piece whose TDO came back with it disagrees.
RunResult queue_bits(const uint8_t* tdi, uint64_t from, uint64_t count) {
  while (count > 0) {
    const int32_t room = TDI_QUEUE_BITS - tdi_queue.count;
    if (room == 0) {
      if (stream_queue()) return RESULT_TDO_MISMATCH;
      continue;
    }
    const int32_t take = static_cast<int32_t>(std::min<uint64_t>(count, static_cast<uint64_t>(room)));
    if (from % 8 == 0) {
      tdi_queue.append_bits(tdi + from / 8, take);
    } else {
      for (int32_t i = 0; i < take; ++i) tdi_queue.append(bit_of(tdi, from + static_cast<uint64_t>(i)));
    }
    from += static_cast<uint64_t>(take);
    count -= static_cast<uint64_t>(take);
  }
  return RESULT_OK;
}

// Ends the joined shift's bookkeeping after its last bit went out.
void close_shift() {
  pieces.clear();
  shift_sent = 0;
}

}  // namespace

void flush_tdi(bool last_bit, uint8_t (&capture)[TDO_CAPTURE_BYTES]) { send_queue(true, last_bit, capture); }

RunResult scan(const Vector& tdi, uint32_t length_bits, const Vector* expected, const Vector* mask,
               TapState shift_state, TapState end_state, int32_t run_test_us, uint8_t retries) {
  return scan_bits(tdi.data(), length_bits, expected != nullptr ? expected->data() : nullptr,
                   mask != nullptr ? mask->data() : nullptr, shift_state, end_state, run_test_us, retries);
}

RunResult scan_bits(const uint8_t* tdi, uint32_t length_bits, const uint8_t* expected, const uint8_t* mask,
                    TapState shift_state, TapState end_state, int32_t run_test_us, uint32_t retries,
                    const RetryDelay* delay) {
  if (length_bits == 0) {
    if (run_test_us == 0) return RESULT_OK;
    // The TAP leaves the shift state for the wait: a joined shift's bits go out first.
    if (tap_state != TAP_RUN_TEST_IDLE && joined_shift_open()) {
      const RunResult ended = end_joined_shift();
      if (ended != RESULT_OK) return ended;
    }
    return wait_in_run_test_idle(run_test_us);
  }
  if (length_bits > scan_profile.longest_vector_bits) return RESULT_DATA_OVERFLOW;

  const bool leaves_shift = end_state != shift_state;
  if (expected == nullptr) mask = nullptr;

  for (unsigned attempt = 1;; ++attempt) {
    // The exit bit is clocked by the flush, not queued.
    const uint32_t to_queue = leaves_shift ? length_bits - 1 : length_bits;
    const uint64_t position = shift_sent + static_cast<uint64_t>(tdi_queue.count);
    if (to_queue > scan_profile.longest_joined_bits - std::min(position, scan_profile.longest_joined_bits)) {
      if (scan_observer != nullptr) scan_observer->queue_overflow(position, length_bits);
      return RESULT_DATA_OVERFLOW;
    }

    // Bits of another register's shift go out while the TAP is still in it.
    if (tap_state != shift_state && joined_shift_open()) {
      const RunResult ended = end_joined_shift();
      if (ended != RESULT_OK) return ended;
    }
    if (goto_state(shift_state) != RESULT_OK) return RESULT_ILLEGAL_STATE;

    const uint64_t offset = shift_sent + static_cast<uint64_t>(tdi_queue.count);
    const bool joined = offset != 0;
    // A scan that leaves the shift state keeps its own TDO, compared or not,
    // for the listener; one that stays keeps only a compared piece.
    if (expected != nullptr || leaves_shift) {
      pieces.push_back(make_piece(offset, length_bits, expected, mask, !joined && leaves_shift, leaves_shift));
      if (expected == nullptr) pieces.back().reads_tdo = !scan_profile.streams;
    }
    if (queue_bits(tdi, 0, to_queue) != RESULT_OK) return RESULT_TDO_MISMATCH;

    if (!leaves_shift) {
      if (scan_observer != nullptr) {
        ScanAttemptReport report = attempt_report(tdi, length_bits, expected, mask, shift_state, end_state,
                                                  offset, attempt, retries);
        report.queued_only = true;
        scan_observer->scan_attempt(report);
      }
      return RESULT_OK;
    }

    const uint64_t base = shift_sent;
    const uint64_t queued = static_cast<uint64_t>(tdi_queue.count);
    send_queue(true, bit_of(tdi, length_bits - 1), flush_capture);
    distribute(flush_capture, base, queued + 1);
    shift_sent = base + queued + 1;
    tap_state = static_cast<TapState>(shift_state + 1);

    ExpectedPiece& own = pieces.back();
    difference_buffer.assign(own.size(), 0);
    const bool matched = expected == nullptr || !piece_differs(own, difference_buffer.data());
    // A piece that an earlier scan of the shift queued cannot be shifted
    // again, so its mismatch stands and no retry is made for it.
    std::vector<bool>& queued_matched = queued_outcomes;
    queued_matched.clear();
    bool queued_piece_failed = false;
    for (const ExpectedPiece& piece : pieces) {
      if (piece.own) continue;
      scratch_difference.assign(piece.size(), 0);
      queued_matched.push_back(!piece_differs(piece, scratch_difference.data()));
      if (!queued_matched.back()) queued_piece_failed = true;
    }
    const bool failed = !matched || queued_piece_failed;
    const bool retry = failed && !queued_piece_failed && retries != 0;
    if (scan_observer != nullptr) {
      ScanAttemptReport report =
          attempt_report(tdi, length_bits, expected, mask, shift_state, end_state, offset, attempt, retries);
      report.shift_bits = shift_sent;
      report.captured = own.captured();
      report.tdo_read = own.reads_tdo;
      report.whole_bytes = !joined;
      report.difference = difference_buffer.data();
      report.matched = matched;
      report.retry = retry;
      scan_observer->scan_attempt(report);
      size_t index = 0;
      for (ExpectedPiece& piece : pieces) {
        if (piece.own) continue;
        report_piece(piece, queued_matched[index++], shift_sent);
      }
    }
    close_shift();

    if (retry && delay != nullptr) {
      // The attempt's own delay: a wait in its state, left from there.
      const RunResult waited = wait_in_state(delay->state, delay->tck_cycles, delay->wait_us);
      if (waited != RESULT_OK) return waited;
    } else if (retry && run_test_us != 0) {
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
      // Many attempts may follow without a wait: each begins in step.
      if (scan_profile.streams) stop_if_interrupted();
      continue;
    }
    return failed ? RESULT_TDO_MISMATCH : RESULT_OK;
  }
}

bool joined_shift_open() { return tdi_queue.count != 0 || shift_sent != 0; }

RunResult end_joined_shift() {
  if (!scan_profile.streams || !joined_shift_open()) return RESULT_OK;
  const bool failed = stream_queue();
  close_shift();
  return failed ? RESULT_TDO_MISMATCH : RESULT_OK;
}

void scan_reset() {
  tdi_queue.clear();
  close_shift();
  scan_profile = SCAN_PROFILE_SEED;
  clocking_unanswered = false;
}
