/*
 * Starts a program with fork and execv, waits for it to end and gathers its output, exit status or
 * ending signal into a ProgramRun. Three of the entry points go through one shared routine that
 * sends output to temporary files and reads them back after the wait. The terminal variant instead
 * reads a pseudo-terminal while the program is still running, and waits afterwards. The file
 * helpers and TemporaryFolder supply the inputs of such runs and read back what they leave.
 */
#include "tests/program_runner.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// mkstemp creates the bare file, which reserves a unique name; the returned path with tag appended
// is a second file that the caller creates. Both are the caller's to remove.
std::string temporary_path(const char* tag) {
  char pattern[] = "/tmp/selvor-run-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd >= 0) close(fd);
  return std::string(pattern) + tag;
}

}  // namespace

// A file that cannot be opened gives the same "" as an empty one.
std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A final newline adds no empty line, but blank lines inside the text are kept: "a\n\nb\n" gives
// "a", "" and "b", and "" gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

bool write_file(const std::string& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the stream's buffer, so the check that follows also sees a write that fails
  // only at that point.
  file.close();
  return !file.fail();
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  return write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

TemporaryFolder::TemporaryFolder(const std::string& tag) {
  std::string pattern = "/tmp/" + tag + "-XXXXXX";
  // mkdtemp fills in the X's in place. path_ is set only on success, so an empty path_ means there
  // is no folder to write to or remove.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  if (path_.empty()) return;
  // With an error_code remove_all reports a failed removal there instead of throwing, which would
  // end the process from a destructor.
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

std::string TemporaryFolder::write(const std::string& name, std::string_view bytes) const {
  if (path_.empty()) return "";
  const std::string file = at(name);
  write_file(file, bytes);
  return file;
}

std::string TemporaryFolder::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  return write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {

// execv's argument vector: the program, the arguments, a null pointer.
std::vector<char*> argument_vector(const std::string& program, const std::vector<std::string>& arguments) {
  // The pointers lead into the caller's strings, so program and arguments must outlive the vector
  // and stay unchanged until execv.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// standard_input nullptr: /dev/null. merged: standard error into the file
// of standard output, as 2>&1 has it.
ProgramRun run(const std::string& program, const std::vector<std::string>& arguments,
               const std::string* standard_input, bool merged = false) {
  // Files rather than pipes take the output: however much the program prints, it cannot fill a
  // pipe and block while this process sits in wait4.
  const std::string out_path = temporary_path(".out");
  const std::string err_path = temporary_path(".err");
  std::vector<char*> argv = argument_vector(program, arguments);

  std::fflush(nullptr);
  // The input comes through a pipe, written by a child of its own, so that
  // the program reads it as it comes and may stop reading at any point.
  int input_pipe[2] = {-1, -1};
  pid_t writer = -1;
  if (standard_input != nullptr && pipe(input_pipe) == 0) {
    writer = fork();
    if (writer == 0) {
      close(input_pipe[0]);
      size_t done = 0;
      // A pipe may accept only part of the data, so each write continues from what is already
      // done.
      while (done < standard_input->size()) {
        const ssize_t wrote =
            write(input_pipe[1], standard_input->data() + done, standard_input->size() - done);
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
      }
      _exit(0);
    }
  }
  const pid_t child = fork();
  if (child == 0) {
    const int in = standard_input != nullptr ? input_pipe[0] : open("/dev/null", O_RDONLY);
    // While the program held a write end itself, it would never see the end of its input.
    if (input_pipe[1] >= 0) close(input_pipe[1]);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    // When merged, both descriptors share one open file and its offset, so the two streams follow
    // each other instead of overwriting.
    dup2(merged ? out : err, 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent must drop both ends before waiting. Its write end would keep the program from
  // reaching end of input, and its read end would leave the writer blocked after the program quits
  // early.
  if (input_pipe[0] >= 0) close(input_pipe[0]);
  if (input_pipe[1] >= 0) close(input_pipe[1]);
  ProgramRun result;
  int status = 0;
  struct rusage usage {};
  // wait4 reports the resource usage of this child alone. A program killed by signal 9 leaves
  // exit_status at -1 and sets term_signal to 9.
  if (child > 0 && wait4(child, &status, 0, &usage) == child) {
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  }
  result.max_rss_kb = usage.ru_maxrss;
  if (writer > 0) waitpid(writer, nullptr, 0);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  // Cutting the four characters of ".out" or ".err" gives back the bare file that mkstemp made, so
  // a suffix of another length would break this.
  std::remove(out_path.substr(0, out_path.size() - 4).c_str());
  std::remove(err_path.substr(0, err_path.size() - 4).c_str());
  return result;
}

}  // namespace

ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments) {
  return run(program, arguments, nullptr);
}

ProgramRun run_program_in_one_stream(const std::string& program, const std::vector<std::string>& arguments) {
  return run(program, arguments, nullptr, true);
}

ProgramRun run_program_with_input(const std::string& program, const std::vector<std::string>& arguments,
                                  const std::string& standard_input) {
  // Even an empty string goes through a pipe, which ends at once; only a null pointer selects
  // /dev/null.
  return run(program, arguments, &standard_input);
}

ProgramRun run_program_on_terminal(const std::string& program, const std::vector<std::string>& arguments,
                                   unsigned columns, std::string* reason) {
  ProgramRun result;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr) {
    *reason = std::string("no pseudo-terminal: ") + std::strerror(errno);
    if (master >= 0) close(master);
    return result;
  }
  const std::string terminal = ptsname(master);
  // Opened before the fork, so that modes and size are in place when the program starts and the
  // child simply inherits the descriptor.
  const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
  struct termios modes {};
  if (slave < 0 || tcgetattr(slave, &modes) != 0) {
    *reason = "cannot open " + terminal + ": " + std::strerror(errno);
    if (slave >= 0) close(slave);
    close(master);
    return result;
  }
  // Raw mode turns off output processing; otherwise "\n" would arrive as "\r\n".
  cfmakeraw(&modes);
  tcsetattr(slave, TCSANOW, &modes);
  struct winsize size {};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = 24;
  ioctl(slave, TIOCSWINSZ, &size);

  std::vector<char*> argv = argument_vector(program, arguments);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // A new session detaches the program from the controlling terminal of the tests.
    setsid();
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0) _exit(127);
    dup2(in, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(master);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The reads below end only when no descriptor of the slave side is left open, this one included.
  close(slave);
  // Read as it comes, so that the program never waits for room; the read
  // fails (EIO) once the program has ended and everything it wrote is read.
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) {
      result.out.append(buffer, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  // Waiting comes after the reading: a program blocked on a full terminal buffer would never exit.
  // waitpid gives no resource usage, so max_rss_kb stays 0.
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child) {
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  }
  close(master);
  return result;
}
