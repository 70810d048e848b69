// What the installed programs say about themselves agrees: each one with
// options shows the project's version with --version; each one's manual page
// (built from packaging/man) lists exactly the options its --help lists; and
// where the README lists a program's options, it lists the same ones.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/program_runner.h"

namespace {

using Options = std::set<std::string>;

const std::string VERSION = SELVOR_VERSION;
const std::string MAN_DIR = SELVOR_MAN_DIR;
const std::string README = SELVOR_README;

struct Program {
  const char* name;
  std::string path;
};

const Program PROGRAMS_WITH_OPTIONS[] = {
    {"selvor-sim", SELVOR_SIM_PATH},
    {"selvor-inspect", SELVOR_INSPECT_PATH},
    {"selvor-svf", SELVOR_SVF_PATH},
    {"xsvf-asm", SELVOR_ASM_PATH},
#ifdef SELVOR_DETECT_PATH
    {"selvor-detect", SELVOR_DETECT_PATH},
#endif
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The options of a --help text: the first word of each line that starts,
// after its indent, with "--" (up to a comma before a short form: "--help, -h").
Options help_options(const std::string& help) {
  Options options;
  for (const std::string& line : lines_of(help)) {
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || start == 0 || line.compare(start, 2, "--") != 0) continue;
    options.insert(line.substr(start, line.find_first_of(" ,", start) - start));
  }
  return options;
}

// The options of a manual page as scdoc writes it: in its OPTIONS section,
// each term line ("\fB--tap\fR \fIFIELDS\fR") followed by its indented text.
Options page_options(const std::string& page) {
  Options options;
  const std::vector<std::string> lines = lines_of(page);
  bool in_options = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(".SH ", 0) == 0) in_options = lines[i] == ".SH OPTIONS";
    if (!in_options || lines[i].rfind("\\fB-", 0) != 0 || i + 1 == lines.size() || lines[i + 1] != ".RS 4")
      continue;
    options.insert(lines[i].substr(3, lines[i].find("\\fR") - 3));
  }
  return options;
}

std::string page_of(const std::string& name) { return read_file(MAN_DIR + "/" + name + ".1"); }

// The README's part that starts with the heading, up to the next part.
std::string readme_part(const std::string& heading) {
  const std::string readme = read_file(README);
  const size_t start = readme.find("\n" + heading + "\n");
  if (start == std::string::npos) return "";
  const size_t end = readme.find("\n## ", start + 1);
  return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string joined(const Options& options) {
  std::string text;
  for (const std::string& option : options) text += option + " ";
  return text;
}

TEST(ProgramVersion, EachProgramWithOptionsShowsTheProjectsVersion) {
  for (const Program& program : PROGRAMS_WITH_OPTIONS) {
    const ProgramRun run = run_program(program.path, {"--version"});
    EXPECT_EQ(run.exit_status, 0) << program.name;
    EXPECT_EQ(run.out, std::string(program.name) + " " + VERSION + "\n");
    EXPECT_EQ(run.err, "") << program.name;
  }
}

TEST(ManualPages, ListTheOptionsThatHelpLists) {
  for (const Program& program : PROGRAMS_WITH_OPTIONS) {
    const ProgramRun help = run_program(program.path, {"--help"});
    ASSERT_EQ(help.exit_status, 0) << program.name;
    const Options from_help = help_options(help.out);
    EXPECT_TRUE(from_help.count("--help") == 1 && from_help.count("--version") == 1)
        << program.name << ": " << joined(from_help);
    const std::string page = page_of(program.name);
    ASSERT_NE(page, "") << "no manual page for " << program.name << " in " << MAN_DIR;
    EXPECT_EQ(joined(page_options(page)), joined(from_help)) << program.name << "(1)";
    EXPECT_NE(page.find("\"selvor " + VERSION + "\""), std::string::npos) << program.name << "(1)";
  }
}

// selvor takes no options: its page lists none.
TEST(ManualPages, SelvorsPageListsNoOption) {
  const std::string page = page_of("selvor");
  ASSERT_NE(page, "");
  EXPECT_EQ(page.find(".SH OPTIONS"), std::string::npos);
  EXPECT_NE(page.find("SELVOR_DEVICE"), std::string::npos);
  EXPECT_NE(page.find("\"selvor " + VERSION + "\""), std::string::npos);
}

// The README's table of selvor-sim's options, and selvor-inspect's usage
// line, name the options that --help lists (the README leaves --help and
// --version to the programs' own lines).
TEST(Readme, ListsTheOptionsThatHelpLists) {
  Options sim_table;
  for (const std::string& line : lines_of(readme_part("## selvor-sim"))) {
    if (line.rfind("| `--", 0) != 0) continue;
    sim_table.insert(line.substr(3, line.find_first_of(" `", 3) - 3));
  }
  // A usage line's options: each "[--name" and, for the options with a
  // short form, "[-o OUT]" as its long name.
  const auto usage_options = [](const std::string& heading, const std::string& program) {
    Options usage;
    for (const std::string& line : lines_of(readme_part(heading))) {
      if (line.rfind(program + " [", 0) != 0) continue;
      for (size_t at = line.find("[--"); at != std::string::npos; at = line.find("[--", at + 1))
        usage.insert(line.substr(at + 1, line.find_first_of(" ]", at) - at - 1));
      if (line.find("[-o ") != std::string::npos) usage.insert("--output");
    }
    return usage;
  };
  std::vector<std::tuple<const char*, std::string, Options>> programs = {
      {"selvor-sim", SELVOR_SIM_PATH, sim_table},
      {"selvor-inspect", SELVOR_INSPECT_PATH, usage_options("## selvor-inspect", "selvor-inspect")},
      {"selvor-svf", SELVOR_SVF_PATH, usage_options("## selvor-svf", "selvor-svf")}};
#ifdef SELVOR_DETECT_PATH
  EXPECT_NE(readme_part("## selvor-detect").find("\nselvor-detect [FILE.xsvf]\n"), std::string::npos);
  programs.emplace_back("selvor-detect", SELVOR_DETECT_PATH, usage_options("## selvor-detect", "selvor-detect"));
#endif
  for (auto [name, path, from_readme] : programs) {
    Options from_help = help_options(run_program(path, {"--help"}).out);
    from_help.erase("--help");
    from_help.erase("--version");
    EXPECT_EQ(joined(from_readme), joined(from_help)) << name << " in " << README;
  }
}

}  // namespace
