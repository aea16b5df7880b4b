/*
 * Keeps a history of mode changes per prefix in a JSON file and answers from it which mode holds
 * now or held at a past moment. Readers share loadState, which throws on a damaged file, and each
 * picks its own fallback for that case. prepareSession adds to the history: it loads, compares,
 * ends the server if one may run, then appends and saves. A separate part compares the runtime's
 * patch set with a minimum.
 */
#include "core/MSyncMode.h"

#include <cerrno>
#include <charconv>
#include <system_error>

#include "async/Cancellation.h"
#include "core/AppPaths.h"
#include "base/AtomicFile.h"
#include "base/Json.h"
#include "core/KelmarLog.h"
#include "core/WineError.h"
#include "core/BottleManager.h"
#include "localization/L10n.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::core::MSyncMode {

namespace fs = std::filesystem;

namespace {
constexpr const char* kFailureDomain = "Kelmar.MSyncMode.Failure";
constexpr double kReferenceOffset = 978307200.0;  // 2001-01-01 in Unix seconds
// 0001-01-01T00:00:00Z in seconds since 2001-01-01.
constexpr double kDistantPastReferenceSeconds = -63114076800.0;

// The file counts from 2001 while Instant counts from 1970, so Unix second 978307201 is stored as
// 1.0. fromReferenceSeconds must stay the exact inverse, or times would shift with each load and
// save.
double referenceSeconds(Instant instant) { return instant.time_since_epoch().count() - kReferenceOffset; }
Instant fromReferenceSeconds(double seconds) {
  return Instant(std::chrono::duration<double>(seconds + kReferenceOffset));
}
}  // namespace

Instant distantPast() { return fromReferenceSeconds(kDistantPastReferenceSeconds); }

nlohmann::json encodeState(const State& state) {
  nlohmann::json history = nlohmann::json::array();
  for (const auto& entry : state.history) {
    nlohmann::json object{{"at", referenceSeconds(entry.at)}};
    Json::setOptional(object, "enabled", entry.enabled);
    history.push_back(std::move(object));
  }
  return nlohmann::json{{"history", std::move(history)}};
}

State decodeState(const nlohmann::json& json) {
  if (!json.is_object()) throw Json::DecodingError("MSync state is not an object");
  auto history = json.find("history");
  if (history == json.end() || !history->is_array()) throw Json::DecodingError("MSync state lacks \"history\"");
  State state;
  for (const auto& object : *history) {
    // An entry that is not an object gets its own end() as a placeholder. The test below checks
    // is_object first, so `at` is not dereferenced in that case.
    auto at = object.is_object() ? object.find("at") : object.end();
    if (!object.is_object() || at == object.end() || !at->is_number())
      throw Json::DecodingError("MSync history entry lacks \"at\"");
    state.history.push_back({fromReferenceSeconds(at->get<double>()), Json::optional<bool>(object, "enabled")});
  }
  return state;
}

Failure::Failure(Case c) : Error(kFailureDomain, static_cast<long>(c)), case_(c) {}

Failure Failure::serverStillRunning() { return Failure(Case::serverStillRunning); }

std::string Failure::description() const {
  return L10n::tr(
      "Kelmar couldn't stop the previous Steam session to change MSync mode, so Steam didn't start. Quit Kelmar, "
      "open it again, then start Steam.");
}

bool isPreferred() { return platform::UserDefaults::standard().boolean(kPreferenceKey).value_or(false); }

Path stateURL(const Path& prefix) { return prefix / ".kelmar-msync.json"; }

State loadState(const Path& prefix) {
  const Path file = stateURL(prefix);
  std::error_code ec;
  const auto status = fs::symlink_status(file, ec);
  // Only a confirmed absence gives an empty history, which readers take as off. Any other status
  // goes on to the read, so a dangling link or an inaccessible file is not mistaken for a prefix
  // that never changed mode.
  if (status.type() == fs::file_type::not_found) return State{};
  return decodeState(Json::parse(AtomicFile::read(file)));
}

void saveState(const State& state, const Path& prefix) {
  AtomicFile::write(stateURL(prefix), Json::write(encodeState(state), {Json::Style::compact, false}));
}

std::optional<bool> sessionEnabled(const Path& prefix) {
  try {
    const State state = loadState(prefix);
    if (state.history.empty()) return false;
    return state.history.back().enabled.value_or(false);
  } catch (...) {
    return std::nullopt;
  }
}

std::string environmentValue(const std::filesystem::path& prefix) {
  return sessionEnabled(prefix).value_or(false) ? "1" : "0";
}

Path steamPrefixURL() { return BottleManager::steamBottleURL(); }

std::optional<bool> recordedInSteamPrefix() { return sessionEnabled(steamPrefixURL()); }

// The fallback is the opposite of environmentValue's: an unreadable state gives true here but "0"
// there. An empty history means off in both.
bool lastEnabledInSteamPrefix() { return sessionEnabled(steamPrefixURL()).value_or(true); }

std::optional<std::vector<State::Entry>> historyInSteamPrefix() {
  try {
    return loadState(steamPrefixURL()).history;
  } catch (...) {
    return std::nullopt;
  }
}

HighResolutionRunMode runMode(Instant moment, const std::optional<std::vector<State::Entry>>& entries) {
  if (!entries) return HighResolutionRunMode::unknown;
  // Searches from the newest entry back, so the first one not later than `moment` decides. With on
  // at 100 and off at 200, moment 150 gives on, 200 gives off, and 50 falls through to the final
  // off.
  for (auto entry = entries->rbegin(); entry != entries->rend(); ++entry) {
    if (entry->at <= moment) {
      if (!entry->enabled) return HighResolutionRunMode::unknown;
      return *entry->enabled ? HighResolutionRunMode::on : HighResolutionRunMode::off;
    }
  }
  return HighResolutionRunMode::off;
}

bool runtimeHasFixes(const Path& rootURL) {
  try {
    // With exceptions turned off, malformed JSON yields a discarded value, which fails the
    // is_object test. The catch below covers a failed read.
    const auto manifest = nlohmann::json::parse(AtomicFile::read(rootURL / "manifest.json"), nullptr, false);
    if (!manifest.is_object()) return false;
    auto patchSet = manifest.find("winePatchSet");
    if (patchSet == manifest.end() || !patchSet->is_object()) return false;
    auto id = patchSet->find("id");
    if (id == patchSet->end() || !id->is_string()) return false;
    return patchSetIsAtLeast(id->get<std::string>(), kMinimumPatchSet);
  } catch (...) {
    return false;
  }
}

namespace {
struct SplitPatchSet {
  std::string base;
  int64_t number;
};

// "<base>.<decimal>" split at the last dot; the number may carry one leading sign.
std::optional<SplitPatchSet> split(const std::string& identifier) {
  // "cx26.3-wine11.0-kelmar.25" splits into base "cx26.3-wine11.0-kelmar" and number 25; the
  // earlier dots stay in the base.
  const auto dot = identifier.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  std::string digits = identifier.substr(dot + 1);
  if (digits.empty()) return std::nullopt;
  const char* first = digits.data();
  const char* last = digits.data() + digits.size();
  bool negative = false;
  // from_chars takes no sign for an unsigned value, so one is removed by hand and a second, as in
  // "+-5", makes the parse fail.
  if (*first == '+' || *first == '-') {
    negative = *first == '-';
    ++first;
  }
  if (first == last) return std::nullopt;
  // Parsed without its sign so that the minimum value stays within range.
  uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(first, last, magnitude);
  // Refuses trailing text such as "25a" as well as a magnitude too large for 64 bits.
  if (error != std::errc() || end != last) return std::nullopt;
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(INT64_MAX);
  // The negative range reaches one further than the positive: 9223372036854775808 is accepted only
  // with a minus sign.
  if (negative ? magnitude > kMaxPositive + 1 : magnitude > kMaxPositive) return std::nullopt;
  // Negating while unsigned wraps instead of overflowing: 5 becomes 2^64 - 5, which converts to
  // -5. This also works for the minimum value, whose magnitude has no positive int64_t.
  const int64_t number = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return SplitPatchSet{identifier.substr(0, dot), number};
}
}  // namespace

bool patchSetIsAtLeast(const std::string& identifier, const std::string& minimum) {
  const auto own = split(identifier);
  const auto least = split(minimum);
  if (!own || !least || own->base != least->base) return false;
  // Compares as numbers, not text, so with the same base 100 passes a minimum of 25 and 9 does
  // not.
  return own->number >= least->number;
}

void prepareSession(bool desired, const Path& prefix, bool serverMayRun, Instant now,
                    const std::function<void(std::stop_token)>& stopServer, std::stop_token stop) {
  std::optional<State> loaded;
  try {
    loaded = loadState(prefix);
  } catch (...) {
    loaded.reset();  // unknown history: the change always goes ahead
  }
  if (loaded) {
    // No history and an unknown last mode both count as off. Asking for off on a new prefix
    // therefore returns here, without ending the server or creating a file.
    const bool current = loaded->history.empty() ? false : loaded->history.back().enabled.value_or(false);
    if (current == desired) return;
  }

  if (serverMayRun) {
    try {
      stopServer(stop);
    } catch (const WineError& error) {
      // Only a failed server stop is translated below; the bare throw passes other errors on with
      // their type intact.
      if (error.kase() != WineError::Case::serverStopFailed) throw;
      // Checked before the failure is reported, so a cancelled start is not logged or shown as a
      // server that refused to end.
      if (stop.stop_requested()) throw CancellationError();
      platform::SystemLog::write(
          platform::SystemLog::Level::notice, KelmarLog::subsystem(), "default",
          "Kelmar could not end the wineserver before changing MSync mode, exit code: " + std::to_string(error.status()));
      throw Failure::serverStillRunning();
    }
  }

  State next;
  if (loaded) {
    next = std::move(*loaded);
  } else {
    // Stands in for the lost history. Since it lies before any real run, runMode answers unknown
    // for moments before `now`, where a list holding only the new entry would answer off.
    next.history.push_back({distantPast(), std::nullopt});
  }
  next.history.push_back({now, desired});
  if (next.history.size() > kHistoryLimit) {
    // Drops from the front, where the oldest entries are: with 201 entries, one goes and the
    // newest 200 remain.
    next.history.erase(next.history.begin(), next.history.end() - static_cast<ptrdiff_t>(kHistoryLimit));
  }
  saveState(next, prefix);
}

}  // namespace kelmar::core::MSyncMode
