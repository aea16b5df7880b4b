/*
 * Fills the plan store's table of services with calls into the real subsystems and uses that table
 * to reconcile the stored plans. The manifest entry goes through a process-wide memory keyed by
 * manifest path, which answers only while the file's stat and the caller's game fields both match
 * the remembered reading. Re-deriving plans builds a new table on each call and runs the store's
 * reconciliation with it while the run history's publication lock is held. Apart from that memory
 * and its mutex, nothing here keeps state between calls.
 */
#include "graphics/plans/services/GraphicsBackendPlanServices.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/FileState.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/KelmarLog.h"
#include "graphics/installers/WineMetalGLPrefix.h"
#include "graphics/plans/services/GraphicsBackendOutcomeBinding.h"
#include "graphics/plans/services/GraphicsBackendOutcomeRules.h"
#include "graphics/plans/UnityFallbackEvidence.h"
#include "history/LocalCompatibilityRunSessionGrouper.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "library/SteamLibraryInventory.h"

namespace kelmar::graphics::plans::GraphicsBackendPlanStore {

namespace {


// One remembered answer. The result depends on the file and on the fields the caller passed in, so
// a hit needs both `file` and `given` to match; `read` is then returned as it was.
struct ManifestReading {
  FileState file;
  library::SteamInstalledGame given;  // what refreshManifest read besides the file
  library::SteamInstalledGame read;
};

// The file clock moves in ticks: a write in the same tick as an earlier one need not
// change the times, so only a manifest unchanged for this long is answered from memory.
constexpr std::int64_t kSettledNanoseconds = 3'000'000'000;
// Bounds the memory: at 4096 entries the whole map is emptied before the next store, which costs
// rereading but never changes an answer.
constexpr std::size_t kReadingsKept = 4096;

// The game's own paths by their text: one spelled otherwise is only read again, and a
// text compare costs no walk over parts.
bool sameGiven(const library::SteamInstalledGame& a, const library::SteamInstalledGame& b) {
  // Two absent paths match, and an absent one never matches a present one. The dereference is
  // reached only when both hold a value.
  const auto same = [](const std::optional<std::filesystem::path>& x, const std::optional<std::filesystem::path>& y) {
    return x.has_value() == y.has_value() && (!x || x->native() == y->native());
  };
  return a.appID == b.appID && a.manifestURL.native() == b.manifestURL.native() &&
         a.libraryURL.native() == b.libraryURL.native() && a.artwork == b.artwork &&
         a.otherDriveInstall == b.otherDriveInstall && same(a.steamPrefixURL, b.steamPrefixURL);
}

}  // namespace

// The mutex covers only the map lookup and the map store, not the stat or the parsing, so a slow
// disk does not hold up other threads. Two threads that miss on the same manifest may both read
// it, and the later store replaces the earlier.
library::SteamInstalledGame settledManifest(const library::SteamInstalledGame& game) {
  static std::mutex lock;
  static auto* readings = new std::unordered_map<std::string, ManifestReading>;  // never destroyed: any thread may read
  // Taken before the reading so that it can be compared with the stat after it. Without a state
  // here the memory is neither consulted nor filled, and refreshManifest alone decides the
  // outcome.
  const auto before = regularFileState(game.manifestURL);
  if (before) {
    std::lock_guard guard(lock);
    const auto found = readings->find(game.manifestURL.native());
    if (found != readings->end() && found->second.file == *before && sameGiven(found->second.given, game))
      return found->second.read;
  }
  // If this throws, the exception reaches the caller and the memory stays as it was.
  auto read = library::SteamLibraryInventoryScanner::refreshManifest(game);
  // Both file times are measured against this moment: a manifest modified 2 s ago is returned but
  // not kept, one untouched for exactly 3 s is kept. A time in the future gives a negative age and
  // is not kept either.
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  // Kept only when the stat before the reading still holds after it and is settled.
  if (before && regularFileState(game.manifestURL) == before && now - before->modified >= kSettledNanoseconds &&
      now - before->changed >= kSettledNanoseconds) {
    std::lock_guard guard(lock);
    if (readings->size() >= kReadingsKept) readings->clear();
    library::SteamInstalledGame given = game;
    (*readings)[game.manifestURL.native()] = ManifestReading{*before, std::move(given), read};
  }
  return read;
}

// The entries capture nothing, so the table can be copied and outlive this call. Paths and records
// are looked up when an entry is called, not when the table is built.
Services standardServices() {
  Services s;
  s.refreshManifest = [](const library::SteamInstalledGame& game) { return settledManifest(game); };
  s.loadRunRecords = [](const Path& url) { return history::LocalCompatibilityStore::load(url); };
  s.applyOutcomes = [](const RunRecords& records, GraphicsBackendPlan& plan, const RunRecords& previous,
                       const std::optional<RecoveryAttempts>& attempts, const std::optional<WineMetalGLGlobalEra>& era) {
    // Absent attempts stay absent instead of becoming an empty list, so the outcome rules can tell
    // the two apart.
    std::optional<RecoveryAttemptList> decoded;
    if (attempts) decoded = decodeRecoveryAttempts(*attempts);
    GraphicsBackendPlanStore::applyOutcomes(records, plan, previous, decoded, era);
  };
  s.refreshUnityFallbackEvidence = [](GraphicsBackendPlan& plan) {
    GraphicsBackendPlanStore::refreshUnityFallbackEvidence(plan);
  };
  s.backendEvidence = [](const RunRecords& records, const GraphicsBackendPlan& plan) {
    return GraphicsBackendPlanStore::backendEvidence(records, plan);
  };
  s.sessions = [](const RunRecords& records) { return history::LocalCompatibilityRunSessionGrouper::sessions(records); };
  s.latestDecisiveOutcomeIsBuiltinSuccess = [](const std::vector<history::LocalCompatibilityRunSession>& sessions,
                                               const GraphicsBackendPlan& plan) {
    return GraphicsBackendPlanStore::latestDecisiveOutcomeIsBuiltinSuccess(sessions, plan);
  };
  s.globalEra = [](const Path& bottleURL) { return installers::WineMetalGLPrefix::globalEra(bottleURL); };
  s.loadRecoveryAttempts = [](const Path& url) { return GraphicsBackendPlanStore::loadRecoveryAttempts(url); };
  s.steamBottleURL = [] { return core::BottleManager::steamBottleURL(); };
  return s;
}

void rederivePlans(const Path& plansURL, const Path& wineMetalGLRecoveryURL) {
  try {
    // The records are loaded inside the lock, so the plans are reconciled with the history as it
    // stands while the lock is held.
    history::LocalCompatibilityStore::withPublicationLock([&] {
      const auto records = history::LocalCompatibilityStore::load(core::AppPaths::localCompatibilityResultsURL());
      reconcileRunOutcomes(records, {}, plansURL, wineMetalGLRecoveryURL, std::chrono::system_clock::now(),
                           standardServices());
    });
  } catch (const std::exception& error) {
    // A failure to lock, load or reconcile ends here; the caller learns of it only through the
    // log.
    core::KelmarLog::failure("Re-derive plans after WineMetalGL recovery", error);
  }
}

}  // namespace kelmar::graphics::plans::GraphicsBackendPlanStore
