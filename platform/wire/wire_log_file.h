// The wire log of the layers over real adapters: when the environment
// variable SELVOR_WIRE_LOG names a file, every D2XX call and host sleep that
// the layer answers is written there as it happens, one line each, the lines
// of wire_format.h that selvor-sim --wire-log writes for the same calls.
#pragma once

#include <cstdint>

#include "link/d2xx.h"

constexpr char WIRE_LOG_VARIABLE[] = "SELVOR_WIRE_LOG";

// Whether a wire log is kept. The file that SELVOR_WIRE_LOG names (an empty
// value names none) is opened as an output of the run (app/run_files.h): by
// the run driver with its own outputs, else at the first call. A file that
// cannot be written, or is the XSVF file or another output of the run, ends
// the process with one line on standard error and exit status 3. A layer
// asks before it answers each call, so that this happens before the first
// call has done anything. When lines could not be written (a full disk), one
// line on standard error at the end of the process names the file and the
// first reason.
bool wire_log_wanted();

// Each writes the line of one call from its arguments and its outcome, as the
// simulated adapter logs that call: what it handed back only when it
// succeeded. Every line is flushed at once, so that a process that is stopped
// or ends in exit() keeps every line so far. Nothing without a log.
void wire_log_get_library_version(FT_STATUS status, const uint32_t* version);
void wire_log_create_device_info_list(FT_STATUS status, const uint32_t* device_count);
void wire_log_get_device_info_list(FT_STATUS status, const uint32_t* device_count);
void wire_log_open_ex(void* argument, uint32_t flags, FT_STATUS status);
void wire_log_set_latency_timer(uint8_t milliseconds, FT_STATUS status);
void wire_log_get_latency_timer(FT_STATUS status, const uint8_t* milliseconds);
void wire_log_set_timeouts(uint32_t read_ms, uint32_t write_ms, FT_STATUS status);
void wire_log_set_bit_mode(uint8_t mask, uint8_t mode, FT_STATUS status);
// After success the bytes the adapter took (*written of them); after a
// failure the bytes offered.
void wire_log_write(const void* bytes, uint32_t count, const uint32_t* written, FT_STATUS status);
// After success the bytes delivered (*got of them); after a failure none.
void wire_log_read(const void* buffer, uint32_t count, const uint32_t* got, FT_STATUS status);
void wire_log_close(FT_STATUS status);
void wire_log_sleep(uint32_t milliseconds);
