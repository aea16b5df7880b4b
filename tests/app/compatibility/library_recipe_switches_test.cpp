// The Library page's recipe switches and runtime-profile row over a temporary home: the
// real recipe executor, manifest, catalog cache and plan store, a stand-in Steam bottle,
// and the page's background jobs held by a step-wise executor so that the orders the
// switches depend on can be chosen: targets and generations of the recipe
// presentations, the drop rule, the flip's failure paths, and what each runtime-profile
// action writes, refreshes and tells the user.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/compatibility/CompatibilityLibraryRecipeServices.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "localization/L10n.h"
#include "support/RecipeCatalogFixtures.h"
#include "ui/library/CompatibilityRecipeToggles.h"
#include "ui/library/CompatibilityRuntimeProfileActions.h"
#include "ui/libraryscreen/LibraryHome.h"

namespace kelmar::app::compatibility {
namespace {

namespace fs = std::filesystem;
namespace rt = recipes::testing;
using ui::CompatibilityRecipeToggles;
using ui::CompatibilityRuntimeProfileActions;
using ui::RecipeEnabledTarget;
using ui::testing_library::LibraryHome;
using Model = ui::CompatibilityLibraryModel;
using Presentation = ui::CompatibilityRuntimeProfilePresentation;
using Action = Presentation::Action;
using Summary = recipes::CompatibilityRecipeApplySummary;
using nlohmann::json;

// Shown when a recipe switch, a release or its restoring could not be written to the manifest or
// the plan store. The tests compare these texts literally, so a change of wording in the
// application has to be made here as well.
constexpr const char* kNotSaved = "The compatibility fix setting could not be saved.";
// The answer to a runtime-profile action that was refused as a whole: the service threw, or, when
// keeping the current launch options, its summary came back deferred or with failed accounts.
constexpr const char* kNothingModified = "The compatibility fix could not be changed. Nothing was modified.";
// Belongs to a keep action that succeeded on paper while the refreshed row still reads as mixed.
constexpr const char* kStillThroughWrapper =
    "These launch options still start the game through Kelmar. Remove Kelmar's part in Steam first, then try again.";
// Belongs to a restore that ran but reached no account, or whose summary names failed accounts and
// no conflicts.
constexpr const char* kNotRestored =
    "Some Steam accounts could not be restored. Kelmar kept any launch options it could not safely change.";
// Belongs to a restore whose summary lists conflicts, and wins over the failed-accounts text when
// the summary holds both.
const std::string kAccountsLeftAlone =
    "Some Steam accounts now have launch options Kelmar did not write, so they were left alone. To keep them as "
    "they are, choose “Keep current launch options”.";

// Home, model, executor and bottle come from LibraryHome; this fixture adds the recipe side. The
// services, the switches and the profile actions are built on first use and then kept, and both
// page objects hold the same services object. A test that fakes a service assigns to a member of
// services() and so reaches the code behind the page. The public flags below are read through
// lambdas at the time of the call, so a test can change them after everything has been built.
class LibraryRecipeSwitches : public LibraryHome {
 protected:
  // Both games are installed in the bottle, but the catalog holds a recipe for game 10 alone. Game
  // 20 is there to show that one game's state does not touch another's.
  LibraryRecipeSwitches() {
    game10 = bottle.game(10, "Tale");
    game20 = bottle.game(20, "Other");
    catalog(rt::backendAction("dxmt"));
  }

  // A signed, cached catalog with one recipe for app 10.
  void catalog(const json& action) {
    // The revision rises before use: the constructor's catalog is revision 3, the next one 4. A
    // test that replaces the catalog therefore caches a newer one than the one already on disk.
    json document = rt::catalogJSON(++revision, "2026-01-01T00:00:00Z", "2099-01-01T00:00:00Z");
    document["recipes"].push_back(rt::recipeJSON("tale-fix", "10", json::array({action})));
    rt::cache(recipes::CompatibilityRecipeCatalogStore(data / "recipes"), rt::signedEnvelope(key, document));
  }

  // Returns a new executor over the same three paths on every call. Nothing is shared in memory,
  // so what one executor did is visible to the next through the files alone. The tests place a
  // broken manifest or a pending transaction at these very paths, so they must stay in step.
  recipes::CompatibilityRecipeExecutor recipeExecutor() const {
    recipes::CompatibilityRecipeExecutor made(manifestURL(), data / "recipe-backups",
                                              data / "pending-transaction.json");
    // Both providers read the fixture's flags when asked, not when the executor is made, so a flag
    // set halfway through a test counts from the next call.
    made.steamRunningProvider = [this] { return steamRuns; };
    made.environmentArchivePending = [this] { return archivePending; };
    return made;
  }
  fs::path manifestURL() const { return data / "managed-launch-options.json"; }
  // Reads the manifest back from disk, so an expectation on it checks what was persisted and not
  // what the model believes.
  recipes::CompatibilityRecipeManagedManifest manifest() const { return recipeExecutor().loadManifest(); }

  // The application's services over this home; a test may replace single members.
  ui::LibraryRecipeServices& services() {
    // Built once: a second build would throw away the members a test has replaced.
    if (!services_) {
      CompatibilityLibraryRecipeServices::Locations at;
      at.steamPrefixURL = bottle.root;
      at.backendPlansURL = plansURL;
      // Has to be the directory catalog() caches into, otherwise the services would look for the
      // signed catalog in the wrong place.
      at.recipesDir = data / "recipes";
      at.sources = {plansURL, resultsURL, data / "runtime", std::nullopt};
      CompatibilityLibraryRecipeServices::Makers makers;
      makers.executor = [this] { return recipeExecutor(); };
      // The cached envelope is signed with `key`. With trustedCatalog off the verifier knows
      // `otherKey` instead, so the signature does not verify and the catalog's facts count as
      // unknown, while the file on disk stays the same.
      makers.verifier = [this] { return trustedCatalog ? rt::verifierFor(key) : rt::verifierFor(otherKey); };
      makers.evaluation.detect = [](const fs::path&) { return nwjs::NWJSRuntimeDetector::Result::eligible({}); };
      makers.evaluation.automaticLaunchSupported = [] { return false; };
      // Read at evaluation time, which lets one test see the flag both before and after it is
      // turned on.
      makers.automaticNWJSLaunchEnabled = [this] { return serviceAutomatic; };
      // The services are copied into an object of the fixture's own, so that tests can assign to
      // their members. The callback counts how often Steam would be opened and starts nothing.
      services_ = std::make_shared<ui::LibraryRecipeServices>(
          *CompatibilityLibraryRecipeServices::files(at, makers, [this] { ++steamLaunches; }));
    }
    return *services_;
  }

  // The store holding the installed games and the saved plans, as after a load.
  void loaded() {
    // Saved plans are read before the games are applied, so a test has to save its plan first and
    // call this afterwards. Running the jobs to the end leaves the executor idle, and the pending
    // counts in the tests start from zero.
    const auto plans = model().storedPlansOr({});
    model().applyCompatibilityData({}, {game10, game20}, plans);
    executor.runAll();
  }

  // The real switches with a recording page: error texts are collected in order, and requests to
  // refresh the runtime-profile row are counted without being carried out.
  CompatibilityRecipeToggles& toggles() {
    if (!toggles_) {
      // Called for its side effect: services_ is null until the first call, and the next statement
      // passes it on.
      services();
      toggles_.emplace(model(), services_,
                       CompatibilityRecipeToggles::Page{[this](const std::string& text) { errors.push_back(text); },
                                                        [this] { ++profileRefreshes; }});
    }
    return *toggles_;
  }

  CompatibilityRuntimeProfileActions& profile() {
    if (!profile_) {
      CompatibilityRuntimeProfileActions::Page page;
      // Evaluated on demand, so changing `selected` between two refreshes stands for the user
      // picking another game while a job is pending.
      page.selectedAppID = [this] { return selected; };
      page.steamState = [this] { return steamState; };
      page.showError = [this](const std::string& text) { errors.push_back(text); };
      // Counts the request and hands it to the real switches together with `done`. The
      // continuation thus hangs on an actual recipe-presentations job, which a test can hold back
      // to see that the row's refresh waits for it.
      page.refreshRecipePresentations = [this](const Model::Inventory& inventory, std::function<void()> done) {
        ++recipeRefreshes;
        toggles().refreshRecipePresentations(inventory, std::move(done));
      };
      services();
      profile_.emplace(model(), services_, std::move(page));
    }
    return *profile_;
  }

  // Replaces the stored plans with one for app 10. The model does not see it until loaded() runs.
  void savePlanWithPreference(std::optional<graphics::plans::GraphicsBackend> preference) {
    auto p = ui::testing_library::plan(10);
    p.recipeBackendPreference = preference;
    // An expiry goes with a preference. 24 * 365 * 50 is 438000 hours, about fifty years after the
    // fixture's noon, which keeps expiry out of these tests.
    if (preference) p.recipeBackendExpiresAt = ui::testing_library::kNoon + std::chrono::hours(24 * 365 * 50);
    savePlans({p});
  }
  // Reads the plan store on disk, not the model. The result is empty both for a plan without a
  // preference and for no plan of app 10 at all, so a test that must tell them apart also checks
  // the number of plans.
  std::optional<graphics::plans::GraphicsBackend> storedPreference() {
    for (const auto& p : graphics::plans::GraphicsBackendPlanStore::load(plansURL))
      if (p.steamAppID == 10) return p.recipeBackendPreference;
    return std::nullopt;
  }
  // A Steam account of the bottle whose launch options for app 10 are `options`.
  void account(const std::string& id, const std::string& options) {
    kelmar::testing::writeFile(bottle.steam / "userdata" / id / "config/localconfig.vdf",
                               "\"UserLocalConfigStore\" { \"Software\" { \"Valve\" { \"Steam\" { \"apps\" { \"10\" { "
                               "\"LaunchOptions\" \"" + options + "\" } } } } } }\n");
  }

  // Catalogs are signed with the first; the second exists so that a verifier can be made that does
  // not accept them.
  rt::SigningKey key, otherKey;
  std::int64_t revision = 2;
  library::SteamInstalledGame game10, game20;
  bool steamRuns = false;
  bool archivePending = false;
  bool trustedCatalog = true;
  bool serviceAutomatic = false;
  // Empty stands for no game selected on the page.
  std::optional<std::uint64_t> selected = 10;
  core::SteamGatewaySteamState steamState = core::SteamGatewaySteamState::stopped;
  std::vector<std::string> errors;
  int profileRefreshes = 0;
  int recipeRefreshes = 0;
  int steamLaunches = 0;

 private:
  // Declared after the flags and counters, hence destroyed before them: the callbacks held by
  // these objects capture the fixture and write to those members.
  std::shared_ptr<ui::LibraryRecipeServices> services_;
  std::optional<CompatibilityRecipeToggles> toggles_;
  std::optional<CompatibilityRuntimeProfileActions> profile_;
};

// MARK: recipe switches

TEST_F(LibraryRecipeSwitches, AFlipOfTheGameWhoseBackendChangeAppliesIsDroppedAndOtherGamesAreNot) {
  loaded();
  // Marks game 10 as having its backend changed right now, the state in which a flip of that same
  // game is dropped.
  model().setApplyingBackendAppID(10);
  // Dropped means silently: no target, no manifest file, no job and no message.
  toggles().setRecipeEnabled(false, 10);
  EXPECT_TRUE(model().recipeEnabledTargets().empty());
  EXPECT_FALSE(fs::exists(manifestURL()));
  EXPECT_EQ(executor.pendingTotal(), 0u);
  EXPECT_TRUE(errors.empty());
  // Steam running is no reason to refuse a flip, and another game's change holds no game back.
  steamRuns = true;
  toggles().setRecipeEnabled(false, 20);
  EXPECT_EQ(manifest().disabledAppIDs, (std::set<std::uint64_t>{20}));
  // Sequence 1 shows that the dropped flip for game 10 did not use up a number.
  EXPECT_EQ(model().recipeEnabledTargets().at(20), (RecipeEnabledTarget{false, 1}));
  EXPECT_TRUE(errors.empty());
}

TEST_F(LibraryRecipeSwitches, SwitchingOffRecordsItClearsThePlansPreferenceAndTheAcceptedRefreshTakesTheTarget) {
  savePlanWithPreference(graphics::plans::GraphicsBackend::dxmt);
  loaded();
  // The manifest and the plan are both on disk when this returns; the refreshes come later through
  // the executor. The next checks need no draining for that reason.
  toggles().setRecipeEnabled(false, 10);
  EXPECT_EQ(manifest().disabledAppIDs, (std::set<std::uint64_t>{10}));
  EXPECT_EQ(storedPreference(), std::nullopt);
  // The rows were rebuilt from the saved plans at once.
  ASSERT_EQ(model().backendPlans().size(), 1u);
  EXPECT_EQ(model().backendPlans()[0].recipeBackendPreference, std::nullopt);
  // The target stays until an accepted refresh, so the switch shows the user's choice while the
  // presentations are still the old ones.
  EXPECT_EQ(model().recipeEnabledTargets().at(10), (RecipeEnabledTarget{false, 1}));
  // Runs what was posted to the main queue, here the page's request to refresh the runtime-profile
  // row.
  executor.main.drain();
  EXPECT_EQ(profileRefreshes, 1) << "the runtime-profile row follows a successful flip";
  executor.run(Model::kJobRecipePresentations);
  // The refresh landed with the result for the new state, so the target has done its work and the
  // presentation itself now says disabled.
  EXPECT_TRUE(model().recipeEnabledTargets().empty());
  ASSERT_TRUE(model().recipePresentations().contains(10));
  EXPECT_EQ(model().recipePresentations().at(10).state, ui::CompatibilityRecipePresentation::State::disabled);
  EXPECT_TRUE(errors.empty());
}

TEST_F(LibraryRecipeSwitches, QuickOnAndOffDropsTheFirstRefreshAndTheLastFlipHolds) {
  savePlanWithPreference(graphics::plans::GraphicsBackend::dxmt);
  loaded();
  toggles().setRecipeEnabled(false, 10);
  // No job ran in between. The off flip took sequence 1 and this one takes 2, replacing the first
  // target.
  toggles().setRecipeEnabled(true, 10);
  EXPECT_EQ(model().recipeEnabledTargets().at(10), (RecipeEnabledTarget{true, 2}));
  executor.main.drain();
  // One refresh per flip is queued. run() takes one job at a time, which lets the test look at the
  // state between the two.
  ASSERT_EQ(executor.pending(Model::kJobRecipePresentations), 2u);
  executor.run(Model::kJobRecipePresentations);
  EXPECT_EQ(model().recipeEnabledTargets().at(10), (RecipeEnabledTarget{true, 2})) << "an overtaken refresh";
  // The first result is discarded entirely: it neither clears the target nor publishes
  // presentations, which could have shown a state the user has already left.
  EXPECT_TRUE(model().recipePresentations().empty());
  executor.run(Model::kJobRecipePresentations);
  EXPECT_TRUE(model().recipeEnabledTargets().empty());
  EXPECT_TRUE(manifest().disabledAppIDs.empty());
  // What matters is that the recipe no longer reads as disabled; which other state it reaches is
  // left open here.
  EXPECT_NE(model().recipePresentations().at(10).state, ui::CompatibilityRecipePresentation::State::disabled);
  // On again: the catalog's preference is back in the plan.
  EXPECT_EQ(storedPreference(), graphics::plans::GraphicsBackend::dxmt);
}

TEST_F(LibraryRecipeSwitches, TargetsGoOnlyWithTheirOwnFlipOrARefreshStartedAfterThem) {
  loaded();
  auto& t = toggles();
  // Two targets for one game without any flip behind them: {false, 1} and then {true, 2}. Drawing
  // the targets by hand makes the sequence rules testable without manifest writes.
  const auto first = t.showRecipeEnabledTarget(false, 10);
  const auto second = t.showRecipeEnabledTarget(true, 10);
  // Clearing compares the stored target with the one passed in. The stored one has sequence 2, so
  // the handle with sequence 1 does nothing; without that comparison a late failure of the first
  // flip would wipe the second flip's target.
  t.clearRecipeEnabledTarget(first, 10);
  EXPECT_EQ(model().recipeEnabledTargets().at(10), second) << "a replaced target clears nothing";
  // The same value and sequence, but for game 20, which has no target. Game 10's must survive.
  t.clearRecipeEnabledTarget({second.enabled, second.sequence}, 20);
  EXPECT_EQ(model().recipeEnabledTargets().size(), 1u) << "another game's target is not this one";

  // A refresh for all games that started before a flip leaves that flip's target.
  t.refreshRecipePresentations(model().localInventory());
  const auto during = t.showRecipeEnabledTarget(false, 20);
  executor.run(Model::kJobRecipePresentations);
  EXPECT_EQ(model().recipeEnabledTargets(), (std::map<std::uint64_t, RecipeEnabledTarget>{{20, during}}));
  // An accepted refresh takes every target not above its start, whatever it computed.
  t.refreshRecipePresentations({});
  executor.run(Model::kJobRecipePresentations);
  EXPECT_TRUE(model().recipeEnabledTargets().empty());
  // Clearing targets does not set the counter back. If it restarted, an old refresh could match a
  // newer target by number.
  EXPECT_EQ(model().recipeTargetSequence(), 3);
}

TEST_F(LibraryRecipeSwitches, ARefusedManifestWriteShowsTheMessageAndLeavesEverythingAsItWas) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  // Three ways to make the manifest write fail before anything is changed. Each one leaves its
  // trace in the fixture, which the loop has to undo for the next.
  const std::vector<Case> cases{
      {"the environment's journals are set aside", [this] { archivePending = true; }},
      {"an unfinished recipe transaction",
       [this] { kelmar::testing::writeFile(data / "pending-transaction.json", "{}"); }},
      {"an unreadable manifest", [this] { kelmar::testing::writeFile(manifestURL(), "{"); }},
  };
  savePlanWithPreference(graphics::plans::GraphicsBackend::dxmt);
  loaded();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Back to a state in which a flip would succeed, so that a failure can be put down to the one
    // obstacle arranged below.
    archivePending = false;
    fs::remove(data / "pending-transaction.json");
    fs::remove(manifestURL());
    errors.clear();
    profileRefreshes = 0;
    c.arrange();
    // The unreadable manifest is compared byte for byte as well: a refused write must not replace
    // a file it could not read. A missing file counts as an empty text.
    const auto manifestBefore = fs::exists(manifestURL()) ? kelmar::testing::readFile(manifestURL()) : "";
    toggles().setRecipeEnabled(false, 10);
    EXPECT_EQ(errors, std::vector<std::string>{kNotSaved});
    EXPECT_TRUE(model().recipeEnabledTargets().empty());
    EXPECT_EQ(executor.pendingTotal(), 0u) << "no refresh";
    // The manifest is written before the plan, so a refusal there must leave the plan's preference
    // alone.
    EXPECT_EQ(storedPreference(), graphics::plans::GraphicsBackend::dxmt);
    EXPECT_EQ(fs::exists(manifestURL()) ? kelmar::testing::readFile(manifestURL()) : "", manifestBefore);
    executor.main.drain();
    // The row follows successful flips; after a refused one nothing has changed that it could
    // show.
    EXPECT_EQ(profileRefreshes, 0);
  }
}

TEST_F(LibraryRecipeSwitches, AFailedPlanWriteSetsTheManifestBackAndTellsTheUserAfterTheRefresh) {
  savePlanWithPreference(graphics::plans::GraphicsBackend::dxmt);
  loaded();
  // Makes the second of the two writes fail. By then the manifest already lists game 10 as
  // disabled, and the two files would disagree if that were not taken back.
  services().setRecipeControl = [](std::uint64_t, const auto&) { throw std::runtime_error("disk full"); };
  toggles().setRecipeEnabled(false, 10);
  EXPECT_TRUE(manifest().disabledAppIDs.empty()) << "the reverse call";
  // The target is withdrawn by the flip itself and does not wait for a refresh, so the switch
  // returns to its old position at once.
  EXPECT_TRUE(model().recipeEnabledTargets().empty());
  EXPECT_EQ(errors, std::vector<std::string>{kNotSaved});
  executor.main.drain();
  // Unlike after a refused manifest write, there is a refresh: the manifest was changed and
  // changed back, and the presentations are computed anew from it.
  EXPECT_EQ(executor.pending(Model::kJobRecipePresentations), 1u) << "the page's data are refreshed";
  EXPECT_EQ(profileRefreshes, 0);
}

TEST_F(LibraryRecipeSwitches, SwitchingOnFollowsTheCatalogsFactsAndLeavesThePlanWhenTheyAreUnknown) {
  struct Case {
    const char* name;
    bool trusted;
    json action;
    std::optional<graphics::plans::GraphicsBackend> before, after;
  };
  using B = graphics::plans::GraphicsBackend;
  // `before` is the plan's preference while the recipe is off, `after` what switching it on must
  // leave. In the second case the catalog cannot be verified, so its wish for dxmt is ignored and
  // d3DMetal stays. In the third the facts are known and name no backend, so dxmt is removed.
  const std::vector<Case> cases{
      {"a trusted catalog's preference", true, rt::backendAction("dxmt"), std::nullopt, B::dxmt},
      {"an untrusted catalog keeps the plan's preference", false, rt::backendAction("dxmt"), B::d3DMetal,
       B::d3DMetal},
      {"a recipe asking for no backend clears it", true, rt::webView2Action(), B::dxmt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trustedCatalog = c.trusted;
    catalog(c.action);
    savePlanWithPreference(c.before);
    // Written straight through an executor, past the switches, so that the recipe is off without a
    // target or a queued refresh.
    recipeExecutor().setDisabled(true, 10);
    errors.clear();
    loaded();
    // The counter runs on over the cases, so the check at the end compares with this value.
    const int before = profileRefreshes;
    toggles().setRecipeEnabled(true, 10);
    EXPECT_TRUE(manifest().disabledAppIDs.empty());
    EXPECT_EQ(storedPreference(), c.after);
    EXPECT_TRUE(errors.empty());
    // Draining starts what the flip posted, and running the rest leaves no job behind for the next
    // case.
    executor.main.drain();
    executor.runAll();
    EXPECT_EQ(profileRefreshes, before + 1);
  }
}

TEST_F(LibraryRecipeSwitches, ABackendChoiceReleasesTheRecipeFirstAndPutsItBackWhenItsSaveFails) {
  loaded();
  // The returned target is the caller's receipt: it holds the sequence needed to undo this
  // release, and its absence means that the release failed and the backend choice must not go on.
  const auto released = toggles().releaseRecipe(10);
  ASSERT_TRUE(released);
  EXPECT_EQ(*released, (RecipeEnabledTarget{false, 1}));
  EXPECT_EQ(manifest().disabledAppIDs, (std::set<std::uint64_t>{10}));
  executor.main.drain();
  EXPECT_EQ(executor.pending(Model::kJobRecipePresentations), 1u);
  EXPECT_TRUE(errors.empty());

  // The choice's save failed: the recipe is on again and shown on until the refresh lands.
  toggles().restoreReleasedRecipe(*released, 10);
  // The undo is not a return to the old target. It draws a new one, {true, 2}, so a refresh
  // started for the release cannot remove it.
  EXPECT_TRUE(manifest().disabledAppIDs.empty());
  EXPECT_EQ(model().recipeEnabledTargets().at(10), (RecipeEnabledTarget{true, 2}));
  EXPECT_EQ(errors, std::vector<std::string>{kNotSaved});
  executor.main.drain();
  executor.runAll();
  EXPECT_TRUE(model().recipeEnabledTargets().empty());

  // A release that cannot be saved withdraws its target and tells the user.
  errors.clear();
  archivePending = true;
  // The release is refused, so the target it had shown is gone again when the call returns, and no
  // refresh is started.
  EXPECT_EQ(toggles().releaseRecipe(10), std::nullopt);
  EXPECT_TRUE(model().recipeEnabledTargets().empty());
  EXPECT_EQ(errors, std::vector<std::string>{kNotSaved});
  executor.main.drain();
  EXPECT_EQ(executor.pendingTotal(), 0u);
}

// MARK: runtime-profile row

TEST_F(LibraryRecipeSwitches, EvaluationsRunOneAtATimeAndOnlyTheNewestRequestsResultShows) {
  loaded();
  std::vector<std::uint64_t> evaluated;
  std::vector<std::optional<bool>> automaticPassed;
  // Records its input and answers with a presentation that gives away its game: the automatic flag
  // is false for game 10 and true for game 20. The test can tell from it whose result is shown.
  services().runtimeProfilePresentation = [&](const library::SteamInstalledGame& game, const auto&, bool,
                                              std::optional<bool> automatic) {
    evaluated.push_back(game.appID);
    automaticPassed.push_back(automatic);
    return std::optional<Presentation>(Presentation{Presentation::State::of(Presentation::Kind::available), true,
                                                    false, game.appID == 20});
  };
  auto& p = profile();
  int resumed = 0;
  p.refreshRuntimeProfilePresentation([&] { ++resumed; });
  selected = 20;
  // Ten requests arrive while the first evaluation is still pending. They must not queue ten jobs,
  // but each caller has to be resumed once.
  for (int i = 0; i < 10; ++i) p.refreshRuntimeProfilePresentation([&] { ++resumed; });
  EXPECT_EQ(executor.pending(Model::kJobRuntimeProfile), 1u);
  executor.run(Model::kJobRuntimeProfile);
  EXPECT_EQ(p.presentation(), std::nullopt) << "the result for the earlier selection is dropped";
  // Even the first caller waits, because its evaluation was overtaken and the row has no valid
  // content yet.
  EXPECT_EQ(resumed, 0);
  EXPECT_EQ(executor.pending(Model::kJobRuntimeProfile), 1u) << "exactly one more evaluation";
  executor.run(Model::kJobRuntimeProfile);
  EXPECT_EQ(executor.pending(Model::kJobRuntimeProfile), 0u);
  // One caller from the first request and ten from the loop, all resumed by the second evaluation.
  EXPECT_EQ(resumed, 11);
  ASSERT_TRUE(p.presentation());
  EXPECT_EQ(p.presentation()->automaticEnabled, true);
  EXPECT_EQ(evaluated, (std::vector<std::uint64_t>{10, 20}));

  // Steam stopped passes no flag; any other state the service's.
  serviceAutomatic = true;
  for (const auto state : {core::SteamGatewaySteamState::launching, core::SteamGatewaySteamState::running}) {
    steamState = state;
    p.refreshRuntimeProfilePresentation();
    executor.runAll();
  }
  // Two evaluations with Steam stopped, for games 10 and 20, passed nothing; the launching and
  // running states passed the service's true.
  EXPECT_EQ(automaticPassed, (std::vector<std::optional<bool>>{std::nullopt, std::nullopt, true, true}));

  // No selection, or a game no longer installed: none at once, no job.
  for (const auto id : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(30)}) {
    selected = id;
    p.refreshRuntimeProfilePresentation();
    EXPECT_EQ(p.presentation(), std::nullopt);
    EXPECT_EQ(executor.pendingTotal(), 0u);
  }
}

TEST_F(LibraryRecipeSwitches, OpenSteamStartsSteamAndChangesNothingElse) {
  loaded();
  const Presentation shown{Presentation::State::of(Presentation::Kind::available), true, false, false};
  services().runtimeProfilePresentation = [&](auto&&...) { return std::optional<Presentation>(shown); };
  auto& p = profile();
  p.refreshRuntimeProfilePresentation();
  executor.runAll();
  // Handled without a job: the launch callback runs before this returns and the row keeps its
  // content, since opening Steam changes nothing it is computed from.
  p.handleRuntimeProfileAction({Action::Kind::openSteam}, 10);
  EXPECT_EQ(steamLaunches, 1);
  EXPECT_EQ(p.presentation(), shown);
  EXPECT_EQ(executor.pendingTotal(), 0u);
}

TEST_F(LibraryRecipeSwitches, SetAutomaticWritesTheManifestEvenWhileSteamRunsAndFailsWhileTheEnvironmentIsSetAside) {
  loaded();
  steamRuns = true;
  auto& p = profile();
  // The manifest stores the games that opted out, so switching automatic to false adds 10 to the
  // set. A running Steam does not matter here, because no launch options are touched.
  p.handleRuntimeProfileAction({Action::Kind::setAutomatic, false}, 10);
  executor.run(Model::kJobRuntimeProfileAction);
  EXPECT_EQ(manifest().nwjsDisabledAppIDs, (std::set<std::uint64_t>{10}));
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(executor.pending(Model::kJobRuntimeProfile), 1u) << "the row is refreshed";
  // Finishes the refresh of the first action, so the pending count at the end belongs to the
  // second one.
  executor.runAll();

  archivePending = true;
  p.handleRuntimeProfileAction({Action::Kind::setAutomatic, true}, 10);
  executor.run(Model::kJobRuntimeProfileAction);
  EXPECT_EQ(errors, std::vector<std::string>{kNothingModified});
  // Lowered before the manifest is read back, so the reading itself is not done under the
  // condition being tested. The set still holding 10 shows that the refused switch to true removed
  // nothing.
  archivePending = false;
  EXPECT_EQ(manifest().nwjsDisabledAppIDs, (std::set<std::uint64_t>{10})) << "nothing written";
  EXPECT_EQ(executor.pending(Model::kJobRuntimeProfile), 1u);
}

TEST_F(LibraryRecipeSwitches, KeepingAndRestoringAreRefusedAsAWholeWhileSteamRunsOrWithoutAccounts) {
  struct Case {
    const char* name;
    Action::Kind action;
    bool steamRunning;
    std::string message;
  };
  // The fixture lays out no Steam account, so the cases differ in the action and in whether Steam
  // runs. Keeping fails the same way in both situations. Restoring tells them apart: with Steam
  // running nothing is touched, while without accounts it gets as far as the manifest and then
  // finds nothing to restore.
  const std::vector<Case> cases{
      {"keep while Steam runs", Action::Kind::keepCurrentLaunchOptions, true, kNothingModified},
      {"keep without a Steam account", Action::Kind::keepCurrentLaunchOptions, false, kNothingModified},
      {"restore while Steam runs", Action::Kind::restoreBundled, true, kNothingModified},
      {"restore without a Steam account", Action::Kind::restoreBundled, false, kNotRestored},
  };
  loaded();
  const Presentation shown{Presentation::State::of(Presentation::Kind::applied), true, false, std::nullopt};
  services().runtimeProfilePresentation = [&](auto&&...) { return std::optional<Presentation>(shown); };
  auto& p = profile();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    steamRuns = c.steamRunning;
    errors.clear();
    recipeRefreshes = 0;
    // Every case starts with a visible row, otherwise its disappearance on the tap could not be
    // observed.
    p.refreshRuntimeProfilePresentation();
    executor.runAll();
    p.handleRuntimeProfileAction({c.action}, 10);
    EXPECT_EQ(p.presentation(), std::nullopt) << "the row goes from the tap";
    executor.run(Model::kJobRuntimeProfileAction);
    executor.runAll();
    EXPECT_EQ(errors, std::vector<std::string>{c.message});
    EXPECT_EQ(p.presentation(), shown) << "the closing refresh brings it back";
    // Restoring can change what the recipes show, so it refreshes them too; keeping refreshes just
    // the row.
    EXPECT_EQ(recipeRefreshes, c.action == Action::Kind::restoreBundled ? 1 : 0);
  }
  steamRuns = false;
  EXPECT_EQ(manifest().nwjsDisabledAppIDs, (std::set<std::uint64_t>{10})) << "a restore without accounts still turns "
                                                                               "the automatic launch off";
}

TEST_F(LibraryRecipeSwitches, WhatTheUserIsToldAfterKeepingTheCurrentLaunchOptions) {
  struct Case {
    const char* name;
    std::optional<Summary> summary;  // none: the release throws
    Presentation::Kind after;
    std::vector<std::string> messages;
  };
  // Summaries that return normally and still count as failures. Both lead to the same message as a
  // thrown error.
  Summary failed;
  failed.failedSteamUserIDs = {"111"};
  Summary deferred;
  deferred.isDeferred = true;
  // The wrapper message depends on two things: a release without failure and a row that reads
  // mixed afterwards. The third case has the mixed row but a failed release, and there the failure
  // is the one message shown.
  const std::vector<Case> cases{
      {"released", Summary{}, Presentation::Kind::available, {}},
      {"released, still through the wrapper", Summary{}, Presentation::Kind::mixed, {kStillThroughWrapper}},
      {"failed as a whole", std::nullopt, Presentation::Kind::mixed, {kNothingModified}},
      {"failed for an account", failed, Presentation::Kind::available, {kNothingModified}},
      {"deferred", deferred, Presentation::Kind::available, {kNothingModified}},
  };
  loaded();
  Presentation::Kind kind = Presentation::Kind::applied;
  // Captures `kind` by reference, so each case decides what the refresh after the action will
  // find.
  services().runtimeProfilePresentation = [&](auto&&...) {
    return std::optional<Presentation>(Presentation{Presentation::State::of(kind), true, false, std::nullopt});
  };
  std::optional<Summary> next;
  services().releaseRuntimeProfileClaim = [&](std::uint64_t) {
    if (!next) throw std::runtime_error("refused");
    return *next;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear();
    next = c.summary;
    kind = c.after;
    profile().handleRuntimeProfileAction({Action::Kind::keepCurrentLaunchOptions}, 10);
    executor.run(Model::kJobRuntimeProfileAction);
    // Whether the wrapper message is due is not known until the row has been evaluated again, so
    // the action's own job must leave the errors empty.
    EXPECT_TRUE(errors.empty()) << "told only after the refresh";
    executor.runAll();
    EXPECT_EQ(errors, c.messages);
  }
}

TEST_F(LibraryRecipeSwitches, WhatTheUserIsToldAfterRestoringTheGamesOwnRuntime) {
  struct Case {
    const char* name;
    std::optional<Summary> summary;  // none: the rollback throws
    std::string message;             // empty: none
  };
  // Holds a conflict for account 111 and a failure for account 222, to show which message wins
  // when both apply.
  Summary conflicts;
  conflicts.conflicts = {{10, {"111"}}};
  conflicts.failedSteamUserIDs = {"222"};
  Summary failed;
  failed.failedSteamUserIDs = {"222"};
  const std::vector<Case> cases{
      {"restored", Summary{}, ""},
      {"failed as a whole", std::nullopt, kNothingModified},
      {"accounts left alone come first", conflicts, kAccountsLeftAlone},
      {"an account failed", failed, kNotRestored},
  };
  loaded();
  std::optional<Summary> next;
  // Replaces the whole rollback, so this test is about the message chosen for a summary and the
  // order of the refreshes, not about files.
  services().restoreRuntimeProfile = [&](std::uint64_t) {
    if (!next) throw std::runtime_error("refused");
    return *next;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear();
    recipeRefreshes = 0;
    next = c.summary;
    profile().handleRuntimeProfileAction({Action::Kind::restoreBundled}, 10);
    executor.run(Model::kJobRuntimeProfileAction);
    // Told before the recipe presentations and the row are refreshed.
    EXPECT_EQ(errors, c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    EXPECT_EQ(recipeRefreshes, 1);
    EXPECT_EQ(executor.pending(Model::kJobRecipePresentations), 1u);
    // The row's evaluation is the continuation of the recipe refresh, so it appears in the queue
    // after that job has run, as the next two steps show.
    EXPECT_EQ(executor.pending(Model::kJobRuntimeProfile), 0u);
    executor.run(Model::kJobRecipePresentations);
    EXPECT_EQ(executor.pending(Model::kJobRuntimeProfile), 1u);
    executor.runAll();
  }
}

}  // namespace
}  // namespace kelmar::app::compatibility
