#include "app/state.h"

#include "jtag/walker.h"
#include "link/link.h"

void reset_system_state() {
  link_reset();
  walker_reset();
}
