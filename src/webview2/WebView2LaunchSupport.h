#pragma once
// Launch-time WebView2 answers that must stay cheap (the Wine runtime's foreign window
// surface support, the prefix's runtime status, the runtime folder routed to DXMT), the
// memo behind them, and the process-wide record of the last install phase and error.
// Any thread; the memo's lock and the log's lock are each held for one lookup or edit.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "webview2/WebView2RuntimeStatus.h"

namespace kelmar::webview2 {

namespace WebView2LaunchSupport {

// Whether `<runtime root>/lib/wine/x86_64-unix/win32u.so` carries the foreign window
// surface marker; `runtimeBinary` is `<runtime root>/bin/wine`. Remembered until the
// library's date or size changes; a missing or unreadable library answers false.
bool supportsForeignWindowSurface(const std::filesystem::path& runtimeBinary);

// WebView2RuntimeStatus::detect of the prefix, detected again when system.reg, user.reg,
// the default program folder or (for an installed runtime) its version folder changes
// its date or size.
WebView2RuntimeStatus cachedRuntimeStatus(const std::filesystem::path& prefixURL);

// The installed runtime's program folder (standardised) as the one element, or empty
// for every other status. Detected afresh on each call.
std::vector<std::string> routedDirectories(const std::filesystem::path& bottleURL);

// The memo's stamp of one file: its modification time in seconds since 1970, ":", its
// size; -1 for each part that cannot be read.
std::string stamp(const std::filesystem::path& file);

}  // namespace WebView2LaunchSupport

namespace WebView2InstallLog {

struct Entry {
  std::optional<std::string> lastPhase;
  std::optional<std::string> lastError;
  bool operator==(const Entry&) const = default;
};

// Runs `edit` on the process-wide entry under its lock.
void update(const std::function<void(Entry&)>& edit);
// A copy of the entry, taken under its lock.
Entry current();

}  // namespace WebView2InstallLog

}  // namespace kelmar::webview2
