// The compositing and version rows in a copy of the template prefix with Debian's Wine,
// on the test display. The real runtime cannot be installed here (its installer comes
// from the vendor's feed and needs a 32-bit updater), so the test plants what the
// status reads: the client registration's `pv` under Wow6432Node, imported by
// `reg import`, and a stand-in msedgewebview2.exe in the default program folder.
#include <gtest/gtest.h>

#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/RuntimeLocator.h"
#include "core/WineBottleRuns.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"
#include "webview2/WebView2CompositingPolicy.h"
#include "webview2/WebView2RuntimeStatus.h"

namespace {

namespace fs = std::filesystem;
namespace Kit = kelmar::testing::WineTestKit;
namespace Policy = kelmar::webview2::WebView2CompositingPolicy;
using namespace kelmar;
using kelmar::webview2::WebView2Requirement;
using kelmar::webview2::WebView2RuntimeStatus;

constexpr const char* kVersion = "120.0.2210.91";

class WebView2CompositingPolicyWine : public ::testing::Test {
 protected:
  Kit::RunLogs wineLogs{kelmar::core::AppPaths::logsDir()};
  const std::string id = "steam";
  fs::path prefix;
  core::RuntimeLocator runtime{Kit::standInRuntimeRoot(), core::RuntimeManifest::runtime01()};
  int wineRuns = 0;

  void SetUp() override {
    ::setenv("WINEDEBUG", kelmar::testing::WineTestKit::kWineDebug, 1);
    prefix = core::BottleManager::bottleURL(id);
    fs::create_directories(prefix.parent_path());
    Kit::copyTemplatePrefix(prefix);
  }
  void TearDown() override { Kit::stopServer(prefix); }

  static Policy::PlanFacts plan(std::uint64_t appID, bool required) {
    Policy::PlanFacts facts;
    facts.steamAppID = appID;
    facts.requirement = required ? WebView2Requirement::required(WebView2Requirement::Source::detected)
                                 : WebView2Requirement::notRequired();
    facts.hostExecutable = "Launcher/GameHost.exe";
    return facts;
  }

  // The rows as Wine holds them now, read through a real export.
  std::map<std::string, std::string> liveRows() { return Policy::liveValues(exporter()); }
  std::optional<std::string> liveVersion() { return Policy::liveVersion(exporter()); }

  // The Wine layer's own export and import, counted.
  Policy::Export exporter() {
    return [this](const std::string& key) {
      ++wineRuns;
      return core::WineRunner::exportRegistryKey(key, id, runtime);
    };
  }
  Policy::Importer importer() {
    return [this](const std::string& content) {
      ++wineRuns;
      return core::WineRunner::importRegistryContent(content, id, runtime);
    };
  }

  void plantRuntime() {
    const std::string registration =
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Microsoft\\EdgeUpdate\\Clients\\"
        "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}]\n\"pv\"=\"" + std::string(kVersion) + "\"\n\"name\"=\"Microsoft Edge WebView2 Runtime\"\n";
    ASSERT_EQ(core::WineRunner::importRegistryContent(registration, id, runtime), 0) << wineLogs;
    const fs::path folder = kelmar::webview2::defaultWebView2ApplicationDirectory(prefix) / kVersion;
    fs::create_directories(folder);
    fs::copy_file(Kit::windowsFixtureDir("x86_64") / "console-check.exe", folder / "msedgewebview2.exe");
    Kit::stopServer(prefix);  // the status reads system.reg, which the server writes on exit
  }
};

TEST_F(WebView2CompositingPolicyWine, RowsFollowTheRuntimeAndThePlans) {
  const std::vector<std::uint64_t> inventory{10, 20};
  const std::vector<Policy::PlanFacts> plans{plan(10, true), plan(20, false)};

  // Without the runtime nothing is added.
  ASSERT_EQ(WebView2RuntimeStatus::detect(prefix), WebView2RuntimeStatus::missing());
  Policy::apply(id, prefix, inventory, plans, runtime);
  EXPECT_TRUE(liveRows().empty());
  EXPECT_FALSE(liveVersion());
  EXPECT_TRUE(Policy::loadManifest(Policy::manifestURL(prefix)).hosts.empty());

  plantRuntime();
  ASSERT_TRUE(WebView2RuntimeStatus::detect(prefix).isInstalled()) << WebView2RuntimeStatus::detect(prefix).summary();

  // The rows are added, owned and read back live.
  Policy::apply(id, prefix, inventory, plans, runtime);
  EXPECT_EQ(liveRows(), (std::map<std::string, std::string>{{"gamehost.exe", "\"--disable-gpu-compositing\""}}));
  EXPECT_EQ(liveVersion(), "\"win7\"");
  const auto manifest = Policy::loadManifest(Policy::manifestURL(prefix));
  EXPECT_EQ(manifest.hosts, (std::vector<Policy::Host>{{10, "GameHost.exe"}}));
  EXPECT_EQ(manifest.ownsVersion, true);

  // Once the server has written the files, a second run finds everything there and
  // starts no Wine process; the file-based queries agree.
  Kit::stopServer(prefix);
  wineRuns = 0;
  EXPECT_TRUE(Policy::reconcile(prefix, inventory, plans, true, exporter(), importer(), false).empty());
  EXPECT_EQ(wineRuns, 0);
  EXPECT_TRUE(Policy::hostConfigured(plan(10, true), prefix));
  EXPECT_TRUE(Policy::versionConfirmed(prefix));
  EXPECT_EQ(Policy::configured(prefix).confirmed, std::vector<std::string>{"GameHost.exe"});

  // In session mode nothing is taken back ...
  const std::vector<Policy::PlanFacts> noLongerRequired{plan(10, false), plan(20, false)};
  Policy::reconcile(prefix, inventory, noLongerRequired, true, exporter(), importer(), true);
  EXPECT_EQ(liveRows().size(), 1u);
  // ... outside it the system's own rows go, and the manifest with them.
  Policy::apply(id, prefix, inventory, noLongerRequired, runtime);
  EXPECT_TRUE(liveRows().empty());
  EXPECT_FALSE(liveVersion());
  const auto after = Policy::loadManifest(Policy::manifestURL(prefix));
  EXPECT_TRUE(after.hosts.empty());
  EXPECT_NE(after.ownsVersion, std::optional<bool>(true));
  Kit::stopServer(prefix);
  EXPECT_FALSE(Policy::hostConfigured(plan(10, true), prefix));
}

}  // namespace
