#pragma once
// After a failed Steam launch: did the Wine run of Steam itself crash (the
// application's own run logs), and else did Steam fail to reach its online services
// (Steam's logs in the bottle)? Both look only at what was written since the launch
// began, through bounded reads; neither throws nor writes.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/DiagnosticsClassifier.h"
#include "diagnostics/SteamShutdownWindow.h"
#include "steam/SteamLaunchWatchdog.h"

namespace kelmar::diagnosticsources::SteamNetworkEnvironmentDetector {

using Date = std::chrono::system_clock::time_point;

inline constexpr std::uint64_t kSteamLogTailBytes = 65536;
inline constexpr std::size_t kRunLogHeadBytes = 8192;
inline constexpr std::uint64_t kRunLogTailBytes = 262144;

// What the detector takes from the failure classifier: the shutdown gap filter over a
// whole Steam log (SteamShutdownWindow's filter, not mixed) and the runtime-abort test
// (DiagnosticsClassifier's containsRuntimeAbort). Tests may put others in.
struct ClassifierHooks {
  std::function<std::string(std::string_view)> removingShutdownGaps = [](std::string_view text) {
    return diagnostics::SteamShutdownWindow::filter(text, false);
  };
  std::function<bool(std::string_view)> containsRuntimeAbort = &diagnostics::DiagnosticsClassifier::containsRuntimeAbort;
};

// The Steam logs looked at, relative to the Steam bottle, in order.
const std::vector<std::string>& logRelativePaths();

bool indicatesConnectivityFailure(Date launchStartedAt, const std::filesystem::path& steamPrefixURL, Date now,
                                  const ClassifierHooks& hooks);

bool indicatesRuntimeCrash(Date launchStartedAt, const std::filesystem::path& logsURL, Date now,
                           const ClassifierHooks& hooks);

// The bottles folder joined with the Steam preset's id.
std::filesystem::path defaultSteamPrefixURL();

// The connectivity finding itself, whatever the watchdog's last activity source.
bool shouldAdviseNetworkEnvironment(bool connectivityFailureDetected,
                                    std::optional<steam::SteamLaunchActivitySource> lastActivitySource);

// The advice appended to the failure message, in the interface language.
std::string connectivityAdvice();

}  // namespace kelmar::diagnosticsources::SteamNetworkEnvironmentDetector
