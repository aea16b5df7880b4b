// What the application installs at start, and the plan rebuild and launch preparation
// running through exactly those services (nothing replaced): a real Steam library with
// a Direct3D 10 game whose Unity log shows the broken fallback, its run history, and a
// runtime without Direct3D DLLs of its own, all in the test's home.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <typeinfo>

#include "app/ApplicationServices.h"
#include "base/Json.h"
#include "base/JsonDates.h"
#include "baseline/SteamBaselineRuntime.h"
#include "core/AppPaths.h"
#include "core/ManagedDXVK.h"
#include "graphics/plans/services/GraphicsBackendLaunchPreparation.h"
#include "graphics/plans/services/GraphicsBackendPlanRebuild.h"
#include "graphics/prefix/WineBuiltinDLLRestorer.h"
#include "history/RunRecordFixtures.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace kelmar::app {
namespace {

namespace fs = std::filesystem;
namespace Rebuild = graphics::plans::GraphicsBackendPlanRebuild;
namespace Store = graphics::plans::GraphicsBackendPlanStore;
using graphics::plans::GraphicsAPIKind;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

// The manifest, the run record, the game and the stored plan all carry this one id, so they
// describe the same game.
constexpr std::uint64_t kApp = 367520;

// One failed device creation followed by twelve identical shader warnings: the log of a game whose
// fallback starts but cannot draw its shaders.
std::string brokenFallbackLog() {
  std::string text = "d3d11: failed to create D3D11 device (80004005)\n";
  for (int i = 0; i < 12; ++i)
    text += "WARNING: Shader Unsupported: 'Standard' - Desired shader compiler platform 4 is not available in shader "
            "blob\n";
  return text;
}

// Everything under `folder` (the folder too) dated `seconds` since 1970, as an install
// that has settled long before a launch.
void settle(const fs::path& folder, std::int64_t seconds) {
  // The pair is access time, then modification time, both on a whole second, so a date read back
  // from a file compares equal to the one given.
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << entry.path();
  // The recursive iterator yields what lies inside the folder but not the folder itself, so it is
  // dated separately.
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(ApplicationServices, TheBuiltinDLLRestorerIsInstalledAtStart) {
  // Cleared first, so that a restorer left by an earlier test in this process cannot pass for the
  // one the start installs.
  core::WineRunner::setBuiltinDLLRestorer(nullptr);
  ApplicationServices::installAtStart();
  const auto restorer = core::WineRunner::builtinDLLRestorer();
  ASSERT_TRUE(restorer);
  const auto expected = graphics::prefix::WineBuiltinDLLRestorer::builtinDLLRestoring();
  // Compares the types of the two objects, not their addresses: a separate instance of the same
  // restorer passes.
  EXPECT_EQ(typeid(*restorer), typeid(*expected));
  core::WineRunner::setBuiltinDLLRestorer(nullptr);
}

// A writer killed mid-write leaves its temporary beside the document; the start removes
// every such one that no writer holds, in each folder of the application's documents,
// and nothing else.
TEST(ApplicationServices, TheStartRemovesTheTemporariesNoWriterHolds) {
  const fs::path results = core::AppPaths::localCompatibilityResultsURL();
  const fs::path compatibility = results.parent_path();
  const fs::path recipes = core::AppPaths::compatibilityRecipeManifestURL().parent_path();
  const fs::path updates = core::AppPaths::appUpdatePolicyCacheURL().parent_path();
  // Each name is a dot, a document's name, ".tmp-" and a suffix; no descriptor stays open on these
  // files, so no lock holds them.
  const fs::path abandoned[] = {compatibility / ".local-results.json.tmp-a1b2c3",
                                recipes / ".managed-launch-options.json.tmp-d4e5f6",
                                updates / ".update-policy-cache.json.tmp-0718aa"};
  for (const auto& file : abandoned) writeFile(file, "half a document");
  // Same folder and same shape of name as the first abandoned file, so only the lock below sets it
  // apart.
  const fs::path held = compatibility / ".backend-plans.json.tmp-99ffee";
  writeFile(held, "being written");
  // A flock belongs to the open file description, so another open of this file conflicts with it
  // even within this process, and a read-only descriptor is enough to take it.
  const int writer = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);
  // Each misses one mark of a temporary: a document itself, a dot file without ".tmp-", a ".tmp-"
  // name without the leading dot, and a full match in a folder outside the application's
  // documents.
  const fs::path kept[] = {results, compatibility / ".hidden-notes", compatibility / "notes.tmp-1",
                           core::AppPaths::bottlesDir() / ".x.json.tmp-1"};
  for (const auto& file : kept) writeFile(file, "{}");

  ApplicationServices::installAtStart();
  for (const auto& file : abandoned) EXPECT_FALSE(fs::exists(file)) << file;
  // Checked while the descriptor is still open, because closing it gives up the lock.
  EXPECT_TRUE(fs::exists(held)) << "a writer holds it";
  for (const auto& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
  ::close(writer);
  core::WineRunner::setBuiltinDLLRestorer(nullptr);
}

TEST(ApplicationServices, RebuildAndLaunchPreparationSeeTheBrokenUnityFallback) {
  const fs::path fixtures = kelmar::testing::WineTestKit::windowsFixtureDir("x86_64");
  // The skip comes before the installation, so a skipped run leaves no restorer behind.
  if (!fs::exists(fixtures / "game-d3d10.exe")) GTEST_SKIP() << "the Windows build is off";
  ApplicationServices::installAtStart();

  TempDir temp;
  const fs::path library = temp / "library";
  const fs::path install = library / "steamapps/common/Hollow";
  // The id stands in both the file name and the content, and "installdir" names the folder under
  // steamapps/common that is created below.
  const fs::path manifest = library / ("steamapps/appmanifest_" + std::to_string(kApp) + ".acf");
  writeFile(manifest, "\"AppState\"\n{\n\t\"appid\"\t\t\"" + std::to_string(kApp) +
                          "\"\n\t\"name\"\t\t\"Hollow\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"Hollow\"\n"
                          "\t\"buildid\"\t\t\"100\"\n}\n");
  fs::create_directories(install);
  fs::copy_file(fixtures / "game-d3d10.exe", install / "Hollow.exe");
  writeFile(install / "Hollow_Data/output_log.txt", brokenFallbackLog());
  const std::int64_t settled = 1'760'000'000;
  // Runs after the last write into the library, since a later write would give its file the
  // current time and break the check of the log's date below.
  settle(library, settled);

  // The game ran well on Wine's own Direct3D before.
  const auto run = history::testing::RecordBuilder("run-1", kApp, history::testing::t(0))
                       .executable("Hollow.exe", "C:\\Games\\Hollow\\Hollow.exe")
                       .ran(40)
                       .exit(0)
                       .evidence({{"showedWindow", true}, {"backendInitializationFailed", false}})
                       .build();
  // History, record file and rebuild are dated in order: t(0), t(100), t(200).
  const fs::path recordsURL = core::AppPaths::localCompatibilityResultsURL();
  writeFile(recordsURL, nlohmann::json{{"schemaVersion", 1},
                                       {"updatedAt", Json::iso8601(history::testing::t(100))},
                                       {"records", {nlohmann::json(run)}}}
                            .dump());

  // A runtime with its Wine but none of the Direct3D DLLs a game needs.
  const fs::path runtimeRoot = temp / "runtime";
  writeFile(runtimeRoot / "wine/bin/wine", "#!/bin/sh\nexit 0\n");
  fs::permissions(runtimeRoot / "wine/bin/wine", fs::perms::owner_all);
  // The D3DMetal and GStreamer paths are passed but never created, which is why the plan is
  // expected to report no baseline graphics.
  const auto runtime = std::make_shared<const baseline::SteamBaselineRuntime>(
      runtimeRoot, runtimeRoot / "wine/bin/wine", runtimeRoot / "external/D3DMetal.framework/D3DMetal",
      runtimeRoot / "external/GStreamer.framework");

  // Only the id and the two paths are set by hand; the refresh reads the manifest, and its result
  // replaces this game.
  library::SteamInstalledGame game;
  game.appID = kApp;
  game.libraryURL = library;
  game.manifestURL = manifest;
  game = library::SteamLibraryInventoryScanner::refreshManifest(game);

  const fs::path plansURL = core::AppPaths::compatibilityBackendPlansURL();
  const auto now = history::testing::t(200);
  const auto rebuilt = Rebuild::rebuild({game}, recordsURL, runtime, true, plansURL, std::nullopt, true, now);
  ASSERT_EQ(rebuilt.size(), 1u);
  const auto& plan = rebuilt[0];
  EXPECT_EQ(plan.analysis.api, GraphicsAPIKind::d3d10Or11);
  // Rests on the record above: a run that showed its window, had no backend failure and exited
  // with 0.
  EXPECT_TRUE(plan.restsOnWineBuiltinSuccess());
  EXPECT_EQ(plan.baselineGraphicsAvailable, false);
  EXPECT_EQ(plan.unityD3D9FallbackBroken, true);
  // The date is the log's own modification time as settled above, not the time of the rebuild.
  EXPECT_EQ(plan.unityLogCheckedAt, Json::fromUnixTime(settled, 0));
  // Loaded again from disk, to show that the rebuild stores the finding as well as returning it.
  const auto stored = Store::load(plansURL);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].unityD3D9FallbackBroken, true);

  // A plan stored before the log showed the fault: the launch finds it.
  Store::mutatePlan(kApp, plansURL, [](graphics::plans::GraphicsBackendPlan& p) {
    // Both the verdict and its date go, leaving the plan as if no log had ever been checked; the
    // rest of it stays as rebuilt.
    p.unityD3D9FallbackBroken.reset();
    p.unityLogCheckedAt.reset();
  });
  const auto prepared = Store::launchPreparation({game}, runtime.get(), std::nullopt, plansURL, now);
  // The plan is still usable without the two fields, so the launch completes it without asking for
  // a new scan.
  EXPECT_TRUE(prepared.gamesNeedingScan.empty());
  ASSERT_EQ(prepared.plans.size(), 1u);
  EXPECT_EQ(prepared.plans[0].unityD3D9FallbackBroken, true);
  // Finding the fault at launch must lead to the same advice as the rebuild that saw it from the
  // beginning.
  EXPECT_EQ(prepared.plans[0].recommendedBackend, plan.recommendedBackend);
  EXPECT_EQ(prepared.plans[0].reason, plan.reason);
  // The launch also writes its finding back; at(0) throws on an empty store, which fails the test.
  EXPECT_EQ(Store::load(plansURL).at(0).unityD3D9FallbackBroken, true);
  core::WineRunner::setBuiltinDLLRestorer(nullptr);
}

}  // namespace
}  // namespace kelmar::app
