// The table: common makers of JTAG devices, each by its JEP106 bank and code
// (as JEP106 numbers its banks, from 1; the code without its parity bit).
// Where the maker that holds a code now belongs to another, that one follows
// in parentheses.
#include "app/jep106.h"

namespace {

struct Jep106Maker {
  uint8_t bank;
  uint8_t code;
  const char* name;
};

constexpr Jep106Maker MAKERS[] = {
    {1, 0x01, "AMD"},
    {1, 0x09, "Intel"},
    {1, 0x0E, "Freescale (NXP)"},
    {1, 0x15, "NXP"},
    {1, 0x17, "Texas Instruments"},
    {1, 0x1F, "Atmel (Microchip)"},
    {1, 0x20, "STMicroelectronics"},
    {1, 0x21, "Lattice Semiconductor"},
    {1, 0x29, "Microchip Technology"},
    {1, 0x2F, "Actel (Microchip)"},
    {1, 0x34, "Cypress (Infineon)"},
    {1, 0x41, "Infineon"},
    {1, 0x49, "Xilinx (AMD)"},
    {1, 0x65, "Analog Devices"},
    {1, 0x6E, "Altera"},
    // The code of Microsemi's, and before them Actel's, flash FPGAs.
    {2, 0x67, "GateField (Microchip)"},
    {4, 0x24, "QuickLogic"},
    {5, 0x3B, "ARM"},
    {7, 0x20, "Achronix Semiconductor"},
    {9, 0x0D, "Gowin Semiconductor"},
    {10, 0x09, "SiFive"},
    {11, 0x3C, "Efinix"},
};

}  // namespace

const char* jep106_maker(uint16_t manufacturer) {
  for (const Jep106Maker& maker : MAKERS) {
    if (maker.bank == jep106_bank(manufacturer) && maker.code == jep106_code(manufacturer)) return maker.name;
  }
  return nullptr;
}
