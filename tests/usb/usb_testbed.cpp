#include "tests/usb/usb_testbed.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>

#include "tests/usb/usb_descriptors.h"

extern char** environ;

namespace usb_emulation {

namespace {

// The unprivileged user and group of Debian.
constexpr uid_t NOBODY_UID = 65534;
constexpr gid_t NOBODY_GID = 65534;

std::string hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (const uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0xF];
  }
  return text;
}

// Three decimal digits, as in /dev/bus/usb/001/002.
std::string three_digits(unsigned number) {
  char text[8];
  std::snprintf(text, sizeof text, "%03u", number);
  return text;
}

std::string four_hex(unsigned number) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", number);
  return text;
}

// The udev PRODUCT property: vendor, product and release in hex without
// leading zeros ("403/6010/700").
std::string product_property(const UsbDevice& device) {
  char text[32];
  std::snprintf(text, sizeof text, "%x/%x/%x", vendor_id_of(device), product_id_of(device),
                device.chip->bcd_device);
  return text;
}

// An ASCII attribute value, escaped as umockdev's record format has it.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      default: out += c; break;
    }
  }
  return out;
}

// The kernel's name of a device: the bus, then the ports joined by dots ("1-2.3").
std::string device_name(uint8_t bus, const std::vector<uint8_t>& ports) {
  std::string name = std::to_string(bus) + "-";
  for (size_t level = 0; level < ports.size(); ++level) {
    if (level > 0) name += ".";
    name += std::to_string(ports[level]);
  }
  return name;
}

std::string device_node(uint8_t bus, uint8_t number) {
  return "bus/usb/" + three_digits(bus) + "/" + three_digits(number);
}

const char* speed_text(UsbSpeed speed) { return speed == UsbSpeed::High ? "480" : "12"; }

// The common part of a USB device's record: path, node, udev properties and
// the sysfs attributes that libusb reads.
std::string usb_device_record(const std::string& path, uint8_t bus, uint8_t number,
                              const std::string& devpath, UsbSpeed speed,
                              const std::vector<uint8_t>& descriptors, unsigned interfaces) {
  const std::string node = device_node(bus, number);
  std::string record = "P: " + path + "\n";
  record += "N: " + node + "=" + hex(descriptors) + "\n";
  record += "E: DEVNAME=/dev/" + node + "\n";
  record += "E: DEVTYPE=usb_device\n";
  record += "E: SUBSYSTEM=usb\n";
  record += "E: BUSNUM=" + three_digits(bus) + "\n";
  record += "E: DEVNUM=" + three_digits(number) + "\n";
  record += "A: busnum=" + std::to_string(bus) + "\n";
  record += "A: devnum=" + std::to_string(number) + "\n";
  record += "A: devpath=" + devpath + "\n";
  record += std::string("A: speed=") + speed_text(speed) + "\n";
  record += "A: bConfigurationValue=1\n";
  record += "A: bNumInterfaces=" + std::to_string(interfaces) + "\n";
  record += "H: descriptors=" + hex(descriptors) + "\n";
  return record;
}

void add_record(UMockdevTestbed* testbed, const std::string& record) {
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &error)) {
    const std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error("umockdev refused a record: " + message + "\n" + record);
  }
}

}  // namespace

std::string UsbTestbed::unavailable_reason() {
#if defined(__SANITIZE_ADDRESS__) && !defined(__clang__)
  // g++ links AddressSanitizer's runtime as a shared library, which stops
  // the program unless it comes first of all; umockdev's comes first here.
  // clang++ links the runtime into the program, which then runs as usual.
  return "built by g++ with AddressSanitizer, whose runtime stops a program that preloads another library "
         "before it (\"ASan runtime does not come first in initial library list\")";
#endif
  if (access(UMOCKDEV_PRELOAD, R_OK) != 0)
    return std::string("umockdev's preload library is missing: ") + UMOCKDEV_PRELOAD;
  return "";
}

void UsbTestbed::run_under_preload(char** argv) {
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload != nullptr && std::strstr(preload, UMOCKDEV_PRELOAD) != nullptr) return;
  if (!unavailable_reason().empty()) return;
  const std::string list =
      std::string(UMOCKDEV_PRELOAD) + (preload != nullptr ? std::string(":") + preload : "");
  setenv("LD_PRELOAD", list.c_str(), 1);
  execv("/proc/self/exe", argv);
  // The same program without the preload library still runs.
  std::perror("execv /proc/self/exe");
}

UsbTestbed::UsbTestbed(ClockKind clock)
    : clock_(TestbedClock::make(clock)), testbed_(umockdev_testbed_new()) {}

UsbTestbed::~UsbTestbed() {
  // The testbed first: its worker, which serves the chips, stops with it.
  g_object_unref(testbed_);
  devices_.clear();
}

uint8_t UsbTestbed::next_device_number(uint8_t bus) {
  uint8_t& last = last_device_number_[bus];
  // The root hub is device 1 of its bus.
  last = static_cast<uint8_t>(last == 0 ? 2 : last + 1);
  return last;
}

// The device path of the hub that the ports lead to, made with every hub
// above it if it is not there yet: the root hub for no ports.
std::string UsbTestbed::hub_path(uint8_t bus, const std::vector<uint8_t>& ports) {
  const std::string name = ports.empty() ? "usb" + std::to_string(bus) : device_name(bus, ports);
  const auto found = hubs_.find(name);
  if (found != hubs_.end()) return found->second;

  std::string path;
  uint8_t number = 1;
  std::string devpath = "0";
  if (ports.empty()) {
    // Each bus on a host controller of its own.
    char controller[32];
    std::snprintf(controller, sizeof controller, "0000:00:%02x.0", (0x10 + bus) & 0xFF);
    path = std::string("/devices/pci0000:00/") + controller + "/" + name;
    last_device_number_[bus] = 1;
  } else {
    const std::vector<uint8_t> above(ports.begin(), ports.end() - 1);
    path = hub_path(bus, above) + "/" + name;
    number = next_device_number(bus);
    devpath = name.substr(name.find('-') + 1);
  }
  std::string record = usb_device_record(path, bus, number, devpath, UsbSpeed::High,
                                         hub_descriptors(ports.empty(), UsbSpeed::High), 1);
  record += "A: bDeviceClass=09\n";
  add_record(testbed_, record);
  hubs_.emplace(name, path);
  return path;
}

EmulatedFtdi& UsbTestbed::plug(const UsbDevice& device) {
  if (device.ports.empty()) throw std::invalid_argument("a device needs a port");
  const ChipKind& chip = *device.chip;
  const std::vector<uint8_t> above(device.ports.begin(), device.ports.end() - 1);
  const std::string name = device_name(device.bus, device.ports);
  const std::string path = hub_path(device.bus, above) + "/" + name;
  const uint8_t number = next_device_number(device.bus);
  const std::string node = "/dev/" + device_node(device.bus, number);

  std::vector<std::string> interface_paths;
  for (unsigned channel = 0; channel < chip.channels; ++channel)
    interface_paths.push_back(path + "/" + name + ":1." + std::to_string(channel));
  UMockdevTestbed* testbed = testbed_;
  const std::string device_path = path;
  // An unplug as the kernel reports it: the "remove" events while the
  // records are still there, then the interfaces, then the device.
  auto unplug_records = [testbed, device_path, interface_paths] {
    for (const std::string& interface : interface_paths)
      umockdev_testbed_uevent(testbed, ("/sys" + interface).c_str(), "remove");
    umockdev_testbed_uevent(testbed, ("/sys" + device_path).c_str(), "remove");
    for (const std::string& interface : interface_paths)
      umockdev_testbed_remove_device(testbed, ("/sys" + interface).c_str());
    umockdev_testbed_remove_device(testbed, ("/sys" + device_path).c_str());
  };
  auto emulated = std::make_unique<EmulatedFtdi>(device, *clock_, unplug_records);

  // The handler is in place before the node appears.
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(testbed_, node.c_str(), emulated->handler(), &error)) {
    const std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error("umockdev cannot serve " + node + ": " + message);
  }

  const std::string product = product_of(device);
  std::string record = usb_device_record(path, device.bus, number, name.substr(name.find('-') + 1),
                                         chip.speed, sysfs_descriptors(device), chip.channels);
  record += "E: PRODUCT=" + product_property(device) + "\n";
  record += "A: idVendor=" + four_hex(vendor_id_of(device)) + "\n";
  record += "A: idProduct=" + four_hex(product_id_of(device)) + "\n";
  record += "A: bcdDevice=" + four_hex(chip.bcd_device) + "\n";
  record += "A: bDeviceClass=00\n";
  record += "A: manufacturer=" + escaped(device.manufacturer) + "\n";
  record += "A: product=" + escaped(product) + "\n";
  if (!device.serial.empty()) record += "A: serial=" + escaped(device.serial) + "\n";
  add_record(testbed_, record);

  for (unsigned channel = 0; channel < chip.channels; ++channel) {
    std::string interface = "P: " + interface_paths[channel] + "\n";
    interface += "E: DEVTYPE=usb_interface\n";
    interface += "E: SUBSYSTEM=usb\n";
    interface += "E: INTERFACE=255/255/255\n";
    interface += "E: PRODUCT=" + product_property(device) + "\n";
    interface += "A: bInterfaceNumber=0" + std::to_string(channel) + "\n";
    interface += "A: bAlternateSetting=0\n";
    interface += "A: bNumEndpoints=02\n";
    interface += "A: bInterfaceClass=ff\n";
    interface += "A: bInterfaceSubClass=ff\n";
    interface += "A: bInterfaceProtocol=ff\n";
    interface += "A: interface=" + escaped(product) + "\n";
    add_record(testbed_, interface);
  }

  const std::string node_file = root_dir() + node;
  chmod(node_file.c_str(), device.node_mode);
  devices_.push_back(std::move(emulated));
  return *devices_.back();
}

void UsbTestbed::admit_other_users() const {
  const std::string root = root_dir();
  // Their programs make sockets for uevents in the testbed's directory, and
  // connect to the ioctl socket of each device node they open, even one
  // that its mode keeps them from opening.
  chmod(root.c_str(), 01777);
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root + "/ioctl", error)) {
    if (entry.is_socket()) chmod(entry.path().c_str(), 0777);
  }
}

std::string UsbTestbed::share_with_other_users(const std::string& path) {
  namespace fs = std::filesystem;
  // A directory of its own for each copy keeps the file's name.
  const fs::path dir = fs::path(root_dir()) / "shared" / std::to_string(++shared_files_);
  const fs::path copy = dir / fs::path(path).filename();
  std::error_code error;
  fs::create_directories(dir, error);
  if (!error) fs::copy_file(path, copy, fs::copy_options::overwrite_existing, error);
  if (error) return "";
  const fs::perms runnable = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  const fs::perms readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read;
  const bool program = (fs::status(path, error).permissions() & fs::perms::owner_exec) != fs::perms::none;
  fs::permissions(copy, program ? readable | runnable : readable, error);
  for (fs::path up = dir; !error && up != fs::path(root_dir()); up = up.parent_path())
    fs::permissions(up, readable | runnable, error);
  return error ? "" : copy.string();
}

std::string UsbTestbed::root_dir() const {
  gchar* dir = umockdev_testbed_get_root_dir(testbed_);
  const std::string copy = dir;
  g_free(dir);
  return copy;
}

std::vector<std::string> UsbTestbed::program_environment() const {
  std::vector<std::string> environment;
  std::string preload = std::string("LD_PRELOAD=") + UMOCKDEV_PRELOAD;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    if (variable.rfind("LD_PRELOAD=", 0) == 0) {
      const std::string list = variable.substr(std::strlen("LD_PRELOAD="));
      if (list.find(UMOCKDEV_PRELOAD) == std::string::npos) preload += ":" + list;
    } else if (variable.rfind("UMOCKDEV_DIR=", 0) != 0) {
      environment.push_back(variable);
    }
  }
  environment.push_back(preload);
  environment.push_back("UMOCKDEV_DIR=" + root_dir());
  return environment;
}

namespace {

// What a child that checks another user's access reports before it ends.
struct AccessFailure {
  int path = 0;  // which path: CHECK_USER, CHECK_PROGRAM, or an index into the files
  int error = 0;
};
constexpr int CHECK_USER = -2;
constexpr int CHECK_PROGRAM = -1;

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// With system calls alone (between fork and exec).
bool become_nobody() {
  return setgroups(0, nullptr) == 0 && setgid(NOBODY_GID) == 0 && setuid(NOBODY_UID) == 0;
}

}  // namespace

std::string UsbTestbed::why_other_users_cannot_run(const std::string& program,
                                                   const std::vector<std::string>& files) const {
  admit_other_users();
  const bool as_nobody = geteuid() == 0;
  const std::string user = as_nobody ? "nobody" : "this user";
  // The dynamic loader lists what the program loads, and where it found it,
  // without running the program.
  std::vector<std::string> environment = program_environment();
  environment.emplace_back("LD_TRACE_LOADED_OBJECTS=1");
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};

  int report[2];
  int listing[2];
  if (pipe2(report, O_CLOEXEC) != 0) return "no pipe for the check of " + user + "'s access";
  if (pipe2(listing, O_CLOEXEC) != 0) {
    close(report[0]);
    close(report[1]);
    return "no pipe for the check of " + user + "'s access";
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const auto fail = [&](int path, int error) {
      const AccessFailure failure{path, error};
      (void)!write(report[1], &failure, sizeof failure);
      _exit(1);
    };
    dup2(listing[1], 1);
    dup2(listing[1], 2);
    if (as_nobody && !become_nobody()) fail(CHECK_USER, errno);
    for (size_t index = 0; index < files.size(); ++index) {
      if (access(files[index].c_str(), R_OK) != 0) fail(static_cast<int>(index), errno);
    }
    execve(program.c_str(), argv, envp.data());
    fail(CHECK_PROGRAM, errno);
  }
  close(report[1]);
  close(listing[1]);
  AccessFailure failure{};
  const bool failed = child > 0 && read(report[0], &failure, sizeof failure) == sizeof failure;
  const std::string libraries = read_all(listing[0]);
  close(report[0]);
  close(listing[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child)
    return "the check of " + user + "'s access did not run";
  if (failed) {
    const std::string what = failure.path == CHECK_USER ? "become " + user
                             : failure.path == CHECK_PROGRAM
                                 ? "start " + program
                                 : "read " + files[static_cast<size_t>(failure.path)];
    return user + " cannot " + what + ": " + std::strerror(failure.error);
  }
  // A library that is not there, or not readable, is "not found", or one that
  // "cannot be preloaded".
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || libraries.find("not found") != std::string::npos ||
      libraries.find("cannot") != std::string::npos)
    return user + " cannot load what " + program + " needs:\n" + libraries;
  return "";
}

namespace {

// umockdev names the socket that stands in for a program's uevent netlink
// socket after the socket's file descriptor number, in the testbed's
// directory; two programs that start alike would get the same number and the
// second one's bind would fail (libusb then cannot start its hotplug
// monitor, and lists no device). Each program running at the same time as
// others starts with a different number of spare descriptors open, so that
// its sockets get numbers of their own.
std::mutex spare_descriptor_lock;
std::set<unsigned> spare_descriptors_in_use;

unsigned take_spare_descriptors() {
  const std::lock_guard lock(spare_descriptor_lock);
  unsigned count = 0;
  while (spare_descriptors_in_use.count(count) != 0) ++count;
  spare_descriptors_in_use.insert(count);
  return count;
}

void give_back_spare_descriptors(unsigned count) {
  const std::lock_guard lock(spare_descriptor_lock);
  spare_descriptors_in_use.erase(count);
}

// Closes every descriptor from first up, with system calls alone (between
// fork and exec).
void close_descriptors_from(int first) {
  if (close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
  // A kernel without close_range (before 5.9).
  struct rlimit limit {};
  const rlim_t end = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  for (rlim_t fd = static_cast<rlim_t>(first); fd < end && fd < 65536; ++fd) close(static_cast<int>(fd));
}

}  // namespace

StartedRun start_in_testbed(const UsbTestbed& testbed, const std::string& program,
                            const std::vector<std::string>& arguments, const RunOptions& options) {
  char out_pattern[] = "/tmp/selvor-usb-XXXXXX";
  char err_pattern[] = "/tmp/selvor-usb-XXXXXX";
  const int out = mkstemp(out_pattern);
  const int err = mkstemp(err_pattern);
  const bool unprivileged = options.unprivileged && geteuid() == 0;

  // Everything the child needs is made before the fork: between fork and
  // exec a threaded process may only make system calls.
  std::vector<std::string> environment = testbed.program_environment();
  environment.insert(environment.end(), options.environment.begin(), options.environment.end());
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

  if (unprivileged) testbed.admit_other_users();

  StartedRun started;
  started.spare_descriptors = take_spare_descriptors();
  started.out_path = out_pattern;
  started.err_path = err_pattern;
  std::fflush(nullptr);
  started.start = std::chrono::steady_clock::now();
  started.pid = out >= 0 && err >= 0 ? fork() : -1;
  if (started.pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0) _exit(127);
    dup2(in, 0);
    if (!options.own_streams) {
      dup2(out, 1);
      dup2(err, 2);
    }
    // The program starts with its three streams and the spare descriptors
    // right above them, and nothing else open: whatever this process
    // inherited or opened stays out, so that two programs never start alike.
    close_descriptors_from(3);
    for (unsigned spare = 0; spare < started.spare_descriptors; ++spare) dup2(0, static_cast<int>(3 + spare));
    if (unprivileged && !become_nobody()) _exit(127);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (out >= 0) close(out);
  if (err >= 0) close(err);
  return started;
}

TimedRun wait_for(const StartedRun& started) {
  TimedRun timed;
  int status = 0;
  if (started.pid > 0 && waitpid(started.pid, &status, 0) == started.pid && WIFEXITED(status))
    timed.run.exit_status = WEXITSTATUS(status);
  timed.wall_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started.start).count();
  timed.run.out = read_file(started.out_path);
  timed.run.err = read_file(started.err_path);
  std::remove(started.out_path.c_str());
  std::remove(started.err_path.c_str());
  give_back_spare_descriptors(started.spare_descriptors);
  return timed;
}

TimedRun run_in_testbed(const UsbTestbed& testbed, const std::string& program,
                        const std::vector<std::string>& arguments, const RunOptions& options) {
  return wait_for(start_in_testbed(testbed, program, arguments, options));
}

}  // namespace usb_emulation
