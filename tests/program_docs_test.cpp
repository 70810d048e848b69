// What the installed programs say about themselves agrees with what their
// documents say of them: each one with options shows the project's version
// with --version; each one's manual page (built from packaging/man) lists
// exactly the options its --help lists, and the exit statuses that the
// README's table gives it; where the README lists a program's options, it
// lists the same ones; and every session that README.md, HACKING.md or a
// manual page shows (a command after "$ ", then its output) runs as shown,
// the manual pages as groff renders them, so that what scdoc makes of a
// page's text is what is run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/doc_sessions.h"
#include "tests/program_runner.h"
#include "tools/xsvf_text.h"

namespace {

using Options = std::set<std::string>;

const std::string VERSION = SELVOR_VERSION;
const std::string MAN_DIR = SELVOR_MAN_DIR;
const std::string README = SELVOR_README;
const std::string EXAMPLES = SELVOR_EXAMPLES_DIR;

struct Program {
  const char* name;
  std::string path;
};

const Program PROGRAMS_WITH_OPTIONS[] = {
    {"selvor-sim", SELVOR_SIM_PATH},       {"selvor-inspect", SELVOR_INSPECT_PATH},
    {"selvor-svf", SELVOR_SVF_PATH},       {"xsvf-asm", SELVOR_ASM_PATH},
#ifdef SELVOR_DETECT_PATH
    {"selvor-detect", SELVOR_DETECT_PATH},
#endif
};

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

// The README's part that starts with the heading, up to the next heading
// of its level or above (a line of one to that many '#' and a blank).
std::string readme_part(const std::string& heading) {
  const size_t level = heading.find(' ');
  std::string part;
  bool in_part = false;
  bool in_code = false;
  for (const std::string& line : lines_of(read_file(README))) {
    if (line.rfind("```", 0) == 0) in_code = !in_code;
    const size_t hashes = line.find_first_not_of('#');
    const bool is_heading = !in_code && hashes != std::string::npos && hashes > 0 && line[hashes] == ' ';
    if (is_heading && in_part && hashes <= level) break;
    if (line == heading) in_part = true;
    if (in_part) part += line + "\n";
  }
  return part;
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

// The exit statuses of a manual page: the numbers of the terms of its EXIT
// STATUS section.
std::set<int> page_exit_statuses(const std::string& page) {
  std::set<int> statuses;
  const std::vector<std::string> lines = lines_of(page);
  bool in_section = false;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].rfind(".SH ", 0) == 0) in_section = lines[i] == ".SH EXIT STATUS";
    if (in_section && lines[i + 1] == ".RS 4" && lines[i].rfind("\\fB", 0) == 0 && lines[i].size() > 3 &&
        std::isdigit(static_cast<unsigned char>(lines[i][3])))
      statuses.insert(std::stoi(lines[i].substr(3)));
  }
  return statuses;
}

// The README's one table of exit statuses gives each program the statuses
// its manual page gives it: a status column with text in the program's row.
TEST(ManualPages, GiveTheExitStatusesOfTheReadmesTable) {
  std::vector<std::string> pages = {"selvor-sim", "selvor-inspect", "selvor-svf", "xsvf-asm"};
#ifdef SELVOR_DETECT_PATH
  pages.insert(pages.end(), {"selvor", "selvor-detect"});
#endif
  std::vector<int> columns;
  std::map<std::string, std::set<int>> from_readme;
  for (const std::string& line : lines_of(readme_part("## Exit statuses"))) {
    if (line.rfind("| program |", 0) == 0) {
      std::istringstream cells(line.substr(line.find('|', 1) + 1));
      for (std::string cell; std::getline(cells, cell, '|');)
        if (cell.find_first_not_of(' ') != std::string::npos) columns.push_back(std::stoi(cell));
      continue;
    }
    if (line.rfind("| `", 0) != 0) continue;
    const std::string program = line.substr(3, line.find('`', 3) - 3);
    std::istringstream cells(line.substr(line.find('|', 1) + 1));
    size_t column = 0;
    for (std::string cell; std::getline(cells, cell, '|') && column < columns.size(); ++column)
      if (cell.find_first_not_of(' ') != std::string::npos) from_readme[program].insert(columns[column]);
  }
  ASSERT_EQ(columns.size(), 5u) << "the README's table of exit statuses";
  for (const std::string& name : pages) {
    const std::set<int> from_page = page_exit_statuses(page_of(name));
    EXPECT_FALSE(from_page.empty()) << name << "(1)";
    EXPECT_EQ(from_page, from_readme[name]) << name << "(1) against the README's table";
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
  for (const std::string& line : lines_of(readme_part("### selvor-sim"))) {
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
      {"selvor-inspect", SELVOR_INSPECT_PATH, usage_options("### selvor-inspect", "selvor-inspect")},
      {"selvor-svf", SELVOR_SVF_PATH, usage_options("### selvor-svf", "selvor-svf")}};
#ifdef SELVOR_DETECT_PATH
  EXPECT_NE(readme_part("### selvor-detect").find("\nselvor-detect [FILE.xsvf]\n"), std::string::npos);
  programs.emplace_back("selvor-detect", SELVOR_DETECT_PATH,
                        usage_options("### selvor-detect", "selvor-detect"));
#endif
  for (auto [name, path, from_readme] : programs) {
    Options from_help = help_options(run_program(path, {"--help"}).out);
    from_help.erase("--help");
    from_help.erase("--version");
    EXPECT_EQ(joined(from_readme), joined(from_help)) << name << " in " << README;
  }
}

// --- Sessions ------------------------------------------------------------

// The EXAMPLES section of a manual page as groff renders it.
std::string examples_section(const std::string& rendered) {
  std::string section;
  bool in_examples = false;
  for (const std::string& line : lines_of(rendered)) {
    if (!line.empty() && line[0] != ' ') in_examples = line == "EXAMPLES";
    if (in_examples) section += line + "\n";
  }
  return section;
}

// A manual page of the build as a terminal shows it, in plain ASCII.
std::string rendered_page(const std::string& name) {
  const ProgramRun run =
      run_program(SELVOR_GROFF, {"-man", "-Tascii", "-P-cbou", MAN_DIR + "/" + name + ".1"});
  return run.exit_status == 0 ? run.out : "";
}

// What `selvor` and `selvor-detect` are in a session: not used, the
// programs as built (for sessions that end before they touch an adapter),
// or the programs on libftdi1 against an FT2232H emulated on port 2 of USB
// bus 1, its serial number FT7ZQ1KX (tests/usb, selvor-emulated).
enum class Adapter { NONE, REAL, EMULATED };

// A file a session starts with, in its folder: an example of the build, an
// XSVF text assembled, or a text.
struct Fixture {
  enum Kind { EXAMPLE, ASSEMBLED, TEXT } kind;
  const char* name;
  const char* content;  // the example's name, or the text
};

struct DocumentedSession {
  const char* document;      // "README.md", or a manual page: "selvor.1"
  const char* command;       // its first command
  const char* output_start;  // the start of its output, to tell two of one command apart
  Adapter adapter;
  std::vector<Fixture> files;
};

// The row_read file of the README: a 128-bit scan and an XWAIT, which only
// the full profile plays.
constexpr char ROW_READ[] =
    "XSTATE 0\nXSTATE 1\nXENDDR 1\nXSIR 8 c0\nXSDRSIZE 128\nXTDOMASK 00000000000000000000000000000000\n"
    "XSDR 00000000000000000000000000000000\nXWAIT 6 1 20\nXCOMPLETE\n";
// An erase step whose check keeps failing: its compare retried 8 times, the
// wait of 2 s growing by a quarter.
constexpr char ERASE[] =
    "XCOMMENT erase the part, then check that it reads blank\nXREPEAT 8\nXRUNTEST 2000000\nXSTATE 0\n"
    "XSTATE 1\nXSDRSIZE 64\nXTDOMASK ffffffffffffffff\nXSDRTDO 0000000000000000 3a52c0d526e9b0a3\n"
    "XCOMPLETE\n";
constexpr char OTHER_PART[] =
    "XSTATE 1\nXRUNTEST 200000\nXSDRSIZE 8\nXTDOMASK ff\nXSDRTDO 00 00\nBYTES 17 01 01 00 00 27 10\n"
    "BYTES 12 0e\nXSDRSIZE 1024\n";
// The IDCODE read of the default chain, in SVF.
constexpr char BOARD_SVF[] = "TRST OFF;\nSTATE RESET;\nSTATE IDLE;\nSDR 64 TDI (0) TDO (3a52c0d516e9b0a3);\n";

const Fixture BOARD_IDCODE = {Fixture::EXAMPLE, "board.xsvf", "idcode"};

const DocumentedSession SESSIONS[] = {
    {"README.md", "selvor board.xsvf", "", Adapter::EMULATED, {BOARD_IDCODE}},
    {"README.md", "selvor-sim idcode.xsvf", "", Adapter::NONE, {{Fixture::EXAMPLE, "idcode.xsvf", "idcode"}}},
    {"README.md",
     "selvor-detect board.xsvf",
     "",
     Adapter::EMULATED,
     {{Fixture::EXAMPLE, "board.xsvf", "select_idcode"}}},
    {"README.md", "SELVOR_XSVF=ful selvor board.xsvf", "", Adapter::REAL, {BOARD_IDCODE}},
    {"README.md",
     "selvor-inspect --check row_read.xsvf",
     "",
     Adapter::EMULATED,
     {{Fixture::ASSEMBLED, "row_read.xsvf", ROW_READ}}},
    {"README.md", "selvor board.svf", "", Adapter::EMULATED, {{Fixture::TEXT, "board.svf", BOARD_SVF}}},
    {"README.md",
     "SELVOR_DEVICE=FT7ZQ1KXA selvor board.xsvf > board-a.log &",
     "",
     Adapter::EMULATED,
     {BOARD_IDCODE}},
    {"README.md", "SELVOR_USB_IDS=9999 selvor board.xsvf", "", Adapter::REAL, {BOARD_IDCODE}},
    {"README.md", "selvor-sim --stuck-tdo 1 --detect", "", Adapter::NONE, {}},
    {"README.md",
     "SELVOR_TRACE=trace.txt selvor wrong_idcode.xsvf",
     "",
     Adapter::EMULATED,
     {{Fixture::EXAMPLE, "wrong_idcode.xsvf", "wrong_idcode"}}},
    {"README.md", "SELVOR_TRACE=board.xsvf selvor board.xsvf", "", Adapter::REAL, {BOARD_IDCODE}},
    {"README.md",
     "SELVOR_WIRE_LOG=board.txt selvor board.xsvf > /dev/null",
     "",
     Adapter::EMULATED,
     {BOARD_IDCODE}},
    {"README.md",
     "SELVOR_WIRE_LOG=board-wire.txt selvor board.xsvf > /dev/null",
     "",
     Adapter::EMULATED,
     {{Fixture::EXAMPLE, "board.xsvf", "wrong_idcode"}}},
    {"README.md",
     "SELVOR_PROGRESS=1 selvor-sim --sleep-clock erase.xsvf > erase.log",
     "",
     Adapter::NONE,
     {{Fixture::ASSEMBLED, "erase.xsvf", ERASE}}},
    {"README.md", "SELVOR_PROGRESS=yes selvor board.xsvf", "", Adapter::REAL, {BOARD_IDCODE}},
    {"README.md", "selvor-inspect --chek board.xsvf", "", Adapter::NONE, {}},
    {"README.md",
     "selvor-inspect idcode.xsvf",
     "",
     Adapter::NONE,
     {{Fixture::EXAMPLE, "idcode.xsvf", "idcode"}}},
    {"README.md",
     "cat other_part.xsvf.txt",
     "",
     Adapter::NONE,
     {{Fixture::TEXT, "other_part.xsvf.txt", OTHER_PART}}},
    {"README.md", "cat board.svf", "", Adapter::EMULATED, {{Fixture::TEXT, "board.svf", BOARD_SVF}}},
    {"README.md", "selvor-sim --wire-log board.xsvf board.xsvf", "", Adapter::NONE, {BOARD_IDCODE}},
    {"README.md", "selvor-sim --wire-log /dev/full board.xsvf", "", Adapter::NONE, {BOARD_IDCODE}},
    {"README.md",
     "selvor-sim --wire-log wire.txt wrong_idcode.xsvf > /dev/null",
     "",
     Adapter::NONE,
     {{Fixture::EXAMPLE, "wrong_idcode.xsvf", "wrong_idcode"}, {Fixture::EXAMPLE, "idcode.xsvf", "idcode"}}},
    {"README.md", "SELVOR_ERROR_STATUS=126 selvor board.xsvf", "", Adapter::REAL, {BOARD_IDCODE}},
    {"selvor.1", "SELVOR_DEVICE=FT7ZQ1KXB selvor board.xsvf", "", Adapter::EMULATED, {BOARD_IDCODE}},
    {"selvor-detect.1",
     "selvor-detect select_idcode.xsvf",
     "",
     Adapter::EMULATED,
     {{Fixture::EXAMPLE, "select_idcode.xsvf", "select_idcode"}}},
    {"xsvf-asm.1", "printf 'XSTATE 0\\nXSTATE 1\\nXCOMPLETE\\n' > reset.xsvf.txt", "", Adapter::NONE, {}},
    {"selvor-sim.1",
     "selvor-sim --fail read:1:4 wrong_idcode.xsvf",
     "",
     Adapter::NONE,
     {{Fixture::EXAMPLE, "wrong_idcode.xsvf", "wrong_idcode"},
      {Fixture::EXAMPLE, "user_register.xsvf", "user_register"}}},
    {"selvor-inspect.1",
     "selvor-inspect --check row_read.xsvf",
     "",
     Adapter::NONE,
     {{Fixture::ASSEMBLED, "row_read.xsvf", ROW_READ}}},
    {"selvor-svf.1", "selvor-svf board.svf", "", Adapter::NONE, {{Fixture::TEXT, "board.svf", BOARD_SVF}}},
};

// --- The sessions' table ends here.

// Runs every session of a document as shown, each in a new folder of its
// own with its files, one shell for the whole session, with only the
// project's programs and the system's on PATH and no SELVOR_ variable set;
// a command's output is what the shell's one stream for both of its streams
// received. Every session the document shows must have its line in the
// table, and every line of the document's in the table a session.
void run_sessions(const std::string& document, const std::vector<DocSession>& sessions) {
  static const std::string emulation_missing = [] {
#ifdef SELVOR_EMULATED_PATH
    const ProgramRun probe = run_program(SELVOR_EMULATED_PATH, {"--quiet", "--selvor", "/bin/true"});
    return probe.exit_status == 0 ? std::string() : "selvor-emulated cannot run here: " + probe.err;
#else
    return std::string("the emulated chips are not built (SELVOR_EMULATED_TESTS)");
#endif
  }();
  std::vector<bool> used(std::size(SESSIONS), false);
  std::vector<std::string> skipped;
  for (const DocSession& session : sessions) {
    const std::string first_output = session[0].output.substr(0, session[0].output.find('\n'));
    SCOPED_TRACE(document + ": $ " + session[0].command);
    const DocumentedSession* documented = nullptr;
    for (size_t i = 0; i < std::size(SESSIONS); ++i) {
      if (document == SESSIONS[i].document && session[0].command == SESSIONS[i].command &&
          first_output.rfind(SESSIONS[i].output_start, 0) == 0) {
        documented = &SESSIONS[i];
        used[i] = true;
      }
    }
    if (documented == nullptr) {
      ADD_FAILURE() << "a session that no line of the table runs";
      continue;
    }
    if (documented->adapter == Adapter::EMULATED && !emulation_missing.empty()) {
      skipped.push_back(session[0].command);
      continue;
    }
#ifndef SELVOR_PATH
    if (documented->adapter != Adapter::NONE) {
      skipped.push_back(session[0].command);
      continue;
    }
#endif
    const TemporaryFolder folder("selvor-docs");
    ASSERT_NE(folder.path(), "");
    const std::string& dir = folder.path();
    const std::string bin = dir + "/bin";
    const std::string work = dir + "/work";
    mkdir(bin.c_str(), 0700);
    mkdir(work.c_str(), 0700);
    const auto link = [&](const std::string& program, const std::string& name) {
      ASSERT_EQ(symlink(program.c_str(), (bin + "/" + name).c_str()), 0) << name;
    };
    link(SELVOR_SIM_PATH, "selvor-sim");
    link(SELVOR_INSPECT_PATH, "selvor-inspect");
    link(SELVOR_SVF_PATH, "selvor-svf");
    link(SELVOR_ASM_PATH, "xsvf-asm");
#ifdef SELVOR_PATH
    for (const auto& [name, program] :
         {std::pair<std::string, std::string>{"selvor", SELVOR_PATH},
          std::pair<std::string, std::string>{"selvor-detect", SELVOR_DETECT_PATH}}) {
      if (documented->adapter != Adapter::EMULATED) {
        link(program, name);
        continue;
      }
#ifdef SELVOR_EMULATED_PATH
      std::ofstream(bin + "/" + name) << "#!/bin/sh\nexec '" SELVOR_EMULATED_PATH
                                         "' --quiet --chip ft2232h --at 1-2 --serial FT7ZQ1KX --virtual-time "
                                         "--selvor '"
                                      << program << "' -- \"$@\"\n";
      chmod((bin + "/" + name).c_str(), 0700);
#endif
    }
#endif
    for (const Fixture& fixture : documented->files) {
      const std::string path = work + "/" + fixture.name;
      if (fixture.kind == Fixture::EXAMPLE) {
        write_file(path, read_file(EXAMPLES + "/" + fixture.content + ".xsvf"));
      } else if (fixture.kind == Fixture::ASSEMBLED) {
        const XsvfAssembly assembly = assemble_xsvf(fixture.content);
        ASSERT_EQ(assembly.error, "") << fixture.name;
        write_file(path, assembly.bytes);
      } else {
        write_file(path, fixture.content);
      }
    }

    // The commands one after the other, each one's output ended by a byte
    // that no output holds.
    constexpr char END = '\036';
    std::string script = "cd '" + work + "' || exit 1\n";
    for (const SessionStep& step : session) script += step.command + "\nprintf '\\036'\n";
    const char* const kept_path = std::getenv("PATH");
    const std::string path = kept_path != nullptr ? kept_path : "/usr/bin:/bin";
    std::vector<std::pair<std::string, std::string>> removed;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string variable = *entry;
      if (variable.rfind("SELVOR_", 0) == 0)
        removed.emplace_back(variable.substr(0, variable.find('=')), variable.substr(variable.find('=') + 1));
    }
    for (const auto& [name, value] : removed) unsetenv(name.c_str());
    setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    setenv("LC_ALL", "C", 1);
    const ProgramRun run = run_program_in_one_stream("/bin/sh", {"-c", script});
    setenv("PATH", path.c_str(), 1);
    for (const auto& [name, value] : removed) setenv(name.c_str(), value.c_str(), 1);

    std::vector<std::string> outputs;
    size_t start = 0;
    for (size_t end; (end = run.out.find(END, start)) != std::string::npos; start = end + 1)
      outputs.push_back(run.out.substr(start, end - start));
    ASSERT_EQ(outputs.size(), session.size()) << run.out;
    for (size_t i = 0; i < session.size(); ++i) {
      // An output without a line end at its end (selvor's usage) is shown
      // as a line.
      std::string output = outputs[i];
      if (!output.empty() && output.back() != '\n') output += '\n';
      EXPECT_EQ(output, session[i].output) << "$ " << session[i].command << "\nprinted:\n" << output;
    }
  }
  for (size_t i = 0; i < std::size(SESSIONS); ++i) {
    if (SESSIONS[i].document == document && !used[i])
      ADD_FAILURE() << document << " no longer shows the session of the table's $ " << SESSIONS[i].command;
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped.size() << " sessions not run: " << emulation_missing;
}

TEST(DocumentSessions, ReadmeRunsAsShown) { run_sessions("README.md", markdown_sessions(read_file(README))); }

TEST(DocumentSessions, HackingRunsAsShown) {
  run_sessions("HACKING.md", markdown_sessions(read_file(SELVOR_HACKING)));
}

TEST(DocumentSessions, ManualPagesRunAsShown) {
  std::vector<std::string> pages = {"selvor-sim", "selvor-inspect", "selvor-svf", "xsvf-asm"};
#ifdef SELVOR_PATH
  pages.insert(pages.end(), {"selvor", "selvor-detect"});
#endif
  for (const std::string& page : pages) {
    const std::string rendered = rendered_page(page);
    ASSERT_NE(rendered, "") << page << "(1) cannot be rendered by " << SELVOR_GROFF;
    run_sessions(page + ".1", indented_sessions(examples_section(rendered), "$ ", '\\'));
  }
}

}  // namespace
