// Putting Wine's own DLLs back: source folders, the processor check of every file, and
// the copy of a missing DLL, with stand-in PE files in a temporary runtime and bottle.
#include <gtest/gtest.h>

#include <mutex>

#include "graphics/prefix/CocoaFileError.h"
#include "graphics/prefix/WineBuiltinDLLRestorer.h"
#include "library/PEImportAnalyzer.h"
#include "library/SyntheticPE.h"
#include "platform/SystemLog.h"
#include "support/TestSupport.h"

namespace kelmar::graphics::prefix {
namespace {

namespace fs = std::filesystem;
namespace Restorer = WineBuiltinDLLRestorer;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

constexpr uint16_t kX86 = 0x14C;
constexpr uint16_t kX64 = 0x8664;

// A PE image the machine reader takes, tagged so copies differ.
std::string peImage(uint16_t machine, const std::string& tag) {
  library::fixture::SyntheticPE pe;
  pe.machine = machine;
  // The header format has to go with the machine: 0x8664 gets PE32+, 0x14C gets PE32.
  pe.pe32Plus = machine == kX64;
  const auto bytes = pe.build();
  // The tag follows the finished image, so the headers and the machine they name stay the same
  // while the bytes differ.
  return std::string(bytes.begin(), bytes.end()) + tag;
}

class BuiltinDLLRestorer : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so temp and wineRoot must stay above the paths
  // built from them.
  TempDir temp;
  fs::path wineRoot = temp / "wine";
  fs::path x64 = wineRoot / "lib/wine/x86_64-windows";
  fs::path x86 = wineRoot / "lib/wine/i386-windows";
  // SetUp puts nothing in the two bottle folders, so each test starts with every DLL missing
  // there.
  fs::path system32 = temp / "bottle/drive_c/windows/system32";
  fs::path syswow64 = temp / "bottle/drive_c/windows/syswow64";

  void SetUp() override {
    // The tag names both architecture and file, so all six files differ and a DLL taken from the
    // wrong folder shows up in a comparison.
    for (const std::string name : {"d3d8.dll", "d3d9.dll", "wined3d.dll"}) {
      writeFile(x64 / name, peImage(kX64, "x64 " + name));
      writeFile(x86 / name, peImage(kX86, "x86 " + name));
    }
  }

  // Needs a CocoaFileError with this code and path. An exception of another type is not caught
  // here and fails the whole test.
  template <class F>
  void expectFileError(F&& call, CocoaFileError::Code code, const fs::path& path) {
    try {
      call();
      ADD_FAILURE() << "no error for " << path;
    } catch (const CocoaFileError& error) {
      EXPECT_EQ(error.fileCode(), code);
      EXPECT_EQ(error.path(), path);
      EXPECT_EQ(error.domain(), "NSCocoaErrorDomain");
    }
  }
};

TEST_F(BuiltinDLLRestorer, SourceDirectoryPerSystemFolder) {
  EXPECT_EQ(Restorer::builtinSourceDirectory("system32", wineRoot), x64);
  // The folder name matches in any case. The 64-bit DLLs belong to system32 and the 32-bit ones to
  // syswow64.
  EXPECT_EQ(Restorer::builtinSourceDirectory("SysWOW64", wineRoot), x86);
  EXPECT_EQ(Restorer::builtinSourceDirectory("windows", wineRoot), std::nullopt);
}

TEST_F(BuiltinDLLRestorer, MachineOfPEImages) {
  writeFile(temp / "text.dll", "not a program");
  EXPECT_EQ(library::PEImportAnalyzer::machine(x64 / "d3d9.dll"), kX64);
  EXPECT_EQ(library::PEImportAnalyzer::machine(x86 / "d3d9.dll"), kX86);
  // Unreadable as a PE and not there at all give the same answer, no value instead of an
  // exception.
  EXPECT_EQ(library::PEImportAnalyzer::machine(temp / "text.dll"), std::nullopt);
  EXPECT_EQ(library::PEImportAnalyzer::machine(temp / "missing.dll"), std::nullopt);
}

TEST_F(BuiltinDLLRestorer, RestorationDataForBothSystemFolders) {
  // Four paths go in and five come out: d3d11.dll is dropped, and each folder gains one
  // wined3d.dll, even system32 with its two requests. The key keeps the spelling D3D9.DLL, though
  // the runtime file is d3d9.dll.
  const auto blocks = Restorer::d3d9RestorationData(
      {system32 / "d3d11.dll", system32 / "d3d8.dll", system32 / "D3D9.DLL", syswow64 / "d3d9.dll"}, wineRoot);
  const std::map<fs::path, std::string> expected = {
      {system32 / "d3d8.dll", peImage(kX64, "x64 d3d8.dll")},
      {system32 / "D3D9.DLL", peImage(kX64, "x64 d3d9.dll")},
      {system32 / "wined3d.dll", peImage(kX64, "x64 wined3d.dll")},
      {syswow64 / "d3d9.dll", peImage(kX86, "x86 d3d9.dll")},
      {syswow64 / "wined3d.dll", peImage(kX86, "x86 wined3d.dll")},
  };
  EXPECT_EQ(blocks, expected);
  // The runtime is needed only once a Direct3D 8 or 9 DLL is asked for, so a missing root is no
  // error here.
  EXPECT_TRUE(Restorer::d3d9RestorationData({}, std::nullopt).empty());
  EXPECT_TRUE(Restorer::d3d9RestorationData({system32 / "dxgi.dll"}, std::nullopt).empty());
}

TEST_F(BuiltinDLLRestorer, ExistingWined3dIsKeptOnlyForTheRightProcessor) {
  struct Case {
    const char* name;
    std::string bytes;
    // True when the result must also carry the runtime's wined3d.dll.
    bool replaced;
  };
  const Case cases[] = {
      {"wined3d.dll", peImage(kX86, "already"), false},
      {"WINED3D.DLL", peImage(kX86, "already, other case"), false},
      {"wined3d.dll", peImage(kX64, "built for the other processor"), true},
      {"WineD3D.dll", peImage(kX64, "other processor, other case"), true},
      {"wined3d.dll", "not a program", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.bytes);
    // Without this, WINED3D.DLL from the second case would still lie beside the third case's
    // wined3d.dll on a case-sensitive file system.
    fs::remove_all(syswow64);
    writeFile(syswow64 / c.name, c.bytes);
    const auto blocks = Restorer::d3d9RestorationData({syswow64 / "d3d8.dll"}, wineRoot);
    std::map<fs::path, std::string> expected = {{syswow64 / "d3d8.dll", peImage(kX86, "x86 d3d8.dll")}};
    // The key is the lower-case name even when the file found is WineD3D.dll.
    if (c.replaced) expected[syswow64 / "wined3d.dll"] = peImage(kX86, "x86 wined3d.dll");
    EXPECT_EQ(blocks, expected);
  }
}

TEST_F(BuiltinDLLRestorer, RestorationDataFailures) {
  // With no usable source folder, because of a missing runtime or a target outside the system
  // folders, the error names the requested path.
  expectFileError([&] { Restorer::d3d9RestorationData({system32 / "d3d9.dll"}, std::nullopt); },
                  CocoaFileError::Code::fileNoSuchFile, system32 / "d3d9.dll");
  expectFileError([&] { Restorer::d3d9RestorationData({temp / "games" / "d3d9.dll"}, wineRoot); },
                  CocoaFileError::Code::fileNoSuchFile, temp / "games" / "d3d9.dll");
  // From here on the source folder is known, so the error names the runtime file instead of the
  // target.
  writeFile(x86 / "d3d9.dll", peImage(kX64, "64-bit in the 32-bit folder"));
  expectFileError([&] { Restorer::d3d9RestorationData({syswow64 / "d3d9.dll"}, wineRoot); },
                  CocoaFileError::Code::fileReadCorruptFile, x86 / "d3d9.dll");
  // A missing source reports the same code as one for the wrong processor, not fileNoSuchFile.
  fs::remove(x64 / "d3d8.dll");
  expectFileError([&] { Restorer::d3d9RestorationData({system32 / "d3d8.dll"}, wineRoot); },
                  CocoaFileError::Code::fileReadCorruptFile, x64 / "d3d8.dll");
}

TEST_F(BuiltinDLLRestorer, RestoreIfMissing) {
  writeFile(x64 / "dxgi.dll", peImage(kX64, "wine dxgi"));
  // The system32 folder does not exist yet, so the copy has to create it too.
  EXPECT_TRUE(Restorer::restoreIfMissing("dxgi.dll", system32, wineRoot));
  EXPECT_EQ(readFile(system32 / "dxgi.dll"), peImage(kX64, "wine dxgi"));

  // The text is no PE image, yet it stays: an existing file is enough to stop the copy.
  writeFile(system32 / "dxgi.dll", "kept");
  EXPECT_FALSE(Restorer::restoreIfMissing("dxgi.dll", system32, wineRoot));
  EXPECT_EQ(readFile(system32 / "dxgi.dll"), "kept");
  EXPECT_FALSE(Restorer::restoreIfMissing("d3d11.dll", system32, wineRoot));  // not in the runtime
  // The same kinds of input make d3d9RestorationData throw; here they only return false.
  EXPECT_FALSE(Restorer::restoreIfMissing("d3d9.dll", system32, std::nullopt));
  EXPECT_FALSE(Restorer::restoreIfMissing("d3d9.dll", temp / "games", wineRoot));
  EXPECT_FALSE(fs::exists(system32 / "d3d11.dll"));
}

TEST_F(BuiltinDLLRestorer, FailedCopyIsLoggedNotThrown) {
  std::mutex mutex;
  std::vector<platform::SystemLog::Entry> entries;
  platform::SystemLog::setSinkForTesting([&](const platform::SystemLog::Entry& entry) {
    std::lock_guard lock(mutex);
    entries.push_back(entry);
  });
  // The path still ends in system32, so the source is found and it is the copy itself that fails.
  writeFile(temp / "blocked" / "system32", "a file where the folder should be");
  EXPECT_FALSE(Restorer::restoreIfMissing("d3d9.dll", temp / "blocked" / "system32", wineRoot));
  // The sink refers to local variables, so it goes before the ASSERT below, which can leave the
  // test early.
  platform::SystemLog::setSinkForTesting(nullptr);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, platform::SystemLog::Level::error);
  // Searching backwards from position 0 can only match at the start, so this tests the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(entries[0].message.rfind("Restore Wine builtin DLL failed: ", 0), 0u) << entries[0].message;
}

TEST_F(BuiltinDLLRestorer, ServesTheWineRunnerInterface) {
  Restorer::installForWineRunner();
  const auto installed = core::WineRunner::builtinDLLRestorer();
  ASSERT_TRUE(installed);
  // Two entries: d3d9.dll and the wined3d.dll that the bottle lacks.
  EXPECT_EQ(installed->d3d9RestorationData({system32 / "d3d9.dll"}, wineRoot).size(), 2u);
  core::WineRunner::setBuiltinDLLRestorer(nullptr);
}

}  // namespace
}  // namespace kelmar::graphics::prefix
