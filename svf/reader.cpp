/*
 * Reads SVF text from a file one statement at a time and fills an SvfStatement for each call of
 * next(). Characters pass through get() and peek(), which keep the line count, then word() cuts
 * them into tokens, and a routine per kind of statement checks the grammar and stores the values.
 * The routines share the file position, the current line, the first error and the failed-read
 * flag. A routine that returns false has either recorded a fault or met a failed read, and callers
 * pass that straight up, so reading stops there for good.
 */
#include "svf/reader.h"

#include <cctype>
#include <charconv>
#include <cstring>

#include "svf/tap_paths.h"

namespace {

// next() casts the index of the matching name to SvfCommand and svf_command_name() indexes with
// the enum value, so the order here must stay the same as the enum's.
constexpr const char* COMMAND_NAMES[] = {"ENDDR", "ENDIR", "FREQUENCY", "HDR", "HIR", "PIO", "PIOMAP",
                                         "RUNTEST", "SDR", "SIR", "STATE", "TDR", "TIR", "TRST"};
// Tied to the order of SvfTrstMode in the same way, and the loop in next() that searches it counts
// on exactly four entries.
constexpr const char* TRST_NAMES[] = {"ON", "OFF", "Z", "ABSENT"};

// A statement that the end of the file cuts off before its ';'.
constexpr char NOT_ENDED[] = "the statement is not ended by ';' before the end of the file";

// A word longer than this is no keyword, state or number of any SVF file.
constexpr size_t MOST_WORD_CHARACTERS = 256;

// Signs and the point belong to words so that a number such as 2.00E-002 arrives as one token. EOF
// may be passed in: isalnum() accepts it and gives 0, which ends a word at the end of the file.
bool word_character(int c) {
  return std::isalnum(c) || c == '_' || c == '.' || c == '+' || c == '-';
}

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The cast to unsigned char is needed because toupper() is undefined for negative values, which a
// plain char above 0x7F can be.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Gives a character as it can stand in a message: printable ASCII in quotes, anything else as its
// hex code, so a tab becomes "byte 0x09" and no control byte reaches the error text.
std::string shown(int c) {
  if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  char text[16];
  std::snprintf(text, sizeof text, "byte 0x%02x", static_cast<unsigned>(c) & 0xFF);
  return text;
}

// A number as SVF files write them (100, 1E6, 2.00E-002, 1.00E+05): its
// digits without leading zeros and the power of ten they are scaled by.
struct Decimal {
  // The value is digits times 10^exponent. Empty digits mean zero, so "-0" has the negative flag
  // set and yet is no negative number; number() tests both for that reason.
  bool negative = false;
  std::string digits;
  int64_t exponent = 0;
};

// Works on text rather than a double so that times and counts stay exact. For example 2.00E-002
// gives digits "200", the two places after the point make the exponent -2, and the written power
// brings it to -4. The whole text must be consumed, so "10X" is refused.
bool parse_decimal(const std::string& text, Decimal* decimal) {
  size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) decimal->negative = text[at++] == '-';
  bool any_digit = false, point = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '.' && !point) {
      point = true;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      any_digit = true;
      // Leading zeros are dropped, but those after the point still lower the exponent below: 0.05
      // becomes digits "5" with exponent -2.
      if (!(decimal->digits.empty() && c == '0')) decimal->digits += c;
      if (point) --decimal->exponent;
      // Bounds the digits kept at 40. Leading zeros do not count towards this, trailing ones do.
      if (!decimal->digits.empty() && decimal->digits.size() > 40) return false;
    } else {
      break;
    }
  }
  if (!any_digit) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    int64_t sign = 1;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) sign = text[at++] == '-' ? -1 : 1;
    int64_t power = 0;
    bool any = false;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
      any = true;
      // Stops growing once the power has six digits, so a long exponent cannot overflow; the power
      // stays below 1000000, which is already far beyond what the integer conversion accepts.
      if (power < 100000) power = power * 10 + (text[at] - '0');
    }
    if (!any) return false;
    decimal->exponent += sign * power;
  }
  if (decimal->digits.empty()) decimal->exponent = 0;
  return at == text.size();
}

// The decimal scaled by 10^shift as an integer: *whole tells whether it has
// no fraction, and *value holds it rounded up. False when it is at or above
// 2^63.
bool decimal_integer(const Decimal& decimal, int64_t shift, uint64_t* value, bool* whole) {
  *value = 0;
  *whole = true;
  if (decimal.digits.empty()) return true;
  const int64_t exponent = decimal.exponent + shift;
  // How many digits stand before the decimal point after scaling; zero or less means the value is
  // below 1. With digits "200", exponent -4 and shift 6 this is 3 + 2 = 5, and the loop below
  // builds 20000.
  const int64_t integer_digits = static_cast<int64_t>(decimal.digits.size()) + exponent;
  // Nineteen decimal digits always fit in a uint64_t, so the loop cannot overflow; the exact limit
  // of 2^63 is tested at the end, after rounding.
  if (integer_digits > 19) return false;
  for (int64_t i = 0; i < integer_digits; ++i) {
    // Positions past the stored digits are the zeros that a positive exponent adds.
    const int digit = i < static_cast<int64_t>(decimal.digits.size()) ? decimal.digits[i] - '0' : 0;
    *value = *value * 10 + static_cast<uint64_t>(digit);
  }
  // The digits left over are the fraction. Only one that is not 0 makes the value not whole, so
  // 1.00 still counts as the whole number 1.
  for (int64_t i = integer_digits < 0 ? 0 : integer_digits; i < static_cast<int64_t>(decimal.digits.size()); ++i)
    if (decimal.digits[i] != '0') *whole = false;
  if (!*whole) ++*value;
  return *value < (uint64_t{1} << 63);
}

}  // namespace

const char* svf_command_name(SvfCommand command) { return COMMAND_NAMES[command]; }
const char* svf_trst_name(SvfTrstMode mode) { return TRST_NAMES[mode]; }

// What word() hands back. For ';', '(' and the end of the file the text is empty, so comparing it
// with a keyword simply fails, but code that takes text as a name or number must look at the flags
// first.
struct SvfReader::Token {
  std::string text;  // in upper case
  uint64_t line = 0;
  bool semicolon = false;  // the ';' that ends a statement, not a word
  bool parenthesis = false;  // a '(' where a word was due
  bool end = false;        // the end of the file
};

// Keeps only the first fault, since later ones may merely follow from it. Returning false lets
// callers write "return fail(...)" in one step.
bool SvfReader::fail(uint64_t line, const std::string& text) {
  if (error_.empty()) error_ = "line " + std::to_string(line) + ": " + text;
  return false;
}

// The one place that consumes characters for good and so the one that counts lines; anything that
// bypassed it would put wrong line numbers into the messages.
int SvfReader::get() {
  const int c = std::fgetc(file_);
  if (c == EOF) {
    if (std::ferror(file_)) read_failed_ = true;
    return EOF;
  }
  if (c == '\n') ++line_;
  return c;
}

// Looks one character ahead and leaves the line count alone. The standard promises only a single
// character of push-back, so nothing here may look further ahead than that.
int SvfReader::peek() {
  const int c = std::fgetc(file_);
  if (c == EOF) {
    if (std::ferror(file_)) read_failed_ = true;
    return EOF;
  }
  std::ungetc(c, file_);
  return c;
}

// Skips white space and comments. False on a read that failed.
bool SvfReader::skip_blanks() {
  // Done once, at the first token, because the mark has meaning only at the very start of the
  // file.
  if (!started_) {
    started_ = true;
    // A UTF-8 byte-order mark before the first statement.
    const int first = peek();
    if (first == 0xEF) {
      get();
      if (peek() == 0xBB) {
        get();
        if (peek() == 0xBF) get();
      }
    }
  }
  for (;;) {
    const int c = peek();
    if (c == EOF) return !read_failed_;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      get();
      continue;
    }
    bool comment = c == '!';
    if (c == '/') {
      get();
      // The first '/' has already been consumed, as two characters cannot be peeked at. That costs
      // nothing, because a lone '/' is a fault here anyway.
      if (peek() != '/') return fail(line_, "unexpected '/'");
      comment = true;
    }
    if (!comment) return true;
    while (true) {
      // The newline that ends the comment is taken through get() too, so that it is counted.
      const int d = get();
      if (d == EOF) return !read_failed_;
      if (d == '\n') break;
    }
  }
}

// The next word, ';' or '('; a fault for any other character.
bool SvfReader::word(Token* token) {
  *token = Token{};
  if (!skip_blanks()) return false;
  // Taken after the blanks are skipped, so the token carries the line it starts on and not the
  // line where the previous one ended.
  token->line = line_;
  const int c = peek();
  if (c == EOF) {
    token->end = true;
    return true;
  }
  if (c == ';') {
    get();
    token->semicolon = true;
    return true;
  }
  if (c == '(') {
    // The '(' is left unread, unlike ';', because hex() and skip_parenthesis() consume it
    // themselves.
    token->parenthesis = true;
    return true;
  }
  if (!word_character(c)) return fail(line_, "unexpected " + shown(c));
  std::string text;
  while (word_character(peek())) {
    if (text.size() == MOST_WORD_CHARACTERS)
      return fail(token->line, "a word of more than " + std::to_string(MOST_WORD_CHARACTERS) + " characters");
    text += static_cast<char>(get());
  }
  // A failed read looks like the end of the word to the loop above, so without this test a word
  // cut short would be taken as complete.
  if (read_failed_) return false;
  token->text = upper(text);
  return true;
}

bool SvfReader::expect_word(Token* token, const char* what) {
  // Remembered before the blanks are skipped, so that a file ending early is reported at the line
  // where reading stopped and not after trailing empty lines.
  const uint64_t line = line_;
  if (!word(token)) return false;
  if (token->end) return fail(line, std::string("the file ends where ") + what + " is due");
  if (token->semicolon || token->parenthesis)
    return fail(token->line, std::string(token->semicolon ? "';'" : "'('") + " where " + what + " is due");
  return true;
}

// Takes the ';' that must close a statement. The token passed in is the last one read and only
// supplies the line for the message when the file ends first.
bool SvfReader::expect_end(const Token& after) {
  Token token;
  if (!word(&token)) return false;
  if (token.semicolon) return true;
  if (token.end) return fail(after.line, NOT_ENDED);
  return fail(token.line, "unexpected " + (token.parenthesis ? std::string("'('") : "\"" + token.text + "\"") +
                              " where ';' is due");
}

// Checks that a token is a number that is not negative and converts it as asked: a null value or
// integer skips that conversion, and with both null only the check is made. When integer is given,
// whole must be too, and a fraction is rounded up, so callers that need whole numbers have to test
// it.
bool SvfReader::number(const Token& token, const char* what, double* value, bool* whole, uint64_t* integer) {
  Decimal decimal;
  if (!parse_decimal(token.text, &decimal))
    return fail(token.line, "\"" + token.text + "\" is not a number, where " + what + " is due");
  if (decimal.negative && !decimal.digits.empty())
    return fail(token.line, std::string(what) + " " + token.text + " is negative");
  if (value != nullptr) {
    // from_chars() does not accept a leading '+', so it is stepped over.
    const auto [end, error] = std::from_chars(token.text.data() + (token.text[0] == '+'),
                                              token.text.data() + token.text.size(), *value);
    if (error != std::errc() || end != token.text.data() + token.text.size())
      return fail(token.line, std::string(what) + " " + token.text + " is out of range");
  }
  if (integer != nullptr && !decimal_integer(decimal, 0, integer, whole))
    return fail(token.line, std::string(what) + " " + token.text + " is too large");
  return true;
}

// With stable set, only states where the TAP can rest are accepted, as for end states and run
// states; the states along a STATE path are read without it.
bool SvfReader::state_word(const Token& token, TapState* state, bool stable, const char* what) {
  const std::optional<TapState> named = svf_state_from_name(token.text);
  if (!named) return fail(token.line, "\"" + token.text + "\" is not a TAP state, where " + what + " is due");
  if (stable && !svf_stable_state(*named))
    return fail(token.line, std::string(what) + " " + token.text +
                                " is not a stable state (RESET, IDLE, DRPAUSE or IRPAUSE)");
  *state = *named;
  return true;
}

// A hex string in parentheses of at most `length` bits, leading zeros
// allowed, into bits (bit 0 its last digit's lowest bit).
bool SvfReader::hex(uint64_t length, const char* field, Bits* bits) {
  if (!skip_blanks()) return false;
  // Faults of the whole string, such as a missing ')', name the line where it opens, as the string
  // may run over many lines.
  const uint64_t open_line = line_;
  if (peek() != '(') return fail(line_, std::string("'(' is due after ") + field);
  get();
  // Digits from the first one that is not 0, four bits each, most
  // significant first. The value's bits are counted as they come, so that a
  // string longer than its length is refused before it fills the memory.
  std::vector<uint8_t> digits;
  uint64_t value_bits = 0;
  for (;;) {
    const int c = get();
    if (c == EOF) {
      if (read_failed_) return false;
      return fail(open_line, std::string("the hex string of ") + field + " is not closed by ')'");
    }
    if (c == ')') break;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') continue;
    // Comments may stand between the digits. A single '/' fails this test and is then refused as a
    // character that is no hex digit.
    if (c == '!' || (c == '/' && peek() == '/')) {
      while (true) {
        const int d = get();
        if (d == EOF || d == '\n') break;
      }
      continue;
    }
    const int digit = hex_value(c);
    if (digit < 0) return fail(line_, shown(c) + " in the hex string of " + field);
    if (digits.empty()) {
      // Leading zeros are neither stored nor counted, so a string padded beyond its length is
      // accepted as long as its value fits. Digits that are all 0 leave the vector empty and the
      // bits all clear.
      if (digit == 0) continue;
      // The top digit counts only the bits it really needs. For (01A) the 1 counts one bit and the
      // A four more, which fits a length of 5 but not of 4.
      value_bits = digit >= 8 ? 4 : digit >= 4 ? 3 : digit >= 2 ? 2 : 1;
    } else {
      value_bits += 4;
    }
    if (value_bits > length)
      return fail(open_line, std::string("the hex string of ") + field + " is longer than its length of " +
                                 std::to_string(length) + " bits");
    digits.push_back(static_cast<uint8_t>(digit));
  }
  *bits = Bits::filled(length, false);
  const size_t count = digits.size();
  // Digits were stored with the most significant first, so the last one gives bits 0 to 3. In (1A)
  // the A sets bits 1 and 3 and the 1 sets bit 4. The earlier check of value_bits keeps each set
  // bit below the length.
  for (size_t k = 0; k < count; ++k) {
    const uint8_t digit = digits[count - 1 - k];
    for (unsigned j = 0; j < 4; ++j)
      if ((digit >> j) & 1) bits->set(4 * k + j);
  }
  return true;
}

// PIO's and PIOMAP's parenthesised text, which is read only to find the
// statement's end.
bool SvfReader::skip_parenthesis() {
  const uint64_t open_line = line_;
  get();
  for (;;) {
    const int c = get();
    if (c == EOF) {
      if (read_failed_) return false;
      return fail(open_line, "the parenthesis that opens here is not closed");
    }
    // The first ')' ends the text, and line breaks before it are fine.
    if (c == ')') return true;
  }
}

bool SvfReader::scan_statement(SvfStatement* statement) {
  Token token;
  if (!expect_word(&token, "the length")) return false;
  bool whole = true;
  uint64_t length = 0;
  if (!number(token, "the length", nullptr, &whole, &length)) return false;
  if (!whole) return fail(token.line, "the length " + token.text + " is not a whole number");
  // Tested before any hex string is read, because hex() sets aside room for the full length
  // however short the string is.
  if (length > most_scan_bits_)
    return fail(token.line, "a length of " + token.text + " bits is more than the " +
                                std::to_string(most_scan_bits_) + " bits that selvor-svf takes");
  SvfScanFields& scan = statement->scan;
  scan.length = length;
  for (;;) {
    if (!word(&token)) return false;
    if (token.semicolon) return true;
    if (token.end) return fail(statement->line, NOT_ENDED);
    if (token.parenthesis) return fail(token.line, "'(' where TDI, TDO, MASK, SMASK or ';' is due");
    // Fields may come in any order. One that is absent stays without a value, which keeps it
    // distinct from one given as all zeros.
    std::optional<Bits>* field = token.text == "TDI"     ? &scan.tdi
                                 : token.text == "TDO"   ? &scan.tdo
                                 : token.text == "MASK"  ? &scan.mask
                                 : token.text == "SMASK" ? &scan.smask
                                                         : nullptr;
    if (field == nullptr)
      return fail(token.line, "\"" + token.text + "\" where TDI, TDO, MASK, SMASK or ';' is due");
    if (field->has_value()) return fail(token.line, token.text + " is given twice");
    Bits bits;
    if (!hex(length, token.text.c_str(), &bits)) return false;
    *field = std::move(bits);
  }
}

// RUNTEST [run_state] run_count run_clk [min_time SEC [MAXIMUM max_time SEC]] [ENDSTATE end_state];
// RUNTEST [run_state] min_time SEC [MAXIMUM max_time SEC] [ENDSTATE end_state];
bool SvfReader::runtest_statement(SvfStatement* statement) {
  SvfRunTest& runtest = statement->runtest;
  Token token;
  if (!expect_word(&token, "a count or a time")) return false;
  // The run state is optional, so the first word is tried as a state name; if it is none, it must
  // be the count or the time, and the unit that follows decides which.
  if (svf_state_from_name(token.text)) {
    TapState state;
    if (!state_word(token, &state, true, "the run state")) return false;
    runtest.run_state = state;
    if (!expect_word(&token, "a count or a time")) return false;
  }
  Token unit;
  if (!expect_word(&unit, "TCK, SCK or SEC")) return false;
  // Holds the minimum time from either form, so that one piece of code below converts it. In
  // "RUNTEST IDLE 100 TCK 1E-2 SEC;" the count is 100 and the time 1E-2, stored as 10000
  // microseconds.
  std::optional<Token> time;
  if (unit.text == "TCK" || unit.text == "SCK") {
    bool whole = true;
    uint64_t count = 0;
    if (!number(token, "the count", nullptr, &whole, &count)) return false;
    if (!whole) return fail(token.line, "the count " + token.text + " is not a whole number");
    runtest.count = count;
    runtest.sck = unit.text == "SCK";
    if (!word(&token)) return false;
    // After a count, a word other than the two keywords can only be the optional minimum time;
    // ';', '(' and the end of the file are left for the checks further down.
    if (!token.semicolon && !token.end && !token.parenthesis && token.text != "MAXIMUM" &&
        token.text != "ENDSTATE") {
      time = token;
      if (!expect_word(&unit, "SEC")) return false;
      if (unit.text != "SEC") return fail(unit.line, "\"" + unit.text + "\" where SEC is due");
      if (!word(&token)) return false;
    }
  } else if (unit.text == "SEC") {
    time = token;
    if (!word(&token)) return false;
  } else {
    return fail(unit.line, "\"" + unit.text + "\" where TCK, SCK or SEC is due");
  }
  // From here on, token holds the first word not yet dealt with, whichever form was read; each
  // optional part below moves it on before the next is tried.
  if (time) {
    uint64_t us = 0;
    if (!microseconds(*time, "the time", &us)) return false;
    runtest.min_us = us;
  }
  if (!token.semicolon && !token.end && token.text == "MAXIMUM") {
    Token maximum;
    uint64_t us = 0;
    if (!expect_word(&maximum, "the maximum time") || !microseconds(maximum, "the maximum time", &us))
      return false;
    if (!expect_word(&unit, "SEC")) return false;
    if (unit.text != "SEC") return fail(unit.line, "\"" + unit.text + "\" where SEC is due");
    // The maximum is checked for being a valid time, but its value is not kept, only that one was
    // given.
    runtest.has_max = true;
    if (!word(&token)) return false;
  }
  if (!token.semicolon && !token.end && token.text == "ENDSTATE") {
    Token state_token;
    if (!expect_word(&state_token, "the end state")) return false;
    TapState state;
    if (!state_word(state_token, &state, true, "the end state")) return false;
    runtest.end_state = state;
    return expect_end(state_token);
  }
  if (token.semicolon) return true;
  if (token.end) return fail(statement->line, NOT_ENDED);
  return fail(token.line, "unexpected " + (token.parenthesis ? std::string("'('") : "\"" + token.text + "\"") +
                              " in RUNTEST");
}

// A time in seconds as microseconds, rounded up.
bool SvfReader::microseconds(const Token& token, const char* what, uint64_t* us) {
  if (!number(token, what, nullptr, nullptr, nullptr)) return false;
  Decimal decimal;
  // The result needs no test, as number() has just parsed the same text with success.
  parse_decimal(token.text, &decimal);
  bool whole = true;
  // The shift of 6 turns seconds into microseconds exactly. 2.5E-7 seconds is a quarter of a
  // microsecond and becomes 1, so a wait is never made shorter than the file asks.
  if (!decimal_integer(decimal, 6, us, &whole)) return fail(token.line, std::string(what) + " " + token.text + " is too long");
  return true;
}

bool SvfReader::state_statement(SvfStatement* statement) {
  Token token;
  for (;;) {
    if (!word(&token)) return false;
    if (token.semicolon) break;
    if (token.end) return fail(statement->line, NOT_ENDED);
    if (token.parenthesis) return fail(token.line, "'(' where a state is due");
    TapState state;
    if (!state_word(token, &state, false, "a state")) return false;
    // Tested before the push, so a path of exactly the limit is accepted and memory stays bounded
    // for a STATE that never ends.
    if (statement->path.size() == SVF_MOST_PATH_STATES)
      return fail(statement->line, "a STATE of more than " + std::to_string(SVF_MOST_PATH_STATES) + " states");
    statement->path.push_back(state);
  }
  if (statement->path.empty()) return fail(statement->line, "STATE names no state");
  // States on the way may be of any kind, but the last must be one where the TAP can stay until
  // the next statement.
  if (!svf_stable_state(statement->path.back()))
    return fail(statement->line, std::string("STATE ends in ") + svf_state_name(statement->path.back()) +
                                     ", which is not a stable state (RESET, IDLE, DRPAUSE or IRPAUSE)");
  return true;
}

bool SvfReader::next(SvfStatement* statement) {
  // Once a fault or failed read has happened, the file position may be in the middle of a
  // statement, so every later call returns false as well.
  if (!error_.empty() || read_failed_) return false;
  *statement = SvfStatement{};
  Token token;
  // The normal end of the file also returns false; only error_ and read_failed_ tell it from a
  // failure.
  if (!word(&token) || token.end) return false;
  if (token.semicolon) return fail(token.line, "';' with no statement before it");
  if (token.parenthesis) return fail(token.line, "'(' where a statement is due");
  statement->line = token.line;
  unsigned command = 0;
  while (command < sizeof COMMAND_NAMES / sizeof COMMAND_NAMES[0] && token.text != COMMAND_NAMES[command])
    ++command;
  if (command == sizeof COMMAND_NAMES / sizeof COMMAND_NAMES[0])
    return fail(token.line, "\"" + token.text + "\" is not an SVF statement");
  statement->command = static_cast<SvfCommand>(command);
  bool read = false;
  switch (statement->command) {
    case SVF_ENDDR:
    case SVF_ENDIR: {
      if (!expect_word(&token, "a stable state")) return false;
      read = state_word(token, &statement->state, true, "the end state") && expect_end(token);
      break;
    }
    case SVF_FREQUENCY: {
      if (!word(&token)) return false;
      // FREQUENCY with no number is valid, which is why word() is used here and not expect_word().
      // The statement's hz then keeps the value of a fresh SvfStatement.
      if (token.semicolon) {
        read = true;
        break;
      }
      if (token.end || token.parenthesis) return fail(statement->line, "FREQUENCY needs a number of HZ or ';'");
      double hz = 0;
      if (!number(token, "the frequency", &hz, nullptr, nullptr)) return false;
      if (!(hz > 0)) return fail(token.line, "a frequency of " + token.text + " HZ");
      Token unit;
      if (!expect_word(&unit, "HZ")) return false;
      if (unit.text != "HZ") return fail(unit.line, "\"" + unit.text + "\" where HZ is due");
      statement->hz = hz;
      read = expect_end(unit);
      break;
    }
    case SVF_HDR:
    case SVF_HIR:
    case SVF_TDR:
    case SVF_TIR:
    case SVF_SDR:
    case SVF_SIR: read = scan_statement(statement); break;
    case SVF_PIO:
    case SVF_PIOMAP: {
      for (;;) {
        if (!word(&token)) return false;
        if (token.semicolon) break;
        if (token.end) return fail(statement->line, NOT_ENDED);
        // Other words are passed over without being checked. The parenthesis has to be skipped as
        // a unit, since a ';' inside it would otherwise end the statement too early.
        if (token.parenthesis && !skip_parenthesis()) return false;
      }
      read = true;
      break;
    }
    case SVF_RUNTEST: read = runtest_statement(statement); break;
    case SVF_STATE: read = state_statement(statement); break;
    case SVF_TRST: {
      if (!expect_word(&token, "ON, OFF, Z or ABSENT")) return false;
      unsigned mode = 0;
      while (mode < 4 && token.text != TRST_NAMES[mode]) ++mode;
      if (mode == 4) return fail(token.line, "\"" + token.text + "\" where ON, OFF, Z or ABSENT is due");
      statement->trst = static_cast<SvfTrstMode>(mode);
      read = expect_end(token);
      break;
    }
  }
  // On false the statement may be partly filled and must not be used; only statements read through
  // to their ';' are counted.
  if (!read) return false;
  ++statements_;
  return true;
}
