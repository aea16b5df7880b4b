// The in-session WebView2 host preparer over a copy of the template prefix with
// Debian's Wine: a game whose plan needs WebView2 gets its host's compositing row in the
// bottle's registry at once, through Wine's own registry tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/compatibility/WebView2HostPreparer.h"
#include "core/BottleManager.h"
#include "core/RuntimeLocator.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"
#include "webview2/WebView2CompositingPolicy.h"

namespace kelmar::app::compatibility {
namespace {

namespace fs = std::filesystem;
namespace Kit = kelmar::testing::WineTestKit;
using Plan = graphics::plans::GraphicsBackendPlan;

// Takes one game through the preparer and checks the compositing policy's answer for its host
// before and after. The plan gets evidence of an x64 host, which makes WebView2 required; the same
// facts are then used for both checks, so only the prefix can change the answer. The Wine server
// is stopped at the end.
TEST(WebView2HostPreparerWine, WritesTheGamesHostRowInSession) {
  ::setenv("WINEDEBUG", kelmar::testing::WineTestKit::kWineDebug, 1);
  const std::string id = "webview2-host-preparer";
  const fs::path prefix = core::BottleManager::bottleURL(id);
  fs::create_directories(prefix.parent_path());
  Kit::copyTemplatePrefix(prefix);

  Plan plan;
  plan.steamAppID = 1091500;
  plan.gameName = "Host Game";
  webview2::WebView2HostEvidence host;
  host.marker = webview2::WebView2HostEvidence::Marker::extensionManager;
  host.distributionMode = "evergreen";
  host.hostingMode = "windowed";
  host.hostExecutable = "Launcher/GameHost.exe";
  host.hostIsX64 = true;
  plan.analysis.webView2Host = host;
  ASSERT_TRUE(plan.webView2Requirement().isRequired()) << "the plan needs WebView2";
  const webview2::WebView2CompositingPolicy::PlanFacts facts{plan.steamAppID, plan.webView2Requirement(),
                                                             host.hostExecutable};
  // Rules out a template prefix that already holds the row, which would make the check after the
  // preparer pass for nothing.
  EXPECT_FALSE(webview2::WebView2CompositingPolicy::hostConfigured(facts, prefix));

  CompatibilityRecoveryPreparers::Context context;
  context.mayPrepare = [] { return true; };
  context.runtime = [] {
    return std::optional(baseline::SteamBaselineRuntime("/runtime", Kit::wineBinary(), "/runtime/d3dmetal", "/runtime/gst"));
  };
  context.wineRuntime = [](const baseline::SteamBaselineRuntime&) -> std::unique_ptr<core::WineRuntimeLocating> {
    return std::make_unique<core::RuntimeLocator>(Kit::standInRuntimeRoot(), core::RuntimeManifest::runtime01());
  };
  context.bottle = id;
  const auto preparer = makeWebView2HostPreparer(prefix, context);
  // Starts before the call so that a failure can show the last line; the empty case is handled
  // apart because there is no last line to take then.
  kelmar::testing::LogLines log;
  EXPECT_TRUE(preparer(plan, {})) << (log.lines().empty() ? std::string("no log") : log.lines().back());
  EXPECT_TRUE(webview2::WebView2CompositingPolicy::hostConfigured(facts, prefix));
  // Reached even when the expectations above fail, since EXPECT does not leave the body; there is
  // no fixture here to stop the server in TearDown.
  Kit::stopServer(prefix);
}

}  // namespace
}  // namespace kelmar::app::compatibility
