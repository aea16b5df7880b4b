// kelmard3d11.dll, the Direct3D 11 proxy, under Debian's Wine on the test display (Wine's
// Direct3D runs on Mesa's software GL there). d3d11-proxy-tests.exe runs one scenario per
// process, since the proxy settles its provider and policy once per process: beside the
// proxy it finds the stand-in provider (rx11.dll over Wine's own d3d11.dll) and either the
// Direct3D 12 stand-in or the refusing d3d12.dll of this build. The built file itself is
// checked here too: Wine's builtin mark, the machine, the marker texts, and the export
// table the graphics wiring rewrites when it installs the proxy as d3d11.dll.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "graphics/wiring/WinePEMarks.h"
#include "library/PEImportAnalyzer.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace {

namespace fs = std::filesystem;
namespace kit = kelmar::testing::WineTestKit;
namespace marks = kelmar::graphics::wiring::GraphicsBackendRouting;
using kelmar::testing::occurrences;
using kelmar::testing::TempDir;

fs::path proxyFile() { return kit::windowsBinaryDir("x86_64") / "kelmard3d11.dll"; }
fs::path fixture(const std::string& name) { return kit::windowsFixtureDir("x86_64") / name; }

std::string withoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// A folder of the prefix holding the test program (as `program`), the proxy and the
// given DLLs (source file, name in the folder).
void placeProgram(const fs::path& folder, const std::string& program,
                  const std::vector<std::pair<fs::path, std::string>>& libraries) {
  fs::create_directories(folder);
  fs::copy_file(fixture("d3d11-proxy-tests.exe"), folder / program);
  fs::copy_file(proxyFile(), folder / "kelmard3d11.dll");
  for (const auto& [source, name] : libraries) fs::copy_file(source, folder / name);
}

// Runs one scenario and expects every check of it to pass.
void expectScenarioPasses(const fs::path& prefix, const std::vector<std::string>& command) {
  const auto result = kit::runWine(prefix, command);
  const std::string output = withoutCarriageReturns(result.standardOutput);
  SCOPED_TRACE(command[0] + " " + (command.size() > 1 ? command[1] : "") + " " +
               (command.size() > 2 ? command[2] : ""));
  EXPECT_EQ(result.exitStatus, 0) << output << result.standardError;
  EXPECT_EQ(output.rfind("FAIL ", 0), std::string::npos) << output;
  EXPECT_EQ(output.find("\nFAIL "), std::string::npos) << output;
  EXPECT_NE(output.find(" passed, 0 failed\n"), std::string::npos) << output << result.standardError;
  EXPECT_EQ(output.find("\n0 passed"), std::string::npos) << output;
}

TEST(D3D11ProxyBuild, CarriesWineBuiltinMarkMachineMarkerTextsAndDirectExports) {
  ASSERT_TRUE(fs::is_regular_file(proxyFile())) << proxyFile();
  EXPECT_TRUE(marks::isBuiltinPE(proxyFile(), marks::kMachineAMD64));
  std::ifstream in(proxyFile(), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(occurrences(bytes, std::string("KELMAR_D3D11_VIDEO_INTERFACES_V1") + '\0'), 1u);
  EXPECT_EQ(occurrences(bytes, std::string("kelmar-app-policy-paths-1") + '\0'), 1u);
  namespace pe = kelmar::library::PEImportAnalyzer;
  const kelmar::library::Bytes image(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  const std::map<std::string, std::uint32_t> ordinals = {
      {"D3D11CreateDevice", 1}, {"D3D11CreateDeviceAndSwapChain", 2}, {"D3D11On12CreateDevice", 3}};
  // Direct code addresses only: no forwarders.
  EXPECT_EQ(pe::exportOrdinals(image, /*requireDirect=*/true), ordinals);
  const auto renamed = pe::renamingExportLibrary(image, "kelmard3d11.dll", "d3d11.dll");
  ASSERT_TRUE(renamed);
  const kelmar::library::Bytes renamedImage(renamed->data(), renamed->size());
  EXPECT_EQ(pe::exportOrdinals(renamedImage, true), ordinals);
  // Built for x86-64 only.
  EXPECT_FALSE(fs::exists(kit::windowsBinaryDir("i686") / "kelmard3d11.dll"));
}

TEST(D3D11ProxyUnderWine, WithoutProviderEveryExportFailsAndClearsItsOutputs) {
  TempDir temp;
  const auto prefix = temp / "prefix";
  kit::copyTemplatePrefix(prefix);
  placeProgram(prefix / "drive_c" / "work" / "no-provider", "d3d11-proxy-tests.exe", {});
  expectScenarioPasses(prefix, {"C:\\work\\no-provider\\d3d11-proxy-tests.exe", "no-provider"});
  kit::stopServer(prefix);
}

TEST(D3D11ProxyUnderWine, PolicyComesFromThePathTableThenFromTheExecutablesValue) {
  TempDir temp;
  const auto prefix = temp / "prefix";
  kit::copyTemplatePrefix(prefix);
  placeProgram(prefix / "drive_c" / "Games" / "Player", "player.exe", {{fixture("d3d11-proxy-fake-rx11.dll"), "rx11.dll"}});
  // Started under another spelling of its path: the table matches ASCII case-insensitively.
  const std::string program = "c:\\games\\player\\PLAYER.EXE";
  const struct {
    const char* name;
    bool on;
  } cases[] = {
      {"nothing", false},
      {"table-entry-folds-case", true},
      {"table-entry-with-forward-slashes", false},
      {"table-entry-with-second-equals", false},
      {"table-two-entries-for-one-executable", false},
      {"table-entry-without-the-policy-is-final", false},
      {"table-without-entry-falls-back", true},
      {"app-defaults-dword-1", true},
      {"app-defaults-dword-2", false},
      {"app-defaults-string-1", false},
      {"table-of-type-string-is-ignored", true},
      {"table-of-odd-size-is-ignored", true},
      {"table-over-one-mebibyte-is-ignored", true},
  };
  for (const auto& c : cases) expectScenarioPasses(prefix, {program, "policy", c.name, c.on ? "on" : "off"});
  kit::stopServer(prefix);
}

TEST(D3D11ProxyUnderWine, VideoInterfacesFramesAndHandOffToDirect3D12) {
  TempDir temp;
  const auto prefix = temp / "prefix";
  kit::copyTemplatePrefix(prefix);
  placeProgram(prefix / "drive_c" / "work" / "armed", "d3d11-proxy-tests.exe",
               {{fixture("d3d11-proxy-fake-rx11.dll"), "rx11.dll"}, {fixture("d3d11-proxy-fake-d3d12.dll"), "d3d12.dll"}});
  expectScenarioPasses(prefix, {"C:\\work\\armed\\d3d11-proxy-tests.exe", "armed"});
  kit::stopServer(prefix);
}

TEST(D3D11ProxyUnderWine, RefusingDirect3D12LeavesTheHandOffUnarmed) {
  TempDir temp;
  const auto prefix = temp / "prefix";
  kit::copyTemplatePrefix(prefix);
  placeProgram(prefix / "drive_c" / "work" / "refusing", "d3d11-proxy-tests.exe",
               {{fixture("d3d11-proxy-fake-rx11.dll"), "rx11.dll"},
                {kit::windowsBinaryDir("x86_64") / "d3d12.dll", "d3d12.dll"}});
  expectScenarioPasses(prefix, {"C:\\work\\refusing\\d3d11-proxy-tests.exe", "refusing"});
  kit::stopServer(prefix);
}

}  // namespace
