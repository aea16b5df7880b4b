// The refusing d3d12.dll loads under Debian's Wine and refuses every export, by name
// and by ordinal, in a copy of the template prefix. The 32-bit build is built and
// identified elsewhere; it runs only on hosts that execute 32-bit code.
#include <gtest/gtest.h>

#include <algorithm>

#include "graphics/prefix/D3D12Unavailable.h"
#include "platform/Bundle.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace kelmar::graphics::prefix {
namespace {

namespace fs = std::filesystem;
namespace WineTestKit = kelmar::testing::WineTestKit;

// Runs the checker built for `arch` on the bundle's build for `machine`.
void runChecker(const std::string& arch, std::uint16_t machine) {
  const auto stub = D3D12Unavailable::source(machine, platform::Bundle::main());
  ASSERT_TRUE(stub) << "the build tree's bundle has no d3d12-unavailable resource";
  const fs::path checker = WineTestKit::windowsFixtureDir(arch) / "d3d12-stub-check.exe";
  ASSERT_TRUE(fs::exists(checker));

  kelmar::testing::TempDir temp;
  const fs::path prefix = temp / "prefix";
  WineTestKit::copyTemplatePrefix(prefix);
  const fs::path work = prefix / "drive_c" / "work";
  fs::create_directories(work);
  fs::copy_file(checker, work / "d3d12-stub-check.exe");
  // Under its resource name: Wine has no builtin of that name to prefer over it.
  fs::copy_file(*stub, work / stub->filename());

  const auto result =
      WineTestKit::runWine(prefix, {"C:\\work\\d3d12-stub-check.exe", "C:\\work\\" + stub->filename().string()});
  WineTestKit::stopServer(prefix);
  std::string output = result.standardOutput;
  output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
  EXPECT_EQ(result.exitStatus, 0) << output << result.standardError;
  EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
  for (const char* line : {"ok load\n", "ok no d3d11.dll\n", "ok no dxgi.dll\n", "ok ordinal 101 is D3D12CreateDevice\n",
                           "ok D3D12CreateDevice probe\n", "ok D3D12CreateDevice probe (ordinal)\n",
                           "ok D3D12SerializeRootSignature blob only (ordinal)\n",
                           "ok D3D12SerializeVersionedRootSignature (ordinal)\n", "failures 0\n"}) {
    EXPECT_NE(output.find(line), std::string::npos) << line << output;
  }
}

TEST(D3D12UnavailableUnderWine, The64BitBuildRefusesEveryExport) { runChecker("x86_64", 0x8664); }

TEST(D3D12UnavailableUnderWine, The32BitBuildRefusesEveryExport) {
  KELMAR_SKIP_WITHOUT_32BIT_HOST();
  runChecker("i686", 0x014C);
}

}  // namespace
}  // namespace kelmar::graphics::prefix
