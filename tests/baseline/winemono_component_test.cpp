// Wine Mono's release folders, the version mscoree.dll asks for (a fixture and
// Debian's own mscoree.dll) and the two links.
#include <gtest/gtest.h>

#include <cstdlib>

#include <filesystem>
#include <string>

#include "base/Sha256.h"
#include "baseline/SteamBaselineRuntime.h"
#include "baseline/winemono/WineMonoComponent.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace mono = kelmar::baseline::WineMonoComponentLocator;
using kelmar::baseline::SteamBaselineRuntime;
using kelmar::baseline::WineMonoComponent;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using LinkKind = mono::LinkResult::Kind;

namespace {

// Widens ASCII to little-endian UTF-16 by adding a zero byte after each character: "10" becomes 31
// 00 30 00. No terminator is added; callers append their own.
std::string componentUtf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// Lays out bytes like a DLL's string data: a mono path that is not the marker, then the marker
// with the version, ended by a zero unit. The marker starts at byte 65 (4 + 7 + 48 + 6), an odd
// offset, so a search that steps by two from the start would miss it.
std::string componentMscoreeNaming(const std::string& version) {
  // The explicit length keeps the zero byte, at which a plain C string would end.
  return std::string("MZ\x90\0", 4) + "padding" + componentUtf16("C:\\windows\\mono\\mono-2.0") + std::string(6, '\0') +
         componentUtf16("\\wine-mono-" + version) + std::string(2, '\0') + "tail";
}

class WineMonoTest : public ::testing::Test {
 protected:
  WineMonoTest() : runtime_(root(), root() / "wine/bin/wine", root() / "wine/lib/external/D3DMetal.framework/D3DMetal",
                            root() / "wine/lib/GStreamer.framework") {
    writeFile(root() / "wine/bin/wine", "#!/bin/sh\n");
  }
  fs::path root() const { return dir_.path() / "runtime/steam-baseline"; }
  fs::path wineRoot() const { return root() / "wine"; }
  fs::path releaseFolder(const std::string& version) const { return root() / "components/winemono" / version; }
  // A complete release as the archive installer leaves it.
  fs::path installRelease(const std::string& version) const {
    // Two levels carry the version: the release folder "10.4.1" and inside it "wine-mono-10.4.1".
    // LICENSES lies beside the inner one.
    const fs::path folder = releaseFolder(version);
    for (const auto& file : mono::kRequiredFiles) writeFile(folder / ("wine-mono-" + version) / file, "dll");
    writeFile(folder / "LICENSES/COPYING", "licence");
    return folder;
  }
  // Sets the version this runtime's Wine asks for; a later call replaces the earlier answer.
  void expectVersion(const std::string& version) const {
    writeFile(wineRoot() / "lib/wine/x86_64-windows/mscoree.dll", componentMscoreeNaming(version));
  }
  // Must stay above runtime_, whose initialiser calls root() and so reads this folder's path.
  TempDir dir_;
  SteamBaselineRuntime runtime_;
};

}  // namespace

TEST_F(WineMonoTest, ReleaseFoldersNeedExactlyOneCompleteMonoFolder) {
  const fs::path good = installRelease("10.4.1");
  EXPECT_EQ(mono::component(good), (WineMonoComponent{"10.4.1", good}));
  EXPECT_EQ(mono::installed(&runtime_), (WineMonoComponent{"10.4.1", good}));
  EXPECT_EQ(mono::installed(nullptr), std::nullopt);

  // The first folder holds both libmono libraries, yet a second wine-mono folder beside it leaves
  // the choice open, so there is no component.
  const fs::path two = dir_.path() / "two";
  writeFile(two / "wine-mono-1/bin/libmono-2.0-x86.dll", "");
  writeFile(two / "wine-mono-1/bin/libmono-2.0-x86_64.dll", "");
  fs::create_directories(two / "wine-mono-2");
  EXPECT_EQ(mono::component(two), std::nullopt);

  // The name matches the prefix but has no version after it.
  const fs::path bare = dir_.path() / "bare";
  fs::create_directories(bare / "wine-mono-");
  EXPECT_EQ(mono::component(bare), std::nullopt);

  // One missing library is enough for the release to stop counting as installed.
  fs::remove(good / "wine-mono-10.4.1/bin/libmono-2.0-x86_64.dll");
  EXPECT_EQ(mono::installed(&runtime_), std::nullopt);
  EXPECT_EQ(mono::component(dir_.path() / "absent"), std::nullopt);
}

TEST_F(WineMonoTest, ReadsTheVersionMscoreeAsksFor) {
  struct Case {
    std::string bytes;
    std::optional<std::string> version;
  };
  // In the 8.1.0 case the last two bytes form the unit 0x0131: its low byte is the digit 1, but
  // its high byte is not zero, so the version ends before it. A reader looking at low bytes alone
  // would return "8.1.01".
  const Case cases[] = {
      {componentMscoreeNaming("10.4.1"), "10.4.1"},
      {"\\wine-mono-10.4.1", std::nullopt},  // single-byte text is not Wine's form
      {componentUtf16("\\wine-mono-") + componentUtf16("x"), std::nullopt},
      {componentUtf16("\\wine-mono-9.3") , "9.3"},  // the data may end inside the version
      {componentUtf16("\\wine-mono-8.1.0") + "\x31\x01", "8.1.0"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Passed as pointer and size, as the text is full of zero bytes.
    const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
    EXPECT_EQ(mono::expectedVersionInMscoree({data, c.bytes.size()}), c.version) << c.bytes;
  }
  EXPECT_EQ(mono::expectedVersion(dir_.path() / "no-wine"), std::nullopt);
}

TEST_F(WineMonoTest, DebianMscoreeNamesAnOlderReleaseThanThePinnedOne) {
  const fs::path debian = "/usr/lib/x86_64-linux-gnu/wine";
  if (!fs::exists(debian / "x86_64-windows/mscoree.dll")) GTEST_SKIP() << "Debian's Wine is not installed";
  // No such folder is expected beside Debian's Wine, so no version is found there. Debian's own
  // layout has no lib/wine level, which is why the DLL is copied into the fixture's tree below.
  const auto version = mono::expectedVersion(debian.parent_path() / "wine-root-probe");
  EXPECT_EQ(version, std::nullopt);
  fs::create_directories(wineRoot() / "lib/wine/x86_64-windows");
  fs::copy_file(debian / "x86_64-windows/mscoree.dll", wineRoot() / "lib/wine/x86_64-windows/mscoree.dll");
  const auto debianVersion = mono::expectedVersion(wineRoot());
  ASSERT_TRUE(debianVersion);
  EXPECT_NE(*debianVersion, "10.4.1");
  installRelease("10.4.1");
  // The result carries the version Wine asked for, not the installed one.
  EXPECT_EQ(mono::linkIntoRuntime(runtime_), mono::LinkResult::versionMismatch(debianVersion));
  // symlink_status does not follow links, so a link with a missing target would be noticed too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(mono::dataDirectoryLinkURL(wineRoot()))));
}

TEST_F(WineMonoTest, RuntimeLinkIsPlacedOnceAndNeverOverAForeignOne) {
  // Nothing is installed yet, so there is nothing to link.
  EXPECT_EQ(mono::linkIntoRuntime(runtime_), mono::LinkResult::skipped());
  const fs::path release = installRelease("10.4.1");
  expectVersion("10.4.1");
  const fs::path link = mono::dataDirectoryLinkURL(wineRoot());

  EXPECT_EQ(mono::linkIntoRuntime(runtime_), mono::LinkResult::linked());
  // The link leads to the release folder, so the wine-mono folder is one level below it.
  EXPECT_EQ(fs::read_symlink(link), release);
  EXPECT_TRUE(fs::exists(link / "wine-mono-10.4.1/bin/libmono-2.0-x86_64.dll"));
  EXPECT_EQ(mono::linkIntoRuntime(runtime_), mono::LinkResult::alreadyLinked());

  // An older release link of ours is replaced; no temporary link is left behind.
  fs::remove(link);
  // Release 9.0.0 was never installed, so this link dangles. It is still replaced, since its
  // target lies among the runtime's own release folders.
  fs::create_directory_symlink(releaseFolder("9.0.0"), link);
  EXPECT_EQ(mono::linkIntoRuntime(runtime_), mono::LinkResult::linked());
  EXPECT_EQ(fs::read_symlink(link), release);
  for (const auto& entry : fs::directory_iterator(link.parent_path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".mono-")) << entry.path();

  // Someone else's link, or a real folder, stays.
  fs::remove(link);
  // This target is missing as well; what sets it apart is that it lies outside the release
  // folders.
  fs::create_directory_symlink(dir_.path() / "elsewhere", link);
  EXPECT_EQ(mono::linkIntoRuntime(runtime_), mono::LinkResult::occupied());
  EXPECT_EQ(fs::read_symlink(link), dir_.path() / "elsewhere");
  fs::remove(link);
  // An empty real folder is kept too, not swapped for a link.
  fs::create_directories(link);
  EXPECT_EQ(mono::linkIntoRuntime(runtime_), mono::LinkResult::occupied());
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(link)));

  // The real folder is still in the way, so this result shows that the version is compared before
  // the place is looked at.
  expectVersion("9.3.0");
  EXPECT_EQ(mono::linkIntoRuntime(runtime_), mono::LinkResult::versionMismatch("9.3.0"));
}

TEST_F(WineMonoTest, BottleLinkOnlyForADottedMonoPath) {
  const fs::path bottle = dir_.path() / "bottle";
  installRelease("10.4.1");
  expectVersion("10.4.1");
  // No folder in this runtime's path ends with a dot, so the bottle gets no link even though
  // release and version agree.
  EXPECT_EQ(mono::linkIntoPrefix(bottle, runtime_), mono::LinkResult::skipped());
  EXPECT_FALSE(fs::exists(fs::symlink_status(mono::prefixLinkURL(bottle))));

  // A runtime below a folder whose name ends with a dot needs the bottle link.
  const fs::path dotted = dir_.path() / "Runtime v2." / "steam-baseline";
  fs::create_directories(dotted.parent_path());
  // The release and mscoree.dll move along with the root. runtime_ keeps the old paths, so a
  // second runtime object is needed.
  fs::rename(root(), dotted);
  const SteamBaselineRuntime moved(dotted, dotted / "wine/bin/wine", dotted / "wine/lib/external/D3DMetal.framework/D3DMetal",
                                   dotted / "wine/lib/GStreamer.framework");
  // The test never creates the bottle folder; the call makes the folders the link needs.
  EXPECT_EQ(mono::linkIntoPrefix(bottle, moved), mono::LinkResult::linked());
  // Unlike the runtime's link, this one points straight at the inner wine-mono folder.
  EXPECT_EQ(fs::read_symlink(mono::prefixLinkURL(bottle)), dotted / "components/winemono/10.4.1/wine-mono-10.4.1");
  EXPECT_EQ(mono::linkIntoPrefix(bottle, moved), mono::LinkResult::alreadyLinked());

  // The good link is still in place, yet the mismatch is what gets reported.
  writeFile(dotted / "wine/lib/wine/x86_64-windows/mscoree.dll", componentMscoreeNaming("11.0.0"));
  EXPECT_EQ(mono::linkIntoPrefix(bottle, moved), mono::LinkResult::versionMismatch("11.0.0"));
}

TEST_F(WineMonoTest, InstallsTheLockedArchiveOnceAndRefusesAWrongDigest) {
  namespace installer = kelmar::baseline::WineMonoBundledComponentInstaller;
  const fs::path source = dir_.path() / "archive-src";
  for (const auto& file : mono::kRequiredFiles) writeFile(source / "wine-mono-10.4.1" / file, "dll");
  writeFile(source / "wine-mono-10.4.1/support/winemono-support.msi", "msi");
  writeFile(source / "wine-mono-10.4.1/lib/mono/4.5/mscorlib.dll", "lib");
  writeFile(source / "LICENSES/COPYING", "licence");
  const fs::path archive = dir_.path() / "winemono-10.4.1.tar.xz";
  // With -C the archive holds wine-mono-10.4.1 and LICENSES at its top level, without the
  // temporary path. The paths are put in single quotes for the shell, so they must not contain one
  // themselves.
  ASSERT_EQ(std::system(("bsdtar -cJf '" + archive.string() + "' -C '" + source.string() + "' wine-mono-10.4.1 LICENSES").c_str()), 0);

  kelmar::components::RuntimeComponentLockEntry entry;
  entry.componentID = kelmar::components::RuntimeComponentID::winemono;
  entry.version = "10.4.1";
  entry.artifactKey = "winemono-10.4.1.tar.xz";
  entry.localPath = archive;
  // Has the length of a SHA-256 in hex but is not this archive's digest, so the refusal comes from
  // the comparison.
  entry.checksumSHA256 = std::string(64, '0');
  EXPECT_ANY_THROW(installer::installIfAvailable(runtime_, entry, std::chrono::system_clock::now()));
  // After the throw no usable release may be found.
  EXPECT_EQ(mono::installed(&runtime_), std::nullopt);

  // Only the digest changes between the two attempts, so it alone decides the outcome.
  entry.checksumSHA256 = kelmar::Sha256::hexOfFile(archive);
  const auto installed = installer::installIfAvailable(runtime_, entry, std::chrono::system_clock::now());
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->version, "10.4.1");
  EXPECT_TRUE(fs::exists(installed->rootURL / "LICENSES/COPYING"));
  EXPECT_TRUE(fs::exists(installed->monoDirectoryURL() / "support/winemono-support.msi"));
  // Already installed: the archive is not needed again.
  fs::remove(archive);
  // The entry still names the deleted archive, so the installed release must be found before the
  // file is opened.
  EXPECT_EQ(installer::installIfAvailable(runtime_, entry, std::chrono::system_clock::now()), installed);
  // Without a lock entry, the release already in place is still returned.
  EXPECT_EQ(installer::installIfAvailable(runtime_, std::nullopt, std::chrono::system_clock::now()), installed);
}
