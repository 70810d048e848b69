// The files a run reads and writes, kept apart, so that no output of a run
// (its trace, a wire log, a report) destroys the XSVF file it plays, the log
// it replays, or another of its outputs.
//
// Two names are one file when they lead to the same device and inode (on
// Windows the same volume and file index): hard links, symbolic links and
// other spellings of a path all count. A stream is never one file with
// anything: a character device (/dev/null, a terminal, NUL), a FIFO, a pipe
// or a socket keeps nothing that writing to it could destroy, and two outputs
// sent to one terminal or pipe interleave there as the user asked.
//
// An output is opened without truncating it and compared with every file the
// run has noted so far; a clash refuses the run with one line naming both
// files. Outputs are truncated only by truncate_run_outputs(), once all of
// them are open, so that a refused run leaves every file as it was.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Notes `file`, open for reading as `path`, as a file the run reads; `what`
// names it in a refusing line ("the XSVF file"). Returns false on a clash,
// after the line that refuses the output it is the same file as. A stream
// whose file cannot be told (no descriptor) is not noted.
bool add_run_input(std::FILE* file, const char* what, const std::string& path);

// Notes the file at path, as add_run_input does, without keeping it open: a
// file that another part of the process reads or writes. Nothing is noted
// when path names nothing.
bool add_run_input_path(const std::string& path, const char* what);

// Opens path for writing as an output of the run: created when it is missing,
// never truncated here. `what` names it in a refusing line ("the trace");
// `cannot_write` is the head of that line ("Cannot write the trace to t.txt"),
// which goes on ": it is the same file as the XSVF file board.xsvf". Returns
// nullptr with errno set when it cannot be opened, or nullptr with *clashed
// set after the refusing line when it is the same file as one already noted.
std::FILE* open_run_output(const std::string& path, const char* what, const std::string& cannot_write,
                           bool* clashed);

// Whether path names the file open as `file`: the same device and inode (on
// Windows the same volume and file index), a stream as well as a file that
// keeps its bytes. False when either cannot be told. Nothing is noted.
bool is_open_file(const std::string& path, std::FILE* file);

// Outputs that a layer under the run driver writes (SELVOR_WIRE_LOG's wire
// log) are opened by an opener registered before main runs. The driver calls
// every opener once its own outputs are open; an opener that cannot open its
// output, or finds a clash, ends the process with its message and status 3.
using RunOutputOpener = void (*)();
bool add_run_output_opener(RunOutputOpener opener);
void open_layer_outputs();

// Truncates every output opened so far and not truncated yet; a stream is
// left as it is. Returns false, truncating nothing, once a clash has refused
// the run; false too, after "<cannot_write>: <reason>", when a truncation
// fails.
bool truncate_run_outputs();

// The files of one run of the driver: those noted while it lives are
// forgotten when it ends, so that one process may play run after run; a new
// scope also forgets an earlier clash.
class RunFileScope {
 public:
  RunFileScope();
  ~RunFileScope();
  RunFileScope(const RunFileScope&) = delete;
  RunFileScope& operator=(const RunFileScope&) = delete;

 private:
  size_t mark_;
};
