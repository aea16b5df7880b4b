#pragma once
// Rosetta, the system's Intel code translator: whether it is there, asking the system
// to install it (by launching an Intel-only helper application), watching for the
// installation to finish, and the launch errors that mean it is missing.
//
// requestInstall(), watchForInstall(), waitUntilInstalled() and the watch belong to
// the main thread (async::mainThread()); the checks hold no state and may run anywhere.
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>

#include "async/Clock.h"

namespace kelmar::platform {
class Bundle;
}

namespace kelmar::core::RosettaSupport {

// The application is built for Apple silicon only, so Rosetta always matters.
inline constexpr bool isRelevant = true;
// Present exactly when Rosetta is installed (resolved through the host root); looked
// for only on a host whose processor does not run x86-64 code itself.
inline constexpr std::string_view markerPath = "/Library/Apple/usr/libexec/oah/libRosettaRuntime";
inline constexpr std::string_view helperBundleRelativePath = "Contents/Helpers/TranslationPrompt.app";
// Posted on the default notification centre, with no object, when Rosetta is found installed.
inline constexpr std::string_view didInstallNotification = "KelmarRosettaDidInstall";
// The system maker's article on installing Rosetta; opened when the helper cannot be used.
inline constexpr std::string_view helpURL = "https://support.apple.com/102527";

// The watch's polling: every 2 seconds for at most 10 minutes.
inline constexpr async::Seconds watchInterval{2.0};
inline constexpr async::Seconds watchTimeout{600.0};

// True on a host that runs x86-64 code itself (platform::HostArchitecture), where
// nothing needs translating; elsewhere, when the marker is there.
bool isInstalled();
bool isMissing();

// <bundle>/Contents/Helpers/TranslationPrompt.app, absent when nothing is there.
std::optional<std::filesystem::path> helperApplicationURL(const platform::Bundle& bundle);

// Main thread. Asks the system for Rosetta: posts the notification at once when it is
// already there; otherwise starts the watch and launches the helper application (or
// opens the help article when the helper is missing or fails for another reason than
// the install prompt). Returns at once.
void requestInstall();

// Main thread. Starts the watch unless one runs or Rosetta is already there.
void watchForInstall();

// Main thread, asynchronous: polls `test` (isInstalled() when empty) every `interval`
// until it holds (true) or `timeout` has passed on the monotonic clock (one last look
// decides). Cancelling `stop` answers false at once. `completion` runs on the main
// thread, exactly once.
void waitUntilInstalled(std::function<bool()> test, async::Seconds interval, async::Seconds timeout,
                        std::function<void(bool)> completion, std::stop_token stop = {});

// True when the error, or one of its underlying errors (at most 7 inspected), is the
// POSIX "bad CPU type in executable" error (code 86).
bool isBadCPUTypeError(const std::exception_ptr& error);

// True when isBadCPUTypeError holds, or when the error or one of its underlying
// errors (at most 8 inspected) is OSStatus -10669.
bool isRosettaPromptError(const std::exception_ptr& error);

// How the watch waits between looks without blocking the main thread: runs the
// continuation on the main thread after the duration. The default posts it with
// async::mainThread().postAfter on the real clock.
using Delay = std::function<void(async::Seconds, std::function<void()>)>;

// Tests: the clock of the watch's deadlines and its wait (nullptr and empty restore
// the real ones).
void setTimingForTesting(async::Clock* clock, Delay delay);

}  // namespace kelmar::core::RosettaSupport
