// selvor-player-bench: the player's own time. The real interpreter and scan
// engine play generated XSVF streams from memory over the instant adapter
// (bench/instant_adapter.h), which hands back the TDO that the simulator
// gave for the same run, so that the compares pass as they would on a chain.
//
//   selvor-player-bench --wires DIR [--benchmark_... flags]
//       times every stream of bench_streams() and of long_shift_streams(),
//       each in its profile; DIR holds the runs that
//       `selvor-sim-bench --record DIR` recorded.
//   selvor-player-bench --play FILE --wire DIR/rss.wire
//       plays FILE as selvor does (its output included, its profile from
//       SELVOR_XSVF) over the instant adapter, repeating the recorded
//       replies: for measuring the player's memory on a file of copies of
//       rss_stream(), or on a long shift with DIR/NAME.wire. Exit status 1
//       when the run left the recording.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/run.h"
#include "app/state.h"
#include "bench/instant_adapter.h"
#include "bench/streams.h"
#include "bench/support.h"
#include "bench/wire_calls.h"
#include "link/adapter.h"
#include "xsvf/interpreter.h"

namespace {

struct RecordedStream {
  BenchStream stream;
  std::vector<WireCall> calls;
};

bool load_calls(const std::string& path, std::vector<WireCall>* calls) {
  std::vector<std::string> lines;
  std::string error;
  if (!read_lines(path, &lines)) {
    std::fprintf(stderr, "selvor-player-bench: cannot read %s (record it with selvor-sim-bench --record)\n",
                 path.c_str());
    return false;
  }
  if (!parse_wire_lines(lines, calls, &error)) {
    std::fprintf(stderr, "selvor-player-bench: %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

// The system as a run starts it, with the instant adapter open.
bool open_instant_adapter(XsvfProfile profile) {
  replay_calls(nullptr, Replay::CHECKED);
  reset_system_state();
  xsvf_profile = profile;
  return adapter_open() == 0;
}

void play(benchmark::State& state, const RecordedStream* recorded, StreamFile::Kind kind) {
  const StreamFile stream_file(recorded->stream, kind);
  std::FILE* file = stream_file.get();
  if (file == nullptr || !open_instant_adapter(recorded->stream.profile)) {
    state.SkipWithError("cannot open the stream or the instant adapter");
    return;
  }
  // One untimed play checks that the player makes the recorded run: every
  // byte written as on the simulator, every read of the recorded length.
  replay_calls(&recorded->calls, Replay::CHECKED);
  const RunResult checked = run_xsvf(file);
  if (checked != RESULT_OK || !replay_in_step() || !replay_complete()) {
    std::string why = "the player left the recorded run: result " + std::to_string(checked);
    if (!replay_in_step()) {
      why += ", first stray call " + std::to_string(replay_first_stray_call());
    } else if (!replay_complete()) {
      why += ", a recorded call not made";
    }
    state.SkipWithError(why.c_str());
    return;
  }
  replay_calls(&recorded->calls, Replay::READS_ONLY);
  for (auto _ : state) {
    std::rewind(file);
    replay_rewind();
    const RunResult result = run_xsvf(file);
    if (result != RESULT_OK || !replay_complete()) {
      state.SkipWithError("a timed play did not end in RESULT_OK after every recorded read");
      break;
    }
  }
  std::fflush(stdout);
  if (!replay_in_step()) state.SkipWithError("a timed play left the recorded reads");
  count_costs(state, recorded->stream);
  state.SetLabel(kind == StreamFile::REGULAR_FILE ? recorded->stream.title
                                                  : recorded->stream.title + ", input not a regular file");
}

int play_file(const char* path, const char* wire_path) {
  std::vector<WireCall> calls;
  if (!load_calls(wire_path, &calls)) return 2;
  replay_calls(&calls, Replay::READS_ONLY_REPEATED);
  reset_system_state();
  const char* const arguments[] = {"selvor", path};
  const int status = run_selvor(2, arguments);
  if (!replay_in_step()) {
    std::fprintf(stderr, "selvor-player-bench: read %llu of the run left the recording\n",
                 static_cast<unsigned long long>(replay_first_stray_call()));
    return 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--play") == 0 && std::strcmp(argv[3], "--wire") == 0)
    return play_file(argv[2], argv[4]);

  std::ostream& console = divert_stdout();
  benchmark::Initialize(&argc, argv);
  if (argc != 3 || std::strcmp(argv[1], "--wires") != 0) {
    std::fprintf(stderr,
                 "Usage: selvor-player-bench --wires DIR [--benchmark_... flags]\n"
                 "       selvor-player-bench --play FILE --wire DIR/rss.wire\n");
    return 2;
  }
  const std::string directory = argv[2];
  static std::vector<RecordedStream> recorded;
  std::vector<BenchStream> streams = bench_streams();
  for (BenchStream& stream : long_shift_streams()) streams.push_back(std::move(stream));
  for (BenchStream& stream : streams) {
    RecordedStream r{std::move(stream), {}};
    if (!load_calls(directory + "/" + r.stream.name + ".wire", &r.calls)) return 2;
    recorded.push_back(std::move(r));
  }
  for (const RecordedStream& r : recorded)
    benchmark::RegisterBenchmark(("player/" + r.stream.name).c_str(), play, &r, StreamFile::REGULAR_FILE);
  // The first stream again from an input that the player takes for a pipe.
  benchmark::RegisterBenchmark(("player/" + recorded[0].stream.name + "_memory_stream").c_str(), play,
                               &recorded[0], StreamFile::MEMORY_STREAM);
  run_benchmarks(console);
  benchmark::Shutdown();
  return 0;
}
