// The XSVF profiles: which of the format's instructions the player plays and
// how long its vectors and shifts may be. A run plays in one profile, chosen
// once before it starts; the interpreter and the scan engine are the same in
// both, and take the profile's limits as parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "jtag/scan.h"

enum XsvfProfile : uint8_t {
  // The player's own set, opcodes 0x00 to 0x16, with vectors of at most 96
  // bits and XSTATE to Test-Logic-Reset or Run-Test/Idle: the XC9500/XL
  // files vendor tools write.
  XSVF_PROFILE_SEED = 0,
  // The format's whole set, XWAIT to XTRST among it, with long vectors and
  // joined shifts of any length: the CoolRunner-II, FPGA and PROM files.
  XSVF_PROFILE_FULL = 1,
};

// The longest vector of the full profile, and so its longest XSDRSIZE.
constexpr uint32_t FULL_PROFILE_VECTOR_BITS = uint32_t{1} << 30;

struct XsvfProfileLimits {
  // How the scan engine sends the profile's scans: the longest vector and
  // joined shift, and whether long shifts stream.
  ScanProfile scan;
  // XSTATE to any of the sixteen states; otherwise only Test-Logic-Reset (0)
  // and Run-Test/Idle (1).
  bool any_xstate;
};

const XsvfProfileLimits& xsvf_profile_limits(XsvfProfile profile);

// "seed" or "full".
const char* xsvf_profile_name(XsvfProfile profile);

// The profile a name stands for: "seed" or "full"; false for any other text.
bool xsvf_profile_from_name(std::string_view name, XsvfProfile* profile);

// The environment variable that chooses the profile of selvor, selvor-sim and
// selvor-inspect; unset or empty, the seed profile.
constexpr char XSVF_PROFILE_VARIABLE[] = "SELVOR_XSVF";

// The profile that SELVOR_XSVF names. False, with *profile unchanged, for a
// value that names none; the caller then prints xsvf_profile_error.
bool xsvf_profile_from_environment(XsvfProfile* profile);

// The line that refuses a value naming no profile, for the variable or an
// option (`what`: "SELVOR_XSVF", "--xsvf"), without its newline; the value
// with each byte outside printable ASCII as `?`.
std::string xsvf_profile_error(const char* what, const char* value);

// The profile a program plays or reads its file in: the option's when one
// was given, else SELVOR_XSVF's. False, with the line that refuses
// SELVOR_XSVF's value in *refusal, when that value names none.
bool xsvf_profile_chosen(const std::optional<XsvfProfile>& option, XsvfProfile* profile, std::string* refusal);

// The profile the next run plays in (run_xsvf): the seed profile at start-up
// and after reset_system_state.
extern XsvfProfile xsvf_profile;
