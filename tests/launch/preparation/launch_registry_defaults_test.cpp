// The four launch registry defaults: the key, value and data each adds, over a
// stand-in registry whose exports and imports are counted.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/Text.h"
#include "graphics/prefix/RegistryDefaults.h"
#include "launch/preparation/LaunchRegistryDefaults.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace launch = kelmar::launch;
using kelmar::graphics::prefix::RegistryDefaults::data;

// One live key: what `reg export` prints for it and an import that takes its values.
struct LaunchDefaultsRegistry {
  // The importer reads back only values found under this key, while the exporter prints whatever
  // path it is handed.
  std::string key;
  std::map<std::string, std::string> live;  // lower-cased name -> raw data
  int exports = 0;
  std::vector<std::string> imports;

  // The callable captures this, so the registry must outlive it and stay where it is. It never
  // answers nullopt: with live empty it still prints the header and the bracketed key line, which
  // stands for a key without values.
  launch::LaunchWineAdapters::Export exporter() {
    return [this](const std::string& keyPath) -> std::optional<std::string> {
      ++exports;
      std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[" + keyPath + "]\r\n";
      for (const auto& [name, value] : live) {
        std::string escaped;
        // Names in .reg text have their backslashes doubled, so C:\a\nw.exe is printed as
        // C:\\a\\nw.exe. The data is printed as stored, since live keeps it raw with its quotes.
        for (char c : name) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        text += "\"" + escaped + "\"=" + value + "\r\n";
      }
      return text;
    };
  }
  // An import is recorded whole before its values are merged into live, so imports counts the
  // calls while live shows the combined result. A later export would print the merged values.
  launch::LaunchWineAdapters::Importer importer() {
    return [this](const std::string& content) {
      imports.push_back(content);
      for (const auto& [name, value] : data(content, key)) live[name] = value;
      return 0;
    };
  }
};

class LaunchRegistryDefaults : public ::testing::Test {
 protected:
  kelmar::testing::TempDir temp;
  // Built from temp, so it has to be declared after it: members are initialised in declaration
  // order.
  fs::path bottle = temp / "bottle";
  // The hive starts with a Wine key that holds no values, so no default is already set there and a
  // test that wants one has to overwrite the file.
  void SetUp() override {
    kelmar::testing::writeFile(bottle / "user.reg", "WINE REGISTRY Version 2\n\n[Software\\\\Wine] 1702300000\n");
  }
};

TEST_F(LaunchRegistryDefaults, EachAddsItsOneValueAsAString) {
  struct Case {
    std::string key;
    std::string name;
    std::string exportedData;
    // One signature for unrelated types, so that a single loop can run them. Each lambda also
    // fixes the last argument to false.
    std::function<bool(const fs::path&, const launch::LaunchWineAdapters::Export&,
                       const launch::LaunchWineAdapters::Importer&)>
        ensure;
  };
  const std::vector<Case> cases = {
      {"HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver", "EmulateModeset", "\"y\"",
       [](auto& b, auto& e, auto& i) { return launch::DisplayModeEmulation::ensure(b, e, i, false); }},
      // An empty string disables the DLL; a deletion would leave Wine's default.
      {"HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\DXSETUP.exe\\DllOverrides", "mscoree", "\"\"",
       [](auto& b, auto& e, auto& i) { return launch::DirectXSetupMscoreeOverride::ensure(b, e, i, false); }},
      {"HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides", "concrt140", "\"native,builtin\"",
       [](auto& b, auto& e, auto& i) { return launch::Concrt140NativeFirst::ensure(b, e, i, false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only key is given; the other members keep their defaults. A fresh registry per case keeps
    // the import count from adding up across cases.
    LaunchDefaultsRegistry registry{c.key};
    EXPECT_TRUE(c.ensure(bottle, registry.exporter(), registry.importer()));
    ASSERT_EQ(registry.imports.size(), 1u);
    // The closing bracket is part of the search, so a longer key that merely starts with this one
    // does not match.
    EXPECT_NE(registry.imports.front().find("[" + c.key + "]"), std::string::npos) << registry.imports.front();
    // A missing name yields an empty string from operator[], and so fails as a mismatch. The
    // expected data includes its quotes, which keeps mscoree's present but empty value (two quote
    // characters) distinct from no value at all.
    EXPECT_EQ(registry.live[kelmar::Text::lowercased(c.name)], c.exportedData);
  }
}

TEST_F(LaunchRegistryDefaults, AValueTheHiveHoldsWithOtherDataIsLeftAlone) {
  // Replaces the hive from SetUp with one that already says "n" where the default would write "y".
  kelmar::testing::writeFile(bottle / "user.reg",
                             "WINE REGISTRY Version 2\n\n[Software\\\\Wine\\\\X11 Driver] 1702300000\n"
                             "\"EmulateModeset\"=\"n\"\n");
  LaunchDefaultsRegistry registry{std::string(launch::DisplayModeEmulation::kKeyPath)};
  EXPECT_FALSE(launch::DisplayModeEmulation::ensure(bottle, registry.exporter(), registry.importer(), false));
  // No export either: the hive file alone settles the answer, before the registry is asked.
  EXPECT_EQ(registry.exports, 0);
  EXPECT_TRUE(registry.imports.empty());
}

TEST_F(LaunchRegistryDefaults, NWJSGpuPreferenceOnePairPerExecutableOrNothingAtAll) {
  LaunchDefaultsRegistry registry{std::string(launch::NWJSGpuPreference::kKeyPath)};
  // The first call is handed an empty list, the second looks for executables in a bottle that has
  // no managed folder. Both must return false without touching the registry.
  EXPECT_FALSE(launch::NWJSGpuPreference::ensure({}, bottle, registry.exporter(), registry.importer(), false));
  EXPECT_FALSE(launch::NWJSGpuPreference::ensure(bottle, registry.exporter(), registry.importer(), false));
  EXPECT_EQ(registry.exports, 0);
  EXPECT_TRUE(registry.imports.empty());

  const std::vector<std::string> executables = {"C:\\kelmar-managed-nwjs\\a\\nw.exe", "C:\\kelmar-managed-nwjs\\b\\nw.exe"};
  EXPECT_TRUE(launch::NWJSGpuPreference::ensure(executables, bottle, registry.exporter(), registry.importer(), false));
  // Two executables still make one import, so the pairs travel together.
  ASSERT_EQ(registry.imports.size(), 1u);
  for (const auto& executable : executables)
    EXPECT_EQ(registry.live[kelmar::Text::lowercased(executable)], "\"GpuPreference=2;\"") << registry.imports.front();
}

TEST_F(LaunchRegistryDefaults, NWJSGpuPreferenceSkipsFoldersItCannotNameAndKeepsTheRest) {
  namespace Profile = kelmar::nwjs::NWJSRuntimeProfile;
  const std::string exe = Profile::policy(Profile::PolicyID::current()).executableName;
  const fs::path root = Profile::Layout{bottle}.rootURL();
  // A staging folder a killed install left, and folder names the registry cannot hold.
  for (const std::string name : {"nwjs-good", ".staging-1", "line\nbreak", "not\xffutf8"}) {
    // Every folder gets the executable, so only its name can be the reason it is skipped.
    kelmar::testing::writeFile(root / name / exe, "MZ");
  }
  const auto executables = launch::NWJSGpuPreference::executables(bottle);
  // Stops the test here when the list is empty, as front() below needs an element.
  ASSERT_EQ(executables.size(), 1u);
  EXPECT_EQ(executables.front(), Profile::guestPath(root / "nwjs-good" / exe, bottle));

  LaunchDefaultsRegistry registry{std::string(launch::NWJSGpuPreference::kKeyPath)};
  EXPECT_TRUE(launch::NWJSGpuPreference::ensure(bottle, registry.exporter(), registry.importer(), false));
  // The unusable names do not block the import for the good folder.
  EXPECT_EQ(registry.imports.size(), 1u);
}

}  // namespace
