/*
 * Answers two yes-or-no questions by scanning log text and stopping at the first hit. The
 * connectivity check walks a fixed list of Steam logs, cuts each tail down to the launch's time
 * window, strips shutdown gaps through a hook and matches one shared ICU pattern. The crash check
 * lists a folder of run logs, picks by file name and then by header, and leaves the verdict to the
 * other hook. A log that cannot be read counts as no evidence, so false means nothing was found,
 * not that the launch went well.
 */
#include "diagnosticsources/SteamNetworkEnvironmentDetector.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <system_error>
#include <vector>

#include "base/OutsideFile.h"
#include "base/Text.h"
#include "core/AppPaths.h"
#include "diagnostics/DiagnosticsLogReads.h"
#include "diagnostics/SteamSessionLogFilter.h"
#include "evidence/SteamSessionLogEvidenceAttacher.h"
#include "host/Preset.h"
#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::diagnosticsources::SteamNetworkEnvironmentDetector {

namespace fs = std::filesystem;

namespace {

// Compiled once, on the first call, and kept on the heap without ever being destroyed, so it stays
// usable while the process exits. A failed compile is remembered as null. In ICU a plain dot stops
// at a line end, so "handshake failed" and "net_error -100" match only when both stand on one
// line.
const icu::RegexPattern* signatures() {
  static const std::unique_ptr<icu::RegexPattern>& pattern = *new std::unique_ptr<icu::RegexPattern>([] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString(u"(?i)(LogonFailure No Connection|SteamServerConnectFailure|PingWebSocketCM.*fail|"
                           u"failed talking to cm|handshake failed.*net_error -\\d+|Download failed: http error|"
                           u"Exhausted list of download hosts|Transport Error)"),
        0, parseError, status));
    return U_SUCCESS(status) ? std::move(compiled) : nullptr;
  }());
  return pattern.get();
}

// Makes a matcher for each call because a matcher carries search state, while the pattern can be
// shared. The matcher refers to the converted text, which must therefore outlive it. An ICU error
// reads as no match.
bool matchesSignature(std::string_view text) {
  const auto* pattern = signatures();
  if (!pattern) return false;
  UErrorCode status = U_ZERO_ERROR;
  const auto unicodeText = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(unicodeText, status));
  if (U_FAILURE(status)) return false;
  const bool found = matcher->find(status);
  return U_SUCCESS(status) && found;
}

// The run's header names Steam's executable.
bool isSteamRun(const fs::path& log) {
  const auto head = readOutsideFileHead(log, kRunLogHeadBytes);
  const std::string text = head ? diagnostics::DiagnosticsLogReads::lossyUTF8(*head) : std::string();
  std::size_t start = 0;
  while (start < text.size()) {
    // The clamp turns "no newline found" into the end of the text, so a last line without a
    // newline, or one cut off by the head limit, is still tested.
    const auto end = std::min(text.find('\n', start), text.size());
    const std::string_view line(text.data() + start, end - start);
    if (line.starts_with("argv=") && Text::asciiLowercased(line).find("steam.exe") != std::string::npos) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

const std::vector<std::string>& logRelativePaths() {
  static const std::vector<std::string>& paths = *new std::vector<std::string>{
      "drive_c/Program Files (x86)/Steam/logs/connection_log.txt",
      "drive_c/Program Files (x86)/Steam/logs/console_log.txt",
      "drive_c/Program Files (x86)/Steam/logs/bootstrap_log.txt",
      "drive_c/Program Files (x86)/Steam/logs/cef_log.txt",
      "drive_c/Program Files (x86)/Steam/logs/webhelper.txt",
  };
  return paths;
}

bool indicatesConnectivityFailure(Date launchStartedAt, const fs::path& steamPrefixURL, Date now,
                                  const ClassifierHooks& hooks) {
  const auto calendar = diagnostics::SteamSessionLogFilter::Calendar::current();
  for (const auto& relative : logRelativePaths()) {
    const fs::path log = steamPrefixURL / relative;
    std::error_code error;
    // The error_code overload keeps a file system error from throwing; such a log is skipped like
    // a missing one.
    if (!fs::exists(log, error)) continue;
    // The distant past stands for a date that cannot be read.
    if (diagnostics::DiagnosticsLogReads::modificationDate(log) < launchStartedAt) continue;
    std::string text;
    try {
      text = diagnostics::DiagnosticsLogReads::readTail(log, kSteamLogTailBytes).text;
    } catch (const std::exception&) {
      continue;
    }
    // The tail may still hold lines from earlier launches, so the time window is applied before
    // matching; otherwise an old failure could be blamed on this launch.
    text = diagnostics::SteamSessionLogFilter::filterWithCoverage(text, launchStartedAt, now, calendar, false).text;
    if (hooks.removingShutdownGaps) text = hooks.removingShutdownGaps(text);
    if (matchesSignature(text)) return true;
  }
  return false;
}

bool indicatesRuntimeCrash(Date launchStartedAt, const fs::path& logsURL, Date now, const ClassifierHooks& hooks) {
  if (!hooks.containsRuntimeAbort) return false;
  // Rounded down so that a run stamped with the same second is kept: for a launch at 12:00:05.7, a
  // start of 12:00:05 passes although it is earlier.
  const auto launchSecond = std::chrono::floor<std::chrono::seconds>(launchStartedAt);
  std::error_code error;
  fs::directory_iterator entries(logsURL, error);
  if (error) return false;
  // Stepping with increment(error) instead of ++ reports a listing failure through the code, not
  // an exception; the scan then ends with false.
  for (auto it = fs::begin(entries); it != fs::end(entries); it.increment(error)) {
    if (error) break;
    const fs::path log = it->path();
    const std::string name = log.filename().string();
    if (log.extension() != ".log" || name.find("-steam-") == std::string::npos) continue;
    const auto startedAt = evidence::SteamSessionLogEvidenceAttacher::sessionStart(name, "steam");
    if (!startedAt || *startedAt < launchSecond || *startedAt > now) continue;
    // Opening the file comes after the name and time checks, so only logs from the launch's window
    // are read.
    if (!isSteamRun(log)) continue;
    std::string text;
    try {
      text = diagnostics::DiagnosticsLogReads::readTail(log, kRunLogTailBytes).text;
    } catch (const std::exception&) {
      continue;
    }
    if (hooks.containsRuntimeAbort(text)) return true;
  }
  return false;
}

fs::path defaultSteamPrefixURL() { return core::AppPaths::bottlesDir() / host::Preset::steamGateway().id; }

bool shouldAdviseNetworkEnvironment(bool connectivityFailureDetected,
                                    std::optional<steam::SteamLaunchActivitySource> /*lastActivitySource*/) {
  return connectivityFailureDetected;
}

std::string connectivityAdvice() {
  return L10n::tr(
      "Steam could not reach its online services. This usually comes from the local network environment. Check your "
      "network connection, or try launching Steam again with a game network accelerator enabled.");
}

}  // namespace kelmar::diagnosticsources::SteamNetworkEnvironmentDetector
