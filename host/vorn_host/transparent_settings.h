#pragma once
// The transparent mode's settings, from framework.ini [proxy]: both
// `vorn-host proxy --transparent` and `vorn-host transparent --install`
// read them from the same root, so that the rules redirect to the port the
// proxy listens on and exempt the mark it sets.

#include <cstdint>
#include <string>
#include <vector>

#include "host/transparent/redirect_ruleset.h"

namespace vorn_host {

inline constexpr uint16_t kDefaultTransparentPort = 3129;
inline constexpr uint32_t kDefaultTransparentMark = 0x766f726e;

struct TransparentSettings {
  vorn_transparent::RedirectRules rules{kDefaultTransparentPort, kDefaultTransparentMark, {80, 443}, false};
  bool relaysOtherProtocols = true;  // transparent_other = relay
};

// False with `error` naming the key for a value that is not one, or a
// listen port that is also redirected (the proxy would receive its own
// port's connections as redirected ones).
bool LoadTransparentSettings(const std::string& root, TransparentSettings& settings, std::string& error);

// Whether [proxy] mode says transparent; `error` set for a mode that is
// neither forward nor transparent.
bool TransparentModeSet(const std::string& root, bool& transparent, std::string& error);

}  // namespace vorn_host
