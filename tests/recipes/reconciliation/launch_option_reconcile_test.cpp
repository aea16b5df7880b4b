// Reconciling the Steam accounts' launch options with the recipes over a bottle with two
// Steam accounts: plain arguments, the input-source and NW.js wrapper lines, the
// user's own edits, withdrawals, refusals and the per-account isolation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "async/MainThread.h"
#include "base/Json.h"
#include "launch/InputSourceLaunchService.h"
#include "nwjs/NWJSRuntimeLaunchService.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"
#include "platform/Bundle.h"
#include "recipes/CompatibilityRecipeError.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "recipes/SteamKeyValuesDocument.h"
#include "recipes/reconciliation/CompatibilityRecipeLaunchOptionReconciliation.h"
#include "support/LogLines.h"
#include "support/PipeFiles.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace rc = kelmar::recipes;
using RCAction = rc::CompatibilityRecipeAction;
using kelmar::testing::readFile;
using kelmar::testing::writeFile;

const std::string kRCFirst = "11111111";
const std::string kRCSecond = "22222222";
// App id 620 is baked in, so this line fits that app only. The wrapper stands in front of
// %command%; expectations append the game's own arguments after it, as in kRCInputLine + " -fps 60
// -high".
const std::string kRCInputLine = R"("C:\kelmar-input-source\kelmar-input-source-launch.exe" --appid 620 -- %command%)";

// Unlike the input-source line, this one carries the account id, so the same recipe must produce
// different text in the two accounts.
std::string rcNWJSLine(const std::string& account, const std::string& tail = "") {
  return R"("C:\kelmar-input-source\kelmar-input-source-launch.exe" --runtime nwjs --appid 730 --account )" + account +
         " -- %command%" + tail;
}

// A localconfig.vdf with the given apps' LaunchOptions, quotes and backslashes escaped.
std::string rcConfig(const std::map<std::string, std::string>& options) {
  // The options -w "x" are stored as -w \"x\", and each backslash of a wrapper path is doubled.
  // Without this the first inner quote would end the value and the document would parse wrongly.
  const auto escaped = [](const std::string& value) {
    std::string out;
    for (const char c : value) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out;
  };
  // The nesting has to match the path that launchOptionsPath builds, because options() looks
  // values up through it.
  std::string text = "\"UserLocalConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n"
                     "\t\t\t\t\"apps\"\n\t\t\t\t{\n";
  // An empty map still gives an apps object, just with nothing in it; a file lacking that object
  // needs its own text. An app mapped to "" gets an empty LaunchOptions value, which is not the
  // same as having none.
  for (const auto& [app, value] : options)
    text += "\t\t\t\t\t\"" + app + "\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"LaunchOptions\"\t\t\"" + escaped(value) + "\"\n\t\t\t\t\t}\n";
  return text + "\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";
}

// The conflicts are arguments which, when found among the user's options, stop the action from
// being applied; most recipes here have none.
RCAction rcAction(RCAction::ActionType type, std::vector<std::string> arguments, std::vector<std::string> conflicts = {}) {
  RCAction action;
  action.type = type;
  action.arguments = std::move(arguments);
  action.conflictsWith = std::move(conflicts);
  return action;
}

// The app id is text in a recipe but a number in the summaries and the manifest, so "570" here is
// matched by 570 in the expectations.
rc::CompatibilityRecipe rcRecipe(std::string id, std::string app, std::vector<RCAction> actions) {
  rc::CompatibilityRecipe recipe;
  recipe.id = std::move(id);
  recipe.steamAppID = std::move(app);
  recipe.actions = std::move(actions);
  return recipe;
}

// 570: plain arguments; 620: the input-source wrapper; 730: the NW.js wrapper.
std::vector<rc::CompatibilityRecipe> rcCatalog() {
  // The order matters to the tests: some replace recipes[0] or recipes[2] and rely on these being
  // the recipes for 570 and 730.
  return {rcRecipe("r-570", "570", {rcAction(RCAction::ActionType::ensure, {"-novid"}, {"-dx11"}),
                                    rcAction(RCAction::ActionType::remove, {"-windowed"})}),
          rcRecipe("r-620", "620", {rcAction(RCAction::ActionType::ensure, {"--kelmar-input-source=abc", "-high"})}),
          rcRecipe("r-730", "730", {rcAction(RCAction::ActionType::ensure, {"--kelmar-runtime=nwjs"})})};
}

// A temporary bottle with two accounts and an executor whose view of Steam, the hosts and file
// writes is steered by the members below. The executor's callbacks capture this, so a world must
// stay where it was built and not be copied or moved.
struct ReconcileWorld {
  // Declared first because the paths and the executor below are initialised from it in declaration
  // order; it is also destroyed last.
  kelmar::testing::TempDir dir;
  fs::path bottle = dir / "bottle";
  fs::path recipesDir = dir / "recipes";
  rc::CompatibilityRecipeExecutor executor{recipesDir / "managed-launch-options.json", recipesDir / "backups",
                                           recipesDir / "pending-transaction.json"};
  // Covers the latest run only, since reconcile() clears it first.
  std::vector<fs::path> writes;  // every file written, journal and backups included
  bool steamRunning = false;
  // A fixed clock, so that times stored in the manifest do not depend on when the test runs.
  rc::Date now = *kelmar::Json::parseISO8601("2026-05-01T12:00:00Z");

  // Both request hosts answer in the session these launch options are for.
  rc::CompatibilityRecipeWrapperHosts hosts{true, true};

  // Leaves the world ready for a first run: wrapper executable in the bundle, both accounts' files
  // in place, no manifest yet.
  ReconcileWorld() {
    // The callbacks read the members when they are called, so a test can change steamRunning or
    // hosts between two runs without installing a new callback.
    executor.steamRunningProvider = [this] { return steamRunning; };
    executor.wrapperHosts = [this] { return hosts; };
    auto standard = rc::CompatibilityRecipeFileManager::standard();
    // The real write still takes place, and the path is noted before it, so a write that throws is
    // recorded too.
    executor.fileManager.writeAtomically = [this, standard](const fs::path& path, std::string_view bytes) {
      writes.push_back(path);
      standard.writeAtomically(path, bytes);
    };
    const fs::path bundle = dir / "Kelmar.app";
    // The content is only a marker: the first test looks for the same bytes in the bottle to prove
    // that the executable was copied there.
    writeFile(bundle / "Contents/Resources/kelmar-input-source-launch.exe", "MZ wrapper");
    // The main bundle is process-wide state. Two worlds alive at once would share it, and the
    // first one destroyed would clear it for the other, so the tests end one world before they
    // build the next.
    kelmar::platform::Bundle::setMainForTesting(bundle);
    // The first account has options for 570 and 620 but none for 730, and the second has none at
    // all. Between them they cover edits to existing text and values that must be created and
    // later removed.
    account(kRCFirst, rcConfig({{"570", "-windowed -w 1280"}, {"620", "-fps 60"}}));
    account(kRCSecond, rcConfig({}));
  }
  ~ReconcileWorld() { kelmar::platform::Bundle::setMainForTesting(std::nullopt); }

  // Writing a file at this path is also how a test adds an account: the refusal test creates
  // account "0" this way.
  fs::path config(const std::string& id) const {
    return bottle / "drive_c/Program Files (x86)/Steam/userdata" / id / "config/localconfig.vdf";
  }
  void account(const std::string& id, const std::string& text) const { writeFile(config(id), text); }
  // Parses the file afresh on each call. The result is nullopt when the app has no LaunchOptions
  // and "" when the value is present but empty, a difference the withdrawal and user-edit checks
  // depend on.
  std::optional<std::string> options(const std::string& id, std::uint64_t app) const {
    return rc::SteamKeyValuesDocument(readFile(config(id))).string(rc::CompatibilityRecipeExecutor::launchOptionsPath(app));
  }
  // The false tells the reconciliation that the caller does not know of a running Steam, which
  // leaves the question to steamRunningProvider. A test that needs true has to call the
  // reconciliation directly.
  rc::CompatibilityRecipeApplySummary reconcile(const std::vector<rc::CompatibilityRecipe>& recipes, std::int64_t revision = 7) {
    writes.clear();
    return rc::CompatibilityRecipeLaunchOptionReconciliation::reconcile(executor, recipes, revision, bottle, false, now);
  }
  rc::CompatibilityRecipeManagedManifest manifest() const { return executor.loadManifest(); }
  // The pointer leads into a static copy of the manifest that the next call replaces. Finish with
  // one entry before asking for another, and do not keep two at once.
  const rc::CompatibilityRecipeManagedEntry* entry(const std::string& user, std::uint64_t app) const {
    static rc::CompatibilityRecipeManagedManifest kept;
    kept = manifest();
    for (const auto& e : kept.entries)
      if (e.steamUserID == user && e.appID == app) return &e;
    return nullptr;
  }
  // A missing directory counts as zero, as after a run that ended before its first backup.
  // Anything in the directory is counted, temporaries included.
  std::size_t backupCount() const {
    if (!fs::exists(executor.backupsDir())) return 0;
    return std::distance(fs::directory_iterator(executor.backupsDir()), fs::directory_iterator());
  }
};

TEST(LaunchOptionReconcile, AppliesArgumentsAndBothWrapperLinesInEveryAccount) {
  ReconcileWorld w;
  const auto summary = w.reconcile(rcCatalog());

  // 730 counts as applied although neither account had options for it: a missing value is created.
  EXPECT_EQ(summary.appliedAppIDs, (std::set<std::uint64_t>{570, 620, 730}));
  EXPECT_TRUE(summary.conflicts.empty());
  EXPECT_TRUE(summary.failedSteamUserIDs.empty());
  EXPECT_FALSE(summary.isDeferred);

  EXPECT_EQ(w.options(kRCFirst, 570), "-w 1280 -novid");  // "-windowed" (no value) removed, "-novid" added
  EXPECT_EQ(w.options(kRCSecond, 570), "-novid");
  // The --kelmar-input-source=abc argument does not appear in the line; it is turned into the
  // wrapper. The user's -fps 60 stays and the recipe's ordinary argument -high follows it.
  EXPECT_EQ(w.options(kRCFirst, 620), kRCInputLine + " -fps 60 -high");
  EXPECT_EQ(w.options(kRCSecond, 620), kRCInputLine + " -high");
  EXPECT_EQ(w.options(kRCFirst, 730), rcNWJSLine(kRCFirst));
  EXPECT_EQ(w.options(kRCSecond, 730), rcNWJSLine(kRCSecond));
  EXPECT_EQ(readFile(w.bottle / "drive_c/kelmar-input-source/kelmar-input-source-launch.exe"), "MZ wrapper");

  const auto manifest = w.manifest();
  // Three apps in two accounts give one entry for each pair.
  ASSERT_EQ(manifest.entries.size(), 6u);
  const auto* plain = w.entry(kRCFirst, 570);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->originalLaunchOptions, "-windowed -w 1280");
  EXPECT_EQ(plain->lastAppliedLaunchOptions, "-w 1280 -novid");
  EXPECT_EQ(plain->catalogRevision, 7);
  EXPECT_EQ(plain->recipeIDs, std::vector<std::string>{"r-570"});
  // Only the beginning is compared, because the name goes on after the revision.
  EXPECT_TRUE(plain->backupFileName.starts_with("localconfig-" + kRCFirst + "-revision-7-"));
  EXPECT_TRUE(fs::exists(w.executor.backupsDir() / plain->backupFileName));
  const auto* wrapped = w.entry(kRCFirst, 620);
  ASSERT_NE(wrapped, nullptr);
  EXPECT_TRUE(wrapped->inputSourceWrapper);
  EXPECT_FALSE(wrapped->nwjsRuntimeWrapper);
  EXPECT_EQ(wrapped->originalLaunchOptions, "-fps 60");
  // The entry keeps the recipe's arguments as written, including the one that became the wrapper
  // and so cannot be found in the applied line.
  EXPECT_EQ(wrapped->ensuredArguments, (std::vector<std::string>{"--kelmar-input-source=abc", "-high"}));
  const auto* nw = w.entry(kRCSecond, 730);
  ASSERT_NE(nw, nullptr);
  EXPECT_TRUE(nw->nwjsRuntimeWrapper);
  // nullopt records that there was no value before, so a withdrawal removes LaunchOptions instead
  // of leaving an empty one.
  EXPECT_EQ(nw->originalLaunchOptions, std::nullopt);
  EXPECT_EQ(w.backupCount(), 2u);  // one per account
}

// An account's localconfig.vdf is read under the process-wide recipe lock: a named pipe
// in its place fails that account at once, rather than holding the lock (and with it
// every later Steam start) until something writes to the pipe.
TEST(LaunchOptionReconcile, AnAccountWhoseConfigurationIsAPipeFailsAlone) {
  ReconcileWorld w;
  // The regular file has to go first, since a pipe cannot be created at a path that is taken.
  fs::remove(w.config(kRCFirst));
  kelmar::testing::makePipe(w.config(kRCFirst));
  rc::CompatibilityRecipeApplySummary summary;
  // Opening a pipe for reading normally blocks until a writer appears, so the run itself is what
  // must return. The summary is assigned inside the callback and checked afterwards.
  kelmar::testing::expectReturnsWithoutAWriter(w.config(kRCFirst), "the reconciliation",
                                               [&] { summary = w.reconcile(rcCatalog()); });
  EXPECT_EQ(summary.failedSteamUserIDs, std::set<std::string>{kRCFirst});
  EXPECT_EQ(w.options(kRCSecond, 570), "-novid");
  EXPECT_EQ(w.entry(kRCFirst, 570), nullptr);
  EXPECT_NE(w.entry(kRCSecond, 570), nullptr);
}

// The scenarios that follow a first application of the catalog: what changes between
// the two runs, and what the second run must report and leave behind.
struct ReconcileScenario {
  const char* name;
  std::function<void(ReconcileWorld&)> between;
  // A function and not a list, so a scenario can start from rcCatalog() and alter its own copy.
  std::function<std::vector<rc::CompatibilityRecipe>()> recipes;
  std::function<void(ReconcileWorld&, const rc::CompatibilityRecipeApplySummary&)> expect;
};

TEST(LaunchOptionReconcile, SecondRunScenarios) {
  const std::vector<ReconcileScenario> scenarios = {
      {"unchanged catalog and options write nothing", [](ReconcileWorld&) {}, rcCatalog,
       [](ReconcileWorld& w, const rc::CompatibilityRecipeApplySummary& s) {
         // Comparing with a default summary checks all its parts in one go: nothing applied,
         // rolled back, in conflict, failed or deferred.
         EXPECT_EQ(s, rc::CompatibilityRecipeApplySummary{});
         // The streamed front() is evaluated only when the check fails, which is when the vector
         // has an element.
         EXPECT_TRUE(w.writes.empty()) << w.writes.front();
         EXPECT_EQ(w.backupCount(), 2u);
       }},
      {"the user's conflicting argument undoes only the system's own edit",
       [](ReconcileWorld& w) { w.account(kRCFirst, rcConfig({{"570", "-w 1280 -novid -DX11"}, {"620", kRCInputLine + " -fps 60 -high"},
                                                             {"730", rcNWJSLine(kRCFirst)}})); },
       rcCatalog,
       [](ReconcileWorld& w, const rc::CompatibilityRecipeApplySummary& s) {
         // The conflict is reported in the recipe's spelling, -dx11, although the user wrote
         // -DX11: flags are matched without regard to case.
         EXPECT_EQ(s.conflicts, (std::map<std::uint64_t, std::vector<std::string>>{{570, {"-dx11"}}}));
         // From "-w 1280 -novid -DX11" the added -novid is taken out and the removed -windowed is
         // put back at the end; -w 1280 and -DX11 are the user's and stay. The original text is
         // not restored whole, as that would lose -DX11.
         EXPECT_EQ(w.options(kRCFirst, 570), "-w 1280 -DX11 -windowed");
         EXPECT_EQ(w.entry(kRCFirst, 570), nullptr);
         EXPECT_NE(w.entry(kRCSecond, 570), nullptr);
         EXPECT_EQ(w.options(kRCSecond, 570), "-novid");
         ASSERT_EQ(w.manifest().conflicts.size(), 1u);
         EXPECT_EQ(w.manifest().conflicts[0].steamUserID, kRCFirst);
       }},
      {"the user's edit of a wrapper line is a conflict and stays",
       [](ReconcileWorld& w) { w.account(kRCSecond, rcConfig({{"570", "-novid"}, {"620", "-mine"}, {"730", ""}})); },
       rcCatalog,
       [](ReconcileWorld& w, const rc::CompatibilityRecipeApplySummary& s) {
         // For a wrapper line the conflict lists the user's present value as a whole, so the
         // emptied options of 730 appear as one empty string.
         EXPECT_EQ(s.conflicts, (std::map<std::uint64_t, std::vector<std::string>>{{620, {"-mine"}}, {730, {""}}}));
         EXPECT_EQ(w.options(kRCSecond, 620), "-mine");
         EXPECT_EQ(w.options(kRCSecond, 730), "");
         // The entry survives here, unlike the one for plain arguments in the scenario before.
         EXPECT_NE(w.entry(kRCSecond, 620), nullptr);
         EXPECT_TRUE(s.appliedAppIDs.empty());
       }},
      {"a disabled app is withdrawn in every account",
       [](ReconcileWorld& w) { w.executor.setDisabled(true, 570); }, rcCatalog,
       [](ReconcileWorld& w, const rc::CompatibilityRecipeApplySummary& s) {
         EXPECT_EQ(s.rolledBackAppIDs, std::set<std::uint64_t>{570});
         // The options have not changed since the first run, so the original comes back exactly,
         // with -windowed in front and not appended.
         EXPECT_EQ(w.options(kRCFirst, 570), "-windowed -w 1280");
         EXPECT_EQ(w.options(kRCSecond, 570), std::nullopt);
         EXPECT_EQ(w.entry(kRCFirst, 570), nullptr);
         EXPECT_EQ(w.entry(kRCSecond, 570), nullptr);
         EXPECT_EQ(w.options(kRCFirst, 620), kRCInputLine + " -fps 60 -high");
       }},
      {"an empty catalog withdraws every entry and its backups",
       [](ReconcileWorld&) {}, [] { return std::vector<rc::CompatibilityRecipe>{}; },
       [](ReconcileWorld& w, const rc::CompatibilityRecipeApplySummary& s) {
         EXPECT_EQ(s.rolledBackAppIDs, (std::set<std::uint64_t>{570, 620, 730}));
         EXPECT_EQ(w.options(kRCFirst, 620), "-fps 60");
         EXPECT_EQ(w.options(kRCSecond, 730), std::nullopt);
         EXPECT_TRUE(w.manifest().entries.empty());
         // Backups belong to entries: once no entry names a file, it is removed with the
         // withdrawal.
         EXPECT_EQ(w.backupCount(), 0u);
       }},
      {"a new revision rewrites the entries but not the accounts' files",
       [](ReconcileWorld&) {}, rcCatalog,  // run with revision 8 below
       [](ReconcileWorld& w, const rc::CompatibilityRecipeApplySummary& s) {
         // Apps count as applied even though their text is already right, because their entries
         // now carry revision 8.
         EXPECT_EQ(s.appliedAppIDs, (std::set<std::uint64_t>{570, 620, 730}));
         for (const auto& path : w.writes) EXPECT_NE(path.filename(), "localconfig.vdf") << path;
         EXPECT_EQ(w.entry(kRCFirst, 620)->catalogRevision, 8);
         EXPECT_EQ(w.backupCount(), 2u);  // the revision-7 backups no entry names are gone
       }},
      {"an input-source recipe for an app under the NW.js wrapper is a wrapper conflict",
       [](ReconcileWorld&) {},
       [] {
         auto recipes = rcCatalog();
         recipes[2].actions = {rcAction(RCAction::ActionType::ensure, {"--kelmar-input-source=abc"})};
         return recipes;
       },
       [](ReconcileWorld& w, const rc::CompatibilityRecipeApplySummary& s) {
         // The app already runs under the other wrapper, so the request is answered with a marker
         // and the existing line and entry are kept, not exchanged.
         EXPECT_EQ(s.conflicts.at(730), std::vector<std::string>{"--kelmar-wrapper-conflict"});
         EXPECT_EQ(w.options(kRCFirst, 730), rcNWJSLine(kRCFirst));
         EXPECT_TRUE(w.entry(kRCFirst, 730)->nwjsRuntimeWrapper);
       }},
      {"one account's unreadable file sets that account aside only",
       [](ReconcileWorld& w) { w.account(kRCFirst, "\"UserLocalConfigStore\"\n{\n"); },
       [] {
         auto recipes = rcCatalog();
         recipes.push_back(rcRecipe("r-440", "440", {rcAction(RCAction::ActionType::ensure, {"-safe"})}));
         return recipes;
       },
       [](ReconcileWorld& w, const rc::CompatibilityRecipeApplySummary& s) {
         EXPECT_EQ(s.failedSteamUserIDs, std::set<std::string>{kRCFirst});
         // 440 is the only new app. The second account's other three are already up to date and
         // therefore not reported.
         EXPECT_EQ(s.appliedAppIDs, std::set<std::uint64_t>{440});
         EXPECT_EQ(w.options(kRCSecond, 440), "-safe");
         EXPECT_EQ(w.entry(kRCFirst, 440), nullptr);
         EXPECT_NE(w.entry(kRCFirst, 570), nullptr);  // its earlier entries stay as they were
       }},
  };
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    // A fresh world for each scenario keeps the edits of one from reaching the next; the run below
    // it is the first application, at revision 7.
    ReconcileWorld w;
    w.reconcile(rcCatalog());
    scenario.between(w);
    // The scenario's name selects the revision, so rewording the one that contains "new revision"
    // would quietly run it with 7 again.
    const bool newRevision = std::string(scenario.name).find("new revision") != std::string::npos;
    const auto summary = w.reconcile(scenario.recipes(), newRevision ? 8 : 7);
    scenario.expect(w, summary);
  }
}

TEST(LaunchOptionReconcile, MergedRecipesAndRuntimeProfilesLeftAlone) {
  ReconcileWorld w;
  // Account one's 620 belongs to a managed runtime profile written earlier.
  const std::string profileLine = R"("C:\kelmar-managed-nwjs\nw.exe" %command%)";
  w.account(kRCFirst, rcConfig({{"620", profileLine}}));
  rc::CompatibilityRecipeManagedManifest earlier;
  rc::CompatibilityRecipeManagedEntry profile;
  profile.appID = 620;
  profile.steamUserID = kRCFirst;
  profile.lastAppliedLaunchOptions = profileLine;
  profile.backupFileName = "localconfig-" + kRCFirst + "-profile.vdf";
  profile.appliedAt = w.now;
  profile.runtimePolicy = kelmar::nwjs::NWJSRuntimeProfile::PolicyID::nwjsSDK0112();
  earlier.entries.push_back(profile);
  // The manifest must be saved before the run, which loads it to learn that account one's 620 is
  // already managed by a profile.
  w.executor.saveManifest(earlier);

  auto recipes = rcCatalog();
  // r-b deliberately comes before r-a in the catalog, so that catalog order and id order give
  // different results.
  recipes[0] = rcRecipe("r-b", "570", {rcAction(RCAction::ActionType::ensure, {"-novid", "-x"})});
  recipes.push_back(rcRecipe("r-a", "570", {rcAction(RCAction::ActionType::ensure, {"-NOVID", "-y"})}));
  const auto summary = w.reconcile(recipes);

  // One account's conflict is enough to list the app, even though the other account receives the
  // wrapper in the same run.
  EXPECT_EQ(summary.conflicts, (std::map<std::uint64_t, std::vector<std::string>>{{620, {"--kelmar-input-source=abc"}}}));
  EXPECT_EQ(w.options(kRCFirst, 620), profileLine);
  ASSERT_NE(w.entry(kRCFirst, 620), nullptr);
  EXPECT_EQ(*w.entry(kRCFirst, 620), profile);
  EXPECT_EQ(w.options(kRCSecond, 620), kRCInputLine + " -high");

  // Arguments follow catalog order: r-b gives -novid and -x, then r-a's -NOVID is dropped as a
  // repeat and -y is added. Id order would have given "-NOVID -y -x".
  EXPECT_EQ(w.options(kRCSecond, 570), "-novid -x -y");  // the first spelling of a flag wins
  const auto* merged = w.entry(kRCSecond, 570);
  ASSERT_NE(merged, nullptr);
  // The ids, by contrast, are stored sorted.
  EXPECT_EQ(merged->recipeIDs, (std::vector<std::string>{"r-a", "r-b"}));
  EXPECT_EQ(merged->ensuredArguments, (std::vector<std::string>{"-novid", "-x", "-y"}));
}

TEST(LaunchOptionReconcile, RefusalsBeforeAnythingIsWritten) {
  {
    SCOPED_TRACE("Steam running, known to the caller or seen by the provider");
    ReconcileWorld w;
    bool asked = false;
    w.executor.steamRunningProvider = [&] { asked = true; return false; };
    try {
      // Called directly to pass true for a Steam that the caller knows to be running.
      rc::CompatibilityRecipeLaunchOptionReconciliation::reconcile(w.executor, rcCatalog(), 7, w.bottle, true, w.now);
      ADD_FAILURE() << "no refusal";
    } catch (const rc::CompatibilityRecipeError& error) {
      EXPECT_EQ(error.recipeCode(), rc::CompatibilityRecipeError::Code::steamRunning);
    }
    // The caller's word is enough, so the provider is not consulted. Below, the caller passes
    // false and the provider's answer causes the refusal.
    EXPECT_FALSE(asked);
    w.executor.steamRunningProvider = [] { return true; };
    EXPECT_THROW(w.reconcile(rcCatalog()), rc::CompatibilityRecipeError);
    EXPECT_TRUE(w.writes.empty());
  }
  {
    SCOPED_TRACE("environment move under way");
    ReconcileWorld w;
    w.executor.environmentArchivePending = [] { return true; };
    try {
      w.reconcile(rcCatalog());
      ADD_FAILURE() << "no refusal";
    } catch (const rc::CompatibilityRecipeError& error) {
      EXPECT_EQ(error.recipeCode(), rc::CompatibilityRecipeError::Code::environmentArchivePending);
    }
    EXPECT_TRUE(w.writes.empty());
  }
  {
    SCOPED_TRACE("an NW.js wrapper line for account 0 ends the run");
    ReconcileWorld w;
    w.account("0", rcConfig({}));
    try {
      w.reconcile(rcCatalog());
      ADD_FAILURE() << "no refusal";
    } catch (const rc::CompatibilityRecipeError& error) {
      EXPECT_EQ(error.recipeCode(), rc::CompatibilityRecipeError::Code::invalidManagedManifest);
    }
    // The whole run ends here, in contrast to an unreadable file, which sets one account aside:
    // accounts one and two are valid, yet they get no edit, backup or manifest.
    EXPECT_FALSE(fs::exists(w.executor.manifestURL()));
    EXPECT_EQ(w.options(kRCFirst, 570), "-windowed -w 1280");
    EXPECT_EQ(w.backupCount(), 0u);
  }
}

TEST(LaunchOptionReconcile, WrapperUnavailableAndRefusedOptionsAreConflicts) {
  ReconcileWorld w;
  // This bundle has no wrapper executable in its resources, so there is nothing to copy into the
  // bottle.
  kelmar::platform::Bundle::setMainForTesting(w.dir / "Empty.app");
  fs::create_directories(w.dir / "Empty.app");
  w.account(kRCSecond, rcConfig({{"440", "-w \"x\""}}));
  kelmar::testing::LogLines log;
  auto recipes = rcCatalog();
  recipes.push_back(rcRecipe("r-440", "440", {rcAction(RCAction::ActionType::ensure, {"--kelmar-input-source=abc"})}));
  const auto summary = w.reconcile(recipes);
  EXPECT_TRUE(log.contains("Install input source launch wrapper failed: "));
  const std::vector<std::string> unavailable = {"--kelmar-input-source=abc"};
  // The marker is the input-source one even for 730, whose recipe asks for --kelmar-runtime=nwjs,
  // because both lines start the same executable.
  EXPECT_EQ(summary.conflicts, (std::map<std::uint64_t, std::vector<std::string>>{
                                   {440, unavailable}, {620, unavailable}, {730, unavailable}}));
  EXPECT_EQ(summary.appliedAppIDs, std::set<std::uint64_t>{570});
  EXPECT_EQ(w.options(kRCFirst, 620), "-fps 60");

  // With the wrapper back, options it cannot carry are reported as they are.
  kelmar::platform::Bundle::setMainForTesting(w.dir / "Kelmar.app");
  const auto again = w.reconcile(recipes);
  // The quotes in account two's options for 440 cannot go into a wrapper line, so the value is
  // reported whole and left in place. 620 and 730 are no longer in conflict.
  EXPECT_EQ(again.conflicts, (std::map<std::uint64_t, std::vector<std::string>>{{440, {"-w \"x\""}}}));
  EXPECT_EQ(w.options(kRCSecond, 440), "-w \"x\"");
  EXPECT_EQ(w.options(kRCFirst, 620), kRCInputLine + " -fps 60 -high");
  EXPECT_EQ(w.manifest().conflicts.size(), 1u);
}

// A wrapper line goes into launch options only for a session whose host answers it:
// without the host, the game would wait for the wrapper's time limit and never start.
TEST(LaunchOptionReconcile, AWrapperWhoseHostIsNotActiveIsNotAvailable) {
  const std::vector<std::string> unavailable = {"--kelmar-input-source=abc"};
  struct Case {
    rc::CompatibilityRecipeWrapperHosts hosts;
    std::map<std::uint64_t, std::vector<std::string>> conflicts;
    // Whether the run should leave a wrapper line for 620, and in the next field for 730.
    bool inputLine;
    bool nwjsLine;
  };
  const std::vector<Case> cases = {
      {{false, false}, {{620, unavailable}, {730, unavailable}}, false, false},
      {{true, false}, {{730, unavailable}}, true, false},
      {{false, true}, {{620, unavailable}}, false, true},
  };
  for (const auto& c : cases) {
    ReconcileWorld w;
    w.hosts = c.hosts;
    const auto summary = w.reconcile(rcCatalog());
    EXPECT_EQ(summary.conflicts, c.conflicts);
    // Without the host the recipe is skipped as a whole: not even its ordinary argument -high is
    // added, and "-fps 60" stays as it was.
    EXPECT_EQ(w.options(kRCFirst, 620), c.inputLine ? kRCInputLine + " -fps 60 -high" : "-fps 60");
    EXPECT_EQ(w.options(kRCFirst, 730), c.nwjsLine ? std::optional(rcNWJSLine(kRCFirst)) : std::nullopt);
    EXPECT_EQ(w.options(kRCFirst, 570), "-w 1280 -novid");
  }

  // A line written for a session with the host is taken back for one without it.
  ReconcileWorld w;
  w.reconcile(rcCatalog());
  ASSERT_EQ(w.options(kRCFirst, 620), kRCInputLine + " -fps 60 -high");
  // Neither host is active now. The conflicts are the same as for a first run without hosts, but
  // this time there are lines to take back.
  w.hosts = {};
  const auto summary = w.reconcile(rcCatalog());
  EXPECT_EQ(summary.conflicts, (std::map<std::uint64_t, std::vector<std::string>>{{620, unavailable}, {730, unavailable}}));
  EXPECT_EQ(w.options(kRCFirst, 620), "-fps 60");
  EXPECT_EQ(w.entry(kRCFirst, 620), nullptr);
  EXPECT_EQ(w.options(kRCFirst, 730), std::nullopt);

  // The standard executor asks what the starter of Steam sessions declared: none so far.
  EXPECT_EQ(rc::CompatibilityRecipeExecutor().wrapperHosts(), rc::CompatibilityRecipeWrapperHosts{});
  // The declaration is static and seen by executors created later, hence the reset at the end,
  // which keeps it out of other tests.
  rc::CompatibilityRecipeExecutor::setSessionWrapperHosts({true, false});
  EXPECT_EQ(rc::CompatibilityRecipeExecutor().wrapperHosts(), (rc::CompatibilityRecipeWrapperHosts{true, false}));
  rc::CompatibilityRecipeExecutor::setSessionWrapperHosts({});
}

// An account whose file has no apps object yet: with nothing to write the run succeeds
// and leaves the file alone; a recipe for it creates the objects.
TEST(LaunchOptionReconcile, AnAccountWithoutItsAppsObject) {
  ReconcileWorld w;
  const std::string bare = "\"UserLocalConfigStore\"\n{\n\t\"Software\"\n\t{\n\t}\n}\n";
  w.account(kRCSecond, bare);
  // No recipes and no earlier entries, so there is nothing to look up or withdraw in the missing
  // object.
  const auto untouched = w.reconcile({});
  EXPECT_TRUE(untouched.failedSteamUserIDs.empty());
  EXPECT_EQ(readFile(w.config(kRCSecond)), bare);

  const auto summary = w.reconcile({rcRecipe("r-570", "570", {rcAction(RCAction::ActionType::ensure, {"-novid"})})});
  EXPECT_TRUE(summary.failedSteamUserIDs.empty());
  EXPECT_EQ(w.options(kRCSecond, 570), "-novid");
  // This recipe has no remove action, so -windowed stays, unlike with the full catalog.
  EXPECT_EQ(w.options(kRCFirst, 570), "-windowed -w 1280 -novid");
}

// A backup write killed before its rename leaves a temporary that no later write of the
// same name sweeps; the next commit does, unless a writer still holds it.
TEST(LaunchOptionReconcile, KilledBackupWritesLeaveNothingBehind) {
  ReconcileWorld w;
  const fs::path left = w.executor.backupsDir() / ".localconfig-11111111-revision-6-X.vdf.tmp-0123456789abcdef";
  const fs::path held = w.executor.backupsDir() / ".localconfig-22222222-revision-6-Y.vdf.tmp-fedcba9876543210";
  // The same form of temporary name, but not for a localconfig backup, so the sweep has to leave
  // it alone.
  const fs::path foreign = w.executor.backupsDir() / ".other.json.tmp-0123456789abcdef";
  for (const auto& path : {left, held, foreign}) writeFile(path, "partial");
  const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The lock marks the file as still being written. flock belongs to the open file description, so
  // it holds against another open of the file even within this process.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  w.reconcile(rcCatalog());
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(foreign));
  ::close(fd);
}

TEST(LaunchOptionReconcile, RefreshesTheRequestHostsOnlyAfterARunWithAccounts) {
  auto& input = kelmar::launch::InputSourceLaunchService::shared();
  auto& nw = kelmar::nwjs::NWJSRuntimeLaunchService::shared();
  auto& main = kelmar::testing::testMainThread();
  // Runs whatever earlier tests have posted, so that it is not counted below.
  main.drain();
  // The services are shared by the whole process, so only the difference from these counts means
  // anything.
  const auto inputBefore = input.refreshCount();
  const auto nwBefore = nw.refreshCount();
  {
    ReconcileWorld w;
    // With no bottle there are no accounts to work on, and the run is deferred instead of failing.
    fs::remove_all(w.bottle);
    const auto summary = w.reconcile(rcCatalog());
    EXPECT_TRUE(summary.isDeferred);
    EXPECT_EQ(summary.appliedAppIDs.size() + summary.conflicts.size(), 0u);
    // A deferred run does not even create the directory for the manifest and backups.
    EXPECT_FALSE(fs::exists(w.recipesDir));
    main.drain();
    EXPECT_EQ(input.refreshCount(), inputBefore);
  }
  ReconcileWorld w;
  w.reconcile(rcCatalog());
  EXPECT_EQ(input.refreshCount(), inputBefore);  // posted, not run on the caller's stack
  main.drain();
  // One refresh for the run, not one for each account.
  EXPECT_EQ(input.refreshCount(), inputBefore + 1);
  EXPECT_EQ(nw.refreshCount(), nwBefore + 1);
}

TEST(LaunchOptionReconcile, AFailedNWJSTrialTakesTheWrapperBack) {
  ReconcileWorld w;
  w.reconcile(rcCatalog());
  rc::ManagedRuntimeTrial::Identity identity;
  identity.appID = 730;
  identity.bundledDLLSHA256 = std::string(64, 'a');
  identity.policyID = "nwjs_0_112_0_sdk_rpgmaker_mz_wine";
  identity.componentSHA256 = std::string(64, 'b');

  // The same identity is passed to all three trial calls, and its app id 730 ties the verdict to
  // the NW.js wrapper in the catalog.
  w.executor.beginRuntimeWrapperTrial(identity, w.now, false);
  w.executor.setRuntimeTrialState(identity, rc::ManagedRuntimeTrial::State::accepted, w.now);
  EXPECT_EQ(w.reconcile(rcCatalog()), rc::CompatibilityRecipeApplySummary{});  // an accepted trial keeps it

  w.executor.setRuntimeTrialState(identity, rc::ManagedRuntimeTrial::State::rejected, w.now);
  const auto summary = w.reconcile(rcCatalog());
  // A rejected trial counts as a rollback, not a conflict, although the catalog still asks for the
  // wrapper.
  EXPECT_EQ(summary.rolledBackAppIDs, std::set<std::uint64_t>{730});
  EXPECT_EQ(w.options(kRCFirst, 730), std::nullopt);
  EXPECT_EQ(w.entry(kRCFirst, 730), nullptr);
  // The verdict touches 730 only; the input-source wrapper of 620 stays.
  EXPECT_EQ(w.options(kRCFirst, 620), kRCInputLine + " -fps 60 -high");
}

}  // namespace
