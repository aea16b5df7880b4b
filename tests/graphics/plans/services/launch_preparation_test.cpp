// Launch-time plan preparation over a small Steam library in a temporary bottle: which
// stored plans are reused and refreshed, which games are handed back for a rescan, and
// what is written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "graphics/plans/services/GraphicsBackendLaunchPreparation.h"
#include "graphics/plans/services/GraphicsBackendPlanServices.h"
#include "graphics/plans/PlanFixtures.h"
#include "library/SteamGameFingerprints.h"
#include "library/SteamGameGraphicsAnalyzer.h"
#include "support/TestSupport.h"

namespace launch_preparation_test {

namespace fs = std::filesystem;
using namespace kelmar;
using namespace kelmar::graphics::plans;
namespace Store = GraphicsBackendPlanStore;
using library::SteamInstalledGame;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
namespace Fixtures = kelmar::graphics::plans::testing;

namespace {

// The tests lay out Steam manifests and install folders in a temporary bottle, store plans for
// some of the games, and run launchPreparation over an inventory with a fixed clock. They check
// both what comes back, which is refreshed plans and games to rescan, and what the store file
// holds afterwards. Order matters in the set-up: a game's manifest must exist before a plan is
// made for it, since the plan's fingerprint is taken from the game at that moment, and writing the
// manifest again with a new build makes that plan stale.
const Date kNow = Fixtures::at("2026-03-15T10:00:00Z");

class LaunchPreparationTest : public ::testing::Test {
 protected:
  // Starts from the standard services and replaces those that would bring in observations, run
  // records, mode histories or recipe facts from outside the test. The lambdas capture this, which
  // holds because services is a member of the same fixture.
  void SetUp() override {
    services = Store::LaunchPreparationServices::standard();
    services.loadObservedBackends = [] { return Store::ObservedBackends(); };
    services.runRecordsURL = [this] { return temp / "local-results.json"; };
    services.highResolutionLastEnabled = [] { return false; };
    services.msyncLastEnabled = [] { return false; };
    services.highResolutionHistory = [] { return std::vector<Store::ModeHistoryEntry>(); };
    services.msyncHistory = [] { return std::vector<Store::ModeHistoryEntry>(); };
    services.d3d12Identity = [] { return std::optional<std::string>(); };
    services.store.steamBottleURL = [this] { return bottle; };
    // Counts the calls and the games passed in, and returns an applier that leaves a visible mark
    // on a plan, so a test can tell both that the facts were computed once and that they reached
    // the plan.
    services.recipeFacts = [this](const std::vector<SteamInstalledGame>& games, Date) {
      ++recipeFactCalls;
      recipeFactGames = games.size();
      return Store::LaunchPreparationServices::RecipeFactsApplier(
          [](GraphicsBackendPlan& plan) { plan.recipeRequiresWebView2 = true; });
    };
  }

  // A game's manifest and install folder; the game as the library scan lists it.
  SteamInstalledGame game(std::uint64_t appID, const std::string& name, const std::string& build = "100",
                          int stateFlags = 4) {
    const std::string id = std::to_string(appID);
    const auto manifest = steam / "steamapps" / ("appmanifest_" + id + ".acf");
    // Calling game again with the same id overwrites this manifest, which is how a test brings in
    // a new build. The name also serves as the install folder.
    writeFile(manifest, "\"AppState\"\n{\n\t\"appid\"\t\t\"" + id + "\"\n\t\"name\"\t\t\"" + name +
                            "\"\n\t\"StateFlags\"\t\t\"" + std::to_string(stateFlags) + "\"\n\t\"installdir\"\t\t\"" +
                            name + "\"\n\t\"buildid\"\t\t\"" + build + "\"\n}\n");
    fs::create_directories(steam / "steamapps/common" / name);
    // Only the id and the paths are set by hand; the name and the rest come from reading the
    // manifest just written, as they would after a library scan.
    SteamInstalledGame g;
    g.appID = appID;
    g.libraryURL = steam;
    g.manifestURL = manifest;
    g.steamPrefixURL = bottle;
    return library::SteamLibraryInventoryScanner::refreshManifest(g);
  }

  // A stored plan whose cached scan describes the game as it is now.
  GraphicsBackendPlan scannedPlan(const SteamInstalledGame& g) {
    GraphicsBackendPlan plan = Fixtures::minimalPlan(g.appID, g.name);
    const auto identity = library::SteamGameGraphicsAnalyzer::scanIdentity(g);
    plan.analysisFingerprint = library::SteamGameGraphicsAnalyzer::analysisFingerprint(identity);
    // The reuse check accepts these values. Tests that change the pattern version to 4 or the
    // schema version to 2 get the plan refused, and so does one that drops the report set on the
    // next line.
    plan.antiCheatFingerprint = SteamGameAntiCheatFingerprint{1, 5, std::nullopt, std::nullopt, "", 0};
    plan.antiCheat = outcomes::AntiCheatReport::none(kNow);
    plan.installRootPath = identity.installRootPath;
    return plan;
  }

  // Keeps the order of the input, so comparing the result checks the order of the games as well as
  // which they are.
  static std::vector<std::uint64_t> ids(const std::vector<SteamInstalledGame>& games) {
    std::vector<std::uint64_t> result;
    for (const auto& g : games) result.push_back(g.appID);
    return result;
  }

  // The null argument stands for no runtime, so each plan refreshed through here must lose its
  // components and MetalFX readiness.
  Store::LaunchPreparation prepare(const std::vector<SteamInstalledGame>& inventory) {
    return Store::launchPreparation(inventory, nullptr, std::nullopt, storeURL, kNow, services);
  }

  // The paths below are initialised from the members above them, so temp must stay first, then
  // bottle, then steam.
  TempDir temp;
  fs::path bottle = temp / "bottles/steam";
  fs::path steam = bottle / "drive_c/Program Files (x86)/Steam";
  // The fixture does not create this file, so a test can tell from its existence whether anything
  // was saved.
  fs::path storeURL = temp / "compatibility/backend-plans.json";
  Store::LaunchPreparationServices services;
  int recipeFactCalls = 0;
  size_t recipeFactGames = 0;
};

TEST_F(LaunchPreparationTest, ReusesCurrentScansAndHandsBackTheRest) {
  const auto alpha = game(10, "Alpha");
  const auto bastion = game(20, "bastion");
  const auto unscanned = game(30, "Unscanned");
  const auto oldPatterns = game(40, "Old Patterns");
  const auto updated = game(50, "Updated");
  // Set apart from the others by its state flags. It ends up neither among the plans nor among the
  // games to scan, yet its stored plan must survive.
  const auto downloading = game(60, "Downloading", "100", 1026);
  const auto direct3D9 = game(70, "Direct3D Nine");

  // The scan is current, but the fields set below are out of date on purpose: the refresh has to
  // replace each of them while leaving the analysis alone.
  auto alphaPlan = scannedPlan(alpha);
  alphaPlan.gameName = "Alpha (old name)";
  alphaPlan.observedAPIIsD3D11 = true;  // no observation applies any more
  alphaPlan.observedAPIIsD3D12 = true;
  alphaPlan.metalFXRuntimeReady = true;
  alphaPlan.component.available = true;
  auto patternsPlan = scannedPlan(oldPatterns);
  patternsPlan.antiCheatFingerprint->patternVersion = 4;
  // Made while the manifest still says build 100. The manifest is rewritten with build 101 after
  // the save, so this plan no longer describes the game.
  const auto updatedPlan = scannedPlan(updated);
  const auto downloadingPlan = scannedPlan(downloading);
  auto d3d9Plan = scannedPlan(direct3D9);
  // The scan itself still holds, but a Direct3D 9 result is handed back for a scan at launch all
  // the same. The read-only view at the end of the test does return this plan.
  d3d9Plan.analysis.api = GraphicsAPIKind::d3d9;
  Store::save({alphaPlan, scannedPlan(bastion), patternsPlan, updatedPlan, downloadingPlan, d3d9Plan}, storeURL,
              Fixtures::at("2026-03-14T00:00:00Z"));
  // A new build arrives after the scan.
  const auto updatedNow = game(50, "Updated", "101");

  const std::vector<SteamInstalledGame> inventory = {bastion, unscanned, alpha, oldPatterns, updatedNow, downloading,
                                                     direct3D9};
  const auto result = prepare(inventory);

  ASSERT_EQ(result.plans.size(), 2u);
  EXPECT_EQ(result.plans[0].gameName, "Alpha");  // the manifest's name, before lower-case b
  EXPECT_EQ(result.plans[1].gameName, "bastion");
  // Games to scan keep the inventory's order, unlike the plans, which are sorted by name. Game 60
  // is missing on purpose.
  EXPECT_EQ(ids(result.gamesNeedingScan), (std::vector<std::uint64_t>{30, 40, 50, 70}));

  const auto& refreshed = result.plans[0];
  // Recipe facts are computed once over the whole fresh inventory.
  EXPECT_EQ(recipeFactCalls, 1);
  EXPECT_EQ(recipeFactGames, inventory.size());
  EXPECT_EQ(refreshed.recipeRequiresWebView2, true);
  EXPECT_FALSE(refreshed.observedAPIIsD3D11);
  EXPECT_FALSE(refreshed.observedAPIIsD3D12);
  // No runtime: no components, no MetalFX, no bridge.
  EXPECT_FALSE(refreshed.component.available);
  EXPECT_FALSE(refreshed.dxmt.componentAvailable);
  // An assertion rather than an expectation, because the next line dereferences dxvk.
  ASSERT_TRUE(refreshed.dxvk);
  EXPECT_FALSE(refreshed.dxvk->componentAvailable);
  EXPECT_EQ(refreshed.metalFXRuntimeReady, false);
  EXPECT_EQ(refreshed.metalFXWineRoutes, false);
  EXPECT_EQ(refreshed.dxmtMetalFXReady, false);
  // Computed again from the refreshed plan with the same clock, so a recommendation left over from
  // before the refresh would differ.
  EXPECT_EQ(refreshed.recommendedBackend, Store::recommendation(refreshed, kNow));
  EXPECT_EQ(refreshed.reason, Store::recommendationReason(refreshed, kNow));
  // What the refresh must not touch.
  EXPECT_EQ(refreshed.analysis, alphaPlan.analysis);
  EXPECT_EQ(refreshed.analysisFingerprint, alphaPlan.analysisFingerprint);
  EXPECT_EQ(refreshed.antiCheat, alphaPlan.antiCheat);

  // Saved: the refreshed plans, and every other plan as it was stored.
  const auto saved = Store::load(storeURL);
  // Two refreshed plans and four untouched ones. The unscanned game had no plan and is not given
  // one.
  ASSERT_EQ(saved.size(), 6u);
  for (const auto& kept : {patternsPlan, updatedPlan, downloadingPlan, d3d9Plan}) {
    const auto it = std::find_if(saved.begin(), saved.end(), [&](const auto& p) { return p.steamAppID == kept.steamAppID; });
    ASSERT_NE(it, saved.end());
    EXPECT_EQ(*it, kept) << kept.gameName;
  }

  // The read-only view still offers the Direct3D 9 plan whose scan holds.
  const auto current = Store::currentPlans(inventory, storeURL);
  std::vector<std::uint64_t> currentIDs;
  for (const auto& p : current) currentIDs.push_back(p.steamAppID);
  // This view follows the inventory, so 20 comes before 10. Games 40, 50 and 60 are left out
  // because their stored plans do not hold.
  EXPECT_EQ(currentIDs, (std::vector<std::uint64_t>{20, 10, 70}));
}

// The plans come back in name order whatever order the library lists them in: a
// rotation of three, games already in place, two of one name in the library's order,
// a game handed back for a scan and a stored plan of a game no longer listed left out.
TEST_F(LaunchPreparationTest, PlansComeBackInNameOrder) {
  const auto alpha = game(1, "Alpha");
  const auto bravo = game(2, "Bravo");
  const auto charlie = game(3, "Charlie");
  const auto deltaFirst = game(5, "Delta");
  // The second Delta has the lower id, so breaking the tie by id instead of by library order would
  // give 4, 5 where 5, 4 is expected.
  const auto deltaSecond = game(4, "Delta");
  // In plain byte order a lower-case name would sort after Foxtrot. The expected place between
  // Delta and Foxtrot shows that case is ignored.
  const auto echo = game(6, "echo");
  const auto foxtrot = game(7, "Foxtrot");
  const auto unscanned = game(8, "Aardvark");
  const auto unlisted = game(9, "Able");
  Store::save({scannedPlan(alpha), scannedPlan(bravo), scannedPlan(charlie), scannedPlan(deltaFirst),
               scannedPlan(deltaSecond), scannedPlan(echo), scannedPlan(foxtrot), scannedPlan(unlisted)},
              storeURL, Fixtures::at("2026-03-14T00:00:00Z"));

  // The reversed case expects 4 before 5, since there the library lists the second Delta first.
  const struct {
    const char* name;
    std::vector<SteamInstalledGame> inventory;
    std::vector<std::uint64_t> expected;
  } cases[] = {
      {"in order", {alpha, bravo, charlie, deltaFirst, deltaSecond, echo, foxtrot}, {1, 2, 3, 5, 4, 6, 7}},
      {"a rotation of three and a swap",
       {charlie, alpha, bravo, deltaFirst, foxtrot, echo, deltaSecond},
       {1, 2, 3, 5, 4, 6, 7}},
      {"reversed", {foxtrot, echo, deltaSecond, deltaFirst, charlie, bravo, alpha}, {1, 2, 3, 4, 5, 6, 7}},
      {"with a game to scan", {bravo, unscanned, echo, alpha}, {1, 2, 6}},
  };
  // The cases share one store, and each call saves into it, so a later case starts from what the
  // earlier ones left behind.
  for (const auto& c : cases) {
    const auto result = prepare(c.inventory);
    std::vector<std::uint64_t> order;
    for (const auto& plan : result.plans) order.push_back(plan.steamAppID);
    EXPECT_EQ(order, c.expected) << c.name;
    for (const auto& plan : result.plans) {
      const auto listed = std::find_if(c.inventory.begin(), c.inventory.end(),
                                       [&](const auto& g) { return g.appID == plan.steamAppID; });
      ASSERT_NE(listed, c.inventory.end()) << c.name;
      EXPECT_EQ(plan.gameName, listed->name) << c.name;
    }
  }
  // Still all eight, including Able, which no inventory lists, and the plans that the last,
  // shorter inventory left out.
  EXPECT_EQ(Store::load(storeURL).size(), 8u);
}

TEST_F(LaunchPreparationTest, NothingReusableWritesNothing) {
  auto result = prepare({});
  EXPECT_TRUE(result.plans.empty());
  EXPECT_TRUE(result.gamesNeedingScan.empty());
  EXPECT_FALSE(fs::exists(storeURL));

  result = prepare({game(30, "Unscanned")});
  EXPECT_TRUE(result.plans.empty());
  EXPECT_EQ(ids(result.gamesNeedingScan), std::vector<std::uint64_t>{30});
  EXPECT_FALSE(fs::exists(storeURL));
}

TEST_F(LaunchPreparationTest, AManifestThatCannotBeReadFailsTheCallAndSavesNothing) {
  const auto alpha = game(10, "Alpha");
  const auto gone = game(20, "Gone");
  Store::save({scannedPlan(alpha), scannedPlan(gone)}, storeURL, Fixtures::at("2026-03-14T00:00:00Z"));
  // The raw text is kept, so even a rewrite with equal plans but another date would show.
  const auto before = kelmar::testing::readFile(storeURL);

  fs::remove(gone.manifestURL);
  // Alpha alone could have been refreshed, but one unreadable manifest fails the whole call before
  // anything is saved.
  EXPECT_ANY_THROW(prepare({alpha, gone}));
  EXPECT_EQ(kelmar::testing::readFile(storeURL), before);

  // A manifest that now names another app is refused the same way.
  writeFile(gone.manifestURL, "\"AppState\"\n{\n\t\"appid\"\t\t\"99\"\n\t\"name\"\t\t\"Other\"\n\t\"installdir\"\t\t\"Other\"\n}\n");
  EXPECT_THROW(prepare({alpha, gone}), library::SteamLibraryFileError);
  EXPECT_EQ(kelmar::testing::readFile(storeURL), before);
}

TEST_F(LaunchPreparationTest, ReuseRulesTable) {
  const auto g = game(10, "Alpha");
  const auto base = scannedPlan(g);
  struct Case {
    const char* name;
    std::function<void(GraphicsBackendPlan&)> change;
    bool reusable;
  };
  // A change to the identity, a version or the protection report refuses the plan. Differing
  // candidate files do not, so this check alone does not notice them.
  const Case cases[] = {
      {"current scan", [](auto&) {}, true},
      {"no protection report", [](auto& p) { p.antiCheat.reset(); }, false},
      {"no protection fingerprint", [](auto& p) { p.antiCheatFingerprint.reset(); }, false},
      {"protection schema 2", [](auto& p) { p.antiCheatFingerprint->schemaVersion = 2; }, false},
      {"no analysis fingerprint", [](auto& p) { p.analysisFingerprint.reset(); }, false},
      {"analysis schema 2", [](auto& p) { p.analysisFingerprint->schemaVersion = 2; }, false},
      {"analyzer version moved", [](auto& p) { p.analysisFingerprint->graphicsAnalyzerVersion -= 1; }, false},
      {"other install root", [](auto& p) { p.analysisFingerprint->installRootPath = "/elsewhere"; }, false},
      {"candidate files differ", [](auto& p) { p.analysisFingerprint->candidateFiles.push_back({}); }, true},
  };
  for (const auto& c : cases) {
    // Each case changes its own copy of base, so the changes do not add up.
    auto plan = base;
    c.change(plan);
    EXPECT_EQ(Store::canReuseCachedScan(plan, g), c.reusable) << c.name;
  }
  EXPECT_FALSE(Store::canReuseCachedScan(std::nullopt, g));
}

TEST_F(LaunchPreparationTest, MetalFXReadinessWithoutARuntimeIsAllFalse) {
  // The component snapshot says available, yet all three answers are false: without a runtime the
  // component alone is not enough.
  EXPECT_EQ(Store::metalFXReadiness(nullptr, GraphicsComponentSnapshot{true, "0.6", "/dxmt", {}}),
            (Store::MetalFXReadiness{false, false, false}));
}

// A manifest read again right after it changed is read afresh: rewritten in place at
// the same size with its modification time put back, replaced by another file, named
// for another app, removed. Each answer is what refreshManifest gives at that moment.
TEST_F(LaunchPreparationTest, AManifestReadAgainSeesEveryChange) {
  const auto g = game(10, "Alpha");
  // This first read matters: each later call is then a repeated read of a path already seen, where
  // an old answer could show up.
  EXPECT_EQ(Store::settledManifest(g), library::SteamLibraryInventoryScanner::refreshManifest(g));
  EXPECT_EQ(Store::settledManifest(g).name, "Alpha");

  struct stat before {};
  ASSERT_EQ(::stat(g.manifestURL.c_str(), &before), 0);
  const std::string text = kelmar::testing::readFile(g.manifestURL);
  std::string same = text;
  // Both quoted names are seven characters long, so the file keeps its size. The first match is
  // the name; the install folder further down still says Alpha.
  same.replace(same.find("\"Alpha\""), 7, "\"Omega\"");
  writeFile(g.manifestURL, same);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  // With the size and the modification time as before, those two cannot reveal the rewrite. The
  // file's change time cannot be put back this way.
  ASSERT_EQ(::utimensat(AT_FDCWD, g.manifestURL.c_str(), times, 0), 0);
  EXPECT_EQ(Store::settledManifest(g).name, "Omega");

  // Written beside the original, so the rename stays within one file system and puts a different
  // file under the same path.
  const auto other = g.manifestURL.parent_path() / "replacement.acf";
  writeFile(other, text);
  fs::rename(other, g.manifestURL);
  EXPECT_EQ(Store::settledManifest(g).name, "Alpha");

  // The game is 10 but the manifest now says 99, so it must be refused rather than returned under
  // the wrong app.
  writeFile(g.manifestURL, "\"AppState\"\n{\n\t\"appid\"\t\t\"99\"\n\t\"name\"\t\t\"Other\"\n}\n");
  EXPECT_THROW(Store::settledManifest(g), library::SteamLibraryFileError);
  fs::remove(g.manifestURL);
  EXPECT_ANY_THROW(Store::settledManifest(g));
}

}  // namespace

}  // namespace launch_preparation_test
