// DXMT and DXVK staging: which release items are taken and what a release lacking one
// reports; then whole installs from real archives, validated by the locators.
#include <gtest/gtest.h>

#include "base/ChildProcess.h"
#include "base/Json.h"
#include "baseline/SteamBaselineRuntime.h"
#include "base/Sha256.h"
#include "graphics/GraphicsComponentTestTrees.h"
#include "graphics/installers/archive/BundledGraphicsComponentInstaller.h"
#include "graphics/installers/DXMTBundledComponentInstaller.h"
#include "graphics/installers/DXVKBundledComponentInstaller.h"
#include "graphics/prefix/DXMTComponentLocator.h"
#include "graphics/prefix/DXVKComponentLocator.h"
#include "support/TestSupport.h"

namespace kelmar::graphics::installers {
namespace {

namespace fs = std::filesystem;
namespace Trees = kelmar::testing::GraphicsComponentTestTrees;
namespace Installer = BundledGraphicsComponentInstaller;
using InstallError = BundledGraphicsComponentInstallerError;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

// Lists everything below folder, directories included, as relative paths. Directory iteration has
// no defined order, so the sort is what lets a test compare the result with a literal list. Such a
// list must be in byte order: "KELMAR-BUILTIN.json" comes before "i386-windows" because capitals
// sort before small letters.
std::vector<std::string> tree(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    out.push_back(e.path().lexically_relative(folder).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Runs body and hands back the InstallError it throws, so a test can compare the error as a value.
// An exception of another type is not caught here and fails the test through gtest.
template <class F>
InstallError stagingError(F&& body) {
  try {
    body();
  } catch (const InstallError& error) {
    return error;
  }
  // FAIL() cannot be used in a function that returns a value, so the failure is recorded and a
  // placeholder error returned.
  ADD_FAILURE() << "no installer error";
  return InstallError::extractionFailed("", -1);
}

// A DXVK release: the five names and one more in both folders.
void makeDXVKRelease(const fs::path& release) {
  // The text holds both the folder's width and the name, "64 d3d9.dll" against "32 d3d9.dll", so a
  // mix-up of the two folders shows although the file names are equal.
  for (const auto& name : DXVKBundledComponentInstaller::windowsDLLNames()) {
    writeFile(release / "x64" / name, "64 " + name);
    writeFile(release / "x32" / name, "32 " + name);
  }
  // Neither this DLL nor the readme may reach staging; the exact tree comparison in the staging
  // test would show them.
  writeFile(release / "x64" / "d3d12.dll", "extra");
  writeFile(release / "README.md", "readme");
}

TEST(DXVKBundledComponentInstaller, StagesTheFiveNamesOfBothFolders) {
  TempDir dir;
  makeDXVKRelease(dir / "release");
  fs::create_directories(dir / "staging");
  DXVKBundledComponentInstaller::stageFiles(dir / "release", dir / "staging");
  // The x64 DLLs land at the top of staging while the x32 ones keep their folder. Comparing the
  // whole list catches an extra file as well as a lacking one.
  EXPECT_EQ(tree(dir / "staging"),
            (std::vector<std::string>{"d3d10core.dll", "d3d11.dll", "d3d8.dll", "d3d9.dll", "dxgi.dll", "x32",
                                      "x32/d3d10core.dll", "x32/d3d11.dll", "x32/d3d8.dll", "x32/d3d9.dll",
                                      "x32/dxgi.dll"}));
  EXPECT_EQ(readFile(dir / "staging" / "d3d9.dll"), "64 d3d9.dll");
  EXPECT_EQ(readFile(dir / "staging" / "x32" / "d3d9.dll"), "32 d3d9.dll");
}

// Each case deletes one item and checks both the error and what staging holds afterwards, which
// pins the order of the work. Without x64 or x32 nothing is staged, so both folders are checked
// before the first copy. With x32/d3d8.dll gone, the d3d8.dll of x64 is not staged either, and
// with x64/dxgi.dll gone, neither is the one of x32.
TEST(DXVKBundledComponentInstaller, NamesTheFirstMissingItem) {
  struct Case {
    const char* name;
    fs::path remove;          // relative to the release
    fs::path wantMissing;     // relative to the release
    // What stays in staging after the error: stageFiles does not take back the copies it has made.
    std::vector<std::string> wantStaged;
  } cases[] = {
      {"no x64", "x64", "x64", {}},
      {"no x32", "x32", "x32", {}},
      {"x32 lacks d3d8", "x32/d3d8.dll", "x32/d3d8.dll", {"x32"}},
      {"x64 lacks dxgi",
       "x64/dxgi.dll",
       "x64/dxgi.dll",
       {"d3d10core.dll", "d3d11.dll", "d3d8.dll", "d3d9.dll", "x32", "x32/d3d10core.dll", "x32/d3d11.dll",
        "x32/d3d8.dll", "x32/d3d9.dll"}},
  };
  for (const auto& c : cases) {
    // A new folder for each case, since files left by one would upset the next case's list.
    TempDir dir;
    makeDXVKRelease(dir / "release");
    // remove_all takes a folder or a single file, so one field serves both kinds of case.
    fs::remove_all(dir / "release" / c.remove);
    fs::create_directories(dir / "staging");
    const auto error = stagingError([&] { DXVKBundledComponentInstaller::stageFiles(dir / "release", dir / "staging"); });
    EXPECT_EQ(error, InstallError::officialLayoutMissing("DXVK", dir / "release" / c.wantMissing)) << c.name;
    EXPECT_EQ(tree(dir / "staging"), c.wantStaged) << c.name;
  }
}

TEST(DXMTBundledComponentInstaller, StagesTheReleaseFoldersAsTheyAre) {
  TempDir dir;
  const fs::path release = dir / "release";
  for (const char* folder : {"x86_64-windows", "i386-windows", "x86_64-unix"}) {
    writeFile(release / folder / "file", folder);
  }
  // A file two levels down shows that a release folder is copied with its subfolders, where DXVK
  // staging picks single names.
  writeFile(release / "x86_64-windows" / "nested" / "deep", "deep");
  writeFile(release / "KELMAR-BUILTIN.json", "{\"a\":1}\n");
  writeFile(release / "aarch64-windows" / "file", "not taken");
  fs::create_directories(dir / "staging");
  DXMTBundledComponentInstaller::stageFiles(release, dir / "staging");
  EXPECT_EQ(tree(dir / "staging"),
            (std::vector<std::string>{"KELMAR-BUILTIN.json", "i386-windows", "i386-windows/file", "x86_64-unix",
                                      "x86_64-unix/file", "x86_64-windows", "x86_64-windows/file",
                                      "x86_64-windows/nested", "x86_64-windows/nested/deep"}));
  EXPECT_EQ(readFile(dir / "staging" / "KELMAR-BUILTIN.json"), "{\"a\":1}\n");

  // Without KELMAR-BUILTIN.json: no error, no file.
  fs::remove(release / "KELMAR-BUILTIN.json");
  // Staging is emptied first, or the JSON file of the previous call would still be there and the
  // check below would fail.
  fs::remove_all(dir / "staging");
  fs::create_directories(dir / "staging");
  DXMTBundledComponentInstaller::stageFiles(release, dir / "staging");
  EXPECT_FALSE(fs::exists(dir / "staging" / "KELMAR-BUILTIN.json"));

  // Without i386-windows: x86_64-windows is already staged, the error names the missing folder.
  fs::remove_all(release / "i386-windows");
  // Emptied again, so that x86_64-windows/file in the last check can come from this call alone.
  fs::remove_all(dir / "staging");
  fs::create_directories(dir / "staging");
  const auto error = stagingError([&] { DXMTBundledComponentInstaller::stageFiles(release, dir / "staging"); });
  EXPECT_EQ(error, InstallError::officialLayoutMissing("DXMT", release / "i386-windows"));
  EXPECT_TRUE(fs::exists(dir / "staging" / "x86_64-windows" / "file"));
}

// Derives the archive name and the install folder from id: "dxvk" gives "dxvk.tar.xz" and
// "components/dxvk". That folder must match the root which the tests pass to the locators. The
// hosts are in the reserved .invalid domain, which does not resolve.
BundledGraphicsComponentMetadata metadata(const std::string& id, const std::string& name, const std::string& version) {
  return {id, name, version, "v" + version, "Zlib", id + ".tar.xz", "https://example.invalid/" + id,
          "https://example.invalid/r", "https://example.invalid/s", "", "KELMAR_TEST_UNSET_ARCHIVE",
          "components/" + id};
}

// xz at its fastest preset: the releases are Debian's real DLLs, which the default
// preset packed slower than a loaded machine gave a test in its time limit.
fs::path pack(const fs::path& tree, const std::string& top, const fs::path& archive) {
  // With -C the member names start at top, such as "dxmt-v0.70/x86_64-windows", and not at the
  // temporary folder's path.
  ChildProcess::Options options;
  options.executable = "/usr/bin/tar";
  options.arguments = {"-C", tree.string(), "-cJf", archive.string(), top};
  // Starts from the current environment so that tar still finds xz through PATH; the preset is
  // then added to it.
  options.environment = ChildProcess::currentEnvironment();
  (*options.environment)["XZ_OPT"] = "-0";
  EXPECT_EQ(ChildProcess::start(options).wait().code, 0);
  return archive;
}

// Computes paths without touching the disk. The tests write no files below wine or external, so
// the locators are given a runtime that has its components folder and little else.
baseline::SteamBaselineRuntime runtimeAt(const fs::path& root) {
  return {root, root / "wine" / "bin" / "wine", root / "external" / "D3DMetal.framework" / "D3DMetal",
          root / "external" / "GStreamer.framework"};
}

// A DXMT release made of Wine's builtin DLLs and the stamped stub installs, and the
// locator finds the published copy; one whose d3d12.dll is Wine's own is refused.
TEST(DXMTBundledComponentInstaller, InstallsAReleaseTheLocatorAccepts) {
  KELMAR_SKIP_WITHOUT_D3D12_STUBS();
  TempDir dir;
  const fs::path runtimeRoot = dir / "steam-baseline";
  const auto runtime = runtimeAt(runtimeRoot);
  Trees::makeDXMT(dir / "tree" / "dxmt-v0.70");
  const fs::path archive = pack(dir / "tree", "dxmt-v0.70", dir / "dxmt-v0.70.tar.xz");
  const auto root = runtimeRoot / "components" / "dxmt";
  // The installer passes the folder to check, and the lambda adds the components root that the
  // locator also wants.
  const auto validate = [&](const fs::path& folder) { return prefix::DXMTComponentLocator::component(folder, root); };

  // The digest is taken from the archive just packed, so it matches by construction; the refused
  // install below passes none.
  const auto installed = Installer::install<prefix::DXMTComponent>(
      metadata("dxmt", "DXMT", "0.70"), archive, runtimeRoot, Sha256::hexOfFile(archive), Json::fromUnixSeconds(0),
      validate, DXMTBundledComponentInstaller::stageFiles);
  // The published folder is named by the metadata's version, "0.70", not by the archive's top
  // folder "dxmt-v0.70".
  EXPECT_EQ(installed.rootURL, root / "0.70");
  // A separate lookup on disk must give the same value that install returned.
  EXPECT_EQ(prefix::DXMTComponentLocator::locate(&runtime), installed);

  // The release already has a d3d12.dll, and copy_file reports an error for an existing target
  // unless told to overwrite.
  fs::copy_file(Trees::debianWineDLLs("x86_64") / "d3d12.dll", dir / "tree" / "dxmt-v0.70" / "x86_64-windows" / "d3d12.dll",
                fs::copy_options::overwrite_existing);
  const fs::path bad = pack(dir / "tree", "dxmt-v0.70", dir / "dxmt-v0.71.tar.xz");
  const auto error = stagingError([&] {
    Installer::install<prefix::DXMTComponent>(metadata("dxmt", "DXMT", "0.71"), bad, runtimeRoot, std::nullopt,
                                              Json::fromUnixSeconds(0), validate,
                                              DXMTBundledComponentInstaller::stageFiles);
  });
  EXPECT_EQ(error.errorCode(), InstallError::Code::installedComponentInvalid);
  // The refused 0.71 has neither replaced 0.70 nor become the version that the locator picks.
  EXPECT_EQ(prefix::DXMTComponentLocator::locate(&runtime), installed);
}

TEST(DXVKBundledComponentInstaller, InstallsAReleaseTheLocatorAccepts) {
  TempDir dir;
  const fs::path runtimeRoot = dir / "steam-baseline";
  const auto runtime = runtimeAt(runtimeRoot);
  const fs::path release = dir / "tree" / "dxvk-2.7.1";
  for (const auto& name : DXVKBundledComponentInstaller::windowsDLLNames()) {
    // Repeating this for each name is harmless: create_directories accepts folders that exist.
    fs::create_directories(release / "x64");
    fs::create_directories(release / "x32");
    fs::copy_file(Trees::debianWineDLLs("x86_64") / name, release / "x64" / name);
    fs::copy_file(Trees::debianWineDLLs("i686") / name, release / "x32" / name);
  }
  const fs::path archive = pack(dir / "tree", "dxvk-2.7.1", dir / "dxvk-2.7.1.tar.xz");
  const auto root = runtimeRoot / "components" / "dxvk";
  const auto installed = Installer::install<prefix::DXVKComponent>(
      metadata("dxvk", "DXVK", "2.7.1"), archive, runtimeRoot, Sha256::hexOfFile(archive), Json::fromUnixSeconds(0),
      [&](const fs::path& folder) { return prefix::DXVKComponentLocator::component(folder, root); },
      DXVKBundledComponentInstaller::stageFiles);
  EXPECT_EQ(installed.version, "2.7.1");
  // One 32-bit DLL for each of the five staged names.
  EXPECT_EQ(installed.wow64DLLURLs.size(), 5u);
  EXPECT_EQ(prefix::DXVKComponentLocator::locate(&runtime), installed);
}

}  // namespace
}  // namespace kelmar::graphics::installers
