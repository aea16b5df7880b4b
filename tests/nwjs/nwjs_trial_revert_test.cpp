// Reverting the runtime trials a Steam session left unsettled, over a fixture bottle
// with real Steam accounts, their localconfig.vdf and the recipe manifest: which
// launch options come back, which trials end rejected and which wait for the next
// start.
#include <gtest/gtest.h>

#include <chrono>

#include "base/AtomicFile.h"
#include "nwjs/NWJSRuntimeLaunchCommit.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "recipes/CompatibilityRecipeManagedManifest.h"
#include "recipes/SteamKeyValuesDocument.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using kelmar::recipes::CompatibilityRecipeManagedEntry;
using kelmar::recipes::CompatibilityRecipeManagedManifest;
using kelmar::recipes::ManagedRuntimeTrial;
using kelmar::testing::LogLines;
using kelmar::testing::TempDir;
using kelmar::testing::readFile;
using kelmar::testing::writeFile;
using State = ManagedRuntimeTrial::State;

namespace {

// A fixed moment well in the past, given to each entry and trial of the fixture. A trial whose
// updatedAt still equals it was left alone; a later time shows that the revert stamped it again.
const auto kEarlier = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));

// Each test runs over files, not over objects in memory: SetUp writes the accounts' launch options
// and the manifest, revert() works on them through a fresh executor, and stored() and
// launchOptions() read the result back from disk. A test that changes the manifest member must
// therefore call save() before revert(), or the change has no effect.
class NWJSTrialRevert : public ::testing::Test {
 protected:
  void SetUp() override {
    bottle = temp / "bottle";
    // The values are exactly the applied texts of the entries below, so a restore shows as a
    // visible change, for app 12 from "WRAPPED %command%" to "-twelve".
    writeLaunchOptions("5678", {{12, "WRAPPED %command%"}, {13, "MANAGED %command%"}, {14, "WRAPPED14 %command%"}});
    manifest.entries = {wrapper(12, "5678", "WRAPPED %command%", "-twelve"),
                        profile(13, "5678", "MANAGED %command%", "-thirteen"),
                        wrapper(14, "5678", "WRAPPED14 %command%", "-fourteen")};
    // Apps 10 and 11 are already settled and have no manifest entry. The other three are open: 12
    // undoes a recipe wrapper, 13 a runtime profile that an earlier run had already marked for
    // restoring, and 14 was launched automatically although a wrapper entry for it exists.
    manifest.runtimeTrials = {trial(10, State::accepted), trial(11, State::rejected), trial(12, State::pending, true),
                              trial(13, State::restorePending), trial(14, State::pending, true, true)};
    save();
  }

  // The folder name below userdata is the account, so writing this file for a new user adds a
  // second Steam account to the bottle.
  fs::path localConfig(const std::string& user) const {
    return bottle / "drive_c/Program Files (x86)/Steam/userdata" / user / "config/localconfig.vdf";
  }
  // Replaces the whole file of one account. An empty map still gives a well-formed document with
  // an empty "apps" block. Values go in unescaped, so they must hold no quote or backslash.
  void writeLaunchOptions(const std::string& user, const std::map<std::uint64_t, std::string>& options) {
    std::string apps;
    for (const auto& [app, value] : options) {
      apps += "\t\t\t\t\t\"" + std::to_string(app) + "\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"LaunchOptions\"\t\t\"" + value +
              "\"\n\t\t\t\t\t}\n";
    }
    writeFile(localConfig(user), "\"UserLocalConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n"
                                 "\t\t\t{\n\t\t\t\t\"apps\"\n\t\t\t\t{\n" + apps + "\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n");
  }
  // Parses the file anew on each call, so it sees what the revert wrote. An absent option makes
  // the comparison in a test fail rather than throw.
  std::optional<std::string> launchOptions(const std::string& user, std::uint64_t app) const {
    const kelmar::recipes::SteamKeyValuesDocument document(readFile(localConfig(user)));
    return document.string(kelmar::recipes::CompatibilityRecipeExecutor::launchOptionsPath(app));
  }

  // Fills what both kinds of entry share. It sets neither the wrapper flag nor a runtime policy;
  // wrapper() and profile() each add one of them, and that is the only difference between the two.
  static CompatibilityRecipeManagedEntry entry(std::uint64_t app, std::string user, std::string applied,
                                               std::string original) {
    CompatibilityRecipeManagedEntry e;
    e.appID = app;
    e.steamUserID = std::move(user);
    e.recipeIDs = {"recipe"};
    e.lastAppliedLaunchOptions = std::move(applied);
    e.originalLaunchOptions = std::move(original);
    e.backupFileName = "backup.vdf";
    e.appliedAt = kEarlier;
    return e;
  }
  static CompatibilityRecipeManagedEntry wrapper(std::uint64_t app, std::string user, std::string applied,
                                                 std::string original) {
    auto e = entry(app, std::move(user), std::move(applied), std::move(original));
    e.nwjsRuntimeWrapper = true;
    return e;
  }
  // Uses the same policy that trial() puts into the identity, so entry and trial speak of the same
  // runtime.
  static CompatibilityRecipeManagedEntry profile(std::uint64_t app, std::string user, std::string applied,
                                                 std::string original) {
    auto e = entry(app, std::move(user), std::move(applied), std::move(original));
    e.runtimePolicy = kelmar::nwjs::NWJSRuntimeProfile::PolicyID::nwjsSDK0112();
    return e;
  }
  // Apart from the app, all identities are alike. stored() looks a trial up by app alone, so a
  // test should keep one trial per app.
  static ManagedRuntimeTrial trial(std::uint64_t app, State state, bool recipeWrapper = false, bool automatic = false) {
    ManagedRuntimeTrial t;
    t.identity = ManagedRuntimeTrial::Identity{app, "1", std::string(64, 'b'),
                                               kelmar::nwjs::NWJSRuntimeProfile::PolicyID::nwjsSDK0112().rawValue,
                                               std::string(64, 'c'), std::nullopt};
    t.state = state;
    t.updatedAt = kEarlier;
    t.recipeWrapper = recipeWrapper;
    t.automaticLaunch = automatic;
    return t;
  }

  void save() {
    kelmar::AtomicFile::write(temp / "managed-launch-options.json",
                              kelmar::recipes::CompatibilityRecipeManagedManifestCodec::encode(manifest));
  }
  // Each call builds a new executor over the same three paths, so nothing is carried between calls
  // except through the files. The lambda copies steamRuns because it outlives this function's
  // parameter.
  kelmar::recipes::CompatibilityRecipeExecutor executor(bool steamRuns = false) const {
    kelmar::recipes::CompatibilityRecipeExecutor e(temp / "managed-launch-options.json", temp / "backups",
                                                   temp / "pending-transaction.json");
    e.steamRunningProvider = [steamRuns] { return steamRuns; };
    return e;
  }
  // The reference points into the member loaded, which the next call replaces: use the result
  // before calling stored() again. For a missing app it records a failure and returns an empty
  // trial, so the test's remaining checks still run.
  const ManagedRuntimeTrial& stored(std::uint64_t app) {
    loaded = executor().loadManifest();
    for (const auto& t : loaded.runtimeTrials) {
      if (t.identity.appID == app) return t;
    }
    ADD_FAILURE() << "no trial of app " << app;
    static const ManagedRuntimeTrial none;
    return none;
  }
  void revert(bool steamRuns = false) { kelmar::nwjs::revertFailedRuntimeTrials(executor(steamRuns), bottle); }

  TempDir temp;
  fs::path bottle;
  CompatibilityRecipeManagedManifest manifest;
  CompatibilityRecipeManagedManifest loaded;
};

TEST_F(NWJSTrialRevert, UnsettledTrialsAreRestoredAndRejectedSettledOnesStay) {
  revert();
  // State and time are both checked, since a settled trial that was rewritten with the same state
  // would otherwise go unnoticed.
  EXPECT_EQ(stored(10).state, State::accepted);
  EXPECT_EQ(stored(10).updatedAt, kEarlier);
  EXPECT_EQ(stored(11).state, State::rejected);
  EXPECT_EQ(stored(11).updatedAt, kEarlier);
  EXPECT_EQ(stored(12).state, State::rejected);
  EXPECT_GT(stored(12).updatedAt, kEarlier);
  EXPECT_EQ(stored(13).state, State::rejected) << "no recipeWrapper value: the runtime profile restore";
  EXPECT_EQ(launchOptions("5678", 12), "-twelve");
  EXPECT_EQ(launchOptions("5678", 13), "-thirteen");
}

// App 14 has a wrapper entry and an applied launch option just like app 12, so a rollback by
// mistake would show in both the manifest and the account's file.
TEST_F(NWJSTrialRevert, AnAutomaticTrialIsOnlyRejected) {
  revert();
  EXPECT_EQ(stored(14).state, State::rejected);
  EXPECT_EQ(launchOptions("5678", 14), "WRAPPED14 %command%") << "an automatic launch changed no launch option";
  bool kept = false;
  for (const auto& e : executor().loadManifest().entries) kept = kept || e.appID == 14;
  EXPECT_TRUE(kept) << "its wrapper entry is not rolled back";
}

TEST_F(NWJSTrialRevert, WithoutASteamAccountTheRestoreWaitsForTheNextStart) {
  // Removes every account, so there is no file left in which to restore anything. App 12 must move
  // from pending to restorePending, which keeps the need for a restore across starts.
  fs::remove_all(bottle / "drive_c/Program Files (x86)/Steam/userdata");
  revert();
  EXPECT_EQ(stored(12).state, State::restorePending);
  EXPECT_EQ(stored(13).state, State::restorePending);
  EXPECT_EQ(stored(13).updatedAt, kEarlier) << "a trial already to be restored keeps its time";
  EXPECT_EQ(stored(14).state, State::rejected);
}

TEST_F(NWJSTrialRevert, AFailedAccountLeavesTheTrialForTheNextStart) {
  // The opening brace is not closed. Account 5678 stays intact beside it, so the restore succeeds
  // for one account and fails for the other.
  writeFile(localConfig("9999"), "\"UserLocalConfigStore\"\n{\n");  // cannot be parsed
  // The entries stay as SetUp made them; only the trials are replaced. Without the recipeWrapper
  // flag, app 13 takes the path of the runtime profile restore.
  manifest.runtimeTrials = {trial(13, State::pending)};
  save();
  {
    LogLines log;
    revert();
    EXPECT_TRUE(log.contains("Restore a runtime profile for a Steam account"));
  }
  EXPECT_EQ(stored(13).state, State::restorePending);
  EXPECT_EQ(launchOptions("5678", 13), "-thirteen") << "the account that could be restored was";

  // At the next start the broken account is mended, and the trial settles.
  writeLaunchOptions("9999", {});
  // This run meets account 5678 already restored, so repeating a partly finished restore has to be
  // harmless.
  revert();
  EXPECT_EQ(stored(13).state, State::rejected);
}

TEST_F(NWJSTrialRevert, ARestoreRefusedWhileSteamRunsIsLoggedAndNotRejected) {
  LogLines log;
  revert(true);
  EXPECT_TRUE(log.contains("Restore launch options after a failed runtime trial"));
  EXPECT_EQ(stored(12).state, State::restorePending);
  EXPECT_EQ(stored(13).state, State::restorePending);
  EXPECT_EQ(stored(13).updatedAt, kEarlier);
  EXPECT_EQ(stored(14).state, State::rejected) << "settling an automatic trial needs no restore";
  // The refusal must leave the account's file as it was, because the trial still waits for its
  // restore.
  EXPECT_EQ(launchOptions("5678", 12), "WRAPPED %command%");
}

TEST_F(NWJSTrialRevert, AnUnloadableManifestEndsTheRevertSilently) {
  // The manifest itself remains intact; it is the leftover transaction file, which holds no usable
  // content, that keeps the executor from loading it.
  writeFile(temp / "pending-transaction.json", "{}");
  const std::string before = readFile(temp / "managed-launch-options.json");
  LogLines log;
  revert();
  // Compares the raw text instead of using stored(), which would itself have to load the manifest.
  EXPECT_EQ(readFile(temp / "managed-launch-options.json"), before);
  EXPECT_EQ(launchOptions("5678", 12), "WRAPPED %command%");
  EXPECT_FALSE(log.contains("runtime trial"));
}

}  // namespace
