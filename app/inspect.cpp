#include "app/inspect.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/run.h"
#include "jtag/scan.h"
#include "jtag/wait.h"
#include "jtag/walker.h"
#include "xsvf/inspect.h"
#include "xsvf/opcodes.h"
#include "xsvf/text_probe.h"

namespace {

constexpr char PROGRAM[] = "selvor-inspect";
constexpr char USAGE[] = "Usage: selvor-inspect [--check] [--estimate] [--xsvf PROFILE] FILE.xsvf\n";
constexpr char HELP[] =
    "\n"
    "Tells, from the XSVF file alone, whether selvor can play it, what it will do\n"
    "and how long it will take. No adapter is opened.\n"
    "\n"
    "  (no option)  list every instruction as selvor reads it: ordinal, byte offset,\n"
    "               opcode byte, mnemonic and operands (lengths in decimal, vectors\n"
    "               in hex, most significant byte first), then where the run ends\n"
    "  --check      name every place where selvor cannot play the file as the file\n"
    "               means it, then a one-line verdict; it reads the file twice, so\n"
    "               it takes a regular file only, not a pipe or a device\n"
    "  --estimate   the work the file asks of the adapter (TCK cycles, scans, bytes\n"
    "               written and read, USB reads, run-test waits) and its time on a\n"
    "               high-speed FTDI adapter as selvor sets it up, with the longest\n"
    "               wait that one failing compare can cause\n"
    "  --xsvf PROFILE  read the file as selvor plays it in the profile: seed (the\n"
    "               default) or full (SELVOR_XSVF=PROFILE when the option is not\n"
    "               given)\n"
    "  --help, -h   this text\n"
    "  --version    the program's name and version\n"
    "\n"
    "Exit status: 0 when the report was written (with --check: selvor can play\n"
    "the whole file as it is meant); 1 with --check when it cannot; 2 for a wrong\n"
    "command line; 3 when the file cannot be read (with --check: when it is not a\n"
    "regular file), or SELVOR_XSVF names no profile.\n";

const char* const NOT_REGULAR =
    "not a regular file: --check reads the file twice, so it takes a regular file only; the listing and "
    "--estimate read a pipe or a device once\n";


// The time of the adapter's work. The set-up writes clock divisor 0 (0x86
// 0x00 0x00) and leaves the high-speed chips' divide-by-5 prescaler as the
// chip starts, on: TCK = 60 MHz / 5 / ((1 + 0) * 2).
constexpr double TCK_HZ = 6e6;
constexpr double TCK_WITHOUT_PRESCALER_HZ = 30e6;
// A read's reply comes back no sooner than the next USB microframe and no
// later than the latency timer that the set-up programs.
constexpr double READ_FASTEST_S = 125e-6;
constexpr double READ_SLOWEST_S = 2e-3;

// Text longer than this is cut, with a mark.
constexpr unsigned SHOWN_TEXT_BYTES = 48;

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  va_list arguments;
  va_start(arguments, pattern);
  va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, pattern, arguments);
  va_end(arguments);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, pattern, again);
  va_end(again);
  return text;
}

std::string offset_text(uint64_t offset) { return format("0x%06" PRIx64, offset); }

std::string state_text(uint64_t value) {
  return value < TAP_STATE_INVALID ? tap_state_name(static_cast<TapState>(value)) : "no TAP state";
}

uint32_t vector_bytes(uint64_t length_bits) {
  return static_cast<uint32_t>(length_bits / 8 + (length_bits % 8 != 0));
}

// Most significant byte first, as the file holds it; "-" for no bits.
std::string hex_text(const uint8_t* vector, uint32_t length_bits) {
  const uint32_t n = vector_bytes(length_bits);
  if (n == 0) return "-";
  std::string text;
  for (uint32_t k = n; k-- > 0;) text += format("%02x", vector[k]);
  return text;
}

// Printable ASCII as it is, everything else escaped; long texts cut.
std::string quoted(const XsvfText& text) {
  std::string shown = "\"";
  const uint64_t count = text.length < SHOWN_TEXT_BYTES ? text.length : SHOWN_TEXT_BYTES;
  for (uint64_t k = 0; k < count; ++k) {
    const uint8_t c = text.head[k];
    if (c == '"' || c == '\\') {
      shown += '\\';
      shown += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      shown += format("\\x%02x", c);
    }
  }
  shown += '"';
  if (text.length > count) shown += format("... (%" PRIu64 " bytes)", text.length);
  return shown;
}

std::string duration_text(double seconds) {
  if (seconds < 1e-3) return format("%.1f us", seconds * 1e6);
  if (seconds < 1) return format("%.2f ms", seconds * 1e3);
  if (seconds < 60) return format("%.2f s", seconds);
  const uint64_t whole = static_cast<uint64_t>(seconds + 0.5);
  if (whole < 3600) return format("%" PRIu64 " min %" PRIu64 " s", whole / 60, whole % 60);
  return format("%" PRIu64 " h %" PRIu64 " min", whole / 3600, whole / 60 % 60);
}

const char* mnemonic_of(uint8_t opcode) {
  const XsvfInstructionLayout* layout = xsvf_instruction(opcode);
  return layout != nullptr ? layout->mnemonic : "unassigned";
}

// Most significant byte first; a cut vector as its top and bottom bytes
// around "...", with its length.
std::string hex_text(const ListedVector& vector) {
  if (!vector.cut) return hex_text(vector.bytes.data(), vector.bits);
  std::string text;
  for (uint32_t k = 2 * LISTED_END_BYTES; k-- > LISTED_END_BYTES;) text += format("%02x", vector.bytes[k]);
  text += "...";
  for (uint32_t k = LISTED_END_BYTES; k-- > 0;) text += format("%02x", vector.bytes[k]);
  return text + format(" (%" PRIu32 " bits)", vector.bits);
}

// The longest vector of the reading's profile, for its sentences.
uint32_t longest_bits(XsvfProfile profile) { return xsvf_profile_limits(profile).scan.longest_vector_bits; }

// The instruction as the project's XSVF text form writes it.
std::string instruction_text(const PlayedInstruction& in) {
  std::string text = mnemonic_of(in.opcode);
  if (in.layout == nullptr) return text;
  for (unsigned i = 0; i < in.operands.read; ++i) {
    const XsvfOperandKind kind = in.layout->operands[i].kind;
    const uint32_t value = in.operands.value[i];
    switch (kind) {
      case OPERAND_STATE:
        if (!in.operands.state_missing) text += format(" %" PRIu32, value);
        break;
      case OPERAND_BYTE:
      case OPERAND_U32:
      case OPERAND_IR_LENGTH8:
      case OPERAND_IR_LENGTH16: text += format(" %" PRIu32, value); break;
      case OPERAND_IR_VECTOR:
      case OPERAND_DR_VECTOR: text.append(" ").append(hex_text(in.vectors[i])); break;
      case OPERAND_TEXT: text.append(" ").append(quoted(in.text)); break;
      case OPERAND_STEPS: break;
    }
  }
  if (in.steps_read) {
    text += format(" %u", in.steps);
    for (unsigned step = 0; step < in.steps_done; ++step)
      text.append(" ").append(hex_text(in.step_data[step]));
  }
  return text;
}

std::string cut_text(uint32_t got, uint32_t wanted) {
  return format("cut off by the end of the file: %" PRIu32 " of its %" PRIu32 " bytes", got, wanted);
}

const char* xtrst_mode_name(uint64_t mode) {
  switch (mode) {
    case XTRST_ON: return "ON";
    case XTRST_OFF: return "OFF";
    case XTRST_Z: return "Z";
    case XTRST_ABSENT: return "ABSENT";
    default: return "no mode";
  }
}

// What the listing says about an instruction beyond its operands.
std::string instruction_notes(const PlayedInstruction& in, XsvfProfile profile) {
  if (in.opcode == XCOMPLETE) return "";
  if (in.layout == nullptr) {
    const std::string message = format("\"Unknown op code 0x%02x\": the run ends here", in.opcode);
    return xsvf_instruction(in.opcode) != nullptr ? "not played here: " + message : message;
  }
  const XsvfOperandValues& operands = in.operands;
  const unsigned before_steps = in.opcode == XSDRINC ? 1 : in.layout->operand_count;
  const std::string above = format("above %" PRIu32 " bits", longest_bits(profile));
  if (operands.read < before_steps) {
    if (in.stop == PLAY_LENGTH_ABOVE_96) return above + ": not played, its vector is not read";
    if (in.layout->operands[operands.read].kind == OPERAND_TEXT)
      return format("cut off by the end of the file after %" PRIu64 " bytes of text", in.text.length);
    return cut_text(operands.cut_got, operands.cut_wanted);
  }
  const uint32_t value = operands.value[0];
  const uint32_t goes_to = xsvf_profile_limits(profile).any_xstate ? TAP_UPDATE_IR : TAP_RUN_TEST_IDLE;
  switch (in.opcode) {
    case XSTATE:
      if (operands.state_missing) return "no state byte: the file ends";
      return value <= goes_to ? state_text(value) : state_text(value) + ": not played";
    case XWAIT:
    case XWAITSTATE:
      return state_text(value) + ", then " + state_text(operands.value[1]) +
             (in.stop == PLAY_WAIT_REFUSED ? ": not played, the run ends here" : "");
    case LDELAY: return state_text(value);
    case XTRST:
      return std::string(xtrst_mode_name(value)) +
             (in.stop == PLAY_NO_TRST ? ": the adapter has no TRST line, the run ends here" : "");
    case XENDIR:
    case XENDDR:
      if (operands.state_missing) return "no state byte: an invalid end state is stored";
      if (value == 0) return "Run-Test/Idle";
      if (value == 1) return in.opcode == XENDIR ? "Pause-IR" : "Pause-DR";
      return "not 0 or 1: an invalid end state is stored";
    case XSDRSIZE: return in.stop == PLAY_LENGTH_ABOVE_96 ? above + ": not played" : "";
    case XRUNTEST: return value > INT32_MAX ? "negative as a signed time: no wait" : "";
    default: break;
  }
  if (in.opcode == XSDRINC && in.stop == PLAY_OPERAND_CUT) {
    if (!in.steps_read) return "cut off by the end of the file before its step count";
    return format("step %u: ", in.steps_done + 1) + cut_text(in.step_cut_got, in.step_cut_wanted);
  }
  const std::string at_scan = in.opcode == XSDRINC ? format(" (at its scan %u)", in.scans) : "";
  switch (in.stop) {
    case PLAY_END_STATE_REFUSED: return "must end in an invalid end state" + at_scan;
    case PLAY_WAIT_REFUSED: return "its LDELAY cannot be waited in: a failed attempt ends the run";
    case PLAY_QUEUE_FULL: return format("passes the %d-bit TDI queue", TDI_QUEUE_BITS) + at_scan;
    case PLAY_COMPARE_NEVER_PASSES: return "its compare can never pass" + at_scan;
    default: return "";
  }
}

std::string listing_line(const PlayedInstruction& in, XsvfProfile profile) {
  std::string line =
      format("%6" PRIu64 "  %s  %02x  ", in.ordinal, offset_text(in.offset).c_str(), in.opcode);
  line += instruction_text(in);
  const std::string notes = instruction_notes(in, profile);
  if (!notes.empty()) line += "  # " + notes;
  return line;
}

std::string where(const PlayedInstruction& in) {
  return format("#%" PRIu64 " %s at %s", in.ordinal, mnemonic_of(in.opcode), offset_text(in.offset).c_str());
}

// How the run ends, in a sentence; `last` is the last instruction read, when
// there is one.
std::string stop_sentence(const PlayerReading& player, const PlayedInstruction& last) {
  const std::string at = player.opcodes() != 0 ? where(last) : "";
  const char* const error = " with Error, if every compare before it passes";
  switch (player.stop()) {
    case PLAY_GOES_ON: break;
    case PLAY_COMPLETE:
      return format("the run ends at XCOMPLETE (#%" PRIu64 " at %s) with Success if every compare passes",
                    last.ordinal, offset_text(last.offset).c_str());
    case PLAY_END_OF_FILE:
      if (player.opcodes() == 0) return "the file is empty: the run plays nothing and ends with Success";
      return "the file ends after " + at +
             ", without XCOMPLETE: the run ends there with Success if every compare passes";
    case PLAY_UNKNOWN_OPCODE:
      return at + ": an opcode without an instruction in this player ends the run" + error;
    case PLAY_READ_FAILED: return "a read of the file failed";
    case PLAY_OPERAND_CUT: return "the file ends inside " + at + ": the run ends there" + error;
    case PLAY_LENGTH_ABOVE_96:
      return at + format(": a length above %" PRIu32 " bits ends the run", longest_bits(player.profile())) +
             error;
    case PLAY_STATE_REFUSED:
      if (xsvf_profile_limits(player.profile()).any_xstate)
        return at + ": a state byte that names none of the sixteen states ends the run" + error;
      return at + ": a state other than Test-Logic-Reset (0) or Run-Test/Idle (1) ends the run" + error;
    case PLAY_WAIT_REFUSED:
      return at +
             ": a wait in no state, or TCK clocks in a state TMS cannot hold (Test-Logic-Reset, Run-Test/Idle, "
             "Pause-DR and Pause-IR can), ends the run" +
             error;
    case PLAY_NO_TRST: return at + ": XTRST asks for a TRST line, which the adapter does not have; the run ends" + error;
    case PLAY_END_STATE_REFUSED:
      return at +
             ": a scan that must end in an invalid end state (XENDIR or XENDDR not 0 or 1) ends the run" +
             error;
    case PLAY_QUEUE_FULL:
      return at + format(": a joined shift past the %d-bit TDI queue ends the run", TDI_QUEUE_BITS) + error;
    case PLAY_COMPARE_NEVER_PASSES:
      return at +
             ": its compare expects a 1 above the vector's length, where the capture always holds 0, so it "
             "can never pass: the run ends there, after its retries," +
             error;
  }
  return "";
}

}  // namespace

bool write_listing(std::FILE* file, std::FILE* out, XsvfProfile profile) {
  PlayerReading player(file, profile);
  auto last = std::make_unique<PlayedInstruction>();
  std::fprintf(out, "     #  offset    op  instruction\n");
  while (player.next(last.get())) std::fprintf(out, "%s\n", listing_line(*last, profile).c_str());
  if (player.stop() == PLAY_READ_FAILED) return false;
  RestCount rest;
  if (!player.count_rest(&rest)) return false;
  std::fprintf(out, "end: %s.\n", stop_sentence(player, *last).c_str());
  std::fprintf(out, "     %" PRIu64 " bytes read by the player; ", player.bytes_read());
  if (rest.bytes == 0) {
    std::fprintf(out, "none after them.\n");
  } else {
    std::fprintf(out, "%s%" PRIu64 " bytes after them are never read.\n", rest.at_least ? "at least " : "",
                 rest.bytes);
  }
  return true;
}

namespace {

// What a place means when the player's run has ended before it.
constexpr char RUN_ENDED_BEFORE[] = "; a run that got here would end with Error";

class Check {
 public:
  Check(std::FILE* meant, std::FILE* played, std::FILE* out, XsvfProfile profile, bool plays_with_full)
      : meant_(meant),
        file_(meant),
        player_(played, profile),
        out_(out),
        profile_(profile),
        plays_with_full_(plays_with_full) {
    have_played_ = player_.next(played_.get());
  }

  bool run(bool* playable);

 private:
  // What the check says of the player's reading, at the player's offsets.
  struct Note {
    uint64_t offset;
    std::string sentence;
    // A place of its own; otherwise what a place already named leads to.
    bool counted;
  };

  // A line of the report; nowhere without an output.
  void say(const std::string& line) {
    if (out_ != nullptr) std::fprintf(out_, "%s\n", line.c_str());
  }
  void place(uint64_t ordinal, uint64_t offset, const std::string& sentence) {
    ++places_;
    say(format("#%" PRIu64 " at %s: ", ordinal, offset_text(offset).c_str()) + sentence);
  }
  // A place that the player's reading shows inside the file's instruction `in`.
  void place(const FileInstruction& in, const Note& note) {
    if (note.counted) ++places_;
    if (note.offset == in.offset) {
      say(format("#%" PRIu64 " at %s: ", in.ordinal, offset_text(in.offset).c_str()) + note.sentence);
      return;
    }
    say(format("at %s, inside #%" PRIu64 ": ", offset_text(note.offset).c_str(), in.ordinal) + note.sentence);
  }
  void check_instruction(const FileInstruction& in);
  void check_full_instruction(const FileInstruction& in, const char* ends);
  std::string unplayed_sentence(const FileInstruction& in);
  void follow_player(const FileInstruction& in);

  std::FILE* meant_;
  FileReading file_;
  PlayerReading player_;
  std::FILE* out_;
  XsvfProfile profile_;
  bool plays_with_full_;
  std::unique_ptr<PlayedInstruction> played_ = std::make_unique<PlayedInstruction>();
  bool have_played_ = false;
  uint64_t places_ = 0;
  bool run_ended_before_ = false;
  std::vector<Note> player_notes_;
};

// Moves the player's reading over the file's instruction `in`. Until its run
// ends the player reads the file as the format lays it out, so its
// instructions are the file's; what it adds is where its run ends for a
// reason that the file's own reading does not show.
void Check::follow_player(const FileInstruction& in) {
  player_notes_.clear();
  // Every instruction of the player before this one has been followed.
  run_ended_before_ = !have_played_;
  while (have_played_ && played_->offset < in.end) {
    const PlayedInstruction& p = *played_;
    if (p.stop == PLAY_COMPARE_NEVER_PASSES || p.stop == PLAY_END_STATE_REFUSED)
      player_notes_.push_back({p.offset, stop_sentence(player_, p), p.stop == PLAY_COMPARE_NEVER_PASSES});
    have_played_ = player_.next(played_.get());
  }
}

std::string open_shift_text(const OpenShift& shift) {
  return format("the joined shift that #%" PRIu64 " %s at %s began holds %" PRIu64
                " bits, not closed by XSDRE or XSDRTDOE",
                shift.ordinal, mnemonic_of(shift.opcode), offset_text(shift.offset).c_str(), shift.bits);
}

// What an instruction of a higher profile asks, in words.
std::string asks_text(const FileInstruction& in) {
  const uint64_t* v = in.value;
  switch (in.opcode) {
    case XWAIT:
      return format(" %" PRIu64 " %" PRIu64 " %" PRIu64 " (wait %" PRIu64 " us in %s, then go to %s)", v[0], v[1],
                    v[2], v[2], state_text(v[0]).c_str(), state_text(v[1]).c_str());
    case XWAITSTATE:
      return format(" %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " (clock %" PRIu64 " TCK and wait %" PRIu64
                    " us in %s, then go to %s)",
                    v[0], v[1], v[2], v[3], v[2], v[3], state_text(v[0]).c_str(), state_text(v[1]).c_str());
    case LCOUNT: return format(" %" PRIu64 " (%" PRIu64 " attempts of an LSDR)", v[0], v[0]);
    case LDELAY:
      return format(" %" PRIu64 " %" PRIu64 " %" PRIu64 " (clock %" PRIu64 " TCK and wait %" PRIu64
                    " us in %s between an LSDR's attempts)",
                    v[0], v[1], v[2], v[1], v[2], state_text(v[0]).c_str());
    case LSDR: return format(" (a compared DR scan of %" PRIu64 " bits, tried again after the LDELAY)", v[0]);
    case XTRST: return format(" %" PRIu64 " (%s)", v[0], xtrst_mode_name(v[0]));
    default: return "";
  }
}

// An instruction of the format that the profile does not play.
std::string Check::unplayed_sentence(const FileInstruction& in) {
  std::string sentence = in.layout->mnemonic;
  if (in.read == in.layout->operand_count) sentence += asks_text(in);
  sentence += format(" is not played: 0x%02x is an opcode without an instruction in this player", in.opcode);
  if (run_ended_before_) return sentence + RUN_ENDED_BEFORE;
  return sentence +
         format(", which prints \"Unknown op code 0x%02x\" and ends the run here with Error", in.opcode);
}

// The places that only the full profile has: states and waits it cannot
// give, and the test-reset line.
void Check::check_full_instruction(const FileInstruction& in, const char* ends) {
  const uint64_t* v = in.value;
  const std::string name = in.layout->mnemonic;
  const char* const holds = "TCK runs with TMS held only in Test-Logic-Reset, Run-Test/Idle, Pause-DR and Pause-IR";
  switch (in.opcode) {
    case XSTATE:
      if (v[0] > TAP_UPDATE_IR)
        place(in.ordinal, in.offset, format("XSTATE %" PRIu64 " names none of the sixteen states", v[0]) + ends);
      break;
    case XWAIT:
    case XWAITSTATE:
      if (v[0] > TAP_UPDATE_IR || v[1] > TAP_UPDATE_IR) {
        place(in.ordinal, in.offset,
              format("%s's %s state %" PRIu64 " names none of the sixteen states", name.c_str(),
                     v[0] > TAP_UPDATE_IR ? "wait" : "end", v[0] > TAP_UPDATE_IR ? v[0] : v[1]) +
                  ends);
      } else if (in.opcode == XWAITSTATE && v[2] != 0 && !holds_under_tck(static_cast<TapState>(v[0]))) {
        place(in.ordinal, in.offset,
              format("XWAITSTATE clocks %" PRIu64 " TCK in %s: %s", v[2], state_text(v[0]).c_str(), holds) + ends);
      }
      break;
    case LDELAY:
      if (v[0] > TAP_UPDATE_IR || (v[1] != 0 && !holds_under_tck(static_cast<TapState>(v[0])))) {
        place(in.ordinal, in.offset,
              (v[0] > TAP_UPDATE_IR
                   ? format("LDELAY's wait state %" PRIu64 " names none of the sixteen states", v[0])
                   : format("LDELAY clocks %" PRIu64 " TCK in %s: %s", v[1], state_text(v[0]).c_str(), holds)) +
                  "; an LSDR whose compare fails ends the run with Error");
      }
      break;
    case XTRST:
      if (v[0] != XTRST_OFF && v[0] != XTRST_ABSENT)
        place(in.ordinal, in.offset,
              format("XTRST %" PRIu64 " (%s) drives the test-reset line, which the adapter does not have", v[0],
                     xtrst_mode_name(v[0])) +
                  ends);
      break;
    default: break;
  }
}

void Check::check_instruction(const FileInstruction& in) {
  const uint64_t value = in.value[0];
  const char* const ends = run_ended_before_ ? RUN_ENDED_BEFORE : "; the run ends here with Error";
  if (in.layout == nullptr) {
    const std::string sentence =
        format("0x%02x is no XSVF instruction, so nothing after it can be read as XSVF", in.opcode);
    place(in.ordinal, in.offset,
          sentence + (run_ended_before_
                          ? RUN_ENDED_BEFORE
                          : format(": the player prints \"Unknown op code 0x%02x\" and the run ends here "
                                   "with Error",
                                   in.opcode)));
    return;
  }
  const std::string name = in.layout->mnemonic;
  if (in.layout->profile > profile_) {
    place(in.ordinal, in.offset, unplayed_sentence(in));
    if (in.cut) place(in.ordinal, in.offset, name + " is cut off by the end of the file");
    return;
  }
  if (in.cut) {
    if (in.opcode == XSTATE) {
      place(in.ordinal, in.offset, "the file ends before XSTATE's state byte; the run ends here with Error");
    } else if (in.opcode == XENDIR || in.opcode == XENDDR) {
      place(in.ordinal, in.offset,
            "the file ends before " + name + "'s state byte: the player stores an invalid end state");
    } else if (in.cut_wanted == 0) {
      place(in.ordinal, in.offset,
            format("%s's text is cut off by the end of the file after %" PRIu64
                   " bytes, with no 0 byte to end it",
                   name.c_str(), in.cut_got) +
                ends);
    } else {
      place(
          in.ordinal, in.offset,
          format("%s is cut off by the end of the file: an operand has %" PRIu64 " of its %" PRIu64 " bytes",
                 name.c_str(), in.cut_got, in.cut_wanted) +
              ends);
    }
  }
  const uint64_t longest = longest_bits(profile_);
  const bool full = profile_ == XSVF_PROFILE_FULL;
  if (full && !in.cut) check_full_instruction(in, ends);
  if (in.read >= 1) {
    switch (in.opcode) {
      case XSDRSIZE:
        if (value > longest)
          place(in.ordinal, in.offset,
                format("XSDRSIZE %" PRIu64 ": this player shifts at most %" PRIu64 " bits", value, longest) +
                    ends);
        break;
      case XSIR:
      case XSIR2:
        if (value > longest)
          place(in.ordinal, in.offset,
                format("%s %" PRIu64 ": this player shifts at most %" PRIu64 " bits", name.c_str(), value,
                       longest) +
                    ends);
        break;
      case XSTATE:
        if (value > 1 && !full)
          place(in.ordinal, in.offset,
                format("XSTATE %" PRIu64
                       " (%s): this player goes only to Test-Logic-Reset (0) and Run-Test/Idle (1)",
                       value, state_text(value).c_str()) +
                    ends);
        break;
      case XENDIR:
      case XENDDR:
        if (value > 1) {
          const bool ir = in.opcode == XENDIR;
          place(in.ordinal, in.offset,
                format("%s %" PRIu64
                       ": this player ends %s scans only in Run-Test/Idle (0) or %s (1); it stores an "
                       "invalid end state, and the next %s scan that leaves %s ends the run with Error",
                       name.c_str(), value, ir ? "IR" : "DR", ir ? "Pause-IR" : "Pause-DR", ir ? "IR" : "DR",
                       ir ? "Shift-IR" : "Shift-DR"));
        }
        break;
      default: break;
    }
  }
  // The full profile sends the bits of an open joined shift before the TAP
  // leaves it, and has no TDI queue to pass.
  if (full) return;
  if (in.left_open.bits != 0) {
    const uint64_t own = in.read >= 1 ? value : 0;
    const char* fate = in.opcode == XCOMPLETE ? "the player never clocks them"
                       : in.opcode == XSTATE
                           ? "the player leaves Shift-DR without clocking them, and shifts them ahead of the "
                             "next scan's bits"
                           : nullptr;
    place(in.ordinal, in.offset,
          name + " comes while " + open_shift_text(in.left_open) + ": " +
              (fate != nullptr ? std::string(fate)
                               : format("the player shifts them into the instruction register ahead of %s's "
                                        "own %" PRIu64 " bits",
                                        name.c_str(), own)));
  }
  if (in.passes_queue) {
    place(in.ordinal, in.offset,
          format("%s takes the joined shift to %" PRIu64 " bits, past this player's %d-bit TDI queue",
                 name.c_str(), in.joined_bits, TDI_QUEUE_BITS) +
              ends);
  }
}

bool Check::run(bool* playable) {
  FileInstruction in;
  uint64_t last_ordinal = 0;
  uint64_t end = 0;
  bool cut = false;
  bool blanks_only = true;
  while (file_.next(&in)) {
    follow_player(in);
    // Text reads as blanks, then a byte that the format does not assign,
    // where the format's reading ends: the bytes after it tell text.
    if (in.layout == nullptr && blanks_only && text_follows(in.opcode, meant_))
      say("the file holds text, not XSVF: an SVF file must be converted to XSVF first.");
    blanks_only = blanks_only && is_text_blank(in.opcode);
    check_instruction(in);
    for (const Note& note : player_notes_) place(in, note);
    last_ordinal = in.ordinal;
    end = in.end;
    cut = in.cut;
  }
  if (file_.read_failed()) return false;
  // The player's reading ends where the file's does, or before it: it is
  // read to its end for how the run ends.
  FileInstruction none;
  none.offset = none.end = UINT64_MAX;
  follow_player(none);
  if (player_.stop() == PLAY_READ_FAILED) return false;

  if (file_.complete()) {
    RestCount rest;
    if (!file_.count_rest(&rest)) return false;
    if (rest.bytes != 0) {
      place(last_ordinal, end - 1,
            format("XCOMPLETE is followed by %s%" PRIu64 " more bytes, which the player never reads",
                   rest.at_least ? "at least " : "", rest.bytes));
    }
  } else if (!cut && !file_.unassigned()) {
    const OpenShift open = profile_ == XSVF_PROFILE_FULL ? OpenShift{} : file_.open_shift();
    if (open.bits != 0) {
      place(last_ordinal + 1, end,
            "the file ends while " + open_shift_text(open) + ": the player never clocks them");
    }
    if (last_ordinal == 0) {
      place(1, 0, "the file is empty: the player plays nothing and ends with Success");
    } else {
      place(
          last_ordinal + 1, end,
          "no XCOMPLETE: the file ends here, after a whole instruction; the player ends as at XCOMPLETE, but "
          "a file cut short at an instruction's end looks the same");
    }
  }
  *playable = places_ == 0;
  if (*playable) {
    say("verdict: selvor can play this file as it is meant: " + stop_sentence(player_, *played_) + ".");
  } else {
    say(format("verdict: selvor cannot play this file as it is meant (%" PRIu64 " %s); ", places_,
               places_ == 1 ? "place" : "places") +
        stop_sentence(player_, *played_) +
        (plays_with_full_ && profile_ == XSVF_PROFILE_SEED ? "; it plays with SELVOR_XSVF=full." : "."));
  }
  return true;
}

}  // namespace

bool write_check(std::FILE* meant, std::FILE* played, std::FILE* out, bool* playable, XsvfProfile profile,
                 bool plays_with_full) {
  return Check(meant, played, out, profile, plays_with_full).run(playable);
}

namespace {

// The time of some adapter work: the clocking at `tck_hz`, each read between
// the fastest and the slowest reply, and the host sleeps.
struct TimeRange {
  double fastest;
  double slowest;
};

TimeRange time_of(const AdapterWork& work, double tck_hz) {
  const double clocking = static_cast<double>(work.tck_cycles) / tck_hz;
  const double sleeping = static_cast<double>(work.sleep_ms) / 1e3;
  const double reads = static_cast<double>(work.reads);
  return {clocking + reads * READ_FASTEST_S + sleeping, clocking + reads * READ_SLOWEST_S + sleeping};
}

std::string range_text(const TimeRange& range) {
  return duration_text(range.fastest) + " to " + duration_text(range.slowest);
}

std::string waits_text(const AdapterWork& work, XsvfProfile profile) {
  if (work.waits == 0) return "none";
  // In the full profile a wait may also be one in a state of its own (XWAIT and the like).
  const char* where = profile == XSVF_PROFILE_FULL ? "" : " in Run-Test/Idle";
  std::string text = format("%" PRIu64 "%s: %s of host sleep for %s asked", work.waits, where,
                            duration_text(static_cast<double>(work.sleep_ms) / 1e3).c_str(),
                            duration_text(static_cast<double>(work.asked_wait_us) / 1e6).c_str());
  if (work.unslept_waits != 0)
    text += format("; %" PRIu64 " of them (500 us or less, or negative) sleep nothing", work.unslept_waits);
  return text;
}

std::string plural(uint64_t count, const char* one, const char* more) {
  return format("%" PRIu64 " %s", count, count == 1 ? one : more);
}

std::string failure_text(const FailingCompare& failing) {
  if (!failing.found) return "none: no compare depends on the chain's TDO";
  std::string text = format("#%" PRIu64 " %s at %s, failing at ", failing.ordinal,
                            mnemonic_of(failing.opcode), offset_text(failing.offset).c_str());
  text += failing.attempts == 1 ? "its one attempt" : format("each of its %u attempts", failing.attempts);
  if (failing.has_delay) {
    text += format(", with its LDELAY of %" PRIu32 " TCK and %" PRIu32 " us in %s between them: %s of waits",
                   failing.delay.tck_cycles, failing.delay.wait_us, state_text(failing.delay.state).c_str(),
                   duration_text(static_cast<double>(failing.work.sleep_ms) / 1e3).c_str());
  } else if (failing.work.sleep_ms == 0) {
    text += ": no run-test wait";
  } else {
    text +=
        format(", the run-test wait of %" PRId32 " us growing by a quarter per retry: %s of waits",
               failing.run_test_us, duration_text(static_cast<double>(failing.work.sleep_ms) / 1e3).c_str());
  }
  return text + " before the run ends with \"Error\" (its scan takes " +
         range_text(time_of(failing.work, TCK_HZ)) + ")";
}

}  // namespace

bool write_estimate(std::FILE* file, std::FILE* out, XsvfProfile profile) {
  PlayerReading player(file, profile);
  auto last = std::make_unique<PlayedInstruction>();
  while (player.next(last.get())) {
  }
  if (player.stop() == PLAY_READ_FAILED) return false;
  const AdapterWork& work = player.work();
  const TimeRange time = time_of(work, TCK_HZ);
  const TimeRange fast = time_of(work, TCK_WITHOUT_PRESCALER_HZ);
  std::fprintf(out, "estimate, as the player reads the file, every compare passing at its first attempt:\n");
  std::fprintf(out, "  run             %" PRIu64 " instructions; %s\n", player.opcodes(),
               stop_sentence(player, *last).c_str());
  std::fprintf(out, "  TCK cycles      %" PRIu64 "\n", work.tck_cycles);
  std::fprintf(out,
               "  scans           %" PRIu64 " that shift, %" PRIu64
               " of them compared, in %s (a joined shift is one)\n",
               player.scans(), player.compared_scans(), plural(work.shifts, "shift", "shifts").c_str());
  std::fprintf(out, "  written         %s in %s\n", plural(work.bytes_written, "byte", "bytes").c_str(),
               plural(work.writes, "MPSSE command", "MPSSE commands").c_str());
  std::fprintf(out, "  read            %s in %s\n", plural(work.bytes_read, "byte", "bytes").c_str(),
               plural(work.reads, "USB read", "USB reads").c_str());
  std::fprintf(out, "  %s  %s\n", profile == XSVF_PROFILE_FULL ? "waits         " : "run-test waits",
               waits_text(work, profile).c_str());
  const double reads = static_cast<double>(work.reads);
  const std::string waits =
      work.sleep_ms == 0 ? "none" : duration_text(static_cast<double>(work.sleep_ms) / 1e3);
  std::fprintf(out, "  time            %s at TCK 6 MHz (clocking %s, USB reads %s, waits %s)\n",
               range_text(time).c_str(), duration_text(static_cast<double>(work.tck_cycles) / TCK_HZ).c_str(),
               range_text({reads * READ_FASTEST_S, reads * READ_SLOWEST_S}).c_str(), waits.c_str());
  std::fprintf(out, "                  %s at TCK 30 MHz\n", range_text(fast).c_str());
  std::fprintf(out, "  worst failure   %s\n", failure_text(player.slowest_failure()).c_str());
  std::fprintf(
      out,
      "assumptions:\n"
      "  - a high-speed FTDI chip (FT2232H, FT4232H, FT232H) set up as selvor sets it: clock divisor 0\n"
      "    and the divide-by-5 prescaler left on, as the chip starts, so TCK = 60 MHz / 5 / 2 = 6 MHz\n"
      "    (30 MHz is the same chip with the prescaler off, which selvor does not do);\n"
      "  - each USB read waits for its reply between one 125 us microframe and the 2 ms latency timer\n"
      "    that selvor sets; writes are not counted as waiting;\n"
      "  - a run-test wait is a host sleep of its time rounded to the nearest millisecond (500 us or\n"
      "    less sleeps nothing), with no TCK running; a retry's wait grows by a quarter (time >> 2);\n"
      "  - the TAP starts in Test-Logic-Reset, as selvor's record of it does; the set-up, verdict and\n"
      "    release commands are not counted.\n");
  if (profile == XSVF_PROFILE_FULL) {
    std::fprintf(
        out,
        "  - the full profile: TDO is read back only where a compare needs it; a long shift goes out in\n"
        "    4096-byte commands; a wait in a state (XWAIT, XWAITSTATE, an LDELAY) clocks its TCK with\n"
        "    the H-series commands 0x8F and 0x8E, reads the pins once so that it starts when the\n"
        "    adapter has clocked everything, and sleeps its time rounded up to whole milliseconds;\n"
        "    an LSDR passes at its first attempt.\n");
  }
  return true;
}

namespace {

int usage_error(const std::string& what) { return command_line_error(PROGRAM, what, USAGE); }

int file_error(const char* path) {
  std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
  return 3;
}

int not_regular(const char* path) {
  std::fprintf(stderr, "%s: %s", path, NOT_REGULAR);
  return 3;
}

}  // namespace

namespace {

// The check of the file at path, through two streams of its own: 0 when it
// plays as it is meant, 1 when not, or the exit status of a file that cannot
// be read (its message printed).
int check_file(const char* path, std::FILE* out, XsvfProfile profile, bool plays_with_full) {
  std::FILE* meant = open_xsvf_file(path);
  std::FILE* played = meant != nullptr ? open_xsvf_file(path) : nullptr;
  if (played == nullptr) {
    const int error = errno;
    if (meant != nullptr) std::fclose(meant);
    errno = error;
    return file_error(path);
  }
  struct stat opened;
  if (fstat(fileno(meant), &opened) != 0 || !S_ISREG(opened.st_mode)) {
    std::fclose(meant);
    std::fclose(played);
    return not_regular(path);
  }
  bool playable = false;
  const bool read = write_check(meant, played, out, &playable, profile, plays_with_full);
  const int error = errno;
  std::fclose(meant);
  std::fclose(played);
  errno = error;
  if (!read) return file_error(path);
  return playable ? 0 : 1;
}

}  // namespace

int run_inspect(int argc, const char* const* argv, const char* version) {
  enum { OPTION_CHECK = OPTION_KEY_FIRST, OPTION_ESTIMATE, OPTION_XSVF };
  const CommandLine line = parse_command_line(
      argc, argv,
      {{"check", false, OPTION_CHECK}, {"estimate", false, OPTION_ESTIMATE}, {"xsvf", true, OPTION_XSVF}});
  if (const auto status = command_line_answer(line, PROGRAM, USAGE, HELP, version)) return *status;
  bool check = false;
  bool estimate = false;
  std::optional<XsvfProfile> profile_option;
  for (const GivenOption& given : line.options) {
    if (given.key == OPTION_CHECK) check = true;
    if (given.key == OPTION_ESTIMATE) estimate = true;
    if (given.key == OPTION_XSVF) {
      XsvfProfile profile = XSVF_PROFILE_SEED;
      if (!xsvf_profile_from_name(given.value, &profile))
        return usage_error(xsvf_profile_error("--xsvf", given.value.c_str()));
      profile_option = profile;
    }
  }
  if (line.operands.empty()) return usage_error("no file named");
  if (line.operands.size() > 1) return usage_error("one file only");
  const char* path = line.operands[0].c_str();
  XsvfProfile profile = XSVF_PROFILE_SEED;
  std::string profile_refusal;
  if (!xsvf_profile_chosen(profile_option, &profile, &profile_refusal)) {
    std::fprintf(stderr, "%s\n", profile_refusal.c_str());
    return 3;
  }

  // Each report reads the file from its start, through a stream of its own;
  // the check reads it through two. A pipe, a FIFO or a device would give
  // each stream other bytes, or none: the listing and the estimate read one
  // once, and the check refuses it, before it is opened (a FIFO without a
  // writer would keep the open waiting) and again once it is open.
  int status = 0;
  if (check) {
    struct stat named;
    if (stat(path, &named) == 0 && !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode)) return not_regular(path);
    // In the seed profile, whether the full profile plays the file: the
    // verdict then says so.
    bool plays_with_full = false;
    if (profile == XSVF_PROFILE_SEED) {
      const int full = check_file(path, nullptr, XSVF_PROFILE_FULL, false);
      if (full > 1) return full;
      plays_with_full = full == 0;
    }
    status = check_file(path, stdout, profile, plays_with_full);
    if (status > 1 || !estimate) return status;
    std::printf("\n");
  }
  std::FILE* file = open_xsvf_file(path);
  if (file == nullptr) return file_error(path);
  const bool read = estimate ? write_estimate(file, stdout, profile) : write_listing(file, stdout, profile);
  const int error = errno;
  std::fclose(file);
  errno = error;
  if (!read) return file_error(path);
  return status;
}
