#include "app/svf.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/run.h"
#include "app/run_files.h"
#include "svf/convert.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr char PROGRAM[] = "selvor-svf";
const char USAGE[] =
    "Usage: selvor-svf [--xsvf seed|full] [-o OUT.xsvf] [--check] [--strict] [--tck-as-time] FILE.svf\n";
const char HELP[] =
    "\n"
    "Converts an SVF file into an XSVF file that selvor plays, written whole or\n"
    "not at all. Each statement is written so that the player moves the TAP\n"
    "through the states the SVF file means and shifts and compares the same\n"
    "bits; what XSVF cannot carry is warned of with its line, and what the\n"
    "profile cannot express refuses the file, each reason with its line.\n"
    "\n"
    "  --xsvf PROFILE     seed (what selvor plays by default) or full (what it\n"
    "                     plays with SELVOR_XSVF=full); without it, seed where the\n"
    "                     whole file fits it, full otherwise, saying which and why\n"
    "  --output OUT, -o OUT\n"
    "                     the XSVF file; FILE with .xsvf in place of .svf by default\n"
    "  --check            convert nothing: say what the file needs\n"
    "  --strict           refuse every part that XSVF cannot carry (an IR scan's\n"
    "                     TDO compare, a RUNTEST's MAXIMUM time or SCK count, TRST\n"
    "                     ON and Z) instead of warning and leaving it out\n"
    "  --tck-as-time      in the seed profile, wait a RUNTEST's TCK cycles as their\n"
    "                     time at the file's FREQUENCY (1 MHz without one)\n"
    "  --help, -h         this text\n"
    "  --version          the program's name and version\n"
    "\n"
    "Exit status: 0 converted (with --check: it can be); 1 the file cannot be\n"
    "expressed in the profile asked for, or is not sound SVF; 2 a wrong command\n"
    "line; 3 a file that cannot be read or written.\n";

int usage_error(const std::string& message) { return command_line_error(PROGRAM, message, USAGE); }

// A file that cannot be read or written: what failed ("board.svf", "cannot
// write board.xsvf") and the system's reason. Returns 3, the exit status.
int file_failure(const std::string& what, int error) {
  std::fprintf(stderr, "%s: %s: %s\n", PROGRAM, what.c_str(), std::strerror(error));
  return 3;
}

// --- Files ---------------------------------------------------------------------

// The temporary files being written, removed if the process is interrupted.
constexpr size_t MOST_PATH_BYTES = 4096;
char temporary_paths[2][MOST_PATH_BYTES];

void remove_temporaries_and_end(int signal_number) {
  for (char* path : temporary_paths)
    if (path[0] != '\0') std::remove(path);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void catch_interruptions() {
  std::signal(SIGINT, remove_temporaries_and_end);
  std::signal(SIGTERM, remove_temporaries_and_end);
#ifndef _WIN32
  std::signal(SIGHUP, remove_temporaries_and_end);
#endif
}

// A new file beside `target` that becomes it when the output is whole.
class TemporaryFile {
 public:
  TemporaryFile(const std::string& target, unsigned slot) : target_(target), slot_(slot) {}
  ~TemporaryFile() { discard(); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Creates it, readable and writable as a new file of the user's would be,
  // or as the file it replaces is. False with errno when it cannot.
  bool create() {
    const std::string pattern = target_ + ".XXXXXX";
    if (pattern.size() >= MOST_PATH_BYTES) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
#ifdef _WIN32
    int descriptor = -1;
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
      std::copy(pattern.begin(), pattern.end(), name.begin());
      if (_mktemp_s(name.data(), name.size()) != 0) return false;
      descriptor = _open(name.data(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
      if (descriptor < 0 && errno != EEXIST) return false;
    }
    if (descriptor < 0) return false;
    file_ = _fdopen(descriptor, "wb");
#else
    const int descriptor = mkstemp(name.data());
    if (descriptor < 0) return false;
    struct stat replaced;
    mode_t mode;
    if (stat(target_.c_str(), &replaced) == 0) {
      mode = replaced.st_mode & 07777;
    } else {
      const mode_t mask = umask(0);
      umask(mask);
      mode = 0666 & ~mask;
    }
    fchmod(descriptor, mode);
    file_ = fdopen(descriptor, "wb");
#endif
    std::strcpy(temporary_paths[slot_], name.data());
    path_ = name.data();
    if (file_ == nullptr) {
      discard();
      return false;
    }
    return true;
  }

  std::FILE* file() const { return file_; }

  // Closes it and puts it in the target's place. False with errno when
  // either fails; the file is then removed.
  bool commit() {
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) {
      discard();
      return false;
    }
#ifdef _WIN32
    if (!MoveFileExA(path_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      errno = EACCES;
      discard();
      return false;
    }
#else
    if (std::rename(path_.c_str(), target_.c_str()) != 0) {
      const int error = errno;
      discard();
      errno = error;
      return false;
    }
#endif
    path_.clear();
    temporary_paths[slot_][0] = '\0';
    return true;
  }

  void discard() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!path_.empty()) std::remove(path_.c_str());
    path_.clear();
    temporary_paths[slot_][0] = '\0';
  }

 private:
  std::string target_;
  unsigned slot_;
  std::string path_;
  std::FILE* file_ = nullptr;
};

// FILE with .xsvf in place of .svf (in any case), or after it.
std::string default_output(const std::string& input) {
  const size_t slash = input.find_last_of("/\\");
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  if (input.size() >= name + 5) {
    std::string suffix = input.substr(input.size() - 4);
    for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (suffix == ".svf") return input.substr(0, input.size() - 4) + ".xsvf";
  }
  return input + ".xsvf";
}

// --- Reports ---------------------------------------------------------------------

std::string where(const std::string& path, const SvfNote& note) {
  return path + ": line " + std::to_string(note.line) + ": " + note.text;
}

void print_reasons(const std::string& path, const SvfProfileResult& result, std::FILE* out) {
  for (const SvfNote& reason : result.reasons) std::fprintf(out, "%s\n", where(path, reason).c_str());
  if (result.reason_count > result.reasons.size())
    std::fprintf(out, "%s: and %llu more places\n", path.c_str(),
                 static_cast<unsigned long long>(result.reason_count - result.reasons.size()));
}

// "1 RUNTEST", "3 RUNTESTs".
std::string counted(uint64_t count, const char* what) {
  return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

// Why the default took the full profile: the seed profile's first reason.
std::string why_full(const SvfProfileResult& seed) {
  return "the seed profile cannot take " + counted(seed.reason_count, "place") + ", the first: line " +
         std::to_string(seed.reasons.front().line) + ": " + seed.reasons.front().text;
}

void print_summary(const std::string& output, XsvfProfile profile, const std::string& why,
                   const SvfConversion& conversion, const SvfProfileResult& result) {
  std::printf("%s: written in the %s profile, %s: %s, %s, %s\n", output.c_str(), xsvf_profile_name(profile),
              why.c_str(), counted(conversion.statements, "statement").c_str(),
              counted(result.instructions, "instruction").c_str(), counted(result.bytes, "byte").c_str());
  if (conversion.ir_compares_left_out != 0)
    std::printf("  left out: the TDO compare of %s, which XSVF cannot carry (warned above)\n",
                counted(conversion.ir_compares_left_out, "IR scan").c_str());
  const uint64_t other = conversion.parts_left_out - conversion.ir_compares_left_out + result.losses.size();
  if (other != 0)
    std::printf("  left out or changed: %s of statements that XSVF cannot carry (warned above)\n",
                counted(other, "other part").c_str());
  if (result.tck_waits_as_time != 0)
    std::printf("  TCK cycles: those of %s waited as their time at the file's FREQUENCY (--tck-as-time), not "
                "clocked\n",
                counted(result.tck_waits_as_time, "RUNTEST").c_str());
  if (result.tck_waits_clocked != 0)
    std::printf("  TCK cycles: those of %s clocked, and their time waited\n",
                counted(result.tck_waits_clocked, "RUNTEST").c_str());
}

// The warnings of both profiles and the own losses of those given, in file
// order.
void print_warnings(const std::string& path, const SvfConversion& conversion,
                    std::initializer_list<const SvfProfileResult*> profiles) {
  std::vector<SvfNote> warnings = conversion.warnings;
  for (const SvfProfileResult* result : profiles)
    if (result->run) warnings.insert(warnings.end(), result->losses.begin(), result->losses.end());
  std::stable_sort(warnings.begin(), warnings.end(),
                   [](const SvfNote& a, const SvfNote& b) { return a.line < b.line; });
  for (const SvfNote& warning : warnings) std::fprintf(stderr, "%s\n", where(path, warning).c_str());
}

// A conversion that could not read its file to the end: a read that failed
// (3) or SVF text that does not parse (1), each said on standard error; 0
// when the file was read whole.
int reading_failure(const std::string& path, const SvfConversion& conversion) {
  if (conversion.read_failed) {
    std::fprintf(stderr, "%s: %s: a read failed\n", PROGRAM, path.c_str());
    return 3;
  }
  if (!conversion.error.empty()) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), conversion.error.c_str());
    return 1;
  }
  return 0;
}

int check(const std::string& path, const SvfConversion& conversion, bool asked, XsvfProfile profile) {
  print_warnings(path, conversion, {&conversion.seed, &conversion.full});
  std::printf("%s: %llu statements\n", path.c_str(), static_cast<unsigned long long>(conversion.statements));
  for (const SvfProfileResult* result : {&conversion.seed, &conversion.full}) {
    if (!result->run) continue;
    if (result->takes()) {
      std::printf("the %s profile takes it: %llu instructions, %llu bytes\n",
                  xsvf_profile_name(result->profile), static_cast<unsigned long long>(result->instructions),
                  static_cast<unsigned long long>(result->bytes));
    } else {
      std::printf("the %s profile cannot take it, %s:\n", xsvf_profile_name(result->profile),
                  counted(result->reason_count, "place").c_str());
      print_reasons(path, *result, stdout);
    }
  }
  if (asked) return (profile == XSVF_PROFILE_SEED ? conversion.seed : conversion.full).takes() ? 0 : 1;
  if (conversion.seed.takes()) {
    std::printf("selvor-svf writes it in the seed profile, as every statement fits it\n");
    return 0;
  }
  if (conversion.full.takes()) {
    std::printf("selvor-svf writes it in the full profile (SELVOR_XSVF=full selvor plays it), as %s\n",
                why_full(conversion.seed).c_str());
    return 0;
  }
  std::printf("selvor-svf cannot write it in either profile\n");
  return 1;
}

}  // namespace

int run_svf(int argc, char* const* argv, const char* version) {
  enum { OPTION_XSVF = OPTION_KEY_FIRST, OPTION_CHECK, OPTION_STRICT, OPTION_TCK_AS_TIME };
  const CommandLine line = parse_command_line(argc, argv,
                                              {{"xsvf", true, OPTION_XSVF},
                                               {"output", true, 'o'},
                                               {"check", false, OPTION_CHECK},
                                               {"strict", false, OPTION_STRICT},
                                               {"tck-as-time", false, OPTION_TCK_AS_TIME}});
  if (const auto status = command_line_answer(line, PROGRAM, USAGE, HELP, version)) return *status;
  SvfOptions options;
  bool asked = false, checking = false;
  XsvfProfile profile = XSVF_PROFILE_SEED;
  std::string input, output;
  bool have_output = false;
  for (const GivenOption& given : line.options) {
    switch (given.key) {
      case OPTION_XSVF:
        if (given.value == "seed") {
          profile = XSVF_PROFILE_SEED;
        } else if (given.value == "full") {
          profile = XSVF_PROFILE_FULL;
        } else {
          return usage_error("--xsvf takes seed or full, not \"" + given.value + "\"");
        }
        asked = true;
        break;
      case 'o':
        output = given.value;
        have_output = true;
        break;
      case OPTION_CHECK: checking = true; break;
      case OPTION_STRICT: options.strict = true; break;
      case OPTION_TCK_AS_TIME: options.tck_as_time = true; break;
    }
  }
  if (line.operands.size() > 1)
    return usage_error("one SVF file, not two (\"" + line.operands[0] + "\" and \"" + line.operands[1] +
                       "\")");
  if (line.operands.empty()) return usage_error("no SVF file given");
  input = line.operands[0];
  if (checking && have_output) return usage_error("--check writes nothing: it takes no --output");
  if (!have_output) output = default_output(input);

  // The file's raw bytes, a directory refused, as selvor opens its file.
  std::FILE* in = open_xsvf_file(input.c_str());
  if (in == nullptr) return file_failure(input, errno);
  const bool seed = !asked || profile == XSVF_PROFILE_SEED;
  const bool full = !asked || profile == XSVF_PROFILE_FULL;

  if (checking) {
    const SvfConversion conversion = convert_svf(in, options, seed, nullptr, full, nullptr);
    std::fclose(in);
    if (const int status = reading_failure(input, conversion)) return status;
    return check(input, conversion, asked, profile);
  }

  if (is_open_file(output, in)) {
    std::fprintf(stderr, "%s: %s is the SVF file %s itself: give another output with -o\n", PROGRAM,
                 output.c_str(), input.c_str());
    std::fclose(in);
    return 3;
  }
  catch_interruptions();
  TemporaryFile seed_file(output, 0), full_file(output, 1);
  for (TemporaryFile* file : {seed ? &seed_file : nullptr, full ? &full_file : nullptr}) {
    if (file != nullptr && !file->create()) {
      const int error = errno;
      std::fclose(in);
      return file_failure("cannot write " + output, error);
    }
  }
  const SvfConversion conversion =
      convert_svf(in, options, seed, seed ? seed_file.file() : nullptr, full, full ? full_file.file() : nullptr);
  std::fclose(in);
  if (const int status = reading_failure(input, conversion)) return status;
  XsvfProfile chosen = profile;
  std::string why = "as --xsvf asks";
  if (!asked) {
    chosen = conversion.seed.takes() || !conversion.full.takes() ? XSVF_PROFILE_SEED : XSVF_PROFILE_FULL;
    why = chosen == XSVF_PROFILE_SEED ? "as every statement fits it" : "as " + why_full(conversion.seed);
  }
  const SvfProfileResult& result = chosen == XSVF_PROFILE_SEED ? conversion.seed : conversion.full;
  print_warnings(input, conversion, {&result});
  if (!result.takes()) {
    if (!asked) {
      std::fprintf(stderr, "%s: neither profile can take this file; the full profile cannot take %s:\n",
                   input.c_str(), counted(conversion.full.reason_count, "place").c_str());
      print_reasons(input, conversion.full, stderr);
    } else {
      std::fprintf(stderr, "%s: the %s profile cannot take this file, %s:\n", input.c_str(),
                   xsvf_profile_name(chosen), counted(result.reason_count, "place").c_str());
      print_reasons(input, result, stderr);
    }
    return 1;
  }
  TemporaryFile& written = chosen == XSVF_PROFILE_SEED ? seed_file : full_file;
  if (result.write_failed || !written.commit()) {
    const int error = errno != 0 ? errno : EIO;
    return file_failure("cannot write " + output, error);
  }
  print_summary(output, chosen, why, conversion, result);
  return 0;
}
