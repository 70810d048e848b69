// The main() of the tests against emulated chips: the test process runs
// under umockdev's preload library, as umockdev's own tests do, so that an
// unplug's "remove" event reaches the programs it runs (usb_testbed.h).
#include <gtest/gtest.h>

#include "tests/usb/usb_testbed.h"

int main(int argc, char** argv) {
  usb_emulation::UsbTestbed::run_under_preload(argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
