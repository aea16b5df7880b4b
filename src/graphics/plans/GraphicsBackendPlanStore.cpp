/*
 * Loads, saves and edits the stored graphics plans and launch records, and decides which backend
 * each plan recommends. Plan reads try an in-memory snapshot first, then the document cache; saves
 * write the whole document in name order. The operations that read, change and write plans run
 * under one process-wide mutation lock, and a thread-local flag tells the reader beneath them not
 * to take it again; launch records have a lock and flag of their own. Rebuilt plans are merged
 * from the proposal, the plan the caller started from and the plan stored now, and a conflict
 * raises MutationError before anything is written. The recommendation is a function of the plan
 * and a moment, so it is recomputed after changes to its inputs.
 */
#include "graphics/plans/GraphicsBackendPlanStore.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <future>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/AtomicFile.h"
#include "base/FileState.h"
#include "base/Json.h"
#include "base/Sha256.h"
#include "base/Text.h"
#include "core/BottleManager.h"
#include "core/KelmarLog.h"
#include "graphics/plans/GraphicsBackendPlansDocumentCache.h"
#include "graphics/plans/GraphicsBackendSessionOutcomes.h"
#include "library/SteamGameGraphicsAnalyzer.h"
#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::graphics::plans::GraphicsBackendPlanStore {

namespace fs = std::filesystem;
using json = nlohmann::json;

MutationError::MutationError(Code code)
    : Error("Kelmar.GraphicsBackendPlanStore.MutationError", static_cast<long>(code)), code_(code) {}

// The same text serves whatever the code is, and it is translated when asked for, not when the
// error is thrown.
std::string MutationError::description() const {
  return L10n::tr("The game changed while its graphics settings were being prepared. Try again.");
}

// ---- the lock

namespace {
// A std::mutex cannot be asked whether this thread holds it, and locking it twice on one thread is
// undefined, so each thread keeps its own note.
thread_local bool tHoldsMutationLock = false;
}

std::mutex& mutationLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: holders may run at exit
  return *lock;
}

bool holdsMutationLock() { return tHoldsMutationLock; }

// The flag rises after the lock is taken and falls before it is released, so it is true only while
// this thread really holds the lock. The mutex is not recursive: one thread must not build a
// second holder.
detail::MutationLockHolder::MutationLockHolder() {
  mutationLock().lock();
  tHoldsMutationLock = true;
}

detail::MutationLockHolder::~MutationLockHolder() {
  tHoldsMutationLock = false;
  mutationLock().unlock();
}

// ---- documents

namespace {

// Separate from the plans' lock, so adding a launch record does not wait for a merge of plans.
std::mutex& launchesLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

bool fileExists(const Path& url) {
  std::error_code ec;
  // Looks at the entry itself without following a link, so a link whose target is gone counts as
  // present and is not taken for an empty document.
  return fs::exists(fs::symlink_status(url, ec));
}

// Moves an undecodable document aside, keeping its bytes, so the next write starts
// from an empty document instead of failing until someone edits the file.
void setAside(const Path& url, const std::exception& error) {
  const Path target = AtomicFile::setAside(url);
  core::KelmarLog::failure("Read " + url.filename().string(), error);
  core::KelmarLog::notice("Set aside unreadable document", target.string());
}

// Reads and decodes a document. A document that does not decode is set aside under
// `lock`: when the caller already holds it, at once; otherwise the file is read again
// under the lock, and set aside only if it still does not decode, so a good document
// another writer stored meanwhile is never moved.
// `decode` takes the document's bytes.
template <class Decode>
auto readDocument(const Path& url, Decode decode, std::mutex& lock, bool callerHoldsLock)
    -> std::optional<decltype(decode(std::string()))> {
  if (!fileExists(url)) return std::nullopt;
  // Read outside the try: a file that cannot be read raises to the caller. Reported as absent, it
  // would look like an empty document and the next save would write over it.
  std::string bytes = AtomicFile::read(url);
  try {
    return decode(std::move(bytes));  // a large document is not copied on its way in
  } catch (const Json::DecodingError& first) {
    // The holder of the lock must not lock again, and no other writer that honours the lock can
    // have replaced the file meanwhile.
    if (callerHoldsLock) {
      setAside(url, first);
      return std::nullopt;
    }
    std::lock_guard guard(lock);
    // Another thread may have set the same document aside while this one waited for the lock.
    if (!fileExists(url)) return std::nullopt;
    std::string again = AtomicFile::read(url);
    try {
      return decode(std::move(again));
    } catch (const Json::DecodingError& error) {
      setAside(url, error);
      return std::nullopt;
    }
  }
}

// The order of a stable sort by game name, localized and case-insensitive. Plans are
// large; sorting their positions moves each of them once instead of many times.
std::vector<std::size_t> nameOrder(const Plans& plans) {
  // Entry i is the position in plans of the plan that comes i-th by name: for the names b, A, c
  // the result is 1, 0, 2. Plans with equal names keep their given order.
  std::vector<std::size_t> order(plans.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return library::localizedCaseInsensitiveLess(plans[a].gameName, plans[b].gameName);
  });
  return order;
}

void sortByName(Plans& plans) {
  const auto order = nameOrder(plans);
  Plans sorted;
  sorted.reserve(plans.size());
  // Each position occurs once in the order, so no plan is moved from twice.
  for (const std::size_t i : order) sorted.push_back(std::move(plans[i]));
  plans = std::move(sorted);
}

void createFolderOf(const Path& url) {
  // A bare file name has no parent and needs no folder. A folder that already exists is not an
  // error.
  if (url.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(url.parent_path(), ec);
    if (ec) throw PosixError(ec.value(), "create " + url.parent_path().string());
  }
}

void writeDocument(const Path& url, const std::string& bytes) {
  createFolderOf(url);
  AtomicFile::write(url, bytes);
}

void writeDocument(const Path& url, const json& document) {
  writeDocument(url, Json::write(document, {Json::Style::pretty, true}));
}

// The version of each plans document that its last save replaced, which the next save
// writes over: every per-game setting rewrites the whole document and flushes it, and a
// new file each time paid for fresh pages and block allocation, and for freeing the old
// file's at the rename, more than the encoding itself.
constexpr std::size_t kVersionsKept = 4;  // the application has one plans document; tests have many

AtomicFile::KeptVersions& keptVersions() {
  static auto* kept = new AtomicFile::KeptVersions(kVersionsKept);  // never destroyed: saves may run at exit
  return *kept;
}

// writeDocument for the plans document, over the version its last save replaced where
// no one else has that open.
void writePlansDocument(const Path& url, const std::string& bytes) {
  createFolderOf(url);
  keptVersions().write(url, bytes);
}

}  // namespace

namespace {

// Reads decode through the document cache: launch preparation reads the document it
// or the merge wrote just before, and those bytes are not parsed again. `timeDependent`
// tells whether a migrated plan's recommendation was computed for this moment.
Plans loadFromFile(const Path& url, bool& timeDependent) {
  // Set on entry because the caller reads the flag even when there is no document.
  timeDependent = false;
  const auto decode = [&](std::string bytes) { return GraphicsBackendPlansDocumentCache::decode(url, std::move(bytes)); };
  auto document = readDocument(url, decode, mutationLock(), holdsMutationLock());
  if (!document) return {};
  Plans plans = std::move(document->plans);
  for (auto& plan : plans) {
    // Must come before the recomputation below: stableFallback prefers the last known good backend
    // and could otherwise pick mesaGL again.
    if (plan.lastKnownGoodBackend == GraphicsBackend::mesaGL) plan.lastKnownGoodBackend.reset();
    // Plans stored with one of these two recommendations are decided afresh. This changes only the
    // loaded copy; the file keeps the old value until the next save.
    if (plan.recommendedBackend == GraphicsBackend::dxvk || plan.recommendedBackend == GraphicsBackend::mesaGL) {
      refreshRecommendation(plan);
      timeDependent = true;
    }
  }
  // sameAsStored relies on loaded plans being in name order.
  sortByName(plans);
  return plans;
}


// The plans of earlier loads, each with the state of its file before it was read. The
// file clock moves in ticks: a write in the same tick as an earlier one need not change
// the times, so only a document that had not changed for a few seconds when it was read
// is kept; a later write gives it times of its own.
class Snapshots {
 public:
  // Answers only when the file's state equals the one recorded with the plans; without a regular
  // file there is no state and so no hit. The shared pointer keeps the plans alive for the caller
  // even after the entry is dropped.
  std::shared_ptr<const Plans> find(const Path& url, const std::optional<FileState>& before) {
    if (!before) return nullptr;
    std::lock_guard guard(lock_);
    const auto found = kept_.find(url.native());
    return found != kept_.end() && found->second.file == *before ? found->second.plans : nullptr;
  }

  // Keeps `plans` when the state seen before reading them still holds and is settled.
  void offer(const Path& url, const std::optional<FileState>& before,
             const std::function<std::shared_ptr<const Plans>()>& plans) {
    // The test offset is added to the clock, which makes files look older than they are.
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count() +
                     sooner.load();
    // A file written 2 seconds ago is refused and one written 5 seconds ago passes. The state is
    // then taken once more, so a write that landed during the read also refuses the plans.
    if (!before || now - before->modified < kSettledNanoseconds || now - before->changed < kSettledNanoseconds ||
        !(regularFileState(url) == before))
      return;
    // Called only once the plans are sure to be kept, and outside the lock, because it may copy
    // the whole list.
    auto kept = plans();
    std::lock_guard guard(lock_);
    // A full table is emptied, not trimmed: a fifth document drops the four before it and is then
    // kept alone. Replacing the entry of a known document drops nothing.
    if (kept_.size() >= kKept && !kept_.contains(url.native())) kept_.clear();
    kept_.insert_or_assign(url.native(), Entry{*before, std::move(kept)});
  }

  std::atomic<std::int64_t> sooner{0};  // nanoseconds

 private:
  static constexpr std::int64_t kSettledNanoseconds = 3'000'000'000;
  static constexpr std::size_t kKept = 4;  // the application has one plans document
  // The plans together with the file state that was seen before they were read; one is worthless
  // without the other.
  struct Entry {
    FileState file;
    std::shared_ptr<const Plans> plans;
  };
  std::mutex lock_;
  std::map<std::string, Entry> kept_;
};

Snapshots& snapshots() {
  static auto* kept = new Snapshots;  // never destroyed: stores may be read at exit
  return *kept;
}

}  // namespace

// Takes the file's state before reading, so a write during the read shows up as a difference in
// offer. The result is shared and must be treated as fixed; load gives a copy to change.
std::shared_ptr<const Plans> loadShared(const Path& url) {
  const auto before = regularFileState(url);
  if (auto kept = snapshots().find(url, before)) return kept;
  bool timeDependent = false;
  auto plans = std::make_shared<const Plans>(loadFromFile(url, timeDependent));
  // A recommendation computed during this load may depend on an expiry date, so such plans are not
  // kept for a later moment.
  if (!timeDependent) snapshots().offer(url, before, [&] { return plans; });
  return plans;
}

void settleSoonerForTesting(std::chrono::nanoseconds sooner) { snapshots().sooner = sooner.count(); }

// As loadShared, but the caller owns the plans and may change them.
Plans load(const Path& url) {
  const auto before = regularFileState(url);
  if (auto kept = snapshots().find(url, before)) return *kept;
  bool timeDependent = false;
  Plans plans = loadFromFile(url, timeDependent);
  // The copy for the snapshot is made inside the callback, so a load that is not kept does not pay
  // for it.
  if (!timeDependent) snapshots().offer(url, before, [&] { return std::make_shared<const Plans>(plans); });
  return plans;
}

// Takes no lock itself: a caller that saves what it loaded and changed must hold the mutation lock
// across all of it, or another writer's change is lost.
void save(const Plans& plans, const Path& url, Date now) {
  std::vector<const GraphicsBackendPlan*> sorted;
  sorted.reserve(plans.size());
  // Sorts pointers and leaves the caller's list in its own order.
  for (const std::size_t i : nameOrder(plans)) sorted.push_back(&plans[i]);
  const auto bytes = GraphicsBackendPlansDocumentCache::encode(url, 3, now, sorted);
  // The index's digest of the bytes is taken on another processor while this one writes
  // them and waits for the flush.
  const auto digest = [bytes] { return Sha256::hexOf(*bytes); };
  std::future<std::string> digested;
  try {
    digested = std::async(std::launch::async, digest);
  } catch (const std::system_error&) {
    // A deferred digest is computed on this thread, at get() below.
    digested = std::async(std::launch::deferred, digest);  // no thread to be had
  }
  // The cache is told about the bytes only after the write succeeded. If the write throws, the
  // cache does not learn of a document that is not on disk.
  writePlansDocument(url, *bytes);
  GraphicsBackendPlansDocumentCache::wrote(url, *bytes, digested.get());
}

namespace {
// The launch records' counterpart of tHoldsMutationLock, raised only inside appendLaunchRecords.
thread_local bool tHoldsLaunchesLock = false;

void sortNewestFirst(std::vector<GraphicsBackendLaunchRecord>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return a.launchedAt > b.launchedAt; });
}
}  // namespace

// Newest first; a missing or undecodable document gives an empty list. The sort is repeated on
// reading, so the order does not rest on what the file holds.
std::vector<GraphicsBackendLaunchRecord> loadLaunches(const Path& url) {
  const auto decode = [](const std::string& bytes) { return decodeGraphicsBackendLaunchesDocument(Json::parse(bytes)); };
  auto document = readDocument(url, decode, launchesLock(), tHoldsLaunchesLock);
  if (!document) return {};
  auto launches = std::move(document->launches);
  sortNewestFirst(launches);
  return launches;
}

void appendLaunchRecords(const std::vector<GraphicsBackendLaunchRecord>& records, const Path& url, Date now) {
  // Without new records the file is left alone, its date included.
  if (records.empty()) return;
  // Appends read, change and write the whole document: one at a time, so none is lost.
  std::lock_guard guard(launchesLock());
  // Without the flag, loadLaunches below would try to take the same lock again when the stored
  // document does not decode.
  tHoldsLaunchesLock = true;
  // Declared after the guard and so destroyed before it: the flag falls while the lock is still
  // held, also when something below throws.
  struct Reset {
    ~Reset() { tHoldsLaunchesLock = false; }
  } reset;
  // New records first, so that at equal launch times the stable sort keeps them ahead
  // of the stored ones.
  std::vector<GraphicsBackendLaunchRecord> all = records;
  auto stored = loadLaunches(url);
  all.insert(all.end(), std::make_move_iterator(stored.begin()), std::make_move_iterator(stored.end()));
  sortNewestFirst(all);
  // The list is sorted newest first, so the cut removes the oldest records.
  if (all.size() > kLaunchRecordLimit) all.resize(kLaunchRecordLimit);
  GraphicsBackendLaunchesDocument document;
  document.updatedAt = now;
  document.launches = std::move(all);
  writeDocument(url, encode(document));
}

// ---- recommendation

namespace {
// An unset flag counts as not true. Where unset must differ from false, the code compares with
// false directly, as for baselineGraphicsAvailable.
bool isTrue(const std::optional<bool>& flag) { return flag.value_or(false); }
}  // namespace

namespace {
// Whether a recipe's preferred backend can serve this plan at all; a preference the
// game cannot use is no recommendation.
bool recipeBackendServes(const GraphicsBackendPlan& plan, GraphicsBackend preferred) {
  switch (preferred) {
    case GraphicsBackend::d3DMetal:
      return plan.baselineGraphicsAvailable == true && !plan.isD3D10OnlyCandidate() &&
             (plan.analysis.api == GraphicsAPIKind::d3d10Or11 || plan.analysis.api == GraphicsAPIKind::d3d12 ||
              plan.observedAPIIsD3D11);
    // Being able to run DXMT is not enough when that ability rests on nothing better than a D3D9
    // hint.
    case GraphicsBackend::dxmt: return plan.dxmtCapable() && !plan.dxmtRestsOnD3D9Hint();
    case GraphicsBackend::dxvk: return plan.analysis.api == GraphicsAPIKind::d3d9 && plan.canUseDXVK();
    // A recipe can confirm the Wine builtin where it is already the stable backend, but not bring
    // it in elsewhere.
    case GraphicsBackend::wineBuiltin: return plan.stableBackend == GraphicsBackend::wineBuiltin;
    case GraphicsBackend::wineMetalGL: return plan.wineMetalGLCapable();
    case GraphicsBackend::auto_:
    case GraphicsBackend::mesaGL:
    case GraphicsBackend::unknown: return false;
  }
  return false;
}
}  // namespace

// Gives the recipe's backend only when overrides are allowed, the preference has an expiry date
// still ahead, and the game can use that backend. A preference without a date does not count.
std::optional<GraphicsBackend> recipeRecommendation(const GraphicsBackendPlan& plan, Date now) {
  if (!plan.allowsBackendOverrides()) return std::nullopt;
  if (!plan.recipeBackendPreference || !plan.recipeBackendExpiresAt) return std::nullopt;
  // The end is exclusive: a preference that expires exactly at now is already over.
  if (!(*plan.recipeBackendExpiresAt > now)) return std::nullopt;
  if (!recipeBackendServes(plan, *plan.recipeBackendPreference)) return std::nullopt;
  return plan.recipeBackendPreference;
}

// True when neither a live recipe nor the user has decided: an expired recipe leaves the choice
// automatic, while switching DXMT off does not.
bool backendIsAutomatic(const GraphicsBackendPlan& plan, Date now) {
  return !recipeRecommendation(plan, now) && !plan.userBackendPreference && !plan.dxmtExcludedByUser();
}

// The backend to fall back on: the last known good one, then the plan's stable one, each only if
// it may be selected automatically, otherwise unknown.
GraphicsBackend stableFallback(const GraphicsBackendPlan& plan) {
  // A last success on DXMT or DXVK is passed over here. The callers decide on DXMT through
  // conditions of their own.
  if (const auto good = plan.lastKnownGoodBackend;
      good && *good != GraphicsBackend::dxmt && *good != GraphicsBackend::dxvk && plan.canAutomaticallySelect(*good))
    return *good;
  if (plan.canAutomaticallySelect(plan.stableBackend)) return plan.stableBackend;
  return GraphicsBackend::unknown;
}

namespace {

// Shared by OpenGL games and games of unknown API: stays on WineMetalGL while an attempt is under
// way, moves there after native OpenGL failed, and otherwise takes the stable fallback.
GraphicsBackend wineMetalGLRule(const GraphicsBackendPlan& plan, Date now) {
  // A running attempt is not kept up against a recipe, a user's choice or evidence that native
  // OpenGL worked.
  if (plan.wineMetalGLAttemptInProgress() && backendIsAutomatic(plan, now) && !plan.nativeWorked())
    return GraphicsBackend::wineMetalGL;
  if (isTrue(plan.nativeOpenGLFailed) && plan.canAutomaticallySelect(GraphicsBackend::wineMetalGL))
    return GraphicsBackend::wineMetalGL;
  return stableFallback(plan);
}

}  // namespace

// The first rule that applies wins: protection, then a live recipe, then the user's DXMT choice,
// then the rules for the game's API. It changes nothing in the plan, so the same plan and moment
// give the same answer.
GraphicsBackend recommendation(const GraphicsBackendPlan& plan, Date now) {
  if (!plan.allowsBackendOverrides()) {
    // For a game that allows no overrides, recipes and learnt outcomes are left out; only the
    // user's own DXMT choice can move it off the stable fallback.
    if (plan.userBackendPreference == ForcedBackendPreference::dxmt && plan.canForceDXMT()) return GraphicsBackend::dxmt;
    return stableFallback(plan);
  }
  // A live recipe comes before the user's preference, which is why setBackendPreference can
  // release the recipe in the same step.
  if (auto recipe = recipeRecommendation(plan, now)) return *recipe;
  if (plan.userBackendPreference == ForcedBackendPreference::dxmt && plan.canForceDXMT() && !plan.dxmt.blocked)
    return GraphicsBackend::dxmt;

  // Three states matter here: an unset value is not a known absence, so D3DMetal stays possible
  // until it is recorded as unavailable.
  const bool baselineUnavailable = plan.baselineGraphicsAvailable == false;
  const bool baselinePossible = !baselineUnavailable;
  switch (plan.selectionAPI()) {
    case GraphicsAPIKind::d3d10Or11: {
      const bool d3d10Only = plan.isD3D10OnlyCandidate();
      const bool unityBroken = isTrue(plan.unityD3D9FallbackBroken);
      // With no D3DMetal to run on, a game that already succeeded on the Wine builtin stays there
      // and is not moved to DXMT. A D3D10-only game or a broken Unity fallback rules that out.
      if (baselineUnavailable && plan.restsOnWineBuiltinSuccess() && !unityBroken && !d3d10Only)
        return GraphicsBackend::wineBuiltin;
      // DXMT goes ahead of D3DMetal for D3D10-only games, after a success on DXMT, or after
      // D3DMetal failed. The failure does not count if D3D12 was observed: with d3dMetalFailed and
      // observedAPIIsD3D12 both true and no DXMT success, the next test still gives D3DMetal.
      if (plan.canUseDXMT() && (d3d10Only || plan.lastKnownGoodBackend == GraphicsBackend::dxmt ||
                                (isTrue(plan.d3dMetalFailed) && !isTrue(plan.observedAPIIsD3D12))))
        return GraphicsBackend::dxmt;
      if (baselinePossible && !d3d10Only && (!isTrue(plan.d3dMetalFailed) || isTrue(plan.observedAPIIsD3D12)))
        return GraphicsBackend::d3DMetal;
      // Reached when D3DMetal is ruled out. The Wine builtin with a broken Unity fallback comes
      // after DXMT, as the weaker choice.
      if (plan.canUseDXMT()) return GraphicsBackend::dxmt;
      if (unityBroken && plan.restsOnWineBuiltinSuccess()) return GraphicsBackend::wineBuiltin;
      return GraphicsBackend::unknown;
    }
    case GraphicsAPIKind::d3d9:
    case GraphicsAPIKind::vulkan: return stableFallback(plan);
    case GraphicsAPIKind::d3d12:
      return plan.canAutomaticallySelect(GraphicsBackend::d3DMetal) ? GraphicsBackend::d3DMetal : GraphicsBackend::unknown;
    case GraphicsAPIKind::openGL: return wineMetalGLRule(plan, now);
    case GraphicsAPIKind::unknown:
      // With no API detected, DXMT needs a concrete failure elsewhere as its reason; being usable
      // is not enough.
      if (plan.canUseDXMT() && (isTrue(plan.wineBuiltinD3DFailed) || isTrue(plan.d3dMetalD3D11StartupCrash) ||
                                isTrue(plan.unityD3D9FallbackBroken)))
        return GraphicsBackend::dxmt;
      return wineMetalGLRule(plan, now);
  }
  return GraphicsBackend::unknown;
}

// Joins the providers with commas, so labels A and B read (A, B). A report without labels still
// gives a full sentence, with protected launcher in their place.
std::string protectedNoOverrideReason(const outcomes::AntiCheatReport& report) {
  std::string names;
  for (const auto& label : report.providerLabels()) names += (names.empty() ? "" : ", ") + label;
  if (names.empty()) names = "protected launcher";
  return "Protected game detected (" + names + "); Kelmar will not change its graphics backend on its own.";
}

// Works out the recommendation again with the same now, so the text explains the choice that
// recommendation makes. The branches follow that function's order and must be changed along with
// it.
std::string recommendationReason(const GraphicsBackendPlan& plan, Date now) {
  const GraphicsBackend chosen = recommendation(plan, now);
  if (!plan.allowsBackendOverrides()) {
    if (chosen == GraphicsBackend::dxmt) return "Protected game; DXMT chosen by the user.";
    // A reason stored with the plan goes before the one built from the protection report.
    if (plan.noOverrideReason) return *plan.noOverrideReason;
    return protectedNoOverrideReason(plan.protectionReport());
  }
  if (recipeRecommendation(plan, now))
    return "Verified recipe preference evaluated with local backend choices and outcomes.";
  if (plan.baselineGraphicsAvailable == false && !plan.canUseDXMT()) return "A required component is missing";
  if (chosen == GraphicsBackend::unknown) return "No known usable graphics backend is available.";
  switch (plan.selectionAPI()) {
    case GraphicsAPIKind::d3d10Or11:
      if (chosen == GraphicsBackend::wineBuiltin)
        return "D3D10/11 detected; this 32-bit game already runs on the Wine builtin, so it stays there.";
      if (chosen != GraphicsBackend::dxmt) return "D3D10/11 detected; D3DMetal is the default backend.";
      if (plan.isD3D10OnlyCandidate()) return "D3D10 device creation imports detected; DXMT is selected.";
      return "D3D10/11 detected; DXMT selected by local evidence or baseline availability.";
    case GraphicsAPIKind::d3d9: return "D3D8/9 detected; Wine builtin fallback selected for this game.";
    case GraphicsAPIKind::d3d12: return "D3D12 detected; Apple D3DMetal remains the default backend.";
    case GraphicsAPIKind::vulkan: return "Vulkan detected; Kelmar does not apply a D3D translation override.";
    case GraphicsAPIKind::openGL:
      if (chosen == GraphicsBackend::wineMetalGL)
        return "OpenGL detected; native OpenGL failed at startup, so WineMetalGL is selected.";
      return "OpenGL detected; Wine builtin rendering is selected.";
    case GraphicsAPIKind::unknown:
      if (chosen == GraphicsBackend::wineMetalGL)
        return "No graphics API import detected; the game only had the macOS legacy OpenGL context and failed at "
               "startup, so WineMetalGL is selected.";
      // Several of these flags can be set at once. They are tested in the order recommendation
      // names them, so the first one gives the text.
      if (chosen == GraphicsBackend::dxmt && isTrue(plan.wineBuiltinD3DFailed))
        return "No graphics API import detected; Wine builtin D3D refused the requested feature levels, so DXMT is "
               "selected.";
      if (chosen == GraphicsBackend::dxmt && isTrue(plan.d3dMetalD3D11StartupCrash))
        return "No graphics API import detected; Unity reported Direct3D 11 and crashed in D3DMetal at startup, so DXMT "
               "is selected.";
      if (chosen == GraphicsBackend::dxmt && isTrue(plan.unityD3D9FallbackBroken))
        return "No graphics API import detected; Unity fell back to D3D9 without shaders for it, so DXMT is selected.";
      return "No graphics API import detected; stable fallback is selected.";
  }
  return "No known usable graphics backend is available.";
}

// Sets backend and reason from one moment, so an expiry date passing between the two calls cannot
// make them disagree. Call it last, after the fields it depends on are settled.
void refreshRecommendation(GraphicsBackendPlan& plan, Date now) {
  plan.recommendedBackend = recommendation(plan, now);
  plan.reason = recommendationReason(plan, now);
}

// Leaves an existing state alone, with its counts and opt-out. A plan without a DXVK component
// starts with the component unavailable.
void ensureDXVKState(GraphicsBackendPlan& plan) {
  if (plan.dxvk) return;
  plan.dxvk = BackendCandidateState::initial(true, plan.dxvkComponent ? plan.dxvkComponent->available : false);
}

bool scanIdentityMatches(const std::optional<GraphicsBackendPlan>& plan, const library::SteamInstalledGame& game) {
  return plan && scanIdentityMatches(*plan, game);
}

// Tells whether the plan's analysis still describes the game as installed. Analyser and pattern
// versions are compared along with paths, size, times and build, so a new analyser outdates a plan
// even though the game did not change; a plan without a fingerprint does not match.
bool scanIdentityMatches(const GraphicsBackendPlan& plan, const library::SteamInstalledGame& game) {
  const auto identity = library::SteamGameGraphicsAnalyzer::scanIdentity(game);
  if (!plan.analysisFingerprint) return false;
  const auto& f = *plan.analysisFingerprint;
  return f.schemaVersion == 1 && f.graphicsAnalyzerVersion == identity.graphicsAnalyzerVersion &&
         f.antiCheatPatternVersion == identity.antiCheatPatternVersion && f.steamAppID == identity.steamAppID &&
         f.installRootPath == identity.installRootPath && f.manifestPath == identity.manifestPath &&
         f.manifestSize == identity.manifestSizeFallback &&
         f.manifestModifiedAtSeconds == identity.manifestModifiedAtFallback &&
         f.manifestBuildID == identity.manifestBuildID && f.manifestLastUpdated == identity.manifestLastUpdated;
}

// ---- per-game settings

void mutatePlan(std::uint64_t appID, const Path& storeURL, const std::function<void(GraphicsBackendPlan&)>& mutation) {
  // Loads, changes and saves under one hold of the lock, so two settings changed at once cannot
  // overwrite each other. If the mutation throws, nothing is saved.
  withMutationLock([&] {
    Plans plans = load(storeURL);
    auto it = std::find_if(plans.begin(), plans.end(), [&](const auto& p) { return p.steamAppID == appID; });
    // A game without a stored plan is skipped silently: the setting is not kept and the file is
    // not written.
    if (it == plans.end()) return;
    mutation(*it);
    const Date now = std::chrono::system_clock::now();
    it->updatedAt = now;
    save(plans, storeURL, now);
  });
}

void setBackendPreference(std::uint64_t appID, ForcedBackendPreference preference, bool releasingRecipe,
                          const Path& storeURL) {
  mutatePlan(appID, storeURL, [&](GraphicsBackendPlan& plan) {
    // Preference and expiry go together; recipeRecommendation needs both.
    if (releasingRecipe) {
      plan.recipeBackendPreference.reset();
      plan.recipeBackendExpiresAt.reset();
      plan.recipeRequiresWebView2.reset();
    }
    // Stamped for each choice, also for automatic. The merge compares this date, so choosing the
    // same value again still counts as a newer decision than the proposal's.
    plan.userBackendPreferenceAt = std::chrono::system_clock::now();
    switch (preference) {
      case ForcedBackendPreference::auto_: plan.userBackendPreference.reset(); break;
      case ForcedBackendPreference::dxmt:
        plan.userBackendPreference = ForcedBackendPreference::dxmt;
        // An explicit choice of DXMT lifts an earlier opt-out and block, because recommendation
        // passes over a blocked DXMT. The attempt counts stay as they are.
        plan.dxmt.userOptOut = false;
        plan.dxmt.blocked = false;
        plan.dxmt.blockReason.reset();
        plan.dxmt.blockSourceID.reset();
        break;
      case ForcedBackendPreference::dxmtOff: plan.userBackendPreference = ForcedBackendPreference::dxmtOff; break;
    }
    // Runs after the switch because it reads the preference and the block just changed.
    refreshRecommendation(plan);
  });
}

void setMetalFXPreference(std::uint64_t appID, bool enabled, const Path& storeURL) {
  mutatePlan(appID, storeURL, [&](GraphicsBackendPlan& plan) {
    // Off is stored as an absent value, so a plan switched off equals one that was never switched
    // on.
    if (enabled) plan.metalFXRequested = true;
    else plan.metalFXRequested.reset();
  });
}

void recordDLSSScan(std::uint64_t appID, const GraphicsBackendPlan::DLSSScan& scan, const Path& storeURL) {
  mutatePlan(appID, storeURL, [&](GraphicsBackendPlan& plan) { plan.dlssScan = scan; });
}

// ---- neighbouring services

RecoveryAttempts loadRecoveryAttempts(const Path& url) {
  // Reading attempts is best effort: a missing, unreadable or oddly shaped document counts as no
  // attempts. Unlike plans and launches, the file is not set aside.
  try {
    if (!fileExists(url)) return {};
    const auto document = Json::parse(AtomicFile::read(url));
    if (!document.is_object()) return {};
    auto attempts = document.find("attempts");
    if (attempts == document.end() || !attempts->is_array()) return {};
    return RecoveryAttempts(attempts->begin(), attempts->end());
  } catch (const std::exception&) {
    return {};
  }
}

// ---- merge

namespace {

// Reads a field of a plan that may be null. This overload wraps plain fields; the next takes
// optional ones without nesting them, so a missing plan and an unset field compare equal.
template <class T>
std::optional<T> fieldOf(const GraphicsBackendPlan* plan, T GraphicsBackendPlan::*field) {
  if (!plan) return std::nullopt;
  return plan->*field;
}

template <class T>
std::optional<T> fieldOf(const GraphicsBackendPlan* plan, std::optional<T> GraphicsBackendPlan::*field) {
  if (!plan) return std::nullopt;
  return plan->*field;
}

// A missing map and a missing key give the same answer, so two plans that both lack an identity
// count as agreeing on it.
std::optional<std::string> entry(const std::optional<std::map<std::string, std::string>>& map, const std::string& key) {
  if (!map) return std::nullopt;
  auto it = map->find(key);
  if (it == map->end()) return std::nullopt;
  return it->second;
}

std::optional<Date> entry(const std::optional<std::map<std::string, Date>>& map, const std::string& key) {
  if (!map) return std::nullopt;
  auto it = map->find(key);
  if (it == map->end()) return std::nullopt;
  return it->second;
}

// The backends whose validity dates the merge may take from the store. Each key is handled alone,
// so their order does not affect the result.
constexpr GraphicsBackend kAlignmentOrder[] = {GraphicsBackend::d3DMetal, GraphicsBackend::wineBuiltin,
                                               GraphicsBackend::dxmt, GraphicsBackend::dxvk,
                                               GraphicsBackend::wineMetalGL};

}  // namespace

namespace {

// The merge over the stored plans in place, so the persistence pass copies none of
// them; the proposal is taken over, not copied.
GraphicsBackendPlan merged(GraphicsBackendPlan P, const GraphicsBackendPlan* I, const GraphicsBackendPlan* latest,
                           Date now) {
  // Nothing is stored for this game, so there is nothing to reconcile and the proposal stands as
  // it is.
  if (!latest) return P;
  const GraphicsBackendPlan& L = *latest;
  // The store has not moved since the caller read it. Comparing addresses first spares a deep
  // comparison when both come from the same snapshot.
  if (I && (I == latest || *I == L)) return P;

  const auto iIdentities = fieldOf(I, &GraphicsBackendPlan::backendOutcomeIdentities);
  const auto iFingerprint = fieldOf(I, &GraphicsBackendPlan::analysisFingerprint);
  const GraphicsOutcomeMode iMode = I ? I->outcomeMode() : GraphicsOutcomeMode{};
  // The proposal may differ from the store only where the store has not moved. With the start at a
  // and the store at b, a proposed b passes and a proposed c throws; with the store still at a, c
  // passes. The fingerprint and the mode follow the same rule.
  if (iIdentities != L.backendOutcomeIdentities && P.backendOutcomeIdentities != L.backendOutcomeIdentities)
    throw MutationError();
  if (iFingerprint != L.analysisFingerprint && P.analysisFingerprint != L.analysisFingerprint) throw MutationError();
  if (iMode != L.outcomeMode() && P.outcomeMode() != L.outcomeMode()) throw MutationError();

  GraphicsBackendPlan M = std::move(P);
  // The anti-cheat scan was invalidated after the caller read the plan. Keeping the proposal's
  // fingerprint would bring the outdated scan back.
  if (!L.antiCheatFingerprint && I && I->antiCheatFingerprint) M.antiCheatFingerprint.reset();

  const bool G = entry(L.backendOutcomeIdentities, "game") == entry(M.backendOutcomeIdentities, "game");
  if (G) {
    for (GraphicsBackend b : kAlignmentOrder) {
      const std::string key(rawValue(b));
      if (entry(L.backendOutcomeIdentities, key) != entry(M.backendOutcomeIdentities, key)) continue;
      // The store's identity for this backend is the one the caller started from, so the
      // proposal's own date stands.
      if (entry(L.backendOutcomeIdentities, key) == entry(iIdentities, key) &&
          entry(L.backendOutcomeIdentities, "game") == entry(iIdentities, "game"))
        continue;
      // Store and proposal arrived at the same new identity separately and may have dated it
      // differently. Taking the stored date, or its absence, lets the date test in applicable
      // pass, so outcomes stored since then are kept.
      const auto stored = entry(L.backendOutcomeValidAfter, key);
      if (!M.backendOutcomeValidAfter) M.backendOutcomeValidAfter.emplace();
      if (stored) (*M.backendOutcomeValidAfter)[key] = *stored;
      else M.backendOutcomeValidAfter->erase(key);
    }
  }
  // Outcomes learnt in another outcome mode say nothing about this one.
  const bool O = M.outcomeMode() == L.outcomeMode();
  // Whether what the store learnt about a backend also holds for the merged plan: same game build,
  // same mode, same backend identity and same validity date. It must be used after the dates were
  // aligned above.
  auto applicable = [&](const std::optional<GraphicsBackend>& b) {
    if (!b) return false;
    const std::string key(rawValue(*b));
    return G && O && entry(L.backendOutcomeIdentities, key) == entry(M.backendOutcomeIdentities, key) &&
           entry(L.backendOutcomeValidAfter, key) == entry(M.backendOutcomeValidAfter, key);
  };

  // The user decided something while the plan was being rebuilt, so the stored choice wins. Value
  // and date are copied together to stay a pair.
  if (L.userBackendPreference != fieldOf(I, &GraphicsBackendPlan::userBackendPreference) ||
      L.userBackendPreferenceAt != fieldOf(I, &GraphicsBackendPlan::userBackendPreferenceAt)) {
    M.userBackendPreference = L.userBackendPreference;
    M.userBackendPreferenceAt = L.userBackendPreferenceAt;
  }
  if (L.metalFXRequested != fieldOf(I, &GraphicsBackendPlan::metalFXRequested)) M.metalFXRequested = L.metalFXRequested;
  if (L.dlssScan != fieldOf(I, &GraphicsBackendPlan::dlssScan)) M.dlssScan = L.dlssScan;
  // Without a starting plan no change can be told, so the stored opt-out is taken.
  if (!I || L.dxmt.userOptOut != I->dxmt.userOptOut) M.dxmt.userOptOut = L.dxmt.userOptOut;
  if (L.recipeBackendPreference != fieldOf(I, &GraphicsBackendPlan::recipeBackendPreference) ||
      L.recipeBackendExpiresAt != fieldOf(I, &GraphicsBackendPlan::recipeBackendExpiresAt)) {
    M.recipeBackendPreference = L.recipeBackendPreference;
    M.recipeBackendExpiresAt = L.recipeBackendExpiresAt;
  }
  if (L.dxvk) {
    // The proposal may carry no DXVK state; one is created so that the stored opt-out has a place
    // to go.
    ensureDXVKState(M);
    M.dxvk->userOptOut = L.dxvk->userOptOut;
  }
  // The store's success is taken where it is comparable. If the store has none, a comparable one
  // in the proposal is dropped, because the store let go of it; a success that belongs to another
  // identity stays.
  if (applicable(L.lastKnownGoodBackend)) M.lastKnownGoodBackend = L.lastKnownGoodBackend;
  else if (!L.lastKnownGoodBackend && applicable(M.lastKnownGoodBackend)) M.lastKnownGoodBackend.reset();

  const bool d3dMetal = applicable(GraphicsBackend::d3DMetal);
  const bool builtin = applicable(GraphicsBackend::wineBuiltin);
  if (d3dMetal) M.d3dMetalFailed = L.d3dMetalFailed;
  if (builtin) {
    M.wineBuiltinD3DFailed = L.wineBuiltinD3DFailed;
    M.nativeOpenGLFailed = L.nativeOpenGLFailed;
    M.wineMetalGLExecutables = L.wineMetalGLExecutables;
    M.unityD3D9FallbackBroken = L.unityD3D9FallbackBroken;
    M.unityLogCheckedAt = L.unityLogCheckedAt;
  }
  // Copied only when the store has an answer; rebindOutcomes tries to fill a missing one from the
  // run history.
  if (O && L.latestDecisiveOutcomeIsBuiltinSuccess)
    M.latestDecisiveOutcomeIsBuiltinSuccess = L.latestDecisiveOutcomeIsBuiltinSuccess;
  // This finding is taken over only when the store is comparable for both backends, not for one of
  // them.
  if (builtin && d3dMetal) M.d3dMetalD3D11StartupCrash = L.d3dMetalD3D11StartupCrash;
  if (applicable(GraphicsBackend::wineMetalGL)) M.wineMetalGLFailed = L.wineMetalGLFailed;
  if (builtin) M.builtinSucceededOnRecord = L.builtinSucceededOnRecord;
  M.wineMetalGLRecovery = L.wineMetalGLRecovery;
  // The failure belongs to one particular recipe backend; with another one in the merged plan it
  // would blame the wrong backend.
  if (M.recipeBackendPreference && M.recipeBackendPreference == L.recipeBackendPreference &&
      applicable(M.recipeBackendPreference))
    M.recipeBackendFailed = L.recipeBackendFailed;
  // Depends on the last known good backend settled above, so it must stay after that step.
  if (M.lastKnownGoodBackend && M.lastKnownGoodBackend == L.lastKnownGoodBackend && applicable(M.lastKnownGoodBackend))
    M.recipeLastKnownGoodFailed = L.recipeLastKnownGoodFailed;

  // A block counts only for the components it was learnt on, so a new DXMT identity starts with
  // the proposal's value.
  if (applicable(GraphicsBackend::dxmt)) {
    M.dxmt.blocked = L.dxmt.blocked;
    M.dxmt.blockReason = L.dxmt.blockReason;
    M.dxmt.blockSourceID = L.dxmt.blockSourceID;
  }
  // The counts are running totals and come from the store whatever the identity: with 5 attempts
  // stored and 3 in the proposal, the result is 5.
  M.dxmt.attemptCount = L.dxmt.attemptCount;
  M.dxmt.successCount = L.dxmt.successCount;
  M.dxmt.failureCount = L.dxmt.failureCount;
  M.dxmt.lastAttemptAt = L.dxmt.lastAttemptAt;
  if (L.dxvk && M.dxvk) {
    if (applicable(GraphicsBackend::dxvk)) {
      M.dxvk->blocked = L.dxvk->blocked;
      M.dxvk->blockReason = L.dxvk->blockReason;
      M.dxvk->blockSourceID = L.dxvk->blockSourceID;
    }
    M.dxvk->attemptCount = L.dxvk->attemptCount;
    M.dxvk->successCount = L.dxvk->successCount;
    M.dxvk->failureCount = L.dxvk->failureCount;
    M.dxvk->lastAttemptAt = L.dxvk->lastAttemptAt;
  }
  // Comes last: the proposal's recommendation was computed before the stored choices and outcomes
  // were mixed in.
  refreshRecommendation(M, now);
  return M;
}

}  // namespace

GraphicsBackendPlan mergingConcurrentState(const GraphicsBackendPlan& P, const std::optional<GraphicsBackendPlan>& I,
                                           const std::optional<GraphicsBackendPlan>& latest, Date now) {
  // The proposal is copied here because the caller keeps its own; the persistence pass moves it
  // instead.
  return merged(P, I ? &*I : nullptr, latest ? &*latest : nullptr, now);
}

// ---- persistence

namespace {

// The run history, read at most once per call and only when a plan needs it.
class RunHistory {
 public:
  // Keeps a reference to the services, which must outlive this object.
  RunHistory(const Services& services, Path url) : services_(services), url_(std::move(url)) {}
  const RunRecords& recordsOf(std::uint64_t appID) {
    if (!loaded_) {
      for (auto& record : services_.loadRunRecords(url_)) byApp_[record.steamAppID].push_back(std::move(record));
      // Set only after the whole history was read, so a read that throws is not mistaken for an
      // empty history.
      loaded_ = true;
    }
    // Looked up without inserting: the map does not change after loading, so references returned
    // earlier stay valid.
    auto it = byApp_.find(appID);
    return it == byApp_.end() ? empty_ : it->second;
  }

 private:
  const Services& services_;
  Path url_;
  bool loaded_ = false;
  std::unordered_map<std::uint64_t, RunRecords> byApp_;
  RunRecords empty_;
};

// Brings learnt outcomes in line with the merged plan by going back to the run history. R is the
// plan it replaces, null when there is none.
void rebindOutcomes(GraphicsBackendPlan& M, const GraphicsBackendPlan* R, RunHistory& history,
                    const std::optional<WineMetalGLGlobalEra>& era, const Services& services, Date now) {
  if (R) {
    const bool substitutes = M.substitutesGameExecutable.value_or(false);
    // Outcomes are rebuilt when the mode or the executable substitution changed. A substituting
    // plan is also rebuilt when R's fingerprint comes from analyser version 16 or lower.
    const bool rebind = R->outcomeMode() != M.outcomeMode() ||
                        R->substitutesGameExecutable.value_or(false) != substitutes ||
                        (substitutes && R->analysisFingerprint && R->analysisFingerprint->graphicsAnalyzerVersion < 17);
    if (rebind) {
      services.applyOutcomes(history.recordsOf(M.steamAppID), M, {}, std::nullopt, era);
      // The Unity evidence comes before the recommendation, which reads unityD3D9FallbackBroken.
      services.refreshUnityFallbackEvidence(M);
      refreshRecommendation(M, now);
    }
  }
  // Only a missing answer is looked for. If the history gives none, the plan is left untouched.
  if (!M.latestDecisiveOutcomeIsBuiltinSuccess) {
    const auto evidence = services.backendEvidence(history.recordsOf(M.steamAppID), M);
    if (auto value = services.latestDecisiveOutcomeIsBuiltinSuccess(services.sessions(evidence), M)) {
      M.latestDecisiveOutcomeIsBuiltinSuccess = value;
      services.refreshUnityFallbackEvidence(M);
      refreshRecommendation(M, now);
    }
  }
}

// Whether `plans`, saved, would store what `stored` (as load gave it, in name order)
// holds already.
bool sameAsStored(const Plans& plans, const Plans& stored) {
  // An empty store does not count as the same, so even an empty result is written and the document
  // gets created.
  if (plans.size() != stored.size() || stored.empty()) return false;
  const auto order = nameOrder(plans);
  // Compares in name order: plans given as B, A equal a stored A, B.
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (!(plans[order[i]] == stored[i])) return false;
  }
  return true;
}

// The pointers lead into plans, which must not be resized or moved while the index is in use.
std::unordered_map<std::uint64_t, const GraphicsBackendPlan*> indexByApp(const Plans& plans) {
  std::unordered_map<std::uint64_t, const GraphicsBackendPlan*> index;
  for (const auto& plan : plans) index.emplace(plan.steamAppID, &plan);  // the first of an app wins
  return index;
}

}  // namespace

Plans persistMergingConcurrentState(const Plans& proposed, const std::map<std::uint64_t, GraphicsBackendPlan>& initial,
                                    bool preserveUnlistedPlans, const Path& storeURL, Date now,
                                    const std::vector<library::SteamInstalledGame>& inventory, const Path& recordsURL,
                                    const Services& services) {
  std::map<std::uint64_t, const GraphicsBackendPlan*> byPointer;
  // The source map is walked in ascending order, so each entry belongs at the end and the hint
  // saves a search.
  for (const auto& [appID, plan] : initial) byPointer.emplace_hint(byPointer.end(), appID, &plan);
  return persistMergingConcurrentStateShared(proposed, byPointer, preserveUnlistedPlans, storeURL, now, inventory,
                                             recordsURL, services);
}

// Checks the games, merges each proposal with what is stored now and saves, all under one hold of
// the lock. An exception on the way leaves the stored document as it was.
Plans persistMergingConcurrentStateShared(Plans proposed,
                                          const std::map<std::uint64_t, const GraphicsBackendPlan*>& initial,
                                          bool preserveUnlistedPlans, const Path& storeURL, Date now,
                                          const std::vector<library::SteamInstalledGame>& inventory,
                                          const Path& recordsURL, const Services& services) {
  return withMutationLock([&] {
    const auto proposedByApp = indexByApp(proposed);
    for (const auto& game : inventory) {
      const auto plan = proposedByApp.find(game.appID);
      if (plan == proposedByApp.end()) continue;
      // The manifest is read again because the game may have been updated while its plan was being
      // made. One changed game stops the whole batch before anything is merged.
      const auto refreshed = services.refreshManifest(game);
      if (!refreshed.isReadyForAnalysis()) throw MutationError();
      if (plan->second->analysisFingerprint && !scanIdentityMatches(*plan->second, refreshed)) throw MutationError();
    }
    // Read again under the lock: a document unchanged since the caller's load gives the
    // very plans it started from.
    const auto storedShared = loadShared(storeURL);
    // storedShared must live as long as this function uses the index, whose pointers lead into it.
    const Plans& stored = *storedShared;
    const auto storedByApp = indexByApp(stored);
    const auto era = services.globalEra(services.steamBottleURL());
    RunHistory history(services, recordsURL);

    Plans result;
    result.reserve(proposed.size() + (preserveUnlistedPlans ? stored.size() : 0));
    std::set<std::uint64_t> written;
    // From here on the proposals are moved from, so the pointers in proposedByApp must not be read
    // any more.
    for (auto& P : proposed) {
      const GraphicsBackendPlan* I = nullptr;
      const GraphicsBackendPlan* L = nullptr;
      if (auto it = initial.find(P.steamAppID); it != initial.end()) I = it->second;
      if (auto it = storedByApp.find(P.steamAppID); it != storedByApp.end()) L = it->second;
      // Merged where it stays: a plan is large, and each move of it costs.
      GraphicsBackendPlan& M = result.emplace_back(merged(std::move(P), I, L, now));
      // Compared with the stored plan where there is one, since its outcomes went into the merge;
      // otherwise with the plan the caller started from.
      rebindOutcomes(M, L ? L : I, history, era, services, now);
      written.insert(M.steamAppID);
    }
    // With 10 and 20 proposed and 20 and 30 stored, 30 is added unchanged. Without the flag, 30 is
    // missing from the result and so from the saved document.
    if (preserveUnlistedPlans) {
      for (const auto& plan : stored)
        if (written.insert(plan.steamAppID).second) result.push_back(plan);
    }
    // A launch whose plans all stand as stored changes nothing: the document is not
    // written again (nor flushed to disk) for its date alone.
    if (!sameAsStored(result, stored)) save(result, storeURL, now);
    // In the proposal's order, followed by the plans kept from the store; only the file is in name
    // order.
    return result;
  });
}

// ---- outcomes and launches

void reconcileRunOutcomes(const RunRecords& records, const RunRecords& previousRecords, const Path& storeURL,
                          const Path& wineMetalGLRecoveryURL, Date now, const Services& services) {
  withMutationLock([&] {
    Plans plans = load(storeURL);
    // Outcomes attach to existing plans, so without any the run records have no effect here and no
    // file is written.
    if (plans.empty()) return;
    const std::optional<RecoveryAttempts> attempts = services.loadRecoveryAttempts(wineMetalGLRecoveryURL);
    const auto era = services.globalEra(services.steamBottleURL());
    // Grouped once, so that each plan does not search the whole history.
    std::unordered_map<std::uint64_t, RunRecords> current, previous;
    for (const auto& record : records) current[record.steamAppID].push_back(record);
    for (const auto& record : previousRecords) previous[record.steamAppID].push_back(record);
    for (auto& plan : plans) {
      // Indexing yields an empty list for a game without runs, so its outcomes are evaluated too
      // and not skipped.
      services.applyOutcomes(current[plan.steamAppID], plan, previous[plan.steamAppID], attempts, era);
      refreshRecommendation(plan, now);
      plan.updatedAt = now;
    }
    save(plans, storeURL, now);
  });
}

// Finds the launch that a run belongs to: the latest one of the same game, at or before the run's
// start, that lists its executable. With launches at 10:00 and 10:05, a run started at 10:02 gets
// the first and one started at 10:07 the second.
std::optional<GraphicsBackendLaunchRecord> launchForRun(std::uint64_t appID, const std::string& executableName,
                                                        Date startedAt,
                                                        const std::vector<GraphicsBackendLaunchRecord>& launches) {
  const std::string name = Text::lowercased(executableName);
  std::vector<const GraphicsBackendLaunchRecord*> retained;
  for (const auto& launch : launches) {
    if (launch.steamAppID != appID || launch.launchedAt > startedAt) continue;
    // A launch that names no executables matches any run of its game; names are compared without
    // regard to case.
    bool matches = launch.executableNames.empty();
    for (const auto& listed : launch.executableNames)
      if (!matches && Text::lowercased(listed) == name) matches = true;
    if (matches) retained.push_back(&launch);
  }
  if (retained.empty()) return std::nullopt;
  Date latest = retained.front()->launchedAt;
  for (const auto* launch : retained) latest = std::max(latest, launch->launchedAt);
  const GraphicsBackendLaunchRecord* first = nullptr;
  for (const auto* launch : retained) {
    if (launch->launchedAt != latest) continue;
    // Among launches of the same latest moment, an observed process goes before the other kinds;
    // failing that, the first in the given order is used.
    if (launch->kind == GraphicsBackendLaunchRecord::Kind::observedProcess) return *launch;
    if (!first) first = launch;
  }
  return *first;
}

namespace {
// Makes paths comparable as text: absolute, in standard form and in lower case, so differences in
// case do not hide a match.
std::string normalisedPath(const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::path(path).is_absolute() ? fs::path(path) : fs::absolute(path, ec);
  return Text::lowercased(library::standardizedPath(absolute).string());
}
}  // namespace

std::vector<std::uint64_t> invalidateAntiCheatScans(const std::vector<std::string>& componentPaths,
                                                    const Path& storeURL) {
  // Prepared before the lock is taken, so other writers do not wait for it.
  std::vector<std::string> paths;
  paths.reserve(componentPaths.size());
  for (const auto& path : componentPaths) paths.push_back(normalisedPath(path));
  return withMutationLock([&] {
    Plans plans = load(storeURL);
    std::vector<std::uint64_t> invalidated;
    for (auto& plan : plans) {
      // Without an anti-cheat fingerprint there is no scan to invalidate, and without an install
      // root nothing to compare the paths with.
      if (!plan.antiCheatFingerprint || !plan.installRootPath) continue;
      // The closing slash keeps the match to whole folder names: a component under /games/foobar
      // does not count as inside /games/foo.
      const std::string root = normalisedPath(*plan.installRootPath) + "/";
      const bool inside = std::any_of(paths.begin(), paths.end(), [&](const auto& p) { return p.rfind(root, 0) == 0; });
      if (!inside) continue;
      // Only the anti-cheat scan is dropped; the rest of the plan stays. A merge already under way
      // respects this, because merged checks for a fingerprint that went missing in the store.
      plan.antiCheatFingerprint.reset();
      invalidated.push_back(plan.steamAppID);
    }
    // The document is written only when at least one scan was dropped.
    if (!invalidated.empty()) save(plans, storeURL, std::chrono::system_clock::now());
    return invalidated;
  });
}

}  // namespace kelmar::graphics::plans::GraphicsBackendPlanStore
