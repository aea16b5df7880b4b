// The Direct3D 12 on 7 guard's full road under Debian's Wine, in a copied prefix: the
// service (activated against a runtime tree whose two kernelbase.dll carry the marker)
// answers the fixture copy of the wrapper, which was built with the digest of the
// fixture library the game ships; the wrapper adds the override, its receipt makes the
// manifest entry owned; after the library is replaced, the reconcile's clean-up run
// removes the value and the entry.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "async/MainThread.h"
#include "base/Sha256.h"
#include "base/Text.h"
#include "core/BottleManager.h"
#include "core/WineBottleRuns.h"
#include "launch/D3D12On7Guard.h"
#include "launch/D3D12On7GuardReconcile.h"
#include "launch/D3D12On7GuardService.h"
#include "launch/InputSourceLaunchWrapper.h"
#include "support/FixedWineRuntime.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace {

namespace fs = std::filesystem;
namespace Kit = kelmar::testing::WineTestKit;
namespace guard = kelmar::launch::D3D12On7Guard;
using kelmar::launch::D3D12On7GuardService;

const std::string kGuardGrantToken = "89abcdef0123456789abcdef0123456789abcdef0123456789abcdef01234567";
const std::string kGuardBottle = "d3d12on7-guard";
const std::string kGuardGame = R"(C:\Program Files (x86)\Steam\steamapps\common\Guarded\guarded.exe)";
const std::string kGuardValue = R"(C:\Program Files (x86)\Steam\steamapps\common\Guarded\12on7\d3d12)";

void putGuardFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readGuardBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class D3D12On7GuardInPrefix : public ::testing::Test {
 protected:
  kelmar::testing::TempDir temp;
  fs::path prefix = kelmar::core::BottleManager::bottleURL(kGuardBottle);
  fs::path runtime = temp / "runtime";
  fs::path install;
  kelmar::testing::FixedWineRuntime wine{Kit::wineBinary()};

  void SetUp() override {
    ::setenv("WINEDEBUG", kelmar::testing::WineTestKit::kWineDebug, 1);
    fs::create_directories(prefix.parent_path());
    Kit::copyTemplatePrefix(prefix);
    // A runtime tree whose loader carries the guard's marker: marked copies of Debian's
    // kernelbase.dll, and the kit's wine.
    std::string marker;
    for (const char c : std::string(guard::kRuntimeMarker)) marker += std::string{c, '\0'};
    for (const std::string arch : {"i386-windows", "x86_64-windows"}) {
      const fs::path original = Kit::wineBinary().parent_path().parent_path() / "lib/wine" / arch / "kernelbase.dll";
      const std::string bytes = fs::exists(original) ? readGuardBytes(original) : std::string("MZ");
      putGuardFile(runtime / "lib/wine" / arch / "kernelbase.dll", bytes + marker);
    }
    fs::create_directories(runtime / "bin");
    fs::create_symlink(Kit::wineBinary(), runtime / "bin/wine");

    // A fully installed Steam game that ships the pinned library beside its executable.
    const fs::path steam = prefix / "drive_c/Program Files (x86)/Steam";
    putGuardFile(steam / "steamapps/appmanifest_620.acf",
                 "\"AppState\"\n{\n\t\"appid\"\t\t\"620\"\n\t\"name\"\t\t\"Guarded\"\n\t\"StateFlags\"\t\t\"4\"\n"
                 "\t\"installdir\"\t\t\"Guarded\"\n\t\"buildid\"\t\t\"100\"\n}\n");
    install = steam / "steamapps/common/Guarded";
    fs::create_directories(install / "12on7");
    fs::copy_file(Kit::windowsFixtureDir("x86_64") / "input-source-game.exe", install / "guarded.exe");
    fs::copy_file(Kit::windowsFixtureDir("x86_64") / "d3d12on7-known.dll", install / "12on7/d3d12.dll");
    // Debian's Wine 8 presents Windows 7 by default; the game is set to Windows 10, in
    // another letter case than the wrapper's own list.
    ASSERT_EQ(Kit::runWine(prefix, {"reg", "add", R"(HKCU\Software\Wine\AppDefaults\guarded.exe)", "/v", "Version",
                                    "/d", "Win10", "/f"})
                  .exitStatus,
              0);
  }
  void TearDown() override {
    Kit::stopServer(prefix);
    std::error_code ignored;
    fs::remove_all(prefix, ignored);
  }

  std::string pinned() const { return kelmar::Sha256::hexOfFile(Kit::windowsFixtureDir("x86_64") / "d3d12on7-known.dll"); }

  // The overrides key as the production export reads it.
  std::string overrides() {
    return kelmar::core::WineRunner::exportRegistryKey(std::string(guard::kOverridesKey), kGuardBottle, wine)
        .value_or(std::string());
  }
};

TEST_F(D3D12On7GuardInPrefix, PrepareAddsTheOverrideAndReconcileTakesItAwayAfterAnUpdate) {
  const std::string digest = pinned();
  D3D12On7GuardService::Dependencies dependencies = D3D12On7GuardService::Dependencies::standard();
  dependencies.pinned = digest;
  dependencies.validate = [digest](const guard::Request& request, const fs::path& at,
                                   const std::optional<guard::Entry>& entry) {
    return D3D12On7GuardService::validate(request, at, entry, digest);
  };
  D3D12On7GuardService service(std::move(dependencies));
  ASSERT_TRUE(service.activate({prefix.string(), (runtime / "bin/wine").string(), kGuardGrantToken}));
  // The wrapper the runtime would start: the fixture copy, at the installed wrapper's place.
  const fs::path wrapper =
      kelmar::launch::InputSourceLaunchWrapper::directory(prefix) / "kelmar-input-source-launch.exe";
  fs::copy_file(Kit::windowsFixtureDir("x86_64") / "d3d12on7-guard-wrapper.exe", wrapper,
                fs::copy_options::overwrite_existing);
  service.startReceiving();

  ::setenv("KELMAR_INPUT_SOURCE_GRANT", kGuardGrantToken.c_str(), 1);
  ::setenv("SteamAppId", "620", 1);
  auto& main = kelmar::testing::testMainThread();
  Kit::WineResult result;
  // "pass" is the guard's answer whenever it cannot be sure that nothing runs from the
  // game's folder; Wine processes of tests running beside this one can make it so for a
  // moment, and the wrapper then changes nothing. A later start is decided afresh.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto run = std::async(std::launch::async, [&] {
      return Kit::runWine(prefix, {R"(C:\kelmar-input-source\kelmar-input-source-launch.exe)", "--runtime",
                                   "d3d12on7-prepare", "--", kGuardGame});
    });
    ASSERT_TRUE(main.runUntil([&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                              std::chrono::seconds(120)));
    result = run.get();
    if (result.standardError.find("result=pass") == std::string::npos) break;
    ASSERT_TRUE(guard::load(prefix).entries.empty());
  }
  ::unsetenv("KELMAR_INPUT_SOURCE_GRANT");
  ::unsetenv("SteamAppId");
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  // The result line ends in a line feed alone, as every line of the wrapper does.
  ASSERT_NE(result.standardError.find("kelmar:d3d12on7 guard result=added\n"), std::string::npos) << result.standardError;

  // The receipt makes the entry owned at a later poll.
  const std::string key = kelmar::Text::lowercased(kGuardValue);
  ASSERT_TRUE(main.runUntil(
      [&] {
        const auto manifest = guard::load(prefix);
        const auto it = manifest.entries.find(key);
        return it != manifest.entries.end() && it->second.confirmed;
      },
      std::chrono::seconds(20)));
  service.stop();
  const std::string exported = overrides();
  EXPECT_NE(exported.find(R"("C:\\Program Files (x86)\\Steam\\steamapps\\common\\Guarded\\12on7\\d3d12"="")"),
            std::string::npos)
      << exported;

  // A game update replaces the library: the reconcile before the next Steam start runs the
  // clean-up (the bundle's wrapper) and the value and the entry go.
  putGuardFile(install / "12on7/d3d12.dll", "an updated library");
  ASSERT_NO_THROW(guard::reconcile(prefix, guard::ReconcileWine::standard(kGuardBottle, wine), digest));
  EXPECT_TRUE(guard::load(prefix).entries.empty());
  EXPECT_EQ(overrides().find("12on7\\\\d3d12"), std::string::npos);
}

TEST_F(D3D12On7GuardInPrefix, CleanupRefusesPathsOfAnotherFormAndReportsAConflict) {
  const std::string wrapper = R"(C:\kelmar-input-source\kelmar-input-source-launch.exe)";
  kelmar::launch::InputSourceLaunchWrapper::install(prefix);
  const struct {
    std::string path;
    int status;
  } cases[] = {
      {"C:/Games/X/12on7/d3d12", 120},           // forward slashes
      {R"(C:\Games\..\X\12on7\d3d12)", 120},   // a ".." piece
      {R"(Games\X\12on7\d3d12)", 120},          // relative
      {R"(C:\Games\X\12on7\d3d11)", 120},       // not the library's value
      {R"(C:\Games\X\12on7\d3d12)", 2},         // the value is absent: a conflict
  };
  for (const auto& c : cases) {
    const auto result = Kit::runWine(prefix, {wrapper, "--runtime", "d3d12on7-cleanup", "--", c.path});
    EXPECT_EQ(result.exitStatus, c.status) << c.path;
    EXPECT_EQ(result.standardError, "") << c.path;
  }
}

}  // namespace
