// selvor-sim --replay run as a process: a recorded run played again from its
// wire log on another chain, a run that leaves the log, a log that runs out
// of reads, and logs that are no wire log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/program_runner.h"

#if defined(__SANITIZE_ADDRESS__)
#define SELVOR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SELVOR_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

#if defined(SELVOR_ADDRESS_SANITIZER)
// The address sanitizer keeps freed memory in quarantine, so a process's
// peak memory says nothing of what it holds; its checks run on a smaller log.
constexpr bool MEMORY_MEASURED = false;
constexpr int HUGE_LOG_MB = 4;
#else
constexpr bool MEMORY_MEASURED = true;
constexpr int HUGE_LOG_MB = 100;
#endif

using Args = std::vector<std::string>;
using namespace std::string_literals;

const std::string SIM = SELVOR_SIM_PATH;
const std::string EXAMPLES = SELVOR_EXAMPLES_DIR;
// A chain that shares nothing with the default one: a replay must not ask it.
const Args OTHER_CHAIN = {"--tap", "ir=4,idcode=0x11111111@0x1", "--idle-tdo", "0"};

std::string example(const std::string& name) { return EXAMPLES + "/" + name + ".xsvf"; }

std::string last_line(const std::string& text) {
  const std::vector<std::string> lines = lines_of(text);
  return lines.empty() ? "" : lines.back();
}

class Replay : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& path : paths_) std::remove(path.c_str());
  }

  std::string temp_path() {
    char pattern[] = "/tmp/selvor-replay-XXXXXX";
    const int fd = mkstemp(pattern);
    EXPECT_GE(fd, 0);
    close(fd);
    paths_.push_back(pattern);
    return pattern;
  }

  std::string write_log(const std::string& text) {
    const std::string path = temp_path();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    return path;
  }

  // The run on the default chain, on the devices the options give, and its
  // wire log.
  ProgramRun record(const std::string& name, std::string* log, const Args& options = {}) {
    *log = temp_path();
    Args args = options;
    args.insert(args.end(), {"--wire-log", *log, "--explain", example(name)});
    return run_program(SIM, args);
  }

  static Args replay_arguments(const std::string& log, const std::string& file) {
    Args args = OTHER_CHAIN;
    args.insert(args.end(), {"--replay", log, "--explain", file});
    return args;
  }

  ProgramRun replay(const std::string& log, const std::string& file, std::string* new_log = nullptr) {
    Args args = replay_arguments(log, file);
    if (new_log != nullptr) {
      *new_log = temp_path();
      args.insert(args.end() - 1, {"--wire-log", *new_log});
    }
    return run_program(SIM, args);
  }

  std::vector<std::string> paths_;
};

// Every example played again from its recording, on a chain that would give
// other answers: the same output, exit status, explanation and wire log.
TEST_F(Replay, RecordedRunsPlayAgainOnAnotherChain) {
  for (const char* name : {"idcode", "user_register", "joined_shift", "increment_fill", "wrong_idcode"}) {
    std::string log;
    const ProgramRun recorded = record(name, &log);
    std::string new_log;
    const ProgramRun replayed = replay(log, example(name), &new_log);
    EXPECT_EQ(replayed.exit_status, recorded.exit_status) << name;
    EXPECT_EQ(replayed.out, recorded.out) << name;
    EXPECT_EQ(replayed.err, recorded.err) << name;
    EXPECT_EQ(read_file(new_log), read_file(log)) << name;
  }
  // The failing compare of wrong_idcode, explained from the log alone.
  std::string log;
  record("wrong_idcode", &log);
  const ProgramRun replayed = replay(log, example("wrong_idcode"));
  EXPECT_EQ(last_line(replayed.out), "Error");
  EXPECT_NE(replayed.err.find("differing bits:  28, 29"), std::string::npos) << replayed.err;
}

// One R byte of a recorded idcode run changed: the captured IDCODE is the
// log's, and the explanation names the bit that the change flipped. The
// failure level then set on the status pins is not what the log holds.
TEST_F(Replay, ReadsAnswerWithTheLogsBytes) {
  std::string log;
  ASSERT_EQ(record("idcode", &log).exit_status, 0);
  std::string text = read_file(log);
  const size_t read = text.find("\nR a3 b0 e9 16");
  ASSERT_NE(read, std::string::npos) << text;
  text.replace(read + 3, 2, "a2");  // bit 0 of TAP 1's IDCODE, read first
  const ProgramRun replayed = replay(write_log(text), example("idcode"));
  EXPECT_EQ(replayed.exit_status, 4);
  EXPECT_EQ(last_line(replayed.out), "Error");
  EXPECT_NE(replayed.err.find("differing bits:  0 "), std::string::npos) << replayed.err;
  EXPECT_NE(last_line(replayed.err).find("holds \"W 82 0c 0c\"; the run wrote \"W 82 08 0c\" instead"),
            std::string::npos)
      << replayed.err;
}

// A log replayed against another file: the run goes on, and one line after it
// names the first W or S line that differs and what the run wrote there.
TEST_F(Replay, ARunThatLeavesTheLogExitsWithFour) {
  std::string wrong_log, right_log;
  record("wrong_idcode", &wrong_log);
  record("idcode", &right_log);
  const std::vector<std::string> wrong = lines_of(read_file(wrong_log));
  const std::vector<std::string> right = lines_of(read_file(right_log));
  size_t first = 0;
  while (first < wrong.size() && first < right.size() && wrong[first] == right[first]) ++first;
  ASSERT_LT(first, wrong.size());
  ASSERT_EQ(right[first][0], 'W');

  const ProgramRun replayed = replay(wrong_log, example("idcode"));
  EXPECT_EQ(replayed.exit_status, 4);
  EXPECT_EQ(last_line(replayed.out), "Success");  // the log's reads, the other file's compare
  EXPECT_EQ(last_line(replayed.err), "selvor-sim: replay differs: " + wrong_log + " line " +
                                         std::to_string(first + 1) + " holds \"" + wrong[first] +
                                         "\"; the run wrote \"" + right[first] + "\" instead");

  // A run that ends before the log does has left it too.
  const std::string longer = write_log(read_file(right_log) + "W 80 00 00\n");
  const ProgramRun short_run = replay(longer, example("idcode"));
  EXPECT_EQ(short_run.exit_status, 4);
  EXPECT_EQ(last_line(short_run.err), "selvor-sim: replay differs: " + longer + " line " +
                                          std::to_string(right.size() + 1) +
                                          " holds \"W 80 00 00\"; the run ended without it");
}

// A run that ends before it talks to the adapter never met the log: it ends
// as selvor does, with nothing said of the replay. A run that ends at its
// first call has met it, and left it.
TEST_F(Replay, ARunThatNeverTalksToTheAdapterSaysNothingOfTheLog) {
  std::string log;
  record("idcode", &log);
  struct Case {
    Args files;
    std::string err;
  };
  for (const Case& c :
       {Case{{}, "Usage: selvor <file.xsfv>"}, Case{{"a.xsvf", "b.xsvf"}, "Usage: selvor <file.xsfv>"},
        Case{{"/nonexistent/board.xsvf"}, "/nonexistent/board.xsvf: No such file or directory\n"}}) {
    Args args = {"--replay", log};
    args.insert(args.end(), c.files.begin(), c.files.end());
    const ProgramRun r = run_program(SIM, args);
    EXPECT_EQ(r.exit_status, 3) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  const ProgramRun failed = run_program(SIM, {"--replay", log, "--fail", "version:1:4", example("idcode")});
  EXPECT_EQ(failed.exit_status, 4);
  EXPECT_NE(last_line(failed.err).find("; the run ended without it"), std::string::npos) << failed.err;
}

// A recording cut short after one of its reads: the next read finds the
// adapter unplugged, link_fail ends the run, and the line after says so.
TEST_F(Replay, ALogOutOfReadsIsAnUnpluggedAdapter) {
  std::string log;
  record("wrong_idcode", &log);
  const std::vector<std::string> lines = lines_of(read_file(log));
  std::string cut;
  size_t last_read = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    cut += lines[i] + "\n";
    if (lines[i][0] == 'R') {
      last_read = i + 1;
      break;
    }
  }
  ASSERT_GT(last_read, 0u);
  const std::string cut_log = write_log(cut);
  const ProgramRun replayed = replay(cut_log, example("wrong_idcode"));
  EXPECT_EQ(replayed.exit_status, 3);
  EXPECT_EQ(replayed.out.find("Error"), std::string::npos) << replayed.out;
  EXPECT_NE(replayed.err.find("FTDI Error 4: "), std::string::npos) << replayed.err;
  EXPECT_EQ(last_line(replayed.err), "selvor-sim: replay ran out: " + cut_log +
                                         " has no R line left after line " + std::to_string(last_read) +
                                         "; the read found the adapter unplugged");
}

// Logs that are no whole wire log are refused before the run, with the line
// at fault, in bounded memory however long the line.
TEST_F(Replay, BadLogsAreRefusedBeforeTheRun) {
  const std::string huge_line = "W" + std::string(5u << 20, 'x') + "\n";
  const struct {
    std::string text;
    std::string message;  // after "selvor-sim: --replay: LOG"
  } cases[] = {
      {"", " is empty"},
      {"FT_GetLibraryVersion -> 0 0x00030216\nW 80 4", " ends inside line 2"},
      {"Library Version 3.02.16\n", " line 1 is not a wire log line: \"Library Version 3.02.16\""},
      {"R 80\nW 8g\n", " line 2 is not a wire log line: \"W 8g\""},
      {"W 80 -> 0\n", " line 1 is not a wire log line: \"W 80 -> 0\""},
      {"S 4 5\n", " line 1 is not a wire log line: \"S 4 5\""},
      {"FT_Open 0x00002111 4 -> 0\n", " line 1 is not a wire log line: \"FT_Open 0x00002111 4 -> 0\""},
      {"FT_Close\n", " line 1 is not a wire log line: \"FT_Close\""},
      {"#1 @0 XREPEAT 0 -> Test-Logic-Reset, RESULT_OK\n",
       " line 1 is not a wire log line: \"#1 @0 XREPEAT 0 -> Test-Logic-Reset, RESULT_OK\""},
      {huge_line, " line 1 is longer than 4194304 characters"},
      {"R 80\nW 80\0 00\nW 8a\n"s, " line 2 holds a NUL byte"},
      {"\0\n"s, " line 1 holds a NUL byte"},
      {"R 80\r\nW 8a\r", " ends inside line 2"},
      {"R 80\r\r\n", " line 1 is not a wire log line: \"R 80\r\""},
  };
  for (const auto& bad : cases) {
    const std::string log = write_log(bad.text);
    const ProgramRun run = replay(log, example("idcode"));
    EXPECT_EQ(run.exit_status, 3) << bad.message;
    EXPECT_EQ(run.out, "") << bad.message;
    EXPECT_EQ(run.err, "selvor-sim: --replay: " + log + bad.message + "\n");
    if (MEMORY_MEASURED) {
      EXPECT_LT(run.max_rss_kb, 32 * 1024) << bad.message;
    }
  }
  // An endless input of NUL bytes ends at its first.
  const ProgramRun zeros = replay("/dev/zero", example("idcode"));
  EXPECT_EQ(zeros.exit_status, 3);
  EXPECT_EQ(zeros.err, "selvor-sim: --replay: /dev/zero line 1 holds a NUL byte\n");
  const ProgramRun missing = replay("/nonexistent/log.txt", example("idcode"));
  EXPECT_EQ(missing.exit_status, 3);
  EXPECT_EQ(missing.err, "selvor-sim: --replay: cannot read /nonexistent/log.txt\n");
}

// The log is read once: from a pipe and from a FIFO, as from its file; and
// in CR LF line ends it is the same log.
TEST_F(Replay, APipeAFifoAndCrLfLineEndsReplayAsTheFile) {
  std::string log;
  const ProgramRun recorded = record("wrong_idcode", &log);
  const std::string text = read_file(log);
  std::string crlf_text;
  for (const char c : text) crlf_text += c == '\n' ? "\r\n" : std::string(1, c);

  // The FIFO's writer is a child of its own, which writes once a reader opens it.
  const std::string fifo = temp_path();
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::fflush(nullptr);
  const pid_t writer = fork();
  if (writer == 0) {
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd >= 0 && write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(1);
    _exit(0);
  }
  const ProgramRun from_fifo = run_program(SIM, replay_arguments(fifo, example("wrong_idcode")));
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);

  const struct {
    const char* form;
    ProgramRun run;
  } replays[] = {
      {"pipe", run_program_with_input(SIM, replay_arguments("/dev/stdin", example("wrong_idcode")), text)},
      {"FIFO", from_fifo},
      {"CR LF", replay(write_log(crlf_text), example("wrong_idcode"))},
  };
  for (const auto& replayed : replays) {
    EXPECT_EQ(replayed.run.exit_status, recorded.exit_status) << replayed.form;
    EXPECT_EQ(replayed.run.out, recorded.out) << replayed.form;
    EXPECT_EQ(replayed.run.err, recorded.err) << replayed.form;
  }
}

// The device count is the recording's, whatever the options list: a run that
// found no device, or one, replays as it was on the default two; one that
// found three lists a blank record after the two.
TEST_F(Replay, TheRecordedDeviceCountWins) {
  const std::string first = "flags=2,type=6,id=0x04036010,loc=0x2111,serial=SLV00001A,desc=Dual RS232-HS A";
  const std::string other = "flags=2,type=7,id=0x04036011,loc=0x31,serial=Q1,desc=Quad RS232-HS A";
  for (const Args& devices : {Args{"--no-devices"}, Args{"--device", first}}) {
    std::string log;
    const ProgramRun recorded = record("idcode", &log, devices);
    const ProgramRun replayed = replay(log, example("idcode"));
    EXPECT_EQ(replayed.exit_status, recorded.exit_status) << devices.back();
    EXPECT_EQ(replayed.out, recorded.out) << devices.back();
    EXPECT_EQ(replayed.err, recorded.err) << devices.back();
  }
  std::string log;
  const ProgramRun recorded =
      record("idcode", &log, {"--device", first, "--device", other, "--device", other});
  const ProgramRun replayed = replay(log, example("idcode"));
  EXPECT_EQ(replayed.exit_status, recorded.exit_status);
  EXPECT_EQ(replayed.out.substr(0, replayed.out.find("\n.") + 1),
            "Library Version 3.02.16\n"
            "HC 2232H 0403 6010 8465 SLV00001A 'Dual RS232-HS A'\n"
            "HC 2232H 0403 6010 8466 SLV00001B 'Dual RS232-HS B'\n"
            "LC 232BM 0000 0000 0  ''\n");
  EXPECT_EQ(last_line(replayed.out), "Success");
}

// A 100 MB log is read as the run goes, never held whole.
TEST_F(Replay, AHugeLogReplaysInBoundedMemory) {
  std::string log;
  const ProgramRun recorded = record("wrong_idcode", &log);
  std::FILE* file = std::fopen(log.c_str(), "ab");
  const std::string filler = "FT_GetLatencyTimer -> 0 2\n";
  std::string block;
  while (block.size() < (1u << 20)) block += filler;
  for (int i = 0; i < HUGE_LOG_MB; ++i) std::fwrite(block.data(), 1, block.size(), file);
  std::fclose(file);
  const ProgramRun replayed = replay(log, example("wrong_idcode"));
  EXPECT_EQ(replayed.exit_status, recorded.exit_status);
  EXPECT_EQ(replayed.out, recorded.out);
  EXPECT_EQ(replayed.err, recorded.err);
  if (MEMORY_MEASURED) {
    EXPECT_LT(replayed.max_rss_kb, 32 * 1024);
  }
}

}  // namespace
