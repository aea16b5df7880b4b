// The Steam environment rebuild over real folders in the test's home: the bottle moves
// whole (to the backups, or kept and shown), the journals travel with it and come back
// when the move fails, nothing else is touched, admission and the volume check refuse
// as they should, and a recipe applier on another thread and the rebuild both finish.
// Stopping Steam, the reveal and the Steam start are seams.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "async/MainThread.h"
#include "app/gateway/RuntimeGatewayEnvironmentRebuild.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/BottleRebuild.h"
#include "core/CocoaFileError.h"
#include "baseline/preparation/SteamBaselineRuntimePreparation.h"
#include "gateway_fixture.h"
#include "host/AppleGraphicsSupport.h"
#include "host/ExternalSteamRuntimeLocator.h"
#include "launch/LaunchJournalEnvironmentArchive.h"
#include "localization/L10n.h"
#include "recipes/CompatibilityRecipeMutationGate.h"
#include "support/BaselineRuntimeKit.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::app::gateway {
namespace {
namespace runtime_gateway_environment_rebuild_test {

namespace fs = std::filesystem;
namespace kit = kelmar::testing::BaselineRuntimeKit;
using namespace std::chrono_literals;
using kelmar::testing::readFile;
using kelmar::testing::writeFile;

bool runUntil(const std::function<bool()>& done) { return kelmar::testing::testMainThread().runUntil(done, 30s); }

// The one folder of `dir`, if it holds exactly one.
std::optional<fs::path> onlyEntry(const fs::path& dir) {
  std::vector<fs::path> entries;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) entries.push_back(entry.path());
  if (entries.size() != 1) return std::nullopt;
  return entries.front();
}

class EnvironmentRebuild : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_.configureEnvironment = [this](RuntimeGatewayModel::Environment& environment) {
      environment.steamBottle = core::BottleManager::steamBottleURL();
      environment.rebuildBackupsDir = core::BottleManager::backupsDir();
      environment.stopSteam = [](const baseline::SteamBaselineRuntime&) {};
      environment.steamProcessesRunning = [](const fs::path&, const fs::path&) { return false; };
      environment.revealInFileManager = [this](const fs::path& path) {
        std::lock_guard lock(mutex_);
        revealed_.push_back(path);
        return true;
      };
    };
    fixture_.make();
    model().operations().beginSteamLaunch = [this](std::function<void(std::stop_token)>, std::stop_token, std::function<void(std::exception_ptr)>) {
      ++launches_;
    };
    writeFile(bottle() / "drive_c/users/steamuser/save.dat", "progress");
    writeFile(core::AppPaths::bottlesDir() / "other/keep.txt", "other bottle");
    writeFile(core::AppPaths::compatibilityLaunchTransactionURL(), "launch journal");
    writeFile(core::AppPaths::compatibilityRecipeTransactionURL(), "recipe journal");
  }

  RuntimeGatewayModel& model() { return fixture_.model(); }
  const RuntimeGatewayState& state() { return fixture_.state(); }
  static fs::path bottle() { return core::BottleManager::steamBottleURL(); }
  // Starts a rebuild and runs the main thread until it has ended.
  void rebuild(bool keepingOld) {
    if (keepingOld) {
      model().rebuildSteamEnvironmentKeepingOld();
    } else {
      model().rebuildSteamEnvironment();
    }
    ASSERT_TRUE(runUntil([&] { return state().runtimeMutation() == ui::RuntimeGatewayMutation::idle; }));
    // The Steam start is posted after the slot is released.
    bool reached = false;
    async::mainThread().post([&] { reached = true; });
    ASSERT_TRUE(runUntil([&] { return reached; }));
  }
  void expectJournalsIn(const fs::path& moved) {
    const fs::path archive = moved / std::string(launch::LaunchJournalEnvironmentArchive::directoryName);
    EXPECT_FALSE(fs::exists(core::AppPaths::compatibilityLaunchTransactionURL()));
    EXPECT_FALSE(fs::exists(core::AppPaths::compatibilityRecipeTransactionURL()));
    EXPECT_EQ(readFile(archive / core::AppPaths::compatibilityLaunchTransactionURL().filename()), "launch journal");
    EXPECT_FALSE(fs::exists(launch::LaunchJournalEnvironmentArchive::defaultIntentURL())) << "settled";
  }
  void expectNothingMoved() {
    EXPECT_EQ(readFile(bottle() / "drive_c/users/steamuser/save.dat"), "progress");
    EXPECT_EQ(readFile(core::AppPaths::compatibilityLaunchTransactionURL()), "launch journal");
    EXPECT_EQ(readFile(core::AppPaths::compatibilityRecipeTransactionURL()), "recipe journal");
    EXPECT_FALSE(fs::exists(launch::LaunchJournalEnvironmentArchive::defaultIntentURL()));
    EXPECT_FALSE(fs::exists(bottle() / std::string(launch::LaunchJournalEnvironmentArchive::directoryName)));
  }
  void expectFailure(bool offersKept) {
    ASSERT_TRUE(state().failure());
    EXPECT_EQ(state().failure()->message, L10n::tr("Kelmar could not rebuild the Windows Steam setup. Nothing was deleted."));
    EXPECT_EQ(state().failure()->offersKeptEnvironmentRebuild, offersKept);
    EXPECT_FALSE(state().failure()->retryRebuildsEnvironment);
    EXPECT_EQ(launches_, 0);
  }

  // The model's worker jobs use this test's fakes: they end before the fakes go.
  void TearDown() override { fixture_.finish(); }

  testing::HomeFoldersLeftAsFound homeFolders_{{core::BottleManager::steamBottleURL(), core::BottleManager::backupsDir(),
                                                core::BottleManager::keptEnvironmentsDir(),
                                                core::BottleManager::keptEnvironmentRecordURL()}};
  testing::GatewayFixture fixture_;
  std::mutex mutex_;
  std::vector<fs::path> revealed_;
  int launches_ = 0;
};

TEST_F(EnvironmentRebuild, ThePlainRebuildMovesTheBottleToTheBackupsAndStartsSteam) {
  model().state().environmentUpgradeFailures = 2;
  rebuild(false);
  EXPECT_EQ(state().failure(), std::nullopt);
  EXPECT_FALSE(fs::exists(bottle()));
  const auto moved = onlyEntry(core::BottleManager::backupsDir());
  ASSERT_TRUE(moved);
  EXPECT_EQ(readFile(*moved / "drive_c/users/steamuser/save.dat"), "progress");
  expectJournalsIn(*moved);
  EXPECT_TRUE(fs::exists(core::BottleManager::rebuildRecordURL()));
  EXPECT_EQ(readFile(core::AppPaths::bottlesDir() / "other/keep.txt"), "other bottle");
  EXPECT_FALSE(fs::exists(core::BottleManager::keptEnvironmentsDir()));
  // No preparation was needed here: Steam starts at once.
  EXPECT_EQ(launches_, 1);
  EXPECT_FALSE(state().launchesSteamAfterPreparation);
  EXPECT_EQ(state().environmentUpgradeFailures, 2);
  EXPECT_TRUE(revealed_.empty());
}

// Retry of a failure that asks for a fresh environment: the rebuild takes it while the
// bottle allows one; a bottle with a Steam folder does not, and the retry goes on with
// the failure cleared as if it had not asked.
TEST_F(EnvironmentRebuild, ARetryRebuildsOnlyWhenTheFailureAsksAndTheBottleAllows) {
  auto failure = ui::GatewayFailure::make("prefix failed");
  failure.retryRebuildsEnvironment = true;
  model().set(&RuntimeGatewayState::failure, std::optional<ui::GatewayFailure>(failure));
  model().retryAfterFailure();
  ASSERT_TRUE(runUntil([&] { return state().runtimeMutation() == ui::RuntimeGatewayMutation::idle && launches_ > 0; }));
  EXPECT_FALSE(fs::exists(bottle()));
  ASSERT_TRUE(onlyEntry(core::BottleManager::backupsDir()));

  // The new bottle has Steam in it: the same failure no longer rebuilds.
  writeFile(bottle() / "drive_c/Program Files (x86)/Steam/steam.exe", "steam");
  fs::remove_all(core::BottleManager::backupsDir());
  model().set(&RuntimeGatewayState::failure, std::optional<ui::GatewayFailure>(failure));
  model().retryAfterFailure();
  EXPECT_EQ(state().failure(), std::nullopt);
  EXPECT_TRUE(fs::exists(bottle() / "drive_c/Program Files (x86)/Steam/steam.exe"));
  EXPECT_FALSE(fs::exists(core::BottleManager::backupsDir()));
}

// With Apple graphics support in the cache a new bottle needs a preparation: Steam
// starts when it ends, not directly.
TEST_F(EnvironmentRebuild, WhenAPreparationStartsSteamWaitsForIt) {
  kelmar::testing::TempDir host;
  kit::ScopedHostRoot hostRoot(kit::assembleHostRoot(host / "root"));
  const fs::path cache = kit::writeCachedAppleGraphicsSource(core::AppPaths::runtimeDir());
  auto prepared = std::make_shared<std::promise<void>>();
  auto release = prepared->get_future().share();
  fixture_.configureEnvironment = [previous = fixture_.configureEnvironment, release](RuntimeGatewayModel::Environment& environment) {
    previous(environment);
    environment.prepareRuntime = [release](const baseline::SteamBaselineRuntimePrepareRequest&, std::stop_token) {
      release.wait();
    };
  };
  fixture_.make();
  model().operations().beginSteamLaunch = [this](std::function<void(std::stop_token)>, std::stop_token, std::function<void(std::exception_ptr)>) {
    ++launches_;
  };
  auto support = host::AppleGraphicsSupportSnapshot::empty();
  support.cachedSource = host::ExternalSteamRuntimeLocator::componentSource(cache);
  ASSERT_TRUE(support.cachedSource);
  model().set(&RuntimeGatewayState::appleGraphicsSupport, support);
  model().rebuildSteamEnvironment();
  ASSERT_TRUE(runUntil([&] { return state().runtimeMutation() == ui::RuntimeGatewayMutation::preparingRuntime; }));
  EXPECT_TRUE(state().launchesSteamAfterPreparation);
  EXPECT_EQ(launches_, 0);
  EXPECT_FALSE(fs::exists(bottle()));
  prepared->set_value();
  ASSERT_TRUE(runUntil([&] { return state().runtimeMutation() == ui::RuntimeGatewayMutation::idle; }));
}

TEST_F(EnvironmentRebuild, KeepingTheOldEnvironmentSetsItAsideAndShowsIt) {
  model().state().environmentUpgradeFailures = 2;
  rebuild(true);
  EXPECT_FALSE(fs::exists(bottle()));
  const auto moved = onlyEntry(core::BottleManager::keptEnvironmentsDir());
  ASSERT_TRUE(moved);
  EXPECT_EQ(readFile(*moved / "drive_c/users/steamuser/save.dat"), "progress");
  expectJournalsIn(*moved);
  EXPECT_TRUE(fs::exists(core::BottleManager::keptEnvironmentRecordURL()));
  EXPECT_FALSE(fs::exists(core::BottleManager::backupsDir()));
  EXPECT_EQ(state().environmentUpgradeFailures, 0);
  ASSERT_TRUE(runUntil([&] {
    std::lock_guard lock(mutex_);
    return !revealed_.empty();
  }));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(revealed_, std::vector<fs::path>{*moved});
}

TEST_F(EnvironmentRebuild, AdmissionRefusesWhileAnotherSteamOperationRuns) {
  struct Case {
    const char* name;
    std::function<void(RuntimeGatewayModel&)> arrange;
  };
  const Case cases[] = {
      {"Steam runs", [](RuntimeGatewayModel& m) { m.set(&RuntimeGatewayState::steamState, SteamGatewaySteamState::running); }},
      {"a launch is under way",
       [](RuntimeGatewayModel& m) { m.set(&RuntimeGatewayState::activeLaunchID, std::optional<std::string>("launch-1")); }},
      {"another runtime mutation",
       [](RuntimeGatewayModel& m) { m.set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::preparingRuntime); }},
      {"a runtime operation",
       [](RuntimeGatewayModel& m) {
         m.set(&RuntimeGatewayState::runtimeOperation, ui::SteamGatewayRuntimeOperation::preparing({1, 5, "x"}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixture_.make();
    kelmar::testing::LogLines log;
    c.arrange(model());
    const auto mutation = state().runtimeMutation();
    model().rebuildSteamEnvironmentKeepingOld();
    EXPECT_TRUE(log.contains("skipped: another Steam operation is in progress"));
    EXPECT_EQ(state().runtimeMutation(), mutation);
    EXPECT_EQ(state().failure(), std::nullopt);
    expectNothingMoved();
  }
}

TEST_F(EnvironmentRebuild, AMissingBottleFailsBeforeTheReceivingFolderIsMade) {
  fs::remove_all(bottle());
  for (bool keepingOld : {false, true}) {
    SCOPED_TRACE(keepingOld);
    model().set(&RuntimeGatewayState::failureDetailsPresented, true);
    rebuild(keepingOld);
    expectFailure(keepingOld);
    EXPECT_FALSE(state().failureDetailsPresented()) << "cleared at the start, not presented by the failure";
    EXPECT_FALSE(fs::exists(RuntimeGatewayEnvironmentRebuild::destination(keepingOld).folder));
  }
}

// The move refuses a backups folder that is a link: the journals set aside for it come
// back, and the bottle stays where it was.
TEST_F(EnvironmentRebuild, AFailedMovePutsTheJournalsBack) {
  const fs::path elsewhere = core::AppPaths::root() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, core::BottleManager::backupsDir());
  rebuild(false);
  expectFailure(false);
  expectNothingMoved();
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(EnvironmentRebuild, TheBottleIsNeverMovedToAnotherVolume) {
  // A folder on another file system, reached through a link.
  const fs::path shm = "/dev/shm";
  struct stat here {}, there {};
  if (::stat(core::AppPaths::root().c_str(), &here) != 0 || ::stat(shm.c_str(), &there) != 0 || here.st_dev == there.st_dev)
    GTEST_SKIP() << "no second file system at " << shm;
  kelmar::testing::TempDir unused;
  const fs::path other = shm / ("kelmar-rebuild-" + unused.path().filename().string());
  fs::create_directories(other);
  fs::create_directories(core::BottleManager::keptEnvironmentsDir().parent_path());
  fs::create_directory_symlink(other, core::BottleManager::keptEnvironmentsDir());
  kelmar::testing::LogLines log;
  rebuild(true);
  expectFailure(true);
  expectNothingMoved();
  EXPECT_TRUE(log.contains("the environment is on another volume than " + core::BottleManager::keptEnvironmentsDir().string()));
  try {
    RuntimeGatewayEnvironmentRebuild::requireSameVolume(bottle(), core::BottleManager::keptEnvironmentsDir());
    ADD_FAILURE() << "no refusal";
  } catch (const core::FileWriteVolumeReadOnlyError& error) {
    EXPECT_EQ(error.path(), core::BottleManager::keptEnvironmentsDir());
    EXPECT_EQ(error.code(), kCocoaFileWriteVolumeReadOnly);
  }
  // Volumes that cannot be read let it go ahead.
  EXPECT_NO_THROW(RuntimeGatewayEnvironmentRebuild::requireSameVolume(bottle(), core::AppPaths::root() / "missing"));
  fs::remove_all(other);
}

// Another thread applies recipes under the recipe lock the whole time; the rebuild
// takes its turn and both finish, the applier's last write inside the moved bottle or
// in the new place, never lost half-way.
TEST_F(EnvironmentRebuild, ARebuildWhileRecipesAreAppliedElsewhereBothFinish) {
  std::atomic<bool> stop = false;
  std::atomic<int> applied = 0;
  std::thread applier([&] {
    while (!stop) {
      std::lock_guard lock(recipes::CompatibilityRecipeMutationGate::lock());
      // As a reconcile does: it reads the bottle and writes a file of its own.
      std::error_code error;
      (void)fs::exists(bottle() / "drive_c", error);
      writeFile(core::AppPaths::compatibilityRecipesDir() / "applied", std::to_string(++applied));
    }
  });
  ASSERT_TRUE(runUntil([&] { return applied > 0; }));
  rebuild(false);
  const int before = applied;
  ASSERT_TRUE(runUntil([&] { return applied > before; })) << "the applier goes on after the rebuild";
  stop = true;
  applier.join();
  EXPECT_EQ(state().failure(), std::nullopt);
  const auto moved = onlyEntry(core::BottleManager::backupsDir());
  ASSERT_TRUE(moved);
  EXPECT_EQ(readFile(*moved / "drive_c/users/steamuser/save.dat"), "progress");
  EXPECT_EQ(launches_, 1);
}

}  // namespace runtime_gateway_environment_rebuild_test
}  // namespace
}  // namespace kelmar::app::gateway
