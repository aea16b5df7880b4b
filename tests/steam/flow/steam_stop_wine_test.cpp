// The stop's end of the Wine session ("wineboot -k") may outlive its limit while the
// clean-up after it still ends every process of the bottle: the stop then succeeds and
// says so in an info line, not as a failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LogLines.h"
#include "TestSupport.h"
#include "WineTestKit.h"
#include "core/AppPaths.h"
#include "core/RuntimeLocator.h"
#include "core/RuntimeManifest.h"
#include "core/WineRunner.h"
#include "host/Preset.h"
#include "steam/flow/GameLauncher.h"

namespace {

namespace fs = std::filesystem;
namespace core = kelmar::core;
namespace steam = kelmar::steam;
using kelmar::testing::TempDir;

// A Wine whose every command hangs, as a wineboot -k that waits on a program that
// never answers.
class HangingWine : public core::WineRuntimeLocating {
 public:
  explicit HangingWine(fs::path binary) : binary_(std::move(binary)) {}
  fs::path wineBinary() const override { return binary_; }
  std::vector<fs::path> dxvkDLLs() const override { return {}; }
  core::MoltenVKRuntime moltenVKRuntime() const override { return {}; }
  std::map<std::string, std::string> wineEnvironmentOverrides() const override { return {}; }
  std::unique_ptr<core::WineRuntimeLocating> clone() const override { return std::make_unique<HangingWine>(*this); }

 private:
  fs::path binary_;
};

TEST(SteamStop, ASessionEndThatTimedOutIsNoFailureWhenTheCleanUpLeftNothing) {
  TempDir temp;
  const fs::path wine = temp / "bin/wine";
  kelmar::testing::writeFile(wine, "#!/bin/sh\nsleep 60\n");
  fs::permissions(wine, fs::perms::owner_all);
  const core::WineRunner::ScopedTimeLimit limit(core::WineRunner::RunKind::serverStop, 1);
  kelmar::testing::LogLines log;
  // A sound bottle, which the stop ends the session of.
  const fs::path bottle = core::AppPaths::bottlesDir() / kelmar::host::Preset::steamGateway().id;
  kelmar::testing::WineTestKit::copyTemplatePrefix(bottle);

  steam::GameLauncher::StopOptions options;
  options.preset = kelmar::host::Preset::steamGateway();
  options.runtimeDir = core::AppPaths::runtimeDir();
  options.manifest = core::RuntimeManifest::runtime01();
  options.runtimeLocator = std::make_shared<HangingWine>(wine);
  EXPECT_EQ(steam::GameLauncher::stop(options), -1) << "the session end timed out";
  EXPECT_FALSE(log.contains("Stop Steam failed")) << "a time-out the clean-up made good is no failure";
  EXPECT_TRUE(log.has("Stop Steam: wineboot -k did not finish within 1 seconds; processes ended by the clean-up"));
}

}  // namespace
