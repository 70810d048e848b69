// selvor on libftdi1 against an FTDI chip emulated at the USB level (tests/usb),
// with SELVOR_WIRE_LOG: its log of a whole run, every D2XX call from the
// version to the close, has the lines of selvor-sim --wire-log for the same
// run on a simulated adapter that lists the same device records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/program_runner.h"
#include "tests/usb/usb_testbed.h"

namespace ue = usb_emulation;

namespace {

const std::string SELVOR = SELVOR_PATH;
const std::string SIM = SELVOR_SIM_PATH;

std::string example(const std::string& name) {
  return std::string(SELVOR_EXAMPLES_DIR) + "/" + name + ".xsvf";
}

std::string temporary_path() {
  char pattern[] = "/tmp/selvor-emulated-wire-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd >= 0) close(fd);
  return pattern;
}

// An FT2232H on port 2 of bus 1, as libftdi1 1.5 and the stand-in list it:
// both channels, high speed, at 0x0120000A and 0x0120000B. The simulated
// adapter is given the same records and libftdi1's version word.
const std::vector<std::string> SAME_DEVICES = {
    "--library-version", "0x00010500",
    "--device",          "flags=2,type=6,id=0x04036010,loc=0x0120000a,serial=FT7ZQ1KXA,desc=Dual RS232-HS A",
    "--device",          "flags=2,type=6,id=0x04036010,loc=0x0120000b,serial=FT7ZQ1KXB,desc=Dual RS232-HS B",
};

TEST(EmulatedWireLog, WholeRunHasTheSimulatorsLines) {
  const std::string reason = ue::UsbTestbed::unavailable_reason();
  if (!reason.empty()) GTEST_SKIP() << "umockdev cannot run here: " << reason;
  for (const char* name : {"idcode", "joined_shift", "increment_fill", "wrong_idcode"}) {
    SCOPED_TRACE(name);
    ue::UsbTestbed testbed;
    ue::UsbDevice device;
    device.chip = &ue::FT2232H;
    device.bus = 1;
    device.ports = {2};
    device.serial = "FT7ZQ1KX";
    testbed.plug(device);
    const std::string board_log = temporary_path();
    ue::RunOptions options;
    options.environment = {"SELVOR_WIRE_LOG=" + board_log};
    const ue::TimedRun board = ue::run_in_testbed(testbed, SELVOR, {example(name)}, options);

    const std::string sim_log = temporary_path();
    std::vector<std::string> arguments = SAME_DEVICES;
    arguments.insert(arguments.end(), {"--wire-log", sim_log, example(name)});
    const ProgramRun sim = run_program(SIM, arguments);

    EXPECT_EQ(board.run.exit_status, 0);
    EXPECT_EQ(board.run.out, sim.out);
    EXPECT_EQ(board.run.err, sim.err);
    const std::string lines = read_file(board_log);
    EXPECT_NE(lines.find("FT_OpenEx 0x0120000a 4 -> 0\n"), std::string::npos) << lines;
    EXPECT_EQ(lines, read_file(sim_log));
    std::remove(board_log.c_str());
    std::remove(sim_log.c_str());
  }
}

}  // namespace
