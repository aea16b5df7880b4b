// The Apple graphics overlay cache: its manifest, the identity of a folder, the repair
// of an interrupted publish, and the import from synthetic toolkit sources laid out as
// Apple ships them (framework folder with its property list, libd3dshared, Wine's DLL
// folders), with renames failed between the import's steps.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "support/StandInRuntime.h"
#include "WiringFixtures.h"
#include "base/AtomicFile.h"
#include "base/Json.h"
#include "baseline/digests/SteamBaselineRuntimeCurrentness.h"
#include "graphics/wiring/AppleGraphicsOverlayImporter.h"
#include "graphics/wiring/AppleGraphicsOverlayManifest.h"
#include "graphics/wiring/SteamBaselineGPTKOverlayCache.h"
#include "support/TestSupport.h"

namespace kelmar::graphics::wiring {
namespace {

namespace fs = std::filesystem;
namespace Cache = SteamBaselineGPTKOverlayCache;
namespace Importer = AppleGraphicsOverlayImporter;
using kelmar::testing::readFile;
using kelmar::testing::writeFile;
using kelmar::baseline::AppleGraphicsOverlayIdentity;

// Sixty-four lower-case hex digits, the form a trusted manifest needs. The round brackets matter:
// they pick the constructor that repeats a character.
const std::string kFingerprintA(64, 'a');

std::string overlayPlist(const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleShortVersionString</key><string>" + version + "</string></dict></plist>\n";
}

// A folder in the overlay's own layout (what Part of the cache a published copy holds).
void writeOverlayFolder(const fs::path& folder, const std::optional<std::string>& version = std::nullopt,
                        const std::string& content = "d3dmetal") {
  writeFile(folder / "lib/external/D3DMetal.framework/D3DMetal", content);
  if (version) writeFile(folder / "lib/external/D3DMetal.framework/Resources/Info.plist", overlayPlist(*version));
  // Needed for a usable folder: with the framework's binary alone it counts as broken, which
  // several recovery tests rely on.
  writeFile(folder / "lib/external/libd3dshared.dylib", "shared");
}

AppleGraphicsOverlayManifest overlayManifest(const std::string& fingerprint,
                                             const std::optional<std::string>& version = std::nullopt) {
  AppleGraphicsOverlayManifest m;
  m.id = Cache::kCacheID;
  m.source = "/Users/me/Toolkit";
  m.sourceKind = AppleGraphicsOverlayManifest::kLocalSourceKind;
  m.d3dMetalVersion = version;
  m.sourceFingerprintSHA256 = fingerprint;
  m.importedAt = Json::fromUnixSeconds(1735787045);  // 2025-01-02T03:04:05Z
  return m;
}

std::set<std::string> overlayFolderNames(const fs::path& runtimeDir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(runtimeDir)) names.insert(entry.path().filename().string());
  return names;
}

// Looks for the folders an import uses on its way. Names are compared from their start, so a
// hidden folder with a leading dot does not count.
bool holdsStagingOrSetAside(const fs::path& runtimeDir) {
  for (const auto& name : overlayFolderNames(runtimeDir)) {
    if (name.starts_with(Cache::kStagingPrefix) || name == Cache::kLeftoverStagingName ||
        name.starts_with(Cache::kSetAsidePrefix)) {
      return true;
    }
  }
  return false;
}

TEST(OverlayManifest, EncodesAndDecodesItsSevenKeys) {
  auto m = overlayManifest(kFingerprintA, "2.0");
  const std::string text = m.encoded();
  EXPECT_NE(text.find("\"importedAt\" : \"2025-01-02T03:04:05Z\""), std::string::npos) << text;
  EXPECT_EQ(AppleGraphicsOverlayManifest::decode(text), m);
  EXPECT_TRUE(m.trusted());

  m.d3dMetalVersion.reset();
  // An absent version leaves the key out altogether; it is not written as null.
  EXPECT_EQ(m.encoded().find("d3dMetalVersion"), std::string::npos);
  EXPECT_EQ(AppleGraphicsOverlayManifest::decode(m.encoded()), m);

  auto document = Json::parse(m.encoded());
  document["importedAt"] = "yesterday";
  EXPECT_ANY_THROW(AppleGraphicsOverlayManifest::decode(document.dump()));
  document = Json::parse(m.encoded());
  // Unlike the version, this key is required, so its absence must throw rather than give a
  // default.
  document.erase("sourceKind");
  EXPECT_ANY_THROW(AppleGraphicsOverlayManifest::decode(document.dump()));
}

TEST(OverlayManifest, TrustNeedsSchemaThreeTheCacheIDAndALowerCaseDigest) {
  struct Case {
    std::int64_t schema;
    std::string id;
    std::string fingerprint;
    bool trusted;
  };
  std::string upper = kFingerprintA;
  upper[10] = 'A';
  // Each false row differs from the first in one respect. Schema 4 passes, so three is a minimum
  // and not the exact number; one capital digit or a digest of 63 digits is enough to lose trust.
  const std::vector<Case> cases = {
      {3, Cache::kCacheID, kFingerprintA, true},          {4, Cache::kCacheID, kFingerprintA, true},
      {2, Cache::kCacheID, kFingerprintA, false},         {3, Cache::kPreviousCacheID, kFingerprintA, false},
      {3, Cache::kCacheID, upper, false},                 {3, Cache::kCacheID, kFingerprintA.substr(1), false},
  };
  for (const auto& c : cases) {
    auto m = overlayManifest(c.fingerprint);
    m.schemaVersion = c.schema;
    m.id = c.id;
    EXPECT_EQ(m.trusted(), c.trusted) << c.schema << " " << c.id << " " << c.fingerprint;
  }
}

// The text is compared with /Volumes and no separator is asked for after it, so /VolumesData
// counts as mounted too. The folders are not created here: the answer comes from the path alone.
TEST(OverlayManifest, SourceKindIsAPlainPrefixTest) {
  EXPECT_EQ(AppleGraphicsOverlayManifest::sourceKindOf("/Volumes/Toolkit"), "mounted-evaluation-environment");
  EXPECT_EQ(AppleGraphicsOverlayManifest::sourceKindOf("/VolumesData/x"), "mounted-evaluation-environment");
  EXPECT_EQ(AppleGraphicsOverlayManifest::sourceKindOf("/Users/me/Toolkit"), "local-install");
  EXPECT_EQ(AppleGraphicsOverlayManifest::sourceKindOf("/media/me/Toolkit"), "local-install");
}

TEST(OverlayIdentity, TrustedManifestNamesTheContentWithoutHashing) {
  kelmar::testing::TempDir temp;
  const fs::path folder = temp / "gptk-overlay-cache";
  writeOverlayFolder(folder);
  overlayManifest(kFingerprintA, "1.0").write(folder);
  // The content no longer matches what the manifest was written for. Getting the recorded digest
  // back proves that a trusted manifest is believed as it stands.
  writeFile(folder / "lib/external/libd3dshared.dylib", "changed since");
  const auto trusted = Cache::identity(std::nullopt, temp.path());
  ASSERT_TRUE(trusted);
  EXPECT_EQ(trusted->sourceFingerprintSHA256, kFingerprintA);
  EXPECT_EQ(trusted->version, "1.0");

  std::string upper = kFingerprintA;
  upper[0] = 'A';
  // A capital digit costs the manifest its trust, so from here the digest has to come from the
  // files. The version is still taken from it, as this framework states none.
  overlayManifest(upper, "1.0").write(folder);
  const auto hashed = Cache::identity(folder, temp.path());
  ASSERT_TRUE(hashed);
  EXPECT_EQ(hashed->sourceFingerprintSHA256, baseline::SteamBaselineRuntimeCurrentness::appleGraphicsOverlaySHA256(folder));
  EXPECT_EQ(hashed->version, "1.0");  // from the untrusted manifest

  // Without a manifest (an import cut short before writing it) the folder still has one.
  fs::remove(folder / "manifest.json");
  const auto bare = Cache::identity(folder, temp.path());
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->version, std::nullopt);

  fs::remove(folder / "lib/external/libd3dshared.dylib");
  EXPECT_EQ(Cache::identity(folder, temp.path()), std::nullopt);
}

TEST(OverlayIdentity, TheFrameworksOwnVersionComesBeforeTheManifests) {
  kelmar::testing::TempDir temp;
  const fs::path folder = temp / "overlay";
  writeOverlayFolder(folder, "2.0");
  overlayManifest(kFingerprintA, "1.0").write(folder);
  // The two fields come from different places: 2.0 from the framework's property list, the digest
  // from the trusted manifest that itself says 1.0.
  EXPECT_EQ(Cache::identity(folder, temp.path()), (AppleGraphicsOverlayIdentity{"2.0", kFingerprintA}));
}

// ---- recovery

class OverlayRecovery : public ::testing::Test {
 protected:
  // Declared first because the paths below are built from it; members are initialised in this
  // order.
  kelmar::testing::TempDir temp;
  fs::path runtimeDir = temp / "runtime";
  fs::path current = runtimeDir / Cache::kCacheID;
  fs::path previous = runtimeDir / Cache::kPreviousCacheID;

  fs::path usable(const std::string& name, const std::string& content) {
    // No manifest is written: recovery has to judge a folder by its files.
    writeOverlayFolder(runtimeDir / name, std::nullopt, content);
    return runtimeDir / name;
  }
  static std::string content(const fs::path& folder) { return readFile(folder / "lib/external/D3DMetal.framework/D3DMetal"); }
  static void age(const fs::path& folder, int seconds) {
    // Sets the time of the folder itself, by which recovery ranks the copies. It has to run after
    // the files are written, since adding an entry to a folder renews its time.
    fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
  }
};

TEST_F(OverlayRecovery, AUsablePublishedCacheStaysAndLeftoversGo) {
  usable(Cache::kCacheID, "current");
  usable(Cache::kPreviousCacheID, "previous");
  usable("gptk-overlay-cache-import-1", "staged");
  // With both named copies usable, even a usable staging or set-aside folder is surplus and is
  // deleted.
  usable("gptk-overlay-cache-failed-2", "aside");
  usable(Cache::kLeftoverStagingName, "tmp");
  // The leading dot keeps this name from matching the staging prefix, so recovery must not touch
  // it.
  fs::create_directories(runtimeDir / ".gptk-overlay-cache-import-hidden");
  Cache::recoverInterruptedPublish(runtimeDir);
  EXPECT_EQ(overlayFolderNames(runtimeDir),
            (std::set<std::string>{Cache::kCacheID, Cache::kPreviousCacheID, ".gptk-overlay-cache-import-hidden"}));
  EXPECT_EQ(content(current), "current");
}

TEST_F(OverlayRecovery, APreviousCacheIsPromotedBeforeAnyLeftover) {
  fs::create_directories(current / "lib/external");  // unusable
  usable(Cache::kPreviousCacheID, "previous");
  // Written last, but a complete earlier cache outranks it. Promoting that cache empties the
  // previous name, and a staging folder is not used to fill it, so one folder remains.
  usable("gptk-overlay-cache-import-1", "newer staging");
  Cache::recoverInterruptedPublish(runtimeDir);
  EXPECT_EQ(overlayFolderNames(runtimeDir), std::set<std::string>{Cache::kCacheID});
  EXPECT_EQ(content(current), "previous");
}

TEST_F(OverlayRecovery, TheNewestUsableLeftoverIsPromoted) {
  writeFile(current / "lib/external/D3DMetal.framework/D3DMetal", "broken: no library");
  // The ages are 100, 50 and 10 seconds, set explicitly because folders made in quick succession
  // could have nearly equal times. The 10-second staging copy wins.
  age(usable("gptk-overlay-cache-import-old", "old"), 100);
  age(usable("gptk-overlay-cache-import-new", "new"), 10);
  const fs::path manifestless = usable("gptk-overlay-cache-failed-x", "aside");
  age(manifestless, 50);
  // The newest folder of all, but with no files in it: time alone must not decide.
  fs::create_directories(runtimeDir / "gptk-overlay-cache-import-empty");
  Cache::recoverInterruptedPublish(runtimeDir);
  // The set-aside copy is what a publish had moved off the previous name.
  EXPECT_EQ(overlayFolderNames(runtimeDir), (std::set<std::string>{Cache::kCacheID, Cache::kPreviousCacheID}));
  EXPECT_EQ(content(current), "new");
  EXPECT_EQ(content(previous), "aside");
}

// A publish sets the older previous cache aside before it moves the published one onto
// the previous name: stopped there, the set-aside copy is the previous one again.
TEST_F(OverlayRecovery, TheNewestUsableSetAsideCopyIsKeptAsThePrevious) {
  struct Case {
    const char* name;
    bool currentUsable, previousUsable, previousBroken;
    const char* current;  // published content afterwards
    const char* previous;  // previous content afterwards, or nullptr for none
  } cases[] = {
      {"published cache in place", true, false, false, "current", "aside new"},
      {"published cache moved to the previous name", false, true, false, "previous", "aside new"},
      {"a broken previous cache", true, false, true, "current", "aside new"},
      {"both copies in place", true, true, false, "current", "previous"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(runtimeDir);
    if (c.currentUsable) usable(Cache::kCacheID, "current");
    if (c.previousUsable) usable(Cache::kPreviousCacheID, "previous");
    if (c.previousBroken) writeFile(previous / "lib/external/D3DMetal.framework/D3DMetal", "broken");
    age(usable("gptk-overlay-cache-failed-old", "aside old"), 100);
    age(usable("gptk-overlay-cache-failed-new", "aside new"), 10);
    // Newer than both copies above, but empty, so the 10-second one is expected to win.
    fs::create_directories(runtimeDir / "gptk-overlay-cache-failed-empty");
    usable("gptk-overlay-cache-import-1", "staged");  // a staging folder is never a previous cache
    // In the second row two moves follow one another: the previous cache is promoted to the empty
    // published name, and that frees the previous name for the set-aside copy. In the last row
    // nothing needs filling, and both set-aside copies are deleted.
    Cache::recoverInterruptedPublish(runtimeDir);
    EXPECT_EQ(content(current), c.current);
    if (c.previous) {
      EXPECT_EQ(overlayFolderNames(runtimeDir), (std::set<std::string>{Cache::kCacheID, Cache::kPreviousCacheID}));
      EXPECT_EQ(content(previous), c.previous);
    } else {
      EXPECT_EQ(overlayFolderNames(runtimeDir), std::set<std::string>{Cache::kCacheID});
    }
  }
}

TEST_F(OverlayRecovery, ASetAsideCopyThatCannotBeMovedStaysForTheNextRecovery) {
  usable(Cache::kCacheID, "current");
  const fs::path aside = usable("gptk-overlay-cache-failed-1", "aside");
  // Recovery and import do their renames through this function, so a test can fail a chosen one
  // and let the rest reach the disk.
  Cache::FileOperations files{[&](const fs::path& from, const fs::path& to) {
    if (from == aside) throw fs::filesystem_error("injected", from, to, std::make_error_code(std::errc::io_error));
    fs::rename(from, to);
  }};
  // A usable cache is already published, so failing to restore the previous copy must not stop the
  // caller.
  EXPECT_NO_THROW(Cache::recoverInterruptedPublish(runtimeDir, files));
  // Here the set-aside folder is not swept away with the leftovers, as it is the sole copy that
  // can still become the previous cache. The second recovery, with real renames, does that.
  EXPECT_EQ(overlayFolderNames(runtimeDir), (std::set<std::string>{Cache::kCacheID, "gptk-overlay-cache-failed-1"}));
  Cache::recoverInterruptedPublish(runtimeDir);
  EXPECT_EQ(content(previous), "aside");
}

TEST_F(OverlayRecovery, WithoutAnyUsableCopyNothingMoves) {
  writeFile(current / "lib/external/D3DMetal.framework/D3DMetal", "broken");
  fs::create_directories(previous);
  fs::create_directories(runtimeDir / "gptk-overlay-cache-import-1");
  // Broken folders under the two known names stay when there is nothing to replace them; the empty
  // staging folder is deleted all the same.
  Cache::recoverInterruptedPublish(runtimeDir);
  EXPECT_EQ(overlayFolderNames(runtimeDir), (std::set<std::string>{Cache::kCacheID, Cache::kPreviousCacheID}));
  EXPECT_TRUE(fs::exists(current / "lib/external/D3DMetal.framework/D3DMetal"));
}

TEST_F(OverlayRecovery, AFailedPromotionPutsThePublishedFolderBack) {
  writeFile(current / "lib/external/D3DMetal.framework/D3DMetal", "broken");
  usable(Cache::kPreviousCacheID, "previous");
  // Just the move out of the previous name fails. Moving the broken published folder out of the
  // way, and back again, still works.
  Cache::FileOperations files{[&](const fs::path& from, const fs::path& to) {
    if (from == previous) throw fs::filesystem_error("injected", from, to, std::make_error_code(std::errc::io_error));
    fs::rename(from, to);
  }};
  // Unlike a failed move of a set-aside copy, this error reaches the caller, since no usable cache
  // is published at the end.
  EXPECT_THROW(Cache::recoverInterruptedPublish(runtimeDir, files), fs::filesystem_error);
  EXPECT_EQ(readFile(current / "lib/external/D3DMetal.framework/D3DMetal"), "broken");
  EXPECT_EQ(overlayFolderNames(runtimeDir), (std::set<std::string>{Cache::kCacheID, Cache::kPreviousCacheID}));
}

// ---- import

class OverlayImport : public ::testing::Test {
 protected:
  kelmar::testing::TempDir temp;
  fs::path runtimeDir = temp / "runtime";
  fs::path toolkit = temp / "Toolkit";
  fs::path wine = toolkit / "wine";
  // Whole seconds, because the manifest stores no fractions and the time read back is compared for
  // equality.
  std::chrono::system_clock::time_point now = Json::fromUnixSeconds(1735787045);

  // The tests list this directory even after an import that failed early, and listing a missing
  // directory throws.
  void SetUp() override { fs::create_directories(runtimeDir); }

  // A toolkit as installed: wine/lib/external holds the framework and the library,
  // wine/lib/wine the Windows DLLs of both architectures.
  host::ExternalGPTKComponentSource writeToolkit(const std::string& content = "d3dmetal 2.0",
                                                 const std::optional<std::string>& version = "2.0") {
    // Apple's framework layout: the real files lie under Versions/A and the names at the top are
    // links. Later rewrites go to Versions/A/D3DMetal, so the link stays a link.
    const fs::path framework = wine / "lib/external/D3DMetal.framework";
    writeFile(framework / "Versions/A/D3DMetal", content);
    fs::create_symlink("Versions/A/D3DMetal", framework / "D3DMetal");
    if (version) writeFile(framework / "Versions/A/Resources/Info.plist", overlayPlist(*version));
    if (version) fs::create_symlink("Versions/A/Resources", framework / "Resources");
    writeFile(wine / "lib/external/libd3dshared.dylib", "libd3dshared " + content);
    fs::permissions(wine / "lib/external/libd3dshared.dylib", fs::perms(0755));
    for (const char* arch : {"x86_64-windows", "i386-windows"}) {
      for (const char* name : Cache::kWindowsDLLNames) writeFile(wine / "lib/wine" / arch / name, std::string(arch) + name);
    }
    // Not among the names the import copies; it must be left behind.
    writeFile(wine / "lib/wine/x86_64-windows/kernel32.dll", "not D3DMetal's");
    auto source = host::ExternalSteamRuntimeLocator::componentSource(toolkit);
    EXPECT_TRUE(source);
    return *source;
  }
  fs::path current() const { return runtimeDir / Cache::kCacheID; }
  fs::path previous() const { return runtimeDir / Cache::kPreviousCacheID; }
  // From nothing: "first" imported, then "second" over it (so "first" is the previous
  // cache), and the toolkit now holding "third" for the next import.
  host::ExternalGPTKComponentSource publishTwoVersionsAndStageAThird() {
    // Loops call this repeatedly. Making the framework's links again would throw if the old
    // toolkit were still there.
    fs::remove_all(runtimeDir);
    fs::create_directories(runtimeDir);
    fs::remove_all(toolkit);
    auto source = writeToolkit("first");
    Importer::importSource(source, runtimeDir, now);
    // The source object was taken earlier, yet the import reads the files as they are when it
    // runs, so the same object serves for each version.
    writeFile(wine / "lib/external/D3DMetal.framework/Versions/A/D3DMetal", "second");
    Importer::importSource(source, runtimeDir, now);
    writeFile(wine / "lib/external/D3DMetal.framework/Versions/A/D3DMetal", "third");
    return source;
  }
  static std::string overlayContent(const fs::path& folder) {
    return readFile(folder / "lib/external/D3DMetal.framework/D3DMetal");
  }
};

TEST_F(OverlayImport, CopiesTheOverlayAndRecordsItsDigest) {
  const auto source = writeToolkit();
  const auto result = Importer::importSource(source, runtimeDir, now);
  EXPECT_FALSE(result.replacedExistingCache);
  EXPECT_EQ(result.previousSource, std::nullopt);
  EXPECT_EQ(result.currentSource.d3dMetalVersion, "2.0");
  EXPECT_EQ(overlayFolderNames(runtimeDir), std::set<std::string>{Cache::kCacheID});

  const fs::path c = current();
  EXPECT_EQ(overlayContent(c), "d3dmetal 2.0");
  EXPECT_TRUE(fs::is_symlink(c / "lib/external/D3DMetal.framework/D3DMetal"));  // links inside the tree stay links
  EXPECT_EQ(fs::status(c / "lib/external/libd3dshared.dylib").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  for (const char* arch : {"x86_64-windows", "i386-windows"}) {
    for (const char* name : Cache::kWindowsDLLNames) EXPECT_EQ(readFile(c / "lib/wine" / arch / name), std::string(arch) + name);
  }
  EXPECT_FALSE(fs::exists(c / "lib/wine/x86_64-windows/kernel32.dll"));
  std::set<std::string> links;
  for (const auto& entry : fs::directory_iterator(c / "lib/wine/x86_64-unix")) {
    // The stored target is checked as text and then followed. The tree was staged under another
    // name, so reading the library through the link shows that it still leads there after the
    // final rename.
    EXPECT_EQ(fs::read_symlink(entry.path()), fs::path(Cache::kUnixModuleLinkTarget));
    EXPECT_EQ(readFile(entry.path()), "libd3dshared d3dmetal 2.0");
    links.insert(entry.path().filename().string());
  }
  EXPECT_EQ(links, (std::set<std::string>{"atidxx64.so", "d3d10.so", "d3d11.so", "d3d12.so", "dxgi.so", "nvapi64.so",
                                          "nvngx.so", "nvngx-on-metalfx.so"}));

  const auto manifest = AppleGraphicsOverlayManifest::read(c);
  ASSERT_TRUE(manifest);
  EXPECT_TRUE(manifest->trusted());
  EXPECT_EQ(manifest->source, toolkit.string());
  EXPECT_EQ(manifest->sourceKind, "local-install");
  EXPECT_EQ(manifest->d3dMetalVersion, "2.0");
  EXPECT_EQ(manifest->importedAt, now);
  // The digest is computed again with manifest.json now in the folder and still agrees, so the
  // manifest cannot be part of what is hashed.
  EXPECT_EQ(manifest->sourceFingerprintSHA256, baseline::SteamBaselineRuntimeCurrentness::appleGraphicsOverlaySHA256(c));
  EXPECT_EQ(Cache::identity(std::nullopt, runtimeDir), (AppleGraphicsOverlayIdentity{"2.0", manifest->sourceFingerprintSHA256}));
}

TEST_F(OverlayImport, ASourceWithoutWindowsDLLsOrVersionStillImports) {
  auto source = writeToolkit("plain", std::nullopt);
  fs::remove_all(wine / "lib/wine");
  Importer::importSource(source, runtimeDir, now);
  EXPECT_FALSE(fs::exists(current() / "lib/wine/x86_64-windows"));
  // The eight module links depend on the shared library and not on the Windows DLLs, so they are
  // made even without them.
  EXPECT_EQ(std::distance(fs::directory_iterator(current() / "lib/wine/x86_64-unix"), fs::directory_iterator()), 8);
  EXPECT_EQ(readFile(current() / "manifest.json").find("d3dMetalVersion"), std::string::npos);
}

TEST_F(OverlayImport, TheDriverVersionWrapperIsReplacedByD3DMetalsOwnDXGI) {
  const auto source = writeToolkit();
  kelmar::testing::WiringFixtures::copyInto(kelmar::testing::WiringFixtures::wiringDLL("dxgi-wrapper"),
                                            wine / "lib/wine/x86_64-windows/dxgi.dll");
  const fs::path provider = kelmar::testing::WiringFixtures::wiringDLL("dxgi-provider");
  // The 64-bit folder holds a wrapper in place of dxgi.dll, and the original waits here. The
  // import has to take this one for x86_64, or the cache would hold the wrapper; the i386 file has
  // no wrapper and is copied as it is.
  kelmar::testing::WiringFixtures::copyInto(provider, wine / "lib/kelmar-dxgi-original/dxgi.dll");
  Importer::importSource(source, runtimeDir, now);
  EXPECT_EQ(readFile(current() / "lib/wine/x86_64-windows/dxgi.dll"), readFile(provider));
  EXPECT_EQ(readFile(current() / "lib/wine/i386-windows/dxgi.dll"), "i386-windowsdxgi.dll");
}

TEST_F(OverlayImport, RefusesAGoneSourceAndAStagedVersionThatChanged) {
  auto source = writeToolkit();
  source.rootURL = temp / "Unmounted";
  try {
    Importer::importSource(source, runtimeDir, now);
    FAIL();
  } catch (const AppleGraphicsOverlayImportError& e) {
    EXPECT_EQ(std::string(e.what()), "Apple graphics source is no longer available at " + (temp / "Unmounted").string() + ".");
  }
  EXPECT_TRUE(overlayFolderNames(runtimeDir).empty());

  // The property list lies outside the framework: the copy keeps the link, which no
  // longer reaches it, so the staged copy has no version.
  source = host::ExternalSteamRuntimeLocator::componentSource(toolkit).value();
  const fs::path resources = wine / "lib/external/D3DMetal.framework/Versions/A/Resources";
  fs::rename(resources / "Info.plist", toolkit / "Info.plist");
  // Seven steps up from Resources lead through A, Versions, D3DMetal.framework, external, lib and
  // wine to the toolkit. A copy has no wine level, so the same seven steps end one folder higher,
  // in the directory that holds the staging folder, where there is no Info.plist.
  fs::create_symlink("../../../../../../../Info.plist", resources / "Info.plist");
  // Shows that the source itself still reads 2.0 through the link, so the mismatch can come from
  // the staged copy alone.
  ASSERT_EQ(host::ExternalSteamRuntimeLocator::componentSource(toolkit)->d3dMetalVersion, "2.0");
  try {
    Importer::importSource(source, runtimeDir, now);
    FAIL();
  } catch (const AppleGraphicsOverlayImportError& e) {
    EXPECT_EQ(e.kase(), AppleGraphicsOverlayImportError::Case::versionMismatch);
    EXPECT_EQ(std::string(e.what()), "The staged Apple graphics version changed from 2.0 to unknown.");
  }
  // The staging folder existed by then and has been removed again.
  EXPECT_TRUE(overlayFolderNames(runtimeDir).empty());
}

TEST_F(OverlayImport, EachImportKeepsTheOneBeforeAsPrevious) {
  auto source = writeToolkit("first");
  EXPECT_FALSE(Importer::importSource(source, runtimeDir, now).replacedExistingCache);
  writeFile(wine / "lib/external/D3DMetal.framework/Versions/A/D3DMetal", "second");
  const auto second = Importer::importSource(source, runtimeDir, now);
  EXPECT_TRUE(second.replacedExistingCache);
  ASSERT_TRUE(second.previousSource);
  EXPECT_EQ(overlayContent(previous()), "first");
  writeFile(wine / "lib/external/D3DMetal.framework/Versions/A/D3DMetal", "third");
  Importer::importSource(source, runtimeDir, now);
  EXPECT_EQ(overlayContent(current()), "third");
  EXPECT_EQ(overlayContent(previous()), "second");
  EXPECT_EQ(overlayFolderNames(runtimeDir), (std::set<std::string>{Cache::kCacheID, Cache::kPreviousCacheID}));

  // A broken published cache is discarded rather than kept as the previous one.
  fs::remove(current() / "lib/external/libd3dshared.dylib");
  fs::remove_all(previous());
  writeOverlayFolder(previous(), std::nullopt, "kept previous");
  fs::remove(current() / "lib/external/D3DMetal.framework/D3DMetal");
  // Recovery promotes the previous copy first; the import then replaces it.
  const auto fourth = Importer::importSource(source, runtimeDir, now);
  EXPECT_TRUE(fourth.replacedExistingCache);
  EXPECT_EQ(overlayContent(current()), "third");
  // The broken copy is gone: "kept previous" was promoted, then "third" was imported over it and
  // moved it back to the previous name. That is also why an existing cache is reported as
  // replaced.
  EXPECT_EQ(overlayContent(previous()), "kept previous");
}

TEST_F(OverlayImport, AFailedFinalRenameKeepsEveryEarlierCopy) {
  auto source = writeToolkit("first");
  Importer::importSource(source, runtimeDir, now);
  writeFile(wine / "lib/external/D3DMetal.framework/Versions/A/D3DMetal", "second");
  Importer::importSource(source, runtimeDir, now);
  writeFile(wine / "lib/external/D3DMetal.framework/Versions/A/D3DMetal", "third");
  Cache::FileOperations files{[&](const fs::path& from, const fs::path& to) {
    // A staging folder is the source of the last step alone, so the two moves before it succeed
    // and have to be undone: "second" returns to the published name and "first" comes back from
    // its set-aside name.
    if (from.filename().string().starts_with(Cache::kStagingPrefix)) {
      throw fs::filesystem_error("injected", from, to, std::make_error_code(std::errc::io_error));
    }
    fs::rename(from, to);
  }};
  EXPECT_THROW(Importer::importSource(source, runtimeDir, now, files), fs::filesystem_error);
  EXPECT_EQ(overlayContent(current()), "second");
  EXPECT_EQ(overlayContent(previous()), "first");
  EXPECT_EQ(overlayFolderNames(runtimeDir), (std::set<std::string>{Cache::kCacheID, Cache::kPreviousCacheID}));
}

// Every rename the import makes fails in turn, the rollback renames too: whatever the
// import left, the next recovery ends with a usable published cache and no staging or
// set-aside folder.
TEST_F(OverlayImport, RecoveryAfterAnyFailedRenameLeavesAUsableCache) {
  // An undisturbed import makes three renames, numbered 0 to 2. From 3 on no fault is reached, and
  // those rounds check that the import then succeeds.
  for (int failFrom = 0; failFrom < 6; ++failFrom) {
    for (bool failRollback : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "rename " << failFrom << (failRollback ? " and all after it" : ""));
      auto source = publishTwoVersionsAndStageAThird();

      int renames = 0;
      Cache::FileOperations files{[&](const fs::path& from, const fs::path& to) {
        // Failed attempts are counted too, so with failRollback set the renames of the rollback
        // fail as well, whatever their number.
        const int index = renames++;
        if (index == failFrom || (failRollback && index > failFrom)) {
          throw fs::filesystem_error("injected", from, to, std::make_error_code(std::errc::io_error));
        }
        fs::rename(from, to);
      }};
      bool failed = false;
      try {
        Importer::importSource(source, runtimeDir, now, files);
      } catch (const fs::filesystem_error&) {
        failed = true;
      }
      if (failFrom >= renames) {
        EXPECT_FALSE(failed);
      }
      Cache::recoverInterruptedPublish(runtimeDir);
      ASSERT_TRUE(Cache::identity(std::nullopt, runtimeDir));
      EXPECT_FALSE(holdsStagingOrSetAside(runtimeDir)) << ::testing::PrintToString(overlayFolderNames(runtimeDir));
      const std::string published = overlayContent(current());
      EXPECT_TRUE(published == "second" || published == "third") << published;
      // Just a rollback that worked guarantees the old previous cache. When its renames fail too,
      // which copy ends up under that name depends on the step.
      if (failed && !failRollback) {
        EXPECT_EQ(overlayContent(previous()), "first");
      }
    }
  }
}

// The process dies before any one of the renames (the import's, then the recovery's at
// the next start, which may die in turn): the recovery after it ends with the published
// cache and the one before it as the previous, as the import left them or as they were.
TEST_F(OverlayImport, AKillBeforeAnyRenameLosesNeitherCopy) {
  constexpr int kKilled = 9;
  // Runs `work` in a child that dies before rename `killAt`; the child's exit code.
  const auto runKilledAt = [](int killAt, const std::function<void(const Cache::FileOperations&)>& work) {
    // The child works on the same files but in its own memory, so its rename counter and any test
    // failures in it are lost. The exit code is all that comes back: 9 for killed, 3 for an
    // exception, 0 for done.
    const pid_t child = ::fork();
    if (child == 0) {
      int renames = 0;
      const Cache::FileOperations files{[&](const fs::path& from, const fs::path& to) {
        // _exit unwinds nothing: no handler, rollback or destructor runs, so the folders stay as a
        // sudden death would leave them. A child that finishes leaves the same way, so that it
        // does not destroy the fixture or go on with the tests.
        if (renames++ == killAt) ::_exit(kKilled);
        fs::rename(from, to);
      }};
      try {
        work(files);
      } catch (...) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal gives -1, which the callers' assertions refuse.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const auto importThird = [&](const Cache::FileOperations& files) {
    Importer::importSource(*host::ExternalSteamRuntimeLocator::componentSource(toolkit), runtimeDir, now, files);
  };
  const auto recover = [&](const Cache::FileOperations& files) { Cache::recoverInterruptedPublish(runtimeDir, files); };
  const auto expectBothCopies = [&] {
    ASSERT_TRUE(Cache::identity(std::nullopt, runtimeDir));
    EXPECT_EQ(overlayFolderNames(runtimeDir), (std::set<std::string>{Cache::kCacheID, Cache::kPreviousCacheID}));
    const std::string published = overlayContent(current());
    // The pair has to match: with "third" published the previous is "second", and with "second"
    // still published it is "first". Any other pair would mean a lost copy.
    EXPECT_EQ(overlayContent(previous()), published == "third" ? "second" : "first") << "published " << published;
    EXPECT_TRUE(published == "second" || published == "third") << published;
  };

  int importKills = 0;
  // No upper bound is needed: once the number exceeds the renames made, the child runs to its end
  // and the loop breaks.
  for (int importKill = 0;; ++importKill) {
    auto source = publishTwoVersionsAndStageAThird();
    const fs::path killed = temp / "killed";
    fs::remove_all(killed);

    const int importExit = runKilledAt(importKill, importThird);
    ASSERT_TRUE(importExit == kKilled || importExit == 0) << "import exit " << importExit;
    if (importExit == 0) {
      Cache::recoverInterruptedPublish(runtimeDir);
      expectBothCopies();
      EXPECT_EQ(overlayContent(current()), "third");
      break;
    }
    ++importKills;
    // Keeps the state of the killed import, so that the inner loop can kill the recovery at each
    // rename from the same start. Links have to be copied as links, or the framework and module
    // links would turn into files.
    fs::copy(runtimeDir, killed, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    for (int recoveryKill = 0;; ++recoveryKill) {
      SCOPED_TRACE(::testing::Message() << "killed before import rename " << importKill << ", then before recovery rename "
                                        << recoveryKill);
      fs::remove_all(runtimeDir);
      fs::copy(killed, runtimeDir, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
      const int recoveryExit = runKilledAt(recoveryKill, recover);
      ASSERT_TRUE(recoveryExit == kKilled || recoveryExit == 0) << "recovery exit " << recoveryExit;
      Cache::recoverInterruptedPublish(runtimeDir);
      expectBothCopies();
      // The recovery had no further rename to stop at, so later numbers would repeat this round.
      if (recoveryExit == 0) break;
    }
  }
  EXPECT_EQ(importKills, 3);  // the previous set aside, the published one moved, the staging published
}

}  // namespace
}  // namespace kelmar::graphics::wiring
