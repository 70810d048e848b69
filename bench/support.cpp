#include "bench/support.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <streambuf>

namespace {

// A stream buffer that writes to a file descriptor.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int descriptor) : descriptor_(descriptor) {
    setp(buffer_, buffer_ + sizeof buffer_);
  }
  ~DescriptorBuffer() override { sync(); }

 protected:
  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  int sync() override {
    const char* next = pbase();
    while (next < pptr()) {
      const ssize_t written = ::write(descriptor_, next, static_cast<size_t>(pptr() - next));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return -1;
      next += written;
    }
    setp(buffer_, buffer_ + sizeof buffer_);
    return 0;
  }

 private:
  int descriptor_;
  char buffer_[4096];
};

int console_descriptor = -1;

}  // namespace

std::ostream& divert_stdout() {
  std::fflush(stdout);
  console_descriptor = dup(STDOUT_FILENO);
  if (console_descriptor < 0 || std::freopen("/dev/null", "w", stdout) == nullptr) {
    std::perror("cannot send standard output to /dev/null");
    std::exit(2);
  }
  static DescriptorBuffer buffer(console_descriptor);
  static std::ostream console(&buffer);
  return console;
}

size_t run_benchmarks(std::ostream& console) {
  int options = benchmark::ConsoleReporter::OO_Tabular;
  if (console_descriptor >= 0 && isatty(console_descriptor)) options |= benchmark::ConsoleReporter::OO_Color;
  benchmark::ConsoleReporter reporter(static_cast<benchmark::ConsoleReporter::OutputOptions>(options));
  reporter.SetOutputStream(&console);
  const size_t run = benchmark::RunSpecifiedBenchmarks(&reporter);
  console.flush();
  return run;
}

void count_costs(benchmark::State& state, const BenchStream& stream) {
  // A rate of `count` items per second of CPU time, inverted: seconds per
  // item, which the console shows in ns.
  const auto per_item = [&](const char* name, uint64_t count) {
    if (count == 0) return;
    state.counters[name] =
        benchmark::Counter(static_cast<double>(count),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  };
  per_item("per_opcode", stream.opcodes);
  per_item("per_compared_scan", stream.compared_scans);
  per_item("per_piece", stream.pieces);
  per_item("per_scan", stream.scans);
}
