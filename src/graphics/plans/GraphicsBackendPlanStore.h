#pragma once
// The plan store: the plans and launches documents, the recommendation, the user's
// per-game settings, and the merge that lets writers computing from an earlier copy
// store their plans without undoing what another writer stored meanwhile.
//
// Every read-modify-write of backend-plans.json holds `mutationLock()` from its load to
// the end of its save. The lock is not re-entrant; the run history's publication lock
// is always taken before it, never after.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Error.h"
#include "graphics/plans/GraphicsBackendLaunchRecord.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "library/SteamLibraryInventory.h"

namespace kelmar::graphics::plans::GraphicsBackendPlanStore {

using Path = std::filesystem::path;
using Plans = std::vector<GraphicsBackendPlan>;
using RunRecords = std::vector<history::LocalCompatibilityRunRecord>;

// A write refused because the game's identity or outcome mode moved on disk.
class MutationError : public Error {
 public:
  enum class Code : long { supersededEnvironment = 0 };
  explicit MutationError(Code code = Code::supersededEnvironment);
  Code mutationCode() const { return code_; }
  std::string description() const override;

 private:
  Code code_;
};

// ---- the lock

std::mutex& mutationLock();
// Whether the calling thread holds the mutation lock through withMutationLock.
bool holdsMutationLock();

namespace detail {
struct MutationLockHolder {
  MutationLockHolder();
  ~MutationLockHolder();
  MutationLockHolder(const MutationLockHolder&) = delete;
  MutationLockHolder& operator=(const MutationLockHolder&) = delete;
};
}  // namespace detail

template <class Body>
auto withMutationLock(Body&& body) {
  detail::MutationLockHolder holder;
  return body();
}

// ---- documents

// backend-plans.json: a missing file gives no plans. The loaded plans are migrated in
// memory (mesaGL is no last-known-good backend; a recommendation of dxvk or mesaGL is
// computed afresh) and sorted by game name, localized and case-insensitive, stable.
// A file that does not decode is set aside beside itself with its bytes kept and
// handled as missing; a file that cannot be read throws. Takes no lock of its own
// beyond what setting a damaged file aside needs.
Plans load(const Path& url);
// What load gives, shared: while one stat shows the file as it was at an earlier load
// of this process, and it had not changed for a few seconds then, the same plans are
// handed out again without reading the file; any write or replacement since is seen.
std::shared_ptr<const Plans> loadShared(const Path& url);
// Files count as settled `sooner` before they would, as if the clock stood that much
// later; zero restores the rule. Lets a test see the kept plans without waiting.
void settleSoonerForTesting(std::chrono::nanoseconds sooner);
// Writes schema 3, `now`, and the plans sorted as load returns them, pretty-printed
// with sorted keys, atomically, creating the folder. Takes no lock. The version a save
// replaces is kept open and locked under a temporary's name beside the document until
// the next save of it writes over it (or the process exits).
void save(const Plans& plans, const Path& url, Date now);

// backend-launches.json, newest first; a missing or undecodable file as for load.
std::vector<GraphicsBackendLaunchRecord> loadLaunches(const Path& url);
// Puts the new records before the stored ones, sorts newest first (stable, so at equal
// times new records lead), keeps 500 and writes atomically. Records with equal ids are
// all kept. Nothing happens for no records, not even a read.
//
// Appends read, merge and rewrite the whole file, so they are serialised by one
// process-wide lock of their own. It is the innermost lock of the store: callers may
// hold the run history's publication lock and `mutationLock()` around an append, and
// nothing is locked while it is held.
void appendLaunchRecords(const std::vector<GraphicsBackendLaunchRecord>& records, const Path& url, Date now);
inline constexpr size_t kLaunchRecordLimit = 500;

// ---- recommendation

GraphicsBackend recommendation(const GraphicsBackendPlan& plan, Date now = std::chrono::system_clock::now());
std::string recommendationReason(const GraphicsBackendPlan& plan, Date now = std::chrono::system_clock::now());
GraphicsBackend stableFallback(const GraphicsBackendPlan& plan);
// A verified recipe's backend while it is unexpired (strictly after `now`), the game is
// not protected and that backend can serve the plan; DXVK never can.
std::optional<GraphicsBackend> recipeRecommendation(const GraphicsBackendPlan& plan, Date now);
bool backendIsAutomatic(const GraphicsBackendPlan& plan, Date now);
std::string protectedNoOverrideReason(const outcomes::AntiCheatReport& report);
// Stores recommendation and reason for `now`.
void refreshRecommendation(GraphicsBackendPlan& plan, Date now = std::chrono::system_clock::now());

void ensureDXVKState(GraphicsBackendPlan& plan);
bool scanIdentityMatches(const std::optional<GraphicsBackendPlan>& plan, const library::SteamInstalledGame& game);
bool scanIdentityMatches(const GraphicsBackendPlan& plan, const library::SteamInstalledGame& game);

// ---- per-game settings

// Under the lock: load, change the first plan of the app, stamp it, save. Without such
// a plan nothing is written.
void mutatePlan(std::uint64_t appID, const Path& storeURL, const std::function<void(GraphicsBackendPlan&)>& mutation);
void setBackendPreference(std::uint64_t appID, ForcedBackendPreference preference, bool releasingRecipe,
                          const Path& storeURL);
void setMetalFXPreference(std::uint64_t appID, bool enabled, const Path& storeURL);
// Stores the result of the last DLSS file scan; the recommendation does not depend on it.
void recordDLSSScan(std::uint64_t appID, const GraphicsBackendPlan::DLSSScan& scan, const Path& storeURL);

// ---- what the merge and the reconciliation call of neighbouring subsystems

// The manifest refresh, the run history, the outcome binding, the Unity evidence and
// the WineMetalGL facts belong to neighbouring subsystems, several of them built on
// this one; the store reaches them through these calls, so tests can replace any.
// `standardServices()` (graphics/plans/services/GraphicsBackendPlanServices.h, in the
// library above them all) holds the real ones.
struct WineMetalGLGlobalEra {
  Date start{};
  Date end{};
  bool operator==(const WineMetalGLGlobalEra&) const = default;
};
using RecoveryAttempts = std::vector<nlohmann::json>;

struct Services {
  std::function<library::SteamInstalledGame(const library::SteamInstalledGame&)> refreshManifest;
  std::function<RunRecords(const Path&)> loadRunRecords;
  std::function<void(const RunRecords&, GraphicsBackendPlan&, const RunRecords& previous,
                     const std::optional<RecoveryAttempts>&, const std::optional<WineMetalGLGlobalEra>&)>
      applyOutcomes;
  std::function<void(GraphicsBackendPlan&)> refreshUnityFallbackEvidence;
  std::function<RunRecords(const RunRecords&, const GraphicsBackendPlan&)> backendEvidence;
  std::function<std::vector<history::LocalCompatibilityRunSession>(const RunRecords&)> sessions;
  std::function<std::optional<bool>(const std::vector<history::LocalCompatibilityRunSession>&,
                                    const GraphicsBackendPlan&)>
      latestDecisiveOutcomeIsBuiltinSuccess;
  std::function<std::optional<WineMetalGLGlobalEra>(const Path& bottleURL)> globalEra;
  std::function<RecoveryAttempts(const Path&)> loadRecoveryAttempts;
  std::function<Path()> steamBottleURL;
};

// winemetalgl-recovery.json's attempts; a missing, unreadable or undecodable file
// gives none.
RecoveryAttempts loadRecoveryAttempts(const Path& url);

// ---- merge and persistence

GraphicsBackendPlan mergingConcurrentState(const GraphicsBackendPlan& proposed,
                                           const std::optional<GraphicsBackendPlan>& initial,
                                           const std::optional<GraphicsBackendPlan>& latest, Date now);
inline GraphicsBackendPlan mergingConcurrentState(const GraphicsBackendPlan& proposed,
                                                  const std::optional<GraphicsBackendPlan>& initial,
                                                  const std::optional<GraphicsBackendPlan>& latest) {
  return mergingConcurrentState(proposed, initial, latest, std::chrono::system_clock::now());
}

Plans persistMergingConcurrentState(const Plans& proposed, const std::map<std::uint64_t, GraphicsBackendPlan>& initial,
                                    bool preserveUnlistedPlans, const Path& storeURL, Date now,
                                    const std::vector<library::SteamInstalledGame>& inventory, const Path& recordsURL,
                                    const Services& services);
// The same with the initial plans by pointer, as loadShared hands them out: a stored
// plan that is the very one the caller started from needs no comparison. The proposed
// plans are taken over: a caller done with them moves them in.
Plans persistMergingConcurrentStateShared(Plans proposed,
                                          const std::map<std::uint64_t, const GraphicsBackendPlan*>& initial,
                                          bool preserveUnlistedPlans, const Path& storeURL, Date now,
                                          const std::vector<library::SteamInstalledGame>& inventory,
                                          const Path& recordsURL, const Services& services);

// ---- outcomes and launches

void reconcileRunOutcomes(const RunRecords& records, const RunRecords& previousRecords, const Path& storeURL,
                          const Path& wineMetalGLRecoveryURL, Date now, const Services& services);

std::optional<GraphicsBackendLaunchRecord> launchForRun(std::uint64_t appID, const std::string& executableName,
                                                        Date startedAt,
                                                        const std::vector<GraphicsBackendLaunchRecord>& launches);

std::vector<std::uint64_t> invalidateAntiCheatScans(const std::vector<std::string>& componentPaths,
                                                    const Path& storeURL);

}  // namespace kelmar::graphics::plans::GraphicsBackendPlanStore
