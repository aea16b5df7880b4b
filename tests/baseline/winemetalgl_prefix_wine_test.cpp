// WineMetalGL's rows in a real copied prefix through Wine's own reg import and export:
// AppDefaults rows added and owned, a row the user set beforehand and a row the user
// changed left alone, owned rows taken back, a name the registry writer refuses never
// written; the bottle-wide value taken back only while it holds the system's value.
// Every change is read back with reg export.
#include <gtest/gtest.h>

#include "base/Json.h"
#include "base/Text.h"
#include "baseline/SteamBaselineRuntime.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/RuntimeLocator.h"
#include "core/WineBottleRuns.h"
#include "core/WineRegistryFile.h"
#include "graphics/installers/WineMetalGLPrefix.h"
#include "graphics/prefix/RegistryDefaults.h"
#include "support/TestSupport.h"
#include "support/WineMetalGLTree.h"
#include "support/WineTestKit.h"

namespace kelmar::graphics::installers {
namespace {

namespace fs = std::filesystem;
namespace Kit = kelmar::testing::WineTestKit;
namespace Prefix = WineMetalGLPrefix;
namespace Locator = WineMetalGLComponentLocator;
namespace Tree = kelmar::testing::WineMetalGLTree;
namespace WineRunner = core::WineRunner;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using plans::GraphicsBackend;
using plans::GraphicsBackendPlan;
using Names = Prefix::Names;

// One fixed moment for every apply, so the tests can compare the stored manifest and the global
// era for equality instead of allowing for the clock.
const Prefix::Date kApplyNow = *Json::parseISO8601("2026-12-10T12:00:00Z");

// Builds the plan of one game routed to WineMetalGL. The names are passed on in the case given, so
// "Alpha.exe" here coming back as "alpha.exe" shows that the lowercasing happens in the code under
// test.
GraphicsBackendPlan winemetalglRoutedPlan(std::uint64_t appID, std::vector<std::string> executables) {
  GraphicsBackendPlan plan;
  plan.steamAppID = appID;
  plan.analysis.api = plans::GraphicsAPIKind::openGL;
  plan.analysis.executableNames = executables;
  plan.recommendedBackend = GraphicsBackend::wineMetalGL;
  plan.wineMetalGLComponent = plans::GraphicsComponentSnapshot{true, "1.0", "/runtime/winemetalgl", {}};
  plan.wineMetalGLExecutables = executables;
  return plan;
}

class WineMetalGLRowsInPrefix : public ::testing::Test {
 protected:
  Kit::RunLogs wineLogs{kelmar::core::AppPaths::logsDir()};
  const std::string id = "winemetalgl-rows";
  fs::path prefix;
  core::RuntimeLocator locator{Kit::standInRuntimeRoot(), core::RuntimeManifest::runtime01()};
  TempDir temp;
  // Members are initialised in declaration order: this path needs temp, and runtime and copyRoot
  // need this path, so none of them may move above what it reads.
  fs::path runtimeRoot = temp / "steam-baseline";
  baseline::SteamBaselineRuntime runtime{runtimeRoot, runtimeRoot / "wine/bin/wine",
                                         runtimeRoot / "external/D3DMetal.framework/D3DMetal",
                                         runtimeRoot / "external/GStreamer.framework"};
  // SetUp builds the component here, and the first test compares the prefix's DLLs with these
  // files. The folder name is the version the plans carry.
  fs::path copyRoot = runtimeRoot / Locator::kSubpath / "1.0";

  void SetUp() override {
    ::setenv("WINEDEBUG", kelmar::testing::WineTestKit::kWineDebug, 1);
    // The registry calls take the id while the file checks take the path, so the path must be the
    // one the id resolves to.
    prefix = core::BottleManager::bottleURL(id);
    fs::create_directories(prefix.parent_path());
    Kit::copyTemplatePrefix(prefix);
    Tree::make(copyRoot);
  }
  // A wineserver still running would outlive the test and keep its hold on the prefix.
  void TearDown() override { Kit::stopServer(prefix); }

  // Lets wineserver write user.reg, which the wiring reads, then applies.
  std::optional<Names> apply(const std::vector<GraphicsBackendPlan>& plans) {
    Kit::stopServer(prefix);
    // No value and an empty set are different results: the tests compare with Names{}, so a
    // nullopt fails them.
    return Prefix::apply(&runtime, id, prefix, locator, plans, kApplyNow);
  }
  // Returns the opengl32 data as reg export writes it, quotes included: a row set to builtin reads
  // back as "\"builtin\"". A key without that value gives nullopt.
  std::optional<std::string> row(const std::string& keyPath) {
    auto values = prefix::RegistryDefaults::data(WineRunner::exportRegistryKey(keyPath, id, locator), keyPath);
    auto it = values.find("opengl32");
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> appRow(const std::string& executable) { return row(Prefix::appDefaultsKeyPath(executable)); }
  // Takes the data without quotes, unlike what row() returns. A failed ASSERT leaves only this
  // helper; the calling test runs on.
  void setRow(const std::string& keyPath, const std::string& data) {
    const std::string content = core::WineRegistryFile::content({{keyPath, {core::WineRegistryValue("opengl32", data)}}});
    ASSERT_EQ(WineRunner::importRegistryContent(content, id, locator), 0) << wineLogs;
  }
  // Loaded from disk on each call, so a check sees what the last apply saved.
  Prefix::Manifest manifest() const { return Prefix::loadManifest(Prefix::manifestURL(prefix)); }
};

TEST_F(WineMetalGLRowsInPrefix, RowsAddedOwnedAndTakenBackThroughWine) {
  setRow(Prefix::appDefaultsKeyPath("user.exe"), "builtin");  // the user's own row
  // "User.exe" must be matched with the row set above as "user.exe", as registry keys ignore case.
  // The "]" in the second name would close the key's header line in a .reg file.
  const std::vector<GraphicsBackendPlan> plans = {winemetalglRoutedPlan(1, {"Alpha.exe", "bad]name.exe"}), winemetalglRoutedPlan(2, {"Beta.exe"}),
                                                  winemetalglRoutedPlan(3, {"User.exe"})};

  // Four names go in and two come out: the refused name and the one with the user's row are not
  // owned.
  EXPECT_EQ(apply(plans), (Names{"alpha.exe", "beta.exe"}));
  EXPECT_EQ(manifest().executables, (std::vector<std::string>{"alpha.exe", "beta.exe"}));
  EXPECT_EQ(appRow("alpha.exe"), "\"native\"");
  EXPECT_EQ(appRow("beta.exe"), "\"native\"");
  EXPECT_EQ(appRow("user.exe"), "\"builtin\"");
  EXPECT_EQ(readFile(prefix / "drive_c/windows/system32/opengl32.dll"),
            readFile(copyRoot / "forwarder/x86_64-windows/opengl32.dll"));
  EXPECT_EQ(readFile(prefix / "drive_c/windows/syswow64/winemetalgl.dll"),
            readFile(copyRoot / "lib/wine/i386-windows/winemetalgl.dll"));
  // The file on disk is read next, so the server has to write its registry out first.
  Kit::stopServer(prefix);
  // Key paths in user.reg have doubled backslashes, so the four in this literal stand for two in
  // the file.
  EXPECT_EQ(Text::lowercased(readFile(prefix / "user.reg")).find("appdefaults\\\\bad"), std::string::npos);
  // User.exe alone has a builtin row in the way. Of the next two names, one holds native and the
  // other has no row yet.
  EXPECT_FALSE(Prefix::canApply({"User.exe"}, Prefix::userRegistry(prefix)));
  EXPECT_TRUE(Prefix::canApply({"Alpha.exe", "Gamma.exe"}, Prefix::userRegistry(prefix)));

  // A game prepared while Steam runs gets its row; the others stay as they are.
  const GraphicsBackendPlan gamma = winemetalglRoutedPlan(4, {"Gamma.exe"});
  // The live call gets the earlier plans too, and the manifest must end with all three names
  // owned.
  std::vector<GraphicsBackendPlan> more = plans;
  more.push_back(gamma);
  EXPECT_TRUE(Prefix::applyLive(gamma, more, &runtime, id, prefix, locator, kApplyNow));
  EXPECT_EQ(appRow("gamma.exe"), "\"native\"");
  EXPECT_EQ(manifest().ownedExecutables(), (Names{"alpha.exe", "beta.exe", "gamma.exe"}));

  // The user changes Beta's row; then no game is routed any longer.
  setRow(Prefix::appDefaultsKeyPath("beta.exe"), "builtin");
  // With no plans, the rows still holding native are deleted. Beta's differs from what was
  // written, so it stays.
  EXPECT_EQ(apply({}), Names{});
  EXPECT_EQ(appRow("alpha.exe"), std::nullopt);
  EXPECT_EQ(appRow("gamma.exe"), std::nullopt);
  EXPECT_EQ(appRow("beta.exe"), "\"builtin\"");
  EXPECT_EQ(appRow("user.exe"), "\"builtin\"");
  // Beta is dropped from the manifest as well, although its row is still there.
  EXPECT_EQ(manifest().executables, std::vector<std::string>{});
}

TEST_F(WineMetalGLRowsInPrefix, TheBottleWideValueIsTakenBackOnlyWhileItHoldsTheSystemsValue) {
  const std::string global(Prefix::kGlobalOverrideKeyPath);
  // The first field is the claim on the bottle-wide value; apply clears it and puts its own date
  // in the third.
  const Prefix::Manifest claimed{true, std::nullopt, std::nullopt};

  // Saving the claim by hand sets up the state without an earlier apply having made it.
  Prefix::save(claimed, Prefix::manifestURL(prefix));
  setRow(global, "native");
  EXPECT_EQ(apply({}), Names{});
  EXPECT_EQ(row(global), std::nullopt);
  EXPECT_EQ(manifest(), (Prefix::Manifest{false, std::nullopt, kApplyNow}));
  EXPECT_EQ(Prefix::globalEra(prefix), (Prefix::GlobalEra{Prefix::globalEraStart(), kApplyNow}));

  // Somebody else's value stays; only the claim goes.
  Prefix::save(claimed, Prefix::manifestURL(prefix));
  setRow(global, "builtin");
  EXPECT_EQ(apply({}), Names{});
  EXPECT_EQ(row(global), "\"builtin\"");
  EXPECT_EQ(manifest(), (Prefix::Manifest{false, std::nullopt, kApplyNow}));
}

}  // namespace
}  // namespace kelmar::graphics::installers
