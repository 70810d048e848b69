#include "tests/usb/bus_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <sstream>

#include "platform/sim/chain.h"
#include "platform/sim/mpsse.h"

namespace usb_emulation {

namespace {

// Times in nanoseconds, so that 62.5 us costs stay exact.
using Ns = int64_t;
constexpr Ns NEVER = std::numeric_limits<Ns>::max();
constexpr Ns NS_PER_US = 1000;
constexpr Ns NS_PER_MS = 1000000;
constexpr Ns HIGH_SPEED_FRAME = 125 * NS_PER_US;
constexpr Ns FULL_SPEED_FRAME = 1000 * NS_PER_US;
constexpr unsigned STATUS_BYTES = 2;
// libftdi1 reads in URBs of 4096 bytes.
constexpr unsigned IN_URB_BYTES = 4096;
// The MPSSE base clocks: 60 MHz on an H-series chip with divide-by-5 off,
// 12 MHz otherwise.
constexpr double FAST_BASE_HZ = 60e6;
constexpr double BASE_HZ = 12e6;

Ns align_up(Ns t, Ns frame) { return (t + frame - 1) / frame * frame; }
Ns to_ns(double us) { return static_cast<Ns>(std::llround(us * NS_PER_US)); }

// The chip as the model needs it: when each reply byte is ready, which bytes
// a send-immediate covers, and when it last sent a packet.
class ModelledChip {
 public:
  ModelledChip(const BusSettings& settings) : mpsse_(chain_), settings_(settings) {
    chain_.configure({});
    mpsse_.power_up();
    mpsse_.set_h_series(settings.h_series);
    // Every transfer of a run follows the entry into MPSSE mode.
    mpsse_.enter();
  }

  uint64_t tck_cycles() const { return mpsse_.tck_cycles(); }

  // The bytes of an OUT transfer, taken at `arrival`. 0x87 is a command only
  // where a command starts; there it ends a stretch.
  void take(Ns arrival, const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      const auto mark =
          std::find(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(), sim::MPSSE_SEND_IMMEDIATE);
      const size_t end = static_cast<size_t>(mark - bytes.begin());
      feed(bytes.data() + at, end - at);
      at = end;
      if (at == bytes.size()) break;
      const bool command = mpsse_.pending_command() == 0;
      feed(bytes.data() + at, 1);
      ++at;
      if (command) end_stretch(arrival, true);
    }
    end_stretch(arrival, false);
  }

  uint64_t unsent() const { return made_ - sent_; }

  // The earliest time from `from` on at which the chip has a reason to send.
  Ns next_send(Ns from, int* reason) const {
    const unsigned packet_data = settings_.packet_size - STATUS_BYTES;
    Ns best = std::max(from, last_packet_ + static_cast<Ns>(settings_.latency_ms) * NS_PER_MS);
    *reason = LATENCY;
    for (const Mark& mark : marks_) {
      if (mark.upto <= sent_) continue;
      const Ns t = std::max(from, mark.at);
      if (t <= best) {
        best = t;
        *reason = SEND_IMMEDIATE;
      }
      break;
    }
    const Ns full = ready_time(sent_ + packet_data);
    if (full != NEVER && std::max(from, full) <= best) {
      best = std::max(from, full);
      *reason = FULL;
    }
    return best;
  }

  // The packets the chip sends at t into one IN URB: one, and more while
  // full packets of data are ready and the URB has room. Returns the data
  // bytes.
  uint64_t send(Ns t) {
    const uint64_t packet_data = settings_.packet_size - STATUS_BYTES;
    const uint64_t packets_per_urb = std::max<uint64_t>(1, IN_URB_BYTES / settings_.packet_size);
    uint64_t total = 0;
    for (uint64_t packet = 0; packet < packets_per_urb; ++packet) {
      const uint64_t n = std::min(ready_by(t) - sent_, packet_data);
      sent_ += n;
      total += n;
      if (n < packet_data) break;
    }
    last_packet_ = t;
    while (!marks_.empty() && marks_.front().upto <= sent_) marks_.pop_front();
    while (!ready_.empty() && ready_.front().upto <= sent_) ready_.pop_front();
    return total;
  }

  enum { LATENCY, SEND_IMMEDIATE, FULL };

 private:
  struct Ready {
    Ns at;  // when the bytes up to `upto` (counted over the run) are ready
    uint64_t upto;
  };
  struct Mark {
    Ns at;  // when the send-immediate was reached
    uint64_t upto;
  };

  void feed(const uint8_t* bytes, size_t count) {
    uint8_t replies[4096];
    for (size_t done = 0; done < count;) {
      done += mpsse_.write(bytes + done, count - done);
      for (size_t n; (n = mpsse_.read(replies, sizeof replies)) != 0;) stretch_replies_ += n;
    }
  }

  // The commands fed since the last stretch ran from when the engine was
  // free and the bytes had come; their replies are ready when their clocks
  // have run at the TCK that the divisor and prescaler give now.
  void end_stretch(Ns arrival, bool send_immediate) {
    const uint64_t clocks = mpsse_.tck_cycles() - clocks_before_;
    clocks_before_ = mpsse_.tck_cycles();
    const double base = settings_.h_series && !mpsse_.divide_by_5() ? FAST_BASE_HZ : BASE_HZ;
    const double tck_hz = base / ((1.0 + mpsse_.clock_divisor()) * 2.0);
    const Ns start = std::max(arrival, engine_free_);
    engine_free_ = start + static_cast<Ns>(std::llround(static_cast<double>(clocks) * 1e9 / tck_hz));
    if (stretch_replies_ != 0) {
      made_ += stretch_replies_;
      ready_.push_back({engine_free_, made_});
      stretch_replies_ = 0;
    }
    if (send_immediate && made_ > sent_) marks_.push_back({engine_free_, made_});
  }

  // The bytes made and ready by t, counted over the run.
  uint64_t ready_by(Ns t) const {
    uint64_t upto = sent_;
    for (const Ready& r : ready_) {
      if (r.at > t) break;
      upto = std::max(upto, r.upto);
    }
    return upto;
  }
  // When the first `upto` bytes over the run are all ready, or NEVER.
  Ns ready_time(uint64_t upto) const {
    for (const Ready& r : ready_)
      if (r.upto >= upto) return r.at;
    return NEVER;
  }

  sim::Chain chain_;
  sim::Mpsse mpsse_;
  const BusSettings& settings_;
  uint64_t clocks_before_ = 0;
  uint64_t stretch_replies_ = 0;
  Ns engine_free_ = 0;
  uint64_t made_ = 0;
  uint64_t sent_ = 0;
  std::deque<Ready> ready_;
  std::deque<Mark> marks_;
  Ns last_packet_ = 0;
};

bool is_send_immediate_alone(const std::vector<uint8_t>& bytes) {
  return !bytes.empty() &&
         std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == sim::MPSSE_SEND_IMMEDIATE; });
}

// The reply bytes a read could still get: those in the host's buffer and
// those the chip has made and not sent.
struct HostBuffer {
  struct Chunk {
    Ns visible;  // when the bytes have reached the host
    uint64_t bytes;
  };
  std::deque<Chunk> chunks;
  uint64_t total = 0;
  void add(Ns visible, uint64_t bytes) {
    if (bytes == 0) return;
    chunks.push_back({visible, bytes});
    total += bytes;
  }
  // Takes up to `want` bytes; returns them, and the time the last one taken
  // reached the host in *visible.
  uint64_t take(uint64_t want, Ns* visible) {
    uint64_t taken = 0;
    while (taken < want && !chunks.empty()) {
      Chunk& chunk = chunks.front();
      const uint64_t n = std::min(want - taken, chunk.bytes);
      taken += n;
      *visible = std::max(*visible, chunk.visible);
      chunk.bytes -= n;
      if (chunk.bytes == 0) chunks.pop_front();
    }
    total -= taken;
    return taken;
  }
};

class Model {
 public:
  explicit Model(const BusSettings& settings)
      : settings_(settings),
        chip_(settings),
        frame_(settings.speed == UsbSpeed::High ? HIGH_SPEED_FRAME : FULL_SPEED_FRAME),
        out_cost_(to_ns(settings.out_us)),
        in_cost_(to_ns(settings.in_us)),
        tick_(to_ns(settings.sleep_tick_us)) {}

  BusFigures run(const std::vector<HostStep>& steps) {
    for (const HostStep& step : steps) {
      if (!figures_.error.empty()) break;
      switch (step.kind) {
        case HostStep::OUT: out(step.bytes); break;
        case HostStep::READ: read(step.count, step.with_out); break;
        case HostStep::SLEEP: sleep(step.ms); break;
      }
    }
    figures_.modelled_us = static_cast<double>(host_) / NS_PER_US;
    figures_.tck_cycles = chip_.tck_cycles();
    return figures_;
  }

 private:
  void out(const std::vector<uint8_t>& bytes) {
    catch_up();
    const Ns start = align_up(host_, frame_);
    chip_.take(start, bytes);
    last_out_start_ = start;
    host_ = start + out_cost_;
    if (is_send_immediate_alone(bytes)) {
      ++figures_.out_send_immediate;
    } else {
      ++figures_.out_commands;
    }
  }

  void read(uint32_t count, bool with_out) {
    catch_up();
    uint64_t need = count;
    Ns visible = host_;
    need -= buffer_.take(need, &visible);
    while (need > 0) {
      if (chip_.unsent() == 0) {
        // Nothing the commands made is left: only empty packets would come.
        figures_.error = "a read waits for reply bytes that no command made";
        return;
      }
      // The host's IN transfer goes from the next frame, or from the frame of
      // the OUT it went with; FTD2XX.dll's are pending already.
      Ns from = settings_.in_always_pending ? last_send_ : align_up(host_, frame_);
      if (with_out && !settings_.in_always_pending) from = last_out_start_;
      with_out = false;
      int reason = 0;
      const Ns at = chip_.next_send(from, &reason);
      const uint64_t bytes = chip_.send(at);
      last_send_ = at;
      count_in(reason, bytes);
      buffer_.add(at + in_cost_, bytes);
      if (!settings_.in_always_pending) host_ = at + in_cost_;
      need -= buffer_.take(need, &visible);
    }
    host_ = std::max(host_, visible);
  }

  void sleep(uint32_t ms) {
    figures_.sleep_us += 1000.0 * ms;
    host_ += static_cast<Ns>(ms) * NS_PER_MS;
    if (tick_ > 0) host_ = align_up(host_, tick_);
  }

  // FTD2XX.dll's pending IN requests take every packet the chip sends while
  // the host is elsewhere: on send-immediate, full, or every latency period.
  void catch_up() {
    if (!settings_.in_always_pending) return;
    for (;;) {
      int reason = 0;
      const Ns at = chip_.next_send(last_send_, &reason);
      if (at > host_) return;
      const uint64_t bytes = chip_.send(at);
      last_send_ = at;
      count_in(reason, bytes);
      buffer_.add(at + in_cost_, bytes);
    }
  }

  void count_in(int reason, uint64_t bytes) {
    if (bytes == 0) {
      ++figures_.in_empty;
    } else if (reason == ModelledChip::SEND_IMMEDIATE) {
      ++figures_.in_send_immediate;
    } else if (reason == ModelledChip::FULL) {
      ++figures_.in_full;
    } else {
      ++figures_.in_latency;
    }
  }

  const BusSettings& settings_;
  ModelledChip chip_;
  const Ns frame_;
  const Ns out_cost_;
  const Ns in_cost_;
  const Ns tick_;
  Ns host_ = 0;
  Ns last_send_ = 0;
  Ns last_out_start_ = 0;
  HostBuffer buffer_;
  BusFigures figures_;
};

std::vector<uint8_t> hex_fields(std::istringstream& fields) {
  std::vector<uint8_t> bytes;
  std::string field;
  while (fields >> field) bytes.push_back(static_cast<uint8_t>(std::stoul(field, nullptr, 16)));
  return bytes;
}

// One wire log line as the model needs it: its kind letter, its bytes or
// milliseconds, and whether the call failed.
struct LogLine {
  char kind = 0;  // 'W', 'R', 'S', or 0 for any other call
  std::vector<uint8_t> bytes;
  uint32_t ms = 0;
  bool failed = false;
  unsigned latency_ms = 0;  // FT_SetLatencyTimer's, when it succeeded
};

bool parse_log(const std::string& log, std::vector<LogLine>* lines, std::string* error) {
  std::istringstream text(log);
  unsigned number = 0;
  for (std::string line; std::getline(text, line);) {
    ++number;
    LogLine parsed;
    // A write or read that failed ends its line with " -> N".
    const size_t arrow = line.find(" -> ");
    parsed.failed = arrow != std::string::npos;
    if (line.rfind("FT_", 0) == 0) {
      unsigned ms = 0;
      if (std::sscanf(line.c_str(), "FT_SetLatencyTimer %u -> 0", &ms) == 1) parsed.latency_ms = ms;
      lines->push_back(parsed);
      continue;
    }
    if (line.empty() || (line[0] != 'W' && line[0] != 'R' && line[0] != 'S') ||
        (line.size() > 1 && line[1] != ' ')) {
      *error = "line " + std::to_string(number) + " is not a wire log line: " + line;
      return false;
    }
    parsed.kind = line[0];
    std::istringstream fields(line.substr(1, arrow == std::string::npos ? std::string::npos : arrow - 1));
    try {
      if (parsed.kind == 'S') {
        fields >> parsed.ms;
      } else {
        parsed.bytes = hex_fields(fields);
      }
    } catch (const std::exception&) {
      *error = "line " + std::to_string(number) + " is not a wire log line: " + line;
      return false;
    }
    lines->push_back(std::move(parsed));
  }
  return true;
}

}  // namespace

BusFigures model_bus(const std::vector<HostStep>& steps, const BusSettings& settings) {
  return Model(settings).run(steps);
}

bool steps_from_wire_log(const std::string& log, std::vector<HostStep>* steps, unsigned* latency_ms,
                         std::string* error) {
  std::vector<LogLine> lines;
  if (!parse_log(log, &lines, error)) return false;
  *latency_ms = 2;
  for (const LogLine& line : lines) {
    if (line.latency_ms != 0) *latency_ms = line.latency_ms;
    if (line.failed || line.kind == 0) continue;
    HostStep step;
    if (line.kind == 'W') {
      step.kind = HostStep::OUT;
      step.bytes = line.bytes;
      if (step.bytes.empty()) continue;
    } else if (line.kind == 'R') {
      step.kind = HostStep::READ;
      step.count = static_cast<uint32_t>(line.bytes.size());
      if (step.count == 0) continue;
    } else {
      step.kind = HostStep::SLEEP;
      step.ms = line.ms;
    }
    steps->push_back(std::move(step));
  }
  return true;
}

bool steps_from_chip(const ChannelRecord& record, const std::string& log, std::vector<HostStep>* steps,
                     std::string* error) {
  std::vector<LogLine> lines;
  if (!parse_log(log, &lines, error)) return false;
  // Each URB's bytes, and how many of them were the run's own.
  struct Urb {
    std::vector<uint8_t> bytes;
    uint64_t own = 0;
  };
  std::vector<Urb> urbs;
  size_t start = 0;
  size_t next_mark = 0;
  for (const size_t end : record.out_ends) {
    Urb urb;
    urb.bytes.assign(record.out.begin() + static_cast<std::ptrdiff_t>(start),
                     record.out.begin() + static_cast<std::ptrdiff_t>(end));
    urb.own = end - start;
    while (next_mark < record.send_immediates.size() && record.send_immediates[next_mark] < end) {
      --urb.own;
      ++next_mark;
    }
    urbs.push_back(std::move(urb));
    start = end;
  }
  size_t next_urb = 0;
  size_t next_in = 0;        // the first IN URB not yet placed
  uint64_t own_sent = 0;     // the run's bytes in the URBs placed so far
  uint64_t own_written = 0;  // the run's bytes its writes so far handed over
  const auto place_up_to_writes = [&] {
    while (next_urb < urbs.size() && own_sent + urbs[next_urb].own <= own_written &&
           !(urbs[next_urb].own == 0 && own_sent == own_written)) {
      own_sent += urbs[next_urb].own;
      steps->push_back({HostStep::OUT, urbs[next_urb].bytes, 0, 0});
      ++next_urb;
    }
  };
  for (const LogLine& line : lines) {
    if (line.failed || line.kind == 0) continue;
    if (line.kind == 'W') {
      own_written += line.bytes.size();
      continue;
    }
    place_up_to_writes();
    if (line.kind == 'R') {
      // The stand-in's own send-immediate before the read.
      while (next_urb < urbs.size() && urbs[next_urb].own == 0) {
        steps->push_back({HostStep::OUT, urbs[next_urb].bytes, 0, 0});
        ++next_urb;
      }
      if (!line.bytes.empty()) {
        HostStep read{HostStep::READ, {}, static_cast<uint32_t>(line.bytes.size()), 0};
        while (next_in < record.in_urb_after_outs.size() && record.in_urb_after_outs[next_in] < next_urb)
          ++next_in;
        if (next_in < record.in_urb_after_outs.size() && record.in_urb_after_outs[next_in] == next_urb)
          read.with_out = record.in_urb_with_out[next_in++];
        steps->push_back(std::move(read));
      }
    } else {
      steps->push_back({HostStep::SLEEP, {}, 0, line.ms});
    }
  }
  for (; next_urb < urbs.size(); ++next_urb) steps->push_back({HostStep::OUT, urbs[next_urb].bytes, 0, 0});
  if (own_sent > own_written) {
    *error = "the chip took more of the run's bytes than its writes handed over";
    return false;
  }
  return true;
}

bool parse_transfer_costs(const char* text, double* out_us, double* in_us) {
  char* end = nullptr;
  *out_us = std::strtod(text, &end);
  if (end == text || *end != ',' || !(*out_us >= 0)) return false;
  const char* in_text = end + 1;
  *in_us = std::strtod(in_text, &end);
  return end != in_text && *end == '\0' && *in_us >= 0;
}

BusSettings bus_settings_for(const ChipKind& chip, double out_us, double in_us) {
  BusSettings settings;
  settings.speed = chip.speed;
  settings.packet_size = chip.bulk_packet_size;
  settings.h_series = chip.h_series;
  settings.out_us = out_us;
  settings.in_us = in_us;
  return settings;
}

namespace {

// Seconds from a second up, milliseconds below.
std::string duration_text(double us) {
  char text[32];
  if (us >= 1e6) {
    std::snprintf(text, sizeof text, "%.3f s", us / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.3f ms", us / 1e3);
  }
  return text;
}

}  // namespace

std::string bus_report(const BusFigures& figures, const BusSettings& settings, const std::string& what) {
  char text[1024];
  const double frame_us = settings.speed == UsbSpeed::High ? 125 : 1000;
  std::string report;
  std::snprintf(
      text, sizeof text,
      "bus model: %s; %g us frames, %g us per OUT and %g us per IN transfer, latency timer %u ms%s\n",
      what.c_str(), frame_us, settings.out_us, settings.in_us, settings.latency_ms,
      settings.sleep_tick_us > 0 ? ", sleeps to the host's timer tick" : "");
  report += text;
  if (!figures.error.empty()) return report + "  cannot replay the run: " + figures.error + "\n";
  std::snprintf(
      text, sizeof text,
      "  modelled time  %s\n"
      "  floor          %s (sleeps %s, %llu TCK cycles %s at 6 MHz)\n"
      "  ratio          %.2f\n"
      "  transfers      OUT: %u with commands, %u of send-immediate alone; IN: %u on send-immediate, "
      "%u on the latency timer, %u full, %u empty\n",
      duration_text(figures.modelled_us).c_str(), duration_text(figures.floor_us()).c_str(),
      duration_text(figures.sleep_us).c_str(), static_cast<unsigned long long>(figures.tck_cycles),
      duration_text(static_cast<double>(figures.tck_cycles) / 6.0).c_str(), figures.ratio(),
      figures.out_commands, figures.out_send_immediate, figures.in_send_immediate, figures.in_latency,
      figures.in_full, figures.in_empty);
  report += text;
  return report;
}

}  // namespace usb_emulation
