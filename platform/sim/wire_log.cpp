#include "platform/sim/wire_log.h"

#include <utility>

namespace sim {

void WireLog::add(std::string line) {
  if (sink_) {
    std::fputs(line.c_str(), sink_);
    std::fputc('\n', sink_);
    std::fflush(sink_);
  }
  lines_.push_back(std::move(line));
}

std::string WireLog::text() const {
  std::string text;
  for (const std::string& line : lines_) {
    text += line;
    text += '\n';
  }
  return text;
}

std::string hex_bytes(const uint8_t* bytes, size_t count) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(count * 3);
  for (size_t i = 0; i < count; ++i) {
    text += ' ';
    text += DIGITS[bytes[i] >> 4];
    text += DIGITS[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace sim
