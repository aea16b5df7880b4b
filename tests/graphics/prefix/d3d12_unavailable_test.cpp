// The refusing d3d12.dll as the bundle ships it (both builds from this tree), and how a
// copy of it is told from a game's own d3d12.dll.
#include "graphics/prefix/D3D12Unavailable.h"

#include <gtest/gtest.h>

#include "base/Sha256.h"
#include "graphics/GraphicsComponentTestTrees.h"
#include "library/PEImportAnalyzer.h"
#include "platform/Bundle.h"
#include "support/TestSupport.h"

namespace kelmar::graphics::prefix {
namespace {

namespace fs = std::filesystem;
namespace Trees = kelmar::testing::GraphicsComponentTestTrees;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

size_t occurrences(const std::string& haystack, const std::string& needle) {
  size_t count = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++count;
  return count;
}

std::span<const std::uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Both builds: the right machine, no imports, the eleven exports at ordinals 100 to
// 110, and the marker exactly once, past the first 96 bytes.
TEST(D3D12Unavailable, BundleCarriesBothBuilds) {
  KELMAR_SKIP_WITHOUT_D3D12_STUBS();
  EXPECT_EQ(D3D12Unavailable::marker(), "Kelmar d3d12-unavailable");
  EXPECT_EQ(D3D12Unavailable::marker().size(), 24u);
  EXPECT_EQ(D3D12Unavailable::fileName(), "d3d12.dll");
  const std::map<std::string, std::uint32_t> ordinals{
      {"GetBehaviorValue", 100},
      {"D3D12CreateDevice", 101},
      {"D3D12GetDebugInterface", 102},
      {"D3D12CoreCreateLayeredDevice", 103},
      {"D3D12CoreGetLayeredDeviceSize", 104},
      {"D3D12CoreRegisterLayers", 105},
      {"D3D12CreateRootSignatureDeserializer", 106},
      {"D3D12CreateVersionedRootSignatureDeserializer", 107},
      {"D3D12EnableExperimentalFeatures", 108},
      {"D3D12SerializeRootSignature", 109},
      {"D3D12SerializeVersionedRootSignature", 110},
  };
  for (std::uint16_t machine : {0x8664, 0x014C}) {
    const auto source = D3D12Unavailable::source(machine, platform::Bundle::main());
    ASSERT_TRUE(source) << machine;
    EXPECT_EQ(source->filename(), machine == 0x8664 ? "d3d12-unavailable-x86_64.dll" : "d3d12-unavailable-i386.dll");
    const std::string bytes = readFile(*source);
    EXPECT_GT(bytes.size(), 96u);
    EXPECT_LE(bytes.size(), D3D12Unavailable::kMaximumSize);
    EXPECT_EQ(occurrences(bytes, D3D12Unavailable::marker()), 1u);
    EXPECT_GE(bytes.find(D3D12Unavailable::marker()), 96u);
    EXPECT_EQ(library::PEImportAnalyzer::validatedMachine(*source), machine);
    const auto analysis = library::PEImportAnalyzer::analyze(*source);
    EXPECT_TRUE(analysis.imports.empty());
    EXPECT_EQ(library::PEImportAnalyzer::exportOrdinals(bytesOf(bytes), /*requireDirect=*/true), ordinals);
    EXPECT_TRUE(D3D12Unavailable::isKelmarBuild(*source));
  }
  EXPECT_FALSE(D3D12Unavailable::source(0xAA64, platform::Bundle::main()));

  const auto identity = D3D12Unavailable::contentIdentity();
  ASSERT_TRUE(identity);
  EXPECT_EQ(*identity, "d3d12-unavailable:" +
                           Sha256::hexOfFile(*D3D12Unavailable::source(0x8664, platform::Bundle::main())) + "," +
                           Sha256::hexOfFile(*D3D12Unavailable::source(0x014C, platform::Bundle::main())));
}

TEST(D3D12Unavailable, SourceChecksTheResourcesMachine) {
  KELMAR_SKIP_WITHOUT_D3D12_STUBS();
  TempDir dir;
  const fs::path resources = dir / "Kelmar.app" / "Contents" / "Resources";
  const auto real64 = *D3D12Unavailable::source(0x8664, platform::Bundle::main());
  fs::create_directories(resources);
  fs::copy_file(real64, resources / "d3d12-unavailable-x86_64.dll");
  const auto bundle = *platform::Bundle::open(dir / "Kelmar.app");

  // Only the 64-bit resource: no identity, but the 64-bit source is there.
  EXPECT_EQ(D3D12Unavailable::source(0x8664, bundle), resources / "d3d12-unavailable-x86_64.dll");
  EXPECT_FALSE(D3D12Unavailable::source(0x014C, bundle));
  EXPECT_FALSE(D3D12Unavailable::contentIdentity(bundle));

  // A 64-bit image under the 32-bit name is no 32-bit source.
  fs::copy_file(real64, resources / "d3d12-unavailable-i386.dll");
  EXPECT_FALSE(D3D12Unavailable::source(0x014C, bundle));
  EXPECT_FALSE(D3D12Unavailable::contentIdentity(bundle));
}

TEST(D3D12Unavailable, TellsItsCopiesFromTheGamesOwn) {
  KELMAR_SKIP_WITHOUT_D3D12_STUBS();
  TempDir dir;
  const std::string marker = D3D12Unavailable::marker();
  const fs::path big = dir / "big" / "d3d12.dll";
  writeFile(big, std::string(2 * 1024 * 1024 - 100, 'x') + marker + std::string(76, 'x'));
  const fs::path stamped = dir / "stamped" / "d3d12.dll";
  writeFile(stamped, Trees::installedStub(0x8664));
  const fs::path upper = dir / "upper" / "D3D12.DLL";
  fs::create_directories(upper.parent_path());
  fs::copy_file(Trees::debianWineDLLs("x86_64") / "d3d12.dll", upper);
  const fs::path otherName = dir / "other" / "dxgi.dll";
  writeFile(otherName, "not ours");

  struct Case {
    fs::path file;
    bool kelmar, gameOwned;
  } cases[] = {
      {big, false, true},         // the size limit wins over the text
      {stamped, true, false},     // Wine's builtin mark over bytes 64 to 95 keeps it ours
      {upper, false, true},       // Wine's own d3d12 under an upper-case name
      {otherName, false, false},  // not a d3d12.dll at all
      {dir / "missing" / "d3d12.dll", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(D3D12Unavailable::isKelmarBuild(c.file), c.kelmar) << c.file;
    EXPECT_EQ(D3D12Unavailable::isGameOwned(c.file), c.gameOwned) << c.file;
  }
}

}  // namespace
}  // namespace kelmar::graphics::prefix
