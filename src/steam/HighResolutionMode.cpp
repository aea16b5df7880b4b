/*
 * Applies and undoes the two registry values of high-resolution mode, with a state file in the
 * prefix as its memory. reconcile() exports the keys, then applies, restores or merely notes what
 * it finds, and checks what it wrote by exporting again. The original values are saved before the
 * first write and dropped only once the registry matches them, so a step that was cut short can be
 * taken up by the next call. Questions about earlier runs are answered from the file's on/off
 * history, without reading the registry.
 */
#include "steam/HighResolutionMode.h"

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "core/BottleManager.h"
#include "core/WineRegistryFile.h"
#include "localization/L10n.h"
#include "platform/UserDefaults.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::steam::HighResolutionMode {

namespace fs = std::filesystem;
using core::RegistryKeySnapshot;

namespace {

// Any key other than the Mac driver's is taken for the desktop key, so only these two may be
// passed.
std::string wantedName(const std::string& keyPath) {
  return keyPath == kMacDriverKey ? kRetinaModeName : kLogPixelsName;
}

// Registry value names ignore case. Only A to Z are folded, independent of the locale.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::vector<RegistryKeySnapshot> capture(const ExportOperation& exportKey) {
  return core::WineRegistrySnapshot::capture(
      {kMacDriverKey, kDesktopKey},
      std::map<std::string, std::vector<std::string>>{{kMacDriverKey, {kRetinaModeName}}, {kDesktopKey, {kLogPixelsName}}},
      true, exportKey);
}

void write(const std::string& content, const ImportOperation& importContent) {
  if (importContent(content) != 0) throw Failure::verificationFailed();
}

// The history notes changes, not calls: on, on, off leaves two entries. Saving here also stores
// what the caller changed in the state beforehand, such as a dropped original.
void record(State& state, bool enabledNow, bool external, Date now, const Path& prefix) {
  state.external = external;
  state.applyFailedAt.reset();
  if (state.history.empty() || state.history.back().enabled != enabledNow) {
    state.history.push_back({now, enabledNow});
    // Drops the oldest entries, so the newest one stays at the back, where the callers look for
    // the last known mode.
    if (state.history.size() > kHistoryLimit)
      state.history.erase(state.history.begin(), state.history.end() - kHistoryLimit);
  }
  saveState(state, prefix);
}

// Called before the registry is written, so the owed restart is on file even if the write is cut
// short. Only recordServerRestarted clears it.
void oweRestart(State& state, const Path& prefix) {
  if (state.restartPending.value_or(false)) return;
  state.restartPending = true;
  saveState(state, prefix);
}

}  // namespace

// Optional fields are written only when set, so an absent one can be told from false or zero on
// reading.
nlohmann::json encodeState(const State& state) {
  nlohmann::json out = nlohmann::json::object();
  if (state.original) out["original"] = *state.original;
  nlohmann::json history = nlohmann::json::array();
  for (const auto& entry : state.history)
    history.push_back({{"at", Json::referenceSeconds(entry.at)}, {"enabled", entry.enabled}});
  out["history"] = history;
  out["external"] = state.external;
  if (state.applyFailedAt) out["applyFailedAt"] = Json::referenceSeconds(*state.applyFailedAt);
  if (state.restartPending) out["restartPending"] = *state.restartPending;
  return out;
}

// Throws on a malformed state instead of falling back to an empty one: reconcile would then take
// the values it had set itself for the originals.
State decodeState(const nlohmann::json& json) {
  if (!json.is_object()) throw Json::DecodingError("the high-resolution state is not an object");
  State state;
  if (json.contains("original") && !json["original"].is_null()) {
    if (!json["original"].is_array()) throw Json::DecodingError("bad value for \"original\"");
    std::vector<RegistryKeySnapshot> original;
    for (const auto& element : json["original"]) {
      RegistryKeySnapshot snapshot;
      core::from_json(element, snapshot);
      original.push_back(std::move(snapshot));
    }
    state.original = std::move(original);
  }
  const auto history = Json::required<nlohmann::json>(json, "history");
  if (!history.is_array()) throw Json::DecodingError("bad value for \"history\"");
  for (const auto& entry : history) {
    state.history.push_back({Json::fromReferenceSeconds(Json::required<double>(entry, "at")),
                             Json::required<bool>(entry, "enabled")});
  }
  state.external = Json::required<bool>(json, "external");
  if (auto at = Json::optional<double>(json, "applyFailedAt")) state.applyFailedAt = Json::fromReferenceSeconds(*at);
  state.restartPending = Json::optional<bool>(json, "restartPending");
  return state;
}

Failure::Failure(Case c) : Error(domain, static_cast<long>(c)), case_(c) {}
Failure Failure::verificationFailed() { return Failure(Case::verificationFailed); }
Failure Failure::restoreFailed() { return Failure(Case::restoreFailed); }

std::string Failure::description() const {
  if (case_ == Case::restoreFailed) {
    return L10n::tr(
        "Kelmar couldn't restore the display settings changed by high-resolution mode, so Steam didn't start. Turn "
        "high-resolution mode on again in Settings, then start Steam.");
  }
  // No text of its own: the step turns it into one of the outcomes above.
  return "verificationFailed";
}

// A preference that was never set counts as off.
bool isPreferred() { return platform::UserDefaults::standard().boolean(kPreferenceKey).value_or(false); }

Path stateURL(const Path& prefix) { return prefix / stateFilename; }

State loadState(const Path& prefix) {
  const Path file = stateURL(prefix);
  std::error_code error;
  // Only a file known to be absent gives the empty state. If the check itself fails, the read
  // below is still tried.
  if (!fs::exists(file, error) && !error) return State{};
  return decodeState(Json::parse(AtomicFile::read(file)));
}

void saveState(const State& state, const Path& prefix) {
  AtomicFile::write(stateURL(prefix), Json::write(encodeState(state)));
}

Path steamPrefixURL() { return core::BottleManager::steamBottleURL(); }

// Reduces snapshots to the two values that matter, under fixed names, so comparing tables ignores
// name case and other lines. A missing value has no entry; of several matching lines the last
// wins.
ValueTable values(const std::vector<RegistryKeySnapshot>& snapshots) {
  ValueTable table;
  for (const auto& snapshot : snapshots) {
    const std::string wanted = wantedName(snapshot.keyPath);
    if (!snapshot.valueLines) continue;
    for (const auto& line : *snapshot.valueLines) {
      auto value = core::WineRegistrySnapshot::valueOfLine(line);
      if (value && equalsIgnoringCase(value->first, wanted)) table[wanted] = value->second;
    }
  }
  return table;
}

// Compares the exported text: the quotes belong to the string, and 192 appears as hexadecimal c0
// (12 * 16).
bool isOurs(const std::vector<RegistryKeySnapshot>& snapshots) {
  const auto table = values(snapshots);
  auto retina = table.find(kRetinaModeName);
  auto pixels = table.find(kLogPixelsName);
  return retina != table.end() && retina->second == "\"y\"" && pixels != table.end() &&
         pixels->second == "dword:000000c0";
}

// Looser than isOurs, for values set by others: "yes", "True" and "1" count as on, while an
// unquoted dword does not.
bool retinaIsOn(const std::vector<RegistryKeySnapshot>& snapshots) {
  const auto table = values(snapshots);
  auto retina = table.find(kRetinaModeName);
  if (retina == table.end()) return false;
  const std::string& text = retina->second;
  return text.size() >= 2 && text[0] == '"' && std::string_view("yYtT1").find(text[1]) != std::string_view::npos;
}

// Must agree with isOurs; otherwise the check after the write fails each time.
std::string applyContent() {
  return core::WineRegistryFile::content({
      {kMacDriverKey, {core::WineRegistryValue(kRetinaModeName, "y")}},
      {kDesktopKey, {core::WineRegistryValue::dword(kLogPixelsName, 192)}},
  });
}

// In the result, the first value tells whether the mode is on afterwards, the second whether this
// call wrote to the registry.
Outcome reconcile(bool desired, const Path& prefix, Date now, const ExportOperation& exportKey,
                  const ImportOperation& importContent) {
  State state = loadState(prefix);
  // Nothing to undo and last known as off: answers without exporting the registry and clears only
  // an old failure mark.
  if (!desired && !state.original && (state.history.empty() || !state.history.back().enabled)) {
    if (state.applyFailedAt) {
      state.applyFailedAt.reset();
      saveState(state, prefix);
    }
    return {false, false};
  }

  const auto current = capture(exportKey);
  if (desired) {
    // Captured once and saved before the write. A later call must not replace it, since the
    // registry may hold our values by then.
    if (!state.original) {
      state.original = current;
      state.external = false;
      saveState(state, prefix);
    }
    // Values already in place, for instance after a call that was cut short between import and
    // record, need no write; only the state catches up.
    if (isOurs(current)) {
      record(state, true, false, now, prefix);
      return {true, false};
    }
    oweRestart(state, prefix);
    write(applyContent(), importContent);
    // The import's zero status is not enough; the values are read back.
    if (!isOurs(capture(exportKey))) throw Failure::verificationFailed();
    record(state, true, false, now, prefix);
    return {true, true};
  }

  // If the registry already holds the original values, there is nothing to restore. What is on now
  // then counts as external.
  if (state.original && values(current) == values(*state.original)) state.original.reset();
  if (!state.original) {
    const bool on = retinaIsOn(current);
    record(state, on, on, now, prefix);
    return {on, false};
  }

  oweRestart(state, prefix);
  // The original stays in the state until the read-back below matches, so a failure halfway is
  // retried by the next call.
  for (const auto& snapshot : *state.original) {
    const std::vector<std::string> names{wantedName(snapshot.keyPath)};
    write(core::WineRegistryFile::restoreValuesContent(snapshot.restoreKey(), names), importContent);
  }
  const auto restored = capture(exportKey);
  if (values(restored) != values(*state.original)) throw Failure::verificationFailed();
  state.original.reset();
  // The user's own settings may have had retina on, so a request for off can still end as on and
  // external.
  const bool on = retinaIsOn(restored);
  record(state, on, on, now, prefix);
  return {on, true};
}

// Runs when something has already failed, so its own errors are swallowed. An unreadable state
// file is left untouched.
void recordApplyFailure(const Path& prefix, Date at) noexcept {
  try {
    State state = loadState(prefix);
    state.applyFailedAt = at;
    saveState(state, prefix);
  } catch (...) {
  }
}

void recordServerRestarted(const Path& prefix) {
  std::error_code error;
  if (!fs::exists(stateURL(prefix), error)) return;
  State state = loadState(prefix);
  if (!state.restartPending) return;
  state.restartPending.reset();
  saveState(state, prefix);
}

// Leans towards true when in doubt: with an unreadable state, or with an original not yet
// restored, the registry may still hold our values.
bool lastEnabled(const Path& prefix) {
  State state;
  try {
    state = loadState(prefix);
  } catch (...) {
    return true;
  }
  if (state.original) return true;
  return !state.history.empty() && state.history.back().enabled;
}

bool lastEnabledInSteamPrefix() { return lastEnabled(steamPrefixURL()); }

// No value means the state could not be read; an empty list means nothing was recorded.
std::optional<std::vector<State::Entry>> historyInSteamPrefix() {
  try {
    return loadState(steamPrefixURL()).history;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<bool> recordedInSteamPrefix() {
  auto history = historyInSteamPrefix();
  if (!history || history->empty()) return std::nullopt;
  return history->back().enabled;
}

// Finds the newest entry not later than the given time, without relying on order; for equal times
// the later entry in the list wins. With on at 10 and off at 20, 15 gives on, 20 gives off and 5
// gives nothing.
std::optional<bool> enabled(Date at, const std::vector<State::Entry>& history) {
  std::optional<bool> answer;
  std::optional<Date> newest;
  for (const auto& entry : history) {
    if (entry.at <= at && (!newest || entry.at >= *newest)) {
      newest = entry.at;
      answer = entry.enabled;
    }
  }
  return answer;
}

core::HighResolutionRunMode runMode(Date at, const std::optional<std::vector<State::Entry>>& history) {
  if (!history) return core::HighResolutionRunMode::unknown;
  // A readable history with no entry that early means off, not unknown.
  return enabled(at, *history).value_or(false) ? core::HighResolutionRunMode::on : core::HighResolutionRunMode::off;
}

}  // namespace kelmar::steam::HighResolutionMode
