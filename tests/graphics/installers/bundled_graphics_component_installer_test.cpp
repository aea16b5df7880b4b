// The component archive installer against real tar archives (gzip and xz) made here, in
// both release layouts, with their digests computed and injected by the test.
#include "base/Json.h"
#include "graphics/installers/archive/BundledGraphicsComponentInstaller.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "base/AtomicFile.h"
#include "base/ChildProcess.h"
#include "base/Sha256.h"
#include "platform/HostRoot.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace kelmar;
using namespace kelmar::graphics::installers;
namespace Installer = kelmar::graphics::installers::BundledGraphicsComponentInstaller;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using InstallError = BundledGraphicsComponentInstallerError;

namespace {

// The validators below set rootURL to the folder they were given, so a test can see from the
// result which folder was validated last.
struct TestComponent {
  std::string version;
  fs::path rootURL;
};
// A type that stops meeting the concept fails here, with a short message, rather than inside the
// installer templates.
static_assert(VersionedGraphicsComponent<TestComponent>);

// The fields are filled by position, so their order must follow the struct. The version runs
// through the tag, the asset name and the URLs: "2.6" gives "v2.6" and "dxvk-2.6.tar.gz". The
// asset name always ends in .tar.gz, even in tests that install an .xz archive, so the installer
// cannot depend on the two names matching.
BundledGraphicsComponentMetadata dxvkMetadata(std::string version = "2.7.1") {
  return {"dxvk",
          "DXVK",
          version,
          "v" + version,
          "Zlib",
          "dxvk-" + version + ".tar.gz",
          "https://example.invalid/dxvk/dxvk-" + version + ".tar.gz",
          "https://example.invalid/dxvk/releases/v" + version,
          "https://example.invalid/dxvk/tree/v" + version,
          "",
          "KELMAR_TEST_DXVK_ARCHIVE",
          "components/dxvk"};
}

// A DXVK release tree: x64 and x32 with one DLL each.
void makeRelease(const fs::path& folder, const std::string& tag) {
  // The text holds both the width and the tag, so reading one installed DLL back shows which
  // release it came from and which folder.
  writeFile(folder / "x64" / "d3d9.dll", "64-bit " + tag);
  writeFile(folder / "x32" / "d3d9.dll", "32-bit " + tag);
}

enum class Layout { topLevel, wrapped };
enum class Compression { gzip, xz };

// Packs a release with the system tar, as upstream ships it.
fs::path makeArchive(const fs::path& work, const std::string& version, Layout layout, Compression compression) {
  // The layout's number is part of the folder name, so packing one version in both layouts in the
  // same work folder does not mix the trees. Version 2.7.1 wrapped uses "tree-2.7.1-1".
  const fs::path tree = work / ("tree-" + version + "-" + std::to_string(static_cast<int>(layout)));
  const std::string top = "dxvk-" + version;
  makeRelease(layout == Layout::wrapped ? tree / top : tree, version);
  const fs::path archive = work / (top + (compression == Compression::gzip ? ".tar.gz" : ".tar.xz"));
  ChildProcess::Options options;
  options.executable = "/usr/bin/tar";
  // With -C the member names are relative to the tree: a wrapped archive holds
  // dxvk-2.7.1/x64/d3d9.dll, a top-level one ./x64/d3d9.dll.
  options.arguments = {"-C", tree.string(), compression == Compression::gzip ? "-czf" : "-cJf", archive.string(),
                       layout == Layout::wrapped ? top : "."};
  // Waiting matters as well as the status: callers hash the archive as soon as this returns, so
  // tar must have finished writing it.
  EXPECT_EQ(ChildProcess::start(options).wait().code, 0);
  return archive;
}

// Staging copies the DLL folders and leaves out manifest.json. The installer has to write that
// file between this step and the validation, since validateDXVK reads it from the staged folder.
void stageDXVK(const fs::path& official, const fs::path& staging) {
  Installer::copyReplacing(official / "x64", staging / "x64");
  Installer::copyReplacing(official / "x32", staging / "x32");
}

// A folder is a copy when it holds both DLLs; its version comes from its manifest.
std::optional<TestComponent> validateDXVK(const fs::path& folder) {
  // A missing DLL is an ordinary "not a copy" answer, while a manifest that lacks a key makes
  // decode throw instead.
  if (!fs::exists(folder / "x64" / "d3d9.dll") || !fs::exists(folder / "x32" / "d3d9.dll")) return std::nullopt;
  const auto manifest = BundledComponentInstallManifest::decode(AtomicFile::read(folder / "manifest.json"));
  return TestComponent{manifest.version, folder};
}

// A fixed time makes the written manifest predictable: it must appear as 2026-06-09T10:13:20Z.
const Json::Date kNow = Json::fromUnixSeconds(1781000000);

// Names starting with a dot are listed too, so a work folder left behind shows up in the
// comparisons. The iterator throws when the folder does not exist, so an empty result also proves
// that the folder is there.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory order is unspecified, so the names are sorted before tests compare them. A dot sorts
  // before digits, which puts work folders ahead of versions.
  std::sort(names.begin(), names.end());
  return names;
}

// Catches the installer's own error type and returns it for comparison. An exception of an
// unrelated type passes through and fails the test with its own message.
template <class F>
InstallError installerError(F&& body) {
  try {
    body();
  } catch (const InstallError& error) {
    return error;
  }
  ADD_FAILURE() << "no installer error";
  // After the recorded failure a value is still needed, and -1 is a status the tests never expect,
  // so their comparisons fail as well.
  return InstallError::extractionFailed("", -1);
}

// The counterpart of installerError for failures reported as a general error, which tests check by
// domain and code.
template <class F>
kelmar::Error anyError(F&& body) {
  try {
    body();
  } catch (const kelmar::Error& error) {
    return error;
  }
  ADD_FAILURE() << "no error";
  return kelmar::Error("none", -1);
}

}  // namespace

TEST(BundledGraphicsComponentMetadata, OverridingReleaseReplacesOnlyReleaseFields) {
  const auto pinned = dxvkMetadata();
  // With nothing to override, the copy must equal the original in all that its comparison covers.
  EXPECT_EQ(pinned.overridingRelease(std::nullopt, std::nullopt, std::nullopt), pinned);

  // The asset name is the last path component of the key, with trailing slashes ignored, while the
  // asset URL keeps the key exactly as given. So "feed/dxvk//dxvk-2.8.tar.xz/" yields the name
  // "dxvk-2.8.tar.xz", and "///", which has no component, leaves the pinned name. A new version
  // alone does not rename the asset.
  struct Case {
    std::optional<std::string> version, key, source;
    std::string wantVersion, wantAssetName, wantAssetURL, wantSource;
  } cases[] = {
      {"2.8", std::nullopt, std::nullopt, "2.8", pinned.assetName, pinned.assetURL, pinned.sourceURL},
      {std::nullopt, "feed/dxvk//dxvk-2.8.tar.xz/", std::nullopt, pinned.version, "dxvk-2.8.tar.xz",
       "feed/dxvk//dxvk-2.8.tar.xz/", pinned.sourceURL},
      {std::nullopt, "///", std::nullopt, pinned.version, pinned.assetName, "///", pinned.sourceURL},
      {std::nullopt, std::nullopt, "https://src.invalid/x", pinned.version, pinned.assetName, pinned.assetURL,
       "https://src.invalid/x"},
  };
  for (const auto& c : cases) {
    const auto copy = pinned.overridingRelease(c.version, c.key, c.source);
    EXPECT_EQ(copy.version, c.wantVersion);
    EXPECT_EQ(copy.assetName, c.wantAssetName);
    EXPECT_EQ(copy.assetURL, c.wantAssetURL);
    EXPECT_EQ(copy.sourceURL, c.wantSource);
    // The source override fills two fields: the release URL follows it, and without one both keep
    // their pinned values.
    EXPECT_EQ(copy.releaseURL, c.source ? *c.source : pinned.releaseURL);
    // The pinned digest survives an override, so pointing at another archive does not loosen or
    // replace the check on its contents.
    EXPECT_EQ(copy.expectedArchiveSHA256, pinned.expectedArchiveSHA256);
    EXPECT_EQ(copy.componentsSubpath, pinned.componentsSubpath);
  }
}

TEST(BundledGraphicsComponentInstallerError, DescriptionsNameTheComponent) {
  EXPECT_EQ(InstallError::archiveHashMismatch("DXVK", "aa", "bb").description(),
            "DXVK runtime component archive hash mismatch. Expected aa, got bb.");
  EXPECT_EQ(InstallError::extractionFailed("DXVK", 2).description(),
            "DXVK runtime component archive extraction failed with exit code 2.");
  EXPECT_EQ(InstallError::officialLayoutMissing("DXMT", "/r/i386-windows").description(),
            "DXMT runtime component archive is missing expected release layout: /r/i386-windows.");
  EXPECT_EQ(InstallError::installedComponentInvalid("WineMetalGL", "/c/1.0").description(),
            "Installed WineMetalGL component is invalid: /c/1.0.");
  EXPECT_EQ(InstallError::extractionFailed("DXVK", 2), InstallError::extractionFailed("DXVK", 2));
  // Equality takes in the exit status, not just the kind of error and the component, so tests can
  // compare whole errors.
  EXPECT_FALSE(InstallError::extractionFailed("DXVK", 2) == InstallError::extractionFailed("DXVK", 1));
}

// The first run of non-blank characters counts as the digest if it is exactly 64 long: 63 or 65
// characters give the fallback. Its characters are not checked, which is why 64 times Z comes back
// as it is.
TEST(BundledGraphicsComponentInstaller, SidecarDigestRules) {
  TempDir dir;
  const fs::path archive = dir / "dxvk-2.7.1.tar.gz";
  writeFile(archive, "archive");
  // This is not the hash of the file written above, yet it is expected back: the function picks
  // the digest to compare with and does no comparing itself.
  const std::string digest(64, 'a');
  struct Case {
    std::optional<std::string> sidecar;
    bool development;
    std::string want;
  } cases[] = {
      {std::nullopt, true, "fallback"},
      {digest + "  dxvk-2.7.1.tar.gz\n", true, digest},
      {"\n\t " + digest + "\n", true, digest},
      {std::string(63, 'a') + "  dxvk-2.7.1.tar.gz\n", true, "fallback"},
      {std::string(65, 'a'), true, "fallback"},
      {std::string(64, 'Z'), true, std::string(64, 'Z')},  // taken unchanged, fails the comparison later
      {"", true, "fallback"},
      // A release build keeps the pinned digest whatever the side file says.
      {digest + "  dxvk-2.7.1.tar.gz\n", false, "fallback"},
  };
  for (const auto& c : cases) {
    // The cases share one folder, so the previous side file has to go first, or a case without one
    // would read its predecessor's. Removing a file that is not there is no error.
    fs::remove(dir / "dxvk-2.7.1.tar.gz.sha256");
    if (c.sidecar) writeFile(dir / "dxvk-2.7.1.tar.gz.sha256", *c.sidecar);
    EXPECT_EQ(Installer::packagedArchiveSHA256(archive, "fallback", c.development), c.want)
        << (c.sidecar ? *c.sidecar : "<none>");
  }
}

// A release root is a folder that itself holds the component's marker folders, and the search
// covers the extraction folder and its direct children. Exactly one match is accepted, so a
// release at the top level plus another in a subfolder is as much an error as none at all.
TEST(BundledGraphicsComponentInstaller, ArchiveRootAcceptsExactlyOneReleaseFolder) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> build;
    std::optional<std::string> wantRelative;  // absent: corrupt-file error
  } cases[] = {
      {"top level", [](const fs::path& x) { makeRelease(x, "a"); }, ""},
      {"wrapped", [](const fs::path& x) { makeRelease(x / "dxvk-2.7.1", "a"); }, "dxvk-2.7.1"},
      {"hidden wrapper",
       [](const fs::path& x) {
         // A dot at the start of the name does not hide the wrapper from the search, and a plain
         // file beside it does not count against it.
         makeRelease(x / ".release", "a");
         writeFile(x / "README", "r");
       },
       ".release"},
      {"two wrappers",
       [](const fs::path& x) {
         makeRelease(x / "a", "a");
         makeRelease(x / "b", "b");
       },
       std::nullopt},
      {"top level and a wrapper",
       [](const fs::path& x) {
         makeRelease(x, "a");
         makeRelease(x / "inner", "b");
       },
       std::nullopt},
      {"marker is a link",
       [](const fs::path& x) {
         makeRelease(x / "elsewhere", "a");
         fs::create_directories(x / "rel" / "x64");
         fs::create_directory_symlink(x / "elsewhere" / "x32", x / "rel" / "x32");
         // Without its x64 this folder can no longer match, which leaves "rel" as the one possible
         // root. The expected error then shows that a marker reached through a link is not
         // accepted, although the link leads to a real folder.
         fs::rename(x / "elsewhere" / "x64", x / "elsewhere" / "x64-gone");
       },
       std::nullopt},
      {"empty", [](const fs::path&) {}, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path extraction = dir / "extract";
    fs::create_directories(extraction);
    c.build(extraction);
    if (c.wantRelative) {
      // A wanted path that is present but empty stands for the extraction folder itself.
      EXPECT_EQ(Installer::archiveRoot(extraction, "dxvk"),
                c.wantRelative->empty() ? extraction : extraction / *c.wantRelative)
          << c.name;
    } else {
      const auto error = anyError([&] { Installer::archiveRoot(extraction, "dxvk"); });
      EXPECT_EQ(error.domain(), "NSCocoaErrorDomain") << c.name;
      EXPECT_EQ(error.code(), 259) << c.name;
    }
  }
  TempDir dir;
  makeRelease(dir.path(), "a");
  // The marker folders depend on the component's identifier: a tree that is a good DXVK release is
  // no release for d3dmetal.
  EXPECT_EQ(anyError([&] { Installer::archiveRoot(dir.path(), "d3dmetal"); }).code(), 259);
  // Wine Mono's layout needs all three folders.
  fs::create_directories(dir / "mono" / "bin");
  fs::create_directories(dir / "mono" / "lib");
  // Two of the three folders are not enough. Adding "support" below is the one change that turns
  // this error into a match.
  EXPECT_EQ(anyError([&] { Installer::archiveRoot(dir / "mono", "winemono"); }).code(), 259);
  fs::create_directories(dir / "mono" / "support");
  EXPECT_EQ(Installer::archiveRoot(dir / "mono", "winemono"), dir / "mono");
}

// Every compression and layout installs, records its provenance and leaves no work folder.
TEST(BundledGraphicsComponentInstaller, InstallsEachCompressionAndLayout) {
  for (auto compression : {Compression::gzip, Compression::xz}) {
    for (auto layout : {Layout::topLevel, Layout::wrapped}) {
      TempDir dir;
      const fs::path runtime = dir / "steam-baseline";
      const fs::path archive = makeArchive(dir.path(), "2.7.1", layout, compression);
      // The digest is computed from the archive just made, since tar stores file times and the
      // bytes differ from run to run.
      const std::string digest = Sha256::hexOfFile(archive);
      const auto installed = Installer::install<TestComponent>(dxvkMetadata(), archive, runtime, digest, kNow,
                                                               validateDXVK, stageDXVK);
      const fs::path version = runtime / "components" / "dxvk" / "2.7.1";
      EXPECT_EQ(installed.version, "2.7.1");
      // The result names the published folder, not the work folder, so it comes from validating
      // the copy after it was moved into place.
      EXPECT_EQ(installed.rootURL, version);
      EXPECT_EQ(kelmar::testing::readFile(version / "x64" / "d3d9.dll"), "64-bit 2.7.1");
      EXPECT_EQ(entries(runtime / "components" / "dxvk"), std::vector<std::string>{"2.7.1"});
      EXPECT_EQ(entries(version), (std::vector<std::string>{"manifest.json", "x32", "x64"}));

      const std::string text = AtomicFile::read(version / "manifest.json");
      const auto manifest = BundledComponentInstallManifest::decode(text);
      // The manifest must record the digest and time passed to the install, together with the
      // metadata, so it can be rebuilt here from the same inputs.
      EXPECT_EQ(manifest, BundledComponentInstallManifest::make(dxvkMetadata(), digest, kNow));
      const auto object = Json::parse(text);
      // A key added to or dropped from the manifest changes this count, and the same count in
      // ManifestReaderRequiresEveryKey.
      EXPECT_EQ(object.size(), 11u);
      EXPECT_EQ(object["installedAt"], "2026-06-09T10:13:20Z");
      EXPECT_EQ(object["schemaVersion"], 1);
      // The space before the colon is part of the written format. Parsing would lose it, so the
      // raw text is searched.
      EXPECT_NE(text.find("\"assetName\" : "), std::string::npos);
    }
  }
}

TEST(BundledGraphicsComponentInstaller, ManifestReaderRequiresEveryKey) {
  const auto manifest = BundledComponentInstallManifest::make(dxvkMetadata(), "", kNow);
  const auto object = Json::parse(manifest.encode());
  ASSERT_EQ(object.size(), 11u);
  // Each round starts from a full copy and drops one key, so the error can be put down to that key
  // alone. The reader fills in no defaults.
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string key = it.key();
    auto without = object;
    without.erase(key);
    EXPECT_THROW(BundledComponentInstallManifest::decode(without.dump()), Json::DecodingError) << key;
  }
}

TEST(BundledGraphicsComponentInstaller, DigestMismatchChangesNothing) {
  TempDir dir;
  const fs::path runtime = dir / "steam-baseline";
  const fs::path archive = makeArchive(dir.path(), "2.7.1", Layout::wrapped, Compression::gzip);
  const std::string digest = Sha256::hexOfFile(archive);
  std::string upper = digest;
  // The comparison is case-sensitive, so the right digest in upper case must be refused. The cast
  // keeps a negative char from reaching toupper, whose behaviour would then be undefined.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const std::string& expected : {upper, std::string(64, '0'), std::string()}) {
    const auto error = installerError([&] {
      Installer::install<TestComponent>(dxvkMetadata(), archive, runtime, expected, kNow, validateDXVK, stageDXVK);
    });
    EXPECT_EQ(error, InstallError::archiveHashMismatch("DXVK", expected, digest));
  }
  // The digest is compared before any folder is made. A failure in a later step, such as
  // unpacking, leaves the component's folder behind, but empty.
  EXPECT_FALSE(fs::exists(runtime));
}

// Packs a prepared tree (links kept as links) with the system tar.
fs::path archiveOf(const fs::path& tree, const fs::path& archive) {
  ChildProcess::Options options;
  options.executable = "/usr/bin/tar";
  // Packing "." puts x64 and x32 at the top of the archive, with no wrapper folder around them.
  options.arguments = {"-C", tree.string(), "-czf", archive.string(), "."};
  EXPECT_EQ(ChildProcess::start(options).wait().code, 0);
  return archive;
}

TEST(BundledGraphicsComponentInstaller, LinksOutOfTheReleaseAreRefused) {
  struct Case {
    const char* name;
    const char* link;    // in x64/, beside the release's own d3d9.dll
    const char* target;
    bool accepted;
  };
  // Targets are relative to x64, so ".." is the release root and "../.." lies outside it. For
  // "up/../x32/d3d9.dll", tidying the text gives x64/x32/d3d9.dll, which is inside. Following the
  // links goes to the root through "up", then to its parent, which is outside. The check must
  // therefore resolve links step by step, and cope with targets that do not exist.
  const Case cases[] = {
      {"absolute", "d3d11.dll", "/etc/passwd", false},
      {"up and out", "d3d11.dll", "../../../../../../etc/passwd", false},
      {"just past the release", "d3d11.dll", "../../outside.dll", false},
      {"dangling out", "d3d11.dll", "../../nothing-here/d3d11.dll", false},
      {"to the release root", "up", "..", true},
      {"on through a link to the release root", "d3d11.dll", "up/x32/d3d9.dll", true},
      // As written it stays inside; the link it passes through takes it out.
      {"out through a link to the release root", "d3d11.dll", "up/../x32/d3d9.dll", false},
      {"to the 32-bit copy", "d3d11.dll", "../x32/d3d9.dll", true},
      {"dangling inside", "d3d11.dll", "missing.dll", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path tree = dir / "tree";
    makeRelease(tree, "2.7.1");
    writeFile(dir / "outside.dll", "not the release's");
    // Targets that pass through "up" need that link in the tree first. The case whose own link is
    // "up" gets it from the next statement, and creating it twice would throw.
    if (std::string(c.link) != "up" && std::string(c.target).starts_with("up/"))
      fs::create_symlink("..", tree / "x64" / "up");
    fs::create_symlink(c.target, tree / "x64" / c.link);
    const fs::path archive = archiveOf(tree, dir / "dxvk-2.7.1.tar.gz");
    const fs::path runtime = dir / "steam-baseline";
    const fs::path version = runtime / "components" / "dxvk" / "2.7.1";
    const auto install = [&] {
      Installer::install<TestComponent>(dxvkMetadata(), archive, runtime, Sha256::hexOfFile(archive), kNow,
                                        validateDXVK, stageDXVK);
    };
    if (c.accepted) {
      EXPECT_NO_THROW(install());
      // The link must be installed as a link, not as a copy of its target. Asking for the link's
      // own status also works for the dangling case, where a check that follows links would find
      // nothing.
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(version / "x64" / c.link)));
      continue;
    }
    const auto error = anyError(install);
    EXPECT_EQ(error.domain(), "NSCocoaErrorDomain");
    // An escaping link gives the same general corrupt-file error as an archive with no usable
    // root, which is why anyError is used here.
    EXPECT_EQ(error.code(), 259);
    EXPECT_FALSE(fs::exists(fs::symlink_status(version)));
    EXPECT_EQ(entries(runtime / "components" / "dxvk"), std::vector<std::string>{});  // work folders gone
  }
}

TEST(BundledGraphicsComponentInstaller, TheVerifiedFileIsTheOneUnpacked) {
  TempDir dir;
  const fs::path archive = makeArchive(dir.path(), "2.7.1", Layout::wrapped, Compression::gzip);
  const std::string digest = Sha256::hexOfFile(archive);
  // The replacement is a complete release, so installing it by mistake would pass validation
  // without an error. The contents read back at the end are what tells the two apart.
  writeFile(dir / "tree-swap" / "x64" / "d3d9.dll", "64-bit swapped");
  writeFile(dir / "tree-swap" / "x32" / "d3d9.dll", "32-bit swapped");
  const fs::path swapped = archiveOf(dir / "tree-swap", dir / "swapped.tar.gz");
  // The host's tar first puts another archive in the verified one's place, then unpacks.
  const fs::path host = dir / "host";
  // The script replaces the archive after the installer has checked its digest and before tar
  // reads anything, then runs the real bsdtar with the same arguments. If tar opened the archive
  // by its name, it would unpack the swapped release.
  writeFile(host / "usr" / "bin" / "bsdtar", "#!/bin/sh\nmv -f '" + swapped.string() + "' '" + archive.string() +
                                                 "' || exit 9\nexec /usr/bin/bsdtar \"$@\"\n");
  fs::permissions(host / "usr" / "bin" / "bsdtar", fs::perms::owner_all);
  platform::HostRoot::setRoot(host);
  std::optional<TestComponent> installed;
  try {
    // An exception is caught and recorded here so that the host root is still reset afterwards.
    // That root is shared by the process, and later tests would otherwise run this script as their
    // tar.
    installed = Installer::install<TestComponent>(dxvkMetadata(), archive, dir / "rt", digest, kNow, validateDXVK,
                                                  stageDXVK);
  } catch (const std::exception& error) {
    ADD_FAILURE() << error.what();
  }
  platform::HostRoot::setRoot({});
  ASSERT_TRUE(installed);
  // This proves that the swap took place. Without it, the next check could pass because the script
  // never ran.
  EXPECT_NE(Sha256::hexOfFile(archive), digest);  // the name now holds the other archive
  EXPECT_EQ(kelmar::testing::readFile(installed->rootURL / "x64" / "d3d9.dll"), "64-bit 2.7.1");
}

TEST(BundledGraphicsComponentInstaller, NewVersionReplacesOlderAndLeavesOtherWorkFolders) {
  TempDir dir;
  const fs::path runtime = dir / "steam-baseline";
  const fs::path root = runtime / "components" / "dxvk";
  const fs::path old = makeArchive(dir.path(), "2.6", Layout::wrapped, Compression::xz);
  // Passing no digest to install skips the comparison altogether. installIfAvailable is stricter
  // and refuses an archive for which it finds no digest.
  Installer::install<TestComponent>(dxvkMetadata("2.6"), old, runtime, std::nullopt, kNow, validateDXVK, stageDXVK);
  writeFile(root / "stray-file", "x");
  // The name follows the pattern of a work folder for the very version installed next. It must
  // survive, because another install may still be using it.
  fs::create_directories(root / ".2.7.1.tmp-0A2B7F43-3F4B-4C1A-9C55-7D41E4C1A3B2");  // another install's
  const fs::path next = makeArchive(dir.path(), "2.7.1", Layout::topLevel, Compression::gzip);
  const auto installed = Installer::install<TestComponent>(dxvkMetadata(), next, runtime, Sha256::hexOfFile(next),
                                                           kNow, validateDXVK, stageDXVK);
  EXPECT_EQ(installed.version, "2.7.1");
  // Pruning removes the older version and the stray file alike, and spares the work folder.
  EXPECT_EQ(entries(root), (std::vector<std::string>{".2.7.1.tmp-0A2B7F43-3F4B-4C1A-9C55-7D41E4C1A3B2", "2.7.1"}));
}

TEST(BundledGraphicsComponentInstaller, FailedValidationsKeepWhatIsPublished) {
  TempDir dir;
  const fs::path runtime = dir / "steam-baseline";
  const fs::path root = runtime / "components" / "dxvk";
  const fs::path old = makeArchive(dir.path(), "2.6", Layout::wrapped, Compression::gzip);
  Installer::install<TestComponent>(dxvkMetadata("2.6"), old, runtime, std::nullopt, kNow, validateDXVK, stageDXVK);
  const fs::path next = makeArchive(dir.path(), "2.7.1", Layout::wrapped, Compression::gzip);

  // The staged copy is refused: nothing published, the work folders are gone.
  fs::path refused;
  const auto staged = installerError([&] {
    Installer::install<TestComponent>(
        dxvkMetadata(), next, runtime, std::nullopt, kNow,
        [&](const fs::path& folder) -> std::optional<TestComponent> {
          // The first validation runs on the work folder, before publishing, so the path kept here
          // is the hidden one.
          refused = folder;
          return std::nullopt;
        },
        stageDXVK);
  });
  EXPECT_EQ(staged, InstallError::installedComponentInvalid("DXVK", refused));
  EXPECT_TRUE(refused.filename().string().starts_with(".2.7.1.tmp-"));
  // The part after the prefix is a UUID in text form, 36 characters with its hyphens, which keeps
  // two installs of one version in separate work folders.
  EXPECT_EQ(refused.filename().string().size(), std::string(".2.7.1.tmp-").size() + 36);
  EXPECT_EQ(entries(root), std::vector<std::string>{"2.6"});

  // A staging step that throws is passed on, and cleaned up after, too.
  EXPECT_THROW(Installer::install<TestComponent>(
                   dxvkMetadata(), next, runtime, std::nullopt, kNow, validateDXVK,
                   [](const fs::path&, const fs::path&) { throw InstallError::officialLayoutMissing("DXVK", "/x"); }),
               InstallError);
  EXPECT_EQ(entries(root), std::vector<std::string>{"2.6"});

  // The published copy holds another version: it stays, and the older one is kept.
  const auto published = installerError([&] {
    // This validator answers "9.9" for the staged copy and for the published one. The staged check
    // passes, as it asks just for a component, and the one after publishing fails because "9.9" is
    // not "2.7.1". That is why the error names the published folder.
    Installer::install<TestComponent>(
        dxvkMetadata(), next, runtime, std::nullopt, kNow,
        [](const fs::path& folder) { return std::optional<TestComponent>(TestComponent{"9.9", folder}); }, stageDXVK);
  });
  EXPECT_EQ(published, InstallError::installedComponentInvalid("DXVK", root / "2.7.1"));
  // Older versions are pruned after the published copy has been validated, so a failure at that
  // point leaves 2.6 available.
  EXPECT_EQ(entries(root), (std::vector<std::string>{"2.6", "2.7.1"}));
}

TEST(BundledGraphicsComponentInstaller, TarFailureIsExtractionFailedWithItsStatus) {
  TempDir dir;
  const fs::path host = dir / "host";
  // The installer runs the bsdtar found under the host root, so this stub decides the exit status
  // that the error must carry.
  writeFile(host / "usr" / "bin" / "bsdtar", "#!/bin/sh\nexit 2\n");
  fs::permissions(host / "usr" / "bin" / "bsdtar", fs::perms::owner_all);
  const fs::path archive = makeArchive(dir.path(), "2.7.1", Layout::wrapped, Compression::gzip);
  platform::HostRoot::setRoot(host);
  const auto error = installerError([&] {
    Installer::install<TestComponent>(dxvkMetadata(), archive, dir / "rt", std::nullopt, kNow, validateDXVK,
                                      stageDXVK);
  });
  platform::HostRoot::setRoot({});
  EXPECT_EQ(error, InstallError::extractionFailed("DXVK", 2));
  EXPECT_EQ(entries(dir / "rt" / "components" / "dxvk"), std::vector<std::string>{});

  // Not an archive at all: the real tar refuses it.
  writeFile(dir / "junk.tar.gz", "not an archive");
  const auto junk = installerError([&] {
    Installer::install<TestComponent>(dxvkMetadata(), dir / "junk.tar.gz", dir / "rt", std::nullopt, kNow,
                                      validateDXVK, stageDXVK);
  });
  EXPECT_EQ(junk.errorCode(), InstallError::Code::extractionFailed);
  // The exact status is left to the real tar, so the test asks for a failure and not for a
  // particular number.
  EXPECT_NE(junk.exitStatus(), 0);
}

TEST(BundledGraphicsComponentInstaller, InstallIfAvailableChoosesArchiveAndDigest) {
  TempDir dir;
  const fs::path runtime = dir / "steam-baseline";
  const fs::path archive = makeArchive(dir.path(), "2.7.1", Layout::wrapped, Compression::xz);
  const std::string digest = Sha256::hexOfFile(archive);
  const auto metadata = dxvkMetadata();
  int locates = 0;
  std::optional<TestComponent> present;
  // Stands in for the lookup of an installed component. It reads "present" by reference, so each
  // step below sets the answer before it calls the installer.
  auto locate = [&]() -> std::optional<TestComponent> {
    ++locates;
    return present;
  };
  ::unsetenv(metadata.archiveEnvironmentKey.c_str());

  // No archive anywhere: what is installed, disk untouched.
  present = TestComponent{"2.6", dir / "old"};
  auto found = Installer::installIfAvailable<TestComponent>(metadata, runtime, std::nullopt, std::nullopt, kNow, locate,
                                                            validateDXVK, stageDXVK);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "2.6");
  EXPECT_FALSE(fs::exists(runtime));

  // The installed version short-cuts: the archive is never opened (here it does not exist).
  present = TestComponent{"2.7.1", dir / "current"};
  // The located version equals the version in the metadata, so that component is returned as it
  // stands. Had the installer gone on to the archive, the missing file would have made it fail.
  found = Installer::installIfAvailable<TestComponent>(metadata, runtime, dir / "missing.tar.gz", std::nullopt, kNow,
                                                       locate, validateDXVK, stageDXVK);
  EXPECT_EQ(found->rootURL, dir / "current");

  // No pinned digest, no given digest, no side file: refused, never installed unverified.
  present.reset();
  ::setenv(metadata.archiveEnvironmentKey.c_str(), archive.c_str(), 1);
  const auto unverified = installerError([&] {
    Installer::installIfAvailable<TestComponent>(metadata, runtime, std::nullopt, std::nullopt, kNow, locate,
                                                 validateDXVK, stageDXVK);
  });
  // The error carries the archive's real digest, so the archive was found through the variable and
  // hashed before it was refused.
  EXPECT_EQ(unverified, InstallError::archiveHashMismatch("DXVK", "", digest));

  // The development build reads the side file beside the archive the variable names.
  ASSERT_TRUE(Installer::isDevelopmentBuild());
  writeFile(archive.string() + ".sha256", digest + "  " + archive.filename().string() + "\n");
  // The call is the same as the refused one above; the side file is the one thing that has
  // changed.
  found = Installer::installIfAvailable<TestComponent>(metadata, runtime, std::nullopt, std::nullopt, kNow, locate,
                                                       validateDXVK, stageDXVK);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->rootURL, runtime / "components" / "dxvk" / "2.7.1");
  EXPECT_EQ(BundledComponentInstallManifest::decode(AtomicFile::read(found->rootURL / "manifest.json")).sha256, digest);

  // A given digest wins over the side file.
  const auto given = installerError([&] {
    // The side file still holds the right digest, so a mismatch here can come only from the given
    // one. Nothing is located either, so the short cut for an installed version does not apply.
    Installer::installIfAvailable<TestComponent>(metadata, runtime, archive, std::string(64, 'f'), kNow, locate,
                                                 validateDXVK, stageDXVK);
  });
  EXPECT_EQ(given, InstallError::archiveHashMismatch("DXVK", std::string(64, 'f'), digest));
  ::unsetenv(metadata.archiveEnvironmentKey.c_str());

  // A variable naming nothing that exists is no archive.
  ::setenv(metadata.archiveEnvironmentKey.c_str(), (dir / "nothing").c_str(), 1);
  EXPECT_FALSE(Installer::bundledArchiveURL(metadata.archiveEnvironmentKey));
  ::setenv(metadata.archiveEnvironmentKey.c_str(), "", 1);
  EXPECT_FALSE(Installer::bundledArchiveURL(metadata.archiveEnvironmentKey));
  ::unsetenv(metadata.archiveEnvironmentKey.c_str());
}

// Concurrent installs of one component into one runtime each publish and validate their
// own version: one never prunes the folder another has just published.
TEST(BundledGraphicsComponentInstaller, ConcurrentInstallsAreSerialised) {
  TempDir dir;
  const fs::path runtime = dir / "steam-baseline";
  std::vector<std::string> versions{"3.0", "3.1", "3.2", "3.3"};
  std::vector<fs::path> archives;
  // The archives are made before the threads start, so the installs are the one thing that runs at
  // the same time.
  for (const auto& v : versions) archives.push_back(makeArchive(dir.path(), v, Layout::wrapped, Compression::gzip));
  // Each thread writes to its own element, so no lock is needed, and the strings are read after
  // the joins.
  std::vector<std::string> failures(versions.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < versions.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined before the test ends.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        try {
          // Spelled differently each time: the lock is keyed by the folder, not the text.
          const fs::path spelled = i % 2 ? runtime : dir / "." / "steam-baseline";
          const auto got = Installer::install<TestComponent>(dxvkMetadata(versions[i]), archives[i], spelled,
                                                             std::nullopt, kNow, validateDXVK, stageDXVK);
          // A thread must get back its own version even though the other three publish into, and
          // prune, the same folder.
          if (got.version != versions[i]) failures[i] = "wrong version " + got.version;
        } catch (const std::exception& e) {
          failures[i] = e.what();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  // The install that finishes last prunes the others. Which one that is depends on scheduling, so
  // the number of folders is checked and not the name.
  EXPECT_EQ(entries(runtime / "components" / "dxvk").size(), 1u);
}

TEST(BundledGraphicsComponentInstaller, InstallLockIsReentrantForItsHolder) {
  TempDir dir;
  const fs::path runtime = dir / "steam-baseline";
  const fs::path archive = makeArchive(dir.path(), "2.7.1", Layout::wrapped, Compression::gzip);
  // This thread holds the lock for the same runtime and component folder that the install below
  // takes again, so a lock without re-entry would hang here. It is declared after the temporary
  // folder and is therefore released before that folder is destroyed.
  Installer::InstallLock held(runtime, "components/dxvk");
  // The lookup finds nothing, which forces a full install under the held lock instead of an early
  // return.
  const auto installed = Installer::installIfAvailable<TestComponent>(
      dxvkMetadata(), runtime, archive, Sha256::hexOfFile(archive), kNow,
      [] { return std::optional<TestComponent>(); }, validateDXVK, stageDXVK);
  EXPECT_EQ(installed->version, "2.7.1");
}
