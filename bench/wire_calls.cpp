#include "bench/wire_calls.h"

#include <cstdio>
#include <fstream>

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// " 4b 04 1f" after the letter: a space and two lower-case digits per byte.
bool parse_bytes(const std::string& line, std::vector<uint8_t>* bytes) {
  if ((line.size() - 1) % 3 != 0) return false;
  for (size_t i = 1; i < line.size(); i += 3) {
    const int high = hex_digit(line[i + 1]);
    const int low = hex_digit(line[i + 2]);
    if (line[i] != ' ' || high < 0 || low < 0) return false;
    bytes->push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return true;
}

}  // namespace

bool parse_wire_lines(const std::vector<std::string>& lines, std::vector<WireCall>* calls,
                      std::string* error) {
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    WireCall call{WireCall::WRITE, {}};
    bool sound = !line.empty() && (line.size() == 1 || line[1] == ' ');
    if (sound && (line[0] == 'W' || line[0] == 'R')) {
      call.kind = line[0] == 'W' ? WireCall::WRITE : WireCall::READ;
      sound = parse_bytes(line, &call.bytes);
    } else if (sound && line[0] == 'S' && line.size() > 2) {
      call.kind = WireCall::SLEEP;
      unsigned long ms = 0;
      int used = 0;
      sound = std::sscanf(line.c_str() + 2, "%lu%n", &ms, &used) == 1 &&
              static_cast<size_t>(used) == line.size() - 2;
      call.sleep_ms = static_cast<uint32_t>(ms);
    } else {
      sound = false;
    }
    if (!sound) {
      *error = "line " + std::to_string(n + 1) + " is no write, read or sleep: " + line;
      return false;
    }
    calls->push_back(std::move(call));
  }
  return true;
}

std::string wire_text(const std::vector<WireCall>& calls) {
  std::string text;
  char digits[4];
  for (const WireCall& call : calls) {
    text += static_cast<char>(call.kind);
    if (call.kind == WireCall::SLEEP) {
      text += ' ' + std::to_string(call.sleep_ms);
    } else {
      for (const uint8_t byte : call.bytes) {
        std::snprintf(digits, sizeof digits, " %02x", byte);
        text += digits;
      }
    }
    text += '\n';
  }
  return text;
}

bool read_lines(const std::string& path, std::vector<std::string>* lines) {
  std::ifstream file(path);
  if (!file) return false;
  std::string line;
  while (std::getline(file, line)) lines->push_back(line);
  return !file.bad();
}

bool write_text(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}
