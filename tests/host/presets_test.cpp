/*
 * Checks the built-in presets, their JSON form and the engine that applies a preset to a bottle. A
 * preset is a plain value that is compared field for field, which is what the JSON round trips
 * rely on. The engine finds a bottle by its identifier, so its tests first create one through
 * BottleManager and then read the environment file that apply leaves in the bottle's folder.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "base/Json.h"
#include "core/BottleManager.h"
#include "host/Preset.h"
#include "host/PresetEngine.h"

namespace host = kelmar::host;
namespace core = kelmar::core;

TEST(Presets, TheTwoBuiltInPresets) {
  const auto& steam = host::Preset::steamGateway();
  const auto& olden = host::Preset::oldenEra();
  EXPECT_EQ(steam.id, "steam");
  EXPECT_EQ(steam.displayName, "Windows Steam");
  EXPECT_EQ(steam.steamAppID, 0u);
  EXPECT_EQ(olden.id, "olden-era");
  EXPECT_EQ(olden.displayName, "Heroes of Might and Magic: Olden Era");
  EXPECT_EQ(olden.steamAppID, 3105440u);
  for (const auto* preset : {&steam, &olden}) {
    EXPECT_TRUE(preset->wineEnv.empty());
    EXPECT_TRUE(preset->launchArgs.empty());
    EXPECT_FALSE(preset->lastTestedDate);
    EXPECT_FALSE(preset->knownIssuesURL);
  }
  EXPECT_NE(steam, olden);
  host::Preset copy = steam;
  EXPECT_EQ(copy, steam);
}

TEST(Presets, JSONLeavesOutAbsentOptionalsAndReadsBackEqual) {
  const nlohmann::json encoded = host::Preset::oldenEra();
  EXPECT_FALSE(encoded.contains("lastTestedDate"));
  EXPECT_FALSE(encoded.contains("knownIssuesURL"));
  for (const char* key : {"id", "displayName", "steamAppID", "wineEnv", "launchArgs", "testedHardware"})
    EXPECT_TRUE(encoded.contains(key)) << key;
  EXPECT_EQ(encoded.get<host::Preset>(), host::Preset::oldenEra());

  // Fills the fields the built-in presets leave empty, so that a member lost in either direction
  // of the conversion shows up in the comparison. The date is a whole number of seconds and so
  // does not depend on how fractions are stored.
  host::Preset full = host::Preset::steamGateway();
  full.wineEnv = {{"WINEDEBUG", "-all"}};
  full.launchArgs = {"-silent"};
  full.lastTestedDate = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  full.knownIssuesURL = "https://example.invalid/issues";
  EXPECT_EQ(nlohmann::json(full).get<host::Preset>(), full);

  // Absent optionals are accepted, but "launchArgs" must be present even when it is empty, as it
  // is in this preset.
  nlohmann::json missing = encoded;
  missing.erase("launchArgs");
  EXPECT_THROW(missing.get<host::Preset>(), kelmar::Json::DecodingError);
}

TEST(PresetEngine, FindsTheBottleOrReportsItMissingByName) {
  // The inner handler checks the text and throws the error on, so that EXPECT_THROW still sees its
  // type. If nothing is thrown, the outer check fails, so the text check cannot be skipped
  // unnoticed.
  EXPECT_THROW(
      {
        try {
          host::PresetEngine::requireBottleURL("steam");
        } catch (const host::PresetEngineError& e) {
          EXPECT_EQ(e.description(), "Bottle not found: \"steam\"");
          throw;
        }
      },
      host::PresetEngineError);
  // An identifier the bottle layer refuses passes through as its own error.
  EXPECT_THROW(host::PresetEngine::requireBottleURL("../x"), core::BottleError);

  const auto created = core::BottleManager::create("steam");
  EXPECT_EQ(host::PresetEngine::requireBottleURL("steam"), created);
}

TEST(PresetEngine, WritesTheWineEnvironmentSortedAndWhole) {
  const auto bottle = core::BottleManager::create("steam");
  host::Preset preset = host::Preset::steamGateway();
  // The variables are given as B, A, while the file must hold A before B.
  preset.wineEnv = {{"B", "2"}, {"A", "1"}};
  host::PresetEngine::apply(preset, "steam");
  const auto text = kelmar::testing::readFile(bottle / ".kelmar-env.json");
  EXPECT_LT(text.find("\"A\""), text.find("\"B\""));
  EXPECT_NE(text.find('\n'), std::string::npos) << "indented";
  // A second apply replaces the file and does not merge into it: a preset without variables leaves
  // "{}", and A and B are gone.
  host::PresetEngine::apply(host::Preset::steamGateway(), "steam");
  EXPECT_EQ(kelmar::testing::readFile(bottle / ".kelmar-env.json"), "{}");
}
