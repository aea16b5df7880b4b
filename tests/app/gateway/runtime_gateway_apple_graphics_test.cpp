// Apple graphics support in the gateway model: the download page (https only from the
// unsigned policy), the update's confirmation and its gates, the import from the stand-in
// host root's mounted image into the real overlay cache followed by the preparation, its
// guards and failure texts, and the removal over a real runtime folder, which deletes
// only what lies in it. Stopping Steam, the preparer and the browser are seams.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/MainThread.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "baseline/SteamBaselineRuntimeLocator.h"
#include "baseline/preparation/SteamBaselineRuntimePreparation.h"
#include "core/AppPaths.h"
#include "gateway_fixture.h"
#include "graphics/wiring/SteamBaselineGPTKOverlayCache.h"
#include "host/ExternalSteamRuntimeLocator.h"
#include "localization/L10n.h"
#include "support/BaselineRuntimeKit.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::app::gateway {
namespace {
namespace runtime_gateway_apple_graphics_test {

namespace fs = std::filesystem;
namespace kit = kelmar::testing::BaselineRuntimeKit;
using namespace std::chrono_literals;
using kelmar::testing::writeFile;
using Mutation = ui::RuntimeGatewayMutation;

// The tests call the gateway model's Apple graphics actions and read the outcome from its state,
// from the disk and from what the replaced environment functions recorded. AppleGraphics sets up
// those recorders, and AppleGraphicsImport adds a mounted component source. An action sets its
// mutation at once and finishes later, so a test calls waitForIdle() before it reads results; that
// serves the main thread through this helper, for at most 30 seconds. The runtime folder is the
// process's own, not a temporary one, so what a test creates there is removed afterwards.
bool runUntil(const std::function<bool()>& done) { return kelmar::testing::testMainThread().runUntil(done, 30s); }

// Only the download URL varies. The parse result is dereferenced unchecked, so the text must be
// one that net::URL accepts, as the refused schemes in the table are.
host::AppleGraphicsPolicy policyWith(const std::string& downloadURL) {
  return host::AppleGraphicsPolicy{"prod", "macos", "stable", 1, "1.0", "1.0", *net::URL::parse(downloadURL), "1.0",
                                   std::chrono::system_clock::now()};
}

class AppleGraphics : public ::testing::Test {
 protected:
  // The fixture's constructor has already built a model without these replacements. make() reads
  // configureEnvironment, so it is set first and the model is then built again.
  void SetUp() override {
    fixture_.configureEnvironment = [this](RuntimeGatewayModel::Environment& environment) {
      environment.stopSteam = [](const baseline::SteamBaselineRuntime&) {};
      environment.steamProcessesRunning = [](const fs::path&, const fs::path&) { return false; };
      // Reports are empty whatever lies on disk, so a test that wants to know what an import
      // published has to look at the folder itself.
      environment.runtimeReportLoader = [](const std::string&) { return RuntimeReportsSnapshot{}; };
      environment.openURL = [this](const std::string& url) {
        opened_.push_back(url);
        return true;
      };
      // Holds the shared record rather than this test object, and locks it, because a preparation
      // may run on a worker while the test's thread reads the list.
      environment.prepareRuntime = [requests = requests_](const baseline::SteamBaselineRuntimePrepareRequest& request,
                                                          std::stop_token) {
        std::lock_guard lock(requests->mutex);
        // An empty path records a request that named no GPTK source.
        requests->seen.push_back({request.gptk.gptkRedistURL.value_or(fs::path()), request.force});
      };
    };
    fixture_.make();
    // Set on this model only: after a later fixture_.make() the new model has its own stopSteam,
    // and stops_ no longer counts.
    model().operations().stopSteam = [this] { ++stops_; };
  }

  RuntimeGatewayModel& model() { return fixture_.model(); }
  const RuntimeGatewayState& state() { return fixture_.state(); }
  static fs::path runtimeDir() { return core::AppPaths::runtimeDir(); }
  // The import and the preparation after it are tracked in separate fields, so all three must be
  // clear. The assertion leaves only this helper when it times out; the calling test goes on.
  void waitForIdle() {
    ASSERT_TRUE(runUntil([&] {
      return state().runtimeMutation() == Mutation::idle && !state().runtimeOperation().isActive() &&
             !state().appleGraphicsImportTask;
    }));
  }

  struct Requests {
    std::mutex mutex;
    std::vector<std::pair<fs::path, bool>> seen;
  };
  // Returns a copy taken under the lock, so the caller can index it freely.
  std::vector<std::pair<fs::path, bool>> preparations() {
    std::lock_guard lock(requests_->mutex);
    return requests_->seen;
  }

  // The model's worker jobs use this test's fakes: they end before the fakes go.
  void TearDown() override { fixture_.finish(); }

  // Declared before fixture_ and so destroyed after it: the folders go once the model is gone.
  // Only folders that did not exist at construction are removed.
  testing::HomeFoldersLeftAsFound homeFolders_{
      {runtimeDir(), graphics::wiring::SteamBaselineGPTKOverlayCache::defaultRoot(runtimeDir())}};
  testing::GatewayFixture fixture_;
  std::vector<std::string> opened_;
  std::shared_ptr<Requests> requests_ = std::make_shared<Requests>();
  int stops_ = 0;
};

TEST_F(AppleGraphics, TheDownloadPageOpensOnlyOverHttps) {
  struct Case {
    std::optional<std::string> policyURL;
    std::string opened;
    std::optional<std::string> refused;
  };
  const std::string fallback = RuntimeGatewayModel::kAppleGraphicsFallbackDownloadURL;
  // The scheme is compared without regard to case, and an accepted URL is opened exactly as
  // spelled. A refused one still opens a page, the fallback, and leaves its scheme in the log.
  const Case cases[] = {
      {std::nullopt, fallback, std::nullopt},
      {"https://developer.example.com/gptk", "https://developer.example.com/gptk", std::nullopt},
      {"HTTPS://developer.example.com/gptk", "HTTPS://developer.example.com/gptk", std::nullopt},
      {"http://developer.example.com/gptk", fallback, "refused http"},
      {"file:///Applications/Calculator.app", fallback, "refused file"},
      {"x-terminal-emulator:run", fallback, "refused x-terminal-emulator"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policyURL.value_or("no policy"));
    kelmar::testing::LogLines log;
    opened_.clear();
    model().set(&RuntimeGatewayState::appleGraphicsPolicy,
                c.policyURL ? std::optional<host::AppleGraphicsPolicy>(policyWith(*c.policyURL)) : std::nullopt);
    model().openAppleGraphicsDownload();
    EXPECT_EQ(opened_, std::vector<std::string>{c.opened});
    if (c.refused) { EXPECT_TRUE(log.contains("Open Apple graphics download: " + *c.refused)) << *c.refused; }
  }
}

class AppleGraphicsImport : public AppleGraphics {
 protected:
  // The base comes first because it builds the model whose state is set at the end.
  void SetUp() override {
    AppleGraphics::SetUp();
    hostRoot_.emplace(kit::assembleHostRoot(temp_ / "host"));
    const auto mounted = host::ExternalSteamRuntimeLocator::mountedGPTKComponentSources();
    ASSERT_EQ(mounted.size(), 1u);
    mounted_ = mounted.front();
    auto support = host::AppleGraphicsSupportSnapshot::empty();
    support.mountedSources = {mounted_};
    // Lives in this model's state, so a model made later starts without a mounted source.
    model().set(&RuntimeGatewayState::appleGraphicsSupport, support);
  }

  kelmar::testing::TempDir temp_;
  // Declared after temp_, so the host root is withdrawn before its folder is deleted.
  std::optional<kit::ScopedHostRoot> hostRoot_;
  host::ExternalGPTKComponentSource mounted_;
};

TEST_F(AppleGraphicsImport, TheMountedSourceFillsTheCacheAndThePreparationStartsFromIt) {
  model().importAppleGraphicsSupport(mounted_, true);
  // Holds before any main-thread work is served, so the second call below meets an import already
  // under way.
  EXPECT_EQ(state().runtimeMutation(), Mutation::importingAppleGraphics);
  // Refused while the import runs.
  model().importAppleGraphicsSupport(mounted_, false);
  waitForIdle();
  // The preparation ran from the published cache (the reports that follow it are the
  // loader's, so the cache is read on disk).
  const fs::path cache = graphics::wiring::SteamBaselineGPTKOverlayCache::defaultRoot(runtimeDir());
  EXPECT_TRUE(host::ExternalSteamRuntimeLocator::componentSource(cache));
  // One preparation, forced, shows that the second call was dropped: it asked for force false and
  // would have added an entry of its own.
  ASSERT_EQ(preparations().size(), 1u);
  // Both paths are canonicalised, so a symbolic link in the home's path does not make equal
  // folders differ.
  EXPECT_EQ(fs::weakly_canonical(preparations()[0].first), fs::weakly_canonical(cache));
  EXPECT_EQ(preparations()[0].second, true) << "forced as asked";
  EXPECT_EQ(state().failure(), std::nullopt);
}

TEST_F(AppleGraphicsImport, GuardsRefuseWithoutAnyEffect) {
  struct Case {
    const char* name;
    std::function<void(RuntimeGatewayModel&)> arrange;
  };
  const Case cases[] = {
      {"Steam runs", [](RuntimeGatewayModel& m) { m.set(&RuntimeGatewayState::steamState, SteamGatewaySteamState::running); }},
      {"a preparation runs",
       [](RuntimeGatewayModel& m) {
         m.set(&RuntimeGatewayState::runtimeOperation, ui::SteamGatewayRuntimeOperation::preparing({1, 5, "x"}));
       }},
      {"another mutation", [](RuntimeGatewayModel& m) { m.set(&RuntimeGatewayState::runtimeMutation, Mutation::preparingRuntime); }},
      {"quitting", [](RuntimeGatewayModel& m) { m.state().isSettlingForQuit = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each guard needs a fresh model; the state left by the previous case would refuse the import
    // by itself and hide a guard that does not work.
    fixture_.make();
    c.arrange(model());
    // Compared with the value before the call rather than with idle, because the third case has
    // already set preparingRuntime.
    const auto mutation = state().runtimeMutation();
    model().importAppleGraphicsSupport(mounted_, false);
    EXPECT_EQ(state().runtimeMutation(), mutation);
    EXPECT_FALSE(state().appleGraphicsImportTask);
  }
  EXPECT_FALSE(fs::exists(graphics::wiring::SteamBaselineGPTKOverlayCache::defaultRoot(runtimeDir())));
}

TEST_F(AppleGraphicsImport, AFailedImportSaysWhetherThePreviousVersionIsStillThere) {
  // Both the root and the framework path are moved to a folder that was never created, so the copy
  // has nothing to read.
  auto gone = mounted_;
  gone.rootURL = temp_ / "unmounted/redist";
  gone.d3dMetalURL = gone.rootURL / "lib/external/D3DMetal.framework";
  // The uncached pass comes first because cachedSource is added to the state's own snapshot. That
  // field decides the wording: with it set, the message promises the previous version.
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached);
    auto support = state().appleGraphicsSupport();
    if (cached) support.cachedSource = mounted_;
    model().set(&RuntimeGatewayState::appleGraphicsSupport, support);
    model().importAppleGraphicsSupport(gone, false);
    waitForIdle();
    ASSERT_TRUE(state().failure());
    EXPECT_EQ(state().failure()->message,
              cached ? L10n::tr("Apple graphics support could not be updated. Your previous working version is still "
                                "available.")
                     : L10n::tr("Apple graphics support could not be imported. Keep the Evaluation Environment mounted "
                                "and try again."));
    EXPECT_TRUE(state().failureDetailsPresented());
    // A failed import must not go on to the preparation, in either pass.
    EXPECT_TRUE(preparations().empty());
    // Cleared so that the second pass cannot succeed on the first pass's failure.
    model().set(&RuntimeGatewayState::failure, std::optional<ui::GatewayFailure>());
  }
}

TEST_F(AppleGraphicsImport, TheUpdateImportsWhileStoppedAndAsksBeforeStoppingSteam) {
  // Stopping: no question, nothing.
  model().set(&RuntimeGatewayState::steamState, SteamGatewaySteamState::stopping);
  model().updateAppleGraphicsSupport();
  EXPECT_FALSE(state().stopSteamForAppleGraphicsUpdateConfirmation());
  // Running: the question; Cancel changes nothing, Quit and Update only stops Steam.
  model().set(&RuntimeGatewayState::steamState, SteamGatewaySteamState::running);
  // Steam stays "running" after either answer, since the replaced stopSteam only counts. That lets
  // the second pass ask again, and the count goes from 0 after Cancel to 1 after Quit.
  for (bool quit : {false, true}) {
    model().updateAppleGraphicsSupport();
    EXPECT_TRUE(state().stopSteamForAppleGraphicsUpdateConfirmation());
    model().answerStopSteamForAppleGraphicsUpdate(quit);
    EXPECT_FALSE(state().stopSteamForAppleGraphicsUpdateConfirmation());
    EXPECT_EQ(stops_, quit ? 1 : 0);
    // Agreeing to quit does not start the import by itself.
    EXPECT_EQ(state().runtimeMutation(), Mutation::idle);
  }
  // Stopped: the import runs at once.
  model().set(&RuntimeGatewayState::steamState, SteamGatewaySteamState::stopped);
  model().updateAppleGraphicsSupport();
  EXPECT_EQ(state().runtimeMutation(), Mutation::importingAppleGraphics);
  waitForIdle();
  // Nothing mounted: no plan, nothing at all.
  fixture_.make();
  // The new model never received the mounted source that SetUp stored, which is what leaves it
  // without a plan.
  model().updateAppleGraphicsSupport();
  EXPECT_EQ(state().runtimeMutation(), Mutation::idle);
  EXPECT_FALSE(state().stopSteamForAppleGraphicsUpdateConfirmation());
}

TEST_F(AppleGraphics, TheRemovalDeletesTheRuntimeFolderOwnCopiesOnly) {
  const fs::path dir = runtimeDir();
  // The names cover both overlay caches, the baseline with its previous and suffixed copies, and
  // two entries that have to survive: one with a leading dot and one unrelated.
  for (const char* name : {"gptk-overlay-cache", "gptk-overlay-cache-previous", "steam-baseline", "steam-baseline.previous",
                           "steam-baseline-a", "steam-baseline-b", ".steam-baseline-hidden", "other"})
    writeFile(dir / name / "file", name);
  // The runtime in use was published elsewhere, under a folder the environment named.
  kelmar::testing::TempDir elsewhere;
  const fs::path published = kit::assemble(elsewhere / "steam-baseline-env");
  const auto runtime = baseline::SteamBaselineRuntimeLocator::runtime(published);
  ASSERT_TRUE(runtime);
  // The state points at a runtime outside the runtime folder, so the removal has to tell the
  // runtime in use from the copies it may delete.
  model().set(&RuntimeGatewayState::steamBaselineRuntime, runtime);
  // Set to true so that the check for false after the removal proves a change.
  model().set(&RuntimeGatewayState::cachedRuntimeReady, true);
  kelmar::testing::LogLines log;
  model().removeAppleGraphicsSupport();
  EXPECT_EQ(state().runtimeMutation(), Mutation::removingAppleGraphics);
  waitForIdle();
  EXPECT_EQ(state().failure(), std::nullopt);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".steam-baseline-hidden", "other"}));
  EXPECT_TRUE(fs::exists(published / "manifest.json") || fs::exists(published)) << "left in place";
  EXPECT_TRUE(log.contains("kept " + published.string() + ", not in the runtime folder"));
  // The state forgets the runtime even though its folder, being elsewhere, is kept.
  EXPECT_EQ(state().steamBaselineRuntime(), std::nullopt);
  EXPECT_EQ(state().appleGraphicsSupport(), host::AppleGraphicsSupportSnapshot::empty());
  EXPECT_FALSE(state().cachedRuntimeReady());
  EXPECT_EQ(state().steamState(), SteamGatewaySteamState::stopped);

  // With nothing left to delete it succeeds as well.
  model().removeAppleGraphicsSupport();
  // The first removal has already returned to idle, so this waits for the second one alone.
  waitForIdle();
  EXPECT_EQ(state().failure(), std::nullopt);
}

}  // namespace runtime_gateway_apple_graphics_test
}  // namespace
}  // namespace kelmar::app::gateway
