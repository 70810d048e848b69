#include "platform/sim/wire_log.h"

#include <utility>

namespace sim {

void WireLog::add(std::string line) {
  if (sink_) {
    std::fputs(line.c_str(), sink_);
    std::fputc('\n', sink_);
    std::fflush(sink_);
  }
  if (keep_) lines_.push_back(std::move(line));
}

std::string WireLog::text() const {
  std::string text;
  for (const std::string& line : lines_) {
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace sim
