// The DXMT and DXVK locators over stand-in component trees made of Debian's Wine
// builtin DLLs and the bundle's refusing d3d12.dll, in a runtime folder of the test's.
#include <gtest/gtest.h>

#include "baseline/SteamBaselineRuntime.h"
#include "graphics/GraphicsComponentTestTrees.h"
#include "graphics/prefix/DXMTComponentLocator.h"
#include "graphics/prefix/DXVKComponentLocator.h"
#include "graphics/prefix/GraphicsComponentCandidates.h"
#include "support/TestSupport.h"

namespace kelmar::graphics::prefix {
namespace {

namespace fs = std::filesystem;
namespace Trees = kelmar::testing::GraphicsComponentTestTrees;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

// The tests fill a components folder in a temporary runtime and check which copy a locator picks
// and how its snapshot describes the result. Candidates are the version folders and the components
// folder itself, tried in descending order until a complete one is found; a copy lying directly in
// the components folder gets the version "bundled". The DXVK cases turn on which files are
// present, while the DXMT cases also spoil file contents. runtimeAt only composes paths and
// creates nothing, so a test has no component until it makes one.
baseline::SteamBaselineRuntime runtimeAt(const fs::path& root) {
  return {root, root / "wine" / "bin" / "wine", root / "external" / "D3DMetal.framework" / "D3DMetal",
          root / "external" / "GStreamer.framework"};
}

std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  return out;
}

// Number runs compare by value, so 1.10 comes before 1.9. The folder itself takes its place by its
// own name, here between x86 and b. The dot folder and x32, x64 and X64 are not offered, but x86
// is, so the exclusion covers particular names and not every architecture folder.
TEST(GraphicsComponentCandidates, NumericAwareDescendingWithTheFolderItself) {
  TempDir dir;
  const fs::path root = dir / "dxvk";
  for (const char* name : {"1.9", "1.10", "2.0", "1.10.1", ".extract-2.1-X", "A", "b", "x32", "x64", "X64", "x86"})
    fs::create_directories(root / name);
  // By name 3.0 would come ahead of 2.0; it is missing from the result because it is not a folder.
  writeFile(root / "3.0", "a file, not a folder");
  EXPECT_EQ(names(GraphicsComponentCandidates::ordered(root)),
            (std::vector<std::string>{"x86", "dxvk", "b", "A", "2.0", "1.10.1", "1.10", "1.9"}));
  // An unreadable components folder leaves the folder alone.
  EXPECT_EQ(names(GraphicsComponentCandidates::ordered(dir / "missing")), std::vector<std::string>{"missing"});
}

// Going down from the top, 2.0 is refused for its missing d3d8.dll and 1.10 is taken before 1.9 is
// reached. A copy without x32 is still complete and simply has no 32-bit DLLs.
TEST(DXVKComponentLocator, LocatesTheHighestCompleteCopy) {
  TempDir dir;
  const auto runtime = runtimeAt(dir / "steam-baseline");
  const fs::path root = dir / "steam-baseline" / "components" / "dxvk";
  // Having no runtime and having a runtime without a components folder both give an empty result,
  // not an error.
  EXPECT_FALSE(DXVKComponentLocator::locate(nullptr));
  EXPECT_FALSE(DXVKComponentLocator::locate(&runtime));

  Trees::makeDXVK(root / "1.9");
  Trees::makeDXVK(root / "1.10", /*withX32=*/false);
  Trees::makeDXVK(root / "2.0");
  fs::remove(root / "2.0" / "d3d8.dll");  // incomplete without d3d8, even with everything else
  Trees::makeDXVK(root / ".2.1.tmp-0A2B7F43-3F4B-4C1A-9C55-7D41E4C1A3B2");  // an install's work folder

  const auto found = DXVKComponentLocator::locate(&runtime);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "1.10");
  EXPECT_EQ(found->rootURL, root / "1.10");
  // The order is that of the fixed name list, not of the folder listing.
  EXPECT_EQ(names(found->dllURLs),
            (std::vector<std::string>{"d3d8.dll", "d3d9.dll", "d3d10core.dll", "d3d11.dll", "dxgi.dll"}));
  EXPECT_TRUE(found->wow64DLLURLs.empty());

  // x32 holding only d3d9.dll gives that one URL.
  fs::create_directories(root / "1.10" / "x32");
  // One byte is enough, so a 32-bit DLL is listed for being there and not for its contents, and
  // the four absent names do not spoil the copy.
  writeFile(root / "1.10" / "x32" / "d3d9.dll", "x");
  EXPECT_EQ(DXVKComponentLocator::component(root / "1.10", root)->wow64DLLURLs,
            std::vector<fs::path>{root / "1.10" / "x32" / "d3d9.dll"});
  EXPECT_EQ(DXVKComponentLocator::component(root / "1.9", root)->wow64DLLURLs.size(), 5u);
}

// A snapshot tells three states apart: without a runtime it has no path, with a runtime but no
// copy it has the folder that was searched, and with a copy it has a version and an empty list of
// missing files.
TEST(DXVKComponentLocator, SnapshotsDescribeFoundAndMissingCopies) {
  TempDir dir;
  const auto runtime = runtimeAt(dir / "steam-baseline");
  const fs::path root = dir / "steam-baseline" / "components" / "dxvk";
  const std::vector<std::string> fixed{"d3d8.dll", "d3d9.dll", "d3d10core.dll", "d3d11.dll", "dxgi.dll"};

  auto none = DXVKComponentLocator::snapshot(nullptr);
  EXPECT_EQ(none, (plans::GraphicsComponentSnapshot{false, std::nullopt, std::nullopt, fixed}));
  auto missing = DXVKComponentLocator::snapshot(&runtime);
  EXPECT_EQ(missing, (plans::GraphicsComponentSnapshot{false, std::nullopt, root.string(), fixed}));

  // Directly in the components folder (without x32/, which as a subfolder holding the
  // five names would itself be a candidate, sorting above "dxvk").
  Trees::makeDXVK(root, /*withX32=*/false);
  auto bundled = DXVKComponentLocator::snapshot(&runtime);
  EXPECT_EQ(bundled, (plans::GraphicsComponentSnapshot{true, "bundled", root.string(), {}}));
}

// The x64 folder holds a complete set and its name sorts above "dxvk", so as a candidate it would
// win and the copy's x32 folder beside it would be lost. Leaving out the architecture names
// prevents that.
TEST(DXVKComponentLocator, ACopyInTheComponentsFolderKeepsItsArchitectureFolders) {
  TempDir dir;
  const auto runtime = runtimeAt(dir / "steam-baseline");
  const fs::path root = dir / "steam-baseline" / "components" / "dxvk";
  // The release's own layout beside the copy: x64 holds the five names as well.
  Trees::makeDXVK(root);
  Trees::makeDXVK(root / "x64", /*withX32=*/false);

  const auto found = DXVKComponentLocator::locate(&runtime);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "bundled");
  EXPECT_EQ(found->rootURL, root);
  EXPECT_EQ(found->dllURLs.front(), root / "d3d8.dll");
  // All five 32-bit DLLs are found, which shows that x32 is looked up beside the chosen copy.
  ASSERT_EQ(found->wow64DLLURLs.size(), 5u);
  EXPECT_EQ(found->wow64DLLURLs.front(), root / "x32" / "d3d8.dll");
  EXPECT_EQ(DXVKComponentLocator::snapshot(&runtime),
            (plans::GraphicsComponentSnapshot{true, "bundled", root.string(), {}}));
}

// One good copy is accepted first, then each row damages a fresh duplicate in a single way. Since
// the duplicate is accepted before the damage, a refusal can come only from that row's change.
TEST(DXMTComponentLocator, AcceptsOnlyCompleteCopies) {
  KELMAR_SKIP_WITHOUT_D3D12_STUBS();
  TempDir dir;
  const fs::path root = dir / "components" / "dxmt";
  Trees::makeDXMT(root / "0.70");
  const auto good = DXMTComponentLocator::component(root / "0.70", root);
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, DXMTComponent::at(root / "0.70", "0.70"));
  EXPECT_EQ(good->backendDirectoryURL(), root / "0.70");
  // The 32-bit winemetal.dll is not listed here or among the support files, yet a copy without it
  // is refused below.
  EXPECT_EQ(names(good->wow64DLLURLs), (std::vector<std::string>{"d3d11.dll", "dxgi.dll", "d3d10core.dll"}));
  EXPECT_EQ(good->supportURLs,
            (std::vector<fs::path>{root / "0.70" / "x86_64-windows" / "winemetal.dll",
                                   root / "0.70" / "x86_64-unix" / "winemetal.so"}));

  // 0x8664 and 0x014C are the PE machine values for x86-64 and 32-bit x86. The stub is written as
  // it lies in the bundle, without the mark of a Wine builtin, so it has the right machine and is
  // still refused.
  const auto plainStub = [](uint16_t machine) {
    return testing::readFile(*D3D12Unavailable::source(machine, platform::Bundle::main()));
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
  } cases[] = {
      {"plain 64-bit stub without the builtin mark",
       [&](const fs::path& c) { writeFile(c / "x86_64-windows" / "d3d12.dll", plainStub(0x8664)); }},
      {"plain 32-bit stub without the builtin mark",
       [&](const fs::path& c) { writeFile(c / "i386-windows" / "d3d12.dll", plainStub(0x014C)); }},
      {"Wine's own d3d12.dll",
       [](const fs::path& c) {
         // overwrite_existing is needed because the copy already has a d3d12.dll, and copy_file
         // fails on an existing target by default. Being a real Wine builtin for the right machine
         // is not enough for this name.
         fs::copy_file(Trees::debianWineDLLs("x86_64") / "d3d12.dll", c / "x86_64-windows" / "d3d12.dll",
                       fs::copy_options::overwrite_existing);
       }},
      {"the 32-bit stub in the 64-bit folder",
       [](const fs::path& c) { writeFile(c / "x86_64-windows" / "d3d12.dll", Trees::installedStub(0x014C)); }},
      {"a 64-bit dxgi.dll in the 32-bit folder",
       [](const fs::path& c) {
         // The file is a real builtin with the right name; only its machine type does not fit the
         // folder.
         fs::copy_file(Trees::debianWineDLLs("x86_64") / "dxgi.dll", c / "i386-windows" / "dxgi.dll",
                       fs::copy_options::overwrite_existing);
       }},
      {"a universal winemetal.so",
       [](const fs::path& c) {
         // CA FE BA BE opens a universal Mach-O file, here with a count of two architectures,
         // while a plain 64-bit one starts with CF FA ED FE. The length 8 is given because the
         // bytes contain zeros.
         writeFile(c / "x86_64-unix" / "winemetal.so", std::string("\xCA\xFE\xBA\xBE\x00\x00\x00\x02", 8));
       }},
      {"a winemetal.so shorter than its header",
       [](const fs::path& c) { writeFile(c / "x86_64-unix" / "winemetal.so", std::string("\xCF\xFA\xED", 3)); }},
      {"no winemetal.dll", [](const fs::path& c) { fs::remove(c / "i386-windows" / "winemetal.dll"); }},
      {"a non-builtin d3d11.dll",
       [](const fs::path& c) {
         std::string bytes = testing::readFile(c / "x86_64-windows" / "d3d11.dll");
         // Wine's builtin mark starts at byte 64, directly after the DOS header, so changing this
         // one byte makes the DLL count as foreign while the rest stays intact.
         bytes[64] = 'X';
         writeFile(c / "x86_64-windows" / "d3d11.dll", bytes);
       }},
  };
  for (const auto& c : cases) {
    const fs::path candidate = dir / "spoiled";
    // The previous row's damage must be gone first, since a recursive copy would otherwise meet
    // files that already exist.
    fs::remove_all(candidate);
    fs::copy(root / "0.70", candidate, fs::copy_options::recursive);
    ASSERT_TRUE(DXMTComponentLocator::component(candidate, root)) << c.name;
    c.spoil(candidate);
    EXPECT_FALSE(DXMTComponentLocator::component(candidate, root)) << c.name;
  }
}

// As with DXVK, 1.10 ranks above 1.9 by value, and the snapshot must describe the same copy that
// locate returns.
TEST(DXMTComponentLocator, LocatesAndSnapshotsInVersionOrder) {
  KELMAR_SKIP_WITHOUT_D3D12_STUBS();
  TempDir dir;
  const auto runtime = runtimeAt(dir / "steam-baseline");
  const fs::path root = dir / "steam-baseline" / "components" / "dxmt";
  // DXMT's list also names winemetal.dll and winemetal.so, the support files that a copy cannot do
  // without.
  const std::vector<std::string> fixed{"d3d11.dll", "dxgi.dll", "d3d10core.dll", "winemetal.dll", "winemetal.so"};
  EXPECT_EQ(DXMTComponentLocator::snapshot(nullptr),
            (plans::GraphicsComponentSnapshot{false, std::nullopt, std::nullopt, fixed}));
  EXPECT_EQ(DXMTComponentLocator::snapshot(&runtime),
            (plans::GraphicsComponentSnapshot{false, std::nullopt, root.string(), fixed}));

  Trees::makeDXMT(root / "1.9");
  Trees::makeDXMT(root / "1.10");
  const auto found = DXMTComponentLocator::locate(&runtime);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "1.10");
  EXPECT_EQ(DXMTComponentLocator::snapshot(&runtime),
            (plans::GraphicsComponentSnapshot{true, "1.10", (root / "1.10").string(), {}}));

  // A complete tree directly in the components folder, with no subfolders: "bundled".
  fs::remove_all(root);
  // The tree's own x86_64-windows folder sorts above "dxmt" by name but is no complete copy, so
  // the components folder itself is still the one chosen.
  Trees::makeDXMT(root);
  EXPECT_EQ(DXMTComponentLocator::locate(&runtime)->version, "bundled");
  EXPECT_EQ(DXMTComponentLocator::locate(&runtime)->rootURL, root);
}

}  // namespace
}  // namespace kelmar::graphics::prefix
