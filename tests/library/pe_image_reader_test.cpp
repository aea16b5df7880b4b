// The PE reader against real images (mingw-built fixtures of both architectures and
// Debian's own Wine DLLs) and against hand-made damaged ones.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <random>

#include "base/Json.h"
#include "base/OutsideFile.h"
#include "library/PEImportAnalyzer.h"
#include "support/TestSupport.h"
#include "SyntheticPE.h"

namespace fs = std::filesystem;
using namespace kelmar::library;
namespace fixture = kelmar::library::fixture;
using kelmar::library::fixture::SyntheticPE;
using kelmar::library::fixture::windowsFixture;
using kelmar::testing::TempDir;

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

const PEImportedDLL* findImport(const PEImportAnalysis& analysis, const std::string& name, PEImportKind kind) {
  for (const auto& dll : analysis.imports) {
    if (lower(dll.name) == name && dll.kind == kind) return &dll;
  }
  return nullptr;
}

struct Arch {
  std::string name;
  std::uint16_t machine;
  bool pe32Plus;
};

void PrintTo(const Arch& arch, std::ostream* out) { *out << arch.name; }

class RealImages : public ::testing::TestWithParam<Arch> {};

TEST_P(RealImages, MingwProgramsShowTheirImportsSubsystemAndMachine) {
  const Arch arch = GetParam();
  const auto console = windowsFixture(arch.name, "pe-console.exe");
  if (!console) GTEST_SKIP() << "the Windows build is off";
  const auto gui = *windowsFixture(arch.name, "pe-gui.exe");
  const auto delayed = *windowsFixture(arch.name, "pe-delay.exe");

  const auto guiAnalysis = PEImportAnalyzer::analyze(gui);
  EXPECT_TRUE(guiAnalysis.isPE);
  EXPECT_EQ(guiAnalysis.fileURL, gui);
  EXPECT_EQ(guiAnalysis.machine, arch.machine);
  EXPECT_EQ(guiAnalysis.isPE32Plus, arch.pe32Plus);
  EXPECT_TRUE(guiAnalysis.errors.empty()) << guiAnalysis.errors.front();
  const auto* d3d11 = findImport(guiAnalysis, "d3d11.dll", PEImportKind::normal);
  ASSERT_NE(d3d11, nullptr);
  EXPECT_EQ(d3d11->functions, std::vector<std::string>{"D3D11CreateDevice"});
  ASSERT_NE(findImport(guiAnalysis, "user32.dll", PEImportKind::normal), nullptr);
  EXPECT_NE(std::ranges::find(findImport(guiAnalysis, "user32.dll", PEImportKind::normal)->functions, "MessageBoxW"),
            findImport(guiAnalysis, "user32.dll", PEImportKind::normal)->functions.end());

  const auto delayAnalysis = PEImportAnalyzer::analyze(delayed);
  EXPECT_TRUE(delayAnalysis.errors.empty()) << delayAnalysis.errors.front();
  const auto* delayedD3D11 = findImport(delayAnalysis, "d3d11.dll", PEImportKind::delay);
  ASSERT_NE(delayedD3D11, nullptr);
  EXPECT_EQ(delayedD3D11->functions, std::vector<std::string>{"D3D11CreateDevice"});
  EXPECT_EQ(findImport(delayAnalysis, "d3d11.dll", PEImportKind::normal), nullptr);
  // Normal imports first, then the delayed ones.
  EXPECT_EQ(delayAnalysis.imports.back().kind, PEImportKind::delay);
  EXPECT_EQ(delayAnalysis.imports.front().kind, PEImportKind::normal);

  EXPECT_TRUE(PEImportAnalyzer::isConsoleSubsystem(*console));
  EXPECT_TRUE(PEImportAnalyzer::isConsoleSubsystem(delayed));
  EXPECT_FALSE(PEImportAnalyzer::isConsoleSubsystem(gui));
  for (const auto& file : {*console, gui, delayed}) {
    EXPECT_EQ(PEImportAnalyzer::machine(file), arch.machine);
    EXPECT_EQ(PEImportAnalyzer::validatedMachine(file), arch.machine);
    EXPECT_EQ(PEImportAnalyzer::executableMachine(file, 0xAA64), arch.machine) << "native code is no .NET program";
    EXPECT_FALSE(PEImportAnalyzer::isManaged(file));
    EXPECT_FALSE(PEImportAnalyzer::isBurnInstaller(file));
  }
  EXPECT_TRUE(PEImportAnalyzer::isBurnInstaller(*windowsFixture(arch.name, "pe-burn.exe")));
}

TEST_P(RealImages, MingwDLLExportsWithAForwarder) {
  const Arch arch = GetParam();
  const auto dll = windowsFixture(arch.name, "pe-exports.dll");
  if (!dll) GTEST_SKIP() << "the Windows build is off";
  const auto bytes = kelmar::testing::readFileBytes(*dll);
  const auto table = PEImportAnalyzer::exportTable(bytes, false);
  ASSERT_TRUE(table);
  std::vector<std::string> names;
  for (const auto& [name, ordinal] : table->ordinalsByName) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Beta", "alpha", "delta", "forwarded", "shared"}));
  EXPECT_EQ(table->functionRVAs.size(), 5u);
  EXPECT_TRUE(table->address("alpha"));
  EXPECT_FALSE(table->address("Alpha")) << "names match with their letter case";
  EXPECT_EQ(PEImportAnalyzer::exportOrdinals(bytes, false), table->ordinalsByName);
  // The forwarder is a string inside the export directory, no code address.
  EXPECT_FALSE(PEImportAnalyzer::exportTable(bytes, true));
  EXPECT_FALSE(PEImportAnalyzer::exportOrdinals(bytes, true));
  EXPECT_TRUE(PEImportAnalyzer::exportTable(kelmar::testing::readFileBytes(*windowsFixture(arch.name, "pe-wrapper.dll")), true));
}

TEST_P(RealImages, WineDLLsParseCleanlyAndShowTheirExports) {
  const Arch arch = GetParam();
  const fs::path folder = fixture::wineDLLFolder(arch.name);
  if (!fs::is_directory(folder)) GTEST_SKIP() << folder << " is not installed";
  std::size_t parsed = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".dll") continue;
    const auto analysis = PEImportAnalyzer::analyze(entry.path());
    ASSERT_TRUE(analysis.isPE) << entry.path();
    EXPECT_TRUE(analysis.errors.empty()) << entry.path() << ": " << analysis.errors.front();
    EXPECT_EQ(PEImportAnalyzer::validatedMachine(entry.path()), arch.machine) << entry.path();
    ++parsed;
  }
  EXPECT_GT(parsed, 100u);

  const auto d3d11 = kelmar::testing::readFileBytes(folder / "d3d11.dll");
  const auto table = PEImportAnalyzer::exportTable(d3d11, false);
  ASSERT_TRUE(table);
  EXPECT_TRUE(table->address("D3D11CreateDevice"));
  // Wine's d3d11 forwards its D3DKMT entry points to gdi32.
  EXPECT_FALSE(PEImportAnalyzer::exportTable(d3d11, true));
  EXPECT_TRUE(PEImportAnalyzer::exportTable(kelmar::testing::readFileBytes(folder / "dxgi.dll"), true)->address("CreateDXGIFactory"));
  const auto kernel32 = kelmar::testing::readFileBytes(folder / "kernel32.dll");
  if (arch.pe32Plus) {
    // kernel32 hands much of its work to kernelbase through forwarders.
    EXPECT_TRUE(PEImportAnalyzer::exportTable(kernel32, false));
    EXPECT_FALSE(PEImportAnalyzer::exportTable(kernel32, true));
  } else {
    // The 32-bit one also exports functions by ordinal only: fewer names than functions.
    EXPECT_FALSE(PEImportAnalyzer::exportTable(kernel32, false));
  }
  const auto gdi = PEImportAnalyzer::analyze(folder / "gdi32.dll");
  EXPECT_NE(findImport(gdi, "win32u.dll", PEImportKind::normal), nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothArchitectures, RealImages,
                         ::testing::Values(Arch{"x86_64", 0x8664, true}, Arch{"i686", 0x14C, false}),
                         [](const auto& info) { return info.param.name; });

// ---- Hand-made images ----

std::vector<std::uint8_t> headerOnly(std::size_t length) {
  std::vector<std::uint8_t> data(length, 0);
  if (length >= 2) data[0] = 'M', data[1] = 'Z';
  return data;
}

TEST(PEHeaderErrors, EachDamageGivesItsTextAndNoPE) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> data;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"63 bytes", headerOnly(63), "File too small for DOS header"});
  auto noMZ = SyntheticPE{}.build();
  noMZ[0] = 'Z';
  cases.push_back({"no MZ", noMZ, "Missing MZ signature"});
  cases.push_back({"e_lfanew 0", headerOnly(512), "PE header offset is outside file bounds"});
  auto shortPE = headerOnly(100);
  shortPE[60] = 80;  // 80 + 24 > 100
  cases.push_back({"e_lfanew near the end", shortPE, "PE header offset is outside file bounds"});
  auto noPE = SyntheticPE{}.build();
  noPE[fixture::kPEOffset + 2] = 'X';
  cases.push_back({"no PE signature", noPE, "Missing PE signature"});
  SyntheticPE oddMagic;
  oddMagic.magic = 0x107;
  cases.push_back({"magic 0x107", oddMagic.build(), "Unsupported optional header magic 0x107"});
  SyntheticPE pe32Short;
  pe32Short.pe32Plus = false;
  pe32Short.directoryCount = 0;
  pe32Short.optionalHeaderSize = 95;
  cases.push_back({"PE32 optional header of 95", pe32Short.build(), "Optional header does not contain its declared fields"});
  SyntheticPE tooSmallForDirectories;
  tooSmallForDirectories.optionalHeaderSize = 239;
  cases.push_back({"16 directories in 239 bytes", tooSmallForDirectories.build(),
                   "Optional header does not contain its declared fields"});
  auto truncatedOptional = SyntheticPE{}.build();
  truncatedOptional.resize(fixture::kPEOffset + 24 + 100);
  cases.push_back({"file ends inside the optional header", truncatedOptional, "Truncated optional header"});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto analysis = PEImportAnalyzer::analyze(c.data, "/x.exe");
    EXPECT_FALSE(analysis.isPE);
    EXPECT_FALSE(analysis.machine);
    EXPECT_FALSE(analysis.isPE32Plus);
    EXPECT_EQ(analysis.errors, std::vector<std::string>{c.error});
    EXPECT_FALSE(PEImportAnalyzer::machine(c.data));
    EXPECT_FALSE(PEImportAnalyzer::validatedMachine(c.data));
    EXPECT_FALSE(PEImportAnalyzer::executableMachine(c.data, 0x8664));
    EXPECT_FALSE(PEImportAnalyzer::isManaged(c.data));
    EXPECT_FALSE(PEImportAnalyzer::isConsoleSubsystem(c.data));
    EXPECT_FALSE(PEImportAnalyzer::exportTable(c.data, false));
  }
}

TEST(PEHeaderErrors, UnreadableFileHasOneError) {
  TempDir temp;
  const auto analysis = PEImportAnalyzer::analyze(temp / "missing.exe");
  EXPECT_FALSE(analysis.isPE);
  EXPECT_EQ(analysis.errors, std::vector<std::string>{"Unable to read file"});
  EXPECT_EQ(PEImportAnalyzer::analyze(temp.path()).errors, std::vector<std::string>{"Unable to read file"});
  EXPECT_FALSE(PEImportAnalyzer::machine(temp / "missing.exe"));
  EXPECT_FALSE(PEImportAnalyzer::isBurnInstaller(temp / "missing.exe"));
  kelmar::testing::writeFile(temp / "empty.dll", "");
  EXPECT_EQ(PEImportAnalyzer::analyze(temp / "empty.dll").errors,
            std::vector<std::string>{"File too small for DOS header"});
}

// A pipe named like a game's executable is read as unreadable at once: opening it for
// reading would otherwise wait for a writer that never comes.
TEST(PEHeaderErrors, APipeNamedLikeAnExecutableIsUnreadableWithoutWaiting) {
  TempDir temp;
  ASSERT_EQ(::mkfifo((temp / "game.exe").c_str(), 0644), 0);
  EXPECT_FALSE(kelmar::OutsideFile::open(temp / "game.exe"));
  EXPECT_EQ(PEImportAnalyzer::analyze(temp / "game.exe").errors, std::vector<std::string>{"Unable to read file"});
  EXPECT_FALSE(PEImportAnalyzer::machine(temp / "game.exe"));
}

TEST(PEHeaderErrors, AFileOverTheGivenLimitIsNotRead) {
  TempDir temp;
  kelmar::testing::writeFile(temp / "big.dll", std::string(100, 'x'));
  EXPECT_FALSE(kelmar::OutsideFile::open(temp / "big.dll", 99));
  const auto exact = kelmar::OutsideFile::open(temp / "big.dll", 100);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 100u);
}

TEST(PEHeader, FewDirectoriesAndTruncatedSectionTable) {
  SyntheticPE two;
  two.directoryCount = 2;
  fixture::addImports(two, {{"d3d9.dll", {"Direct3DCreate9"}}});
  auto analysis = PEImportAnalyzer::analyze(two.build());
  EXPECT_TRUE(analysis.isPE);
  EXPECT_TRUE(analysis.errors.empty());
  ASSERT_EQ(analysis.imports.size(), 1u);
  std::vector<std::string> errors;
  const auto header = PEImportAnalyzer::parseHeader(two.build(), errors);
  ASSERT_TRUE(header);
  EXPECT_FALSE(header->delayImportDirectory);
  EXPECT_FALSE(header->clrDirectory);
  EXPECT_TRUE(header->importDirectory);

  // Two sections declared, one present: the imports still resolve through the first.
  SyntheticPE cut;
  cut.sectionCount = 2;
  fixture::addImports(cut, {{"d3d11.dll", {"D3D11CreateDevice"}}});
  auto image = cut.build();
  image.resize(cut.optionalOffset() + 112 + 128 + 40 + 39);
  // The file now ends before the section's data, so the import table is out of reach too.
  analysis = PEImportAnalyzer::analyze(image);
  EXPECT_TRUE(analysis.isPE);
  EXPECT_EQ(analysis.errors, (std::vector<std::string>{"Section table is truncated",
                                                       "Import directory RVA is not mapped by a section"}));
  EXPECT_FALSE(PEImportAnalyzer::validatedMachine(image));
  EXPECT_EQ(PEImportAnalyzer::machine(image), 0x8664) << "machine() ignores a truncated section table";
  EXPECT_FALSE(PEImportAnalyzer::exportTable(image, false));
}

TEST(PEImports, TablesFollowTheirRules) {
  // Ordinal-only thunks, 300 named imports, names from FirstThunk, a repeated DLL.
  SyntheticPE pe;
  std::vector<std::string> many;
  for (int i = 0; i < 300; ++i) many.push_back("f" + std::to_string(i));
  fixture::addImports(pe, {{"many.dll", many}, {"first.dll", {"one"}}, {"d3d9.dll", {"Direct3DCreate9"}}});
  // Turn the second descriptor's OriginalFirstThunk off: names come from FirstThunk.
  const std::uint32_t table = pe.directories[1].first;
  pe.set32(table + 20, 0);
  // A DLL whose thunks are all ordinals.
  const std::uint32_t ordinals = pe.rva();
  pe.put64((1ull << 63) | 5);
  pe.put64((1ull << 63) | 7);
  pe.put64(0);
  const std::uint32_t ordinalName = pe.putString("ordinals.dll");
  // A second table holding the four descriptors of the first plus the ordinal one.
  const std::uint32_t second = pe.putZeros(20 * 5);
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 20; k += 4) {
      std::uint32_t v;
      std::memcpy(&v, &pe.body[table - fixture::kSectionRVA + 20 * i + k], 4);
      pe.set32(second + 20 * i + k, v);
    }
  }
  pe.set32(second + 60, ordinals);
  pe.set32(second + 72, ordinalName);
  pe.set32(second + 76, ordinals);
  pe.directories[1] = {second, 100};
  const auto analysis = PEImportAnalyzer::analyze(pe.build());
  ASSERT_TRUE(analysis.errors.empty()) << analysis.errors.front();
  ASSERT_EQ(analysis.imports.size(), 4u);
  EXPECT_EQ(analysis.imports[0].functions.size(), 256u);
  EXPECT_EQ(analysis.imports[0].functions.back(), "f255");
  EXPECT_EQ(analysis.imports[1], (PEImportedDLL{"first.dll", PEImportKind::normal, {"one"}}));
  EXPECT_EQ(analysis.imports[3], (PEImportedDLL{"ordinals.dll", PEImportKind::normal, {}}));
}

TEST(PEImports, BadNamesAndEndlessTables) {
  // A name of 512 bytes, one that is not UTF-8, then a good one: two errors, one DLL.
  SyntheticPE pe;
  fixture::addImports(pe, {{std::string(512, 'a'), {"x"}}, {"bad\xff.dll", {"y"}}, {"good.dll", {"z"}}});
  auto analysis = PEImportAnalyzer::analyze(pe.build());
  EXPECT_EQ(analysis.errors, (std::vector<std::string>{"Import descriptor has an unmapped DLL name",
                                                       "Import descriptor has an unmapped DLL name"}));
  ASSERT_EQ(analysis.imports.size(), 1u);
  EXPECT_EQ(analysis.imports[0].name, "good.dll");

  // 1025 descriptors without a terminator: 1024 DLLs and no error.
  SyntheticPE endless;
  const std::uint32_t name = endless.putString("same.dll");
  const std::uint32_t table = endless.rva();
  for (int i = 0; i < 1025; ++i) {
    endless.put32(0);
    endless.put32(0);
    endless.put32(0);
    endless.put32(name);
    endless.put32(0);
  }
  endless.directories[1] = {table, 20 * 1025};
  analysis = PEImportAnalyzer::analyze(endless.build());
  EXPECT_TRUE(analysis.errors.empty());
  EXPECT_EQ(analysis.imports.size(), 1024u);

  // The table runs off the end of the file.
  SyntheticPE cut;
  const std::uint32_t cutName = cut.putString("a.dll");
  const std::uint32_t cutTable = cut.rva();
  cut.put32(0), cut.put32(0), cut.put32(0), cut.put32(cutName), cut.put32(0);
  cut.putZeros(10);
  cut.directories[1] = {cutTable, 40};
  analysis = PEImportAnalyzer::analyze(cut.build());
  EXPECT_EQ(analysis.errors, std::vector<std::string>{"Import descriptor table is truncated"});
  EXPECT_EQ(analysis.imports.size(), 1u);

  // Directories that point nowhere.
  SyntheticPE nowhere;
  nowhere.putZeros(64);
  nowhere.directories[1] = {0x7000000, 20};
  nowhere.directories[13] = {0x7000000, 32};
  analysis = PEImportAnalyzer::analyze(nowhere.build());
  EXPECT_TRUE(analysis.isPE);
  EXPECT_EQ(analysis.errors, (std::vector<std::string>{"Import directory RVA is not mapped by a section",
                                                       "Delay import directory RVA is not mapped by a section"}));
}

TEST(PEImports, DelayDescriptorsWithVirtualAddressesReadAsRVAs) {
  for (const bool pe32Plus : {true, false}) {
    SCOPED_TRACE(pe32Plus ? "PE32+" : "PE32");
    SyntheticPE pe;
    pe.pe32Plus = pe32Plus;
    pe.machine = pe32Plus ? 0x8664 : 0x14C;
    pe.imageBase = 0x400000;
    const std::uint32_t hint = pe.rva();
    pe.body.push_back(0), pe.body.push_back(0);
    pe.putString("D3D11CreateDevice");
    const std::uint32_t names = pe.rva();
    pe32Plus ? pe.put64(hint + 0x400000) : pe.put32(hint + 0x400000);
    pe32Plus ? pe.put64(0) : pe.put32(0);
    const std::uint32_t dllName = pe.putString("d3d11.dll");
    const std::uint32_t table = pe.putZeros(64);
    pe.set32(table + 4, dllName + 0x400000);
    pe.set32(table + 16, names + 0x400000);
    pe.directories[13] = {table, 64};
    fixture::addImports(pe, {{"d3d11.dll", {}}});
    const auto analysis = PEImportAnalyzer::analyze(pe.build());
    ASSERT_TRUE(analysis.errors.empty()) << analysis.errors.front();
    ASSERT_EQ(analysis.imports.size(), 2u);
    EXPECT_EQ(analysis.imports[0], (PEImportedDLL{"d3d11.dll", PEImportKind::normal, {}}));
    EXPECT_EQ(analysis.imports[1], (PEImportedDLL{"d3d11.dll", PEImportKind::delay, {"D3D11CreateDevice"}}));
  }
}

namespace {

// What readModule must give: the separate answers, with function names only for the
// libraries asked about.
PEImportAnalyzer::ModuleReading separately(Bytes data, const PEImportAnalyzer::FunctionsWanted& wanted) {
  PEImportAnalyzer::ModuleReading out{PEImportAnalyzer::analyze(data), PEImportAnalyzer::isBurnInstaller(data)};
  for (auto& import : out.analysis.imports) {
    if (wanted && !wanted(import.name)) import.functions.clear();
  }
  return out;
}

void expectOneReadingAsSeparately(Bytes data, const PEImportAnalyzer::FunctionsWanted& wanted) {
  const auto expected = separately(data, wanted);
  const auto reading = PEImportAnalyzer::readModule(data, {}, wanted);
  EXPECT_EQ(reading.analysis, expected.analysis);
  EXPECT_EQ(reading.burnInstaller, expected.burnInstaller);
}

}  // namespace

// One parse answers the imports and whether the image is a Burn installer as the two
// questions do apart, and reads function names only of the libraries asked about.
TEST(PEImports, OneReadingAnswersAsTheSeparateQuestions) {
  const PEImportAnalyzer::FunctionsWanted onlyD3D11 = [](std::string_view name) {
    return lower(std::string(name)) == "d3d11.dll";
  };
  SyntheticPE burn;
  burn.sectionName = {'.', 'w', 'i', 'x', 'b', 'u', 'r', 'n'};
  burn.put32(0x00F14300);
  burn.put32(2);
  burn.putZeros(64);
  SyntheticPE imports;
  fixture::addImports(imports, {{"KERNEL32.dll", {"ExitProcess"}}, {"D3D11.dll", {"D3D11CreateDevice"}}});
  std::vector<std::vector<std::uint8_t>> images = {burn.build(), imports.build(), headerOnly(63), headerOnly(512)};
  for (const char* name : {"pe-burn.exe", "pe-delay.exe", "pe-gui.exe", "pe-exports.dll"}) {
    if (const auto path = windowsFixture("x86_64", name)) images.push_back(kelmar::testing::readFileBytes(*path));
  }
  ASSERT_TRUE(PEImportAnalyzer::readModule(images[0]).burnInstaller);
  const auto read = PEImportAnalyzer::readModule(images[1], {}, onlyD3D11);
  ASSERT_EQ(read.analysis.imports.size(), 2U);
  EXPECT_TRUE(read.analysis.imports[0].functions.empty());
  EXPECT_EQ(read.analysis.imports[1].functions, std::vector<std::string>{"D3D11CreateDevice"});
  for (std::size_t index = 0; index < images.size(); ++index) {
    SCOPED_TRACE(index);
    expectOneReadingAsSeparately(images[index], {});
    expectOneReadingAsSeparately(images[index], onlyD3D11);
  }
}

TEST(PEAddressMapping, HeaderAreaAndSectionRules) {
  using PEImportAnalyzer::Section;
  Section s;
  s.virtualAddress = 0x1000;
  s.virtualSize = 0x100;
  s.rawDataSize = 0x200;
  s.rawDataPointer = 0x400;
  EXPECT_TRUE(s.contains(0x11FF));
  EXPECT_FALSE(s.contains(0x1200));
  Section empty;
  empty.virtualAddress = 0x1000;
  EXPECT_FALSE(empty.contains(0x1000));
  Section top;
  top.virtualAddress = 0xFFFFFF00;
  top.virtualSize = 0x200;  // ends past 2^32 without wrapping
  EXPECT_TRUE(top.contains(0xFFFFFFFF));
  EXPECT_TRUE(top.contains(0x1000000F0ull));

  const std::vector<Section> sections = {s};
  EXPECT_EQ(PEImportAnalyzer::fileOffset(0x1010, sections, 0x1000), 0x410u);
  EXPECT_EQ(PEImportAnalyzer::fileOffset(0x20, sections, 0x1000), 0x20u) << "outside every section maps to itself";
  EXPECT_FALSE(PEImportAnalyzer::fileOffset(0x2000, sections, 0x1000));
  EXPECT_FALSE(PEImportAnalyzer::fileOffset(0x1010, sections, 0x410)) << "inside a section but past the data";

  EXPECT_EQ(PEImportAnalyzer::normalizedRVA(0x401000, 0x400000), 0x1000u);
  EXPECT_EQ(PEImportAnalyzer::normalizedRVA(0x1000, 0x400000), 0x1000u);
  EXPECT_EQ(PEImportAnalyzer::normalizedRVA(0x401000, 0), 0x401000u);
}

TEST(PEBoundedReaders, NeverReadPastTheData) {
  const std::vector<std::uint8_t> data = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 'a', 'b', 0, 0xC3, 0x28, 0};
  EXPECT_EQ(PEImportAnalyzer::byte(data, 13), 0);
  EXPECT_FALSE(PEImportAnalyzer::byte(data, 14));
  EXPECT_FALSE(PEImportAnalyzer::byte(data, -1));
  EXPECT_EQ(PEImportAnalyzer::uint16LE(data, 0), 0x0201);
  EXPECT_EQ(PEImportAnalyzer::uint32LE(data, 0), 0x04030201u);
  EXPECT_EQ(PEImportAnalyzer::uint64LE(data, 0), 0x0807060504030201ull);
  EXPECT_FALSE(PEImportAnalyzer::uint32LE(data, 11));
  EXPECT_FALSE(PEImportAnalyzer::uint64LE(data, INT64_MAX));
  EXPECT_EQ(PEImportAnalyzer::cString(data, 8, 3), "ab");
  EXPECT_FALSE(PEImportAnalyzer::cString(data, 8, 2)) << "a name as long as the window is never accepted";
  EXPECT_FALSE(PEImportAnalyzer::cString(data, 11, 10)) << "not UTF-8";
  EXPECT_FALSE(PEImportAnalyzer::cString(data, 14, 10));
  const std::vector<std::uint8_t> unterminated = {'a', 'b'};
  EXPECT_FALSE(PEImportAnalyzer::cString(unterminated, 0, 10));
  std::vector<std::uint8_t> buffer(6, 0);
  PEImportAnalyzer::setUInt32LE(buffer, 0xA1B2C3D4, 1);
  PEImportAnalyzer::setUInt16LE(buffer, 0xBEEF, 4);
  EXPECT_EQ(buffer, (std::vector<std::uint8_t>{0, 0xD4, 0xC3, 0xB2, 0xEF, 0xBE}));
}

TEST(PEExportTable, RejectsUnsoundTables) {
  struct Case {
    std::string name;
    std::uint32_t functions;
    std::vector<std::string> names;
    std::vector<std::uint16_t> indexes;
  };
  std::vector<std::string> many;
  for (int i = 0; i < 4097; ++i) many.push_back("n" + std::to_string(i));
  const std::vector<Case> cases = {
      {"10 functions, 9 names", 10, {"a", "b", "c", "d", "e", "f", "g", "h", "i"}, {}},
      {"4097 names", 4097, many, {}},
      {"two equal names", 2, {"same", "same"}, {}},
      {"index past the functions", 2, {"a", "b"}, {0, 2}},
      {"no names", 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SyntheticPE pe;
    fixture::addExports(pe, "x.dll", c.functions, c.names, c.indexes);
    EXPECT_FALSE(PEImportAnalyzer::exportTable(pe.build(), false));
  }

  SyntheticPE good;
  fixture::addExports(good, "x.dll", 3, {"c", "a", "b"}, {2, 0, 1}, 7);
  const auto table = PEImportAnalyzer::exportTable(good.build(), true);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->ordinalBase, 7u);
  EXPECT_EQ(table->ordinalsByName, (std::map<std::string, std::uint32_t>{{"a", 7}, {"b", 8}, {"c", 9}}));

  // Direct addresses only: a zero entry, or code outside every executable section.
  SyntheticPE zero;
  const auto dir = fixture::addExports(zero, "x.dll", 2, {"a", "b"});
  std::uint32_t functions;
  std::memcpy(&functions, &zero.body[dir - fixture::kSectionRVA + 28], 4);
  zero.set32(functions + 4, 0);
  EXPECT_TRUE(PEImportAnalyzer::exportTable(zero.build(), false));
  EXPECT_FALSE(PEImportAnalyzer::exportTable(zero.build(), true));
  SyntheticPE data;
  data.sectionCharacteristics = 0x40000040;  // readable data, not executable
  fixture::addExports(data, "x.dll", 1, {"a"});
  EXPECT_TRUE(PEImportAnalyzer::exportTable(data.build(), false));
  EXPECT_FALSE(PEImportAnalyzer::exportTable(data.build(), true));
}

// A 32-bit image carrying a CLR header with the given runtime version and flags.
std::vector<std::uint8_t> managedImage(std::uint16_t major, std::uint16_t minor, std::uint32_t flags,
                                       std::uint32_t cb = 72) {
  SyntheticPE pe;
  pe.pe32Plus = false;
  pe.machine = 0x14C;
  pe.putZeros(16);
  const std::uint32_t clr = pe.putZeros(72);
  pe.set32(clr, cb);
  pe.set16(clr + 4, major);
  pe.set16(clr + 6, minor);
  pe.set32(clr + 16, flags);
  pe.directories[14] = {clr, 72};
  return pe.build();
}

TEST(PEManagedPrograms, ArchitectureNeutralOnlyWhenILOnlyWithoutThe32BitFlags) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> image;
    std::uint16_t expected;
  };
  const std::vector<Case> cases = {
      {"IL only, runtime 2.5", managedImage(2, 5, 0x1), 0xAA64},
      {"IL only, runtime 4.0", managedImage(4, 0, 0x1), 0xAA64},
      {"32-bit preferred", managedImage(2, 5, 0x20001), 0x14C},
      {"32-bit required", managedImage(2, 5, 0x3), 0x14C},
      {"native entry point", managedImage(2, 5, 0x11), 0x14C},
      {"runtime 2.4", managedImage(2, 4, 0x1), 0x14C},
      {"cb not 72", managedImage(2, 5, 0x1, 80), 0x14C},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(PEImportAnalyzer::isManaged(c.image));
    EXPECT_EQ(PEImportAnalyzer::executableMachine(c.image, 0xAA64), c.expected);
  }
}

TEST(PEMachines, ValidatedMachineChecksConsistency) {
  struct Case {
    std::string name;
    std::uint16_t machine;
    bool pe32Plus;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"x86-64 with PE32", 0x8664, false, false}, {"i386 with PE32+", 0x14C, true, false},
      {"ARM64", 0xAA64, true, true},              {"x86-64", 0x8664, true, true},
      {"i386", 0x14C, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SyntheticPE pe;
    pe.machine = c.machine;
    pe.pe32Plus = c.pe32Plus;
    pe.putZeros(32);
    const auto image = pe.build();
    EXPECT_EQ(PEImportAnalyzer::validatedMachine(image), c.valid ? std::optional<std::uint16_t>(c.machine) : std::nullopt);
    EXPECT_EQ(PEImportAnalyzer::machine(image), c.machine);
  }
  // Raw data past the end of the file.
  SyntheticPE pe;
  pe.putZeros(32);
  auto image = pe.build();
  image.resize(image.size() - 1);
  EXPECT_FALSE(PEImportAnalyzer::validatedMachine(image));
  SyntheticPE gui;
  gui.subsystem = 2;
  EXPECT_FALSE(PEImportAnalyzer::isConsoleSubsystem(gui.build()));
}

TEST(PEImportedDLLJson, AllThreeKeysRequired) {
  const PEImportedDLL dll{"d3d11.dll", PEImportKind::delay, {"D3D11CreateDevice"}};
  const nlohmann::json json = dll;
  EXPECT_EQ(json, nlohmann::json::parse(R"({"name":"d3d11.dll","kind":"delay","functions":["D3D11CreateDevice"]})"));
  EXPECT_EQ(json.get<PEImportedDLL>(), dll);
  for (const auto* text : {R"({"name":"a","kind":"normal"})", R"({"kind":"normal","functions":[]})",
                           R"({"name":"a","functions":[]})", R"({"name":"a","kind":"eager","functions":[]})"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(nlohmann::json::parse(text).get<PEImportedDLL>(), kelmar::Json::DecodingError);
  }
  EXPECT_EQ(evidenceLabel(PEImportKind::normal), "PE import");
  EXPECT_EQ(evidenceLabel(PEImportKind::delay), "PE delay import");
}

}  // namespace

namespace {

// Every operation over damaged copies of real images: flipped bytes in the headers and
// tables, and every kind of cut. None may crash or read out of bounds (the sanitizer
// run checks the latter); results only have to stay self-consistent.
TEST(PEDamagedImages, EveryOperationSurvivesRandomDamage) {
  std::vector<std::vector<std::uint8_t>> originals;
  for (const char* name : {"pe-delay.exe", "pe-exports.dll", "pe-wrapper.dll"}) {
    for (const char* arch : {"x86_64", "i686"}) {
      if (const auto path = windowsFixture(arch, name)) originals.push_back(kelmar::testing::readFileBytes(*path));
    }
  }
  if (originals.empty()) GTEST_SKIP() << "the Windows build is off";
  const auto target = *PEImportAnalyzer::exportTable(originals[2], false);
  const std::string marker = "KELMAR-EXPORT-REGION";
  const Bytes markerBytes{reinterpret_cast<const std::uint8_t*>(marker.data()), marker.size()};
  std::mt19937 random(102);
  for (int round = 0; round < 3000; ++round) {
    auto image = originals[static_cast<std::size_t>(round) % originals.size()];
    const int kind = round % 3;
    if (kind == 0) {
      image.resize(random() % image.size());
    } else {
      // Most structure lives in the first pages and in the tables the directories name.
      const std::size_t span = kind == 1 ? std::min<std::size_t>(image.size(), 0x600) : image.size();
      for (int flips = 1 + static_cast<int>(random() % 8); flips > 0; --flips) {
        image[random() % span] = static_cast<std::uint8_t>(random());
      }
    }
    const auto analysis = PEImportAnalyzer::analyze(image);
    if (!analysis.isPE) {
      EXPECT_TRUE(analysis.imports.empty());
    }
    (void)PEImportAnalyzer::validatedMachine(image);
    (void)PEImportAnalyzer::executableMachine(image, 0x8664);
    (void)PEImportAnalyzer::isManaged(image);
    (void)PEImportAnalyzer::isConsoleSubsystem(image);
    (void)PEImportAnalyzer::isBurnInstaller(image);
    expectOneReadingAsSeparately(image,
                                 [](std::string_view name) { return name.starts_with('d') || name.starts_with('D'); });
    if (const auto table = PEImportAnalyzer::exportTable(image, false)) {
      for (const auto& [name, ordinal] : table->ordinalsByName) EXPECT_TRUE(table->address(name)) << name;
    }
    (void)PEImportAnalyzer::renamingExportLibrary(image, "pe-exports.dll", "x.dll");
    if (const auto bound = PEImportAnalyzer::bindingExports(image, target, markerBytes, "stub", "x.dll")) {
      EXPECT_EQ(bound->size(), image.size());
    }
  }
}

}  // namespace
