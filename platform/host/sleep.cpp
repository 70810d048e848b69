// The host's millisecond sleep, for the programs that drive real adapters.
// An interruption cuts it short.
#include "link/d2xx.h"
#include "link/interrupt.h"

extern "C" void host_sleep_ms(uint32_t milliseconds) { interruptible_sleep_ms(milliseconds); }
