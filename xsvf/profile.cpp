#include "xsvf/profile.h"

#include <cstdlib>

#include "link/link.h"

XsvfProfile xsvf_profile = XSVF_PROFILE_SEED;

namespace {

// The seed profile: 96-bit vectors, joined shifts within the TDI queue, sent
// whole at the scan that leaves the shift state, TDO read at every command.
constexpr XsvfProfileLimits SEED_LIMITS = {SCAN_PROFILE_SEED, false};

// The full profile: vectors up to FULL_PROFILE_VECTOR_BITS, joined shifts of
// any length streamed through the TDI queue, TDO read only where a compare
// needs it.
constexpr XsvfProfileLimits FULL_LIMITS = {{FULL_PROFILE_VECTOR_BITS, UINT64_MAX, true}, true};

}  // namespace

const XsvfProfileLimits& xsvf_profile_limits(XsvfProfile profile) {
  return profile == XSVF_PROFILE_FULL ? FULL_LIMITS : SEED_LIMITS;
}

const char* xsvf_profile_name(XsvfProfile profile) { return profile == XSVF_PROFILE_FULL ? "full" : "seed"; }

bool xsvf_profile_from_name(std::string_view name, XsvfProfile* profile) {
  if (name == "seed") {
    *profile = XSVF_PROFILE_SEED;
    return true;
  }
  if (name == "full") {
    *profile = XSVF_PROFILE_FULL;
    return true;
  }
  return false;
}

bool xsvf_profile_from_environment(XsvfProfile* profile) {
  const char* value = std::getenv(XSVF_PROFILE_VARIABLE);
  if (value == nullptr || *value == '\0') {
    *profile = XSVF_PROFILE_SEED;
    return true;
  }
  return xsvf_profile_from_name(value, profile);
}

std::string xsvf_profile_error(const char* what, const char* value) {
  // Quoted as the other settings' messages quote theirs: a control byte could
  // rewrite the terminal's line.
  return std::string(what) + ": \"" + printable(value) + "\" is no XSVF profile; give seed or full";
}

bool xsvf_profile_chosen(const std::optional<XsvfProfile>& option, XsvfProfile* profile, std::string* refusal) {
  if (option) {
    *profile = *option;
    return true;
  }
  if (xsvf_profile_from_environment(profile)) return true;
  *refusal = xsvf_profile_error(XSVF_PROFILE_VARIABLE, std::getenv(XSVF_PROFILE_VARIABLE));
  return false;
}
