// From the loopback component service to an all-green health report: the preparer runs
// the real prepare script, the locator accepts what it published, the Steam bottle is
// synced, and the health check (with Debian's Wine answering `wine --version`) finds
// nothing failing or warning. Then a new DXVK release (the script runs again) and a run
// with nothing changed (the runtime is reused untouched), each checked the same way.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/BaselineRuntimeKit.h"
#include "baseline/SteamBaselinePrefixBaselineSynchronizer.h"
#include "baseline/SteamBaselineRuntimeHealth.h"
#include "baseline/SteamBaselineRuntimeLocator.h"
#include "baseline/preparation/SteamBaselineRuntimePreparation.h"
#include "baseline/SteamBaselineRuntimePreparer.h"
#include "baseline/winemono/WineMonoComponent.h"
#include "graphics/GraphicsComponentTestTrees.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace fs = std::filesystem;
namespace kit = kelmar::testing::BaselineRuntimeKit;
namespace Trees = kelmar::testing::GraphicsComponentTestTrees;
namespace doctor = kelmar::baseline::SteamBaselineRuntimeDoctor;
namespace locator = kelmar::baseline::SteamBaselineRuntimeLocator;
namespace preparer = kelmar::baseline::SteamBaselineRuntimePreparer;
namespace prefixSync = kelmar::baseline::SteamBaselinePrefixBaselineSynchronizer;
using kelmar::baseline::SteamBaselineRuntime;
using kelmar::baseline::SteamBaselineRuntimeDoctorCheckState;
using kelmar::baseline::SteamBaselineRuntimePrepareRequest;
using kelmar::components::RuntimeComponentBehind;
using kelmar::components::RuntimeComponentID;
using kelmar::components::RuntimeComponentResolvedSet;
using kelmar::components::RuntimeComponentStore;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

namespace {

constexpr const char* kWineMonoVersion = "9.4.0";

class PrepareHealthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KELMAR_SKIP_WITHOUT_D3D12_STUBS();
    ::unsetenv("KELMAR_STEAM_BASELINE_ROOT");
    feed_.publish("2.8");
    kelmar::testing::WineTestKit::copyTemplatePrefix(bottle());
    writeFile(bottle() / "drive_c/Program Files (x86)/Steam/Steam.exe", "MZ steam");
  }

  SteamBaselineRuntimePrepareRequest request(const RuntimeComponentStore& componentStore) {
    SteamBaselineRuntimePrepareRequest r;
    r.runtimeDir = runtimeDir();
    r.scriptURL = script();
    r.steamPrefixURL = bottle();
    r.componentStore = &componentStore;
    r.steps.steamIsRunning = [](const fs::path&, const std::optional<fs::path>&) { return false; };
    // The stand-in archives only feed the script, so this step places what the graphics
    // and Wine Mono installers would, and only what is not there yet: a reused runtime
    // must come out of it untouched.
    r.steps.installGraphicsComponents = [this](const SteamBaselineRuntime& runtime, const RuntimeComponentResolvedSet& set) {
      const fs::path components = runtime.rootURL() / "components";
      const fs::path dxmt = components / "dxmt" / set.components.at(RuntimeComponentID::dxmt).version;
      const fs::path dxvk = components / "dxvk" / set.components.at(RuntimeComponentID::dxvk).version;
      if (!fs::exists(dxmt)) {
        Trees::makeDXMT(dxmt);
        ++placements_;
      }
      if (!fs::exists(dxvk)) {
        Trees::makeDXVK(dxvk);
        ++placements_;
      }
      const fs::path mono = components / "winemono" / kWineMonoVersion / (std::string("wine-mono-") + kWineMonoVersion) / "bin";
      if (!fs::exists(mono)) {
        writeFile(mono / "libmono-2.0-x86.dll", "x86");
        writeFile(mono / "libmono-2.0-x86_64.dll", "x86_64");
        ++placements_;
      }
      const fs::path mscoree = kit::wineRoot(runtime.rootURL()) / "lib/wine/x86_64-windows/mscoree.dll";
      const std::string naming = kit::mscoreeNaming(kWineMonoVersion);
      if (!fs::exists(mscoree) || readFile(mscoree) != naming) {
        kit::replaceFile(mscoree, naming);
        ++placements_;
      }
      const auto linked = kelmar::baseline::WineMonoComponentLocator::linkIntoRuntime(runtime).kind;
      using Kind = kelmar::baseline::WineMonoComponentLocator::LinkResult::Kind;
      EXPECT_TRUE(linked == Kind::linked || linked == Kind::alreadyLinked) << static_cast<int>(linked);
      if (linked == Kind::linked) ++placements_;
    };
    return r;
  }

  // Prepares, checks what the locator and the bottle hold, and expects a health report
  // with every row green, `wine --version` answered by Debian's Wine.
  kelmar::baseline::SteamBaselineRuntimePreparationResult prepareAndInspect(const RuntimeComponentStore& componentStore,
                                                                            const std::string& dxvkVersion) {
    const auto result = preparer::prepare(request(componentStore));
    EXPECT_EQ(result.runtime.rootURL(), root());
    const auto required = preparer::currentRequiredFingerprint(script(), componentStore, runtimeDir());
    EXPECT_TRUE(required);
    if (!required) return result;
    EXPECT_EQ(required->dxvkVersion, dxvkVersion);
    EXPECT_TRUE(locator::preferred(runtimeDir(), *required));
    const auto synced = prefixSync::readManifest(bottle() / prefixSync::kManifestRelativePath);
    EXPECT_TRUE(synced);
    if (synced) {
      EXPECT_EQ(synced->runtimeRootPath, root().string());
      EXPECT_EQ(synced->runtimeFingerprint, *required);
    }

    doctor::Inputs in;
    in.steamPrefixURL = bottle();
    in.rosettaIsInstalled = true;
    in.componentsBehind = std::vector<RuntimeComponentBehind>{};
    in.requiredFingerprint = [&] { return preparer::currentRequiredFingerprint(script(), componentStore, runtimeDir()); };
    const auto report = doctor::inspect(&result.runtime, in);
    EXPECT_EQ(report.checks.size(), 11u);
    for (const auto& c : report.checks) {
      EXPECT_EQ(c.state, SteamBaselineRuntimeDoctorCheckState::ok) << c.id << ": " << c.value << " " << c.detail.value_or("");
    }
    EXPECT_EQ(report.failureCount(), 0u);
    EXPECT_EQ(report.runtimeRootPath, root().string());
    if (const auto wine = report.check("patched-wine")) {
      EXPECT_EQ(wine->value.rfind("wine-", 0), 0u) << wine->value;
    }
    if (const auto dxvk = report.check("dxvk-component")) {
      EXPECT_EQ(dxvk->value, "Available · " + dxvkVersion);
    }
    if (const auto mono = report.check("wine-mono-component")) {
      EXPECT_EQ(mono->value, std::string("Available · ") + kWineMonoVersion);
    }
    return result;
  }

  fs::path script() const { return kelmar::testing::sourceDir() / "resources/prepare_steam_baseline_runtime.sh"; }
  fs::path runtimeDir() const { return dir_.path() / "runtime"; }
  fs::path root() const { return runtimeDir() / "steam-baseline"; }
  fs::path bottle() const { return dir_.path() / "bottle"; }

  TempDir dir_;
  kit::ComponentFeed feed_{dir_.path()};
  int placements_ = 0;
};

}  // namespace

TEST_F(PrepareHealthTest, EveryRoadEndsAllGreen) {
  // First preparation: the script publishes the runtime.
  const auto componentStore = feed_.store(dir_.path() / "rc");
  EXPECT_TRUE(prepareAndInspect(componentStore, "2.8").logURL);
  EXPECT_FALSE(fs::exists(runtimeDir() / "steam-baseline.previous"));

  // A new DXVK release changes the fingerprint: the script runs again.
  feed_.publish("2.9");
  fs::remove(dir_.path() / "rc/component-lock.json");
  const auto updatedStore = feed_.store(dir_.path() / "rc");
  EXPECT_TRUE(prepareAndInspect(updatedStore, "2.9").logURL);
  EXPECT_NE(readFile(root() / "manifest.json").find("\"dxvkVersion\" : \"2.9\""), std::string::npos);
  EXPECT_FALSE(fs::exists(runtimeDir() / "steam-baseline.previous"));

  // Nothing changed: the runtime is reused, and neither the preparer nor the finishing
  // step rewrites anything.
  const auto manifestTime = fs::last_write_time(root() / "manifest.json");
  const std::string manifest = readFile(root() / "manifest.json");
  placements_ = 0;
  EXPECT_FALSE(prepareAndInspect(updatedStore, "2.9").logURL);
  EXPECT_EQ(readFile(root() / "manifest.json"), manifest);
  EXPECT_EQ(fs::last_write_time(root() / "manifest.json"), manifestTime);
  EXPECT_EQ(placements_, 0);
}
