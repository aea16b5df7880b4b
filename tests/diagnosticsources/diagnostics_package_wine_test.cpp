// A package from a real Wine prefix and the stand-in runtime: what the runtime's wine
// prints for --version, its manifest copied redacted, and a confirmed DXMT route told
// applied through the prefix's own drive mappings.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "WineTestKit.h"
#include "base/AtomicFile.h"
#include "base/Json.h"
#include "diagnosticsources/DiagnosticsPackageBuilder.h"
#include "launch/GraphicsRoutePublisher.h"

namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder {
namespace {

namespace fs = std::filesystem;
namespace Kit = kelmar::testing::WineTestKit;
namespace Routing = launch::GraphicsRoutePublisher;
using kelmar::testing::TempDir;
using kelmar::testing::readFile;
using nlohmann::json;

// Runs the whole package creation and judges it only by the files it leaves in the package folder.
// All stores and outputs lie under the temporary folder; the runtime is the one the test kit
// supplies.
TEST(DiagnosticsPackageWine, RuntimeVersionManifestAndRoutesOfARealPrefix) {
  const TempDir temp;
  const fs::path prefix = temp / "prefix";
  testing::WineTestKit::copyTemplatePrefix(prefix);
  // The folder really exists in the prefix, because the route below names it as a Windows path and
  // the app as a host path; only the prefix's drive mapping shows that both are the same place.
  const fs::path game = prefix / "drive_c/Program Files (x86)/Steam/steamapps/common/Routed";
  fs::create_directories(game);

  // Three steps up from the binary: for root/a/bin/wine they give root/a/bin, root/a and then
  // root.
  const fs::path root = testing::WineTestKit::wineBinary().parent_path().parent_path().parent_path();
  DiagnosticsPackageInputs inputs;
  inputs.steamBaselineRuntime.emplace(root, testing::WineTestKit::wineBinary(), root / "external/D3DMetal.framework/D3DMetal",
                                      root / "external/GStreamer.framework");
  inputs.locations.sources.kelmarLogsDir = temp / "logs";
  inputs.locations.sources.steamPrefixURL = prefix;
  inputs.locations.outputRootURL = temp / "packages";
  inputs.locations.routesStoreURL = temp / "graphics-routes.json";
  inputs.locations.backendPlansURL = temp / "backend-plans.json";
  inputs.locations.componentLockURL = temp / "lock.json";
  inputs.steamStateLabel = "Stopped";
  inputs.now = std::chrono::system_clock::now();
  inputs.redactor = diagnostics::DiagnosticsRedactor::forCurrentUser();

  auto state = launch::GraphicsRoutePublisher::State::of(launch::GraphicsRoutePublisher::bottlePath(prefix));
  // Ties app 620 to its host folder. Without this entry the confirmed route would have no app
  // number to be reported under.
  state.directories = launch::GraphicsRoutePublisher::Directories::make({{620, game.string()}}, {}, std::nullopt, {}, {});
  state.confirmed = std::vector<launch::GraphicsRoutePublisher::Route>{{"C:\\Program Files (x86)\\Steam\\steamapps\\common\\Routed", "dxmt"}};
  launch::GraphicsRoutePublisher::saveState(state, inputs.locations.routesStoreURL);

  DiagnosticsPackageServices services;
  // An empty optional means that no process listing was available, so the package must be created
  // without one.
  services.processSnapshot = [] { return std::optional<steam::SteamProcessSnapshot>(); };
  services.recipeEnvironment = [] { return std::string("prod"); };
  // Captures the temporary folder by reference, so the services must not be used after it is gone.
  services.recipeStore = [&] { return recipes::CompatibilityRecipeCatalogStore(temp / "recipes"); };
  services.recipeVerifier = [] { return recipes::CompatibilityRecipeCatalogVerifier{"prod", {}}; };
  const auto result = create(inputs, services);

  const json runtime = Json::parse(readFile(result.packageURL / "runtime.json"));
  ASSERT_TRUE(runtime.contains("wineVersion")) << runtime.dump(2);
  // rfind with position 0 tests for a prefix; the version after it is left open, so the test does
  // not depend on one Wine release.
  EXPECT_EQ(runtime.at("wineVersion").get<std::string>().rfind("wine-", 0), 0u) << runtime.at("wineVersion");
  EXPECT_EQ(runtime.at("steamBaselineReady"), json(true));
  // The expectation is read from the runtime itself, so the test holds with or without a manifest.
  // The redacted copy must exist in exactly the same case.
  EXPECT_EQ(runtime.at("runtimeManifestPresent"), json(fs::exists(root / "manifest.json")));
  EXPECT_EQ(fs::exists(result.packageURL / "runtime/runtime-manifest.redacted.json"), fs::exists(root / "manifest.json"));
  EXPECT_TRUE(runtime.at("directXRedist").contains("system32"));

  const json routes = Json::parse(readFile(result.packageURL / "graphics-managed.json")).at("routes");
  EXPECT_EQ(routes.at("state"), json("confirmed"));
  // 620 listed here and missing from the unapplied list together show that the Windows path was
  // resolved to the app's folder.
  EXPECT_EQ(routes.at("dxmtAppIDs"), json::array({620}));
  EXPECT_EQ(routes.at("unappliedAppIDs"), json::array());
}

}  // namespace
}  // namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder
