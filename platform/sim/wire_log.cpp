#include "platform/sim/wire_log.h"

#include <cerrno>
#include <utility>

namespace sim {

void WireLog::add(std::string line) {
  if (sink_) {
    if (sink_error_ == 0) errno = 0;
    if ((std::fputs(line.c_str(), sink_) == EOF || std::fputc('\n', sink_) == EOF ||
         std::fflush(sink_) == EOF) &&
        sink_error_ == 0)
      sink_error_ = errno != 0 ? errno : EIO;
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
