#pragma once
// The Steam launch-options line that runs a game through the launch wrapper on the
// managed NW.js runtime.
#include <cstdint>
#include <optional>
#include <string>

namespace kelmar::nwjs::NWJSRuntimeLaunchWrapper {

// The input-source wrapper's line for the app with " --runtime nwjs" before "--appid"
// and " --account <n>" after the app ID:
//   "C:\kelmar-input-source\kelmar-input-source-launch.exe" --runtime nwjs --appid <id> --account <n> -- %command% [options]
// Throws launch::InputSourceLaunchWrapper::Failure::invalidArguments when the account is
// not in 1 to 4294967295, when the options are not plain recipe options
// (InputSourceRecipeLaunchOptions::accepts) or name one of the switches the managed
// runtime sets itself (--nwapp, --user-data-dir, --log-file, --type, --in-process-gpu,
// --disable-features, --enable-features, --kelmar-...), and passes on the wrapper's own
// refusals.
std::string launchOptions(std::uint64_t appID, std::uint64_t accountID, const std::optional<std::string>& arguments);

}  // namespace kelmar::nwjs::NWJSRuntimeLaunchWrapper
