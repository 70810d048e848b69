// selvor-svf's converter: each SVF statement and rule as a small file with
// the XSVF it must give, in the text form of xsvf-asm; the values that carry
// over; every refusal and warning; and converted files played on the
// simulated chain, whose path through the TAP states and shifted bits must
// be what the SVF file means by IEEE 1149.1, written out here by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "app/inspect.h"
#include "jtag/walker.h"
#include "link/link.h"
#include "platform/sim/sim.h"
#include "svf/convert.h"
#include "tests/support.h"
#include "tools/xsvf_text.h"
#include "xsvf/profile.h"

namespace {

struct Converted {
  SvfConversion conversion;
  std::vector<uint8_t> seed;
  std::vector<uint8_t> full;
};

std::vector<uint8_t> bytes_of(std::FILE* file) {
  std::vector<uint8_t> bytes;
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(file);
  return bytes;
}

// What selvor-inspect --check says of bytes in a profile; empty when it
// finds the file playable as it is meant.
std::string check_refusal(const std::vector<uint8_t>& bytes, XsvfProfile profile) {
  const FileOf meant(bytes);
  const FileOf played(bytes);
  char* report = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&report, &size);
  bool playable = false;
  write_check(meant.get(), played.get(), out, &playable, profile);
  std::fclose(out);
  const std::string text(report, size);
  std::free(report);
  return playable ? "" : text;
}

// Converts in both profiles; every output that a profile takes is one that
// selvor-inspect --check, in that profile, finds playable as it is meant.
Converted convert(const std::string& svf, SvfOptions options = {}) {
  const FileOf in(std::vector<uint8_t>(svf.begin(), svf.end()));
  std::FILE* seed = std::tmpfile();
  std::FILE* full = std::tmpfile();
  Converted converted;
  converted.conversion = convert_svf(in.get(), options, true, seed, true, full);
  converted.seed = bytes_of(seed);
  converted.full = bytes_of(full);
  if (converted.conversion.error.empty()) {
    if (converted.conversion.seed.takes()) {
      EXPECT_EQ(check_refusal(converted.seed, XSVF_PROFILE_SEED), "") << svf;
    }
    if (converted.conversion.full.takes()) {
      EXPECT_EQ(check_refusal(converted.full, XSVF_PROFILE_FULL), "") << svf;
    }
  }
  return converted;
}

std::vector<uint8_t> assembled(const std::string& text) {
  const XsvfAssembly assembly = assemble_xsvf(text);
  EXPECT_EQ(assembly.error, "") << text;
  return assembly.bytes;
}

std::string notes(const std::vector<SvfNote>& list) {
  std::string text;
  for (const SvfNote& note : list) text += "line " + std::to_string(note.line) + ": " + note.text + "\n";
  return text;
}

// The player's own reading of the bytes (selvor-inspect's listing), turned
// back into the text form and assembled again: the same bytes when every
// instruction ends where the converter meant it to.
std::vector<uint8_t> reassembled(const std::vector<uint8_t>& bytes) {
  const FileOf file(bytes);
  char* listing = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&listing, &size);
  write_listing(file.get(), out);
  std::fclose(out);
  std::istringstream lines(std::string(listing, size));
  std::free(listing);
  std::string text;
  for (std::string line; std::getline(lines, line);) {
    // "     1  0x000000  07  XREPEAT 0  # note"
    if (line.size() < 26 || line.compare(8, 2, "0x") != 0) continue;
    std::string instruction = line.substr(22);
    instruction = instruction.substr(0, instruction.find("  #"));
    // The listing shows a vector of no bits as "-".
    if (instruction.size() >= 2 && instruction.compare(instruction.size() - 2, 2, " -") == 0)
      instruction.back() = '0';
    text += instruction + "\n";
  }
  return assembled(text);
}

struct Case {
  const char* name;
  const char* svf;
  const char* xsvf;  // the seed profile's output
};

const Case CASES[] = {
    {"an IR and a compared DR scan", "SIR 8 TDI (10);\nSDR 32 TDI (00000000) TDO (16e9b0a3) MASK (ffffffff);\n",
     "XREPEAT 0\nXSIR 8 10\nXSDRSIZE 32\nXTDOMASK ffffffff\nXSDRTDO 00000000 16e9b0a3\nXCOMPLETE\n"},
    {"TDI and MASK carry over to a scan of the same length, TDO does not; a new length resets MASK",
     "SDR 8 TDI (a5) TDO (5a) MASK (0f);\nSDR 8 TDO (33);\nSDR 8;\nSDR 16 TDI (1234) TDO (ffff);\n",
     "XREPEAT 0\nXSDRSIZE 8\nXTDOMASK 0f\nXSDRTDO a5 0a\nXSDRTDO a5 03\nXTDOMASK 00\nXSDR a5\n"
     "XSDRSIZE 16\nXTDOMASK ffff\nXSDRTDO 1234 ffff\nXCOMPLETE\n"},
    {"headers and trailers are joined to each scan, header first; a trailer's TDO is compared",
     "HIR 8 TDI (ff);\nTIR 6 TDI (3f);\nHDR 1 TDI (0);\nTDR 1 TDI (0) TDO (1);\nSIR 4 TDI (2);\n"
     "SDR 4 TDI (5) TDO (a);\nHDR 0;\nTDR 0;\nSDR 4 TDI (5);\n",
     "XREPEAT 0\nXSIR 18 03f2ff\nXSDRSIZE 6\nXTDOMASK 3e\nXSDRTDO 0a 34\nXSDRSIZE 4\nXTDOMASK 0\nXSDR 5\n"
     "XCOMPLETE\n"},
    {"a RUNTEST after a scan is its run-test time, rounded up to whole milliseconds",
     "SDR 8 TDI (01);\nRUNTEST 1.5E-3 SEC;\nSDR 8 TDI (02);\n",
     "XREPEAT 0\nXSDRSIZE 8\nXRUNTEST 2000\nXTDOMASK 00\nXSDR 01\nXRUNTEST 0\nXSDR 02\nXCOMPLETE\n"},
    {"a RUNTEST of its own waits in Run-Test/Idle through a scan of no bits, then goes to its end state",
     "STATE IDLE;\nRUNTEST 10E-3 SEC ENDSTATE RESET;\nRUNTEST 0 SEC;\n",
     "XREPEAT 0\nXSTATE 1\nXRUNTEST 10000\nXSIR 0 0\nXSTATE 0\nXSTATE 1\nXSTATE 0\nXCOMPLETE\n"},
    {"a scan after one ending in a Pause state of the other register",
     "ENDDR DRPAUSE;\nENDIR IRPAUSE;\nSIR 8 TDI (01);\nSDR 8 TDI (02);\nSIR 8 TDI (03);\nSTATE IDLE;\n",
     "XREPEAT 0\nXENDIR 1\nXSIR 8 01\nXSDRSIZE 8\nXENDDR 1\nXTDOMASK 00\nXSDR 02\nXSIR 8 03\nXSTATE 1\n"
     "XCOMPLETE\n"},
    {"a DR scan above 96 bits is a joined shift, cut where the compare starts and stops",
     "SDR 200 TDI (0123456789abcdef0123456789abcdef0123456789abcdef01)\n"
     "  TDO (fedcba9876543210fedcba9876543210fedcba9876543210fe) MASK (ff00ff);\n",
     "XREPEAT 0\nXSDRSIZE 8\nXSDRTDOB 01 fe\nXSDRC ef\nXSDRTDOC cd 32\nXSDRSIZE 96\n"
     "XSDRC 456789abcdef0123456789ab\nXSDRSIZE 80\nXSDRE 0123456789abcdef0123\nXCOMPLETE\n"},
    {"STATE to the stable states the seed profile reaches, by their default paths and a path given",
     "STATE RESET;\nSTATE IDLE;\nSTATE IDLE;\nSTATE DRSELECT IRSELECT RESET;\nSTATE RESET IDLE;\n",
     "XREPEAT 0\nXSTATE 0\nXSTATE 1\nXSTATE 0\nXSTATE 1\nXCOMPLETE\n"},
    {"TRST ON is the TMS reset; OFF and ABSENT, which the seed profile cannot write, are left out",
     "TRST OFF;\nSTATE IDLE;\nTRST ON;\nTRST ABSENT;\n", "XREPEAT 0\nXSTATE 1\nXSTATE 0\nXCOMPLETE\n"},
    {"--tck-as-time is not needed for a RUNTEST of no cycles; ENDIR and ENDDR alone write nothing",
     "ENDIR DRPAUSE;\nENDDR RESET;\nRUNTEST IDLE 0 TCK;\n", "XREPEAT 0\nXSTATE 1\nXCOMPLETE\n"},
    {"the lexical rules: a byte-order mark, CR LF, any case, comments, statements across lines and "
     "several on a line, hex across lines, numbers as vendors write them",
     "\xEF\xBB\xBF! a comment\r\n// another\r\nfrequency 1.00E+07 hz; sir 8\r\n tdi\r\n (0\r\n 1);"
     " Sdr 16 TDI (ab ! inside\r\n cd) TDO(ABCD) mask (FFFF);\r\nruntest 2.00E-002 sec;runtest 3E3 sec;\r\n",
     "XREPEAT 0\nXSIR 8 01\nXSDRSIZE 16\nXRUNTEST 20000\nXTDOMASK ffff\nXSDRTDO abcd abcd\n"
     "XRUNTEST 2147483000\nXSIR 0 0\nXRUNTEST 852517000\nXSIR 0 0\nXCOMPLETE\n"},
};

TEST(SvfConvert, EachStatementAndRuleGivesItsXsvf) {
  for (const Case& c : CASES) {
    const Converted converted = convert(c.svf);
    ASSERT_EQ(converted.conversion.error, "") << c.name;
    EXPECT_EQ(notes(converted.conversion.seed.reasons), "") << c.name;
    EXPECT_EQ(converted.seed, assembled(c.xsvf)) << c.name;
    EXPECT_EQ(reassembled(converted.seed), converted.seed) << c.name;
  }
}

// The full profile passes the states a scan from a Pause state must, waits
// and clocks in any stable state, takes long IR scans and writes XTRST.
TEST(SvfConvert, TheFullProfileWritesWhatTheSeedProfileCannot) {
  const Case cases[] = {
      {"a DR scan from Pause-DR passes Update-DR and Capture-DR",
       "ENDDR DRPAUSE;\nSDR 8 TDI (1);\nSDR 8 TDI (2);\n",
       "XREPEAT 0\nXSDRSIZE 8\nXENDDR 1\nXTDOMASK 00\nXSDR 01\nXSTATE 3\nXSDR 02\nXCOMPLETE\n"},
      {"an IR scan from Pause-IR passes Update-IR and Capture-IR",
       "ENDIR IRPAUSE;\nSIR 8 TDI (1);\nSIR 8 TDI (2);\n",
       "XREPEAT 0\nXENDIR 1\nXSIR 8 01\nXSTATE 10\nXSIR 8 02\nXCOMPLETE\n"},
      {"TCK cycles are clocked, and waited for their time at the file's FREQUENCY",
       "RUNTEST DRPAUSE 20 TCK;\nSDR 8 TDI (1);\nRUNTEST IDLE 100 TCK 1E-3 SEC;\nRUNTEST 1E-3 SEC ENDSTATE IRPAUSE;\n",
       "XREPEAT 0\nXWAITSTATE 6 6 20 20\nXSTATE 3\nXSDRSIZE 8\nXTDOMASK 00\nXSDR 01\nXWAITSTATE 1 1 100 1000\n"
       "XWAIT 1 13 1000\nXCOMPLETE\n"},
      {"STATE to any stable state, with clocks that stay in one",
       "STATE DRPAUSE;\nSTATE DRPAUSE DRPAUSE;\nSTATE DREXIT2 DRUPDATE IDLE IDLE;\nSTATE IRPAUSE;\n",
       "XREPEAT 0\nXSTATE 6\nXWAITSTATE 6 6 2 0\nXSTATE 1\nXWAITSTATE 1 1 1 0\nXSTATE 13\nXCOMPLETE\n"},
      {"TRST OFF and ABSENT as XTRST; IR scans longer than a byte's length as XSIR2",
       "TRST OFF;\nTRST ABSENT;\nSIR 300 TDI (1);\n", "XREPEAT 0\nXTRST 1\nXTRST 3\nXSIR2 300 1\nXCOMPLETE\n"},
  };
  for (const Case& c : cases) {
    const Converted converted = convert(c.svf);
    ASSERT_EQ(converted.conversion.error, "") << c.name;
    EXPECT_EQ(notes(converted.conversion.full.reasons), "") << c.name;
    EXPECT_NE(notes(converted.conversion.seed.reasons), "") << c.name;
    EXPECT_EQ(converted.full, assembled(c.xsvf)) << c.name;
  }
}

// The first fault of a file ends the conversion with its line.
TEST(SvfConvert, BadInputNamesItsLine) {
  const struct {
    const char* svf;
    const char* error;
  } cases[] = {
      {"SIR 8 TDI (ff;\n\nSDR 8 TDI (00);\n", "line 1: ';' in the hex string of TDI"},
      {"SIR 8 TDI (ff\n\n", "line 1: the hex string of TDI is not closed by ')'"},
      {"SIR 4 TDI (1f);\n", "line 1: the hex string of TDI is longer than its length of 4 bits"},
      {"\nRUNTEST -5 TCK;\n", "line 2: the count -5 is negative"},
      {"STATE IDLE\nDRWAIT;\n", "line 2: \"DRWAIT\" is not a TAP state, where a state is due"},
      {"ENDDR DRSHIFT;\n", "line 1: the end state DRSHIFT is not a stable state (RESET, IDLE, DRPAUSE or IRPAUSE)"},
      {"SDR 8 TDI (00)\n", "line 1: the statement is not ended by ';' before the end of the file"},
      {"SCAN 8;\n", "line 1: \"SCAN\" is not an SVF statement"},
      {"SDR 8;\n", "line 1: SDR 8 gives no TDI, and no earlier SDR of 8 bits leaves one to carry over"},
      {"SDR 8 TDI (1);\nSDR 9;\n", "line 2: SDR 9 gives no TDI, and no earlier SDR of 9 bits leaves one to carry over"},
      {"SDR 4294967296 TDI (0);\n",
       "line 1: a length of 4294967296 bits is more than the 536870912 bits that selvor-svf takes"},
      {"SDR 8 TDI (1) TDI (2);\n", "line 1: TDI is given twice"},
      {"STATE IDLE DRCAPTURE DREXIT1 DRPAUSE;\n", "line 1: the STATE path goes from IDLE to DRCAPTURE, which is not one TCK away"},
      {"RUNTEST 1.5 TCK;\n", "line 1: the count 1.5 is not a whole number"},
      {"SDR 8 TDI (00) / ;\n", "line 1: unexpected '/'"},
  };
  for (const auto& c : cases) {
    const Converted converted = convert(c.svf);
    EXPECT_EQ(converted.conversion.error, c.error) << c.svf;
  }
}

// What the seed profile cannot express refuses the file in it, each reason
// with its line; the full profile's own limits are not these.
TEST(SvfConvert, TheSeedProfileRefusesWhatItCannotExpress) {
  const struct {
    const char* svf;
    const char* reasons;
  } cases[] = {
      {"ENDDR DRPAUSE;\nSDR 8 TDI (1);\nSDR 8 TDI (2);\n",
       "line 3: SDR from DRPAUSE: SVF's way into the shift is DRPAUSE DREXIT2 DRUPDATE DRSELECT DRCAPTURE "
       "DRSHIFT, and the seed profile's scan goes DRPAUSE DREXIT2 DRSHIFT; its XSTATE reaches only RESET and "
       "IDLE (the full profile can pass them)\n"},
      {"ENDDR IRPAUSE;\nSDR 8 TDI (1);\n",
       "line 2: SDR ending in IRPAUSE (ENDDR on line 1): an XSVF DR scan ends in IDLE or DRPAUSE\n"},
      {"RUNTEST 100 TCK;\n",
       "line 1: RUNTEST asks for 100 TCK cycles, and the seed profile can only wait (the full profile clocks "
       "them; --tck-as-time waits their 100 us at 1 MHz instead)\n"},
      {"RUNTEST DRPAUSE 1E-3 SEC;\n",
       "line 1: RUNTEST in DRPAUSE: the seed profile waits only in IDLE (the full profile waits in any stable "
       "state)\n"},
      {"STATE DRPAUSE;\n",
       "line 1: STATE RESET IDLE DRSELECT DRCAPTURE DREXIT1 DRPAUSE: the seed profile's XSTATE reaches only RESET "
       "and IDLE, along the player's own way (the full profile can take any path)\n"},
      {"SIR 97 TDI (0);\n",
       "line 1: SIR of 97 bits, with its header and trailer: the seed profile's IR scans take at most 96 bits\n"},
      {"SDR 32770 TDI (0);\n",
       "line 1: SDR of 32770 bits, with its header and trailer: the seed profile's longest DR scan is a joined "
       "shift of 32769 bits, which the player's TDI queue holds\n"},
      {"PIOMAP (IN A);\nPIO (H);\n",
       "line 1: PIOMAP: parallel vectors cannot be played: the adapter drives only the JTAG lines\n"
       "line 2: PIO: parallel vectors cannot be played: the adapter drives only the JTAG lines\n"},
      {"SIR 0;\n", "line 1: SIR of no bits, with its header and trailer: XSVF has no scan of no bits\n"},
      {"RUNTEST 5E12 SEC;\nRUNTEST 2E12 TCK;\n",
       "line 1: RUNTEST asks for more than selvor-svf writes: at most 1099511627776 TCK cycles and 4398046511104 "
       "us\nline 2: RUNTEST asks for more than selvor-svf writes: at most 1099511627776 TCK cycles and "
       "4398046511104 us\n"},
  };
  for (const auto& c : cases) {
    const Converted converted = convert(c.svf);
    ASSERT_EQ(converted.conversion.error, "") << c.svf;
    EXPECT_EQ(notes(converted.conversion.seed.reasons), c.reasons) << c.svf;
  }
  // The longest joined shift that the queue holds is taken.
  EXPECT_EQ(notes(convert("SDR 32769 TDI (0);\n").conversion.seed.reasons), "");
}

// Past the reasons kept, each refused statement is still counted once.
TEST(SvfConvert, RefusalsPastTheReasonsKeptAreCountedOnce) {
  std::string svf = "STATE RESET;\nSTATE IDLE;\n";
  const uint64_t refused = SVF_MOST_REASONS_KEPT + 2;
  for (uint64_t i = 0; i < refused; ++i) svf += "STATE IDLE IDLE;\n";
  const SvfProfileResult& seed = convert(svf).conversion.seed;
  EXPECT_EQ(seed.reasons.size(), SVF_MOST_REASONS_KEPT);
  EXPECT_EQ(seed.reason_count, refused);
}

// What even the full profile cannot express: a clock that stays in a shift
// state (it would shift a bit), a scan ending where no XSVF scan ends, an IR
// scan longer than XSIR2's length, parallel vectors.
TEST(SvfConvert, TheFullProfileRefusesWhatItCannotExpress) {
  const struct {
    const char* svf;
    const char* reasons;
  } cases[] = {
      {"STATE IDLE;\nSTATE DRSELECT DRCAPTURE DRSHIFT DRSHIFT DREXIT1 DRPAUSE;\n",
       "line 2: STATE IDLE DRSELECT DRCAPTURE DRSHIFT DRSHIFT DREXIT1 DRPAUSE: a clock that stays in DRSHIFT "
       "cannot be written in the full profile\n"},
      {"ENDIR RESET;\nSIR 8 TDI (1);\n",
       "line 2: SIR ending in RESET (ENDIR on line 1): an XSVF IR scan ends in IDLE or IRPAUSE\n"},
      {"SIR 65536 TDI (1);\n",
       "line 1: SIR of 65536 bits, with its header and trailer: the full profile's IR scans take at most 65535 "
       "bits\n"},
      {"PIO (HLX);\n", "line 1: PIO: parallel vectors cannot be played: the adapter drives only the JTAG lines\n"},
  };
  for (const auto& c : cases) {
    const Converted converted = convert(c.svf);
    ASSERT_EQ(converted.conversion.error, "") << c.svf;
    EXPECT_EQ(notes(converted.conversion.full.reasons), c.reasons) << c.svf;
  }
  // The longest IR scan that XSIR2 holds is taken.
  EXPECT_EQ(notes(convert("SIR 65535 TDI (1);\n").conversion.full.reasons), "");
}

// TCK cycles wait as their time at the file's FREQUENCY with --tck-as-time.
TEST(SvfConvert, TckCyclesAsTimeAtTheFilesFrequency) {
  SvfOptions options;
  options.tck_as_time = true;
  const Converted converted =
      convert("RUNTEST 100 TCK;\nFREQUENCY 1E3 HZ;\nRUNTEST 100 TCK 1E-3 SEC;\nRUNTEST 1 TCK 2 SEC;\n", options);
  EXPECT_EQ(notes(converted.conversion.seed.reasons), "");
  EXPECT_EQ(converted.seed, assembled("XREPEAT 0\nXRUNTEST 1000\nXSIR 0 0\nXRUNTEST 100000\nXSIR 0 0\n"
                                      "XRUNTEST 2000000\nXSIR 0 0\nXCOMPLETE\n"));
  EXPECT_EQ(converted.conversion.seed.tck_waits_as_time, 3u);
  EXPECT_EQ(notes(converted.conversion.warnings),
            "line 2: FREQUENCY 1 kHz is below selvor's TCK of 6 MHz: selvor clocks the chain faster than this "
            "file allows\n");
}

// What XSVF cannot carry is warned of with its line and counted; --strict
// refuses each such loss instead.
TEST(SvfConvert, WhatXsvfCannotCarryIsWarnedOfOrRefused) {
  const std::string svf =
      "SIR 8 TDI (ff) TDO (01) MASK (03);\nSIR 8 TDI (ff) TDO (01) MASK (00);\nHIR 2 TDI (3) TDO (1);\n"
      "SIR 8 TDI (ff);\nRUNTEST 10 SCK 1E-3 SEC;\nRUNTEST 1E-3 SEC MAXIMUM 1 SEC;\nTRST ON;\nTRST Z;\n"
      "TRST OFF;\nTRST ABSENT;\n";
  const std::string warnings =
      "line 1: the TDO compare of this IR scan cannot be written in XSVF and is left out\n"
      "line 4: the TDO compare of this IR scan cannot be written in XSVF and is left out\n"
      "line 5: the SCK count of this RUNTEST cannot be written in XSVF and is left out\n"
      "line 6: the MAXIMUM time of this RUNTEST cannot be written in XSVF and is left out\n"
      "line 7: TRST ON cannot drive a test-reset line, which the adapter does not have: it is written as the "
      "TMS reset (XSTATE 0), which resets every TAP\n"
      "line 8: TRST Z cannot float a test-reset line, which the adapter does not have, and is left out\n";
  const Converted converted = convert(svf);
  EXPECT_EQ(notes(converted.conversion.warnings), warnings);
  EXPECT_EQ(converted.conversion.ir_compares_left_out, 2u);
  EXPECT_EQ(converted.conversion.parts_left_out, 6u);
  EXPECT_EQ(notes(converted.conversion.seed.reasons), "");
  EXPECT_EQ(converted.seed, assembled("XREPEAT 0\nXSIR 8 ff\nXSIR 8 ff\nXRUNTEST 1000\nXSIR 10 3ff\nXSIR 0 0\n"
                                      "XSTATE 0\nXCOMPLETE\n"));
  // TRST OFF and ABSENT are lost in the seed profile alone: the full one
  // writes them as XTRST.
  const std::string seed_losses =
      "line 9: TRST OFF cannot be written in the seed profile, which has no XTRST, and is left out (the "
      "adapter has no TRST line to drive; the full profile writes XTRST OFF)\n"
      "line 10: TRST ABSENT cannot be written in the seed profile, which has no XTRST, and is left out (the "
      "adapter has no TRST line to drive; the full profile writes XTRST ABSENT)\n";
  EXPECT_EQ(notes(converted.conversion.seed.losses), seed_losses);
  EXPECT_EQ(notes(converted.conversion.full.losses), "");
  EXPECT_EQ(notes(converted.conversion.full.reasons), "");

  SvfOptions strict;
  strict.strict = true;
  const Converted refused = convert(svf, strict);
  const auto with_strict = [](const std::string& list) {
    std::string reasons;
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) reasons += line + " (--strict)\n";
    return reasons;
  };
  EXPECT_EQ(notes(refused.conversion.seed.reasons), with_strict(warnings + seed_losses));
  EXPECT_EQ(notes(refused.conversion.full.reasons), with_strict(warnings));
  EXPECT_EQ(notes(refused.conversion.seed.losses), "");
}

// --- Converted files played on the simulated chain ---------------------------

// The simulator's path of TAP 0, a run per state ("Shift-DR x64"), with the
// clocks in Test-Logic-Reset counted once: TMS high holds it there and does
// nothing else.
std::string path_of(const std::vector<sim::PathRun>& runs) {
  std::string text;
  for (const sim::PathRun& run : runs) {
    if (!text.empty()) text += " ";
    text += run.state;
    if (run.clocks > 1 && run.state != "Test-Logic-Reset") text += " x" + std::to_string(run.clocks);
  }
  return text;
}

std::string bits_of(const std::vector<uint8_t>& bits) {
  std::string text;
  for (size_t i = bits.size(); i-- > 0;) text += bits[i] ? '1' : '0';
  return text;
}

class SvfPlayed : public AdapterTest {
 protected:
  void SetUp() override {
    AdapterTest::SetUp();
    // As in a run of selvor: the first move resets the chain first.
    tap_state_reset = false;
    sim::record_tap_path(true);
    sim::record_shifts(true);
  }

  Played play_svf(const std::string& svf, SvfOptions options = {}) {
    const Converted converted = convert(svf, options);
    EXPECT_EQ(converted.conversion.error, "");
    EXPECT_EQ(notes(converted.conversion.seed.reasons), "");
    return play_bytes(converted.seed);
  }
};

// The default chain's IDCODEs (TAP 1's comes out first), after the reset and
// through the JTAG standard's way into Shift-DR and out of it.
TEST_F(SvfPlayed, AnIdcodeReadIsTheStandardsPathAndBits) {
  const Played played = play_svf("STATE RESET;\nSTATE IDLE;\nSDR 64 TDI (0) TDO (3a52c0d516e9b0a3);\n");
  EXPECT_EQ(played.result, RESULT_OK);
  EXPECT_EQ(path_of(sim::take_tap_path()),
            "Test-Logic-Reset Run-Test/Idle Select-DR-Scan Capture-DR Shift-DR x64 Exit1-DR Update-DR "
            "Run-Test/Idle");
  const std::vector<sim::ShiftRecord> shifts = sim::take_shift_records();
  ASSERT_EQ(shifts.size(), 1u);
  EXPECT_EQ(bits_of(shifts[0].tdo),
            "0011101001010010110000001101010100010110111010011011000010100011");
}

// ENDIR IRPAUSE and ENDDR DRPAUSE end the scans there; a scan of the other
// register and STATE IDLE leave the Pause state through Exit2 and Update,
// and a RUNTEST after a scan waits in Run-Test/Idle.
TEST_F(SvfPlayed, PauseEndStatesAndWaitsFollowTheStandard) {
  const Played played = play_svf(
      "ENDIR IRPAUSE;\nENDDR DRPAUSE;\nSIR 14 TDI (0220);\nRUNTEST 2E-3 SEC;\nSDR 48 TDI (c0de12345678);\n"
      "SIR 14 TDI (0220);\nSTATE IDLE;\n");
  EXPECT_EQ(played.result, RESULT_OK);
  EXPECT_EQ(path_of(sim::take_tap_path()),
            "Test-Logic-Reset Run-Test/Idle Select-DR-Scan Select-IR-Scan Capture-IR Shift-IR x14 Exit1-IR "
            "Pause-IR Exit2-IR Update-IR Run-Test/Idle Select-DR-Scan Capture-DR Shift-DR x48 Exit1-DR Pause-DR "
            "Exit2-DR Update-DR Select-DR-Scan Select-IR-Scan Capture-IR Shift-IR x14 Exit1-IR Pause-IR Exit2-IR "
            "Update-IR Run-Test/Idle");
  EXPECT_EQ(sim::sleeps(), std::vector<uint32_t>{2});
  EXPECT_EQ(sim::tap_register(0, 0x02), (std::vector<uint8_t>{0x34, 0x12, 0xde, 0xc0}));
  EXPECT_EQ(sim::tap_register(1, 0x20), (std::vector<uint8_t>{0x78, 0x56}));
}

// A DR scan longer than one vector is one shift through the chain, each
// compared piece checked: the 48 bits of both user registers come back out
// 48 bits after they went in. A wrong expected bit in the last piece fails.
TEST_F(SvfPlayed, AJoinedShiftIsOneShiftAndComparesEveryPiece) {
  const std::string tdi = "0123456789ab" "444444444444" "333333333333" "222222222222" "111111111111";
  const std::string tdo = "444444444444" "333333333333" "222222222222" "111111111111" "000000000000";
  Played played = play_svf("SIR 14 TDI (0220);\nSDR 240 TDI (" + tdi + ") TDO (" + tdo + ");\n");
  EXPECT_EQ(played.result, RESULT_OK);
  const std::vector<sim::ShiftRecord> shifts = sim::take_shift_records();
  ASSERT_EQ(shifts.size(), 2u);
  EXPECT_FALSE(shifts[1].ir);
  EXPECT_EQ(shifts[1].tdo.size(), 240u);
  sim::take_tap_path();
  // The registers now hold the last 48 bits shifted, which come out first.
  played = play_svf("SIR 14 TDI (0220);\nSDR 240 TDI (" + tdi + ") TDO (544444444444" + tdo.substr(12, 36) +
                    "0123456789ab);\n");
  EXPECT_EQ(played.result, RESULT_TDO_MISMATCH);
}

// --tck-as-time waits the cycles' time at the file's FREQUENCY in
// Run-Test/Idle, with no TCK there; TRST ON resets the chain by TMS.
TEST_F(SvfPlayed, TckAsTimeWaitsAndTrstOnResets) {
  SvfOptions options;
  options.tck_as_time = true;
  const Played played =
      play_svf("FREQUENCY 1E5 HZ;\nSIR 14 TDI (3fff);\nRUNTEST 300 TCK;\nTRST ON;\nSTATE IDLE;\n", options);
  EXPECT_EQ(played.result, RESULT_OK);
  EXPECT_EQ(path_of(sim::take_tap_path()),
            "Test-Logic-Reset Run-Test/Idle Select-DR-Scan Select-IR-Scan Capture-IR Shift-IR x14 Exit1-IR "
            "Update-IR Run-Test/Idle Select-DR-Scan Select-IR-Scan Test-Logic-Reset Run-Test/Idle");
  EXPECT_EQ(sim::sleeps(), std::vector<uint32_t>{3});
}

// --- Full-profile outputs played in the full profile ------------------------

// A hex string of the bits, bit 0 the last digit's lowest, as SVF writes them.
std::string hex_of_bits(const std::vector<uint8_t>& bits) {
  std::string text;
  for (size_t digit = (bits.size() + 3) / 4; digit-- > 0;) {
    unsigned value = 0;
    for (unsigned j = 0; j < 4; ++j)
      if (digit * 4 + j < bits.size() && bits[digit * 4 + j]) value |= 1u << j;
    text += "0123456789abcdef"[value];
  }
  return text;
}

// n bits of a fixed pattern that no period of a few bits repeats.
std::vector<uint8_t> pattern_bits(size_t n) {
  std::vector<uint8_t> bits(n);
  for (size_t i = 0; i < n; ++i) bits[i] = static_cast<uint8_t>(((i * 2654435761u) >> 13) & 1);
  return bits;
}

class SvfPlayedFull : public SvfPlayed {
 protected:
  void SetUp() override {
    SvfPlayed::SetUp();
    adapter_device_type = 6;  // an FT2232H, as the simulator's default device is
  }

  // The file's full-profile output, played in the full profile on the chain
  // as the simulator has it.
  Played play_full(const std::string& svf, SvfOptions options = {}) {
    const Converted converted = convert(svf, options);
    EXPECT_EQ(converted.conversion.error, "");
    EXPECT_EQ(notes(converted.conversion.full.reasons), "");
    xsvf_profile = XSVF_PROFILE_FULL;
    return play_bytes(converted.full);
  }
};

// Each path through the TAP states that the SVF file means, written out from
// the state diagram, and the host's sleeps: STATE along the default paths and
// along a path given, TCK clocked in Run-Test/Idle and in the Pause states,
// waits in the Pause states, and TRST OFF and ABSENT, which ask nothing of an
// adapter without the line. The chain starts in Test-Logic-Reset, and the
// first move resets it.
TEST_F(SvfPlayedFull, StatePathsClocksAndWaitsFollowTheStandard) {
  const struct {
    const char* name;
    const char* svf;
    const char* path;
    std::vector<uint32_t> sleeps;
  } cases[] = {
      {"STATE along SVF's default paths and a path given",
       "STATE RESET;\nSTATE IDLE;\nSTATE IRPAUSE;\n"
       "STATE IREXIT2 IRUPDATE DRSELECT DRCAPTURE DREXIT1 DRPAUSE;\nSTATE IDLE;\nSTATE RESET;\n",
       "Test-Logic-Reset Run-Test/Idle Select-DR-Scan Select-IR-Scan Capture-IR Exit1-IR Pause-IR "
       "Exit2-IR Update-IR Select-DR-Scan Capture-DR Exit1-DR Pause-DR Exit2-DR Update-DR Run-Test/Idle "
       "Select-DR-Scan Select-IR-Scan Test-Logic-Reset",
       {}},
      // Each count clocked where the TAP stays, and waited for at least its
      // time at 1 MHz; the longest of the count's time and the time given.
      {"TCK cycles in Run-Test/Idle, Pause-DR and Pause-IR",
       "STATE IDLE;\nRUNTEST IDLE 100 TCK;\nRUNTEST DRPAUSE 20 TCK;\nRUNTEST IRPAUSE 7 TCK ENDSTATE IDLE;\n"
       "RUNTEST IDLE 3000 TCK 5E-3 SEC;\n",
       "Test-Logic-Reset Run-Test/Idle x101 Select-DR-Scan Capture-DR Exit1-DR Pause-DR x21 Exit2-DR "
       "Update-DR Select-DR-Scan Select-IR-Scan Capture-IR Exit1-IR Pause-IR x8 Exit2-IR Update-IR "
       "Run-Test/Idle x3001",
       {1, 1, 1, 5}},
      {"waits in Pause-DR and Pause-IR, without clocks",
       "ENDDR DRPAUSE;\nSIR 14 TDI (3fff);\nSDR 2 TDI (0);\nRUNTEST DRPAUSE 2E-3 SEC;\n"
       "RUNTEST IRPAUSE 3E-3 SEC ENDSTATE IDLE;\n",
       "Test-Logic-Reset Run-Test/Idle Select-DR-Scan Select-IR-Scan Capture-IR Shift-IR x14 Exit1-IR "
       "Update-IR Run-Test/Idle Select-DR-Scan Capture-DR Shift-DR x2 Exit1-DR Pause-DR Exit2-DR "
       "Update-DR Select-DR-Scan Select-IR-Scan Capture-IR Exit1-IR Pause-IR Exit2-IR Update-IR "
       "Run-Test/Idle",
       {2, 3}},
      {"a scan from a Pause state passes Update and Capture, as every SVF scan captures",
       "ENDDR DRPAUSE;\nSDR 2 TDI (0);\nSDR 2 TDI (1);\nENDDR IDLE;\nSDR 2 TDI (2);\n",
       "Test-Logic-Reset Run-Test/Idle Select-DR-Scan Capture-DR Shift-DR x2 Exit1-DR Pause-DR Exit2-DR "
       "Update-DR Select-DR-Scan Capture-DR Shift-DR x2 Exit1-DR Pause-DR Exit2-DR Update-DR Select-DR-Scan "
       "Capture-DR Shift-DR x2 Exit1-DR Update-DR Run-Test/Idle",
       {}},
      // Neither moves the TAP, so that the reset SVF asks for is still made.
      {"TRST OFF and ABSENT", "TRST OFF;\nTRST ABSENT;\nSTATE RESET;\n", "Test-Logic-Reset", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const Played played = play_full(c.svf);
    EXPECT_EQ(played.result, RESULT_OK);
    EXPECT_EQ(played.err, "");
    EXPECT_EQ(path_of(sim::take_tap_path()), c.path);
    EXPECT_EQ(sim::sleeps(), c.sleeps);
  }
}

// Long IR and DR scans through the default chain with every instruction all
// ones: both TAPs in BYPASS, whose one-bit registers capture 0, so that TDO
// gives back TDI two clocks late. Each scan is one shift of exactly its bits,
// the IR scan of 300 bits (XSIR2), a DR scan of 1000 bits (above the seed
// profile's 96) and one of 40000 (above its 32768-bit queue), and each
// compared bit counts: a wrong one near the end of the longest fails the run.
TEST_F(SvfPlayedFull, LongScansAreOneShiftOfTheirBitsAndCompareEachBit) {
  const std::vector<uint8_t> ir(300, 1);
  std::string svf = "SIR 300 TDI (" + hex_of_bits(ir) + ");\n";
  std::vector<std::vector<uint8_t>> tdi, tdo;
  for (size_t length : {1000, 40000}) {
    tdi.push_back(pattern_bits(length));
    std::vector<uint8_t> out(length, 0);
    for (size_t i = 2; i < length; ++i) out[i] = tdi.back()[i - 2];
    tdo.push_back(out);
    svf += "SDR " + std::to_string(length) + " TDI (" + hex_of_bits(tdi.back()) + ") TDO (" +
           hex_of_bits(out) + ");\n";
  }
  Played played = play_full(svf);
  EXPECT_EQ(played.result, RESULT_OK);
  const std::vector<sim::ShiftRecord> shifts = sim::take_shift_records();
  ASSERT_EQ(shifts.size(), 3u);
  EXPECT_TRUE(shifts[0].ir);
  EXPECT_EQ(shifts[0].tdi, ir);
  EXPECT_EQ(sim::tap_instruction(0), 0x3fu);
  EXPECT_EQ(sim::tap_instruction(1), 0xffu);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_FALSE(shifts[k + 1].ir);
    EXPECT_EQ(shifts[k + 1].tdi, tdi[k]) << k;
    EXPECT_EQ(shifts[k + 1].tdo, tdo[k]) << k;
  }

  std::vector<uint8_t> wrong = tdo[1];
  wrong[39000] ^= 1;
  played = play_full("SIR 300 TDI (" + hex_of_bits(ir) + ");\nSDR 40000 TDI (" + hex_of_bits(tdi[1]) +
                     ") TDO (" + hex_of_bits(wrong) + ");\n");
  EXPECT_EQ(played.result, RESULT_TDO_MISMATCH);
}

// A file that both profiles take plays the same on the chain in each: the
// same path through the TAP states, the same shifts, the same registers and
// the same waits.
TEST_F(SvfPlayedFull, TheSeedAndTheFullOutputHaveTheSameEffect) {
  const std::string svf =
      "TRST OFF;\nENDIR IRPAUSE;\nENDDR DRPAUSE;\nSTATE RESET;\nSTATE IDLE;\nSIR 14 TDI (0220);\n"
      "SDR 48 TDI (c0de12345678);\nRUNTEST 2E-3 SEC;\nSIR 14 TDI (0910);\n"
      "ENDDR IDLE;\nSDR 64 TDI (0) TDO (3a52c0d516e9b0a3);\nSDR 200 TDI (1) TDO (3) MASK (3);\nSTATE IDLE;\n";
  const Converted converted = convert(svf);
  ASSERT_EQ(notes(converted.conversion.seed.reasons), "");
  ASSERT_EQ(notes(converted.conversion.full.reasons), "");
  struct Effect {
    RunResult result;
    std::string path;
    std::vector<sim::ShiftRecord> shifts;
    std::vector<std::vector<uint8_t>> registers;
    std::vector<uint32_t> sleeps;
  };
  std::vector<Effect> effects;
  for (const XsvfProfile profile : {XSVF_PROFILE_SEED, XSVF_PROFILE_FULL}) {
    TearDown();
    SetUp();
    xsvf_profile = profile;
    const Played played = play_bytes(profile == XSVF_PROFILE_SEED ? converted.seed : converted.full);
    effects.push_back({played.result, path_of(sim::take_tap_path()), sim::take_shift_records(),
                       {sim::tap_register(0, 0x02), sim::tap_register(1, 0x20)}, sim::sleeps()});
  }
  EXPECT_EQ(effects[0].result, RESULT_OK);
  EXPECT_EQ(effects[1].result, RESULT_OK);
  EXPECT_EQ(effects[1].path, effects[0].path);
  ASSERT_EQ(effects[1].shifts.size(), effects[0].shifts.size());
  for (size_t k = 0; k < effects[0].shifts.size(); ++k) {
    EXPECT_EQ(effects[1].shifts[k].ir, effects[0].shifts[k].ir) << k;
    EXPECT_EQ(effects[1].shifts[k].tdi, effects[0].shifts[k].tdi) << k;
    EXPECT_EQ(effects[1].shifts[k].tdo, effects[0].shifts[k].tdo) << k;
  }
  EXPECT_EQ(effects[1].registers, effects[0].registers);
  EXPECT_EQ(effects[0].registers[0], (std::vector<uint8_t>{0x34, 0x12, 0xde, 0xc0}));
  EXPECT_EQ(effects[1].sleeps, effects[0].sleeps);
  EXPECT_EQ(effects[0].sleeps, std::vector<uint32_t>{2});
}

}  // namespace
