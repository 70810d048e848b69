#include "tests/doc_sessions.h"

#include "tests/program_runner.h"

namespace {

// The session of lines[begin, end), each line without its first `indent`
// characters.
DocSession session_of(const std::vector<std::string>& lines, size_t begin, size_t end, size_t indent,
                      const std::string& prompt, char continuation) {
  DocSession session;
  bool continued = false;
  for (size_t i = begin; i < end; ++i) {
    const std::string line = lines[i].size() > indent ? lines[i].substr(indent) : "";
    const bool command = continued || line.rfind(prompt, 0) == 0;
    if (continued) {
      session.back().command += "\n" + line;
    } else if (command) {
      session.push_back({line.substr(prompt.size()), ""});
    } else {
      session.back().output += line + "\n";
    }
    continued = command && !line.empty() && line.back() == continuation;
  }
  return session;
}

}  // namespace

std::vector<DocSession> markdown_sessions(const std::string& text) {
  std::vector<DocSession> sessions;
  const std::vector<std::string> lines = lines_of(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("```", 0) != 0) continue;
    size_t end = i + 1;
    while (end < lines.size() && lines[end].rfind("```", 0) != 0) ++end;
    if (end > i + 1 && lines[i + 1].rfind("$ ", 0) == 0)
      sessions.push_back(session_of(lines, i + 1, end, 0, "$ ", '\\'));
    i = end;
  }
  return sessions;
}

std::vector<DocSession> indented_sessions(const std::string& text, const std::string& prompt,
                                          char continuation) {
  std::vector<DocSession> sessions;
  const std::vector<std::string> lines = lines_of(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t indent = lines[i].find_first_not_of(' ');
    if (indent == std::string::npos || indent == 0 || lines[i].compare(indent, prompt.size(), prompt) != 0)
      continue;
    size_t end = i + 1;
    while (end < lines.size() && lines[end].find_first_not_of(' ') != std::string::npos &&
           lines[end].find_first_not_of(' ') >= indent)
      ++end;
    sessions.push_back(session_of(lines, i, end, indent, prompt, continuation));
    i = end - 1;
  }
  return sessions;
}
