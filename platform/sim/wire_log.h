// The wire log: one line per D2XX call or host sleep, kept in order and copied
// to an optional stream as each line is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sim {

class WireLog {
 public:
  // Keeps the line (while lines are kept) and writes it, with '\n', to the
  // sink at once; the sink is flushed so that a process that ends by exit()
  // loses nothing.
  void add(std::string line);
  // The first reason a write to the sink failed (errno), 0 while none has.
  int sink_error() const { return sink_error_; }
  // Whether add() keeps its lines for lines() and text().
  void keep_lines(bool keep) { keep_ = keep; }
  void clear() { lines_.clear(); }
  void set_sink(std::FILE* sink) { sink_ = sink; }
  const std::vector<std::string>& lines() const { return lines_; }
  std::string text() const;

 private:
  std::vector<std::string> lines_;
  std::FILE* sink_ = nullptr;
  int sink_error_ = 0;
  bool keep_ = true;
};

}  // namespace sim
