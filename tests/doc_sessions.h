// The sessions that a document shows: a command after its prompt, then the
// output it prints, as a terminal shows both of its streams. The tests that
// run them (tests/program_docs_test.cpp for the README, HACKING.md and the
// manual pages, tests/windows for the Windows release's README.txt) read
// them through here.
#pragma once

#include <string>
#include <vector>

struct SessionStep {
  std::string command;  // with its continuation lines, joined by their line ends
  std::string output;   // every line ended by '\n'
};
using DocSession = std::vector<SessionStep>;

// The sessions of a Markdown text: each fenced block whose first line starts
// with "$ ". A command line that ends in a backslash goes on on the next.
std::vector<DocSession> markdown_sessions(const std::string& text);

// The sessions of a plain text (a manual page as groff renders it, a
// README.txt): each indented block whose first line starts, after its
// indent, with `prompt`, up to an empty line or a line indented less. A
// command line that ends in `continuation` goes on on the next.
std::vector<DocSession> indented_sessions(const std::string& text, const std::string& prompt,
                                          char continuation);
