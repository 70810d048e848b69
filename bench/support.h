// What the benchmark programs share: where standard output goes, and the
// costs that every timed stream reports.
//
// The player's progress dots go to /dev/null, as they do for a user who
// sends selvor's output to /dev/null, and the results to the standard output
// that the program was started with.
#pragma once

#include <benchmark/benchmark.h>

#include <ostream>

#include "bench/streams.h"

// Sends standard output to /dev/null (freopen) and returns a stream on the
// standard output the program had. Call it once, before anything is printed.
std::ostream& divert_stdout();

// Runs the benchmarks registered and chosen by the command line, with the
// console report on `console` (in colour when it is a terminal) and the file
// report that --benchmark_out asks for. Returns the number run.
size_t run_benchmarks(std::ostream& console);

// Sets the stream's costs as counters: the CPU time of the thread (system
// calls included) per opcode, and per compared scan, per piece of a joined
// shift and per scan where the stream counts them: per_opcode,
// per_compared_scan, per_piece, per_scan, in seconds (the console shows them
// in ns).
// Call it after the timed loop, each pass of which played the whole stream.
void count_costs(benchmark::State& state, const BenchStream& stream);
