// The cheap install identity: which manifest facts it takes from the record, when it
// reads the manifest, and when the file's size and time stand in.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>

#include "library/SteamGameGraphicsAnalyzer.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace kelmar::library;
namespace Analyzer = SteamGameGraphicsAnalyzer;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

namespace {

// Sets access and modification time alike. The ASSERT returns from this helper alone: a failed
// call is recorded, but the calling test runs on.
void setModificationTime(const fs::path& path, std::int64_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class ScanIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    game.appID = 620;
    // Neither path is in normal form, so the paths expected below come out right only if the
    // analyzer cleans them up.
    game.libraryURL = temp / "lib/./";
    game.manifestURL = temp / "lib/steamapps/../steamapps/appmanifest_620.acf";
    game.installDir = "Portal 2";
  }
  void manifest(const std::string& body) {
    // steamapps/../steamapps resolves on disk once steamapps exists, so the file is written
    // through the normalised path; calls after it can use the raw one.
    writeFile(game.manifestURL.lexically_normal(), "\"AppState\"\n{\n" + body + "}\n");
    // The 0.9 s makes rounding visible: cutting down to whole seconds gives 1700000000, rounding
    // to nearest would give 1700000001.
    setModificationTime(game.manifestURL, 1700000000, 900000000);
  }
  TempDir temp;
  SteamInstalledGame game;
};

TEST_F(ScanIdentity, RecordValuesComeFirstAndTheManifestIsReadOnlyWithoutThem) {
  // The manifest on disk says otherwise, so reading it would show.
  manifest("\t\"buildid\"\t\t\"disk-build\"\n\t\"LastUpdated\"\t\t\"disk-time\"\n");
  game.buildID = "7";
  game.manifestLastUpdated = "1699";
  auto identity = Analyzer::scanIdentity(game);
  EXPECT_EQ(identity.manifestBuildID, "7");
  EXPECT_EQ(identity.manifestLastUpdated, "1699");
  EXPECT_FALSE(identity.manifestSizeFallback);
  EXPECT_FALSE(identity.manifestModifiedAtFallback);
  // Both versions are pinned as literals, so raising either in the analyzer means changing the
  // number here too.
  EXPECT_EQ(identity.graphicsAnalyzerVersion, 20);
  EXPECT_EQ(identity.antiCheatPatternVersion, 5);
  EXPECT_EQ(identity.steamAppID, 620u);
  EXPECT_EQ(identity.installRootPath, (temp / "lib/steamapps/common/Portal 2").string());
  EXPECT_EQ(identity.manifestPath, (temp / "lib/steamapps/appmanifest_620.acf").string());

  // One record value is enough to keep the manifest unread: the build stays empty although the
  // file on disk offers disk-build.
  game.buildID.reset();
  identity = Analyzer::scanIdentity(game);
  EXPECT_FALSE(identity.manifestBuildID);
  EXPECT_EQ(identity.manifestLastUpdated, "1699");

  // With both record values gone the file is read and supplies both, so no size or time has to be
  // filled in.
  game.manifestLastUpdated.reset();
  identity = Analyzer::scanIdentity(game);
  EXPECT_EQ(identity.manifestBuildID, "disk-build");
  EXPECT_EQ(identity.manifestLastUpdated, "disk-time");
  EXPECT_FALSE(identity.manifestSizeFallback);
}

TEST_F(ScanIdentity, ManifestWithoutEitherKeyFallsBackToSizeAndWholeSeconds) {
  // One key of the two is enough to do without the fallback. Keys match by exact letter case, so
  // BuildID counts as absent.
  const struct {
    const char* name;
    std::string body;
    bool fallback;
    std::optional<std::string> buildID;
  } cases[] = {
      {"only buildid", "\t\"buildid\"\t\t\"12\"\n", false, "12"},
      {"neither key", "\t\"appid\"\t\t\"620\"\n", true, std::nullopt},
      {"key in other letter case", "\t\"BuildID\"\t\t\"12\"\n", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manifest(c.body);
    const auto identity = Analyzer::scanIdentity(game);
    EXPECT_EQ(identity.manifestBuildID, c.buildID);
    EXPECT_FALSE(identity.manifestLastUpdated);
    if (c.fallback) {
      EXPECT_EQ(identity.manifestSizeFallback, static_cast<std::int64_t>(fs::file_size(game.manifestURL)));
      EXPECT_EQ(identity.manifestModifiedAtFallback, 1700000000) << "1.9 s past a second is that second";
    } else {
      EXPECT_FALSE(identity.manifestSizeFallback);
      EXPECT_FALSE(identity.manifestModifiedAtFallback);
    }
  }
  // Not UTF-8: no values, so the file's own facts stand in.
  writeFile(game.manifestURL.lexically_normal(), "\"buildid\" \"\xff\"");
  // This write bypasses manifest(), so the modification time is whatever the clock gave and the
  // size alone is checked.
  EXPECT_TRUE(Analyzer::scanIdentity(game).manifestSizeFallback);
}

TEST_F(ScanIdentity, MissingManifestAndMissingInstallFolder) {
  // An empty folder name counts like no name: the root stays unset instead of becoming
  // steamapps/common itself. No manifest was written either, and the missing file yields empty
  // fields, not an exception.
  game.installDir = "";
  const auto identity = Analyzer::scanIdentity(game);
  EXPECT_FALSE(identity.installRootPath);
  EXPECT_FALSE(identity.manifestBuildID);
  EXPECT_FALSE(identity.manifestSizeFallback) << "no file, no fallbacks";
  EXPECT_FALSE(identity.manifestModifiedAtFallback);
  game.installDir.reset();
  EXPECT_FALSE(Analyzer::scanIdentity(game).installRootPath);
}

// The standard form of a path: plain absolute paths stand as given, every other one is
// normalised and loses its trailing slashes.
TEST(StandardizedPath, NormalFormsOfAbsoluteAndRelativePaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b", "/a/b"},       {"/a/b/", "/a/b"},          {"/a//b", "/a/b"},      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},      {"/a/b/.", "/a/b"},         {"/a/b/..", "/a"},      {"/", "/"},
      {"/.hidden/x", "/.hidden/x"}, {"/a/..b/c.", "/a/..b/c."}, {"rel/./x", "rel/x"}, {"/a/b//", "/a/b"},
  };
  for (const auto& [given, standard] : cases) {
    // Compared as strings because path equality goes by elements: /a//b equals /a/b as a path, so
    // a skipped clean-up would pass unseen.
    EXPECT_EQ(standardizedPath(given).native(), standard) << given;
    EXPECT_EQ(standardizedPathText(given), standard) << given;
  }
}

// The install folder joins the library as paths join, whatever form either takes, and
// the identity holds its standard form.
TEST(InstallationPath, JoinsAsPathsDoAndStandsInTheIdentityInItsStandardForm) {
  // An absolute folder replaces the library, so /lib with /elsewhere gives /elsewhere; an empty
  // library gives the relative steamapps/common/Game.
  const std::pair<const char*, const char*> cases[] = {
      {"/lib", "Portal 2"},      {"/lib/", "Portal 2"},   {"/lib//", "Game"},      {"", "Game"},
      {"/", "Game"},             {"/lib", "/elsewhere"},  {"/lib", "a/../b"},      {"/lib", "Game/"},
      {"/lib/./x", "Game"},      {"rel", "Game"},         {"/lib", "./Game"},      {"/lib", "G//ame"},
  };
  for (const auto& [library, folder] : cases) {
    SCOPED_TRACE(std::string(library) + " + " + folder);
    SteamInstalledGame game;
    game.appID = 1;
    game.libraryURL = library;
    game.installDir = folder;
    // A build in the record keeps scanIdentity off the manifest, whose path is not set here.
    game.buildID = "1";
    const fs::path joined = fs::path(library) / "steamapps/common" / folder;
    ASSERT_TRUE(game.installationURL());
    // The raw join keeps its spelling, such as G//ame or the slash of Game/, which path equality
    // on the next line would not tell apart in every case.
    EXPECT_EQ(game.installationURL()->native(), joined.native());
    EXPECT_EQ(*game.installationURL(), joined);
    EXPECT_EQ(game.installationPathText(), joined.native());
    EXPECT_EQ(Analyzer::scanIdentity(game).installRootPath, standardizedPath(joined).string());
  }
}

TEST(FileAttributes, SecondsRoundDown) {
  TempDir temp;
  writeFile(temp / "f", "abc");
  // -1 s plus 0.5 s is -0.5 s: rounding down gives -1, cutting towards zero would give 0.
  setModificationTime(temp / "f", -1, 500000000);  // half a second before 1970
  const auto attributes = Analyzer::fileAttributes(temp / "f");
  EXPECT_EQ(attributes.size, 3);
  EXPECT_EQ(attributes.modifiedAtSeconds, -1);
  // A missing file leaves the size empty, so it cannot be confused with an empty file of size 0.
  EXPECT_FALSE(Analyzer::fileAttributes(temp / "missing").size);
}

}  // namespace
