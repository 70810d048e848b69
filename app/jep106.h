// The makers of JTAG devices that selvor-detect names, by the manufacturer
// field of their IDCODE: JEDEC's JEP106 code, bank and code number.
#pragma once

#include <cstdint>

// The manufacturer field of an IDCODE (bits 11 to 1, 11 bits): the number of
// JEP106 continuation codes before the maker's code in its top 4 bits, which
// puts the code in bank that number + 1, and the code itself, without its
// parity bit, in the low 7.
constexpr unsigned jep106_bank(uint16_t manufacturer) { return ((manufacturer >> 7) & 0xF) + 1u; }
constexpr unsigned jep106_code(uint16_t manufacturer) { return manufacturer & 0x7F; }

// The maker's name, or nullptr for a code that the table does not hold.
const char* jep106_maker(uint16_t manufacturer);
