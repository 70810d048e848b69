// Bringing the FTDI adapter up as an MPSSE JTAG master, and letting it go.
#pragma once

// Prints the D2XX library version and one line per FTDI device, opens the
// first device by its location into adapter_handle and sets it up for JTAG.
// When the environment variable SELVOR_DEVICE is set and not empty, the
// device opened is the one listed whose serial number, description or
// location (decimal as the device line prints it, or hexadecimal after 0x)
// equals it, or the N-th listed for #N; when none does, or more than one
// does, nothing is opened and the result is -1 (the message quotes the
// value with bytes outside printable ASCII as '?').
// Returns 0 when the device is open and set up, 1 when no device is present,
// -1 on any other failure before the device is open (its message printed).
// A failure after the open ends the process in link_fail. Once the device is
// open the interruption handlers are installed (link/interrupt.h); an
// interruption during the set-up ends the process in link_interrupted when
// the set-up is done.
int adapter_open();

// Lets go of the JTAG pins and closes the device. The status pins keep the
// last level sent.
void adapter_release();
