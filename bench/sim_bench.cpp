// selvor-sim-bench: the simulated adapter's side. It records the runs that
// the player benchmark replays, and times the simulator's own cost per scan.
//
//   selvor-sim-bench --record DIR
//       plays every stream of bench_streams(), long_shift_streams() and
//       rss_stream() on the simulator, each in its profile, each on its own
//       chain, and writes the FT_Write, FT_Read and sleep lines of each
//       run's wire log to DIR/NAME.wire. A stream
//       whose run does not end in RESULT_OK (its expected TDO disagrees with
//       the simulated chain) is an error: nothing is recorded for it.
//   selvor-sim-bench --write-file FILE BYTES
//       writes as many whole copies of rss_stream() as fit in BYTES (at
//       least one) to FILE.
//   selvor-sim-bench --write-stream NAME FILE [COPIES]
//       writes the stream NAME of bench_streams() or long_shift_streams()
//       to FILE, COPIES times over (once by default).
//   selvor-sim-bench --selvor-sim-options [NAME]
//       prints the selvor-sim options that set up the chain of the stream
//       NAME, or of rss_stream(), which is also the chain of
//       long_shift_streams().
//   selvor-sim-bench [--benchmark_... flags]
//       times, per stream: simulator/NAME, the recorded writes and reads
//       made on the simulator with no player at all (each reply checked
//       against the recording), and player_on_simulator/NAME, the player
//       playing the stream on the simulator as selvor-sim does. Both keep
//       no records, as selvor-sim keeps none. The long shifts are not timed
//       here.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/state.h"
#include "bench/streams.h"
#include "bench/support.h"
#include "bench/wire_calls.h"
#include "link/adapter.h"
#include "link/link.h"
#include "platform/sim/sim.h"
#include "xsvf/interpreter.h"

namespace {

struct RecordedStream {
  BenchStream stream;
  std::vector<WireCall> calls;
};

std::vector<sim::TapConfig> sim_chain(const std::vector<BenchTap>& chain) {
  std::vector<sim::TapConfig> taps;
  for (const BenchTap& tap : chain) {
    sim::TapConfig config;
    config.ir_length = tap.ir_length;
    config.ir_capture = BENCH_IR_CAPTURE;
    config.idcode = tap.idcode;
    config.idcode_instruction = BENCH_IDCODE_INSTRUCTION;
    if (tap.register_bits != 0) config.user_registers = {{tap.register_instruction, tap.register_bits, {}}};
    taps.push_back(config);
  }
  return taps;
}

// The simulator with the stream's chain, opened by the system's own set-up.
bool open_simulator(const BenchStream& stream, bool keep_records) {
  sim::reset();
  sim::set_chain(sim_chain(stream.chain));
  sim::keep_records(keep_records);
  reset_system_state();
  xsvf_profile = stream.profile;
  return adapter_open() == 0;
}

// Plays the stream on the simulator and takes the run's wire log.
bool record(const BenchStream& stream, std::vector<WireCall>* calls, std::string* error) {
  if (!open_simulator(stream, true)) {
    *error = "the simulated adapter did not open";
    return false;
  }
  sim::clear_wire_log();
  const StreamFile file(stream, StreamFile::REGULAR_FILE);
  if (file.get() == nullptr) {
    *error = "cannot open the stream";
    return false;
  }
  const RunResult result = run_xsvf(file.get());
  std::fflush(stdout);
  const std::vector<std::string> lines = sim::wire_log();
  adapter_release();
  if (result != RESULT_OK) {
    *error = "the run on the simulator ended with result " + std::to_string(result);
    return false;
  }
  return parse_wire_lines(lines, calls, error);
}

// The replies of the reads among the calls, in order.
std::vector<std::vector<uint8_t>> replies(const std::vector<WireCall>& calls) {
  std::vector<std::vector<uint8_t>> read;
  for (const WireCall& call : calls)
    if (call.kind == WireCall::READ) read.push_back(call.bytes);
  return read;
}

// Records every stream; for rss_stream() also checks that two copies of it
// in one file read the replies of one copy twice over, as the player's
// repeated replay of a file of copies assumes. (Its writes may differ: the
// first state move of a run resets the chain once more.)
bool record_all(std::vector<RecordedStream>* recorded) {
  std::vector<BenchStream> streams = bench_streams();
  for (BenchStream& stream : long_shift_streams()) streams.push_back(std::move(stream));
  streams.push_back(rss_stream());
  for (BenchStream& stream : streams) {
    RecordedStream r{std::move(stream), {}};
    std::string error;
    if (!record(r.stream, &r.calls, &error)) {
      std::fprintf(stderr, "selvor-sim-bench: %s: %s\n", r.stream.name.c_str(), error.c_str());
      return false;
    }
    recorded->push_back(std::move(r));
  }
  const RecordedStream& rss = recorded->back();
  BenchStream twice = rss.stream;
  twice.bytes.insert(twice.bytes.end(), rss.stream.bytes.begin(), rss.stream.bytes.end());
  std::vector<WireCall> calls;
  std::string error;
  const std::vector<std::vector<uint8_t>> once = replies(rss.calls);
  const std::vector<std::vector<uint8_t>> twice_over = [&] {
    std::vector<std::vector<uint8_t>> both = once;
    both.insert(both.end(), once.begin(), once.end());
    return both;
  }();
  if (!record(twice, &calls, &error)) {
    std::fprintf(stderr, "selvor-sim-bench: two copies of %s: %s\n", rss.stream.name.c_str(), error.c_str());
    return false;
  }
  if (replies(calls) != twice_over) {
    std::fprintf(stderr, "selvor-sim-bench: two copies of %s do not read its replies twice over\n",
                 rss.stream.name.c_str());
    return false;
  }
  return true;
}

void simulator_alone(benchmark::State& state, const RecordedStream* recorded) {
  if (!open_simulator(recorded->stream, false)) {
    state.SkipWithError("the simulated adapter did not open");
    return;
  }
  std::vector<uint8_t> reply(4096);
  bool in_step = true;
  for (auto _ : state) {
    for (const WireCall& call : recorded->calls) {
      uint32_t moved = 0;
      const auto count = static_cast<uint32_t>(call.bytes.size());
      if (call.kind == WireCall::WRITE) {
        if (FT_Write(adapter_handle, const_cast<uint8_t*>(call.bytes.data()), count, &moved) != FT_OK ||
            moved != count)
          in_step = false;
      } else if (call.kind == WireCall::READ) {
        if (reply.size() < count) reply.resize(count);
        if (FT_Read(adapter_handle, reply.data(), count, &moved) != FT_OK || moved != count ||
            std::memcmp(reply.data(), call.bytes.data(), count) != 0)
          in_step = false;
      } else {
        host_sleep_ms(call.sleep_ms);
      }
    }
  }
  adapter_release();
  if (!in_step) state.SkipWithError("the simulator's answers differ from its recorded ones");
  count_costs(state, recorded->stream);
  state.SetLabel(recorded->stream.title);
}

void player_on_simulator(benchmark::State& state, const RecordedStream* recorded) {
  const StreamFile stream_file(recorded->stream, StreamFile::REGULAR_FILE);
  std::FILE* file = stream_file.get();
  if (file == nullptr || !open_simulator(recorded->stream, false)) {
    state.SkipWithError("cannot open the stream or the simulated adapter");
    return;
  }
  for (auto _ : state) {
    std::rewind(file);
    if (run_xsvf(file) != RESULT_OK) {
      state.SkipWithError("a play on the simulator did not end in RESULT_OK");
      break;
    }
  }
  std::fflush(stdout);
  adapter_release();
  count_costs(state, recorded->stream);
  state.SetLabel(recorded->stream.title);
}

// The stream of bench_streams(), long_shift_streams() or rss_stream() by its
// name; false for none.
bool find_stream(const std::string& name, BenchStream* found) {
  std::vector<BenchStream> streams = bench_streams();
  for (BenchStream& stream : long_shift_streams()) streams.push_back(std::move(stream));
  streams.push_back(rss_stream());
  for (BenchStream& stream : streams) {
    if (stream.name != name) continue;
    *found = std::move(stream);
    return true;
  }
  std::fprintf(stderr, "selvor-sim-bench: no stream is named %s\n", name.c_str());
  return false;
}

int write_stream(const char* name, const char* path, const char* copies_text) {
  BenchStream stream;
  if (!find_stream(name, &stream)) return 2;
  char* end = nullptr;
  const unsigned long copies = copies_text == nullptr ? 1 : std::strtoul(copies_text, &end, 10);
  if (copies_text != nullptr && (end == copies_text || *end != '\0' || copies == 0)) {
    std::fprintf(stderr, "selvor-sim-bench: bad copy count %s\n", copies_text);
    return 2;
  }
  std::FILE* file = std::fopen(path, "wb");
  bool written = file != nullptr;
  for (unsigned long i = 0; written && i < copies; ++i)
    written = std::fwrite(stream.bytes.data(), 1, stream.bytes.size(), file) == stream.bytes.size();
  if (file == nullptr || std::fclose(file) != 0 || !written) {
    std::fprintf(stderr, "selvor-sim-bench: cannot write %s\n", path);
    return 2;
  }
  return 0;
}

int print_chain_options(std::ostream& console, const BenchStream& stream) {
  for (const BenchTap& tap : stream.chain) {
    char option[128];
    std::snprintf(option, sizeof option, "--tap ir=%u,capture=0x%02x,idcode=0x%08x@0x%02x", tap.ir_length,
                  BENCH_IR_CAPTURE, tap.idcode, BENCH_IDCODE_INSTRUCTION);
    console << option;
    if (tap.register_bits != 0) {
      std::snprintf(option, sizeof option, ",reg=0x%02x:%u", tap.register_instruction, tap.register_bits);
      console << option;
    }
    console << ' ';
  }
  console << '\n';
  console.flush();
  return 0;
}

int write_copies(const char* path, const char* bytes_text) {
  char* end = nullptr;
  const unsigned long long bytes = std::strtoull(bytes_text, &end, 10);
  if (end == bytes_text || *end != '\0') {
    std::fprintf(stderr, "selvor-sim-bench: bad byte count %s\n", bytes_text);
    return 2;
  }
  const BenchStream stream = rss_stream();
  const unsigned long long size = stream.bytes.size();
  const unsigned long long copies = bytes / size > 0 ? bytes / size : 1;
  std::FILE* file = std::fopen(path, "wb");
  bool written = file != nullptr;
  for (unsigned long long i = 0; written && i < copies; ++i)
    written = std::fwrite(stream.bytes.data(), 1, size, file) == size;
  if (file == nullptr || std::fclose(file) != 0 || !written) {
    std::fprintf(stderr, "selvor-sim-bench: cannot write %s\n", path);
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::ostream& console = divert_stdout();
  benchmark::Initialize(&argc, argv);
  if (argc == 4 && std::strcmp(argv[1], "--write-file") == 0) return write_copies(argv[2], argv[3]);
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--write-stream") == 0)
    return write_stream(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
  if ((argc == 2 || argc == 3) && std::strcmp(argv[1], "--selvor-sim-options") == 0) {
    BenchStream stream = rss_stream();
    if (argc == 3 && !find_stream(argv[2], &stream)) return 2;
    return print_chain_options(console, stream);
  }
  const bool record_only = argc == 3 && std::strcmp(argv[1], "--record") == 0;
  if (argc != 1 && !record_only) {
    std::fprintf(stderr,
                 "Usage: selvor-sim-bench [--benchmark_... flags]\n"
                 "       selvor-sim-bench --record DIR\n"
                 "       selvor-sim-bench --write-file FILE BYTES\n"
                 "       selvor-sim-bench --write-stream NAME FILE [COPIES]\n"
                 "       selvor-sim-bench --selvor-sim-options [NAME]\n");
    return 2;
  }

  static std::vector<RecordedStream> recorded;
  if (!record_all(&recorded)) return 1;
  if (record_only) {
    for (const RecordedStream& r : recorded) {
      const std::string path = std::string(argv[2]) + "/" + r.stream.name + ".wire";
      if (!write_text(path, wire_text(r.calls))) {
        std::fprintf(stderr, "selvor-sim-bench: cannot write %s\n", path.c_str());
        return 2;
      }
    }
    return 0;
  }
  recorded.pop_back();  // rss_stream() is only played for the memory measurements
  for (const RecordedStream& r : recorded) {
    if (r.calls.empty() || r.stream.shifted_bits != 0) continue;  // nothing to do, or a long shift
    benchmark::RegisterBenchmark(("simulator/" + r.stream.name).c_str(), simulator_alone, &r);
  }
  for (const RecordedStream& r : recorded) {
    if (r.calls.empty() || r.stream.shifted_bits != 0) continue;
    benchmark::RegisterBenchmark(("player_on_simulator/" + r.stream.name).c_str(), player_on_simulator, &r);
  }
  run_benchmarks(console);
  benchmark::Shutdown();
  return 0;
}
