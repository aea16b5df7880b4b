// The plan store: documents on disk, the per-game settings, the three-way merge and its
// refusals, persisting under the lock, outcome reconciliation and anti-cheat invalidation.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "PlanFixtures.h"
#include "base/AtomicFile.h"
#include "base/Json.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "graphics/plans/services/GraphicsBackendPlanServices.h"
#include "support/TestSupport.h"

namespace plan_store_test {

using namespace kelmar::graphics::plans;
using namespace kelmar::graphics::plans::testing;
namespace Store = GraphicsBackendPlanStore;
namespace fs = std::filesystem;
using json = nlohmann::json;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

namespace {

// Services that record what the store asked of its neighbours.
struct FakeNeighbours {
  // Counts bindings and history loads, which lets a test check that the store skipped work it did
  // not need as well as that it did the work it did.
  std::atomic<int> bindings{0};
  std::atomic<int> historyLoads{0};
  std::vector<std::uint64_t> boundApps;
  // The lambdas capture `this`, so the fake must live as long as the services it hands out.
  Store::Services services() {
    auto s = Store::standardServices();
    // Hands the game back as given, so a test decides its state flags directly and needs no
    // manifest on disk.
    s.refreshManifest = [](const kelmar::library::SteamInstalledGame& game) { return game; };
    // Reads the real file, so a damaged history raises its real decoding error through the store.
    s.loadRunRecords = [this](const fs::path& url) {
      ++historyLoads;
      return kelmar::history::LocalCompatibilityStore::load(url);
    };
    s.applyOutcomes = [this](const Store::RunRecords& records, GraphicsBackendPlan& plan, const Store::RunRecords&,
                             const std::optional<Store::RecoveryAttempts>&, const std::optional<Store::WineMetalGLGlobalEra>&) {
      ++bindings;
      boundApps.push_back(plan.steamAppID);
      // Leaves a visible mark of the records passed in: true if there was at least one, false if
      // there were none, and untouched if the plan was not bound at all.
      plan.builtinSucceededOnRecord = !records.empty();
    };
    s.steamBottleURL = [] { return fs::path("/nonexistent/steam"); };
    return s;
  }
};

std::vector<std::uint64_t> appIDs(const Store::Plans& plans) {
  std::vector<std::uint64_t> ids;
  for (const auto& p : plans) ids.push_back(p.steamAppID);
  return ids;
}

}  // namespace

// The plans are saved as zeta, beta, Alpha and must be on disk as Alpha, beta, zeta. The file is
// decoded directly first, because `Store::load` also migrates and would hide what was really
// written.
TEST(GraphicsBackendPlanStoreFiles, SaveSortsByNameAndLoadMigrates) {
  TempDir dir;
  const auto url = dir / "compat/backend-plans.json";
  auto b = minimalPlan(2, "beta");
  auto a = minimalPlan(1, "Alpha");
  auto z = minimalPlan(3, "zeta");
  // A last-known-good backend that a load drops, along with a recommendation and a reason that do
  // not fit the plan. The load has to clear the first and compute the other two afresh.
  z.lastKnownGoodBackend = GraphicsBackend::mesaGL;
  z.recommendedBackend = GraphicsBackend::dxvk;
  z.reason = "stale";
  Store::save({z, b, a}, url, at("2026-03-14T10:00:00Z"));
  const auto document = decodeGraphicsBackendPlansDocument(kelmar::Json::parse(readFile(url)));
  EXPECT_EQ(document.schemaVersion, 3);
  EXPECT_EQ(appIDs(document.plans), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_NE(readFile(url).find("\"schemaVersion\" : 3"), std::string::npos);  // the platform's pretty form

  const auto plans = Store::load(url);
  EXPECT_EQ(appIDs(plans), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_FALSE(plans[2].lastKnownGoodBackend);
  EXPECT_EQ(plans[2].recommendedBackend, GraphicsBackend::d3DMetal);
  EXPECT_EQ(plans[2].reason, "D3D10/11 detected; D3DMetal is the default backend.");
  // A missing file means no plans, not an error.
  EXPECT_TRUE(Store::load(dir / "missing.json").empty());
}

// Loads of a document that has not changed for a while share one reading; a rewrite in
// place at the same size with its modification time put back, a replacement by another
// file of the same size and times, and a removal are each seen by the next load. The
// settling wait is shortened, and each change is made after the file clock has moved on
// from the document's last change, as it would have after the real wait.
TEST(GraphicsBackendPlanStoreFiles, ASettledDocumentIsSharedUntilAnyChange) {
  TempDir dir;
  const auto url = dir / "backend-plans.json";
  Store::settleSoonerForTesting(std::chrono::hours(1));
  // Restores the setting on every way out, including the early return of a failed `ASSERT`, so
  // that later tests do not run with the changed wait.
  struct Restore {
    ~Restore() { Store::settleSoonerForTesting(std::chrono::nanoseconds(0)); }
  } restore;
  // Reads the change time of the inode, not the modification time. `utimensat` can put the latter
  // back but cannot set the former, so it is what still gives away an in-place rewrite.
  const auto changedAt = [](const fs::path& file) {
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0);
    return std::pair(status.st_ctim.tv_sec, status.st_ctim.tv_nsec);
  };
  // Returns once a file changed now gets another change time than `file` has.
  const auto clockMovesOn = [&](const fs::path& file) {
    const auto probe = dir / "probe";
    do writeFile(probe, "x");
    while (changedAt(probe) == changedAt(file));
  };
  const auto names = [](const Store::Plans& plans) {
    std::vector<std::string> result;
    for (const auto& plan : plans) result.push_back(plan.gameName);
    return result;
  };

  Store::save({minimalPlan(1, "Alpha"), minimalPlan(2, "Beta")}, url, at("2026-03-14T10:00:00Z"));
  clockMovesOn(url);
  // Compares handles below, not plans: the second load must return the very same shared object,
  // which a second parse of equal content would not.
  const auto first = Store::loadShared(url);
  EXPECT_EQ(Store::loadShared(url), first);  // one reading, shared
  EXPECT_EQ(names(Store::load(url)), (std::vector<std::string>{"Alpha", "Beta"}));

  struct stat before {};
  ASSERT_EQ(::stat(url.c_str(), &before), 0);
  std::string text = readFile(url);
  // Both quoted names are 7 characters long, so the file size stays the same and cannot reveal the
  // change.
  text.replace(text.find("\"Alpha\""), 7, "\"Omega\"");
  {
    // Opening for reading and writing together does not truncate, so the text goes into the same
    // inode. A plain output stream would empty the file first, and a rename would give it a new
    // inode.
    std::ofstream out(url, std::ios::binary | std::ios::in | std::ios::out);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, url.c_str(), times, 0), 0);
  ASSERT_EQ(fs::file_size(url), static_cast<std::uintmax_t>(before.st_size));
  // Omega took Alpha's place ahead of Beta in the file, so this order also shows that a load sorts
  // by name.
  EXPECT_EQ(names(*Store::loadShared(url)), (std::vector<std::string>{"Beta", "Omega"}));
  EXPECT_EQ(names(Store::load(url)), (std::vector<std::string>{"Beta", "Omega"}));

  clockMovesOn(url);
  const auto second = Store::loadShared(url);
  EXPECT_EQ(Store::loadShared(url), second);
  const auto replacement = dir / "replacement.json";
  std::string other = readFile(url);
  // Same trick with 6 characters for 6. This time the new text arrives as another file with the
  // same size and modification time, moved over the document by a rename.
  other.replace(other.find("\"Beta\""), 6, "\"Zeta\"");
  writeFile(replacement, other);
  ASSERT_EQ(::utimensat(AT_FDCWD, replacement.c_str(), times, 0), 0);
  fs::rename(replacement, url);
  EXPECT_EQ(names(*Store::loadShared(url)), (std::vector<std::string>{"Omega", "Zeta"}));

  fs::remove(url);
  // The handle is still valid for a document that is gone: it points to an empty list and is not
  // null.
  EXPECT_TRUE(Store::loadShared(url)->empty());
  EXPECT_TRUE(Store::load(url).empty());
}

// The file holds apps 2, 4, 1, 3 named Portal, Alpha, portal, PORTAL. Case is ignored when
// sorting, so Alpha comes first and the other three count as equal and keep their file order,
// which gives 4, 2, 1, 3.
TEST(GraphicsBackendPlanStoreFiles, LoadMigratesOnlyWhatTheRuleNeverYieldsAndKeepsEqualNamesInFileOrder) {
  TempDir dir;
  const auto url = dir / "backend-plans.json";
  json stale = encode(minimalPlan(1, "portal"));
  // Edited as JSON because the stored spellings are what matters here. This plan has a
  // recommendation the rule does not yield, next to a recorded D3DMetal failure that the fresh
  // computation has to respect, hence DXMT in the end.
  stale["recommendedBackend"] = "mesagl";
  stale["reason"] = "old";
  stale["stableBackend"] = "dxvk";
  stale["d3dMetalFailed"] = true;
  json meshGood = encode(minimalPlan(2, "Portal"));
  meshGood["lastKnownGoodBackend"] = "mesagl";
  // This recommendation is one the rule can give, so it must survive together with its reason even
  // though the last-known-good backend beside it is dropped.
  meshGood["recommendedBackend"] = "dxmt";
  meshGood["reason"] = "kept as stored";
  json legacy = encode(minimalPlan(3, "PORTAL"));
  legacy["userBackendPreference"] = "dxmt_off";
  json noDXVK = encode(minimalPlan(4, "Alpha"));
  ASSERT_FALSE(noDXVK.contains("dxvk"));
  const json document = {{"schemaVersion", 3},
                         {"updatedAt", "2026-03-14T10:00:00Z"},
                         {"plans", {meshGood, noDXVK, stale, legacy}}};
  // Written in compact form, while a save uses the pretty one, so a load that wrote the document
  // back would change its bytes.
  writeFile(url, document.dump());
  const std::string bytes = readFile(url);

  auto plans = Store::load(url);
  EXPECT_EQ(readFile(url), bytes);  // migration is not written back by a load
  ASSERT_EQ(appIDs(plans), (std::vector<std::uint64_t>{4, 2, 1, 3}));
  // A recommendation the rule never yields is computed afresh; nothing else moves.
  EXPECT_EQ(plans[2].recommendedBackend, GraphicsBackend::dxmt);
  EXPECT_EQ(plans[2].reason, "D3D10/11 detected; DXMT selected by local evidence or baseline availability.");
  EXPECT_EQ(plans[2].stableBackend, GraphicsBackend::dxvk);
  EXPECT_EQ(plans[2].d3dMetalFailed, true);
  // mesaGL is no last-known-good backend; the stored recommendation stays.
  EXPECT_FALSE(plans[1].lastKnownGoodBackend);
  EXPECT_EQ(plans[1].recommendedBackend, GraphicsBackend::dxmt);
  EXPECT_EQ(plans[1].reason, "kept as stored");
  EXPECT_EQ(plans[3].userBackendPreference, ForcedBackendPreference::dxmtOff);
  // A plan without a DXVK state gets one only when asked.
  EXPECT_FALSE(plans[0].dxvk);
  // The new state takes its availability from the component snapshot: available here, and not
  // available for the plan below that has no snapshot.
  plans[0].dxvkComponent = GraphicsComponentSnapshot{true, "2.3", "/runtime/dxvk", {}};
  Store::ensureDXVKState(plans[0]);
  ASSERT_TRUE(plans[0].dxvk);
  EXPECT_EQ(*plans[0].dxvk, BackendCandidateState::initial(true, true));
  // A marker: if the second call built the state again, the count would be back at its initial
  // value.
  plans[0].dxvk->failureCount = 2;
  Store::ensureDXVKState(plans[0]);
  EXPECT_EQ(plans[0].dxvk->failureCount, 2);  // an existing state is left alone
  Store::ensureDXVKState(plans[1]);
  EXPECT_EQ(*plans[1].dxvk, BackendCandidateState::initial(true, false));  // no component snapshot

  // The next save persists the migration, in the stored spellings and whole seconds.
  plans[0].updatedAt = at("2026-03-14T11:00:00Z") + std::chrono::milliseconds(750);
  Store::save(plans, url, at("2026-03-14T11:00:00Z") + std::chrono::milliseconds(250));
  const std::string saved = readFile(url);
  // Both uses are gone after the load: one plan's recommendation was recomputed and the other's
  // last-known-good backend was removed.
  EXPECT_EQ(saved.find("mesagl"), std::string::npos);
  EXPECT_NE(saved.find("\"userBackendPreference\" : \"d3dmetal\""), std::string::npos);
  EXPECT_EQ(saved.find("dxmt_off"), std::string::npos);
  EXPECT_EQ(saved.find(".250"), std::string::npos);
  EXPECT_EQ(saved.find(".750"), std::string::npos);
  const auto reloaded = Store::load(url);
  EXPECT_EQ(appIDs(reloaded), (std::vector<std::uint64_t>{4, 2, 1, 3}));
  EXPECT_EQ(reloaded[0].updatedAt, at("2026-03-14T11:00:00Z"));
  const auto stored = decodeGraphicsBackendPlansDocument(kelmar::Json::parse(saved));
  EXPECT_EQ(stored.updatedAt, at("2026-03-14T11:00:00Z"));
}

TEST(GraphicsBackendPlanStoreFiles, AnUndecodableDocumentIsSetAsideAndWritesGoOn) {
  TempDir dir;
  const auto url = dir / "backend-plans.json";
  // Valid JSON with the app ID as a string, so it parses and fails only when the plans are
  // decoded. The second half of the test covers text that is not JSON at all.
  const std::string damaged = R"({"schemaVersion":3,"updatedAt":"2026-03-14T10:00:00Z","plans":[{"steamAppID":"x"}]})";
  writeFile(url, damaged);
  // A write after the damage works without anyone editing the file.
  EXPECT_NO_THROW(Store::persistMergingConcurrentState({minimalPlan()}, {}, true, url, at("2026-03-14T11:00:00Z"), {},
                                                       dir / "none.json", FakeNeighbours().services()));
  EXPECT_EQ(appIDs(Store::load(url)), (std::vector<std::uint64_t>{620}));
  std::vector<fs::path> asides;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().filename().string().rfind("backend-plans.json.unreadable-", 0) == 0) asides.push_back(entry.path());
  // Exactly one: the write must set the damaged file aside once and not leave another copy at each
  // further step.
  ASSERT_EQ(asides.size(), 1u);
  EXPECT_EQ(readFile(asides[0]), damaged);  // bytes kept

  // A reader outside the lock sets it aside as well, and sees no plans.
  writeFile(url, "not json");
  EXPECT_TRUE(Store::load(url).empty());
  EXPECT_FALSE(fs::exists(url));
}

// A save writes over the version the save before it replaced, which it keeps locked
// beside the document, and never over one a reader still has open: that reader reads
// its version whole however many saves follow.
TEST(GraphicsBackendPlanStoreFiles, ASaveWritesOverTheVersionItReplacedOnlyWhenNoReaderHoldsIt) {
  TempDir dir;
  const auto url = dir / "compat/backend-plans.json";
  const auto inodeOf = [](const fs::path& file) {
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
    return status.st_ino;
  };
  // Lists the directory with the varying suffix of the kept version replaced by a fixed label, so
  // that whole listings can be compared. Sorting is needed because directory iteration has no
  // defined order.
  const auto besideTheDocument = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(url.parent_path())) {
      const std::string name = entry.path().filename().string();
      names.push_back(name.starts_with(".backend-plans.json.tmp-") ? "kept version" : name);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto names = [](const Store::Plans& plans) {
    std::vector<std::string> result;
    for (const auto& plan : plans) result.push_back(plan.gameName);
    return result;
  };
  // Only the first plan's name changes, and the names differ in length. A file written over with a
  // shorter text therefore has to lose its old tail, or the document would not load.
  const auto saveNamed = [&](const std::string& name) {
    Store::save({minimalPlan(1, name), fullPlan(2, "Zeta")}, url, at("2026-03-14T10:00:00Z"));
  };

  saveNamed("Alpha");
  // The file to watch for: the second save replaces and keeps it, and the third, Gamma, must land
  // on this same inode again. Equal inode numbers show that the file was reused and not created
  // anew.
  const ino_t first = inodeOf(url);
  saveNamed("Beta, longer than Alpha");
  EXPECT_EQ(besideTheDocument(),
            (std::vector<std::string>{"backend-plans.json", "backend-plans.json.index", "kept version"}));
  // Another writer of the document, which removes the temporaries no one holds, leaves it.
  kelmar::AtomicFile::write(url, readFile(url));
  EXPECT_EQ(besideTheDocument(),
            (std::vector<std::string>{"backend-plans.json", "backend-plans.json.index", "kept version"}));
  saveNamed("Gamma");
  EXPECT_EQ(inodeOf(url), first) << "the first save's file was not written over";
  EXPECT_EQ(names(Store::load(url)), (std::vector<std::string>{"Gamma", "Zeta"}));

  const std::string held = readFile(url);
  // An ordinary read-only open that takes no lock, so the store has to notice the reader without
  // its cooperation. Three saves follow, enough for the held version to come up for reuse if the
  // store did not check.
  const int reader = ::open(url.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  for (const char* name : {"Delta", "Epsilon, the longest name of them all", "Eta"}) {
    saveNamed(name);
    EXPECT_EQ(names(Store::load(url)), (std::vector<std::string>{name, "Zeta"}));
  }
  // The 64 spare bytes let a longer text show up as longer instead of being cut to the expected
  // size.
  std::string read(held.size() + 64, '\0');
  // Reads through the descriptor opened earlier and not through the path, which by now leads to a
  // newer document. Any save that had written into this file would show here.
  const ssize_t got = ::pread(reader, read.data(), read.size(), 0);
  ::close(reader);
  ASSERT_GE(got, 0);
  read.resize(static_cast<std::size_t>(got));
  EXPECT_EQ(read, held);
}

TEST(GraphicsBackendPlanStoreSettings, PreferencesThroughMutatePlan) {
  TempDir dir;
  const auto url = dir / "backend-plans.json";
  auto plan = minimalPlan();
  plan.recipeBackendPreference = GraphicsBackend::d3DMetal;
  plan.recipeBackendExpiresAt = at("2099-01-01T00:00:00Z");
  plan.recipeRequiresWebView2 = true;
  // An opt-out and a block that stand against the very backend the user is about to choose.
  // Choosing it has to lift both and drop the block reason, while the attempt count of 4 is
  // history and stays.
  plan.dxmt.userOptOut = true;
  plan.dxmt.blocked = true;
  plan.dxmt.blockReason = "crashed";
  plan.dxmt.attemptCount = 4;
  Store::save({plan}, url, at("2026-03-14T10:00:00Z"));

  Store::setBackendPreference(620, ForcedBackendPreference::dxmt, true, url);
  auto stored = Store::load(url)[0];
  EXPECT_EQ(stored.userBackendPreference, ForcedBackendPreference::dxmt);
  EXPECT_TRUE(stored.userBackendPreferenceAt);
  EXPECT_FALSE(stored.recipeBackendPreference);
  EXPECT_FALSE(stored.recipeRequiresWebView2);
  EXPECT_FALSE(stored.dxmt.userOptOut);
  EXPECT_FALSE(stored.dxmt.blocked);
  EXPECT_FALSE(stored.dxmt.blockReason);
  EXPECT_EQ(stored.dxmt.attemptCount, 4);
  EXPECT_EQ(stored.recommendedBackend, GraphicsBackend::dxmt);
  // Changing a setting also moves the plan's own date.
  EXPECT_GT(stored.updatedAt, plan.updatedAt);

  // Automatic is stored as no preference at all, not as a value of its own.
  Store::setBackendPreference(620, ForcedBackendPreference::auto_, false, url);
  EXPECT_FALSE(Store::load(url)[0].userBackendPreference);
  Store::setMetalFXPreference(620, true, url);
  EXPECT_EQ(Store::load(url)[0].metalFXRequested, true);
  Store::setMetalFXPreference(620, false, url);
  EXPECT_FALSE(Store::load(url)[0].metalFXRequested);  // absent, not false

  Store::recordDLSSScan(620, GraphicsBackendPlan::DLSSScan{"4242", true}, url);
  stored = Store::load(url)[0];
  // The scan is stored as given and leaves the recommendation at D3DMetal, where it was after the
  // preference went back to automatic.
  EXPECT_EQ(stored.dlssScan, (GraphicsBackendPlan::DLSSScan{"4242", true}));
  EXPECT_EQ(stored.recommendedBackend, GraphicsBackend::d3DMetal);

  // dxmtOff is written in its stored spelling; the recommendation follows it.
  Store::setBackendPreference(620, ForcedBackendPreference::dxmt, false, url);
  Store::setBackendPreference(620, ForcedBackendPreference::dxmtOff, false, url);
  EXPECT_NE(readFile(url).find("\"userBackendPreference\" : \"d3dmetal\""), std::string::npos);
  EXPECT_EQ(Store::load(url)[0].recommendedBackend, GraphicsBackend::d3DMetal);

  // No plan exists for app 999. Each setter must then do nothing: it neither creates a plan nor
  // rewrites the file, not even with a new date.
  const std::string before = readFile(url);
  Store::setBackendPreference(999, ForcedBackendPreference::dxmt, false, url);
  Store::setMetalFXPreference(999, true, url);
  Store::recordDLSSScan(999, GraphicsBackendPlan::DLSSScan{std::nullopt, false}, url);
  EXPECT_EQ(readFile(url), before);
}

// Three-way merge: P proposed, I the caller's snapshot, L the stored plan.
TEST(GraphicsBackendPlanMerge, Table) {
  const Date now = at("2026-03-14T12:00:00Z");
  auto base = fullPlan();
  // The base has no user choice, so a row that sets one in L alone is clearly a choice made after
  // the snapshot.
  base.userBackendPreference.reset();
  base.userBackendPreferenceAt.reset();
  struct Row {
    const char* what;
    std::function<void(GraphicsBackendPlan& P, GraphicsBackendPlan& I, GraphicsBackendPlan& L)> setup;
    bool hasInitial;
    bool superseded;
    // Null in the rows that expect a refusal, because no merged plan exists there to look at.
    std::function<void(const GraphicsBackendPlan& M, const GraphicsBackendPlan& P, const GraphicsBackendPlan& L)> check;
  };
  const Row rows[] = {
      {"stored equals snapshot: proposal unchanged",
       [](auto& P, auto& I, auto& L) { P.gameName = "Renamed"; },
       true, false, [](const auto& M, const auto& P, const auto&) { EXPECT_EQ(M, P); }},
      {"a user choice made meanwhile survives",
       [](auto& P, auto& I, auto& L) {
         L.userBackendPreference = ForcedBackendPreference::dxmtOff;
         L.userBackendPreferenceAt = at("2026-03-14T11:59:00Z");
       },
       true, false,
       [](const auto& M, const auto&, const auto& L) {
         EXPECT_EQ(M.userBackendPreference, ForcedBackendPreference::dxmtOff);
         EXPECT_EQ(M.userBackendPreferenceAt, L.userBackendPreferenceAt);
         // Taking over the choice is not enough: the recommendation and reason must be computed
         // from the merged plan, or they would still describe the proposal without the choice.
         EXPECT_EQ(M.recommendedBackend, Store::recommendation(M, at("2026-03-14T12:00:00Z")));
         EXPECT_EQ(M.reason, Store::recommendationReason(M, at("2026-03-14T12:00:00Z")));
       }},
      {"counters come from disk, not added up",
       [](auto& P, auto& I, auto& L) {
         // The proposal has zeros while the disk has 3 attempts, 1 success and 2 failures. The
         // merge must give exactly 3, 1 and 2, since a rebuild has no counts of its own to
         // contribute.
         P.dxmt.attemptCount = P.dxmt.successCount = P.dxmt.failureCount = 0;
         L.dxmt.attemptCount = 3;
         L.dxmt.successCount = 1;
         L.dxmt.failureCount = 2;
         L.dxvk->attemptCount = 7;
       },
       true, false,
       [](const auto& M, const auto&, const auto&) {
         EXPECT_EQ(M.dxmt.attemptCount, 3);
         EXPECT_EQ(M.dxmt.successCount, 1);
         EXPECT_EQ(M.dxmt.failureCount, 2);
         EXPECT_EQ(M.dxvk->attemptCount, 7);
       }},
      {"an anti-cheat scan cleared on disk stays cleared",
       [](auto& P, auto& I, auto& L) { L.antiCheatFingerprint.reset(); }, true, false,
       [](const auto& M, const auto& P, const auto&) {
         // Only the fingerprint follows the disk; the report itself is still the proposal's. A
         // missing fingerprint is what marks the scan as cleared, so restoring it from the
         // proposal would undo the other writer's invalidation.
         EXPECT_FALSE(M.antiCheatFingerprint);
         EXPECT_EQ(M.antiCheat, P.antiCheat);
       }},
      {"identities moved on disk and the proposal lacks them",
       [](auto& P, auto& I, auto& L) { (*L.backendOutcomeIdentities)["dxmt"] = "dxmt-0.7"; }, true, true, nullptr},
      {"identities moved on disk and the proposal carries them: valid-after from disk",
       [](auto& P, auto& I, auto& L) {
         (*L.backendOutcomeIdentities)["dxmt"] = "dxmt-0.7";
         (*L.backendOutcomeValidAfter)["dxmt"] = at("2026-03-14T00:00:00Z");
         // With the disk's identities in the proposal, the caller has already worked from the new
         // state, so the same move that refuses the row above is accepted here. The date for DXMT
         // must still be taken from disk.
         P.backendOutcomeIdentities = L.backendOutcomeIdentities;
       },
       true, false,
       [](const auto& M, const auto&, const auto& L) {
         EXPECT_EQ(M.backendOutcomeValidAfter->at("dxmt"), at("2026-03-14T00:00:00Z"));
         EXPECT_EQ(M.backendOutcomeValidAfter->at("d3dmetal"), L.backendOutcomeValidAfter->at("d3dmetal"));
       }},
      {"fingerprint moved on disk and the proposal lacks it",
       [](auto& P, auto& I, auto& L) { L.analysisFingerprint->manifestBuildID = "999"; }, true, true, nullptr},
      {"fingerprint moved on disk and the proposal carries it",
       [](auto& P, auto& I, auto& L) {
         L.analysisFingerprint->manifestBuildID = "999";
         // The proposal was made for the new build as well, so nothing is outdated and the merge
         // goes through.
         P.analysisFingerprint = L.analysisFingerprint;
       },
       true, false, [](const auto& M, const auto& P, const auto&) { EXPECT_EQ(M.analysisFingerprint, P.analysisFingerprint); }},
      {"outcome mode moved on disk",
       [](auto& P, auto& I, auto& L) {
         // Proposal and snapshot agree on false and false while the disk says true and false. The
         // outcomes in the proposal were bound for a mode that no longer holds, so it is refused.
         P.outcomeHighResolution = P.outcomeMSync = I.outcomeHighResolution = I.outcomeMSync = false;
         L.outcomeHighResolution = true;
         L.outcomeMSync = false;
       },
       true, true, nullptr},
      {"no snapshot: stored mode (false, false) against absent snapshot",
       [](auto& P, auto& I, auto& L) {
         P.outcomeMSync = L.outcomeMSync = std::nullopt;
         // Equal identities are what allow the disk's failure evidence to be taken below; the
         // evidence belongs to a particular backend identity.
         P.backendOutcomeIdentities = L.backendOutcomeIdentities;
         L.dxmt.userOptOut = true;
         L.d3dMetalFailed = true;
       },
       false, false,
       [](const auto& M, const auto&, const auto&) {
         EXPECT_TRUE(M.dxmt.userOptOut);       // taken without a snapshot
         EXPECT_EQ(M.d3dMetalFailed, true);    // evidence for the same identity
       }},
      {"outcome evidence of another backend identity is not taken",
       [](auto& P, auto& I, auto& L) {
         // The assignments end with the proposal on d3dm-3 and both snapshot and disk on d3dm-2.
         // The disk did not move, so there is no refusal, but its failure was seen with d3dm-2 and
         // says nothing about d3dm-3.
         L.d3dMetalFailed = true;
         (*P.backendOutcomeIdentities)["d3dmetal"] = "d3dm-3";
         I.backendOutcomeIdentities = P.backendOutcomeIdentities;
         (*L.backendOutcomeIdentities)["d3dmetal"] = "d3dm-3";
         (*L.backendOutcomeIdentities)["d3dmetal"] = "d3dm-2";
         I.backendOutcomeIdentities = L.backendOutcomeIdentities;
       },
       true, false, [](const auto& M, const auto& P, const auto&) { EXPECT_EQ(M.d3dMetalFailed, P.d3dMetalFailed); }},
      {"recovery state always from disk",
       [](auto& P, auto& I, auto& L) { L.wineMetalGLRecovery = WineMetalGLRecoveryOutcome::pending; }, true, false,
       [](const auto& M, const auto&, const auto&) { EXPECT_EQ(M.wineMetalGLRecovery, WineMetalGLRecoveryOutcome::pending); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Fresh copies for each row, so no change made by one setup leaks into the next.
    GraphicsBackendPlan P = base, I = base, L = base;
    row.setup(P, I, L);
    const std::optional<GraphicsBackendPlan> initial = row.hasInitial ? std::optional(I) : std::nullopt;
    if (row.superseded) {
      EXPECT_THROW(Store::mergingConcurrentState(P, initial, L, now), Store::MutationError);
      // Has to skip the rest of the loop, as `check` is empty in these rows and calling it would
      // throw.
      continue;
    }
    const auto M = Store::mergingConcurrentState(P, initial, L, now);
    row.check(M, P, L);
  }
  // No stored plan: the proposal as it is.
  EXPECT_EQ(Store::mergingConcurrentState(base, std::nullopt, std::nullopt, now), base);
}

TEST(GraphicsBackendPlanPersist, PreservationOutcomeRebindingAndRefusals) {
  TempDir dir;
  const auto url = dir / "backend-plans.json";
  const auto records = dir / "local-results.json";
  const Date now = at("2026-03-14T12:00:00Z");
  Store::save({minimalPlan(1, "A"), minimalPlan(2, "B")}, url, now);
  FakeNeighbours fake;
  auto services = fake.services();

  // Without preservation an omitted stored game disappears; with it, it stays.
  auto written = Store::persistMergingConcurrentState({minimalPlan(1, "A")}, {}, true, url, now, {}, records, services);
  EXPECT_EQ(appIDs(written), (std::vector<std::uint64_t>{1, 2}));
  written = Store::persistMergingConcurrentState({minimalPlan(1, "A")}, {}, false, url, now, {}, records, services);
  EXPECT_EQ(appIDs(Store::load(url)), (std::vector<std::uint64_t>{1}));
  // Preserving or dropping games alone gives no reason to bind outcomes again.
  EXPECT_EQ(fake.bindings, 0);
  EXPECT_EQ(fake.historyLoads, 2);  // once per call, only because a plan lacked the decisive flag

  // An empty proposal without preservation saves an empty document.
  EXPECT_TRUE(Store::persistMergingConcurrentState({}, {}, false, url, now, {}, records, services).empty());
  // Emptying the store leaves a document with no plans rather than removing the file.
  EXPECT_TRUE(fs::exists(url));
  EXPECT_TRUE(Store::load(url).empty());

  // Re-binding by analyzer version: 16 re-binds, 17 does not.
  for (int version : {16, 17}) {
    auto stored = minimalPlan(5, "E");
    stored.substitutesGameExecutable = true;
    // The decisive flag is set and proposal, snapshot and stored plan are identical, so nothing
    // but the analyzer version can cause a binding in this loop.
    stored.latestDecisiveOutcomeIsBuiltinSuccess = true;
    stored.analysisFingerprint = SteamGameAnalysisFingerprint{};
    stored.analysisFingerprint->graphicsAnalyzerVersion = version;
    Store::save({stored}, url, now);
    auto proposal = stored;
    // Counts one version at a time: after this reset, 16 has to give 1 and 17 has to give 0.
    fake.bindings = 0;
    Store::persistMergingConcurrentState({proposal}, {{5, stored}}, false, url, now, {}, records, services);
    EXPECT_EQ(fake.bindings, version == 16 ? 1 : 0) << version;
  }

  // A run history that cannot be decoded fails the call and leaves the plans as they were.
  writeFile(records, "{broken");
  auto stored = minimalPlan(6, "F");
  Store::save({stored}, url, now);
  const std::string before = readFile(url);
  auto proposal = stored;
  // This difference forces the store to consult the run history, which is the broken file. The
  // decoding error has to reach the caller before anything is written.
  proposal.outcomeHighResolution = true;  // mode differs: needs re-binding
  EXPECT_THROW(Store::persistMergingConcurrentState({proposal}, {{6, stored}}, false, url, now, {}, records, services),
               kelmar::Json::DecodingError);
  EXPECT_EQ(readFile(url), before);

  // A game that is no longer ready refuses the write.
  kelmar::library::SteamInstalledGame game;
  game.appID = 6;
  game.stateFlags = 1026;  // update running
  EXPECT_THROW(Store::persistMergingConcurrentState({stored}, {}, false, url, now, {game}, records, services),
               Store::MutationError);
  EXPECT_EQ(readFile(url), before);
}

// A persist whose merged plans are exactly the stored ones leaves the document as it
// is (not rewritten, so not flushed to disk for its date alone); one plan changed, or
// one plan fewer, writes it, and what it wrote reads back.
TEST(GraphicsBackendPlanPersist, WritesOnlyWhenAPlanChanged) {
  TempDir dir;
  const auto url = dir / "backend-plans.json";
  const auto records = dir / "local-results.json";
  const Date saved = at("2026-03-14T10:00:00Z");
  const Date later = at("2026-03-14T12:00:00Z");
  auto a = minimalPlan(1, "A"), b = minimalPlan(2, "B");
  // With the decisive flag present no plan needs its outcomes bound, so binding cannot change a
  // plan and cause a write of its own.
  a.latestDecisiveOutcomeIsBuiltinSuccess = b.latestDecisiveOutcomeIsBuiltinSuccess = false;
  Store::save({a, b}, url, saved);
  FakeNeighbours fake;
  const auto services = fake.services();
  // The document's own date is the one of its last write: its bytes tell a write.
  const auto bytes = [&] { return readFile(url); };
  // Snapshots come from a load and not from `a` and `b`, so they equal the stored plans in every
  // field, whatever saving and loading did to them.
  const auto stored = Store::load(url);
  ASSERT_EQ(stored.size(), 2u);
  std::map<std::uint64_t, GraphicsBackendPlan> initial{{1, stored[0]}, {2, stored[1]}};

  struct Row {
    const char* what;
    std::function<Store::Plans()> proposal;
    bool preserve;
    bool writes;
  };
  // The second row proposes one plan of two and preserves the other, so the merged set is still
  // the stored one and nothing may be written. The last row leaves a plan out without
  // preservation, which is a change.
  const Row rows[] = {
      {"the stored plans again", [&] { return stored; }, true, false},
      {"one of them, the other kept", [&] { return Store::Plans{stored[1]}; }, true, false},
      {"one changed", [&] {
         auto changed = stored;
         changed[0].metalFXRequested = true;
         return changed;
       }, true, true},
      {"one dropped", [&] { return Store::Plans{stored[0]}; }, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Puts back the same document with the 10:00 date. The persist below runs at 12:00, so even a
    // rewrite of equal plans would change the bytes through the date.
    Store::save(stored, url, saved);
    const std::string document = bytes();
    const auto result =
        Store::persistMergingConcurrentState(row.proposal(), initial, row.preserve, url, later, {}, records, services);
    if (row.writes) {
      EXPECT_NE(bytes(), document);
      EXPECT_EQ(Store::load(url), result);
    } else {
      EXPECT_EQ(bytes(), document) << "the document was written again";
      EXPECT_EQ(Store::load(url), stored);
    }
  }
}

// One thread counts attempts while the other keeps persisting proposals built from the first
// snapshot. Every proposal is thus outdated in its counters, and a merge that took them from the
// proposal would lose increments.
TEST(GraphicsBackendPlanPersist, ConcurrentWritersLoseNothing) {
  TempDir dir;
  const auto url = dir / "backend-plans.json";
  Store::Plans initial;
  for (std::uint64_t id = 1; id <= 20; ++id) initial.push_back(minimalPlan(id, "Game " + std::to_string(id)));
  Store::save(initial, url, at("2026-03-14T10:00:00Z"));
  FakeNeighbours fake;
  const auto services = fake.services();
  std::map<std::uint64_t, GraphicsBackendPlan> snapshot;
  for (const auto& p : initial) snapshot.emplace(p.steamAppID, p);

  constexpr int kRounds = 25;
  std::thread settings([&] {
    for (int i = 0; i < kRounds; ++i) {
      // The 25 rounds visit apps 1 to 20 and then 1 to 5 again. The condition below holds at
      // rounds 0 and 20, both of which fall on app 1, so that is the plan whose MetalFX choice is
      // checked at the end.
      const std::uint64_t id = 1 + i % 20;
      Store::mutatePlan(id, url, [&](GraphicsBackendPlan& plan) { plan.dxmt.attemptCount += 1; });
      if (i % 20 == 0) Store::setMetalFXPreference(id, true, url);
    }
  });
  std::thread rebuilds([&] {
    for (int i = 0; i < kRounds; ++i) {
      Store::Plans proposal;
      for (const auto& [id, p] : snapshot) {
        auto q = p;
        // Marks the round in a field that the settings thread leaves alone. The last round writes
        // 100 + 24, so each plan must end at 124.
        q.analysis.scannedFileCount = 100 + i;
        proposal.push_back(q);
      }
      Store::persistMergingConcurrentState(proposal, snapshot, true, url, at("2026-03-14T11:00:00Z"), {},
                                           dir / "none.json", services);
    }
  });
  // Both threads must be finished before the load, or the totals would be read halfway through.
  settings.join();
  rebuilds.join();
  const auto plans = Store::load(url);
  ASSERT_EQ(plans.size(), 20u);
  std::int64_t attempts = 0;
  for (const auto& p : plans) {
    attempts += p.dxmt.attemptCount;
    EXPECT_EQ(p.analysis.scannedFileCount, 100 + kRounds - 1);
  }
  // Each round adds exactly one attempt to one plan, so the sum over all plans must be 25.
  EXPECT_EQ(attempts, kRounds);  // every increment survived every rebuild
  EXPECT_EQ(plans[0].steamAppID, 1u);
  EXPECT_EQ(plans[0].metalFXRequested, true);
}

// The store reads what it wrote or read from memory; a file another process changed or
// damaged meanwhile is read afresh.
TEST(GraphicsBackendPlanPersist, ReadsSeeWhatAnotherWriterStored) {
  TempDir dir;
  const auto url = dir / "backend-plans.json";
  Store::save({minimalPlan(2, "beta"), minimalPlan(1, "Alpha")}, url, at("2026-03-14T10:00:00Z"));
  FakeNeighbours fake;
  const auto services = fake.services();
  std::map<std::uint64_t, GraphicsBackendPlan> before;
  for (const auto& p : Store::load(url)) before.emplace(p.steamAppID, p);

  // Another writer stored a change after the read: the merge sees it.
  auto theirs = decodeGraphicsBackendPlansDocument(json::parse(readFile(url)));
  for (auto& plan : theirs.plans)
    if (plan.steamAppID == 1) plan.dxmt.attemptCount = 7;
  writeFile(url, kelmar::Json::write(encode(theirs), {kelmar::Json::Style::pretty, true}));
  const auto now = at("2026-03-14T11:00:00Z");
  // Proposes only app 1, from the snapshot taken before the change. The snapshot lacks the 7
  // attempts, so they can only come from a fresh reading of the file.
  const auto merged =
      Store::persistMergingConcurrentState({before.at(1)}, before, true, url, now, {}, dir / "none.json", services);
  EXPECT_EQ(merged.at(0).dxmt.attemptCount, 7);
  EXPECT_EQ(Store::load(url).at(0).dxmt.attemptCount, 7);

  // A damaged file is set aside, though the store knew the document it replaced.
  writeFile(url, "{not json");
  EXPECT_TRUE(Store::load(url).empty());
  EXPECT_FALSE(fs::exists(url));
  int setAside = 0;
  // Each comparison gives true or false and adds 1 or 0, so the total is the number of files set
  // aside.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    setAside += entry.path().filename().string().starts_with("backend-plans.json.unreadable-");
  EXPECT_EQ(setAside, 1);
}

TEST(GraphicsBackendPlanOutcomes, ReconcileBindsEveryStoredPlan) {
  TempDir dir;
  const auto url = dir / "backend-plans.json";
  const auto recovery = dir / "winemetalgl-recovery.json";
  FakeNeighbours fake;
  auto services = fake.services();
  std::optional<Store::RecoveryAttempts> seenAttempts;
  // Keeps the fake's function before the member is replaced, so that the wrapper can record the
  // attempts and then pass the call on without calling itself.
  auto bind = services.applyOutcomes;
  services.applyOutcomes = [&](const auto& records, auto& plan, const auto& previous, const auto& attempts, const auto& era) {
    seenAttempts = attempts;
    bind(records, plan, previous, attempts, era);
  };
  const Date now = at("2026-03-14T12:00:00Z");

  Store::reconcileRunOutcomes({}, {}, url, recovery, now, services);  // no plans: nothing written
  EXPECT_FALSE(fs::exists(url));
  EXPECT_EQ(fake.bindings, 0);

  Store::save({minimalPlan(1, "A"), minimalPlan(2, "B")}, url, at("2026-03-14T10:00:00Z"));
  // An unreadable recovery file must not stop the reconciliation. The binding still receives a
  // list of attempts, present but empty, which the checks below tell apart from no list at all.
  writeFile(recovery, "not json");
  kelmar::history::LocalCompatibilityRunRecord run;
  run.id = "r1";
  // The only record belongs to app 1, so the two plans must come out differently: one bound with a
  // record, the other bound with an empty list.
  run.steamAppID = 1;
  Store::reconcileRunOutcomes({run}, {}, url, recovery, now, services);
  const auto plans = Store::load(url);
  EXPECT_EQ(fake.bindings, 2);
  ASSERT_TRUE(seenAttempts);
  EXPECT_TRUE(seenAttempts->empty());
  EXPECT_EQ(plans[0].builtinSucceededOnRecord, true);   // A had a record
  EXPECT_EQ(plans[1].builtinSucceededOnRecord, false);  // B went through with none
  // B had no record, yet it was bound and dated anew. Skipping games without records would leave
  // an old result standing after their history is gone.
  EXPECT_EQ(plans[1].updatedAt, now);
}

TEST(GraphicsBackendPlanOutcomes, InvalidateAntiCheatScans) {
  TempDir dir;
  const auto url = dir / "backend-plans.json";
  auto a = minimalPlan(1, "A");
  a.installRootPath = "/Games/common/Alpha";
  a.antiCheatFingerprint = SteamGameAntiCheatFingerprint{1, 5, std::nullopt, std::nullopt, "", 0};
  a.antiCheat = kelmar::outcomes::AntiCheatReport::none(at("2026-01-01T00:00:00Z"));
  auto b = minimalPlan(2, "B");
  // A path inside this root does match the plan, but there is no fingerprint to clear, so the app
  // is not reported and no write follows.
  b.installRootPath = "/Games/common/Beta";  // no fingerprint
  Store::save({a, b}, url, at("2026-03-14T10:00:00Z"));
  const std::string before = readFile(url);

  EXPECT_TRUE(Store::invalidateAntiCheatScans({"/Games/common/Alpha", "/Games/common/Beta/x.dll"}, url).empty());
  EXPECT_EQ(readFile(url), before);  // the root itself does not match; no write
  // Resolves to alpha/EasyAntiCheat/x.sys once the dot segments are removed, and it matches the
  // stored root although upper and lower case differ. Only app 1 is returned, since only its plan
  // was changed.
  EXPECT_EQ(Store::invalidateAntiCheatScans({"/games/COMMON/alpha/./EasyAntiCheat/../EasyAntiCheat/x.sys"}, url),
            (std::vector<std::uint64_t>{1}));
  const auto plans = Store::load(url);
  // Clearing the fingerprint alone marks the scan as outdated. The last report stays in the plan,
  // so the game is not left without one in the meantime.
  EXPECT_FALSE(plans[0].antiCheatFingerprint);
  EXPECT_TRUE(plans[0].antiCheat);
}

}  // namespace plan_store_test
