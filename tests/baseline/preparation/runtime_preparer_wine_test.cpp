// The runtime preparer end to end: components from the loopback component service, the
// real prepare script, the locator, a Steam bottle from the template prefix; then the
// reuse road (nothing rewritten), the script road after a component change, and the
// failures that roll the publish back (script failure, cancellation, running Steam).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/BaselineRuntimeKit.h"
#include "async/Cancellation.h"
#include "baseline/SteamBaselinePrefixBaselineSynchronizer.h"
#include "baseline/SteamBaselineRuntimeLocator.h"
#include "baseline/preparation/SteamBaselineRuntimePreparation.h"
#include "components/RuntimeComponentStore.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace fs = std::filesystem;
namespace kit = kelmar::testing::BaselineRuntimeKit;
namespace preparer = kelmar::baseline::SteamBaselineRuntimePreparer;
namespace locator = kelmar::baseline::SteamBaselineRuntimeLocator;
using namespace kelmar::components;
using kelmar::baseline::SteamBaselineRuntimePreparationError;
using kelmar::baseline::SteamBaselineRuntimePreparationProgress;
using kelmar::baseline::SteamBaselineRuntimePrepareRequest;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

namespace {

class RuntimePreparerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("KELMAR_STEAM_BASELINE_ROOT");
    feed_.publish("2.8");
    kelmar::testing::WineTestKit::copyTemplatePrefix(bottle());
  }

  void publish(const std::string& dxvkVersion) { feed_.publish(dxvkVersion); }
  RuntimeComponentStore store() { return feed_.store(dir_.path() / "rc"); }

  SteamBaselineRuntimePrepareRequest request(const RuntimeComponentStore& componentStore) {
    SteamBaselineRuntimePrepareRequest r;
    r.runtimeDir = runtimeDir();
    r.scriptURL = kelmar::testing::sourceDir() / "resources/prepare_steam_baseline_runtime.sh";
    r.steamPrefixURL = bottle();
    r.componentStore = &componentStore;
    r.progress = [this](const SteamBaselineRuntimePreparationProgress& p) { messages_.push_back(p.message); };
    r.steps.steamIsRunning = [this](const fs::path&, const std::optional<fs::path>&) { return steamRunning_; };
    // The graphics installers have tests of their own over real component archives; the
    // stand-in archives here only feed the script.
    r.steps.installGraphicsComponents = [this](const kelmar::baseline::SteamBaselineRuntime&,
                                               const kelmar::components::RuntimeComponentResolvedSet& set) {
      graphicsInstalls_.push_back(set.components.size());
    };
    return r;
  }

  fs::path runtimeDir() const { return dir_.path() / "runtime"; }
  fs::path root() const { return runtimeDir() / "steam-baseline"; }
  fs::path bottle() const { return dir_.path() / "bottle"; }
  fs::path managedManifest() const { return bottle() / kelmar::baseline::SteamBaselinePrefixBaselineSynchronizer::kManifestRelativePath; }

  TempDir dir_;
  kit::ComponentFeed feed_{dir_.path()};
  std::vector<std::string> messages_;
  bool steamRunning_ = false;
  std::vector<size_t> graphicsInstalls_;
};

}  // namespace

TEST_F(RuntimePreparerTest, ScriptRoadThenReuseRoadThenAComponentChange) {
  const auto componentStore = store();
  const auto first = preparer::prepare(request(componentStore));
  ASSERT_TRUE(first.logURL);
  EXPECT_EQ(first.runtime.rootURL(), root());
  EXPECT_EQ(first.logURL->parent_path(), runtimeDir() / "logs");
  EXPECT_EQ(messages_.front(), "Verifying local components");
  EXPECT_EQ(messages_.back(), "Finalizing setup");
  // Each step of the script reports a label of the Home screen's stage table.
  for (const char* label : {"Checking components", "Installing Steam runtime", "Building Steam runtime",
                            "Preparing runtime", "Copying local components"}) {
    EXPECT_NE(std::find(messages_.begin(), messages_.end(), label), messages_.end()) << label;
    kelmar::baseline::SteamBaselineRuntimePreparationProgress progress;
    progress.message = label;
    EXPECT_LT(progress.stage(), 3) << label;
  }
  const auto lock = componentStore.loadResolvedSet();
  const auto required = lock.fingerprint(request(componentStore).scriptURL);
  EXPECT_TRUE(locator::preferred(runtimeDir(), required));
  EXPECT_FALSE(fs::exists(runtimeDir() / "steam-baseline.previous"));
  const auto synced = kelmar::baseline::SteamBaselinePrefixBaselineSynchronizer::readManifest(managedManifest());
  ASSERT_TRUE(synced);
  EXPECT_EQ(synced->runtimeRootPath, root().string());
  EXPECT_EQ(synced->runtimeFingerprint, required);

  // Nothing changed: the runtime is reused and nothing in it is rewritten.
  const auto manifestTime = fs::last_write_time(root() / "manifest.json");
  const std::string manifest = readFile(root() / "manifest.json");
  messages_.clear();
  const auto second = preparer::prepare(request(componentStore));
  EXPECT_FALSE(second.logURL);
  EXPECT_EQ(messages_, (std::vector<std::string>{"Verifying local components", "Runtime already ready",
                                                 "Installing graphics components", "Syncing Steam container",
                                                 "Finalizing setup"}));
  EXPECT_EQ(readFile(root() / "manifest.json"), manifest);
  EXPECT_EQ(fs::last_write_time(root() / "manifest.json"), manifestTime);

  // A new DXVK release: the script runs again with refresh on and the publish is committed.
  publish("2.9");
  fs::remove(dir_.path() / "rc/component-lock.json");
  const auto updatedStore = store();
  const auto third = preparer::prepare(request(updatedStore));
  ASSERT_TRUE(third.logURL);
  EXPECT_NE(readFile(root() / "manifest.json").find("\"dxvkVersion\" : \"2.9\""), std::string::npos);
  EXPECT_FALSE(fs::exists(runtimeDir() / "steam-baseline.previous"));
  EXPECT_EQ(kelmar::baseline::SteamBaselinePrefixBaselineSynchronizer::readManifest(managedManifest())->runtimeFingerprint->dxvkVersion,
            "2.9");
}

TEST_F(RuntimePreparerTest, FailuresAfterTheScriptRollThePublishBack) {
  const auto componentStore = store();
  preparer::prepare(request(componentStore));
  const std::string manifest = readFile(root() / "manifest.json");

  // A forced rebuild refused while Steam runs: nothing is touched.
  steamRunning_ = true;
  auto forced = request(componentStore);
  forced.force = true;
  try {
    preparer::prepare(forced);
    ADD_FAILURE();
  } catch (const SteamBaselineRuntimePreparationError& error) {
    EXPECT_EQ(error.kase(), SteamBaselineRuntimePreparationError::Case::runtimeUpdateRequiresStoppedSteam);
    EXPECT_EQ(error.runtimeRoot(), root().string());
  }
  steamRunning_ = false;

  // The reuse road refuses a running Steam before the graphics components (and the Wine
  // Mono link among them) touch the runtime.
  steamRunning_ = true;
  const size_t installsBefore = graphicsInstalls_.size();
  messages_.clear();
  try {
    preparer::prepare(request(componentStore));
    ADD_FAILURE();
  } catch (const SteamBaselineRuntimePreparationError& error) {
    EXPECT_EQ(error.kase(), SteamBaselineRuntimePreparationError::Case::runtimeUpdateRequiresStoppedSteam);
    EXPECT_EQ(error.runtimeRoot(), root().string());
  }
  EXPECT_EQ(graphicsInstalls_.size(), installsBefore);
  EXPECT_EQ(messages_, std::vector<std::string>{"Verifying local components"});
  steamRunning_ = false;

  // A cancelled rebuild must not commit and report success: the old runtime comes back.
  std::stop_source cancelled;
  cancelled.request_stop();
  EXPECT_THROW(preparer::prepare(forced, cancelled.get_token()), kelmar::CancellationError);
  EXPECT_EQ(readFile(root() / "manifest.json"), manifest);
  EXPECT_FALSE(fs::exists(runtimeDir() / "steam-baseline.previous"));

  // A script that fails after publishing: prepareFailed with its log, old runtime back.
  writeFile(dir_.path() / "failing.sh", "bash '" + forced.scriptURL->string() + "' && exit 9\n");
  forced.scriptURL = dir_.path() / "failing.sh";
  try {
    preparer::prepare(forced);
    ADD_FAILURE();
  } catch (const SteamBaselineRuntimePreparationError& error) {
    EXPECT_EQ(error.kase(), SteamBaselineRuntimePreparationError::Case::prepareFailed);
    EXPECT_EQ(error.exitCode(), 9);
    EXPECT_TRUE(fs::exists(error.logURL()));
  }
  EXPECT_EQ(readFile(root() / "manifest.json"), manifest);
  EXPECT_FALSE(fs::exists(runtimeDir() / "steam-baseline.previous"));
}
