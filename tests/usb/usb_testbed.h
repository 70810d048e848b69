// A umockdev testbed of emulated FTDI devices, and programs run in it as
// child processes: the child has umockdev's preload library and sees the
// testbed's sysfs and device nodes in place of the machine's; its usbfs
// ioctls come back over umockdev's socket to the emulated chips in this
// process. The chips run on the testbed's clock, real or virtual
// (testbed_clock.h).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/program_runner.h"
#include "tests/usb/emulated_ftdi.h"
#include "tests/usb/ftdi_chip.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace usb_emulation {

class UsbTestbed {
 public:
  // Why programs cannot be run in a testbed on this build or machine, or ""
  // when they can. Ask before making a testbed.
  static std::string unavailable_reason();

  // Starts this program again with umockdev's preload library, unless it has
  // it already or unavailable_reason() says why not; call first in main().
  // umockdev sends a device's uevents from the process that holds the
  // testbed, and finds the device there through libudev, which sees the
  // testbed's sysfs only under the preload library. Without it an unplug
  // still removes the device, but no "remove" event reaches the programs.
  static void run_under_preload(char** argv);

  // An empty testbed: a bus with no device, on a clock of the kind asked
  // for. There is one testbed at a time in a process (umockdev keeps its
  // place in the environment).
  explicit UsbTestbed(ClockKind clock = ClockKind::Virtual);
  ~UsbTestbed();
  UsbTestbed(const UsbTestbed&) = delete;
  UsbTestbed& operator=(const UsbTestbed&) = delete;

  // Plugs a device in at device.bus and device.ports, with the root hub and any
  // hub on the way (made once each), its interfaces, and its device node
  // served by a new emulated chip. Devices are numbered on their bus in the
  // order they are plugged in, from 2. Returns the chip, which lives as long
  // as the testbed.
  EmulatedFtdi& plug(const UsbDevice& device);

  // The environment of a program run in the testbed: this process's, with
  // umockdev's preload library added to LD_PRELOAD and UMOCKDEV_DIR set.
  std::vector<std::string> program_environment() const;
  // The testbed's directory, which holds its sys/ and dev/.
  std::string root_dir() const;
  TestbedClock& clock() const { return *clock_; }

  // Lets programs of other users use the testbed; the device nodes keep
  // their own modes.
  void admit_other_users() const;
  // For programs run as another user (RunOptions::unprivileged): a copy of
  // the file in a directory of the testbed that other users may enter,
  // readable by anyone (and runnable, if the file is), so that no directory
  // above the build need let that user in. Returns the copy's path, or ""
  // when the file cannot be copied.
  std::string share_with_other_users(const std::string& path);
  // Admits other users, and returns why the user that unprivileged runs are
  // made as still cannot start the program (with every library it loads) or
  // read the files, or "" when it can.
  std::string why_other_users_cannot_run(const std::string& program,
                                         const std::vector<std::string>& files) const;

 private:
  std::string hub_path(uint8_t bus, const std::vector<uint8_t>& ports);
  uint8_t next_device_number(uint8_t bus);

  // The clock outlives the chips that run on it.
  std::unique_ptr<TestbedClock> clock_;
  unsigned shared_files_ = 0;
  UMockdevTestbed* testbed_;
  std::map<std::string, std::string> hubs_;  // sysfs name -> device path
  std::map<uint8_t, uint8_t> last_device_number_;
  std::vector<std::unique_ptr<EmulatedFtdi>> devices_;
};

struct TimedRun {
  ProgramRun run;
  double wall_ms = 0;  // from the start of the process to its end
};

struct RunOptions {
  // Run as the unprivileged user "nobody" when this process is root, so
  // that the device nodes' modes apply to the program. That user reaches
  // only what UsbTestbed::share_with_other_users copied.
  bool unprivileged = false;
  // More variables for the program's environment, "NAME=VALUE" each.
  std::vector<std::string> environment;
  // The program writes to this process's own standard output and standard
  // error, as it goes, rather than into the run's out and err.
  bool own_streams = false;
};

// Runs program with the arguments in the testbed, with no standard input,
// and waits for it to end.
TimedRun run_in_testbed(const UsbTestbed& testbed, const std::string& program,
                        const std::vector<std::string>& arguments, const RunOptions& options = {});

// A program started in the testbed and not yet waited for.
struct StartedRun {
  pid_t pid = -1;
  unsigned spare_descriptors = 0;  // open in the child above its three streams: see start_in_testbed
  std::string out_path;
  std::string err_path;
  std::chrono::steady_clock::time_point start;
};

// Starts program as run_in_testbed does, and returns at once, so that
// several programs run in the testbed at the same time. Each program starts
// with its three streams and a number of spare descriptors of its own above
// them, and nothing else open, whatever this process has open.
StartedRun start_in_testbed(const UsbTestbed& testbed, const std::string& program,
                            const std::vector<std::string>& arguments, const RunOptions& options = {});

// Waits for a started program to end, and collects what it printed.
TimedRun wait_for(const StartedRun& started);

}  // namespace usb_emulation
