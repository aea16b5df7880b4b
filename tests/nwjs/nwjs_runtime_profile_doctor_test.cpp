// The profile doctor's ordered checks over a real bottle and game folder, and the
// component digest cache with its shared store.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "baseline/digests/SteamBaselineRuntimeCurrentness.h"
#include "core/SealedFolder.h"
#include "graphics/plans/PlanFixtures.h"
#include "library/SteamGameFingerprints.h"
#include "library/SteamGameGraphicsAnalyzer.h"
#include "library/SteamLibraryInventory.h"
#include "nwjs/NWJSRuntimeComponentInstaller.h"
#include "nwjs/NWJSRuntimeProfileDoctor.h"
#include "nwjs/detector/NWJSRuntimeLaunchOptions.h"
#include "support/PipeFiles.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace doctor = kelmar::nwjs::NWJSRuntimeProfileDoctor;
namespace nwprofile = kelmar::nwjs::NWJSRuntimeProfile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

namespace {

void sealDoctorTree(const fs::path& root) { kelmar::nwjs::NWJSRuntimeComponentInstaller::seal(root, true); }

// A bottle with one NW.js game of the Steam library and a sealed managed component of
// a release policy whose digests are those of that component.
class DoctorBottle : public ::testing::Test {
 protected:
  // The order is forced. The Steam manifest must be on disk before refreshManifest reads it, and
  // the component's digest decides the policy, which decides the folder the component is copied
  // into. Sealing comes last because nothing can be written there afterwards.
  void SetUp() override {
    bottle = temp / "bottle";
    steam = bottle / "drive_c/Program Files (x86)/Steam";
    const auto manifest = steam / "steamapps/appmanifest_42.acf";
    writeFile(manifest,
              "\"AppState\"\n{\n\t\"appid\"\t\t\"42\"\n\t\"name\"\t\t\"Tale\"\n\t\"StateFlags\"\t\t\"4\"\n"
              "\t\"installdir\"\t\t\"Tale\"\n\t\"buildid\"\t\t\"9\"\n}\n");
    writeFile(steam / "steamapps/common/Tale/package.json", "{\"main\":\"index.html\"}");
    kelmar::library::SteamInstalledGame g;
    g.appID = 42;
    g.libraryURL = steam;
    g.manifestURL = manifest;
    g.steamPrefixURL = bottle;
    game = kelmar::library::SteamLibraryInventoryScanner::refreshManifest(g);

    const fs::path scratch = temp / "component";
    writeFile(scratch / "nw.exe", "MZ runtime");
    const std::string tree = kelmar::baseline::SteamBaselineRuntimeCurrentness::strictDirectorySHA256Hex(scratch);
    // The tree digest is the real one of the scratch folder. The executable digest, 64 times 'e',
    // is not that of nw.exe, so these tests say nothing about a separate check of the executable.
    policy = *nwprofile::PolicyID::fromRelease(
        kelmar::components::NWJSRuntimeReleaseMetadata{"0.120.0", tree, std::string(64, 'e')});
    component = nwprofile::Layout{bottle}.componentURL(policy);
    fs::create_directories(component.parent_path());
    fs::copy(scratch, component, fs::copy_options::recursive);
    sealDoctorTree(component);
  }
  void TearDown() override { kelmar::core::SealedFolder::removeSealed(temp.path()); }

  // Fingerprint and install root come from a scan of the game folder at the time of the call. A
  // test that changes the folder and then builds a request therefore gets a plan that fits the
  // change, and any blocker comes from the step under test and not from an outdated plan.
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

  // A request that passes each check while the bottle is untouched: by default one account, 100,
  // without launch options. It is returned by value, so a test spoils one field of its own copy.
  doctor::Request request(std::vector<doctor::Account> accounts = {{100, std::nullopt}}) const {
    doctor::Request r;
    r.game = game;
    r.detection.policyID = policy;
    r.detection.bundledDLLSHA256 = std::string(64, 'b');
    r.layout = nwprofile::Layout{bottle};
    r.accounts = std::move(accounts);
    r.plan = currentPlan();
    return r;
  }

  // Each call gets a new cache that shares nothing, so the component is hashed afresh and changes
  // between two calls are seen. The failure reason is copied out because the cache ends with the
  // call.
  doctor::Outcome check(const doctor::Request& r) {
    doctor::ComponentDigestCache cache(false);
    auto outcome = doctor::check(r, std::nullopt, false, cache);
    lastFailure = cache.componentFailure;
    return outcome;
  }

  TempDir temp;
  fs::path bottle;
  fs::path steam;
  fs::path component;
  kelmar::library::SteamInstalledGame game;
  nwprofile::PolicyID policy;
  std::optional<std::string> lastFailure;
};

// Turns a blocker into the variant that check returns, so EXPECT_EQ compares two values of one
// type.
doctor::Outcome blockedBy(doctor::Blocker blocker) { return blocker; }

}  // namespace

TEST_F(DoctorBottle, ApprovesASealedVerifiedRuntimeWithTargetsInAccountOrder) {
  // The accounts are given as 300, 100, 200 and the targets must come back sorted. Account 100 has
  // launch options of two spaces, which count as none; "-windowed" in the next test does not.
  const auto outcome = check(request({{300, std::nullopt}, {100, std::string("  ")}, {200, std::nullopt}}));
  const auto* plan = std::get_if<doctor::ApprovedPlan>(&outcome);
  ASSERT_NE(plan, nullptr) << (std::holds_alternative<doctor::Blocker>(outcome)
                                   ? doctor::rawValue(std::get<doctor::Blocker>(outcome))
                                   : "protected");
  ASSERT_EQ(plan->targets.size(), 3u);
  EXPECT_EQ(plan->targets[0].steamUserID, "100");
  EXPECT_EQ(plan->targets[1].steamUserID, "200");
  EXPECT_EQ(plan->targets[2].steamUserID, "300");
  // The expected text comes from the same builder, so this checks that the right policy, account,
  // app ID and game folder were handed to it, not how the text is put together.
  EXPECT_EQ(plan->targets[0].launchOptions,
            kelmar::nwjs::NWJSRuntimeLaunchOptions::launchOptions(policy, nwprofile::Layout{bottle}, 100, 42, steam / "steamapps/common/Tale"));
  ASSERT_TRUE(plan->trialToStart);
  EXPECT_EQ(plan->recordedTrialState, std::nullopt);
  const auto& selection = std::get<kelmar::nwjs::RuntimeSelection::Managed>(plan->runtimeSelection.value);
  EXPECT_EQ(selection.profileID, policy.rawValue);
  EXPECT_EQ(selection.executablePath, "C:\\kelmar-managed-nwjs\\" + policy.directoryName() + "\\nw.exe");

  // An accepted trial of the same identity starts nothing; a rejected one does not block.
  auto withTrial = request();
  kelmar::recipes::ManagedRuntimeTrial trial;
  // The identity is taken from the approval itself, which makes the recorded trial match exactly.
  // Only its state differs in the two checks below.
  trial.identity = *plan->trialToStart;
  trial.state = kelmar::recipes::ManagedRuntimeTrial::State::accepted;
  withTrial.trials = {trial};
  auto accepted = std::get<doctor::ApprovedPlan>(check(withTrial));
  EXPECT_EQ(accepted.trialToStart, std::nullopt);
  EXPECT_EQ(accepted.recordedTrialState, kelmar::recipes::ManagedRuntimeTrial::State::accepted);
  withTrial.trials[0].state = kelmar::recipes::ManagedRuntimeTrial::State::rejected;
  EXPECT_TRUE(std::get<doctor::ApprovedPlan>(check(withTrial)).trialToStart);
}

TEST_F(DoctorBottle, TheFirstFailingStepDecides) {
  // This request and the next also have no accounts, which alone would block them. Getting another
  // answer shows that the plan and its protection are looked at first; the third request has a
  // good plan, so there the missing accounts decide.
  auto noPlan = request({});
  noPlan.plan.reset();
  EXPECT_EQ(check(noPlan), blockedBy(doctor::Blocker::protectionUnknown));

  auto isProtected = request({});
  isProtected.plan->antiCheat->isProtected = true;
  EXPECT_TRUE(std::holds_alternative<doctor::ProtectedGame>(check(isProtected)));

  EXPECT_EQ(check(request({})), blockedBy(doctor::Blocker::noSteamAccounts));

  EXPECT_EQ(check(request({{1, std::string("-windowed")}})), blockedBy(doctor::Blocker::launchOptionsConflict));
  doctor::Account recorded{1, std::nullopt};
  // The account is recorded as managed with "x" last applied, yet has no launch options now.
  // Someone else must have changed them, hence the conflict. Without a last applied value there is
  // nothing to differ from, and the same account is approved.
  recorded.managedRuntimePolicy = policy;
  recorded.managedLastAppliedLaunchOptions = "x";
  EXPECT_EQ(check(request({recorded})), blockedBy(doctor::Blocker::launchOptionsConflict));
  recorded.managedLastAppliedLaunchOptions.reset();
  EXPECT_TRUE(std::holds_alternative<doctor::ApprovedPlan>(check(request({recorded}))));

  doctor::ComponentDigestCache cache(false);
  // The account is free for a first setup, but here the wrapper is taken to be running already, so
  // empty launch options are themselves a conflict.
  EXPECT_EQ(doctor::checkRunningWrapper(request(), std::nullopt, cache),
            blockedBy(doctor::Blocker::launchOptionsConflict));

  // Valid JSON that is no object, then an empty file. Either way the file exists, so its presence
  // is not enough.
  for (const char* package : {"\"just a string\"", ""}) {
    writeFile(steam / "steamapps/common/Tale/package.json", package);
    EXPECT_EQ(check(request()), blockedBy(doctor::Blocker::gameFilesMissing)) << package;
  }
  const fs::path piped = steam / "steamapps/common/Tale/package.json";
  fs::remove(piped);
  // Opening a pipe for plain reading waits until a writer appears. The check has to notice that
  // this is no regular file, or it would hang here.
  kelmar::testing::makePipe(piped);
  kelmar::testing::expectReturnsWithoutAWriter(piped, "the package.json check", [&] {
    EXPECT_EQ(check(request()), blockedBy(doctor::Blocker::gameFilesMissing));
  });
}

TEST_F(DoctorBottle, ComponentStatesAndTheirFailureReasons) {
  ::chmod(component.c_str(), 0755);
  // The contents are untouched, so the digest still matches and the writable top folder is all
  // there is to object to.
  EXPECT_EQ(check(request()), blockedBy(doctor::Blocker::componentUnverified));
  EXPECT_EQ(lastFailure, "component_unsealed");

  ::chmod((component / "nw.exe").c_str(), 0644);
  writeFile(component / "nw.exe", "MZ changed");
  // The top folder is still writable from the step above, yet the reason is now the digest:
  // changed contents are reported ahead of the missing seal.
  EXPECT_EQ(check(request()), blockedBy(doctor::Blocker::componentUnverified));
  EXPECT_EQ(lastFailure, "component_digest_mismatch");

  kelmar::core::SealedFolder::removeSealed(component);
  EXPECT_EQ(check(request()), blockedBy(doctor::Blocker::componentUnverified));
  EXPECT_EQ(lastFailure, "component_missing");
}

TEST_F(DoctorBottle, ADriveLinkedOutOfTheBottleIsOutOfScope) {
  const fs::path outside = temp / "outside";
  // Each path in the request still leads to the same files through the link. Only the place they
  // resolve to has changed, and that must be enough to refuse.
  fs::rename(bottle / "drive_c", outside);
  fs::create_directory_symlink(outside, bottle / "drive_c");
  EXPECT_EQ(check(request()), blockedBy(doctor::Blocker::scopeUnsafe));
}

TEST(NWJSComponentDigestCache, OnePassHashesOnceAndTheSharedStoreServesOnlyAnUnchangedTree) {
  TempDir temp;
  const fs::path folder = temp / "component";
  writeFile(folder / "nw.exe", "one");
  writeFile(folder / "lib/a.dll", "a");

  doctor::ComponentDigestCache pass(false);
  const auto first = pass.digest(folder);
  ASSERT_TRUE(first);
  writeFile(folder / "nw.exe", "two");
  // The changed file goes unnoticed on purpose: within one cache the first digest stands, so all
  // the checks of a pass judge the same state. The next cache sees the change.
  EXPECT_EQ(pass.digest(folder), first);
  EXPECT_EQ(pass.hashCount(), 1u);

  doctor::ComponentDigestCache unshared(false);
  EXPECT_NE(unshared.digest(folder), first);
  EXPECT_EQ(unshared.hashCount(), 1u);

  doctor::ComponentDigestCache sharedOne(true);
  const auto stored = sharedOne.digest(folder);
  // A new cache object, so a count of 0 means that the digest came from the store shared between
  // caches.
  doctor::ComponentDigestCache sharedTwo(true);
  EXPECT_EQ(sharedTwo.digest(folder), stored);
  EXPECT_EQ(sharedTwo.hashCount(), 0u);

  // Same contents, same size and modification time: only the change time moves.
  struct stat before {};
  ASSERT_EQ(::stat((folder / "lib/a.dll").c_str(), &before), 0);
  // One byte replaces another, so the size stays 1 while the contents differ.
  writeFile(folder / "lib/a.dll", "b");
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  // Puts the old access and modification times back. The call cannot set the change time, which
  // the system moves to now, so that is the one trace left for the store to notice.
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "lib/a.dll").c_str(), times, 0), 0);
  doctor::ComponentDigestCache sharedThree(true);
  const auto changed = sharedThree.digest(folder);
  EXPECT_EQ(sharedThree.hashCount(), 1u);
  EXPECT_NE(changed, stored);

  doctor::ComponentDigestCache missing(true);
  // A failed digest is not remembered, even within one cache: both questions go to the disk and
  // both are counted.
  EXPECT_EQ(missing.digest(temp / "absent"), std::nullopt);
  EXPECT_EQ(missing.digest(temp / "absent"), std::nullopt);
  EXPECT_EQ(missing.hashCount(), 2u);
  EXPECT_EQ(doctor::ComponentDigestCache::treeIdentity(temp / "absent"), std::nullopt);
}

TEST(NWJSRuntimeDoctorBlockers, RawValuesRoundTrip) {
  // Guards the two conversions against drifting apart, for each entry of kAllBlockers. Text that
  // belongs to no blocker gives nullopt and not some default.
  for (const auto blocker : doctor::kAllBlockers) EXPECT_EQ(doctor::blockerFromRaw(doctor::rawValue(blocker)), blocker);
  EXPECT_EQ(doctor::rawValue(doctor::Blocker::scopeUnsafe), "scope_unsafe");
  EXPECT_EQ(doctor::blockerFromRaw("other"), std::nullopt);
}
