/*
 * Turns launch records into JSON and back, and keeps them in one file through load, change and
 * save cycles. Single-record changes go through `writeSnapshot`, which also sorts and caps the
 * list; whole-list changes go through `commitAll`, which stores what its callback returns. Both
 * hold the same mutex from load to save, while plain reads take no lock. Decoding is all or
 * nothing: one record that throws makes `load` answer nothing, and the writers then stop before
 * they touch the file.
 */
#include "launch/journal/LaunchSnapshot.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "core/KelmarLog.h"

namespace kelmar::launch {

namespace {

using json = nlohmann::json;

// Exact, case-sensitive lookup from stored text to value. Answering nothing instead of throwing
// lets the caller decide: most fields reject an unknown text, cleanup falls back to pending.
template <class Enum, std::size_t N>
std::optional<Enum> snapshotEnumFromRaw(const std::pair<Enum, std::string_view> (&table)[N], std::string_view text) {
  for (const auto& [value, raw] : table) {
    if (raw == text) return value;
  }
  return std::nullopt;
}

// A value without a row in its table comes back as empty text. Add a row together with each new
// enumerator, since an empty stage or outcome would be written out and then refused on the next
// read.
template <class Enum, std::size_t N>
std::string_view snapshotEnumRaw(const std::pair<Enum, std::string_view> (&table)[N], Enum value) {
  for (const auto& [candidate, raw] : table) {
    if (candidate == value) return raw;
  }
  return {};
}

// These texts are the file format, used for both writing and reading. Changing a stage, outcome or
// profile source text makes files that hold the old one undecodable as a whole; a changed cleanup
// text would silently read as pending.
constexpr std::pair<LaunchSnapshot::Stage, std::string_view> kStages[] = {
    {LaunchSnapshot::Stage::preparing, "preparing"},
    {LaunchSnapshot::Stage::waitingForWindow, "waiting_for_window"},
    {LaunchSnapshot::Stage::running, "running"},
    {LaunchSnapshot::Stage::finished, "finished"},
    {LaunchSnapshot::Stage::interrupted, "interrupted"}};
constexpr std::pair<LaunchSnapshot::Cleanup, std::string_view> kCleanups[] = {
    {LaunchSnapshot::Cleanup::pending, "pending"},
    {LaunchSnapshot::Cleanup::notApplied, "not_applied"},
    {LaunchSnapshot::Cleanup::committed, "committed"},
    {LaunchSnapshot::Cleanup::restored, "restored"},
    {LaunchSnapshot::Cleanup::failed, "failed"}};
constexpr std::pair<LaunchSnapshot::Outcome, std::string_view> kOutcomes[] = {
    {LaunchSnapshot::Outcome::ranWithWindow, "ran_with_window"},
    {LaunchSnapshot::Outcome::failed, "failed"},
    {LaunchSnapshot::Outcome::cancelled, "cancelled"}};
constexpr std::pair<LaunchProfileSource, std::string_view> kProfileSources[] = {{LaunchProfileSource::auto_, "auto"},
                                                                                 {LaunchProfileSource::user, "user"}};

// The strict form of the lookup: a value that is not text, or a text outside the table, throws.
// `what` only names the field in the message.
template <class Enum, std::size_t N>
Enum decodeSnapshotEnum(const std::pair<Enum, std::string_view> (&table)[N], const json& value, const char* what) {
  if (!value.is_string()) throw Json::DecodingError(std::string("expected a text for ") + what);
  auto found = snapshotEnumFromRaw(table, value.get_ref<const std::string&>());
  if (!found) throw Json::DecodingError(std::string("unknown ") + what + " \"" + value.get<std::string>() + "\"");
  return *found;
}

// The standard hyphenated form, upper-case as the platform writes it.
std::string decodeSnapshotUUID(const json& object) {
  const auto text = Json::required<std::string>(object, "id");
  // Of 36 characters, positions 8, 13, 18 and 23 must be dashes and the rest hex digits, giving
  // groups of 8-4-4-4-12. The loop stops at the first mismatch, and a wrong length skips it
  // altogether.
  bool valid = text.size() == 36;
  for (std::size_t i = 0; valid && i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    valid = dash ? text[i] == '-' : std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
  }
  if (!valid) throw Json::DecodingError("bad UUID \"" + text + "\"");
  // Ids are compared as plain strings in the store, so one letter case is needed for a stored
  // lower-case id to match. Callers must pass upper-case ids too, because the lookups do not
  // convert theirs.
  std::string upper = text;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  return upper;
}

// The fallback covers only a field for which `Json::optional` answers nothing; an exception it
// throws passes through and fails the record.
template <class T>
T valueOr(const json& object, const char* key, T fallback) {
  auto value = Json::optional<T>(object, key);
  return value ? std::move(*value) : std::move(fallback);
}

// The mutex is created on first use and is not recursive. The callbacks given to `update`, `open`,
// `commitAll` and `updateAll` run while it is held, so they must not call any of these again, nor
// `markInterruptedLaunches`. `load` and `save` do not take it, which is why they can be called
// under it.
std::mutex& snapshotMutationLock() {
  static std::mutex lock;
  return lock;
}

LaunchSnapshotStore::List sortedAndCapped(LaunchSnapshotStore::List list) {
  // Newest start first, so that cutting the tail drops the oldest launches. The sort is stable:
  // among equal starts the earlier list position wins, which favours the snapshot `writeSnapshot`
  // puts in front.
  std::stable_sort(list.begin(), list.end(),
                   [](const LaunchSnapshot& a, const LaunchSnapshot& b) { return a.startedAt > b.startedAt; });
  if (list.size() > LaunchSnapshotStore::maximumWrittenSnapshots) list.resize(LaunchSnapshotStore::maximumWrittenSnapshots);
  return list;
}

// The shared body of `update` and `open`; a null `create` means an unknown id is not inserted.
// `mutate` runs on a copy, for a found and a newly created snapshot alike, and the caller gets
// that copy back only once it is in the saved file.
std::optional<LaunchSnapshot> writeSnapshot(const std::string& id, const LaunchSnapshotStore::Path& url,
                                            LaunchSnapshotStore::Date now,
                                            const std::function<LaunchSnapshot()>* create,
                                            const std::function<void(LaunchSnapshot&)>& mutate) {
  std::lock_guard guard(snapshotMutationLock());
  auto loaded = LaunchSnapshotStore::load(url);
  if (!loaded) return std::nullopt;
  auto found = std::find_if(loaded->begin(), loaded->end(), [&](const LaunchSnapshot& s) { return s.id == id; });
  std::optional<LaunchSnapshot> changed;
  if (found != loaded->end()) {
    changed = *found;
  } else if (create && *create) {
    changed = (*create)();
  }
  if (!changed) return std::nullopt;
  mutate(*changed);
  LaunchSnapshotStore::List list;
  list.reserve(loaded->size() + 1);
  // The changed snapshot goes first and every stored entry with the requested id is skipped, so
  // duplicates collapse into one. If an id is stored twice, the first copy is the one that was
  // changed.
  list.push_back(*changed);
  for (auto& snapshot : *loaded) {
    if (snapshot.id != id) list.push_back(std::move(snapshot));
  }
  list = sortedAndCapped(std::move(list));
  // The changed snapshot may be older than the 50 that are kept: it is then not in the
  // file, and answering it would report a snapshot as stored that no reader will find.
  const bool kept = std::any_of(list.begin(), list.end(), [&](const LaunchSnapshot& s) { return s.id == changed->id; });
  if (!kept) {
    core::KelmarLog::notice("Save launch snapshots", "launch " + changed->id + " is older than the " +
                                                         std::to_string(LaunchSnapshotStore::maximumWrittenSnapshots) +
                                                         " newest launches kept and was not stored");
  }
  // The save happens even when the changed snapshot was cut. With 50 newer launches stored,
  // opening an older one makes 51, the cut removes it again, and the 50 others are written while
  // the caller gets nothing.
  if (!LaunchSnapshotStore::save(list, url, now)) return std::nullopt;
  if (!kept) return std::nullopt;
  return changed;
}

}  // namespace

std::string_view rawValue(LaunchProfileSource source) { return snapshotEnumRaw(kProfileSources, source); }
std::string_view rawValue(LaunchSnapshot::Stage stage) { return snapshotEnumRaw(kStages, stage); }
std::string_view rawValue(LaunchSnapshot::Cleanup cleanup) { return snapshotEnumRaw(kCleanups, cleanup); }
std::string_view rawValue(LaunchSnapshot::Outcome outcome) { return snapshotEnumRaw(kOutcomes, outcome); }

void to_json(nlohmann::json& out, LaunchProfileSource source) { out = std::string(rawValue(source)); }
void from_json(const nlohmann::json& in, LaunchProfileSource& source) {
  source = decodeSnapshotEnum(kProfileSources, in, "launch profile source");
}

std::vector<std::string> LaunchSnapshot::linkedSessionRunIDs() const {
  std::vector<std::string> ids;
  for (const auto& attempt : attempts) {
    if (attempt.steamSessionRunID) ids.push_back(*attempt.steamSessionRunID);
  }
  return ids;
}

// An archived environment settles the matter whatever the cleanup value says, so a pending or
// failed cleanup counts as resolved too.
bool LaunchSnapshot::isCleanupResolved() const { return isResolved(cleanup) || environmentArchivedAt.has_value(); }

void LaunchSnapshot::closeCurrentAttempt(Date at) {
  // An end that is already recorded is kept; only the last attempt is looked at, so earlier open
  // ones stay open.
  if (!attempts.empty() && !attempts.back().endedAt) attempts.back().endedAt = at;
}

void LaunchSnapshot::finish(Date at) {
  // Unlike the attempt's end, the launch's own end is overwritten on every call. A caller that
  // wants to keep an earlier end has to pass it in, as `markInterruptedLaunches` does.
  endedAt = at;
  closeCurrentAttempt(at);
}

void to_json(nlohmann::json& out, const LaunchAttempt& attempt) {
  out = json::object();
  out["backend"] = attempt.backend;
  out["startedAt"] = Json::encodeDateISO(attempt.startedAt);
  if (attempt.endedAt) out["endedAt"] = Json::encodeDateISO(*attempt.endedAt);
  Json::setOptional(out, "steamSessionRunID", attempt.steamSessionRunID);
  if (attempt.steamSessionStartedAt) out["steamSessionStartedAt"] = Json::encodeDateISO(*attempt.steamSessionStartedAt);
  Json::setOptional(out, "exitCode", attempt.exitCode);
}

void from_json(const nlohmann::json& in, LaunchAttempt& attempt) {
  attempt.backend = Json::required<GraphicsBackend>(in, "backend");
  attempt.startedAt = Json::requiredDateISO(in, "startedAt");
  attempt.endedAt = Json::optionalDateISO(in, "endedAt");
  attempt.steamSessionRunID = Json::optional<std::string>(in, "steamSessionRunID");
  attempt.steamSessionStartedAt = Json::optionalDateISO(in, "steamSessionStartedAt");
  attempt.exitCode = Json::optional<std::int32_t>(in, "exitCode");
}

void to_json(nlohmann::json& out, const LaunchSnapshot& s) {
  out = json::object();
  out["id"] = s.id;
  out["steamAppID"] = s.steamAppID;
  out["startedAt"] = Json::encodeDateISO(s.startedAt);
  out["stage"] = std::string(rawValue(s.stage));
  out["profileSource"] = s.profileSource;
  out["backend"] = s.backend;
  Json::setOptional(out, "fallbackBackend", s.fallbackBackend);
  out["fallbackUsed"] = s.fallbackUsed;
  out["componentIdentity"] = s.componentIdentity;
  out["observedProcessIDs"] = s.observedProcessIDs;
  if (s.firstWindowAt) out["firstWindowAt"] = Json::encodeDateISO(*s.firstWindowAt);
  if (s.endedAt) out["endedAt"] = Json::encodeDateISO(*s.endedAt);
  Json::setOptional(out, "exitCode", s.exitCode);
  if (s.outcome) out["outcome"] = std::string(rawValue(*s.outcome));
  Json::setOptional(out, "failureReason", s.failureReason);
  out["cleanup"] = std::string(rawValue(s.cleanup));
  if (s.environmentArchivedAt) out["environmentArchivedAt"] = Json::encodeDateISO(*s.environmentArchivedAt);
  out["profileSchemaVersion"] = s.profileSchemaVersion;
  Json::setOptional(out, "bindingDigest", s.bindingDigest);
  out["managedFiles"] = s.managedFiles;
  out["registryOverrideKeys"] = s.registryOverrideKeys;
  // Assigned before the loop so that a launch without overrides still stores an empty object.
  out["environmentOverrides"] = json::object();
  for (const auto& [key, value] : s.environmentOverrides) out["environmentOverrides"][key] = value;
  out["launchArguments"] = s.launchArguments;
  out["attempts"] = s.attempts;
}

void from_json(const nlohmann::json& in, LaunchSnapshot& s) {
  if (!in.is_object()) throw Json::DecodingError("expected a launch snapshot object");
  // Clears whatever the target held, so fields missing from the JSON end up at their defaults:
  // without a stage, for example, the launch reads as interrupted.
  s = LaunchSnapshot{};
  s.id = decodeSnapshotUUID(in);
  s.steamAppID = Json::required<std::uint64_t>(in, "steamAppID");
  s.startedAt = Json::requiredDateISO(in, "startedAt");
  // Missing and null both leave the default, but a present value must be a known text or the whole
  // record is refused.
  if (auto it = in.find("stage"); it != in.end() && !it->is_null()) s.stage = decodeSnapshotEnum(kStages, *it, "stage");
  s.profileSource = valueOr(in, "profileSource", LaunchProfileSource::auto_);
  s.backend = valueOr(in, "backend", GraphicsBackend::unknown);
  s.fallbackBackend = Json::optional<GraphicsBackend>(in, "fallbackBackend");
  s.fallbackUsed = valueOr(in, "fallbackUsed", false);
  s.componentIdentity = valueOr(in, "componentIdentity", std::vector<std::string>{});
  s.observedProcessIDs = valueOr(in, "observedProcessIDs", std::vector<std::int32_t>{});
  s.firstWindowAt = Json::optionalDateISO(in, "firstWindowAt");
  s.endedAt = Json::optionalDateISO(in, "endedAt");
  s.exitCode = Json::optional<std::int32_t>(in, "exitCode");
  if (auto it = in.find("outcome"); it != in.end() && !it->is_null()) s.outcome = decodeSnapshotEnum(kOutcomes, *it, "outcome");
  s.failureReason = Json::optional<std::string>(in, "failureReason");
  // A missing or unknown cleanup text is pending; "archived" is an older value that
  // stood for what environmentArchivedAt now says.
  const auto cleanupText = Json::optional<std::string>(in, "cleanup");
  s.cleanup = cleanupText ? snapshotEnumFromRaw(kCleanups, *cleanupText).value_or(LaunchSnapshot::Cleanup::pending)
                          : LaunchSnapshot::Cleanup::pending;
  s.environmentArchivedAt = Json::optionalDateISO(in, "environmentArchivedAt");
  // For a record with cleanup "archived", the lookup above has already given pending. The archive
  // date is then taken from the end of the launch, or from its start if no end is stored, which
  // makes `isCleanupResolved` true. An explicit archive date takes precedence.
  if (!s.environmentArchivedAt && cleanupText == "archived") s.environmentArchivedAt = s.endedAt.value_or(s.startedAt);
  s.profileSchemaVersion = valueOr<std::int64_t>(in, "profileSchemaVersion", 1);
  s.bindingDigest = Json::optional<std::string>(in, "bindingDigest");
  s.managedFiles = valueOr(in, "managedFiles", std::vector<std::string>{});
  s.registryOverrideKeys = valueOr(in, "registryOverrideKeys", std::vector<std::string>{});
  s.environmentOverrides = valueOr(in, "environmentOverrides", std::map<std::string, std::string>{});
  s.launchArguments = valueOr(in, "launchArguments", std::vector<std::string>{});
  s.attempts = valueOr(in, "attempts", std::vector<LaunchAttempt>{});
  // A record without attempts gets one built from the launch's own backend, dates and exit code,
  // so each decoded snapshot has at least one. The top-level session id is read only here and
  // `to_json` never writes it there; after the next save it lives in the attempt.
  if (s.attempts.empty()) {
    LaunchAttempt attempt;
    attempt.backend = s.backend;
    attempt.startedAt = s.startedAt;
    attempt.endedAt = s.endedAt;
    attempt.steamSessionRunID = Json::optional<std::string>(in, "steamSessionRunID");
    attempt.exitCode = s.exitCode;
    s.attempts.push_back(std::move(attempt));
  }
}

namespace LaunchSnapshotStore {

std::optional<List> load(const Path& url) {
  std::error_code error;
  // `exists` also answers false when the check itself fails. Taking that for a missing file would
  // give an empty list, and the next `open` could then replace the stored launches with a single
  // one.
  if (!std::filesystem::exists(url, error)) {
    if (error) return std::nullopt;
    return List{};
  }
  try {
    const auto document = Json::parse(AtomicFile::read(url));
    const auto version = Json::required<std::int64_t>(document, "schemaVersion");
    (void)Json::requiredDateISO(document, "updatedAt");
    auto snapshots = Json::required<List>(document, "snapshots");
    // Every lower version is accepted if its records decode, and the next save labels the file 2.
    // Refusing newer ones keeps the writers from overwriting a form they do not know.
    if (version >= 3) return std::nullopt;
    return snapshots;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool save(const List& snapshots, const Path& url, Date now) {
  try {
    // Lets the first save work before the folder exists. A failure here is caught below like a
    // failed write, so callers see only false.
    std::filesystem::create_directories(url.parent_path());
    json document = {{"schemaVersion", schemaVersion}, {"updatedAt", Json::encodeDateISO(now)}, {"snapshots", snapshots}};
    AtomicFile::write(url, Json::write(document, {.style = Json::Style::pretty}));
    return true;
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Save launch snapshots", error);
    return false;
  }
}

std::optional<LaunchSnapshot> update(const std::string& id, const Path& url, Date now,
                                     const std::function<void(LaunchSnapshot&)>& mutate) {
  return writeSnapshot(id, url, now, nullptr, mutate);
}

std::optional<LaunchSnapshot> open(const std::string& id, const Path& url, Date now,
                                   const std::function<LaunchSnapshot()>& create,
                                   const std::function<void(LaunchSnapshot&)>& mutate) {
  // `create` is passed by address and is called only if the id is not found, under the lock, so
  // two simultaneous opens of one id cannot both insert it.
  return writeSnapshot(id, url, now, &create, mutate);
}

std::optional<List> commitAll(const Path& url, Date now, const std::function<void(const List&)>& beforeCommit,
                              const std::function<List(List)>& mutate) {
  std::lock_guard guard(snapshotMutationLock());
  auto loaded = load(url);
  if (!loaded) return std::nullopt;
  // `mutate` gets a copy, because the loaded list is still needed for the comparison below. No
  // sorting or cap is applied to the result.
  List changed = mutate(*loaded);
  // Runs before the comparison, so it is called for an unchanged list as well. An exception leaves
  // the function here, and the guard releases the lock.
  beforeCommit(changed);
  // An unchanged list counts as success but skips the write, which also leaves the file's
  // `updatedAt` as it was.
  if (changed == *loaded) return changed;
  if (!save(changed, url, now)) return std::nullopt;
  return changed;
}

bool updateAll(const Path& url, Date now, const std::function<List(List)>& mutate) {
  return commitAll(url, now, [](const List&) {}, mutate).has_value();
}

int markInterruptedLaunches(const Path& url, Date now) {
  int count = 0;
  const bool stored = updateAll(url, now, [&](List list) {
    for (auto& snapshot : list) {
      using Stage = LaunchSnapshot::Stage;
      if (snapshot.stage != Stage::preparing && snapshot.stage != Stage::waitingForWindow &&
          snapshot.stage != Stage::running) {
        continue;
      }
      ++count;
      snapshot.stage = Stage::interrupted;
      // An end already recorded is passed back in and so survives. A launch that ended at 12:00
      // but is still marked running keeps 12:00 when this runs at 15:00; one without an end gets
      // 15:00, as does its open last attempt.
      snapshot.finish(snapshot.endedAt.value_or(now));
    }
    return list;
  });
  // A failed save marked nothing.
  return stored ? count : 0;
}

std::map<std::string, LaunchSnapshot> linkedLaunchSnapshots(std::optional<std::uint64_t> steamAppID, const Path& url) {
  std::map<std::string, LaunchSnapshot> linked;
  const auto loaded = load(url);
  if (!loaded) return linked;
  // Contested ids are collected and erased after the loop. If launches A, B and C all claim one
  // session, erasing it at B would let C enter as its only owner. With an app ID given, only that
  // game's launches can contest each other.
  std::set<std::string> contested;
  for (const auto& snapshot : *loaded) {
    if (steamAppID && snapshot.steamAppID != *steamAppID) continue;
    for (const auto& runID : snapshot.linkedSessionRunIDs()) {
      auto [it, inserted] = linked.emplace(runID, snapshot);
      // `emplace` keeps the first claim. A repeat from the same snapshot id, such as two attempts
      // in one session, is no contest.
      if (!inserted && it->second.id != snapshot.id) contested.insert(runID);
    }
  }
  for (const auto& runID : contested) linked.erase(runID);
  return linked;
}

}  // namespace LaunchSnapshotStore

}  // namespace kelmar::launch
