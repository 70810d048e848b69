// Whether a file given to the player as XSVF holds text: an SVF file, or any
// other text, named by mistake. No byte that text begins with is an opcode
// of the player, so such a run ends at the first byte that is not a blank;
// the bytes after it then tell text from an XSVF file with a bad opcode.
#pragma once

#include <cstdint>
#include <cstdio>

// The most bytes looked at, from the first one that is not a blank.
constexpr unsigned TEXT_PROBE_BYTES = 64;

// Tab, LF and CR, the blanks of text. As opcodes they are XSDRTDO,
// XSETSDRMASKS and XSDRC, which at a file's start, with DR vectors 0 bits
// long, take no operand byte.
bool is_text_blank(uint8_t byte);

// Whether the bytes from `first` on are text: printable ASCII, blanks, and
// UTF-8 characters from U+00A0 up (a byte-order mark among them). `first`,
// the file's first byte that is not a blank, has been read; the bytes after
// it are read from `file` in sequence, up to TEXT_PROBE_BYTES with `first`,
// and none after the first one that is not text. A file that ends among
// them, or a character that the last of them cuts, is judged by the bytes
// there are; a read that fails judges the file no text.
bool text_follows(uint8_t first, std::FILE* file);
