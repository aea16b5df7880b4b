// DXVK DLLs set up and taken out again by Wine runs in a real prefix, with Wine's
// builtin DLL restorer, the overrides read back through Wine's own export. Any 64-bit
// PE files serve as the DXVK stand-ins; here Debian's msacm32.dll under the seven names.
#include <gtest/gtest.h>

#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/ManagedDXVK.h"
#include "core/RuntimeLocator.h"
#include "core/WineBottleRuns.h"
#include "core/WineRegistrySnapshot.h"
#include "graphics/prefix/WineBuiltinDLLRestorer.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace kelmar::graphics::prefix {
namespace {

namespace fs = std::filesystem;
namespace Kit = kelmar::testing::WineTestKit;
namespace WineRunner = core::WineRunner;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;

// The stand-in runtime, with a DXVK folder and a MoltenVK of the test's choosing.
class DXVKRuntime : public core::WineRuntimeLocating {
 public:
  core::RuntimeLocator wine{Kit::standInRuntimeRoot(), core::RuntimeManifest::runtime01()};
  // SetUp fills this list and a test may replace it between runs; dxvkDLLs() hands out a copy of
  // whatever it holds at that moment.
  std::vector<fs::path> dlls;
  fs::path fakeICD;

  fs::path wineBinary() const override { return wine.wineBinary(); }
  std::vector<fs::path> dxvkDLLs() const override { return dlls; }
  core::MoltenVKRuntime moltenVKRuntime() const override {
    // Both paths come from fakeICD: with <temp>/moltenvk/MoltenVK_icd.json the library is
    // <temp>/moltenvk/libMoltenVK.dylib. The fixture sets the path without creating either file.
    return {fakeICD.parent_path() / "libMoltenVK.dylib", fakeICD};
  }
  std::map<std::string, std::string> wineEnvironmentOverrides() const override {
    return wine.wineEnvironmentOverrides();
  }
  // A clone takes dlls and fakeICD as they are now, so later changes to the fixture's runtime do
  // not reach it.
  std::unique_ptr<core::WineRuntimeLocating> clone() const override { return std::make_unique<DXVKRuntime>(*this); }
};

class DXVKInBottle : public ::testing::Test {
 protected:
  Kit::RunLogs wineLogs{kelmar::core::AppPaths::logsDir()};
  TempDir temp;
  const std::string id = "dxvk-test";
  fs::path prefix;
  fs::path system32;
  DXVKRuntime runtime;
  std::string standIn;
  fs::path builtins;

  void SetUp() override {
    ::setenv("WINEDEBUG", kelmar::testing::WineTestKit::kWineDebug, 1);
    // run() passes the id and no path, so the template has to be copied to the very folder
    // BottleManager derives from that id.
    prefix = core::BottleManager::bottleURL(id);
    fs::create_directories(prefix.parent_path());
    Kit::copyTemplatePrefix(prefix);
    system32 = WineRunner::dxvkSystemFolder(prefix);
    // Two parents up from <root>/bin/wine is <root>, and Wine's 64-bit builtins are looked for
    // below it.
    builtins = runtime.wineBinary().parent_path().parent_path() / "lib/wine/x86_64-windows";
    standIn = readFile(builtins / "msacm32.dll");
    const fs::path x64 = temp / "dxvk" / "x64";
    fs::create_directories(x64);
    for (auto name : WineRunner::managedDXVKDLLNames) {
      fs::copy_file(builtins / "msacm32.dll", x64 / std::string(name));
      runtime.dlls.push_back(x64 / std::string(name));
    }
    runtime.fakeICD = temp / "moltenvk" / "MoltenVK_icd.json";
    WineBuiltinDLLRestorer::installForWineRunner();
  }
  void TearDown() override {
    // The server of this prefix is stopped first, then the restorer, which is set for the whole
    // process, is cleared so that later tests do not inherit it.
    Kit::stopServer(prefix);
    WineRunner::setBuiltinDLLRestorer(nullptr);
  }

  // The command does nothing but exit with 0; what is tested is the work WineRunner does on the
  // prefix around it.
  int run(bool useDXVK) {
    return WineRunner::run(id, {"cmd", "/c", "exit", "0"}, runtime, useDXVK, WineRunner::CommandPurpose::standard);
  }
  // The bottle's DllOverrides rows for the seven DXVK names.
  std::map<std::string, std::string> dxvkOverrides() {
    const auto text = WineRunner::exportRegistryKey(std::string(WineRunner::dllOverridesKeyPath), id, runtime);
    std::map<std::string, std::string> rows;
    // A failed export and a key without DXVK rows both give an empty map.
    if (!text) return rows;
    auto parsed = core::WineRegistrySnapshot::parse(*text);
    for (const auto& line : parsed["hkey_current_user\\software\\wine\\dlloverrides"]) {
      auto value = core::WineRegistrySnapshot::valueOfLine(line);
      if (!value) continue;
      for (auto name : WineRunner::managedDXVKOverrideNames) {
        // The data is stored with its registry quotes, which is why the tests compare against
        // "\"native,builtin\"".
        if (value->first == name) rows[value->first] = value->second;
      }
    }
    return rows;
  }
};

// The three runs share one prefix, and each starts from what the run before left, so their order
// matters.
TEST_F(DXVKInBottle, InstallNarrowAndRemove) {
  ASSERT_EQ(run(true), 0);
  for (auto name : WineRunner::managedDXVKDLLNames) EXPECT_EQ(readFile(system32 / std::string(name)), standIn) << name;
  // The raw text is compared, which also fixes the byte order of the names: '.' sorts before '_',
  // and '_' before 'c'.
  EXPECT_EQ(readFile(WineRunner::managedDXVKManifestURL(system32)),
            R"(["d3d10.dll","d3d10_1.dll","d3d10core.dll","d3d11.dll","d3d8.dll","d3d9.dll","dxgi.dll"])");
  auto rows = dxvkOverrides();
  EXPECT_EQ(rows.size(), 7u);
  for (const auto& [name, data] : rows) EXPECT_EQ(data, "\"native,builtin\"") << name;

  // Fewer DLLs: Wine's own come back for the others, d3d9 with its wined3d.
  runtime.dlls = {temp / "dxvk" / "x64" / "d3d11.dll", temp / "dxvk" / "x64" / "dxgi.dll"};
  ASSERT_EQ(run(true), 0);
  EXPECT_EQ(readFile(system32 / "d3d9.dll"), readFile(builtins / "d3d9.dll"));
  EXPECT_EQ(readFile(system32 / "d3d10.dll"), readFile(builtins / "d3d10.dll"));
  EXPECT_EQ(readFile(system32 / "d3d11.dll"), standIn);
  EXPECT_EQ(readFile(WineRunner::managedDXVKManifestURL(system32)), R"(["d3d11.dll","dxgi.dll"])");
  rows = dxvkOverrides();
  // Comparing the whole map also shows that the five other rows are gone.
  EXPECT_EQ(rows,
            (std::map<std::string, std::string>{{"d3d11", "\"native,builtin\""}, {"dxgi", "\"native,builtin\""}}));

  // Without DXVK: rows and DLLs gone, and the prefix update puts Wine's DLLs back.
  ASSERT_EQ(run(false), 0);
  EXPECT_TRUE(dxvkOverrides().empty());
  EXPECT_FALSE(fs::exists(WineRunner::managedDXVKManifestURL(system32)));
  for (const std::string name : {"d3d11.dll", "dxgi.dll"}) {
    ASSERT_TRUE(fs::exists(system32 / name)) << name;
    EXPECT_NE(readFile(system32 / name), standIn) << name;
  }
  // rfind with position 0 is a starts-with test. The iterator is not recursive, so this covers
  // leftovers in the top folder of the prefix.
  EXPECT_TRUE(std::none_of(fs::directory_iterator(prefix), fs::directory_iterator(), [](const fs::directory_entry& e) {
    return e.path().filename().string().rfind(".kelmar-", 0) == 0;
  }));
}

}  // namespace
}  // namespace kelmar::graphics::prefix
