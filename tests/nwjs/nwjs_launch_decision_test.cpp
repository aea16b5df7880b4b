// The NW.js launch decision and the launch preparation over a fixture bottle: one NW.js
// game of the Steam library, a sealed managed component the profile doctor verifies,
// the game's analysed plan, and the recipe manifest. The decision's three lookups are
// counted so the order of its cheap and costly steps shows.
#include <gtest/gtest.h>

#include <chrono>

#include "base/AtomicFile.h"
#include "baseline/digests/SteamBaselineRuntimeCurrentness.h"
#include "core/AppPaths.h"
#include "core/SealedFolder.h"
#include "graphics/plans/PlanFixtures.h"
#include "library/SteamGameFingerprints.h"
#include "library/SteamGameGraphicsAnalyzer.h"
#include "library/SteamLibraryInventory.h"
#include "nwjs/NWJSRuntimeComponentInstaller.h"
#include "nwjs/NWJSRuntimeLaunchDecision.h"
#include "nwjs/NWJSRuntimeLaunchPrepare.h"
#include "nwjs/NWJSRuntimeLaunchPreparation.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "recipes/CompatibilityRecipeManagedManifest.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace doctor = kelmar::nwjs::NWJSRuntimeProfileDoctor;
namespace nwprofile = kelmar::nwjs::NWJSRuntimeProfile;
namespace Decision = kelmar::nwjs::NWJSRuntimeLaunchDecision;
namespace Prep = kelmar::nwjs::NWJSRuntimeLaunchPreparation;
using Decision::PassReason;
using kelmar::nwjs::NWJSRuntimeDetector::NotApplicable;
using kelmar::recipes::CompatibilityRecipeManagedManifest;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

namespace {

// The fixture stands on a real folder tree under `temp`: a Steam library with game 42, a sealed
// runtime component, and answers for the three lookups. SetUp must run in its present order, since
// the component's path depends on its digest, `detection()` on `policy`, and `currentPlan()` on
// the `game` that `writeManifest` fills. Tests then change one field and resolve again.
class NWJSDecisionBottle : public ::testing::Test {
 protected:
  void SetUp() override {
    bottle = temp / "bottle";
    steam = bottle / "drive_c/Program Files (x86)/Steam";
    writeManifest("4");
    writeFile(steam / "steamapps/common/Tale/package.json", "{\"main\":\"index.html\"}");

    // The component is first written to a scratch folder because its final path is derived from
    // the policy ID, and that ID is built from the digest of the tree. The contents must therefore
    // be hashed before the destination is known.
    const fs::path scratch = temp / "component";
    writeFile(scratch / "nw.exe", "MZ runtime");
    const std::string tree = kelmar::baseline::SteamBaselineRuntimeCurrentness::strictDirectorySHA256Hex(scratch);
    policy = *nwprofile::PolicyID::fromRelease(
        kelmar::components::NWJSRuntimeReleaseMetadata{"0.120.0", tree, std::string(64, 'e')});
    const fs::path component = nwprofile::Layout{bottle}.componentURL(policy);
    // The parent folders are made first because a recursive `fs::copy` creates the target folder
    // itself but not its missing ancestors.
    fs::create_directories(component.parent_path());
    fs::copy(scratch, component, fs::copy_options::recursive);
    // Sealing comes after the copy, so the tree is complete, with the same contents that were
    // hashed, before it is sealed.
    kelmar::nwjs::NWJSRuntimeComponentInstaller::seal(component, true);
    detectorResult = kelmar::nwjs::NWJSRuntimeDetector::Result::eligible(detection());
    plan = currentPlan();
  }
  // This runs before the `TempDir` member is destroyed, so the sealed component goes through the
  // sealed-folder removal first.
  void TearDown() override { kelmar::core::SealedFolder::removeSealed(temp.path()); }

  // Writes the app manifest with the given state flags and reloads `game` from it, so the file and
  // the in-memory game agree. The plan is not rebuilt here; a test that needs a plan for the new
  // state has to call `currentPlan()` again.
  void writeManifest(const std::string& stateFlags) {
    const auto manifest = steam / "steamapps/appmanifest_42.acf";
    writeFile(manifest, "\"AppState\"\n{\n\t\"appid\"\t\t\"42\"\n\t\"name\"\t\t\"Tale\"\n\t\"StateFlags\"\t\t\"" + stateFlags +
                            "\"\n\t\"installdir\"\t\t\"Tale\"\n\t\"buildid\"\t\t\"9\"\n}\n");
    kelmar::library::SteamInstalledGame g;
    g.appID = 42;
    g.libraryURL = steam;
    g.manifestURL = manifest;
    g.steamPrefixURL = bottle;
    game = kelmar::library::SteamLibraryInventoryScanner::refreshManifest(g);
  }

  // Builds a plan that matches the game as it is on disk now: the fingerprint and install root
  // come from a fresh identity scan, and the anti-cheat report says none was found. Tests take
  // such a plan and spoil one field, so a changed decision can be traced to that field.
  kelmar::graphics::plans::GraphicsBackendPlan currentPlan() const {
    namespace Fixtures = kelmar::graphics::plans::testing;
    auto plan = Fixtures::minimalPlan(42, "Tale");
    const auto identity = kelmar::library::SteamGameGraphicsAnalyzer::scanIdentity(game);
    plan.analysisFingerprint = kelmar::library::SteamGameGraphicsAnalyzer::analysisFingerprint(identity);
    plan.antiCheatFingerprint = kelmar::graphics::plans::SteamGameAntiCheatFingerprint{1, 5, std::nullopt, std::nullopt, "", 0};
    plan.antiCheat = kelmar::outcomes::AntiCheatReport::none(Fixtures::at("2026-03-14T00:00:00Z"));
    plan.installRootPath = identity.installRootPath;
    plan.analysisValidatedAt = Fixtures::at("2026-03-14T00:00:00Z");
    return plan;
  }

  // Needs `policy`, so it may be called only after SetUp has derived it. The DLL digest is a
  // filler of the right length, 64 characters.
  kelmar::nwjs::NWJSRuntimeDetector::Detection detection(bool bytecodeBound = false) const {
    kelmar::nwjs::NWJSRuntimeDetector::Detection d;
    d.policyID = policy;
    d.bundledDLLSHA256 = std::string(64, 'b');
    d.bytecodeBound = bytecodeBound;
    return d;
  }

  // Arguments whose lookups count their calls and give the fixture's answers.
  Decision::Arguments arguments(bool automatic, std::vector<doctor::Account> accounts = {{100, std::nullopt}}) {
    // The manifest is copied now, while the lookups capture `this` and read the fixture when they
    // are called. A test must therefore change `manifest` before calling this method, but may
    // change the game, detector result or plan up to the moment of `resolve`. The default is one
    // account, 100, without launch options.
    Decision::Arguments a;
    a.appID = 42;
    a.automatic = automatic;
    a.manifest = manifest;
    a.accounts = std::move(accounts);
    a.layout = nwprofile::Layout{bottle};
    a.locate = [this] {
      ++located;
      return Decision::Location{game, steam / "steamapps/common/Tale", steam / "steamapps/common/Tale", commandAccepted};
    };
    a.detect = [this] {
      ++detected;
      return detectorResult;
    };
    a.analysedPlan = [this] {
      ++planned;
      return plan;
    };
    return a;
  }

  // Each call makes its own digest cache object, so one resolve in a test does not hand its cache
  // to the next.
  Decision::Decision resolve(const Decision::Arguments& a) {
    doctor::ComponentDigestCache cache(false);
    return Decision::resolve(a, cache);
  }

  TempDir temp;
  fs::path bottle;
  fs::path steam;
  kelmar::library::SteamInstalledGame game;
  nwprofile::PolicyID policy;
  CompatibilityRecipeManagedManifest manifest;
  // Passed on as the last field of the location; false stands for a launch command that was not
  // accepted.
  bool commandAccepted = true;
  kelmar::nwjs::NWJSRuntimeDetector::Result detectorResult =
      kelmar::nwjs::NWJSRuntimeDetector::Result::notApplicable(NotApplicable::unreadable);
  std::optional<kelmar::graphics::plans::GraphicsBackendPlan> plan;
  // The counters add up over all resolves of one test and are not reset between them, so an
  // expected value such as 2 means two calls since SetUp.
  int located = 0;
  int detected = 0;
  int planned = 0;
};

// Makes a manifest entry that marks the game's launch options as managed through the NW.js wrapper
// for one Steam user. A null `lastApplied` records that no launch options were applied, which is
// different from an unknown value: the configuration test matches it against a file without the
// key.
kelmar::recipes::CompatibilityRecipeManagedEntry wrapperEntry(std::uint64_t appID, std::string user,
                                                               std::optional<std::string> lastApplied) {
  kelmar::recipes::CompatibilityRecipeManagedEntry entry;
  entry.appID = appID;
  entry.steamUserID = std::move(user);
  entry.recipeIDs = {"recipe"};
  entry.lastAppliedLaunchOptions = std::move(lastApplied);
  entry.backupFileName = "backup.vdf";
  entry.nwjsRuntimeWrapper = true;
  return entry;
}

}  // namespace

TEST_F(NWJSDecisionBottle, RecipeLaunchOnAVerifiedRuntimeIsManaged) {
  manifest.nwjsDisabledAppIDs = {42};  // the automatic switch does not concern a recipe launch
  const auto decision = resolve(arguments(false));
  const auto* managed = decision.managedLaunch();
  // On failure the message names the blocker, if there is one, because a null managed launch alone
  // does not tell which step decided.
  ASSERT_NE(managed, nullptr) << (decision.blocker() ? doctor::rawValue(*decision.blocker()) : "not managed");
  EXPECT_TRUE(decision.startsGame());
  EXPECT_EQ(managed->location.game.appID, 42u);
  EXPECT_EQ(managed->plan, *plan);
  // A launch that goes all the way asks each lookup exactly once; a repeated lookup would raise a
  // counter to 2.
  EXPECT_EQ((std::tuple{located, detected, planned}), (std::tuple{1, 1, 1}));
}

// An automatic launch can be given up from the manifest and the account alone. Both such reasons
// are checked with `located` still at 0, then two inputs that must not stop it early are shown to
// reach the first lookup.
TEST_F(NWJSDecisionBottle, AutomaticPassDecidesBeforeTheDiskIsTouched) {
  manifest.nwjsDisabledAppIDs = {42};
  EXPECT_EQ(resolve(arguments(true)), Decision::Decision::notTakenOver(PassReason::of(PassReason::Kind::disabledForGame)));
  EXPECT_EQ(located, 0);

  manifest.nwjsDisabledAppIDs.clear();
  // The entry's user "100" is the default account 100, so that account's launch configuration
  // already belongs to a recipe.
  manifest.entries = {wrapperEntry(42, "100", std::nullopt)};
  const auto owned = resolve(arguments(true));
  EXPECT_EQ(owned, Decision::Decision::notTakenOver(PassReason::of(PassReason::Kind::configurationOwned)));
  EXPECT_EQ(owned.passReason()->detail(), "launch_configuration_owned");
  EXPECT_EQ(located, 0);

  manifest.entries = {wrapperEntry(42, "200", std::nullopt)};  // another account's entry
  EXPECT_TRUE(resolve(arguments(true)).startsGame());
  EXPECT_EQ(located, 1);

  manifest.nwjsDisabledAppIDs = {42};
  // The result is ignored on purpose, as the counter is the evidence: with an empty account list,
  // even the disabled game gets as far as `locate`, raising it from 1 to 2.
  resolve(arguments(true, {}));
  EXPECT_EQ(located, 2) << "no account: the automatic pass decides nothing";
}

// Walks through the steps from first to last. Each part makes one step decide and checks that the
// lookup behind it was not called: a rejected command leaves `detected` at 0, and a detector
// refusal leaves `planned` at 0.
TEST_F(NWJSDecisionBottle, EachStepDecidesInOrder) {
  commandAccepted = false;
  EXPECT_EQ(resolve(arguments(false)), Decision::Decision::notTakenOver(PassReason::of(PassReason::Kind::commandRejected)));
  EXPECT_EQ(detected, 0);
  commandAccepted = true;

  detectorResult = kelmar::nwjs::NWJSRuntimeDetector::Result::notApplicable(NotApplicable::alreadyHealthy);
  const auto healthy = resolve(arguments(false));
  ASSERT_TRUE(healthy.passReason());
  EXPECT_EQ(healthy.passReason()->detail(), "already_healthy");
  // The detector's own reason is part of the comparison, so two passes for different reasons are
  // unequal.
  EXPECT_NE(healthy, Decision::Decision::notTakenOver(PassReason::of(NotApplicable::unreadable)));
  EXPECT_EQ(planned, 0);
  detectorResult = kelmar::nwjs::NWJSRuntimeDetector::Result::eligible(detection());

  // Without a plan, even a protected game is one whose protection is unknown.
  plan.reset();
  EXPECT_EQ(resolve(arguments(true)).blocker(), doctor::Blocker::protectionUnknown);
  plan = currentPlan();
  // The plan is intact except for its app ID, 43 instead of 42. It counts as no plan at all, so
  // its clean anti-cheat report is not believed.
  plan->steamAppID = 43;
  EXPECT_EQ(resolve(arguments(false)).blocker(), doctor::Blocker::protectionUnknown) << "a plan of other files";
  plan = currentPlan();
  // Dereferencing `antiCheat` is valid because `currentPlan()` fills it. Protection leads to a
  // pass, not a block, for recipe and automatic launches alike.
  plan->antiCheat->isProtected = true;
  for (const bool automatic : {false, true}) {
    EXPECT_EQ(resolve(arguments(automatic)), Decision::Decision::notTakenOver(PassReason::of(PassReason::Kind::protectedGame)));
  }
  plan = currentPlan();

  // The same bytecode-bound game splits by launch kind: an automatic launch keeps the bundled
  // runtime and adds flags, while a recipe launch becomes managed.
  detectorResult = kelmar::nwjs::NWJSRuntimeDetector::Result::eligible(detection(true));
  EXPECT_EQ(resolve(arguments(true)), Decision::Decision::bundledWithFlags());
  EXPECT_TRUE(Decision::Decision::bundledWithFlags().startsGame());
  EXPECT_TRUE(resolve(arguments(false)).managedLaunch()) << "a bytecode-bound recipe launch goes on to the doctor";
}

TEST_F(NWJSDecisionBottle, WhileSteamRunsTheDoctorSeesTheLaunchingAccountOnly) {
  // Two accounts conflict even though neither has launch options, so the number of accounts alone
  // is enough to block while Steam runs.
  auto twoAccounts = arguments(true, {{100, std::nullopt}, {200, std::nullopt}});
  twoAccounts.steamIsRunning = true;
  EXPECT_EQ(resolve(twoAccounts).blocker(), doctor::Blocker::launchOptionsConflict);
  // Here the account is single, but its own option "-windowed" causes the conflict; the `plain`
  // case below differs just in having none.
  auto withOptions = arguments(true, {{100, std::string("-windowed")}});
  withOptions.steamIsRunning = true;
  EXPECT_EQ(resolve(withOptions).blocker(), doctor::Blocker::launchOptionsConflict);
  auto plain = arguments(true);
  plain.steamIsRunning = true;
  EXPECT_TRUE(resolve(plain).managedLaunch());

  // A recipe launch while Steam runs is checked against its running wrapper: an account
  // that runs no wrapper conflicts.
  auto recipe = arguments(false);
  recipe.steamIsRunning = true;
  EXPECT_EQ(resolve(recipe).blocker(), doctor::Blocker::launchOptionsConflict);
  EXPECT_FALSE(Decision::Decision::blocked(doctor::Blocker::scopeUnsafe).startsGame());
}

// Compares two records of the launch options: the manifest entry, which holds what was last
// applied, and localconfig.vdf, which holds what Steam has now. The request counts as configured
// while they are equal. The later part covers automatic requests, which rely on the account and
// the absence of recipes instead.
TEST_F(NWJSDecisionBottle, ConfiguredOnlyWhileTheLaunchOptionsAreTheOnesWritten) {
  const fs::path manifestURL = temp / "managed-launch-options.json";
  const kelmar::recipes::CompatibilityRecipeExecutor executor(manifestURL, temp / "backups", temp / "pending-transaction.json");
  const fs::path localConfig = steam / "userdata/5678/config/localconfig.vdf";
  // A null argument writes the app's block without a "LaunchOptions" key. Otherwise the text goes
  // in unescaped, so options with quotes or backslashes would need escaping first.
  const auto writeOptions = [&](const std::optional<std::string>& options) {
    std::string app = "\t\t\t\t\t\"42\"\n\t\t\t\t\t{\n";
    if (options) app += "\t\t\t\t\t\t\"LaunchOptions\"\t\t\"" + *options + "\"\n";
    app += "\t\t\t\t\t}\n";
    writeFile(localConfig, "\"UserLocalConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n"
                           "\t\t\t\t\"apps\"\n\t\t\t\t{\n" + app + "\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n");
  };
  const auto saveManifest = [&](const CompatibilityRecipeManagedManifest& m) {
    kelmar::AtomicFile::write(manifestURL, kelmar::recipes::CompatibilityRecipeManagedManifestCodec::encode(m));
  };
  const Prep::Request request{42, 5678, 5678, std::string(32, 'a'), R"(C:\x)", R"(C:\x\Game.exe)", false};

  CompatibilityRecipeManagedManifest m;
  m.entries = {wrapperEntry(42, "5678", std::string("WRAPPED %command%"))};
  saveManifest(m);
  writeOptions("WRAPPED %command%");
  EXPECT_TRUE(Prep::isConfigured(request, bottle, executor));
  EXPECT_TRUE(Prep::ownsRequest(request, executor));

  writeOptions("WRAPPED %command% -edited");
  EXPECT_FALSE(Prep::isConfigured(request, bottle, executor)) << "the user edited the launch options";
  EXPECT_FALSE(Prep::isAuthorized(request, bottle, executor, temp / "recipes"));

  // The file has no options now, but the manifest still records "WRAPPED %command%", so the two
  // disagree. Only when the entry is rewritten with null do they match again.
  writeOptions(std::nullopt);
  EXPECT_FALSE(Prep::isConfigured(request, bottle, executor));
  m.entries = {wrapperEntry(42, "5678", std::nullopt)};
  saveManifest(m);
  EXPECT_TRUE(Prep::isConfigured(request, bottle, executor)) << "no launch options and none applied";
  // Still configured, but without a verified catalog nothing authorises it.
  EXPECT_FALSE(Prep::isAuthorized(request, bottle, executor, temp / "recipes"));

  // This is the general recipe switch, a separate list from `nwjsDisabledAppIDs`, which concerns
  // automatic launches.
  m.disabledAppIDs = {42};
  saveManifest(m);
  EXPECT_FALSE(Prep::isConfigured(request, bottle, executor)) << "switched off for the game";
  auto other = request;
  other.accountID = 9999;
  EXPECT_FALSE(Prep::ownsRequest(other, executor));

  // Automatic requests: the active account, free of recipes, with a Steam user folder.
  auto automatic = request;
  automatic.automatic = true;
  // An empty manifest removes both the entry and the switch, leaving nothing that would claim the
  // account for a recipe.
  m = {};
  saveManifest(m);
  EXPECT_TRUE(Prep::isConfigured(automatic, bottle, executor));
  EXPECT_TRUE(Prep::ownsRequest(automatic, executor));
  automatic.activeAccountID = 0;
  EXPECT_FALSE(Prep::ownsRequest(automatic, executor));
  EXPECT_THROW(Prep::automaticAccount(automatic, bottle, executor), Prep::Failure);
  // The active account is put back so that the next refusal can come from the disabled list alone.
  automatic.activeAccountID = 5678;
  m.nwjsDisabledAppIDs = {42};
  saveManifest(m);
  // The exception is caught by hand because its value is compared, detail text included;
  // `EXPECT_THROW` would check just the type.
  try {
    Prep::automaticAccount(automatic, bottle, executor);
    ADD_FAILURE() << "a disabled game is passed through";
  } catch (const Prep::Refusal& refusal) {
    EXPECT_EQ(refusal, Prep::Refusal(Prep::Failure::passthrough(), "automatic_disabled_for_game"));
  }
  m = {};
  saveManifest(m);
  fs::remove_all(steam / "userdata");
  EXPECT_THROW(Prep::automaticAccount(automatic, bottle, executor), Prep::Failure) << "no Steam user folder";
}

TEST_F(NWJSDecisionBottle, PreparationRefusals) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(35);
  Prep::Request request{42, 5678, 5678, std::string(32, 'a'), R"(C:\x)", R"(C:\x\Game.exe)", true};
  // Returns whatever `prepare` throws as an exception pointer, or null when it throws nothing. The
  // pointer form is needed because `isPassthrough` and `passthroughDetail` take one, and the other
  // checks rethrow it to reach the failure's raw value.
  const auto refusalOf = [&](const Prep::Request& r) -> std::exception_ptr {
    try {
      Prep::prepare(r, bottle, std::nullopt, deadline);
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  };

  // The request names account 5678 while account 1 is active, so the automatic launch is refused
  // as an account change.
  auto changed = request;
  changed.activeAccountID = 1;
  try {
    std::rethrow_exception(refusalOf(changed));
  } catch (const Prep::Failure& failure) {
    EXPECT_EQ(failure.rawValue(), "steam_account_changed");
  }

  // The application's manifest (under the test's home) switches the game off.
  CompatibilityRecipeManagedManifest m;
  m.nwjsDisabledAppIDs = {42};
  // `prepare` is given no executor, so the manifest has to lie at the application's own path,
  // whose folder may not exist yet.
  fs::create_directories(kelmar::core::AppPaths::compatibilityRecipeManifestURL().parent_path());
  kelmar::AtomicFile::write(kelmar::core::AppPaths::compatibilityRecipeManifestURL(),
                            kelmar::recipes::CompatibilityRecipeManagedManifestCodec::encode(m));
  const auto disabled = refusalOf(request);
  EXPECT_TRUE(Prep::isPassthrough(disabled));
  EXPECT_EQ(Prep::passthroughDetail(disabled), "automatic_disabled_for_game");

  // A game that is being updated: its files are not available.
  m = {};
  // Writing an empty manifest lifts the switch; otherwise the disabled list would answer before
  // the game's files are looked at.
  kelmar::AtomicFile::write(kelmar::core::AppPaths::compatibilityRecipeManifestURL(),
                            kelmar::recipes::CompatibilityRecipeManagedManifestCodec::encode(m));
  writeFile(steam / "userdata/5678/config/localconfig.vdf", "\"UserLocalConfigStore\"\n{\n}\n");
  // Installed and its files being changed; installed and waiting for an update.
  for (const char* flags : {"1028", "6"}) {
    writeManifest(flags);
    try {
      std::rethrow_exception(refusalOf(request));
    } catch (const Prep::Failure& failure) {
      EXPECT_EQ(failure.rawValue(), "game_files_unavailable") << flags;
    }
  }

  // A recipe launch that nothing authorises.
  request.automatic = false;
  try {
    std::rethrow_exception(refusalOf(request));
  } catch (const Prep::Failure& failure) {
    EXPECT_EQ(failure.rawValue(), "authorization_changed");
  }
}

// A trial counts against the game when it was rejected and the game's present identity does not
// rule it out. The build ID "9" equals the one in the fixture's manifest.
TEST_F(NWJSDecisionBottle, FailedTrialOfTheGameAsInstalledNow) {
  kelmar::recipes::ManagedRuntimeTrial trial;
  trial.identity.appID = 42;
  trial.identity.buildID = "9";
  trial.state = kelmar::recipes::ManagedRuntimeTrial::State::accepted;
  CompatibilityRecipeManagedManifest m;
  m.runtimeTrials = {trial};
  EXPECT_FALSE(Prep::hasFailedTrial(42, bottle, m)) << "every trial accepted";
  m.runtimeTrials[0].state = kelmar::recipes::ManagedRuntimeTrial::State::rejected;
  // The fixture game is no NW.js game the detector accepts: its present identity cannot
  // be read, so the rejected trial counts.
  EXPECT_TRUE(Prep::hasFailedTrial(42, bottle, m));
  fs::remove(steam / "steamapps/appmanifest_42.acf");
  EXPECT_TRUE(Prep::hasFailedTrial(42, bottle, m)) << "no longer installed";
  // The manifest holds a rejected trial for 42 alone, so another app ID is unaffected.
  EXPECT_FALSE(Prep::hasFailedTrial(43, bottle, m));
}

// The reply is the word "flags" on one line and the policy's flags, joined by single blanks, on
// the next. The test builds the expected text from the current policy, so a change of flags does
// not break it.
TEST(NWJSLaunchPreparation, BundledRuntimeReplyAndWorkingDirectory) {
  const auto flags = nwprofile::policy(nwprofile::PolicyID::current()).flags;
  std::string joined;
  for (const auto& flag : flags) joined += (joined.empty() ? "" : " ") + flag;
  EXPECT_EQ(Prep::bundledRuntimeReply(), "flags\n" + joined + "\n");

  TempDir bottle;
  const fs::path install = bottle.path() / "drive_c/Games/Tale";
  // `install / "."` names the same folder as `install`, so no separate working directory is needed
  // and the result is null. A folder below it is given as a Windows path, with `drive_c` turned
  // into `C:`, and one outside the bottle throws.
  EXPECT_EQ(Prep::managedWorkingDirectory(install, install / ".", 42, bottle.path()), std::nullopt);
  EXPECT_EQ(Prep::managedWorkingDirectory(install / "app", install, 42, bottle.path()), std::string(R"(C:\Games\Tale\app)"));
  EXPECT_THROW(Prep::managedWorkingDirectory("/elsewhere/app", install, 42, bottle.path()), Prep::Failure);
}
