// The host's millisecond sleep, for the programs that drive real adapters.
#include <chrono>
#include <thread>

#include "link/d2xx.h"

extern "C" void host_sleep_ms(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
