// The locator over stand-in runtimes assembled from Debian's Wine: acceptance, each
// rejection, the search roots and the required fingerprint.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/BaselineRuntimeKit.h"
#include "baseline/digests/FileContentSearch.h"
#include "baseline/SteamBaselineRuntimeIntegrity.h"
#include "baseline/SteamBaselineRuntimeLocator.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace kit = kelmar::testing::BaselineRuntimeKit;
namespace locator = kelmar::baseline::SteamBaselineRuntimeLocator;
namespace integrity = kelmar::baseline::SteamBaselineRuntimeIntegrity;
using kelmar::testing::TempDir;

namespace {

// Each test gets its own temporary folder. runtimeDir() is the folder handed to the locator, and
// defaultRoot() is the steam-baseline folder below it, which is searched after the folder named by
// the environment variable. Tests build a complete runtime with the kit, change one thing and ask
// the locator again, so the order is assemble, check, damage, check. Neither helper creates a
// folder; a root exists only once the kit has assembled it.
class RuntimeLocatorTest : public ::testing::Test {
 protected:
  // The variable belongs to the whole process and several tests leave it set. Clearing it before
  // each test keeps an override from an earlier test out of the search roots.
  void SetUp() override { ::unsetenv("KELMAR_STEAM_BASELINE_ROOT"); }
  fs::path runtimeDir() const { return dir_.path() / "runtime"; }
  fs::path defaultRoot() const { return runtimeDir() / "steam-baseline"; }
  TempDir dir_;
};

}  // namespace

TEST_F(RuntimeLocatorTest, AcceptsTheAssembledRuntime) {
  kit::assemble(defaultRoot());
  const auto found = locator::preferred(runtimeDir(), std::nullopt);
  ASSERT_TRUE(found);
  // The Wine tree sits one level below the runtime root, while rootURL() stays the outer folder
  // that also holds manifest.json.
  const fs::path wine = kit::wineRoot(defaultRoot());
  EXPECT_EQ(found->rootURL(), defaultRoot());
  EXPECT_EQ(found->wineBinaryURL(), wine / "bin/wine");
  EXPECT_EQ(found->d3dMetalURL(), wine / "lib/external/D3DMetal.framework/D3DMetal");
  EXPECT_EQ(found->gstreamerFrameworkURL(), wine / "lib/GStreamer.framework");
  // The kit writes the sample fingerprint when it is given none, so requiring that fingerprint
  // still finds this runtime.
  EXPECT_TRUE(locator::preferred(runtimeDir(), kit::sampleFingerprint()));
}

// Every case gets a fresh runtime that is accepted first, then takes a single kind of damage and
// must be refused. A refusal can therefore be put down to that damage alone.
TEST_F(RuntimeLocatorTest, RejectsEachIncompleteRuntime) {
  const fs::path w = "wine";
  struct Case {
    const char* what;
    // The function receives the runtime root, not the Wine folder, because one case edits
    // manifest.json beside the Wine folder.
    std::function<void(const fs::path& root)> damage;
  };
  const Case cases[] = {
      {"no wine", [&](const fs::path& r) { fs::remove(r / w / "bin/wine"); }},
      {"wine not executable", [&](const fs::path& r) { fs::permissions(r / w / "bin/wine", fs::perms::owner_read); }},
      {"wine is a folder",
       [&](const fs::path& r) {
         fs::remove(r / w / "bin/wine");
         fs::create_directory(r / w / "bin/wine");
         // A folder with the execute bits set passes a plain permission test, so this case is
         // refused only if the kind of the entry is checked too.
         fs::permissions(r / w / "bin/wine", fs::perms::owner_all);
       }},
      {"D3DMetal is a folder",
       [&](const fs::path& r) {
         fs::remove(r / w / "lib/external/D3DMetal.framework/D3DMetal");
         fs::create_directory(r / w / "lib/external/D3DMetal.framework/D3DMetal");
       }},
      {"GStreamer.framework is a file",
       [&](const fs::path& r) {
         fs::remove_all(r / w / "lib/GStreamer.framework");
         // The path exists again after this, but as a plain file, so a test for mere existence
         // would let it through.
         kit::replaceFile(r / w / "lib/GStreamer.framework", "file");
       }},
      {"no GnuTLS library", [&](const fs::path& r) { fs::remove(r / w / "lib/libgnutls.30.dylib"); }},
      {"no iconv", [&](const fs::path& r) { fs::remove(r / w / "lib/libiconv.2.dylib"); }},
      {"crypto modules name only libgnutls.30.dylib",
       [&](const fs::path& r) {
         // The explicit length 19 is the 18 characters of the name plus its zero byte; without it
         // the string would end before the zero. The versioned name does not contain
         // "libgnutls.dylib", so it does not count as naming that library.
         kit::replaceFile(r / w / "lib/wine/x86_64-unix/crypt32.so", std::string("libgnutls.30.dylib\0", 19));
       }},
      {"crypto module names the library without its terminating zero",
       [&](const fs::path& r) { kit::replaceFile(r / w / "lib/wine/x86_64-unix/crypt32.so", "xlibgnutls.dylibx"); }},
      {"no Unix GStreamer bridge", [&](const fs::path& r) { fs::remove(r / w / "lib/wine/x86_64-unix/winegstreamer.so"); }},
      {"no Windows GStreamer bridge",
       [&](const fs::path& r) { fs::remove(r / w / "lib/wine/x86_64-windows/winegstreamer.dll"); }},
      {"bridge carries the build folder's GStreamer",
       [&](const fs::path& r) {
         // The bridge is present here, so its content has to cause the refusal: the text holds a
         // GStreamer path inside a build folder.
         kit::replaceFile(r / w / "lib/wine/x86_64-unix/winegstreamer.so",
                          "ELF ... /Users/x/steam-baseline-work/deps/gstreamer/lib ...");
       }},
      {"no H.264 plug-in",
       [&](const fs::path& r) { fs::remove(r / w / "lib/GStreamer.framework/Versions/1.0/lib/gstreamer-1.0/libgstlibav.dylib"); }},
      {"no plug-in scanner",
       [&](const fs::path& r) {
         fs::remove(r / w / "lib/GStreamer.framework/Versions/1.0/libexec/gstreamer-1.0/gst-plugin-scanner");
       }},
      {"manifest does not ask for routing",
       [&](const fs::path& r) {
         // The manifest is parsed, edited and written back, so the rest stays valid and only the
         // routing switch differs.
         auto m = nlohmann::json::parse(kit::manifestText(kit::sampleFingerprint()));
         m["graphicsBackendRouting"] = false;
         kit::replaceFile(r / "manifest.json", m.dump());
       }},
      {"ntdll.so cannot read route tables",
       [&](const fs::path& r) { kit::replaceFile(r / w / "lib/wine/x86_64-unix/ntdll.so", "ELF"); }},
      {"a D3DMetal Unix side is a copy, not a link",
       [&](const fs::path& r) {
         const fs::path so = r / w / "lib/kelmar-backends/d3dmetal/x86_64-unix/dxgi.so";
         // The old entry has to go first, because copy_file without an overwrite option fails when
         // the destination exists. The new file holds the bytes of libd3dshared.dylib, so what it
         // lacks is being a link.
         fs::remove(so);
         fs::copy_file(r / w / "lib/external/libd3dshared.dylib", so);
       }},
      {"a D3DMetal DLL is built for i386",
       [&](const fs::path& r) {
         // 0x014C is the PE machine number for i386. The __wine_unix_call text is still in the
         // file, which leaves the machine type as the reason for the refusal.
         kit::replaceFile(r / w / "lib/kelmar-backends/d3dmetal/x86_64-windows/d3d12.dll",
                          kit::peImage(0x014C) + "__wine_unix_call");
       }},
  };
  int index = 0;
  for (const auto& c : cases) {
    // The running number gives case-0, case-1 and so on, so no case sees the damage of the one
    // before.
    const fs::path root = dir_.path() / ("case-" + std::to_string(index++));
    kit::assemble(root);
    // If the undamaged runtime were already refused, the check after the damage would pass for the
    // wrong reason. The assertion ends the test in that event.
    ASSERT_TRUE(locator::runtime(root)) << "before: " << c.what;
    c.damage(root);
    EXPECT_FALSE(locator::runtime(root)) << c.what;
  }
}

// The Wine tree becomes the runtime root itself, and its binary is renamed to the last name on the
// candidate list. The earlier candidates are absent, so the search must go on past them.
TEST_F(RuntimeLocatorTest, LaterCandidatesQualify) {
  // bin/wine64 alone, at the root, with the D3DMetal of lib64/apple_gptk.
  const fs::path assembled = kit::assemble(dir_.path() / "assembled");
  const fs::path root = dir_.path() / "flat";
  fs::rename(kit::wineRoot(assembled), root);
  // The manifest lay beside the Wine folder and did not move with it. The locator needs it at the
  // new root, where the routing switch is read.
  fs::rename(assembled / "manifest.json", root / "manifest.json");
  fs::rename(root / "bin/wine", root / "bin/wine64");
  // A rename does not create parent folders, so the framework folder is made first. Afterwards the
  // framework below lib/external no longer has its D3DMetal file, and only the lib64 candidate can
  // match.
  fs::create_directories(root / "lib64/apple_gptk/external/D3DMetal.framework");
  fs::rename(root / "lib/external/D3DMetal.framework/D3DMetal",
             root / "lib64/apple_gptk/external/D3DMetal.framework/D3DMetal");
  const auto found = locator::runtime(root);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->wineBinaryURL(), root / "bin/wine64");
  EXPECT_EQ(found->d3dMetalURL(), root / "lib64/apple_gptk/external/D3DMetal.framework/D3DMetal");
  EXPECT_EQ(found->gstreamerFrameworkURL(), root / "lib/GStreamer.framework");
}

TEST_F(RuntimeLocatorTest, BridgeStatusNamesExactlyTheMissingFile) {
  const fs::path root = kit::assemble(dir_.path() / "rt");
  const fs::path wineRoot = kit::wineRoot(root);
  const auto& required = integrity::d3d10BridgeRequiredRelativePaths();
  // The test stops here if the list changes length, so an added or dropped path has to be noticed.
  ASSERT_EQ(required.size(), 13u);
  EXPECT_TRUE(integrity::d3d10BridgeStatus(wineRoot).isReady());
  // Without a Wine root the whole list is reported as missing, in the same order as the required
  // list.
  EXPECT_EQ(integrity::d3d10BridgeStatus(std::nullopt).missingRelativePaths, required);

  // One file at a time is moved aside, checked and put back, so each round starts from a complete
  // tree. With 13 paths, the indexes 1, 3, 5, 7, 9 and 11 get a folder in the file's place and the
  // other seven are left absent.
  for (size_t i = 0; i < required.size(); ++i) {
    const fs::path file = wineRoot / required[i];
    const fs::path aside = dir_.path() / "aside";
    fs::rename(file, aside);
    if (i % 2) fs::create_directory(file);  // a folder in the file's place is missing too
    auto status = integrity::d3d10BridgeStatus(wineRoot);
    // Comparing with a list of one entry shows both that the missing path is named and that no
    // other path is reported along with it.
    EXPECT_EQ(status.missingRelativePaths, std::vector<std::string>{required[i]});
    EXPECT_FALSE(locator::runtime(root)) << required[i];
    // This deletes the empty folder of the odd rounds and does nothing in the even ones. It has to
    // come before the rename, which cannot put a file over a folder.
    fs::remove(file);
    fs::rename(aside, file);
  }
  // Acceptance at the end shows that the loop restored everything, so the refusals inside it came
  // from the file moved in that round.
  EXPECT_TRUE(locator::runtime(root));
}

TEST_F(RuntimeLocatorTest, CryptoModuleSearchStopsAtTheFirstThatNamesGnuTLS) {
  const fs::path root = kit::assemble(dir_.path() / "rt");
  const fs::path unix64 = kit::wineRoot(root) / "lib/wine/x86_64-unix";
  // Only crypt32.so names the library in the kit; bcrypt.so naming it works as well.
  kit::replaceFile(unix64 / "crypt32.so", "nothing");
  // The length 16 is the 15 characters of the name plus the zero byte that the search requires.
  kit::replaceFile(unix64 / "bcrypt.so", std::string("libgnutls.dylib\0", 16));
  EXPECT_TRUE(locator::runtime(root));
  // crypt32.so still holds text without the name, so removing bcrypt.so leaves no module that
  // names the library.
  fs::remove(unix64 / "bcrypt.so");
  EXPECT_FALSE(locator::runtime(root));
}

TEST_F(RuntimeLocatorTest, SearchRootsAndSearchedPaths) {
  EXPECT_EQ(locator::searchRoots(runtimeDir()), std::vector<fs::path>{defaultRoot()});

  ::setenv("KELMAR_STEAM_BASELINE_ROOT", "", 1);
  // An empty variable counts as unset and adds no root.
  EXPECT_EQ(locator::searchRoots(runtimeDir()).size(), 1u);
  ::setenv("KELMAR_STEAM_BASELINE_ROOT", (runtimeDir() / "x/../steam-baseline/").c_str(), 1);
  // The value is normalised before it is compared: "x/.." cancels out although x does not exist,
  // and the trailing slash is dropped. The result equals the default root, so it is listed once
  // and not twice.
  EXPECT_EQ(locator::searchRoots(runtimeDir()), std::vector<fs::path>{defaultRoot()});

  const fs::path override = dir_.path() / "override";
  ::setenv("KELMAR_STEAM_BASELINE_ROOT", override.c_str(), 1);
  // The override comes before the default root, and this order decides which runtime wins.
  EXPECT_EQ(locator::searchRoots(runtimeDir()), (std::vector<fs::path>{override, defaultRoot()}));
  const std::vector<std::string> expected{
      (override / "wine/bin/wine").string(),         (override / "runtime-wow64/wine/bin/wine").string(),
      (override / "bin/wine").string(),              (override / "bin/wine64").string(),
      (defaultRoot() / "wine/bin/wine").string(),    (defaultRoot() / "runtime-wow64/wine/bin/wine").string(),
      (defaultRoot() / "bin/wine").string(),         (defaultRoot() / "bin/wine64").string()};
  // The list runs root by root with four candidates each, so two roots give eight paths. Neither
  // root exists on disk here, so the paths are listed without being checked.
  EXPECT_EQ(locator::searchedPaths(runtimeDir()), expected);
}

TEST_F(RuntimeLocatorTest, OverrideRootWinsAndRequiredFingerprintSkipsStaleRoots) {
  const fs::path override = dir_.path() / "override";
  kit::assemble(override);
  auto other = kit::sampleFingerprint();
  // The two runtimes are both complete and differ in this one fingerprint field, so only the
  // fingerprint can tell them apart.
  other.seedSHA256 = std::string(64, 'd');
  kit::assemble(defaultRoot(), other);
  ::setenv("KELMAR_STEAM_BASELINE_ROOT", override.c_str(), 1);

  EXPECT_EQ(locator::preferred(runtimeDir(), std::nullopt)->rootURL(), override);
  EXPECT_EQ(locator::preferred(runtimeDir(), kit::sampleFingerprint())->rootURL(), override);
  // The override is complete and comes first, yet it is passed over because its fingerprint is not
  // the required one.
  EXPECT_EQ(locator::preferred(runtimeDir(), other)->rootURL(), defaultRoot());

  // A complete runtime without a readable fingerprint is skipped when one is required.
  auto m = nlohmann::json::parse(kit::manifestText(other));
  // Only this field is taken out. The routing switch stays in the manifest, which is why the
  // default root can still be chosen at the end of the test.
  m.erase("dxvkVersion");
  kit::replaceFile(defaultRoot() / "manifest.json", m.dump());
  EXPECT_FALSE(locator::preferred(runtimeDir(), other));
  fs::remove(override / "manifest.json");
  // The override has lost its manifest and the default root has no readable fingerprint, so
  // neither can meet the requirement.
  EXPECT_FALSE(locator::preferred(runtimeDir(), kit::sampleFingerprint()));
  // Without a requirement no manifest is consulted beyond the routing switch, which
  // the override root now lacks; the default root still qualifies.
  EXPECT_EQ(locator::preferred(runtimeDir(), std::nullopt)->rootURL(), defaultRoot());
}

TEST_F(RuntimeLocatorTest, UnchangedModulesAreNotReadAgainButReplacedOnesAre) {
  kit::assemble(defaultRoot());
  ASSERT_TRUE(locator::preferred(runtimeDir(), std::nullopt));
  // The counter is shared by the whole process, so the test compares it with this snapshot and not
  // with a fixed number. The first search above has already filled the memory.
  const size_t reads = kelmar::baseline::FileContentSearch::readCount();
  ASSERT_TRUE(locator::preferred(runtimeDir(), std::nullopt));
  EXPECT_EQ(kelmar::baseline::FileContentSearch::readCount(), reads);

  kit::replaceFile(kit::wineRoot(defaultRoot()) / "lib/wine/x86_64-unix/crypt32.so", "no longer names it");
  EXPECT_FALSE(locator::preferred(runtimeDir(), std::nullopt));
  // The test asks for more reads, not for an exact number, since the search may go on to other
  // modules once crypt32.so no longer names the library.
  EXPECT_GT(kelmar::baseline::FileContentSearch::readCount(), reads);
}

TEST(FileContentSearch, FindsANeedleAcrossReadChunksAndSeesRewrites) {
  TempDir dir;
  const fs::path module = dir / "crypt32.so";
  const std::string needle("libgnutls.dylib\0", 16);
  // The name straddles the 1 MiB read boundary.
  kit::replaceFile(module, std::string((1 << 20) - 5, 'x') + needle + "tail");
  // The filler is 1048576 - 5 = 1048571 bytes long. The first five bytes of the name, "libgn", end
  // the first chunk, and the other eleven, with the zero, begin the next. A search that looked at
  // each chunk alone would miss it.
  EXPECT_TRUE(kelmar::baseline::FileContentSearch::containsCString(module, "libgnutls.dylib"));
  EXPECT_FALSE(kelmar::baseline::FileContentSearch::containsCString(module, "libgnutls.30.dylib"));
  // Rewritten in place with another size: the remembered answer is not used.
  {
    // Truncating keeps the same file and path while the size falls from 1048591 bytes to 15.
    std::ofstream out(module, std::ios::binary | std::ios::trunc);
    out << "libgnutls.dylib";  // no terminating zero
  }
  // The name now ends where the file ends, and the end of the file does not stand in for the zero
  // byte.
  EXPECT_FALSE(kelmar::baseline::FileContentSearch::containsCString(module, "libgnutls.dylib"));
  // A file that cannot be found gives false and not an exception.
  EXPECT_FALSE(kelmar::baseline::FileContentSearch::contains(dir / "missing.so", "x"));
}

TEST(FileContentSearch, ARewriteThatRestoresTheModificationTimeIsSeen) {
  namespace search = kelmar::baseline::FileContentSearch;
  TempDir dir;
  const fs::path module = dir / "ntdll.so";
  kit::replaceFile(module, "xx needle xx");
  // The times are taken before the first search, so that they can be put back after the rewrite.
  struct stat original {};
  ASSERT_EQ(::stat(module.c_str(), &original), 0);
  EXPECT_TRUE(search::contains(module, "needle"));
  // Same file, same size, the old modification time put back: only the change time moves.
  {
    // Opening for reading and writing without truncation overwrites the bytes in place. Both texts
    // are 12 bytes long, so neither the size nor the inode changes.
    std::fstream out(module, std::ios::binary | std::ios::in | std::ios::out);
    out << "xx NEEDLE xx";
  }
  const struct timespec times[2] = {original.st_atim, original.st_mtim};
  // Setting the times by hand itself moves the change time, which cannot be put back this way.
  ASSERT_EQ(::utimensat(AT_FDCWD, module.c_str(), times, 0), 0);
  struct stat rewritten {};
  ASSERT_EQ(::stat(module.c_str(), &rewritten), 0);
  // These three assertions guard the setup. If the inode, the size or the modification time had
  // changed, the last check would pass without showing that the change time matters.
  ASSERT_EQ(rewritten.st_ino, original.st_ino);
  ASSERT_EQ(rewritten.st_size, original.st_size);
  ASSERT_EQ(rewritten.st_mtim.tv_nsec, original.st_mtim.tv_nsec);
  EXPECT_FALSE(search::contains(module, "needle"));
}

TEST(FileContentSearch, TheLeastRecentlyUsedAnswersAreDroppedBeyondTheCapacity) {
  namespace search = kelmar::baseline::FileContentSearch;
  TempDir dir;
  const fs::path first = dir / "first.so";
  kit::replaceFile(first, "needle");
  EXPECT_TRUE(search::contains(first, "needle"));
  size_t reads = search::readCount();
  EXPECT_TRUE(search::contains(first, "needle"));
  EXPECT_EQ(search::readCount(), reads) << "answered from memory";

  // Many other files, the first kept in use half-way: it survives, the others go first.
  for (size_t i = 0; i < search::kCapacity + 32; ++i) {
    const fs::path other = dir / ("module-" + std::to_string(i) + ".so");
    kit::replaceFile(other, "no");
    EXPECT_FALSE(search::contains(other, "needle"));
    if (i == search::kCapacity / 2) {
      reads = search::readCount();
      // The answer must come from memory here, or this would be a new entry and not a renewed use
      // of the old one.
      EXPECT_TRUE(search::contains(first, "needle"));
      EXPECT_EQ(search::readCount(), reads);
    }
  }
  EXPECT_LE(search::rememberedCount(), search::kCapacity);
  reads = search::readCount();
  EXPECT_TRUE(search::contains(first, "needle"));
  EXPECT_EQ(search::readCount(), reads) << "recently used, so still remembered";
  // module-0 was the first of the added files and was not asked for again, so its answer has been
  // pushed out and costs exactly one new read.
  EXPECT_FALSE(search::contains(dir / "module-0.so", "needle"));
  EXPECT_EQ(search::readCount(), reads + 1) << "the oldest answer was dropped and the file read again";
}
