#include "app/state.h"

#include "app/run.h"
#include "jtag/observer.h"
#include "jtag/scan.h"
#include "jtag/walker.h"
#include "link/link.h"
#include "xsvf/observer.h"
#include "xsvf/profile.h"
#include "xsvf/registers.h"

void reset_system_state() {
  link_reset();
  walker_reset();
  scan_reset();
  registers_reset();
  xsvf_profile = XSVF_PROFILE_SEED;
  set_xsvf_file_opener(nullptr);
  scan_observer = nullptr;
  run_observer = nullptr;
}
