// The lines of the wire log: one per D2XX call or host sleep, in call order.
// The simulated adapter and the layers over real adapters all make their
// lines here, so that a log of a run on a board and one of the same run on
// the simulator compare line by line.
//
//   W 4b 04 1f                  FT_Write: the bytes the adapter took; after a
//                               failed call, the bytes offered and " -> N"
//   R 80                        FT_Read: the bytes delivered; after a failed
//                               call none, and " -> N"
//   S 4                         a host sleep, in milliseconds
//   FT_OpenEx 0x00002111 4 -> 0 any other call: its name and arguments, its
//                               status, then what it handed back, if it succeeded
//
// A result pointer that is nullptr leaves the result out; callers pass one
// only for a call that succeeded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/d2xx.h"

// " 4b 04 1f": a space and two lower-case hex digits per byte.
std::string wire_hex_bytes(const uint8_t* bytes, size_t count);

std::string wire_get_library_version(FT_STATUS status, const uint32_t* version);
std::string wire_create_device_info_list(FT_STATUS status, const uint32_t* device_count);
std::string wire_get_device_info_list(FT_STATUS status, const uint32_t* device_count);
// The location is the argument's value, as FT_OPEN_BY_LOCATION passes it.
std::string wire_open_ex(uint32_t location, uint32_t flags, FT_STATUS status);
std::string wire_set_latency_timer(uint8_t milliseconds, FT_STATUS status);
std::string wire_get_latency_timer(FT_STATUS status, const uint8_t* milliseconds);
std::string wire_set_timeouts(uint32_t read_ms, uint32_t write_ms, FT_STATUS status);
std::string wire_set_bit_mode(uint8_t mask, uint8_t mode, FT_STATUS status);
// bytes nullptr: no bytes after the letter.
std::string wire_write(const uint8_t* bytes, size_t count, FT_STATUS status);
std::string wire_read(const uint8_t* bytes, size_t count, FT_STATUS status);
std::string wire_close(FT_STATUS status);
std::string wire_sleep(uint32_t milliseconds);
