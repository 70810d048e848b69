// Interrupted runs: selvor-sim as a process fed through a FIFO, so that the
// test decides where the run is when the signal comes, or told by --signal
// to have the signal arrive during a chosen call; a closed standard output;
// and the host sleep that an interruption cuts short.
#include "link/interrupt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "link/d2xx.h"
#include "tests/program_runner.h"
#include "tools/xsvf_text.h"

namespace {

const std::string SIM = SELVOR_SIM_PATH;

using Bytes = std::vector<unsigned char>;

// XSDRSIZE 8, XSIR 8 bits, XSDR 8 bits: each opcode sends whole commands.
const Bytes FIRST_PART = {0x08, 0x00, 0x00, 0x00, 0x08, 0x02, 0x08, 0xA5, 0x03, 0x5A};
const Bytes REST = {0x02, 0x08, 0x3C, 0x00};  // XSIR, XCOMPLETE
const std::string FAILURE_END = "W 82 08 0c\nW 80 00 00\nFT_Close -> 0\n";
const std::string SUCCESS_END = "W 82 0c 0c\nW 80 00 00\nFT_Close -> 0\n";

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string without_end(const std::string& text, const std::string& end) {
  return ends_with(text, end) ? text.substr(0, text.size() - end.size()) : "<not ending as expected>";
}

// Reads from fd until it holds at least `dots` dots, or 10 s pass.
bool await_dots(int fd, size_t dots, std::string* seen) {
  while (static_cast<size_t>(std::count(seen->begin(), seen->end(), '.')) < dots) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 10000) != 1) return false;
    char buffer[256];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    seen->append(buffer, static_cast<size_t>(got));
  }
  return true;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(got));
  return text;
}

// selvor-sim on a FIFO that the test writes, with pipes on standard output
// and standard error and a wire log.
class FedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char directory[] = "/tmp/selvor-interrupt-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    directory_ = directory;
    fifo_ = directory_ + "/board.xsvf";
    wire_log_ = directory_ + "/wire.log";
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
  }

  void TearDown() override {
    if (feed_ >= 0) close(feed_);
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    std::remove(fifo_.c_str());
    std::remove(wire_log_.c_str());
    std::remove((directory_ + "/whole.xsvf").c_str());
    rmdir(directory_.c_str());
  }

  // Starts selvor-sim on the FIFO; open_feed then opens the FIFO's other end.
  void start() {
    int out[2];
    int err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    child_ = fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(err[0]);
      execl(SIM.c_str(), SIM.c_str(), "--wire-log", wire_log_.c_str(), fifo_.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }

  void open_feed() {
    feed_ = open(fifo_.c_str(), O_WRONLY);
    ASSERT_GE(feed_, 0);
  }

  void feed(const Bytes& bytes) {
    ASSERT_EQ(write(feed_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  int wait_child() {
    int status = 0;
    EXPECT_EQ(waitpid(child_, &status, 0), child_);
    child_ = -1;
    return status;
  }

  // The wire log of the bytes played from a regular file to their end.
  std::string whole_run_log(const Bytes& bytes) {
    const std::string path = directory_ + "/whole.xsvf";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    const ProgramRun r = run_program(SIM, {"--wire-log", wire_log_, path});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return read_file(wire_log_);
  }

  std::string directory_;
  std::string fifo_;
  std::string wire_log_;
  pid_t child_ = -1;
  int feed_ = -1;
  int out_ = -1;
  int err_ = -1;
};

// Mid-run, with the player waiting for the rest of the file: the run ends
// where it stood, after the last complete command, with the failure level,
// the release and the close, and the process dies by the same signal.
TEST_F(FedRun, EachSignalMidRunLeavesTheAdapterInStepAndEndsByThatSignal) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    const std::string played = without_end(whole_run_log(FIRST_PART), SUCCESS_END);
    start();
    open_feed();
    feed(FIRST_PART);
    std::string out;
    ASSERT_TRUE(await_dots(out_, 3, &out)) << out;
    // Time for the player to wait in its read of the next opcode, which the
    // signal breaks off. Should the signal come before that read, the end of
    // the file below ends the wait, and the interruption is seen all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(kill(child_, signal_number), 0);
    pollfd message{err_, POLLIN, 0};
    poll(&message, 1, 5000);
    close(feed_);
    feed_ = -1;
    const std::string err = read_all(err_);
    out += read_all(out_);
    const int status = wait_child();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << "status " << status;
    EXPECT_EQ(err, "Interrupted.\n");
    EXPECT_TRUE(ends_with(out, "\n...")) << out;
    EXPECT_EQ(read_file(wire_log_), played + FAILURE_END);
    TearDown();
    SetUp();
  }
}

// Before the adapter is open (here while the file is being opened, as a FIFO
// with no writer yet) the signal's own default action ends the process.
TEST_F(FedRun, SignalBeforeTheAdapterIsOpenEndsWithNoAdapterCall) {
  start();
  // The child is selvor-sim once its program has been replaced, and blocked
  // in opening the FIFO once it sleeps there.
  const std::string exe = "/proc/" + std::to_string(child_) + "/exe";
  for (int i = 0; i < 1000; ++i) {
    char target[4096] = {};
    const ssize_t n = readlink(exe.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)).find("selvor-sim") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(kill(child_, SIGINT), 0);
  const std::string err = read_all(err_);
  const int status = wait_child();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  EXPECT_EQ(err, "");
  EXPECT_EQ(read_file(wire_log_), "");
}

// `selvor-sim f.xsvf | head -c 5`: standard output is closed after five bytes,
// mid-run; the run plays to its end as it would have, verdict level included.
TEST_F(FedRun, ClosedStandardOutputLetsTheRunFinish) {
  Bytes whole = FIRST_PART;
  whole.insert(whole.end(), REST.begin(), REST.end());
  const std::string expected_log = whole_run_log(whole);
  start();
  open_feed();
  feed(FIRST_PART);
  std::string out;
  ASSERT_TRUE(await_dots(out_, 1, &out));
  close(out_);
  out_ = -1;
  feed(REST);
  close(feed_);
  feed_ = -1;
  const std::string err = read_all(err_);
  const int status = wait_child();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(err, "");
  EXPECT_EQ(read_file(wire_log_), expected_log);
  EXPECT_TRUE(ends_with(expected_log, SUCCESS_END)) << expected_log;
}

// --- a signal during a chosen call -------------------------------------------

const std::string LISTING =
    "Library Version 3.02.16\n"
    "HC 2232H 0403 6010 8465 SLV00001A 'Dual RS232-HS A'\n"
    "HC 2232H 0403 6010 8466 SLV00001B 'Dual RS232-HS B'\n";

// Played from a regular file, whose reads never wait. Its wire log, after
// the set-up's twelve lines (the last "W 85"):
//   #1 XSIR: writes 5 to 9 ("W 4b 04 1f" to "W 4b 01 01"), reads 1 and 2;
//   #6 XSDRTDO, whose compare fails at both attempts: writes from 10, reads 3
//   and 4, three moves ending "W 4b 02 03", the wait "S 2", the retry.
const char SIGNALLED_FILE[] =
    "XSIR 8 ff\n"
    "XRUNTEST 2000\n"
    "XREPEAT 1\n"
    "XSDRSIZE 8\n"
    "XTDOMASK ff\n"
    "XSDRTDO 00 ff\n"
    "XCOMPLETE\n";

struct ArrivalCase {
  const char* name;
  std::vector<std::string> options;  // --signal, and --fail for a transfer that fails
  int signal_number;                 // the signal the process ends by
  const char* err;
  // The wire log: that of the same run without --signal through its first
  // line equal to kept_through (nullptr: all of it), then `end`.
  const char* kept_through;
  std::string end;
  int dots;  // the dots after the listing; -1: not compared
};

void PrintTo(const ArrivalCase& c, std::ostream* os) { *os << c.name; }

std::string through_line(const std::string& log, const char* line) {
  if (line == nullptr) return log;
  const std::string wanted = std::string(line) + "\n";
  for (size_t start = 0; start < log.size();) {
    const size_t end = log.find('\n', start) + 1;
    if (log.compare(start, end - start, wanted) == 0) return log.substr(0, end);
    start = end;
  }
  return "<no line \"" + std::string(line) + "\">";
}

class SignalArrival : public FedRun, public ::testing::WithParamInterface<ArrivalCase> {};

// Every interruption after the open ends the same way, whatever call it came
// during: the set-up finished, the run stopped where the adapter is in step,
// the failure level, the release and the close, "Interrupted.", and death by
// the signal. A second one ends the process at once.
TEST_P(SignalArrival, EndsAsAnInterruption) {
  const ArrivalCase& c = GetParam();
  const std::string file = directory_ + "/whole.xsvf";
  const XsvfAssembly assembly = assemble_xsvf(SIGNALLED_FILE);
  ASSERT_EQ(assembly.error, "");
  ASSERT_TRUE(write_file(file, assembly.bytes));

  std::vector<std::string> unsignalled = {"--wire-log", wire_log_};
  std::vector<std::string> signalled = unsignalled;
  for (size_t i = 0; i + 1 < c.options.size(); i += 2) {
    if (c.options[i] != "--signal") unsignalled.insert(unsignalled.end(), {c.options[i], c.options[i + 1]});
    signalled.insert(signalled.end(), {c.options[i], c.options[i + 1]});
  }
  unsignalled.push_back(file);
  signalled.push_back(file);
  const ProgramRun reference = run_program(SIM, unsignalled);
  ASSERT_EQ(reference.term_signal, 0);
  const std::string reference_log = read_file(wire_log_);

  const ProgramRun r = run_program(SIM, signalled);
  EXPECT_EQ(r.term_signal, c.signal_number) << "exit status " << r.exit_status;
  EXPECT_EQ(r.err, c.err);
  if (c.dots >= 0) {
    EXPECT_EQ(r.out, LISTING + std::string(static_cast<size_t>(c.dots), '.'));
  }
  EXPECT_EQ(read_file(wire_log_), through_line(reference_log, c.kept_through) + c.end);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SignalArrival,
    ::testing::Values(
        // The set-up's running level: MPSSE is on and the pins are driven.
        ArrivalCase{"SetUpsSecondWrite", {"--signal", "write:2:TERM"}, SIGTERM, "Interrupted.\n", "W 85",
                    FAILURE_END, 0},
        ArrivalCase{"FirstSetUpCallAfterTheOpen", {"--signal", "set-latency:1:INT"}, SIGINT, "Interrupted.\n",
                    "W 85", FAILURE_END, 0},
        // XSIR plays to its end; the check before the next instruction stops
        // the run, before the XSDRTDO.
        ArrivalCase{"MidInstructionStopsBeforeTheNext", {"--signal", "write:5:TERM"}, SIGTERM,
                    "Interrupted.\n", "W 4b 01 01", FAILURE_END, 1},
        // The first attempt's last read: the moves after it are made, the
        // wait is not.
        ArrivalCase{"BeforeARunTestWait", {"--signal", "read:4:HUP"}, SIGHUP, "Interrupted.\n", "W 4b 02 03",
                    FAILURE_END, 6},
        // The wait ends the run: the retry is not made.
        ArrivalCase{"DuringARunTestSleep", {"--signal", "sleep:1:INT"}, SIGINT, "Interrupted.\n", "S 2",
                    FAILURE_END, 6},
        // The second arrives during the clean-up's failure level: nothing
        // after it is sent, nothing more printed.
        ArrivalCase{"SecondDuringTheCleanUp",
                    {"--signal", "write:5:TERM", "--signal", "write:10:INT"},
                    SIGINT,
                    "",
                    "W 4b 01 01",
                    "W 82 08 0c\n",
                    -1},
        // A transfer that fails with the signal: link_fail's sequence, then
        // death by the signal.
        ArrivalCase{"ThenTheReadFails",
                    {"--signal", "read:1:TERM", "--fail", "read:1:4"},
                    SIGTERM,
                    "FTDI Error 4: Cannot read last bit\nInterrupted.\n",
                    nullptr,
                    "",
                    1},
        ArrivalCase{"ThenASetUpStepFails",
                    {"--signal", "set-bit-mode:1:HUP", "--fail", "set-bit-mode:1:4"},
                    SIGHUP,
                    "FTDI Error 4: Cannot set bit mode\nInterrupted.\n",
                    nullptr,
                    "",
                    0},
        // link_fail's failure level, after the read failed.
        ArrivalCase{"DuringTheCleanUpOfAFailedRead",
                    {"--fail", "read:1:4", "--signal", "write:8:INT"},
                    SIGINT,
                    "FTDI Error 4: Cannot read last bit\nInterrupted.\n",
                    nullptr,
                    "",
                    1}),
    [](const auto& info) { return std::string(info.param.name); });

// The real host sleep returns soon after an interruption, and sleeps its
// whole time without one.
TEST(HostSleep, AnInterruptionCutsTheSleepShort) {
  using Clock = std::chrono::steady_clock;
  install_interrupt_handlers();
  Clock::time_point start = Clock::now();
  host_sleep_ms(60);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(60));
  EXPECT_FALSE(interrupted());

  std::thread signaller([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(getpid(), SIGTERM);
  });
  start = Clock::now();
  host_sleep_ms(10000);
  const Clock::duration slept = Clock::now() - start;
  signaller.join();
  EXPECT_TRUE(interrupted());
  EXPECT_LT(slept, std::chrono::milliseconds(2000));
  remove_interrupt_handlers();
  EXPECT_FALSE(interrupted());
}

}  // namespace
