// Export renaming and binding on real mingw images and Wine DLLs, with the rewritten
// images read back by the PE reader; and the rejections on hand-made ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "library/PEImportAnalyzer.h"
#include "SyntheticPE.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace kelmar::library;
namespace fixture = kelmar::library::fixture;
using kelmar::library::fixture::SyntheticPE;
using kelmar::library::fixture::windowsFixture;

namespace {

constexpr std::string_view kMarker = "KELMAR-EXPORT-REGION";

Bytes marker() { return {reinterpret_cast<const std::uint8_t*>(kMarker.data()), kMarker.size()}; }

// The bytes at which two images of equal length differ.
std::vector<std::size_t> differences(Bytes a, Bytes b) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) out.push_back(i);
  }
  return out;
}

// Where the export directory's library name lies in the file.
std::size_t exportNameOffset(Bytes image) {
  std::vector<std::string> errors;
  const auto header = PEImportAnalyzer::parseHeader(image, errors);
  const auto d = *PEImportAnalyzer::fileOffset(header->exportDirectory->rva, header->sections, image.size());
  return *PEImportAnalyzer::fileOffset(*PEImportAnalyzer::uint32LE(image, static_cast<std::int64_t>(d + 12)),
                                       header->sections, image.size());
}

std::string exportLibraryName(Bytes image) {
  return PEImportAnalyzer::cString(image, static_cast<std::int64_t>(exportNameOffset(image)), 512).value_or("");
}

TEST(PEExportRenaming, ReplacesExactlyTheNameBytes) {
  const fs::path folder = fixture::wineDLLFolder("x86_64");
  if (!fs::is_regular_file(folder / "dxgi.dll")) GTEST_SKIP() << "Wine's DLLs are not installed";
  const auto dxgi = kelmar::testing::readFileBytes(folder / "dxgi.dll");
  ASSERT_EQ(exportLibraryName(dxgi), "dxgi.dll");
  const std::size_t at = exportNameOffset(dxgi);

  const auto renamed = PEImportAnalyzer::renamingExportLibrary(dxgi, "dxgi.dll", "rxdg.dll");
  ASSERT_TRUE(renamed);
  ASSERT_EQ(renamed->size(), dxgi.size());
  // d-x-g-i becomes r-x-d-g: the second letter stays.
  EXPECT_EQ(differences(dxgi, *renamed), (std::vector<std::size_t>{at, at + 2, at + 3}));
  EXPECT_EQ(exportLibraryName(*renamed), "rxdg.dll");
  EXPECT_EQ(PEImportAnalyzer::exportTable(*renamed, true), PEImportAnalyzer::exportTable(dxgi, true));

  // A shorter name leaves zero bytes behind its terminator.
  const auto shorter = PEImportAnalyzer::renamingExportLibrary(dxgi, "dxgi.dll", "d.dll");
  ASSERT_TRUE(shorter);
  EXPECT_EQ(exportLibraryName(*shorter), "d.dll");
  EXPECT_TRUE(std::all_of(shorter->begin() + static_cast<std::ptrdiff_t>(at + 5),
                          shorter->begin() + static_cast<std::ptrdiff_t>(at + 9), [](auto b) { return b == 0; }));
  EXPECT_EQ(differences(dxgi, *shorter).back(), at + 7) << "the old terminator stays where it was";
}

TEST(PEExportRenaming, TwelveToEightCharactersOnAHandMadeImage) {
  SyntheticPE pe;
  fixture::addExports(pe, "abcdefgh.dll", 1, {"f"});
  const auto image = pe.build();
  const std::size_t at = exportNameOffset(image);
  const auto renamed = PEImportAnalyzer::renamingExportLibrary(image, "abcdefgh.dll", "wxyz.dll");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(std::vector<std::uint8_t>(renamed->begin() + static_cast<std::ptrdiff_t>(at),
                                      renamed->begin() + static_cast<std::ptrdiff_t>(at + 13)),
            (std::vector<std::uint8_t>{'w', 'x', 'y', 'z', '.', 'd', 'l', 'l', 0, 0, 0, 0, 0}));
}

TEST(PEExportRenaming, RefusesWhatItCannotDoSafely) {
  SyntheticPE pe;
  fixture::addExports(pe, "dxgi.dll", 1, {"f"});
  const auto image = pe.build();
  struct Case {
    std::string name;
    std::string from;
    std::string to;
  };
  const std::vector<Case> cases = {
      {"longer name", "dxgi.dll", "dxgi1.dll"},
      {"empty name", "dxgi.dll", ""},
      {"zero byte", "dxgi.dll", std::string("dx\0i.dll", 8)},
      {"expected name in other letter case", "DXGI.dll", "rxdg.dll"},
      {"expected name not stored", "d3d11.dll", "rxdg.dll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(PEImportAnalyzer::renamingExportLibrary(image, c.from, c.to));
  }
  SyntheticPE noExports;
  noExports.putZeros(64);
  EXPECT_FALSE(PEImportAnalyzer::renamingExportLibrary(noExports.build(), "dxgi.dll", "rxdg.dll"));
  auto truncated = image;
  truncated[fixture::kPEOffset + 6] = 0xFF;  // 65535 sections declared, one present
  truncated[fixture::kPEOffset + 7] = 0xFF;
  EXPECT_TRUE(PEImportAnalyzer::renamingExportLibrary(image, "dxgi.dll", "rxdg.dll"));
  EXPECT_FALSE(PEImportAnalyzer::renamingExportLibrary(truncated, "dxgi.dll", "rxdg.dll"))
      << "a header error (truncated section table) refuses";
}

class PEExportBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto wrapperPath = windowsFixture("x86_64", "pe-wrapper.dll");
    if (!wrapperPath) GTEST_SKIP() << "the Windows build is off";
    wrapper = kelmar::testing::readFileBytes(*wrapperPath);
    target = *PEImportAnalyzer::exportTable(kelmar::testing::readFileBytes(*windowsFixture("x86_64", "pe-exports.dll")), false);
    own = *PEImportAnalyzer::exportTable(wrapper, true);
  }
  std::vector<std::uint8_t> wrapper;
  PEImportAnalyzer::ExportTable target;
  PEImportAnalyzer::ExportTable own;
};

TEST_F(PEExportBinding, BoundTableHasTheTargetsNamesAtItsOrdinals) {
  const auto bound = PEImportAnalyzer::bindingExports(wrapper, target, marker(), "stub", "pe-exports.dll");
  ASSERT_TRUE(bound);
  ASSERT_EQ(bound->size(), wrapper.size());
  const auto table = PEImportAnalyzer::exportTable(*bound, true);
  ASSERT_TRUE(table) << "every bound export is a direct code address";
  EXPECT_EQ(table->ordinalBase, target.ordinalBase);
  EXPECT_EQ(table->ordinalsByName, target.ordinalsByName);
  for (const auto& [name, ordinal] : target.ordinalsByName) {
    SCOPED_TRACE(name);
    const std::uint32_t index = ordinal - target.ordinalBase;
    const auto expected = name == "shared" ? own.address("shared") : own.address("stub" + std::to_string(index));
    EXPECT_EQ(table->address(name), expected);
  }
  EXPECT_EQ(exportLibraryName(*bound), "pe-exports.dll");
  EXPECT_FALSE(PEImportAnalyzer::bindingExports(*bound, target, marker(), "stub", "pe-exports.dll"))
      << "the region is used up";
}

TEST_F(PEExportBinding, BindsToAWineDLL) {
  const fs::path dxgiPath = fixture::wineDLLFolder("x86_64") / "dxgi.dll";
  if (!fs::is_regular_file(dxgiPath)) GTEST_SKIP() << "Wine's DLLs are not installed";
  const auto dxgi = *PEImportAnalyzer::exportTable(kelmar::testing::readFileBytes(dxgiPath), true);
  const auto bound = PEImportAnalyzer::bindingExports(wrapper, dxgi, marker(), "stub", "dxgi.dll");
  ASSERT_TRUE(bound);
  const auto table = PEImportAnalyzer::exportTable(*bound, true);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->ordinalsByName, dxgi.ordinalsByName);
  EXPECT_EQ(PEImportAnalyzer::analyze(*bound).errors, std::vector<std::string>{});
  EXPECT_EQ(PEImportAnalyzer::validatedMachine(*bound), 0x8664);
}

TEST_F(PEExportBinding, NamesSortByteWiseAndStubPrefixedNamesKeepTheirStub) {
  PEImportAnalyzer::ExportTable names;
  names.ordinalBase = 1;
  names.functionRVAs = {0x1000, 0x1000, 0x1000, 0x1000};
  names.ordinalsByName = {{"b", 1}, {"A", 2}, {"a", 3}, {"stub3", 4}};
  // A name the wrapper implements under the stub prefix would otherwise move.
  const auto bound = PEImportAnalyzer::bindingExports(wrapper, names, marker(), "stub", "x.dll");
  ASSERT_TRUE(bound);
  const auto table = *PEImportAnalyzer::exportTable(*bound, true);
  EXPECT_EQ(table.address("stub3"), own.address("stub3"));
  // The name pointer table itself is in byte order: A, a, b, stub3.
  std::vector<std::string> errors;
  const auto header = PEImportAnalyzer::parseHeader(*bound, errors);
  const auto d = *PEImportAnalyzer::fileOffset(header->exportDirectory->rva, header->sections, bound->size());
  const auto namePointers = *PEImportAnalyzer::fileOffset(*PEImportAnalyzer::uint32LE(*bound, d + 32),
                                                          header->sections, bound->size());
  std::vector<std::string> order;
  for (int j = 0; j < 4; ++j) {
    const auto rva = *PEImportAnalyzer::uint32LE(*bound, static_cast<std::int64_t>(namePointers + 4 * j));
    order.push_back(*PEImportAnalyzer::cString(
        *bound, static_cast<std::int64_t>(*PEImportAnalyzer::fileOffset(rva, header->sections, bound->size())), 512));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"A", "a", "b", "stub3"}));
}

TEST_F(PEExportBinding, RefusesUnfitWrappersTargetsAndRegions) {
  const auto pos = std::search(wrapper.begin(), wrapper.end(), kMarker.begin(), kMarker.end());
  ASSERT_NE(pos, wrapper.end());
  const auto s = static_cast<std::size_t>(pos - wrapper.begin());

  auto twice = wrapper;
  std::copy(kMarker.begin(), kMarker.end(), twice.begin() + static_cast<std::ptrdiff_t>(s + 100));
  auto dirty = wrapper;
  dirty[s + 4095] = 1;
  const std::string missingMarker = "NOT-IN-THE-IMAGE";

  PEImportAnalyzer::ExportTable tooMany;
  tooMany.ordinalBase = 1;
  tooMany.functionRVAs.assign(17, 0x1000);  // the wrapper has stubs 0 to 15 only
  tooMany.ordinalsByName = {{"f", 1}};
  PEImportAnalyzer::ExportTable empty;
  PEImportAnalyzer::ExportTable highByte = target;
  highByte.ordinalsByName.emplace("caf\xc3\xa9", target.ordinalBase);
  PEImportAnalyzer::ExportTable longNames;
  longNames.ordinalBase = 1;
  longNames.functionRVAs.assign(16, 0x1000);
  for (int i = 0; i < 16; ++i) longNames.ordinalsByName.emplace(std::string(250, 'a' + i), 1 + i);

  struct Case {
    std::string name;
    const std::vector<std::uint8_t>& image;
    const PEImportAnalyzer::ExportTable& table;
    std::string marker;
    std::string library;
  };
  const std::string m(kMarker);
  const std::vector<Case> cases = {
      {"marker occurs twice", twice, target, m, "x.dll"},
      {"non-zero byte in the region", dirty, target, m, "x.dll"},
      {"no marker", wrapper, target, missingMarker, "x.dll"},
      {"missing stub 16", wrapper, tooMany, m, "x.dll"},
      {"no functions", wrapper, empty, m, "x.dll"},
      {"name byte 0x80 or above", wrapper, highByte, m, "x.dll"},
      {"library name not ASCII", wrapper, target, m, "\xc3\xa9.dll"},
      {"block over 4096 bytes", wrapper, longNames, m, "x.dll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes markerBytes{reinterpret_cast<const std::uint8_t*>(c.marker.data()), c.marker.size()};
    EXPECT_FALSE(PEImportAnalyzer::bindingExports(c.image, c.table, markerBytes, "stub", c.library));
  }

  const auto i686 = windowsFixture("i686", "pe-wrapper.dll");
  ASSERT_TRUE(i686);
  EXPECT_FALSE(PEImportAnalyzer::bindingExports(kelmar::testing::readFileBytes(*i686), target, marker(), "stub", "x.dll"))
      << "a 32-bit wrapper";
}

// A hand-made x86-64 wrapper whose region is exactly the last 4096 bytes of its
// section, with stubs 0..count-1 pointing into code.
std::vector<std::uint8_t> handMadeWrapper(std::size_t functionCount, std::size_t regionSlack) {
  SyntheticPE pe;
  std::vector<std::string> stubs;
  for (std::size_t i = 0; i < functionCount; ++i) stubs.push_back("s" + std::to_string(i));
  fixture::addExports(pe, "w.dll", static_cast<std::uint32_t>(functionCount), stubs);
  pe.put(kMarker.data(), kMarker.size());
  pe.putZeros(4096 - kMarker.size() + regionSlack);
  return pe.build();
}

TEST(PEExportBindingLimits, BlockOfExactly4096BytesFitsAndOneMoreDoesNot) {
  // 40 + 4N + 6n + strings: with N = n = 16 and a 1-byte library name ("x" + zero),
  // names of lengths adding up to 4096 - 40 - 160 - 2 = 3894 bytes with their zeros.
  const auto wrapper = handMadeWrapper(16, 0);
  const auto table = [](std::size_t extra) {
    PEImportAnalyzer::ExportTable t;
    t.ordinalBase = 1;
    t.functionRVAs.assign(16, 0x1000);
    std::size_t left = 3894 + extra;
    for (int i = 0; i < 16; ++i) {
      const std::size_t length = i < 15 ? left / (16 - i) : left;
      t.ordinalsByName.emplace(std::string(1, static_cast<char>('A' + i)) + std::string(length - 2, 'x'), 1 + i);
      left -= length;
    }
    return t;
  };
  const Bytes m{reinterpret_cast<const std::uint8_t*>(kMarker.data()), kMarker.size()};
  const auto fits = PEImportAnalyzer::bindingExports(wrapper, table(0), m, "s", "x");
  ASSERT_TRUE(fits);
  EXPECT_EQ(PEImportAnalyzer::exportTable(*fits, true)->ordinalsByName, table(0).ordinalsByName);
  EXPECT_FALSE(PEImportAnalyzer::bindingExports(wrapper, table(1), m, "s", "x"));

  // The region must end inside the image and inside its section's mapped size.
  const auto tight = handMadeWrapper(3, 0);
  auto cut = tight;
  cut.resize(cut.size() - 1);
  PEImportAnalyzer::ExportTable three;
  three.ordinalBase = 1;
  three.functionRVAs.assign(3, 0x1000);
  three.ordinalsByName = {{"x", 1}, {"y", 2}, {"z", 3}};
  EXPECT_TRUE(PEImportAnalyzer::bindingExports(tight, three, m, "s", "x.dll"));
  EXPECT_FALSE(PEImportAnalyzer::bindingExports(cut, three, m, "s", "x.dll"));
}

}  // namespace
