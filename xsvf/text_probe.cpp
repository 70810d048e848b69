#include "xsvf/text_probe.h"

namespace {

// Takes the bytes of text one at a time: ASCII, and UTF-8 sequences in their
// shortest form, of characters from U+00A0 up that are no surrogates.
class TextBytes {
 public:
  // False for a byte that text cannot hold here.
  bool take(uint8_t byte) {
    if (due_ != 0) {
      if (byte < low_ || byte > high_) return false;
      --due_;
      low_ = 0x80;
      high_ = 0xBF;
      return true;
    }
    if ((byte >= 0x20 && byte < 0x7F) || is_text_blank(byte)) return true;
    // A sequence's lead byte gives its length; the range of the byte after
    // it rules out overlong forms, surrogates and code points past U+10FFFF.
    if (byte == 0xC2) return expect(1, 0xA0, 0xBF);  // U+0080 to U+009F are control characters
    if (byte >= 0xC3 && byte <= 0xDF) return expect(1, 0x80, 0xBF);
    if (byte == 0xE0) return expect(2, 0xA0, 0xBF);
    if (byte == 0xED) return expect(2, 0x80, 0x9F);
    if (byte >= 0xE1 && byte <= 0xEF) return expect(2, 0x80, 0xBF);
    if (byte == 0xF0) return expect(3, 0x90, 0xBF);
    if (byte >= 0xF1 && byte <= 0xF3) return expect(3, 0x80, 0xBF);
    if (byte == 0xF4) return expect(3, 0x80, 0x8F);
    return false;
  }

 private:
  bool expect(unsigned continuation_bytes, uint8_t low, uint8_t high) {
    due_ = continuation_bytes;
    low_ = low;
    high_ = high;
    return true;
  }

  unsigned due_ = 0;  // continuation bytes still due
  uint8_t low_ = 0x80;
  uint8_t high_ = 0xBF;
};

}  // namespace

bool is_text_blank(uint8_t byte) { return byte == '\t' || byte == '\n' || byte == '\r'; }

bool text_follows(uint8_t first, std::FILE* file) {
  TextBytes text;
  if (is_text_blank(first) || !text.take(first)) return false;
  for (unsigned looked = 1; looked < TEXT_PROBE_BYTES; ++looked) {
    const int c = std::fgetc(file);
    if (c == EOF) return !std::ferror(file);
    if (!text.take(static_cast<uint8_t>(c))) return false;
  }
  return true;
}
