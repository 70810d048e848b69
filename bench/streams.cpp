#include "bench/streams.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>

#include "jtag/jtag_types.h"
#include "xsvf/opcodes.h"

namespace {

// Three TAPs whose IDCODEs fill a 96-bit scan; the first stands alone in the
// one-TAP chains.
const BenchTap TAP_A{8, 0x2D6A9E31};
const BenchTap TAP_B{8, 0x15C3B7A9};
const BenchTap TAP_C{8, 0x0E8F4D23};

constexpr unsigned IDCODE_BITS = 32;
constexpr unsigned JOINED_PIECE_BITS = 96;
constexpr unsigned JOINED_MIDDLE_PIECES = 14;  // XSDRC or XSDRTDOC between the first and the last
constexpr unsigned XSDRINC_STEPS = 255;

// The same pseudo-random TDI on every run, so that every build plays the
// same bits.
class Bits {
 public:
  explicit Bits(uint64_t seed) : state_(seed) {}

  Vector vector(unsigned length_bits) {
    Vector v{};
    for (unsigned i = 0; i < length_bits; i += 64) {
      const uint64_t word = next();
      for (unsigned b = 0; b < 8 && (i / 8 + b) < VECTOR_BYTES; ++b)
        v[i / 8 + b] = static_cast<uint8_t>(word >> (8 * b));
    }
    if (length_bits % 8 != 0) v[length_bits / 8] &= static_cast<uint8_t>((1u << (length_bits % 8)) - 1);
    for (unsigned k = (length_bits + 7) / 8; k < VECTOR_BYTES; ++k) v[k] = 0;
    return v;
  }

 private:
  uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  uint64_t state_;
};

// Appends instructions in the file's encoding: integers and vectors most
// significant byte first, a vector in (bits + 7) / 8 bytes.
class Writer {
 public:
  explicit Writer(BenchStream* stream) : stream_(stream) {}

  void opcode(uint8_t op) {
    stream_->bytes.push_back(op);
    ++stream_->opcodes;
  }
  void byte(uint8_t value) { stream_->bytes.push_back(value); }
  void u32(uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) byte(static_cast<uint8_t>(value >> shift));
  }
  void vector(const Vector& v, unsigned length_bits) {
    for (unsigned k = (length_bits + 7) / 8; k-- > 0;) byte(v[k]);
  }
  void text(const std::string& text) {
    for (const char c : text) byte(static_cast<uint8_t>(c));
    byte(0);
  }

  void xstate_reset() {
    opcode(XSTATE);
    byte(0);
  }
  void xsdrsize(uint32_t bits) {
    opcode(XSDRSIZE);
    u32(bits);
  }
  void all_ones_mask(unsigned bits) {
    Vector ones{};
    for (unsigned b = 0; b < bits; ++b) ones[b / 8] |= static_cast<uint8_t>(1u << (b % 8));
    opcode(XTDOMASK);
    vector(ones, bits);
  }
  void xruntest(uint32_t us) {
    opcode(XRUNTEST);
    u32(us);
  }
  void xsir(unsigned bits, uint8_t instruction) {
    opcode(XSIR);
    byte(static_cast<uint8_t>(bits));
    Vector v{};
    v[0] = instruction;
    vector(v, bits);
  }

 private:
  BenchStream* stream_;
};

// The TDO of a DR shift through a chain whose TAPs all hold IDCODE: the TAP
// nearest TDO shifts out its IDCODE first, least significant bit first, then
// the others in turn; after those bits come the TDI bits shifted in, as many
// clocks late as the chain's IDCODE registers are long.
class IdcodeChainTdo {
 public:
  explicit IdcodeChainTdo(const std::vector<BenchTap>& chain) {
    for (auto tap = chain.rbegin(); tap != chain.rend(); ++tap)
      for (unsigned b = 0; b < IDCODE_BITS; ++b) bits_.push_back((tap->idcode >> b) & 1);
  }
  void shift_in(const Vector& tdi, unsigned length_bits) {
    for (unsigned b = 0; b < length_bits; ++b) bits_.push_back((tdi[b / 8] >> (b % 8)) & 1);
  }
  // The TDO bits first to first + length_bits - 1 of the shift.
  Vector bits(size_t first, unsigned length_bits) const {
    Vector v{};
    for (unsigned b = 0; b < length_bits; ++b)
      if (bits_[first + b]) v[b / 8] |= static_cast<uint8_t>(1u << (b % 8));
    return v;
  }

 private:
  std::vector<bool> bits_;
};

BenchStream ir32_scan() {
  BenchStream s{"ir32_scan", "32-bit compared scan with its IR scan", {TAP_A}, {}};
  Writer w(&s);
  Bits bits(1);
  Vector instruction{};
  instruction[0] = BENCH_IDCODE_INSTRUCTION;
  const Vector expected = IdcodeChainTdo(s.chain).bits(0, IDCODE_BITS);
  w.xstate_reset();
  w.xsdrsize(IDCODE_BITS);
  w.all_ones_mask(IDCODE_BITS);
  for (int i = 0; i < 1000; ++i) {
    w.opcode(XSIR);
    w.byte(static_cast<uint8_t>(TAP_A.ir_length));
    w.vector(instruction, TAP_A.ir_length);
    w.opcode(XSDRTDO);
    w.vector(bits.vector(IDCODE_BITS), IDCODE_BITS);
    w.vector(expected, IDCODE_BITS);
    ++s.compared_scans;
  }
  w.xstate_reset();
  return s;
}

void dr96_scans(BenchStream* s, int scans) {
  Writer w(s);
  Bits bits(2);
  const unsigned length = IDCODE_BITS * static_cast<unsigned>(s->chain.size());
  const Vector expected = IdcodeChainTdo(s->chain).bits(0, length);
  w.xstate_reset();
  w.xsdrsize(length);
  w.all_ones_mask(length);
  for (int i = 0; i < scans; ++i) {
    w.opcode(XSDRTDO);
    w.vector(bits.vector(length), length);
    w.vector(expected, length);
    ++s->compared_scans;
  }
  w.xstate_reset();
}

BenchStream dr96_scan() {
  BenchStream s{"dr96_scan", "96-bit compared scan", {TAP_A, TAP_B, TAP_C}, {}};
  dr96_scans(&s, 1000);
  return s;
}

// Each XSDRINC walks a 16-bit address in the top half of the register and
// writes 16 data bits into the bottom half, with every scan compared.
BenchStream xsdrinc_step() {
  BenchStream s{"xsdrinc_step", "XSDRINC step (16 data bits)", {TAP_A}, {}};
  Writer w(&s);
  Bits bits(3);
  const Vector expected = IdcodeChainTdo(s.chain).bits(0, IDCODE_BITS);
  w.xstate_reset();
  w.xsdrsize(IDCODE_BITS);
  w.all_ones_mask(IDCODE_BITS);
  w.opcode(XSDRTDO);  // loads the expected value that XSDRINC's scans compare with
  w.vector(Vector{}, IDCODE_BITS);
  w.vector(expected, IDCODE_BITS);
  ++s.compared_scans;
  w.opcode(XSETSDRMASKS);
  w.vector(Vector{0x00, 0x00, 0x01, 0x00}, IDCODE_BITS);  // address: +1 at bit 16
  w.vector(Vector{0xFF, 0xFF, 0x00, 0x00}, IDCODE_BITS);  // data: bits 0 to 15
  for (unsigned i = 0; i < 8; ++i) {
    w.opcode(XSDRINC);
    w.vector(Vector{0x00, 0x00, 0x00, static_cast<uint8_t>(i)}, IDCODE_BITS);
    w.byte(XSDRINC_STEPS);
    for (unsigned step = 0; step < XSDRINC_STEPS; ++step) w.vector(bits.vector(16), 16);
    s.compared_scans += 1 + XSDRINC_STEPS;
  }
  w.xstate_reset();
  return s;
}

// 64 shifts of 16 pieces through the IDCODE register of one TAP. With
// compares, each piece expects the TDO at its own place in the shift: the
// IDCODE, then the shift's own TDI 32 bits later.
BenchStream joined(bool compared) {
  BenchStream s{compared ? "joined_compared" : "joined_piece",
                compared ? "joined shift piece, compared (96 bits)" : "joined shift piece (96 bits)",
                {TAP_A},
                {}};
  Writer w(&s);
  Bits bits(compared ? 5 : 4);
  w.xstate_reset();
  w.xsdrsize(JOINED_PIECE_BITS);
  for (int shift = 0; shift < 64; ++shift) {
    const unsigned pieces = JOINED_MIDDLE_PIECES + 2;
    std::vector<Vector> tdi;
    IdcodeChainTdo tdo(s.chain);
    for (unsigned p = 0; p < pieces; ++p) {
      tdi.push_back(bits.vector(JOINED_PIECE_BITS));
      tdo.shift_in(tdi.back(), JOINED_PIECE_BITS);
    }
    for (unsigned p = 0; p < pieces; ++p) {
      const bool first = p == 0;
      const bool last = p + 1 == pieces;
      if (compared) {
        w.opcode(first ? XSDRTDOB : last ? XSDRTDOE : XSDRTDOC);
        w.vector(tdi[p], JOINED_PIECE_BITS);
        w.vector(tdo.bits(p * JOINED_PIECE_BITS, JOINED_PIECE_BITS), JOINED_PIECE_BITS);
        ++s.compared_scans;
      } else {
        w.opcode(first ? XSDRB : last ? XSDRE : XSDRC);
        w.vector(tdi[p], JOINED_PIECE_BITS);
      }
      ++s.pieces;
    }
  }
  w.xstate_reset();
  return s;
}

BenchStream comment() {
  BenchStream s{"comment", "comment opcode (33 bytes of text)", {TAP_A}, {}};
  Writer w(&s);
  char text[64];
  for (int i = 0; i < 2000; ++i) {
    std::snprintf(text, sizeof text, "Program row %06d of the array 0", i);
    w.opcode(XCOMMENT);
    w.text(text);
  }
  return s;
}

// A long vector, least significant byte first, as the streams below build it.
using LongVector = std::vector<uint8_t>;

constexpr unsigned LONG_PIECE_BITS = 4096;
constexpr unsigned LONG_PIECES = 256;
constexpr uint32_t LONG_SINGLE_BITS = 2724896;

LongVector long_random(uint64_t seed, uint32_t length_bits) {
  Bits bits(seed);
  LongVector v((length_bits + 7) / 8);
  for (size_t at = 0; at < v.size(); at += VECTOR_BYTES) {
    const Vector part = bits.vector(VECTOR_BYTES * 8);
    for (size_t k = 0; k < VECTOR_BYTES && at + k < v.size(); ++k) v[at + k] = part[k];
  }
  if (length_bits % 8 != 0) v.back() &= static_cast<uint8_t>((1u << (length_bits % 8)) - 1);
  return v;
}

LongVector long_ones(uint32_t length_bits) {
  LongVector v((length_bits + 7) / 8, 0xFF);
  if (length_bits % 8 != 0) v.back() = static_cast<uint8_t>((1u << (length_bits % 8)) - 1);
  return v;
}

void write_long(Writer* w, const LongVector& v) {
  for (size_t k = v.size(); k-- > 0;) w->byte(v[k]);
}

// The TDO of a shift of the TDI bits through the chain's IDCODE registers,
// bits first to first + length_bits - 1 (IdcodeChainTdo for long vectors).
LongVector long_tdo(const std::vector<BenchTap>& chain, const LongVector& tdi, uint64_t first,
                    uint32_t length_bits) {
  std::vector<bool> held;
  for (auto tap = chain.rbegin(); tap != chain.rend(); ++tap)
    for (unsigned b = 0; b < IDCODE_BITS; ++b) held.push_back((tap->idcode >> b) & 1);
  LongVector v((length_bits + 7) / 8);
  for (uint32_t b = 0; b < length_bits; ++b) {
    const uint64_t at = first + b;
    const bool bit = at < held.size() ? held[at] : (tdi[(at - held.size()) / 8] >> ((at - held.size()) % 8)) & 1;
    if (bit) v[b / 8] |= static_cast<uint8_t>(1u << (b % 8));
  }
  return v;
}

LongVector long_slice(const LongVector& v, uint64_t first_bit, uint32_t length_bits) {
  LongVector slice((length_bits + 7) / 8);
  for (uint32_t b = 0; b < length_bits; ++b)
    if ((v[(first_bit + b) / 8] >> ((first_bit + b) % 8)) & 1) slice[b / 8] |= static_cast<uint8_t>(1u << (b % 8));
  return slice;
}

BenchStream joined_1mbit() {
  BenchStream s{"joined_1mbit", "1 Mbit joined shift, compared (256 pieces of 4096 bits)", {TAP_A, TAP_B, TAP_C}, {}};
  s.profile = XSVF_PROFILE_FULL;
  Writer w(&s);
  const uint32_t total = LONG_PIECE_BITS * LONG_PIECES;
  const LongVector tdi = long_random(6, total);
  const LongVector tdo = long_tdo(s.chain, tdi, 0, total);
  w.xstate_reset();
  w.xsdrsize(LONG_PIECE_BITS);
  w.opcode(XTDOMASK);
  write_long(&w, long_ones(LONG_PIECE_BITS));
  for (unsigned p = 0; p < LONG_PIECES; ++p) {
    w.opcode(p == 0 ? XSDRTDOB : p + 1 == LONG_PIECES ? XSDRTDOE : XSDRTDOC);
    write_long(&w, long_slice(tdi, uint64_t{p} * LONG_PIECE_BITS, LONG_PIECE_BITS));
    write_long(&w, long_slice(tdo, uint64_t{p} * LONG_PIECE_BITS, LONG_PIECE_BITS));
    ++s.compared_scans;
    ++s.pieces;
  }
  w.xstate_reset();
  w.opcode(XCOMPLETE);
  s.shifted_bits = total;
  return s;
}

BenchStream single_2_7mbit(bool compared) {
  BenchStream s{compared ? "single_2_7mbit" : "single_2_7mbit_unchecked",
                compared ? "2.7 Mbit single shift, compared" : "2.7 Mbit single shift, not compared",
                {TAP_A, TAP_B, TAP_C},
                {}};
  s.profile = XSVF_PROFILE_FULL;
  Writer w(&s);
  const LongVector tdi = long_random(compared ? 7 : 8, LONG_SINGLE_BITS);
  w.xstate_reset();
  w.xsdrsize(LONG_SINGLE_BITS);
  if (compared) {
    w.opcode(XTDOMASK);
    write_long(&w, long_ones(LONG_SINGLE_BITS));
    w.opcode(XSDRTDO);
    write_long(&w, tdi);
    write_long(&w, long_tdo(s.chain, tdi, 0, LONG_SINGLE_BITS));
    ++s.compared_scans;
  } else {
    w.opcode(XTDOMASK);
    write_long(&w, LongVector((LONG_SINGLE_BITS + 7) / 8));
    w.opcode(XSDR);
    write_long(&w, tdi);
  }
  w.xstate_reset();
  w.opcode(XCOMPLETE);
  s.shifted_bits = LONG_SINGLE_BITS;
  return s;
}

// The vectors of the programming steps: XSDRINC walks an address in the top
// 14 bits of the register and puts 32 data bits into the bottom 32.
constexpr unsigned CPLD_IR_BITS = 8;
constexpr unsigned CPLD_REGISTER_BITS = 46;
constexpr uint8_t CPLD_REGISTER_INSTRUCTION = 0x02;
constexpr uint8_t CPLD_BYPASS = 0xFF;
constexpr uint32_t CPLD_IDCODE = 0x59604093;
constexpr unsigned CPLD_ERASES = 4;
constexpr uint32_t CPLD_ERASE_US = 200000;
constexpr unsigned CPLD_PROGRAM_BLOCKS = 8;
constexpr unsigned CPLD_PROGRAM_STEPS = 25;  // XSDRINC's steps, after its first scan and before the XSDR
constexpr uint32_t CPLD_PROGRAM_US = 20000;
constexpr uint32_t CPLD_VERIFY_US = 20;
// The verify scans without and with a run-test time, in blocks behind an IR scan each.
constexpr unsigned CPLD_PLAIN_VERIFY_SCANS[] = {168, 168, 168, 168, 167, 167, 167, 167, 167};
constexpr unsigned CPLD_TIMED_VERIFY_SCANS[] = {181, 181, 181, 181, 181, 180, 180, 180, 180};

}  // namespace

BenchStream xc9572xl_stream() {
  const BenchTap tap{CPLD_IR_BITS, CPLD_IDCODE, CPLD_REGISTER_BITS, CPLD_REGISTER_INSTRUCTION};
  BenchStream s{"xc9572xl", "XC9572XL-shaped programming file (every scan)", {tap}, {}};
  Writer w(&s);
  Bits bits(6);
  const unsigned dr = CPLD_REGISTER_BITS;
  const auto ir_scan = [&](uint8_t instruction) {
    w.xsir(CPLD_IR_BITS, instruction);
    ++s.scans;
  };
  // The register's held value, which each scan of it reads out.
  Vector held{};
  const auto verify = [&](unsigned scans, bool last_block) {
    for (unsigned i = 0; i < scans; ++i) {
      // The very last scan leaves the register at 0, as the chain starts, so
      // that each play, and each copy, reads the same TDO.
      const Vector tdi = last_block && i + 1 == scans ? Vector{} : bits.vector(dr);
      w.opcode(XSDRTDO);
      w.vector(tdi, dr);
      w.vector(held, dr);
      held = tdi;
      ++s.scans;
      ++s.compared_scans;
    }
  };

  w.opcode(XREPEAT);
  w.byte(32);
  w.xstate_reset();
  w.opcode(XSTATE);
  w.byte(1);
  w.xruntest(0);
  ir_scan(BENCH_IDCODE_INSTRUCTION);
  w.xsdrsize(IDCODE_BITS);
  w.all_ones_mask(IDCODE_BITS);
  w.opcode(XSDRTDO);
  w.vector(bits.vector(IDCODE_BITS), IDCODE_BITS);
  w.vector(IdcodeChainTdo(s.chain).bits(0, IDCODE_BITS), IDCODE_BITS);
  ++s.scans;
  ++s.compared_scans;

  // Erase and program, compared under a mask of none: their TDO is what the
  // register held, as in a vendor's file, which does not check it.
  ir_scan(CPLD_REGISTER_INSTRUCTION);
  w.xsdrsize(dr);
  w.opcode(XTDOMASK);
  w.vector(Vector{}, dr);
  w.xruntest(CPLD_ERASE_US);
  Vector erased{};
  for (unsigned b = 0; b < dr; ++b) erased[b / 8] |= static_cast<uint8_t>(1u << (b % 8));
  for (unsigned i = 0; i < CPLD_ERASES; ++i) {
    w.opcode(XSDR);
    w.vector(erased, dr);
    ++s.scans;
  }
  Vector address_step{};
  address_step[4] = 0x01;  // bit 32
  Vector data_mask{};
  for (unsigned b = 0; b < 32; ++b) data_mask[b / 8] |= static_cast<uint8_t>(1u << (b % 8));
  for (unsigned block = 0; block < CPLD_PROGRAM_BLOCKS; ++block) {
    w.xruntest(0);
    ir_scan(CPLD_REGISTER_INSTRUCTION);
    w.xruntest(CPLD_PROGRAM_US);
    w.opcode(XSETSDRMASKS);
    w.vector(address_step, dr);
    w.vector(data_mask, dr);
    Vector start = bits.vector(32);
    start[5] = static_cast<uint8_t>(block);  // the block's first address, bits 40 to 45
    w.opcode(XSDRINC);
    w.vector(start, dr);
    w.byte(CPLD_PROGRAM_STEPS);
    for (unsigned step = 0; step < CPLD_PROGRAM_STEPS; ++step) w.vector(bits.vector(32), 32);
    s.scans += 1 + CPLD_PROGRAM_STEPS;
    // The block's last step, with a value that the first verify reads back.
    held = bits.vector(dr);
    w.opcode(XSDR);
    w.vector(held, dr);
    ++s.scans;
  }

  w.all_ones_mask(dr);
  w.xruntest(0);
  for (const unsigned scans : CPLD_PLAIN_VERIFY_SCANS) {
    ir_scan(CPLD_REGISTER_INSTRUCTION);
    verify(scans, false);
  }
  for (size_t block = 0; block < std::size(CPLD_TIMED_VERIFY_SCANS); ++block) {
    w.xruntest(0);
    ir_scan(CPLD_REGISTER_INSTRUCTION);
    w.xruntest(CPLD_VERIFY_US);
    verify(CPLD_TIMED_VERIFY_SCANS[block], block + 1 == std::size(CPLD_TIMED_VERIFY_SCANS));
  }
  w.xruntest(0);
  ir_scan(CPLD_BYPASS);
  w.xstate_reset();
  return s;
}

std::vector<BenchStream> bench_streams() {
  return {ir32_scan(), dr96_scan(), xsdrinc_step(), joined(false), joined(true), comment(), xc9572xl_stream()};
}

std::vector<BenchStream> long_shift_streams() {
  return {joined_1mbit(), single_2_7mbit(true), single_2_7mbit(false)};
}

BenchStream rss_stream() {
  BenchStream s{"rss", "1 KB of compared 96-bit scans", {TAP_A, TAP_B, TAP_C}, {}};
  dr96_scans(&s, 40);
  return s;
}

StreamFile::StreamFile(const BenchStream& stream, Kind kind) {
  if (kind == MEMORY_STREAM) {
    file_ = fmemopen(const_cast<uint8_t*>(stream.bytes.data()), stream.bytes.size(), "rb");
    return;
  }
  const int descriptor = memfd_create("xsvf", MFD_CLOEXEC);
  if (descriptor < 0) return;
  const auto size = static_cast<ssize_t>(stream.bytes.size());
  if (write(descriptor, stream.bytes.data(), stream.bytes.size()) != size ||
      lseek(descriptor, 0, SEEK_SET) != 0 || (file_ = fdopen(descriptor, "rb")) == nullptr) {
    close(descriptor);
    return;
  }
  buffer_.resize(stream.bytes.size());
  setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
}

StreamFile::~StreamFile() {
  if (file_ != nullptr) std::fclose(file_);
}
