/*
 * Merges new engine-log observations into the stored document, binding them to backend plans on
 * the way. refresh() and refreshD3D12() hold writeLock() across load, merge and save, so neither
 * can lose the other's changes. load() takes that lock only when the document fails to decode, and
 * save() does not take it at all, so a caller that changes the document itself must hold it. Plans
 * come from the caller or from the installed loader, which has a separate mutex.
 */
#include "library/ObservedBackendStore.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "core/KelmarLog.h"

namespace kelmar::library::ObservedBackendStore {
namespace fs = std::filesystem;

namespace {

// Separate from writeLock(), which the refreshes already hold when they reach plansOrStored() and
// which cannot be taken twice.
std::mutex& planLoaderMutex() {
  static std::mutex mutex;
  return mutex;
}
PlanLoader& planLoaderSlot() {
  static PlanLoader& loader = *new PlanLoader();
  return loader;
}

// A list given by the caller wins even when it is empty; only an absent one asks the loader.
std::vector<ObservedPlanScope> plansOrStored(const std::optional<std::vector<ObservedPlanScope>>& plans) {
  if (plans) return *plans;
  PlanLoader loader;
  {
    // The loader is copied under the mutex and called after its release, so a slow loader does not
    // hold up setPlanLoader().
    std::lock_guard lock(planLoaderMutex());
    loader = planLoaderSlot();
  }
  if (!loader) return {};
  return loader().value_or(std::vector<ObservedPlanScope>{});
}

// Saves and logs a failure instead of dropping it silently: the refreshed records are
// still returned, and the next refresh writes them again.
void saveLogging(const Records& records, const fs::path& url, Date now) {
  try {
    save(records, url, now);
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Saving observed graphics backends", error);
  }
}

}  // namespace

std::mutex& writeLock() {
  static std::mutex lock;
  return lock;
}

void setPlanLoader(PlanLoader loader) {
  std::lock_guard lock(planLoaderMutex());
  planLoaderSlot() = std::move(loader);
}

bool sameSecond(Date a, Date b) { return wholeUnixSeconds(a) == wholeUnixSeconds(b); }

namespace {

bool fileExists(const fs::path& url) {
  std::error_code ec;
  // symlink_status() does not follow links, so a dangling link counts as present and goes on to
  // the read.
  return fs::exists(fs::symlink_status(url, ec));
}

// Moves an undecodable document aside, keeping its bytes, so that the next save does
// not replace what may still be recovered with less.
void setAside(const fs::path& url, const std::exception& error) {
  core::KelmarLog::failure("Reading observed graphics backends", error);
  // A failed move is only logged, so the caller still gets its empty result instead of an
  // exception.
  try {
    core::KelmarLog::notice("Set aside unreadable document", AtomicFile::setAside(url).string());
  } catch (const std::exception& failure) {
    core::KelmarLog::notice("Observed graphics backends", std::string("could not set aside: ") + failure.what());
  }
}

// The records of a document; a record that does not decode is skipped and logged.
Records decodeDocument(const std::string& bytes) {
  // An error in the document's own fields leaves this function and rejects the whole document,
  // while an error inside one record is caught in the loop below.
  const auto document = Json::parse(bytes);
  (void)Json::required<std::int64_t>(document, "schemaVersion");
  (void)Json::requiredDateISO(document, "updatedAt");
  if (!document.contains("records") || !document.at("records").is_array())
    throw Json::DecodingError("missing key \"records\"");
  Records records;
  std::size_t index = 0;
  for (const auto& item : document.at("records")) {
    try {
      auto record = decodeObservedBackendRecord(item);
      records.try_emplace(record.steamAppID, std::move(record));  // the first of an app ID wins
    } catch (const std::exception& error) {
      core::KelmarLog::notice("Reading observed graphics backends",
                              "skipping record " + std::to_string(index) + ": " + error.what());
    }
    // Counted outside the try block, so skipped records keep their place: if the first and third
    // are bad, the log names 0 and 2.
    ++index;
  }
  return records;
}

// holdingWriteLock must tell the truth about the calling thread. Passing false while holding the
// lock would make the retry below lock the same mutex twice.
Records loadDocument(const fs::path& url, bool holdingWriteLock) {
  if (!fileExists(url)) return {};
  try {
    return decodeDocument(AtomicFile::read(url));
  } catch (const Json::DecodingError& first) {
    // With the lock held, no refresh can have replaced the document since it was read, so a second
    // read would gain nothing.
    if (holdingWriteLock) {
      setAside(url, first);
      return {};
    }
    // Read again under the lock, so that a good document a refresh stored meanwhile
    // is never moved.
    std::lock_guard lock(writeLock());
    try {
      // Another thread may have moved the bad document aside while this one waited for the lock;
      // that reads as empty.
      if (!fileExists(url)) return {};
      return decodeDocument(AtomicFile::read(url));
    } catch (const Json::DecodingError& error) {
      setAside(url, error);
    } catch (const std::exception& error) {
      core::KelmarLog::failure("Reading observed graphics backends", error);
    }
    return {};
  } catch (const std::exception& error) {
    // Unreadable for now (permissions, a failing disk): read as empty, the file stays.
    core::KelmarLog::failure("Reading observed graphics backends", error);
    return {};
  }
}

}  // namespace

// Must not be called while holding writeLock(), because a document that does not decode makes it
// take that lock.
Records load(const fs::path& url) { return loadDocument(url, false); }

// The caller handles both exceptions and locking: the refreshes call it through saveLogging() with
// writeLock() held.
void save(const Records& records, const fs::path& url, Date now) {
  fs::create_directories(url.parent_path());
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [id, record] : records) list.push_back(encode(record));  // map order: ascending app ID
  nlohmann::json document = nlohmann::json::object();
  document["schemaVersion"] = kSchemaVersion;
  document["updatedAt"] = Json::encodeDateISO(now);
  document["records"] = std::move(list);
  AtomicFile::write(url, Json::write(document, {Json::Style::pretty}));
}

Records refresh(const std::vector<SteamInstalledGame>& inventory,
                const std::optional<std::vector<ObservedPlanScope>>& plans, const fs::path& storeURL, Date now) {
  std::lock_guard lock(writeLock());
  Records merged = loadDocument(storeURL, true);
  // The loader runs with writeLock() held, so it must not call back into a refresh.
  const std::vector<ObservedPlanScope> knownPlans = plansOrStored(plans);
  std::map<std::uint64_t, const ObservedPlanScope*> planByID;
  // The map points into knownPlans, which must stay unchanged while it is used. When plans share
  // an app ID, the first one counts.
  for (const auto& plan : knownPlans) planByID.try_emplace(plan.steamAppID, &plan);
  std::map<std::uint64_t, const SteamInstalledGame*> gameByID;
  for (const auto& game : inventory) gameByID.try_emplace(game.appID, &game);

  for (const auto& [id, observed] : SteamGameBackendObserver::observe(inventory, now)) {
    // Against an unambiguous D3D12 record from 100.2 s, an ambiguous one from 100.7 s is skipped
    // because both fall in second 100; from 101.0 s it would replace the stored one. Equal or
    // older times keep the stored record in any case.
    const auto stored = merged.find(id);
    if (stored != merged.end()) {
      const auto& old = stored->second;
      if (old.observedAt >= observed.observedAt) continue;
      // An unambiguous D3D12 record is not displaced by a weaker one from the same second.
      if (old.api == ObservedGraphicsAPI::direct3D12 && old.hasUnambiguousInstallSource == true &&
          observed.hasUnambiguousInstallSource != true && sameSecond(old.observedAt, observed.observedAt))
        continue;
    }
    // Without both a plan and an inventory entry for the app, the observation is stored as it
    // came, not bound to a plan.
    ObservedBackendRecord record = observed;
    const auto plan = planByID.find(id);
    const auto game = gameByID.find(id);
    if (plan != planByID.end() && game != gameByID.end()) record = observed.binding(*game->second, *plan->second);
    merged.insert_or_assign(id, std::move(record));
  }
  // The document is written even if no record changed, which renews its updatedAt.
  saveLogging(merged, storeURL, now);
  return merged;
}

// Updates a single game, and only with an unambiguous D3D12 observation; anything else leaves the
// stored document as it was.
void refreshD3D12(const SteamInstalledGame& game, const std::vector<SteamInstalledGame>& library,
                  const std::vector<SteamGameBackendObserver::RunWindow>& runWindows,
                  const std::optional<std::vector<ObservedPlanScope>>& plans, const fs::path& storeURL, Date now) {
  std::lock_guard lock(writeLock());
  const auto observed = SteamGameBackendObserver::observeUnreal({game}, library, runWindows, now);
  const auto found = observed.find(game.appID);
  if (found == observed.end()) return;
  const ObservedBackendRecord& fresh = found->second;
  // Returning before the load means a weak observation costs no read or write of the store.
  if (fresh.api != ObservedGraphicsAPI::direct3D12 || fresh.hasUnambiguousInstallSource != true) return;
  Records merged = loadDocument(storeURL, true);
  if (const auto stored = merged.find(game.appID); stored != merged.end()) {
    const auto& old = stored->second;
    // This compares full precision, while the upgrade test compares seconds. An ambiguous record
    // from 100.8 s is therefore still replaced by a fresh one from 100.3 s. The flag must be
    // stored as false for that; an absent one does not qualify.
    const bool newer = old.observedAt < fresh.observedAt;
    // A same-second reported D3D12 record known to be ambiguous yields to this one.
    const bool upgrades = sameSecond(old.observedAt, fresh.observedAt) && old.api == ObservedGraphicsAPI::direct3D12 &&
                          old.declarationKind == EngineGraphicsDeclaration::Kind::reportedAPI &&
                          old.hasUnambiguousInstallSource == false;
    if (!newer && !upgrades) return;
  }
  const std::vector<ObservedPlanScope> knownPlans = plansOrStored(plans);
  const auto plan = std::find_if(knownPlans.begin(), knownPlans.end(),
                                 [&](const auto& p) { return p.steamAppID == game.appID; });
  // Without a plan for the game the observation is stored unbound; binding() also returns it
  // unchanged when the plan's scope does not hold.
  merged.insert_or_assign(game.appID, plan == knownPlans.end() ? fresh : fresh.binding(game, *plan));
  saveLogging(merged, storeURL, now);
}

}  // namespace kelmar::library::ObservedBackendStore
