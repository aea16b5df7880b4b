// Managed runtime trials and the per-game switches in the managed manifest, and the
// rollbacks and releases of the NW.js runtime's claim on a game's launch options.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/Json.h"
#include "platform/Bundle.h"
#include "recipes/CompatibilityRecipeError.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "recipes/SteamKeyValuesDocument.h"
#include "recipes/reconciliation/CompatibilityRecipeLaunchOptionReconciliation.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace rt = kelmar::recipes;
using RTState = rt::ManagedRuntimeTrial::State;
using RTCode = rt::CompatibilityRecipeError::Code;
using kelmar::testing::readFile;
using kelmar::testing::writeFile;

// Both IDs are plain numbers because only numeric userdata folders count as Steam accounts.
const std::string kRTFirst = "11111111";
const std::string kRTSecond = "22222222";

// Values are pasted in as they are, so a caller must already have escaped quotes and backslashes.
// The map sorts its keys as text, which puts "10" before "440".
std::string rtConfig(const std::map<std::string, std::string>& options) {
  std::string text = "\"UserLocalConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n"
                     "\t\t\t\t\"apps\"\n\t\t\t\t{\n";
  for (const auto& [app, value] : options)
    text += "\t\t\t\t\t\"" + app + "\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"LaunchOptions\"\t\t\"" + value + "\"\n\t\t\t\t\t}\n";
  return text + "\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";
}

// Only the app and the build vary; all else is fixed. Builds "100", "101" and an absent one
// therefore make three different identities for the same game.
rt::ManagedRuntimeTrial::Identity rtIdentity(std::uint64_t app, std::optional<std::string> build = "100") {
  rt::ManagedRuntimeTrial::Identity identity;
  identity.appID = app;
  identity.buildID = std::move(build);
  // 64 characters is the length of a SHA-256 in hex, so the value has the right shape without
  // being a real digest.
  identity.bundledDLLSHA256 = std::string(64, 'a');
  identity.policyID = "nwjs_0_112_0_sdk_rpgmaker_mz_wine";
  identity.componentSHA256 = std::string(64, 'b');
  identity.launchFlagsSHA256 = rt::ManagedRuntimeTrial::Identity::digest({"--in-process-gpu"});
  return identity;
}

// A bottle with two Steam accounts, an executor working on it and a fake app bundle. The
// executor's callbacks capture this object, so it must stay where it was built. The main bundle is
// process-wide state, set by the constructor and cleared by the destructor, so two worlds must not
// overlap.
struct TrialWorld {
  kelmar::testing::TempDir dir;
  fs::path bottle = dir / "bottle";
  fs::path recipesDir = dir / "recipes";
  rt::CompatibilityRecipeExecutor executor{recipesDir / "managed-launch-options.json", recipesDir / "backups",
                                           recipesDir / "pending-transaction.json"};
  // Counts writes to the manifest alone; the journal and the accounts' files go through the same
  // function without being counted.
  int manifestWrites = 0;
  bool steamRunning = false;
  // Two different times let a test tell which call stamped a trial.
  rt::Date t0 = *kelmar::Json::parseISO8601("2026-05-01T12:00:00Z");
  rt::Date t1 = *kelmar::Json::parseISO8601("2026-05-02T12:00:00Z");

  TrialWorld() {
    // The flag is read at each call, so a test can start and stop Steam midway.
    executor.steamRunningProvider = [this] { return steamRunning; };
    executor.wrapperHosts = [] { return rt::CompatibilityRecipeWrapperHosts{true, true}; };
    auto standard = rt::CompatibilityRecipeFileManager::standard();
    // The standard manager was copied into the callback beforehand. Calling through
    // executor.fileManager here would run this same function again without end.
    executor.fileManager.writeAtomically = [this, standard](const fs::path& path, std::string_view bytes) {
      // The count rises before the write, so a write that fails is counted as well.
      if (path == executor.manifestURL()) ++manifestWrites;
      standard.writeAtomically(path, bytes);
    };
    const fs::path bundle = dir / "Kelmar.app";
    writeFile(bundle / "Contents/Resources/kelmar-input-source-launch.exe", "MZ wrapper");
    kelmar::platform::Bundle::setMainForTesting(bundle);
    // One account starts with options and the other with none, which gives a rollback two
    // different originals to return to.
    account(kRTFirst, rtConfig({{"730", "-fullscreen"}}));
    account(kRTSecond, rtConfig({}));
  }
  ~TrialWorld() { kelmar::platform::Bundle::setMainForTesting(std::nullopt); }

  fs::path config(const std::string& id) const {
    return bottle / "drive_c/Program Files (x86)/Steam/userdata" / id / "config/localconfig.vdf";
  }
  void account(const std::string& id, const std::string& text) const { writeFile(config(id), text); }
  // Parses the file afresh from disk, so a test sees what was really written, with the escapes
  // undone.
  std::optional<std::string> options(const std::string& id, std::uint64_t app) const {
    return rt::SteamKeyValuesDocument(readFile(config(id))).string(rt::CompatibilityRecipeExecutor::launchOptionsPath(app));
  }
  rt::CompatibilityRecipeManagedManifest manifest() const { return executor.loadManifest(); }
  // Loading the manifest throws while a journal is pending, so this can only be asked between
  // finished transactions.
  bool hasEntry(const std::string& user, std::uint64_t app) const {
    for (const auto& e : manifest().entries)
      if (e.steamUserID == user && e.appID == app) return true;
    return false;
  }
  // Puts game 730 on the NW.js recipe wrapper in both accounts.
  void wrap730() {
    // The wrapper lines come from a real reconciliation and are not written by hand. That way the
    // manifest also gets matching entries with the original and the last applied options, which
    // the rollbacks depend on.
    rt::CompatibilityRecipe recipe;
    recipe.id = "r-730";
    recipe.steamAppID = "730";
    rt::CompatibilityRecipeAction ensure;
    ensure.type = rt::CompatibilityRecipeAction::ActionType::ensure;
    ensure.arguments = {"--kelmar-runtime=nwjs"};
    recipe.actions = {ensure};
    rt::CompatibilityRecipeLaunchOptionReconciliation::reconcile(executor, {recipe}, 3, bottle, false, t0);
  }
  // Only the fixed part of the line; an account's own options follow it, as " -fullscreen" does
  // for the first account.
  std::string line(const std::string& account) const {
    return R"("C:\kelmar-input-source\kelmar-input-source-launch.exe" --runtime nwjs --appid 730 --account )" + account +
           " -- %command%";
  }
};

// Turns a recipe error into its code. Any other exception passes through and fails the test.
RTCode rtFailure(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const rt::CompatibilityRecipeError& error) {
    return error.recipeCode();
  }
  ADD_FAILURE() << "no failure";
  // No test here expects this code, so a missing failure also shows up in the caller's comparison.
  return RTCode::launchOptionConflict;
}

TEST(RuntimeTrials, SwitchesWriteOnlyChangesAndIgnoreSteam) {
  TrialWorld w;
  w.steamRunning = true;  // the switches change the manifest alone
  w.executor.setDisabled(true, 570);
  // Repeating a switch that is already set writes nothing: three calls so far, two writes.
  w.executor.setDisabled(true, 570);
  w.executor.setNWJSAutomaticDisabled(true, 730);
  EXPECT_EQ(w.manifestWrites, 2);
  EXPECT_EQ(w.manifest().disabledAppIDs, std::set<std::uint64_t>{570});
  EXPECT_EQ(w.manifest().nwjsDisabledAppIDs, std::set<std::uint64_t>{730});
  w.executor.setDisabled(false, 570);
  EXPECT_TRUE(w.manifest().disabledAppIDs.empty());

  // The mere presence of a journal blocks a change to the manifest, even when its content is an
  // empty object.
  writeFile(w.executor.transactionURL(), "{}");
  EXPECT_EQ(rtFailure([&] { w.executor.setDisabled(true, 10); }), RTCode::transactionRecoveryFailed);
  // The journal has to go first, so that the next refusal can only come from the pending archive.
  fs::remove(w.executor.transactionURL());
  w.executor.environmentArchivePending = [] { return true; };
  EXPECT_EQ(rtFailure([&] { w.executor.setNWJSAutomaticDisabled(false, 730); }), RTCode::environmentArchivePending);
  // Two writes from before plus the one that switched 570 back on. Neither refused call got as far
  // as writing.
  EXPECT_EQ(w.manifestWrites, 3);
}

TEST(RuntimeTrials, BeginAndSettleTransitions) {
  TrialWorld w;
  const auto identity = rtIdentity(730);

  // A wrapper trial needs an NW.js wrapper entry; an automatic one needs the automatic launch on.
  EXPECT_EQ(rtFailure([&] { w.executor.beginRuntimeWrapperTrial(identity, w.t0, false); }), RTCode::invalidManagedManifest);
  w.executor.setNWJSAutomaticDisabled(true, 730);
  EXPECT_EQ(rtFailure([&] { w.executor.beginRuntimeWrapperTrial(identity, w.t0, true); }), RTCode::invalidManagedManifest);
  EXPECT_TRUE(w.manifest().runtimeTrials.empty());

  // This gives the manifest its NW.js wrapper entry. The automatic launch is still off at this
  // point, which does not hinder a wrapper trial.
  w.wrap730();
  w.executor.beginRuntimeWrapperTrial(identity, w.t0, false);
  auto trials = w.manifest().runtimeTrials;
  ASSERT_EQ(trials.size(), 1u);
  EXPECT_EQ(trials[0].state, RTState::pending);
  EXPECT_TRUE(trials[0].recipeWrapper);
  EXPECT_FALSE(trials[0].automaticLaunch);
  EXPECT_EQ(trials[0].updatedAt, w.t0);

  // One transition and the full trial list expected after it. The steps build on each other: each
  // starts from the records the previous one left, so their order cannot be changed.
  struct Step {
    const char* name;
    std::function<void()> run;
    std::vector<std::pair<RTState, rt::Date>> expected;  // states and times, in record order
  };
  // Differs from the first identity by its build alone, which is enough to make a second record.
  const auto other = rtIdentity(730, "101");
  const std::vector<Step> steps = {
      {"settle to rejected", [&] { w.executor.setRuntimeTrialState(identity, RTState::rejected, w.t1); },
       {{RTState::rejected, w.t1}}},
      {"a rejected identity begins afresh", [&] { w.executor.beginRuntimeWrapperTrial(identity, w.t0, false); },
       {{RTState::pending, w.t0}}},
      {"settle to accepted", [&] { w.executor.setRuntimeTrialState(identity, RTState::accepted, w.t1); },
       {{RTState::accepted, w.t1}}},
      {"an accepted identity is not tried again", [&] { w.executor.beginRuntimeWrapperTrial(identity, w.t0, false); },
       {{RTState::accepted, w.t1}}},
      {"another build is a trial of its own", [&] { w.executor.beginRuntimeWrapperTrial(other, w.t0, false); },
       {{RTState::accepted, w.t1}, {RTState::pending, w.t0}}},
      {"an unknown identity changes nothing",
       [&] { w.executor.setRuntimeTrialState(rtIdentity(730, std::nullopt), RTState::rejected, w.t1); },
       {{RTState::accepted, w.t1}, {RTState::pending, w.t0}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const int before = w.manifestWrites;
    const auto was = w.manifest().runtimeTrials;
    step.run();
    trials = w.manifest().runtimeTrials;
    // The sizes must agree before the loop uses one index for both lists.
    ASSERT_EQ(trials.size(), step.expected.size());
    for (std::size_t i = 0; i < trials.size(); ++i) {
      EXPECT_EQ(trials[i].state, step.expected[i].first) << i;
      EXPECT_EQ(trials[i].updatedAt, step.expected[i].second) << i;
    }
    // This applies to the accepted identity and to the unknown one. The manifest must not be
    // rewritten when its trials stay the same.
    if (trials == was) {
      EXPECT_EQ(w.manifestWrites, before);  // nothing changed: nothing written
    }
  }

  // Recipes switched off refuse a wrapper trial too.
  w.executor.setDisabled(true, 730);
  EXPECT_EQ(rtFailure([&] { w.executor.beginRuntimeWrapperTrial(other, w.t1, false); }), RTCode::invalidManagedManifest);
}

TEST(RuntimeTrials, RollbackGivesBackUnchangedLinesAndKeepsEditedOnes) {
  TrialWorld w;
  w.wrap730();
  ASSERT_EQ(w.options(kRTFirst, 730), w.line(kRTFirst) + " -fullscreen");
  // The file changes behind the executor's back, so the manifest still holds the wrapper line as
  // the last applied one. That difference is how the edit is noticed.
  w.account(kRTSecond, rtConfig({{"730", "-my-own"}}));  // the user replaced the second account's line

  const auto summary = w.executor.rollbackRuntimeRecipeWrapper(730, w.bottle);
  // Game 730 appears both as rolled back and as a conflict, since the result is collected over
  // accounts: the first was given back, the second was not.
  EXPECT_EQ(summary.rolledBackAppIDs, std::set<std::uint64_t>{730});
  EXPECT_EQ(summary.conflicts, (std::map<std::uint64_t, std::vector<std::string>>{{730, {"-my-own"}}}));
  EXPECT_TRUE(summary.failedSteamUserIDs.empty());
  EXPECT_EQ(w.options(kRTFirst, 730), "-fullscreen");
  EXPECT_FALSE(w.hasEntry(kRTFirst, 730));
  EXPECT_EQ(w.options(kRTSecond, 730), "-my-own");
  // The entry stays with the conflict, and with it the record of the original options.
  EXPECT_TRUE(w.hasEntry(kRTSecond, 730));

  w.steamRunning = true;
  EXPECT_EQ(rtFailure([&] { w.executor.rollbackRuntimeProfile(730, w.bottle); }), RTCode::steamRunning);
  w.steamRunning = false;
  // Without a bottle there are no accounts, which defers the rollback and is not an error.
  fs::remove_all(w.bottle);
  EXPECT_TRUE(w.executor.rollbackRuntimeProfile(730, w.bottle).isDeferred);
}

TEST(RuntimeTrials, RollbackOfBlankOptionsOnlyDropsTheClaim) {
  TrialWorld w;
  w.wrap730();
  w.account(kRTSecond, rtConfig({{"730", "  "}}));  // original absent, current blank
  // Comparing the whole file proves that it was not touched; the two blanks stay where they are.
  const auto before = readFile(w.config(kRTSecond));
  const auto summary = w.executor.rollbackRuntimeProfile(730, w.bottle);
  // Blank options count as nothing to preserve, so this is no conflict although they differ from
  // the line last applied.
  EXPECT_EQ(summary.rolledBackAppIDs, std::set<std::uint64_t>{730});
  EXPECT_TRUE(summary.conflicts.empty());
  EXPECT_EQ(readFile(w.config(kRTSecond)), before);
  EXPECT_FALSE(w.hasEntry(kRTSecond, 730));
}

TEST(RuntimeTrials, ReleaseLeavesTheUsersOptionsAndKeepsLinesThatStillRunKelmar) {
  // The flag says whether the claim stays. The first two rows spell the managed folders in other
  // letter cases, so the paths must be recognised regardless of case.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"("C:\KELMAR-Managed-NWJS\nw.exe" --nwapp="C:\game" %command%)", true},
      {R"("C:\Kelmar-Input-Source\kelmar-input-source-launch.exe" --appid 730 -- %command%)", true},
      {"-my-own -options", false},
  };
  for (const auto& entry : cases) {
    // Plain references, because before C++20 a lambda cannot capture structured bindings, and the
    // escaping below needs the text.
    const auto& current = entry.first;
    const auto& keeps = entry.second;
    SCOPED_TRACE(current);
    TrialWorld w;
    w.wrap730();
    // rtConfig does not escape, so each quote and backslash gets a backslash in front here: "C:\K
    // turns into \"C:\\K.
    const std::string escaped = [&] {
      std::string out;
      for (const char c : current) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      return out;
    }();
    w.account(kRTFirst, rtConfig({{"730", escaped}}));
    const auto summary = w.executor.releaseRuntimeProfileClaim(730, w.bottle);
    // A release never rewrites the line. Only the manifest entry goes, and only when the line no
    // longer runs one of the managed programs.
    EXPECT_EQ(w.options(kRTFirst, 730), current);
    EXPECT_EQ(w.hasEntry(kRTFirst, 730), keeps);
    // The second account still runs the wrapper line the system wrote: its claim stays.
    EXPECT_TRUE(w.hasEntry(kRTSecond, 730));
    // The game is reported exactly when a claim was dropped; a kept claim leaves the set empty.
    EXPECT_EQ(summary.rolledBackAppIDs, keeps ? std::set<std::uint64_t>{} : std::set<std::uint64_t>{730});
  }
  EXPECT_FALSE(rt::CompatibilityRecipeExecutor::runsKelmar(std::nullopt));
}

// Three old entries cover two games in one account and one game in both. Untouched lines return to
// their originals, and the edited one keeps its text and its entry.
TEST(RuntimeTrials, LegacyMigrationRollsBackUntouchedProfilesGameByGame) {
  TrialWorld w;
  const std::string legacyLine = R"("C:\kelmar-managed-nwjs\nw.exe" %command%)";
  // The same line as above in its escaped form: this one goes into the file, the plain one into
  // the manifest. They must denote the same text, or the entries would look edited.
  const std::string escapedLine = R"(\"C:\\kelmar-managed-nwjs\\nw.exe\" %command%)";
  w.account(kRTFirst, rtConfig({{"10", escapedLine}, {"440", escapedLine}}));
  w.account(kRTSecond, rtConfig({{"440", "-changed"}}));
  rt::CompatibilityRecipeManagedManifest legacy;
  // The entries are deliberately out of app order. The first account appears twice, so restoring
  // its second game must not undo the first.
  for (const auto& [user, app] : std::vector<std::pair<std::string, std::uint64_t>>{{kRTFirst, 440}, {kRTFirst, 10}, {kRTSecond, 440}}) {
    rt::CompatibilityRecipeManagedEntry entry;
    entry.appID = app;
    entry.steamUserID = user;
    // This text occurs in neither account's file, so finding it there later proves that it came
    // from the manifest.
    entry.originalLaunchOptions = "-orig";
    entry.lastAppliedLaunchOptions = legacyLine;
    entry.backupFileName = "localconfig-" + user + "-legacy.vdf";
    entry.appliedAt = w.t0;
    entry.runtimePolicy = kelmar::nwjs::NWJSRuntimeProfile::PolicyID::nwjsSDK0112();
    legacy.entries.push_back(entry);
  }
  w.executor.saveManifest(legacy);

  w.executor.migrateLegacyRuntimeProfiles(w.bottle);
  EXPECT_EQ(w.options(kRTFirst, 10), "-orig");
  EXPECT_EQ(w.options(kRTFirst, 440), "-orig");
  EXPECT_EQ(w.options(kRTSecond, 440), "-changed");
  const auto after = w.manifest();
  ASSERT_EQ(after.entries.size(), 1u);
  // The remaining entry belongs to the account whose line had been changed.
  EXPECT_EQ(after.entries[0].steamUserID, kRTSecond);

  // The migration is also refused while a transaction is unfinished.
  writeFile(w.executor.transactionURL(), "{}");
  EXPECT_EQ(rtFailure([&] { w.executor.migrateLegacyRuntimeProfiles(w.bottle); }), RTCode::transactionRecoveryFailed);
}

}  // namespace
