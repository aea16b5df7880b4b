// A wrapper whose exports were bound to another DLL's list loads under Wine, and each
// name resolves to the wrapper's own function or to the stub of its ordinal.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "library/PEImportAnalyzer.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"
#include "SyntheticPE.h"

namespace fs = std::filesystem;
using namespace kelmar::library;
namespace fixture = kelmar::library::fixture;
namespace WineTestKit = kelmar::testing::WineTestKit;
using kelmar::library::fixture::windowsFixture;

namespace {

TEST(PEExportBindingUnderWine, BoundWrapperLoadsAndResolvesEveryName) {
  const auto wrapperPath = windowsFixture("x86_64", "pe-wrapper.dll");
  const auto loader = windowsFixture("x86_64", "pe-loader.exe");
  if (!wrapperPath || !loader) GTEST_SKIP() << "the Windows build is off";
  const auto target = PEImportAnalyzer::exportTable(kelmar::testing::readFileBytes(*windowsFixture("x86_64", "pe-exports.dll")), false);
  ASSERT_TRUE(target);
  const std::string marker = "KELMAR-EXPORT-REGION";
  auto bound = PEImportAnalyzer::bindingExports(
      kelmar::testing::readFileBytes(*wrapperPath), *target, {reinterpret_cast<const std::uint8_t*>(marker.data()), marker.size()}, "stub",
      "pe-exports.dll");
  ASSERT_TRUE(bound);
  // Renamed as well, the way a derived wrapper gets its own library name.
  bound = PEImportAnalyzer::renamingExportLibrary(*bound, "pe-exports.dll", "pe-bound.dll");
  ASSERT_TRUE(bound);

  kelmar::testing::TempDir temp;
  const auto prefix = temp / "prefix";
  WineTestKit::copyTemplatePrefix(prefix);
  const fs::path work = prefix / "drive_c/work";
  fs::create_directories(work);
  fs::copy_file(*loader, work / "pe-loader.exe");
  {
    std::ofstream out(work / "pe-bound.dll", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bound->data()), static_cast<std::streamsize>(bound->size()));
  }

  std::vector<std::string> arguments = {"C:\\work\\pe-loader.exe", "C:\\work\\pe-bound.dll"};
  std::string expected;
  for (const auto& [name, ordinal] : target->ordinalsByName) {
    arguments.push_back(name);
    // Stub j returns j; the wrapper's own "shared" returns 1000.
    const int value = name == "shared" ? 1000 : static_cast<int>(ordinal - target->ordinalBase);
    expected += name + "=" + std::to_string(value) + "\n";
  }
  arguments.push_back("wrapper_own");
  expected += "wrapper_own=missing\n";

  const auto result = WineTestKit::runWine(prefix, arguments);
  WineTestKit::stopServer(prefix);
  EXPECT_EQ(result.exitStatus, 0) << result.standardOutput << result.standardError;
  std::string output = result.standardOutput;
  output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
  EXPECT_EQ(output, expected);
}

// The delay-load fixture has its delay import directory set after linking; the
// program must still load and run.
TEST(PEFixturesUnderWine, PatchedDelayLoadProgramRuns) {
  const auto program = windowsFixture("x86_64", "pe-delay.exe");
  if (!program) GTEST_SKIP() << "the Windows build is off";
  kelmar::testing::TempDir temp;
  const auto prefix = temp / "prefix";
  WineTestKit::copyTemplatePrefix(prefix);
  fs::copy_file(*program, prefix / "drive_c/pe-delay.exe");
  const auto result = WineTestKit::runWine(prefix, {"C:\\pe-delay.exe"});
  WineTestKit::stopServer(prefix);
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(result.standardOutput.substr(0, 8), "pe-delay");
}

}  // namespace
