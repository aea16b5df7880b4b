// Bottle checks, the setup-failure record, the flow's errors and launch environment,
// and the launcher's runtime policy: plain files in a temporary home, no Wine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "TestSupport.h"
#include "base/Sha256.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/RuntimeLocator.h"
#include "core/RuntimeManifest.h"
#include "host/SteamInstaller.h"
#include "steam/flow/GameLauncher.h"
#include "steam/flow/SteamBaselineFlow.h"
#include "steam/flow/SteamBaselineFlowChecks.h"
#include "steam/flow/SteamBaselineFlowError.h"
#include "steam/flow/SteamLaunchEnvironment.h"

namespace {

namespace fs = std::filesystem;
namespace flow = kelmar::steam::SteamBaselineFlow;
using kelmar::steam::SteamBaselineFlowError;
using kelmar::testing::TempDir;

// The checks ask only whether a file exists, so one byte is enough. completeBottle calls this
// before any folder exists, so it relies on writeFile making the parent folders.
void touchFile(const fs::path& file) { kelmar::testing::writeFile(file, "x"); }

// A bottle whose dosdevices/c: leads to drive_c and whose Windows folder holds every
// required file.
fs::path completeBottle(const fs::path& root) {
  const fs::path windows = root / "drive_c" / "windows";
  // Both lists come from the flow itself, so a newly required file joins this bottle without a
  // change here.
  for (const auto& file : flow::requiredLoaderFiles()) touchFile(windows / file);
  for (const auto& file : flow::requiredGraphicsFiles()) touchFile(windows / file);
  fs::create_directories(root / "dosdevices");
  // A relative target is resolved from the folder that holds the link: dosdevices/../drive_c is
  // root/drive_c, wherever the temporary folder lies.
  fs::create_directory_symlink("../drive_c", root / "dosdevices" / "c:");
  return root;
}

TEST(PrefixCheck, FindsEveryGapInTableOrder) {
  TempDir temp;
  const auto bottle = completeBottle(temp.path() / "b");
  EXPECT_TRUE(flow::checkPrefix(bottle).isComplete());

  // This file is in the graphics list only, so the loader list has to stay empty, and one graphics
  // gap alone must make the bottle incomplete.
  fs::remove(bottle / "drive_c/windows/system32/dxgi.dll");
  auto check = flow::checkPrefix(bottle);
  EXPECT_TRUE(check.missingLoaderFiles.empty());
  EXPECT_EQ(check.missingGraphicsFiles, std::vector<std::string>{"system32/dxgi.dll"});
  EXPECT_FALSE(check.isComplete());

  // A dangling link counts as missing.
  fs::remove(bottle / "drive_c/windows/syswow64/kernel32.dll");
  // The old file goes first because create_symlink fails on a name already taken. The new entry is
  // there but its target is not, so the check has to follow links to notice the gap.
  fs::create_symlink("/nowhere/kernel32.dll", bottle / "drive_c/windows/syswow64/kernel32.dll");
  EXPECT_EQ(flow::checkPrefix(bottle).missingLoaderFiles, std::vector<std::string>{"syswow64/kernel32.dll"});
}

TEST(PrefixCheck, TheCDriveLinkDecidesWhereFilesAreLookedFor) {
  TempDir temp;
  const auto bottle = completeBottle(temp.path() / "b");
  // No c: entry: files found under drive_c, yet the check is not complete.
  fs::remove(bottle / "dosdevices" / "c:");
  auto check = flow::checkPrefix(bottle);
  // Both lists below are empty, so this flag is the only sign of the gap. A caller that reads just
  // the lists would take this bottle for a complete one.
  EXPECT_FALSE(check.cDriveResolves);
  EXPECT_TRUE(check.missingLoaderFiles.empty());
  EXPECT_TRUE(check.missingGraphicsFiles.empty());
  EXPECT_FALSE(check.isComplete());
  // A c: link leading nowhere: everything is looked up through it and missing.
  fs::create_directory_symlink("/nowhere", bottle / "dosdevices" / "c:");
  check = flow::checkPrefix(bottle);
  EXPECT_FALSE(check.cDriveResolves);
  // The files still lie in drive_c, but a link that is present and leads nowhere gets no fallback
  // to that folder. Comparing whole vectors also fixes the order: gaps are listed as in the
  // required lists.
  EXPECT_EQ(check.missingLoaderFiles, flow::requiredLoaderFiles());
  EXPECT_EQ(check.missingGraphicsFiles, flow::requiredGraphicsFiles());
}

TEST(SteamDirectory, FoundInAnyLetterCaseAndAssumedWhereUnreadable) {
  TempDir temp;
  const fs::path bottle = temp.path() / "b";
  fs::create_directories(bottle / "drive_c");
  EXPECT_FALSE(flow::steamDirectoryExists(bottle));
  // The lower-case names here and below are found only if each part is matched without regard to
  // case, as Linux file systems usually tell the cases apart.
  fs::create_directories(bottle / "drive_c" / "program files (x86)");
  touchFile(bottle / "drive_c" / "program files (x86)" / "steam");  // a file counts too
  EXPECT_TRUE(flow::steamDirectoryExists(bottle));

  // Permission bits do not stop root, so mode 0 would leave the folder readable and the
  // expectations below would fail.
  if (::geteuid() != 0) {
    // With the Steam entry gone, a true answer below can come only from the folder being
    // unreadable, not from something found in it.
    fs::remove_all(bottle / "drive_c" / "program files (x86)");
    ::chmod((bottle / "drive_c").c_str(), 0);
    EXPECT_TRUE(flow::steamDirectoryExists(bottle));
    // A Steam folder that cannot be ruled out forbids a rebuild. The backup folder named here does
    // not exist, so a pending backup is not what causes the refusal.
    EXPECT_FALSE(flow::environmentAllowsRebuild(bottle, temp.path() / "none"));
    ::chmod((bottle / "drive_c").c_str(), 0755);
  }
}

TEST(RebuildBackup, PendingWhenAnythingIsInTheFolder) {
  TempDir temp;
  const fs::path backups = temp.path() / "bottle-backups";
  // A backup folder that is absent and one that is empty both mean nothing is pending; a single
  // entry, even a hidden one, changes the answer.
  EXPECT_FALSE(flow::rebuildBackupPending(backups));
  fs::create_directories(backups);
  EXPECT_FALSE(flow::rebuildBackupPending(backups));
  touchFile(backups / ".hidden");
  EXPECT_TRUE(flow::rebuildBackupPending(backups));
  EXPECT_TRUE(flow::rebuildBackupPending(backups / ".hidden")) << "a file where the folder should be";
}

TEST(SetupFailure, RecordsReplacesAndFindsThroughAnyPathSpelling) {
  TempDir temp;
  const auto bottle = completeBottle(temp.path() / "b");
  // Whole seconds, because the date coders below cut off anything finer and the decoded record
  // must equal the one encoded.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1234));
  EXPECT_FALSE(flow::lastSetupFailure(bottle));
  flow::recordSetupFailure(flow::SetupStage::initialize, 1, bottle, temp.path() / "backups", now);
  // The folder x is never made, so the path as spelled cannot simply be opened. The lookup has to
  // reduce x/../b/ to the same bottle that was recorded, trailing slash included.
  const auto record = flow::lastSetupFailure(temp.path() / "x" / ".." / "b" / "");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->stage, flow::SetupStage::initialize);
  EXPECT_EQ(record->exitCode, 1);
  // The caller passed only a stage and an exit code; the state of the prefix and of the Steam
  // folder was looked up while recording.
  EXPECT_TRUE(record->prefixCheck.isComplete());
  EXPECT_FALSE(record->steamDirectoryExists);
  EXPECT_EQ(record->recordedAt, now);

  // The caller supplies the date format in both directions, so encode and decodeSetupFailure must
  // be given a matching pair; this one counts seconds since the epoch.
  auto encodeDate = [](auto d) { return nlohmann::json(std::chrono::duration_cast<std::chrono::seconds>(d.time_since_epoch()).count()); };
  auto decodeDate = [](const nlohmann::json& j) { return std::chrono::system_clock::time_point(std::chrono::seconds(j.get<long>())); };
  auto withoutCode = *record;
  // A record without an exit code leaves the key out instead of writing null, and decoding takes
  // the absent key back as an empty optional.
  withoutCode.exitCode.reset();
  const auto json = flow::encode(withoutCode, encodeDate);
  EXPECT_FALSE(json.contains("exitCode"));
  EXPECT_EQ(flow::decodeSetupFailure(json, decodeDate), withoutCode);
  // An unknown stage name makes decoding throw; it is not mapped to some default stage.
  auto badStage = json;
  badStage["stage"] = "rebuild";
  EXPECT_ANY_THROW(flow::decodeSetupFailure(badStage, decodeDate));

  fs::remove(bottle / "drive_c/windows/system32/d3d9.dll");
  // The verification records the failure itself before it throws. The new record replaces the one
  // from above: stage initialize with code 1 becomes stage repair with no code, since no program's
  // exit is involved.
  EXPECT_THROW(flow::verifyRequiredSystemFiles(bottle, flow::SetupStage::repair), SteamBaselineFlowError);
  EXPECT_EQ(flow::lastSetupFailure(bottle)->stage, flow::SetupStage::repair);
  EXPECT_FALSE(flow::lastSetupFailure(bottle)->exitCode);
}

TEST(SetupFailure, InstallerFailuresAreDiagnosedByThePrefixTheyRanIn) {
  TempDir temp;
  const auto bottle = completeBottle(temp.path() / "b");
  const auto failed = std::make_exception_ptr(kelmar::host::SteamInstallerError::installFailed(2));
  const auto download = std::make_exception_ptr(kelmar::host::SteamInstallerError::downloadFailed("HTTP 404"));

  // Comparing exception_ptr values asks whether both refer to the same exception object, so
  // equality here means the error was handed back untouched, not rebuilt with the same text.
  EXPECT_EQ(flow::diagnoseInstallerFailure(download, bottle), download);
  EXPECT_FALSE(flow::lastSetupFailure(bottle)) << "a download failure records nothing";
  EXPECT_EQ(flow::diagnoseInstallerFailure(failed, bottle), failed) << "complete prefix: the installer's own error";
  EXPECT_EQ(flow::lastSetupFailure(bottle)->stage, flow::SetupStage::installer);

  fs::remove(bottle / "drive_c/windows/system32/kernel32.dll");
  // rethrow_exception never returns, so the catch block is sure to run or the test fails with a
  // foreign exception. Exit code 2 carries over into the new error, whose text stays that of the
  // installer while its type now blames the prefix.
  try {
    std::rethrow_exception(flow::diagnoseInstallerFailure(failed, bottle));
  } catch (const SteamBaselineFlowError& e) {
    EXPECT_EQ(e, SteamBaselineFlowError::installerFailedInIncompletePrefix(2));
    EXPECT_EQ(e.description(), kelmar::host::SteamInstallerError::installFailed(2).description());
  }

  EXPECT_TRUE(flow::isSetupFailure(failed));
  EXPECT_FALSE(flow::isSetupFailure(download));
  EXPECT_FALSE(flow::isSetupFailure(std::make_exception_ptr(SteamBaselineFlowError::runtimeMissing({}))));
  EXPECT_TRUE(flow::isSetupFailure(std::make_exception_ptr(SteamBaselineFlowError::prefixIncomplete())));
  // Neither path exists, so no Steam folder or backup stands in the way in any of these calls. The
  // error alone decides: a missing runtime gives false, a failed repair gives true.
  EXPECT_FALSE(flow::retryRebuildsEnvironment(std::make_exception_ptr(SteamBaselineFlowError::runtimeMissing({})),
                                              temp.path() / "empty", temp.path() / "none"));
  EXPECT_TRUE(flow::retryRebuildsEnvironment(std::make_exception_ptr(SteamBaselineFlowError::prefixRepairFailed(3)),
                                             temp.path() / "empty", temp.path() / "none"));
  // A host without 32-bit code: a rebuilt bottle would fail the same way.
  const auto host = std::make_exception_ptr(SteamBaselineFlowError::hostCannotRun32BitCode());
  EXPECT_FALSE(flow::isSetupFailure(host));
  EXPECT_FALSE(flow::retryRebuildsEnvironment(host, temp.path() / "empty", temp.path() / "none"));
}

TEST(SteamBaselineFlowError, TextsEqualityAndPrefixFailures) {
  EXPECT_EQ(SteamBaselineFlowError::runtimeMissing({"/a", "/b"}).description(),
            "Kelmar could not find the Windows Steam setup. Searched: /a, /b");
  EXPECT_EQ(SteamBaselineFlowError::prefixInitializationFailed(1).description(),
            "Kelmar could not create the Windows Steam setup. Exit code: 1.");
  EXPECT_EQ(SteamBaselineFlowError::prefixRepairFailed(3).description(),
            "Windows Steam setup repair failed with exit code 3.");
  EXPECT_EQ(SteamBaselineFlowError::prefixIncomplete().description(),
            "The Windows Steam setup is still missing required files.");
  // Equality needs both the case and the exit code to match; the shared code 1 is not enough.
  EXPECT_FALSE(SteamBaselineFlowError::prefixRepairFailed(1) == SteamBaselineFlowError::prefixInitializationFailed(1));
  EXPECT_EQ(SteamBaselineFlowError::prefixRepairFailed(1), SteamBaselineFlowError::prefixRepairFailed(1));
  EXPECT_EQ(SteamBaselineFlowError::hostCannotRun32BitCode().description(),
            "This computer can run only 64-bit programs, but Windows Steam needs 32-bit programs, so Kelmar cannot "
            "set it up here.");
  EXPECT_FALSE(SteamBaselineFlowError::runtimeMissing({}).isPrefixFailure());
  EXPECT_FALSE(SteamBaselineFlowError::hostCannotRun32BitCode().isPrefixFailure());
  for (const auto& e : {SteamBaselineFlowError::prefixRepairFailed(1), SteamBaselineFlowError::prefixInitializationFailed(1),
                        SteamBaselineFlowError::installerFailedInIncompletePrefix(1), SteamBaselineFlowError::prefixIncomplete()})
    EXPECT_TRUE(e.isPrefixFailure());
}

TEST(SteamLaunchEnvironment, FlagsAndAFreshTokenPerSession) {
  namespace V = kelmar::steam::SteamLaunchEnvironmentVariables;
  namespace B = kelmar::steam::SteamLaunchEnvironmentBuilder;
  const auto first = B::makeInputSourceToken();
  const auto second = B::makeInputSourceToken();
  // Two hex digits for each of 32 bytes give 64 characters.
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, second);

  auto quiet = B::make({false, false, false, true, false, first});
  EXPECT_EQ(quiet.at(V::kLaunchPrepare), "0");
  EXPECT_FALSE(quiet.count(V::kLaunchPrepareCancel)) << "cancel only with an active service";
  EXPECT_FALSE(quiet.count(V::kForeignWindowSurface)) << "never written as 0";
  EXPECT_EQ(quiet.at(V::kInputSourceGrant), first);
  auto active = B::make({true, true, true, true, true, second});
  // The count catches an added or lost variable that the lookups by name below would not notice.
  EXPECT_EQ(active.size(), 6u);
  EXPECT_EQ(active.at(V::kLaunchPrepareCancel), "1");
  EXPECT_EQ(active.at(V::kForeignWindowSurface), "1");
}

TEST(SteamLaunchEnvironment, TheTokenHashesTheLabelAndTheSecretWrittenAsHex) {
  namespace B = kelmar::steam::SteamLaunchEnvironmentBuilder;
  unsigned char secret[32];
  // The bytes run 1, 8, 15 up to 31 * 7 + 1 = 218, all different and within one byte, so a swapped
  // or dropped byte changes the hash. Values below 16 also show that the leading zero is kept: 15
  // is written as 0f.
  for (unsigned i = 0; i < 32; ++i) secret[i] = static_cast<unsigned char>(i * 7 + 1);
  const std::string hex = kelmar::Sha256::toHex(secret, sizeof(secret));
  ASSERT_EQ(hex.size(), 64u);
  // The hash covers the label followed by the 64 hex characters as text, not the 32 raw bytes.
  EXPECT_EQ(B::tokenFromSecret(secret), kelmar::Sha256::hexOf("app.kelmar.input-source-grant.v1" + hex));
}

TEST(RuntimeSelection, RulesInOrderWithLabelsAndArguments) {
  TempDir temp;
  const auto manifest = kelmar::core::RuntimeManifest::runtime01();
  auto given = std::make_shared<kelmar::core::RuntimeLocator>(temp.path(), manifest);
  // The counters show which sources were consulted, which the chosen runtime alone would not tell.
  int baselineAsked = 0, externalAsked = 0;
  flow::BaselineRuntimeProvider baseline = [&] { ++baselineAsked; return std::optional<kelmar::baseline::SteamBaselineRuntime>(); };
  kelmar::host::ExternalSteamRuntime crossover;
  crossover.kind = kelmar::host::ExternalSteamRuntime::Kind::crossover;
  crossover.environmentOverrides = {{"KELMAR_STEAM_RUNTIME", "its own"}};
  flow::ExternalRuntimeProvider external = [&] { ++externalAsked; return std::optional(crossover); };

  auto prepared = flow::selectRuntime(temp.path(), manifest, given, flow::RuntimePolicy::requireBaseline, baseline, external);
  EXPECT_EQ(prepared.label, "Prepared Steam setup");
  EXPECT_EQ(prepared.steamArgs, flow::d3DMetalArgs());
  EXPECT_EQ(baselineAsked + externalAsked, 0) << "a given locator wins";

  // The baseline provider is asked and has nothing, so the external runtime is taken, even under
  // requireBaseline.
  auto fromExternal = flow::selectRuntime(temp.path(), manifest, nullptr, flow::RuntimePolicy::requireBaseline, baseline, external);
  EXPECT_EQ(fromExternal.label, "CrossOver");
  // A value the external runtime sets itself survives the selection, while WINEDLLOVERRIDES, which
  // it did not set, is added.
  EXPECT_EQ(fromExternal.locator->wineEnvironmentOverrides().at("KELMAR_STEAM_RUNTIME"), "its own");
  EXPECT_EQ(fromExternal.locator->wineEnvironmentOverrides().at("WINEDLLOVERRIDES"), "mshtml=");
  EXPECT_EQ(baselineAsked, 1);

  try {
    flow::selectRuntime(temp.path(), manifest, nullptr, flow::RuntimePolicy::requireBaseline, {}, {});
    // FAIL records the failure and returns from the test; it does not throw, so the catch below
    // cannot swallow it.
    FAIL();
  } catch (const SteamBaselineFlowError& e) {
    EXPECT_EQ(e.kase(), SteamBaselineFlowError::Case::runtimeMissing);
  }
  // The same empty providers as above, with only the policy changed: what was an error becomes the
  // managed runtime.
  auto managed = flow::selectRuntime(temp.path(), manifest, nullptr, flow::RuntimePolicy::allowManagedRuntime, {}, {});
  EXPECT_EQ(managed.label, "Kelmar Managed");
  EXPECT_EQ(managed.steamArgs.size(), 13u);
  EXPECT_EQ(managed.locator->wineEnvironmentOverrides().at("KELMAR_STEAM_BASELINE_FLOW"), "1");

  // The launch environment joins the label variables.
  kelmar::steam::SteamLaunchEnvironmentRuntime wrapped(*managed.locator, {{"KELMAR_NWJS_AUTO_V1", "1"}});
  EXPECT_EQ(wrapped.wineEnvironmentOverrides().at("KELMAR_NWJS_AUTO_V1"), "1");
  EXPECT_EQ(wrapped.wineEnvironmentOverrides().at("KELMAR_STEAM_BASELINE_FLOW"), "1");
}

TEST(GameLauncher, PolicyAndActivePreset) {
  namespace L = kelmar::steam::GameLauncher;
  namespace core = kelmar::core;
  const auto manifest = core::RuntimeManifest::runtime01();
  const auto runtimeDir = core::AppPaths::runtimeDir();
  EXPECT_EQ(L::steamBaselineRuntimePolicy(runtimeDir, manifest, nullptr, L::SteamRuntimePolicy::automatic),
            flow::RuntimePolicy::requireBaseline);
  // The folder is compared after normalising, so x/.. still counts as the app's own runtime
  // folder, whereas a real subfolder below does not.
  EXPECT_EQ(L::steamBaselineRuntimePolicy(runtimeDir / "x" / "..", manifest, nullptr, L::SteamRuntimePolicy::automatic),
            flow::RuntimePolicy::requireBaseline);
  EXPECT_EQ(L::steamBaselineRuntimePolicy(runtimeDir / "other", manifest, nullptr, L::SteamRuntimePolicy::automatic),
            flow::RuntimePolicy::allowManagedRuntime);

  // The preset follows what is on disk: olden-era as long as no steam bottle exists, steam once
  // there is one.
  EXPECT_EQ(L::activeSteamPreset().id, "olden-era");
  core::BottleManager::create("steam");
  EXPECT_EQ(L::activeSteamPreset().id, "steam");
}

TEST(GameLauncher, AStartWithoutARuntimeFailsBeforeCreatingTheBottle) {
  std::vector<kelmar::steam::SteamLaunchPhase> phases;
  kelmar::steam::GameLauncher::SteamCallbacks callbacks;
  callbacks.baselineRuntimeProvider = [] { return std::optional<kelmar::baseline::SteamBaselineRuntime>(); };
  callbacks.progress = [&](kelmar::steam::SteamLaunchPhase phase) { phases.push_back(phase); };
  EXPECT_THROW(kelmar::steam::GameLauncher::launchSteam(std::nullopt, callbacks), SteamBaselineFlowError);
  using P = kelmar::steam::SteamLaunchPhase;
  // The list ends at selectingRuntime because the error is thrown there. The first phase reports
  // preparation, yet no bottle may have been made by then.
  EXPECT_EQ(phases, (std::vector<P>{P::preparingContainer, P::selectingRuntime}));
  // This needs a home without a steam bottle. The preset test creates one, so the two must not
  // share a home.
  EXPECT_FALSE(kelmar::core::BottleManager::exists("steam"));
}

TEST(GameLauncher, AnOldLayoutBottleMovesToTheSteamName) {
  kelmar::core::BottleManager::create("olden-era");
  kelmar::steam::GameLauncher::SteamCallbacks callbacks;
  callbacks.baselineRuntimeProvider = [] { return std::optional<kelmar::baseline::SteamBaselineRuntime>(); };
  EXPECT_THROW(kelmar::steam::GameLauncher::launchSteam(std::nullopt, callbacks), SteamBaselineFlowError);
  // The start fails for want of a runtime, yet the bottle already has its new name: the move comes
  // before the runtime is selected and is not undone by the error.
  EXPECT_TRUE(kelmar::core::BottleManager::exists("steam"));
  EXPECT_FALSE(kelmar::core::BottleManager::exists("olden-era"));
}

}  // namespace
