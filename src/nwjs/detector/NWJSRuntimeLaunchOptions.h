#pragma once
// The launch-options line that makes Steam start a game under the managed NW.js runtime.
// It lives above the runtime's vocabulary because a game folder outside drive_c is
// recognised through the library scan and the detector's app root.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "nwjs/runtime/NWJSRuntimeProfile.h"

namespace kelmar::nwjs::NWJSRuntimeLaunchOptions {

// The path between double quotes, unchanged inside.
std::string quoted(std::string_view path);
// `"<nw.exe>" <flags> --user-data-dir="<profile>" --log-file="<log>" --nwapp="<game root>" %command%`
// Throws NWJSRuntimeProfile::BuildFailure.
std::string launchOptions(const NWJSRuntimeProfile::PolicyID& policy, const NWJSRuntimeProfile::Layout& layout,
                          std::uint64_t steamUserID, std::uint64_t appID, const std::filesystem::path& gameRootURL);
// The guest path of the game root: inside drive_c, or the installed game's folder (or
// the app root found in it) on its Steam library drive. Throws
// NWJSRuntimeProfile::BuildFailure{pathOutsideBottle}.
std::string gameRootGuestPath(const std::filesystem::path& gameRootURL, std::uint64_t appID,
                              const std::filesystem::path& bottleURL);

}  // namespace kelmar::nwjs::NWJSRuntimeLaunchOptions
