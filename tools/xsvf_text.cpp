#include "tools/xsvf_text.h"

#include <bit>
#include <cctype>
#include <charconv>
#include <map>
#include <sstream>

namespace {

enum class Operand {
  Number8,
  Number16,
  Number32,
  DrVector,
  IrLength8,
  IrLength16,
  IrVector,
  Text,
  Increment,
  Raw
};

struct Mnemonic {
  uint8_t opcode;
  std::vector<Operand> operands;
};

const std::map<std::string, Mnemonic, std::less<>>& mnemonics() {
  using O = Operand;
  static const std::map<std::string, Mnemonic, std::less<>> table = {
      {"XCOMPLETE", {0x00, {}}},
      {"XTDOMASK", {0x01, {O::DrVector}}},
      {"XSIR", {0x02, {O::IrLength8, O::IrVector}}},
      {"XSDR", {0x03, {O::DrVector}}},
      {"XRUNTEST", {0x04, {O::Number32}}},
      {"XREPEAT", {0x07, {O::Number8}}},
      {"XSDRSIZE", {0x08, {O::Number32}}},
      {"XSDRTDO", {0x09, {O::DrVector, O::DrVector}}},
      {"XSETSDRMASKS", {0x0A, {O::DrVector, O::DrVector}}},
      {"XSDRINC", {0x0B, {O::DrVector, O::Increment}}},
      {"XSDRB", {0x0C, {O::DrVector}}},
      {"XSDRC", {0x0D, {O::DrVector}}},
      {"XSDRE", {0x0E, {O::DrVector}}},
      {"XSDRTDOB", {0x0F, {O::DrVector, O::DrVector}}},
      {"XSDRTDOC", {0x10, {O::DrVector, O::DrVector}}},
      {"XSDRTDOE", {0x11, {O::DrVector, O::DrVector}}},
      {"XSTATE", {0x12, {O::Number8}}},
      {"XENDIR", {0x13, {O::Number8}}},
      {"XENDDR", {0x14, {O::Number8}}},
      {"XSIR2", {0x15, {O::IrLength16, O::IrVector}}},
      {"XCOMMENT", {0x16, {O::Text}}},
      {"XWAIT", {0x17, {O::Number8, O::Number8, O::Number32}}},
      {"XWAITSTATE", {0x18, {O::Number8, O::Number8, O::Number32, O::Number32}}},
      {"LCOUNT", {0x19, {O::Number32}}},
      {"LDELAY", {0x1A, {O::Number8, O::Number32, O::Number32}}},
      {"LSDR", {0x1B, {O::DrVector, O::DrVector}}},
      {"XTRST", {0x1C, {O::Number8}}},
      {"BYTES", {0, {O::Raw}}},
  };
  return table;
}

bool parse_number(std::string_view token, uint64_t* value) {
  int base = 10;
  if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
    token.remove_prefix(2);
    base = 16;
  }
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), *value, base);
  return error == std::errc() && end == token.data() + token.size();
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

class Assembler {
 public:
  XsvfAssembly run(std::string_view text) {
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
      ++line_number_;
      if (!assemble_line(line)) return {{}, "line " + std::to_string(line_number_) + ": " + error_};
    }
    return {std::move(out_), ""};
  }

 private:
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  bool assemble_line(std::string line) {
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string name;
    if (!(words >> name)) return true;
    const auto found = mnemonics().find(name);
    if (found == mnemonics().end()) return fail("unknown instruction " + name);
    const Mnemonic& mnemonic = found->second;
    if (name != "BYTES") out_.push_back(mnemonic.opcode);

    uint32_t ir_length = 0;
    for (size_t index = 0; index < mnemonic.operands.size(); ++index) {
      const Operand operand = mnemonic.operands[index];
      if (operand == Operand::Text) {
        std::string rest;
        std::getline(words, rest);
        const auto start = rest.find_first_not_of(' ');
        if (start != std::string::npos) out_.insert(out_.end(), rest.begin() + start, rest.end());
        out_.push_back(0);
        continue;
      }
      if (operand == Operand::Raw) {
        std::string token;
        while (words >> token) {
          uint64_t value = 0;
          if (!parse_number("0x" + token, &value) || value > 0xFF) return fail("bad byte " + token);
          out_.push_back(static_cast<uint8_t>(value));
        }
        continue;
      }
      std::string token;
      if (!(words >> token)) return fail(name + " needs more operands");
      switch (operand) {
        case Operand::Number8:
        case Operand::Number16:
        case Operand::Number32:
        case Operand::IrLength8:
        case Operand::IrLength16: {
          uint64_t value = 0;
          const unsigned width = operand == Operand::Number32                                       ? 4
                                 : (operand == Operand::Number16 || operand == Operand::IrLength16) ? 2
                                                                                                    : 1;
          if (!parse_number(token, &value) || value >> (8 * width) != 0) return fail("bad number " + token);
          for (unsigned i = width; i-- > 0;) out_.push_back(static_cast<uint8_t>(value >> (8 * i)));
          if (operand == Operand::IrLength8 || operand == Operand::IrLength16)
            ir_length = static_cast<uint32_t>(value);
          if (name == "XSDRSIZE") dr_length_ = static_cast<uint32_t>(value);
          break;
        }
        case Operand::DrVector: {
          std::vector<uint8_t> vector;
          if (!encode_vector(token, dr_length_, &vector)) return false;
          // The data mask decides how long each XSDRINC data vector is.
          if (name == "XSETSDRMASKS" && index == 1) {
            data_bit_count_ = 0;
            for (uint8_t byte : vector) data_bit_count_ += static_cast<unsigned>(std::popcount(byte));
          }
          out_.insert(out_.end(), vector.begin(), vector.end());
          break;
        }
        case Operand::IrVector: {
          std::vector<uint8_t> vector;
          if (!encode_vector(token, ir_length, &vector)) return false;
          out_.insert(out_.end(), vector.begin(), vector.end());
          break;
        }
        case Operand::Increment: {
          uint64_t steps = 0;
          if (!parse_number(token, &steps) || steps > 0xFF) return fail("bad step count " + token);
          out_.push_back(static_cast<uint8_t>(steps));
          // Without data bits (no XSETSDRMASKS yet) the steps carry no vectors.
          for (uint64_t step = 0; step < steps && data_bit_count_ != 0; ++step) {
            std::string data;
            if (!(words >> data)) return fail("XSDRINC needs one data vector a step");
            std::vector<uint8_t> vector;
            if (!encode_vector(data, data_bit_count_, &vector)) return false;
            out_.insert(out_.end(), vector.begin(), vector.end());
          }
          break;
        }
        default: break;
      }
    }
    std::string extra;
    if (words >> extra) return fail("unexpected " + extra);
    return true;
  }

  // (length + 7) / 8 bytes, most significant first, value right-aligned.
  bool encode_vector(const std::string& hex, uint32_t length_bits, std::vector<uint8_t>* bytes) {
    std::vector<int> digits;
    for (char c : hex) {
      if (c == '_') continue;
      const int digit = hex_digit(c);
      if (digit < 0) return fail("bad hex vector " + hex);
      digits.push_back(digit);
    }
    const size_t size = length_bits / 8 + (length_bits % 8 != 0);
    bytes->assign(size, 0);
    size_t position = 0;  // nibble index from the least significant end
    for (auto it = digits.rbegin(); it != digits.rend(); ++it, ++position) {
      if (*it == 0) continue;
      if (position / 2 >= size)
        return fail("vector " + hex + " is longer than " + std::to_string(length_bits) + " bits");
      (*bytes)[size - 1 - position / 2] |= static_cast<uint8_t>(*it << (4 * (position % 2)));
    }
    return true;
  }

  std::vector<uint8_t> out_;
  uint32_t dr_length_ = 0;
  unsigned data_bit_count_ = 0;
  unsigned line_number_ = 0;
  std::string error_;
};

}  // namespace

XsvfAssembly assemble_xsvf(std::string_view text) { return Assembler().run(text); }
