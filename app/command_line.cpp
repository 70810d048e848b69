#include "app/command_line.h"

#include <getopt.h>

#include <cstdio>
#include <string_view>

namespace {

// The long options that a word written as "--name" or "--name=value" can
// mean: the one named exactly, else every one its name is a prefix of.
std::vector<const CommandOption*> meant_by(std::string_view name, const std::vector<CommandOption>& options) {
  std::vector<const CommandOption*> meant;
  for (const CommandOption& option : options) {
    if (name == option.name) return {&option};
    if (std::string_view(option.name).substr(0, name.size()) == name) meant.push_back(&option);
  }
  return meant;
}

// Why getopt_long refused `word`, in words. The two libraries return
// different codes for some of these, so the word itself is read again.
std::string refusal(const std::string& word, int short_letter, const std::vector<CommandOption>& options) {
  if (word.rfind("--", 0) != 0) {
    for (const CommandOption& option : options) {
      if (option.key == short_letter && option.takes_value)
        return std::string("-") + static_cast<char>(short_letter) + " needs a value";
    }
    if (short_letter > ' ' && short_letter < 127)
      return std::string("unknown option -") + static_cast<char>(short_letter);
    return "unknown option " + word;
  }
  const size_t equals = word.find('=');
  const std::string written = word.substr(0, equals);
  const std::vector<const CommandOption*> meant = meant_by(std::string_view(written).substr(2), options);
  if (meant.empty()) return "unknown option " + written;
  if (meant.size() > 1) {
    std::string names;
    for (const CommandOption* option : meant)
      names += std::string(names.empty() ? "" : ", ") + "--" + option->name;
    return "ambiguous option " + written + " (" + names + ")";
  }
  const std::string name = std::string("--") + meant[0]->name;
  if (meant[0]->takes_value) return name + " needs a value";
  return name + " takes no value";
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv, const std::vector<CommandOption>& options) {
  std::vector<CommandOption> all = options;
  all.push_back({"help", false, OPTION_KEY_HELP});
  all.push_back({"version", false, OPTION_KEY_VERSION});

  // "-": every word that is no option comes back in its place, as key 1, so
  // that options may stand after the files and nothing is reordered (also
  // under POSIXLY_CORRECT); ":": a missing value is told apart.
  std::string short_options = "-:";
  std::vector<option> long_options;
  for (const CommandOption& option : all) {
    long_options.push_back(
        {option.name, option.takes_value ? required_argument : no_argument, nullptr, option.key});
    if (option.key > 0 && option.key < 128) {
      short_options += static_cast<char>(option.key);
      if (option.takes_value) short_options += ':';
    }
  }
  long_options.push_back({nullptr, 0, nullptr, 0});

  // getopt_long takes words it may write to: it works on a copy.
  std::vector<char*> words;
  for (int i = 0; i < argc; ++i) words.push_back(const_cast<char*>(argv[i]));
  words.push_back(nullptr);

  CommandLine line;
  // 0 starts a fresh reading of a new list, in glibc and MinGW alike; the
  // messages are the program's own.
  optind = 0;
  opterr = 0;
  for (;;) {
    // The word getopt_long reads now: it leaves optind there while it is
    // inside a word of short options.
    const int at = optind > 0 ? optind : 1;
    const int key = getopt_long(argc, words.data(), short_options.c_str(), long_options.data(), nullptr);
    if (key == -1) break;
    if (key == 1) {
      line.operands.push_back(optarg);
    } else if (key == OPTION_KEY_HELP) {
      line.help = true;
    } else if (key == OPTION_KEY_VERSION) {
      line.version = true;
    } else if (key == '?' || key == ':') {
      line.error = refusal(at < argc ? words[at] : "", optopt, all);
      return line;
    } else {
      line.options.push_back({key, optarg != nullptr ? optarg : ""});
    }
  }
  for (int i = optind; i < argc; ++i) line.operands.push_back(words[i]);
  return line;
}

int command_line_error(const char* program, const std::string& message, const char* usage) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n%sTry '%s --help' for more information.\n", program, message.c_str(), usage,
               program);
  return COMMAND_LINE_ERROR_STATUS;
}

int show_version(const char* program, const char* version) {
  std::printf("%s %s\n", program, version);
  return 0;
}

std::optional<int> command_line_answer(const CommandLine& line, const char* program, const char* usage,
                                       const char* help, const char* version) {
  if (!line.error.empty()) return command_line_error(program, line.error, usage);
  if (line.help) {
    std::fputs(usage, stdout);
    std::fputs(help, stdout);
    return 0;
  }
  if (line.version) return show_version(program, version);
  return std::nullopt;
}
