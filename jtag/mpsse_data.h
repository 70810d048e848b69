// The MPSSE commands that clock data through the chain, as FTDI's command set
// defines them, and the failure message of each step that sends them: the
// scan engine (scan.cpp, wait.cpp) and the shift with read-back (shift.cpp)
// name them here, once.
#pragma once

#include <cstdint>

// Data commands: LSB first, TDI out on the falling edge of TCK, TDO in on the
// rising edge, where the TAP has settled the bit it puts out.
constexpr uint8_t MPSSE_CLOCK_BYTES_INOUT = 0x39;  // length: bytes - 1, low byte first
constexpr uint8_t MPSSE_CLOCK_BITS_INOUT = 0x3B;   // length: bits - 1
// The same without the read: nothing comes back.
constexpr uint8_t MPSSE_CLOCK_BYTES_OUT = 0x19;
constexpr uint8_t MPSSE_CLOCK_BITS_OUT = 0x1B;
// TMS out with TDO in, same edges; bit 7 of the data byte is held on TDI.
constexpr uint8_t MPSSE_CLOCK_BITS_TMS_IN = 0x6B;
// TMS out without the read.
constexpr uint8_t MPSSE_CLOCK_BITS_TMS_OUT = 0x4B;

// The data byte of a one-bit TMS command that ends a shift: TMS 1 in bit 0,
// the last TDI bit in bit 7.
constexpr uint8_t TMS_DATA_FIRST_BIT = 0x01;
constexpr uint8_t TMS_DATA_TDI_HIGH = 0x80;
// The reply to a one-bit TMS read carries TDO in bit 7.
constexpr uint8_t TMS_REPLY_TDO = 0x80;

// 0x39 and 0x19 carry a two-byte length field before their data bytes; 0x3B,
// 0x1B, 0x6B and 0x4B a one-byte length field and one data byte.
constexpr uint32_t BYTES_COMMAND_HEADER = 3;
constexpr uint32_t BITS_COMMAND_BYTES = 3;

// What link_fail says when a step's write or read fails. The read of the
// remaining bits and that of the exit bit say the same.
constexpr char FAIL_WRITE_TDI_BYTES[] = "Cannot write TDI bytes";
constexpr char FAIL_READ_TDI_BYTES[] = "Cannot read TDI bytes";
constexpr char FAIL_WRITE_TDI_BITS[] = "Cannot write TDI bits";
constexpr char FAIL_WRITE_LAST_BIT[] = "Cannot write last bit";
constexpr char FAIL_READ_LAST_BIT[] = "Cannot read last bit";
