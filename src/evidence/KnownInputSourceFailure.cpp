/*
 * Decides whether a recorded session shows one particular launch failure, and which such sessions
 * are worth a notice. The session-level checks in matches run first; then each record must pass
 * the same test of executable name, exit code, path and log excerpt, so a single differing record
 * rejects the session. advisorySessions applies matches to a list and drops sessions that a later
 * start of the app has overtaken.
 */
#include "evidence/KnownInputSourceFailure.h"

#include <algorithm>
#include <string>

#include "base/Text.h"
#include "history/LocalCompatibilityRunSessionVerdicts.h"

namespace kelmar::evidence::KnownInputSourceFailure {

namespace {

namespace Verdicts = history::LocalCompatibilityRunSessionVerdicts;

constexpr std::string_view kExpectedException = "user_callback_handler ignoring exception c0000005";
constexpr std::string_view kAllowedException = "virtual_setup_exception stack overflow";

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The constants are lower case, so each line is lowercased before the comparison. One foreign
// ":err:" line vetoes the excerpt even after the expected line was found. The allowed exception is
// merely tolerated: alone, or with an empty excerpt, the result is false.
bool excerptMatches(const std::vector<std::string>& excerpt) {
  bool expected = false;
  for (const auto& raw : excerpt) {
    const std::string line = Text::lowercased(raw);
    if (line.rfind("wine: unhandled page fault", 0) == 0) return false;
    if (contains(line, ":err:") && !contains(line, kExpectedException) && !contains(line, kAllowedException)) return false;
    if (contains(line, kExpectedException)) expected = true;
  }
  return expected;
}

bool recordMatches(const history::LocalCompatibilityRunRecord& record) {
  if (Text::lowercased(record.executableName) != "game.exe") return false;
  if (record.exitCode == 0) return false;
  std::string path = record.executablePath;
  std::replace(path.begin(), path.end(), '\\', '/');
  path = Text::lowercased(path);
  const std::string suffix = "/game.exe";
  // The size test must precede compare, because the unsigned subtraction would wrap on a shorter
  // path.
  if (!contains(path, "/steamapps/common/") || path.size() < suffix.size() ||
      path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  return record.logEvidence && excerptMatches(record.logEvidence->excerpt);
}

}  // namespace

bool matches(const history::LocalCompatibilityRunSession& session) {
  if (session.steamAppID != kSteamAppID || !Verdicts::hasFailure(session) || !session.endedAt) return false;
  if (Verdicts::windowVerdict(session) != history::LocalCompatibilitySessionWindowVerdict::noWindow) return false;
  if (Verdicts::backendInitializationFailed(session)) return false;
  // all_of is true for an empty range, so a session without records has to be excluded separately.
  return !session.records.empty() && std::all_of(session.records.begin(), session.records.end(), recordMatches);
}

std::vector<history::LocalCompatibilityRunSession> advisorySessions(
    const std::vector<history::LocalCompatibilityRunSession>& sessions) {
  std::vector<history::LocalCompatibilityRunSession> due;
  for (const auto& session : sessions) {
    if (!matches(session)) continue;
    const bool superseded = std::any_of(sessions.begin(), sessions.end(), [&](const auto& other) {
      return other.steamAppID == kSteamAppID && other.startedAt > session.startedAt;
    });
    if (!superseded) due.push_back(session);
  }
  return due;
}

}  // namespace kelmar::evidence::KnownInputSourceFailure
