// The full plan rebuild over a real Steam library folder and plans file: scans reused
// while the install identity holds, a protection-only rescan, a change stored by another
// writer during the scan surviving the commit, an install that moved on during the scan
// refusing the commit, and games not ready for analysis.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "base/Json.h"
#include "graphics/plans/services/GraphicsBackendPlanRebuild.h"
#include "library/SteamGameFingerprints.h"
#include "library/SteamGameGraphicsAnalyzer.h"
#include "support/TestSupport.h"

namespace plan_rebuild_test {

using namespace kelmar::graphics::plans;
namespace Rebuild = GraphicsBackendPlanRebuild;
namespace Store = GraphicsBackendPlanStore;
using kelmar::library::SteamInstalledGame;
using kelmar::testing::TempDir;
using kelmar::testing::readFile;
using kelmar::testing::writeFile;

namespace {

// Dereferences the parse result without checking it, so it takes only literals that are
// well-formed ISO 8601 dates.
Date at(const char* iso) { return *kelmar::Json::parseISO8601(iso); }

// One throwaway Steam library with its plans file and run history. `root` has to stay the first
// member, because the initializers of the paths below it use it and members are initialized in
// declaration order.
struct Library {
  TempDir root;
  std::filesystem::path steamLibrary = root / "library";
  std::filesystem::path storeURL = root / "compat/backend-plans.json";
  std::filesystem::path recordsURL = root / "compat/local-results.json";

  std::filesystem::path manifestURL(std::uint64_t app) const {
    return steamLibrary / ("steamapps/appmanifest_" + std::to_string(app) + ".acf");
  }
  // Calling this again for the same app replaces its manifest, which is how the tests move an
  // install on: another build ID stands for an update, other state flags for a game that is not
  // ready. The one name serves as both title and install folder, so the folder created under
  // `common` matches the manifest.
  void writeManifest(std::uint64_t app, const std::string& name, const std::string& buildID, int stateFlags = 4) const {
    writeFile(manifestURL(app), "\"AppState\"\n{\n\t\"appid\"\t\t\"" + std::to_string(app) + "\"\n\t\"name\"\t\t\"" + name +
                                    "\"\n\t\"installdir\"\t\t\"" + name + "\"\n\t\"StateFlags\"\t\t\"" +
                                    std::to_string(stateFlags) + "\"\n\t\"buildid\"\t\t\"" + buildID + "\"\n}\n");
    std::filesystem::create_directories(steamLibrary / "steamapps/common" / name);
  }
  // Build ID and state flags are not filled in here. A test changes them through the manifest
  // alone, and the rebuild has to pick them up from disk.
  SteamInstalledGame game(std::uint64_t app, const std::string& name) const {
    SteamInstalledGame g;
    g.appID = app;
    g.name = name;
    g.installDir = name;
    g.libraryURL = steamLibrary;
    g.manifestURL = manifestURL(app);
    return g;
  }
};

// Uses the real analyzer on the manifest as it is at the moment of the call. A fingerprint taken
// by the fake scan therefore matches a later reading only if the install has not changed in
// between.
SteamGameAnalysisFingerprint fingerprintOf(const SteamInstalledGame& game) {
  return kelmar::library::SteamGameGraphicsAnalyzer::analysisFingerprint(
      kelmar::library::SteamGameGraphicsAnalyzer::scanIdentity(game));
}

// The default of 5 is what both fake scans report. A test stores 4 in a plan to make its
// protection scan look outdated while the rest of the plan stays valid.
SteamGameAntiCheatFingerprint protectionFingerprint(int patternVersion = 5) {
  return {1, patternVersion, std::nullopt, std::nullopt, "digest", 0};
}

// Counts every expensive call; each hook runs inside the matching seam.
struct Calls {
  std::atomic<int> fullScans{0}, protectionScans{0}, processListings{0}, outcomeBindings{0};
  std::function<void()> duringScan;     // inside the full scan
  std::function<void()> duringPrepare;  // while preparing, before any scan
};

// Starts from the standard services and replaces the seams that would look at the machine. The
// lambdas hold `calls` and `lib` by reference, so both must outlive the returned services; the
// tests declare them first for that reason.
Rebuild::Services services(Calls& calls, const Library& lib) {
  auto s = Rebuild::Services::standard();
  s.store.loadRunRecords = [](const auto&) { return Store::RunRecords{}; };
  // Only counts and leaves the plan untouched, so what a test reads in a plan comes from the
  // rebuild and not from run history.
  s.store.applyOutcomes = [&calls](const auto&, GraphicsBackendPlan&, const auto&, const auto&, const auto&) {
    ++calls.outcomeBindings;
  };
  s.store.steamBottleURL = [&lib] { return lib.root / "bottles/steam"; };
  s.loadObservedBackends = [] { return Rebuild::ObservedBackends{}; };
  s.recipeFacts = [](const Games&, Date) { return std::optional<Rebuild::RecipeFacts>(); };  // catalog cannot say
  // One component is present and the other is missing, so a test that reads both availabilities
  // would notice if the two snapshots were swapped.
  const GraphicsComponentSnapshot dxmt{true, "0.6", "/runtime/dxmt", {}};
  const GraphicsComponentSnapshot dxvk{false, std::nullopt, std::nullopt, {"x64/d3d11.dll"}};
  s.dxmtSnapshot = [dxmt](const auto&) { return dxmt; };
  s.dxvkSnapshot = [dxvk](const auto&) { return dxvk; };
  s.wineMetalGLSnapshot = [](const auto&) { return GraphicsComponentSnapshot{}; };
  s.metalFXReadiness = [](const auto&, const auto&) { return Rebuild::MetalFXReadiness{true, true, false}; };
  s.runningProcessCommands = [&calls] {
    ++calls.processListings;
    return std::vector<std::string>{"/usr/bin/steam"};
  };
  // This seam also carries the `duringPrepare` hook, as its value is asked for before the scans.
  // The hook is tested first because calling an empty `std::function` throws.
  s.highResolutionLastEnabled = [&calls] {
    if (calls.duringPrepare) calls.duringPrepare();
    return false;
  };
  s.msyncLastEnabled = [] { return false; };
  s.fullScan = [&calls](const SteamInstalledGame& game, Date now, const std::vector<std::string>& commands) {
    ++calls.fullScans;
    // The commands must be the ones the listing seam returned, which ties the two seams together:
    // the rebuild lists processes once and hands the result on to the scan.
    EXPECT_EQ(commands, std::vector<std::string>{"/usr/bin/steam"});
    Rebuild::FullScan scan;
    scan.analysisFingerprint = fingerprintOf(game);
    scan.analysis.api = GraphicsAPIKind::d3d12;
    scan.analysis.evidence = {"Game.exe PE import references d3d12.dll"};
    scan.analysis.executableNames = {"Game.exe"};
    scan.analysis.executableRelativePaths = {"Game.exe"};
    scan.analysis.scannedAt = now;
    scan.protection = {kelmar::outcomes::AntiCheatReport::none(now), protectionFingerprint()};
    // Has to come after the fingerprint was taken above. A hook that rewrites the manifest here
    // leaves the scan describing the previous build, which is the situation the commit must
    // notice.
    if (calls.duringScan) calls.duringScan();
    return scan;
  };
  s.protectionScan = [&calls](const SteamInstalledGame&, Date now, const std::vector<std::string>&) {
    ++calls.protectionScans;
    return Rebuild::ProtectionScan{kelmar::outcomes::AntiCheatReport::none(now), protectionFingerprint()};
  };
  s.d3d12Identity = [] { return std::optional<std::string>(); };
  return s;
}

// Goes through the real rebuild with the library's own files. Later runs in a test pass 11:00 in
// place of the default 10:00, so that a validation time can be told from the time of the scan.
Store::Plans run(const Library& lib, const Games& games, const Rebuild::Services& s, bool preserve = false,
                 const char* now = "2026-03-14T10:00:00Z") {
  return Rebuild::rebuild(games, lib.recordsURL, nullptr, false, lib.storeURL, std::nullopt, preserve, at(now), s);
}

}  // namespace

TEST(GraphicsBackendPlanRebuild, ScansOnceThenReusesTheCachedScan) {
  Library lib;
  lib.writeManifest(620, "Portal 2", "100");
  Calls calls;
  const auto s = services(calls, lib);

  const auto first = run(lib, {lib.game(620, "Portal 2")}, s);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(calls.fullScans, 1);
  EXPECT_EQ(calls.processListings, 1);
  EXPECT_EQ(calls.outcomeBindings, 1);  // a game without a stored plan gets its outcomes bound
  EXPECT_EQ(first[0].analysisCacheReused, false);
  EXPECT_EQ(first[0].stableBackend, GraphicsBackend::d3DMetal);
  EXPECT_EQ(first[0].recommendedBackend, GraphicsBackend::d3DMetal);
  EXPECT_EQ(first[0].overridePolicy, GraphicsOverridePolicy::allow);
  EXPECT_EQ(first[0].metalFXRuntimeReady, true);
  EXPECT_EQ(first[0].dxmt.componentAvailable, true);
  ASSERT_TRUE(first[0].dxvk);
  EXPECT_EQ(first[0].dxvk->componentAvailable, false);
  // The returned plans have to equal what a fresh load gives, so nothing may be changed between
  // the write and the return.
  EXPECT_EQ(Store::load(lib.storeURL), first);

  const auto second = run(lib, {lib.game(620, "Portal 2")}, s, false, "2026-03-14T11:00:00Z");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(calls.fullScans, 1);
  EXPECT_EQ(calls.protectionScans, 0);
  EXPECT_EQ(calls.processListings, 1);  // no listing when nothing is rescanned
  EXPECT_EQ(calls.outcomeBindings, 1);
  EXPECT_EQ(second[0].analysisCacheReused, true);
  // Equality covers the scan time too: the reused analysis still says 10:00, while the validation
  // time checked next has moved on to 11:00.
  EXPECT_EQ(second[0].analysis, first[0].analysis);
  EXPECT_EQ(second[0].analysisValidatedAt, at("2026-03-14T11:00:00Z"));
}

TEST(GraphicsBackendPlanRebuild, OlderProtectionPatternsRescanOnlyTheProtection) {
  Library lib;
  lib.writeManifest(620, "Portal 2", "100");
  Calls calls;
  const auto s = services(calls, lib);
  run(lib, {lib.game(620, "Portal 2")}, s);
  // Ages only the protection fingerprint, from 5 to 4, with the manifest unchanged, so the
  // graphics analysis stays usable. The wrong stable backend is planted so that the check at the
  // end can tell a recomputed value from one copied out of the stored plan.
  Store::mutatePlan(620, lib.storeURL, [](GraphicsBackendPlan& plan) {
    plan.antiCheatFingerprint = protectionFingerprint(4);
    plan.stableBackend = GraphicsBackend::wineBuiltin;
  });

  const auto plans = run(lib, {lib.game(620, "Portal 2")}, s, false, "2026-03-14T11:00:00Z");
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(calls.fullScans, 1);
  EXPECT_EQ(calls.protectionScans, 1);
  // One listing for the first run's full scan and one for the protection rescan: either kind of
  // scan needs the process commands.
  EXPECT_EQ(calls.processListings, 2);
  EXPECT_EQ(plans[0].analysisCacheReused, false);
  EXPECT_EQ(plans[0].antiCheatFingerprint, protectionFingerprint(5));
  EXPECT_EQ(plans[0].analysis.api, GraphicsAPIKind::d3d12);
  EXPECT_EQ(plans[0].stableBackend, GraphicsBackend::d3DMetal);  // recomputed on every rebuild
}

TEST(GraphicsBackendPlanRebuild, ChoicesStoredDuringTheScanSurviveTheCommit) {
  Library lib;
  lib.writeManifest(620, "Portal 2", "100");
  Calls calls;
  const auto s = services(calls, lib);
  run(lib, {lib.game(620, "Portal 2")}, s);
  // Stored before the second rebuild starts, so these values are already in its starting snapshot.
  // The MetalFX choice made by the hook below is not, and has to be merged in from disk at the
  // commit.
  Store::mutatePlan(620, lib.storeURL, [](GraphicsBackendPlan& plan) {
    plan.recipeBackendPreference = GraphicsBackend::dxmt;
    plan.recipeBackendExpiresAt = at("2026-04-01T00:00:00Z");
    plan.recipeRequiresWebView2 = true;
  });
  // Another writer sets the user's choice while the rebuild works without a lock.
  calls.duringPrepare = [&] {
    calls.duringPrepare = nullptr;
    Store::setMetalFXPreference(620, true, lib.storeURL);
  };

  const auto plans = run(lib, {lib.game(620, "Portal 2")}, s, false, "2026-03-14T11:00:00Z");
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].metalFXRequested, true);
  // Recipe facts the catalog cannot give leave the stored recipe fields as they are.
  EXPECT_EQ(plans[0].recipeBackendPreference, GraphicsBackend::dxmt);
  EXPECT_EQ(plans[0].recipeRequiresWebView2, true);
  EXPECT_EQ(Store::load(lib.storeURL), plans);
}

TEST(GraphicsBackendPlanRebuild, AnInstallThatMovesOnDuringTheScanIsRefused) {
  struct Row {
    const char* name;
    bool storedBefore;
  };
  // Both starting points matter: without a stored plan there is nothing on disk to compare with,
  // so the refusal has to come from the install itself.
  for (const Row row : {Row{"new game", false}, Row{"game with a stored plan", true}}) {
    SCOPED_TRACE(row.name);
    Library lib;
    lib.writeManifest(620, "Portal 2", "100");
    Calls calls;
    const auto s = services(calls, lib);
    if (row.storedBefore) {
      run(lib, {lib.game(620, "Portal 2")}, s);
      // The stored scan no longer applies once the build changes, so the next rebuild scans.
      lib.writeManifest(620, "Portal 2", "101");
    }
    const std::string before = row.storedBefore ? readFile(lib.storeURL) : "";
    // The fake scan has already fingerprinted build 100 for the new game, or 101 for the stored
    // one, when the manifest jumps to 102. The commit then holds a scan of a build that is no
    // longer installed.
    calls.duringScan = [&] { lib.writeManifest(620, "Portal 2", "102"); };

    // A try block instead of `EXPECT_THROW`, because the error's code has to be checked and not
    // just its type.
    try {
      run(lib, {lib.game(620, "Portal 2")}, s, true, "2026-03-14T11:00:00Z");
      ADD_FAILURE() << "the rebuild committed over a changed install";
    } catch (const Store::MutationError& error) {
      EXPECT_EQ(error.mutationCode(), Store::MutationError::Code::supersededEnvironment);
    }
    // A refusal must leave the plans file byte for byte as it was, and must not create one for a
    // game that had none.
    if (row.storedBefore) EXPECT_EQ(readFile(lib.storeURL), before);
    else EXPECT_FALSE(std::filesystem::exists(lib.storeURL));
    // The correlation and mutation locks were both released.
    EXPECT_TRUE(kelmar::history::LocalCompatibilityStore::correlationPublishLock().try_lock());
    // Gives back what `try_lock` just took; otherwise the rebuild of the next row would find the
    // lock held.
    kelmar::history::LocalCompatibilityStore::correlationPublishLock().unlock();
    EXPECT_TRUE(Store::mutationLock().try_lock());
    Store::mutationLock().unlock();
  }
}

TEST(GraphicsBackendPlanRebuild, GamesNotReadyAreLeftOutOrPreserved) {
  Library lib;
  lib.writeManifest(620, "Portal 2", "100");
  lib.writeManifest(440, "Team Fortress 2", "7");
  Calls calls;
  const auto s = services(calls, lib);
  run(lib, {lib.game(620, "Portal 2"), lib.game(440, "Team Fortress 2")}, s);
  ASSERT_EQ(Store::load(lib.storeURL).size(), 2u);

  lib.writeManifest(440, "Team Fortress 2", "7", 1026);  // updating
  // The games are passed with 440 first, yet 620 comes out first: the result follows the order of
  // rebuilding, not of the input. Without `preserve`, as in the next run, the same updating game
  // loses its plan on disk as well.
  const auto preserved = run(lib, {lib.game(440, "Team Fortress 2"), lib.game(620, "Portal 2")}, s, true);
  ASSERT_EQ(preserved.size(), 2u);
  EXPECT_EQ(preserved[0].steamAppID, 620u);  // rebuilt first, then the preserved ones
  EXPECT_EQ(preserved[1].steamAppID, 440u);

  const auto dropped = run(lib, {lib.game(440, "Team Fortress 2"), lib.game(620, "Portal 2")}, s, false);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(Store::load(lib.storeURL), dropped);

  // No games and no preservation means that every plan goes, so an empty list is a real
  // instruction to clear the store and not a call without effect.
  EXPECT_TRUE(run(lib, {}, s, false).empty());
  EXPECT_TRUE(Store::load(lib.storeURL).empty());
}

TEST(GraphicsBackendPlanRebuild, AProtectedGameBlocksOverridesUntilItsReportClears) {
  Library lib;
  lib.writeManifest(620, "Portal 2", "100");
  Calls calls;
  auto s = services(calls, lib);
  // A copy of the original function, taken before the member is replaced. Calling `s.fullScan`
  // from inside the new lambda would call the lambda itself without end.
  auto plain = s.fullScan;
  s.fullScan = [plain](const SteamInstalledGame& game, Date now, const std::vector<std::string>& commands) {
    auto scan = plain(game, now, commands);
    scan.protection.report.isProtected = true;
    scan.protection.report.confidence = kelmar::outcomes::AntiCheatConfidence::high;
    scan.protection.report.providers = {kelmar::outcomes::AntiCheatProvider::easyAntiCheat};
    return scan;
  };
  const auto plans = run(lib, {lib.game(620, "Portal 2")}, s);
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].overridePolicy, GraphicsOverridePolicy::blockedProtectedGame);
  ASSERT_TRUE(plans[0].noOverrideReason);
  EXPECT_EQ(*plans[0].noOverrideReason, Store::protectedNoOverrideReason(*plans[0].antiCheat));

  // A clean report on a later protection rescan lifts the block.
  Store::mutatePlan(620, lib.storeURL, [](GraphicsBackendPlan& plan) { plan.antiCheatFingerprint = protectionFingerprint(4); });
  const auto cleared = run(lib, {lib.game(620, "Portal 2")}, s, false, "2026-03-14T11:00:00Z");
  ASSERT_EQ(cleared.size(), 1u);
  EXPECT_EQ(cleared[0].overridePolicy, GraphicsOverridePolicy::allow);
  EXPECT_FALSE(cleared[0].noOverrideReason);
}

}  // namespace plan_rebuild_test
