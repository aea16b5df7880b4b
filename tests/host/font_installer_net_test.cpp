// The font installer's archive handling without Wine (an empty substitute table runs
// none): unpacking with the host's tar, hostile archive entries, markers, failures
// and cancellation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "async/Cancellation.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/RuntimeLocator.h"
#include "host/FontInstaller.h"
#include "support/FontTestKit.h"
#include "platform/HostRoot.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

namespace kelmar::host {
namespace {

namespace fs = std::filesystem;
using Stage = FontPreparationEvidence::Stage;

// Runs through install() name no mirror, so downloads come from the service's upstream paths. temp
// is declared before cache and runtime because both are built from its path.
class FontInstallerArchives : public ::testing::Test {
 protected:
  const std::string id = "steam";
  fs::path bottle = core::BottleManager::create(id);
  fs::path fonts = bottle / "drive_c/windows/Fonts";
  testing::TempDir temp;
  fs::path cache = temp / "font-cache";
  test::FontService service;
  // Never asked for Wine: every run here has an empty substitute table.
  core::RuntimeLocator runtime{temp / "no-runtime", core::RuntimeManifest::runtime01()};
  std::vector<FontPreparationEvidence> copies;

  // The digest is taken from the same bytes that are served, so a download passes its check and a
  // failure comes from a later step, such as unpacking. Tests that want a bad digest overwrite
  // sha256 afterwards.
  FontArchiveSpec serve(const std::string& name, const std::string& file, const std::string& bytes) {
    service.set("/upstream/" + file, {200, bytes});
    return {name, *net::URL::parse(service.upstreamURL(file)), Sha256::hexOf(bytes)};
  }
  FontInstallSummary install(const std::vector<FontArchiveSpec>& archives, std::stop_token stop = {}) {
    copies.clear();
    return FontInstaller::installFonts(id, runtime, cache, archives, {}, std::nullopt,
                                       [this](const FontPreparationEvidence& e) { copies.push_back(e); }, stop);
  }
  std::vector<std::string> fontsFolder() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(fonts)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  bool stagingLeft() {
    // This form of the iterator throws when the folder does not exist, so the helper may be called
    // only after a run has created the cache.
    for (const auto& e : fs::directory_iterator(cache))
      if (e.path().filename().string().starts_with(".staging-")) return true;
    return false;
  }
};

TEST_F(FontInstallerArchives, HostileEntriesNeverLeaveTheStagingFolder) {
  const std::string font = test::dejaVuBytes("DejaVuSans.ttf");
  // The digest is correct, but the entries try three ways out: a parent step, an absolute path,
  // and a linked folder written through, which would end up as /tmp/Through.ttf. Link.ttf has a
  // font's name but is a symbolic link.
  const auto archive = serve("Hostile", "hostile.zip",
                             test::makeZip({{"good/Good.ttf", font},
                                            {"../Escape.ttf", font},
                                            {"/tmp/kelmar-absolute-font-test.ttf", font},
                                            {"Link.ttf", "", "/etc/passwd"},
                                            {"linkdir", "", "/tmp"},
                                            {"linkdir/Through.ttf", font}}));
  const auto summary = install({archive});
  // The host's tar refuses the ".." entry, the absolute name and the write through a
  // link, and fails the archive; nothing it wrote left the staging folder.
  EXPECT_FALSE(fs::exists(cache / "Escape.ttf"));
  // Staging folders sit directly in the cache, so one step up from there is cache and two is temp;
  // both are checked.
  EXPECT_FALSE(fs::exists(temp / "Escape.ttf"));
  EXPECT_FALSE(fs::exists("/tmp/kelmar-absolute-font-test.ttf"));
  EXPECT_FALSE(fs::exists("/tmp/Through.ttf"));
  EXPECT_FALSE(fs::exists(fonts / "Link.ttf")) << "a link is not a font file";
  EXPECT_FALSE(stagingLeft());
  ASSERT_EQ(summary.failures.count("Hostile"), 1u);
  // rfind(prefix, 0) == 0 is a starts-with test; the exit number is left open because it depends
  // on the host's tar.
  EXPECT_EQ(summary.failures.at("Hostile").rfind("Font archive Hostile failed to unpack: tar exited ", 0), 0u)
      << summary.failures.at("Hostile");
}

TEST_F(FontInstallerArchives, ArchiveFailuresAreRecordedAndTheRunGoesOn) {
  // The first is a valid zip in which no name ends in a font extension: x.ttf.bak counts as .bak.
  // The second passes the digest check, since the digest is that of its own bytes, and fails at
  // unpacking. The third is a bare font and lands in the folder under its file name.
  const auto empty = serve("Empty", "empty.zip", test::makeZip({{"docs/readme.txt", "no fonts"}, {"x.ttf.bak", "x"}}));
  const auto broken = serve("Broken", "broken.zip", "this is not a zip archive");
  const auto emoji = serve("Emoji", "Twemoji.Mozilla.ttf", test::dejaVuBytes("DejaVuSansMono.ttf"));
  const auto summary = install({empty, broken, emoji});
  EXPECT_EQ(summary.installedArchives, std::vector<std::string>{"Emoji"});
  EXPECT_EQ(summary.failures.at("Empty"), "Font archive Empty did not contain any TTF/TTC/OTF files");
  EXPECT_EQ(summary.failures.at("Broken").rfind("Font archive Broken failed to unpack: tar exited ", 0), 0u)
      << summary.failures.at("Broken");
  EXPECT_EQ(fontsFolder(), std::vector<std::string>{"Twemoji.Mozilla.ttf"});
  // One failure withholds the marker for the whole run, even for Emoji, which was installed; the
  // closing stage is failed for the same reason.
  EXPECT_FALSE(fs::exists(FontInstaller::installedMarkerURL(bottle)));
  EXPECT_EQ(copies.back().stage, Stage::failed);
  EXPECT_FALSE(stagingLeft());
}

TEST_F(FontInstallerArchives, TarExitStatusBecomesTheFailureDetail) {
  // The host's tar replaced by a stand-in that fails the way tar does.
  testing::TempDir hostRoot;
  testing::writeFile(hostRoot / "usr/bin/bsdtar", "#!/bin/sh\nexit 1\n");
  // Without the execute bit the script could not be started, and the test would see a start error
  // instead of exit status 1.
  fs::permissions(hostRoot / "usr/bin/bsdtar", fs::perms::owner_all);
  platform::HostRoot::setRoot(hostRoot.path());
  const auto archive = serve("NotoSansSC", "18_NotoSansSC.zip", test::makeZip({{"a.otf", "x"}}));
  const auto summary = install({archive});
  // The root is shared by the whole process, so it is put back before other code looks up a tool.
  // EXPECT checks do not leave the function, so the second reset below is reached too.
  platform::HostRoot::setRoot({});
  EXPECT_EQ(summary.failures.at("NotoSansSC"), "Font archive NotoSansSC failed to unpack: tar exited 1");
  // Without any tar at all the start error is the detail.
  testing::TempDir noTools;
  platform::HostRoot::setRoot(noTools.path());
  // Called directly, unpack() reports the error as an exception; installFonts turned the tar
  // failure above into a summary entry instead.
  EXPECT_THROW(FontInstaller::unpack(cache / "18_NotoSansSC.zip", "NotoSansSC", temp.path()), FontInstallerError);
  platform::HostRoot::setRoot({});
}

TEST_F(FontInstallerArchives, FilesAreOrderedAsAFileBrowserWouldAndCopiedFlat) {
  // Each file holds its own relative path, so a copied file shows which source it came from. The
  // hidden .h folder and notes.txt must not appear in the list.
  for (const char* name : {"x/Font10.ttf", "x/font2.TTF", "y/Font1.otf", "y/a.ttc", "y/notes.txt", ".h/Hidden.ttf"})
    testing::writeFile(temp / "tree" / name, name);
  fs::create_symlink(temp / "tree/x/Font10.ttf", temp / "tree/Linked.ttf");
  std::vector<std::string> names;
  for (const auto& file : FontInstaller::fontFiles(temp / "tree")) names.push_back(file.filename().string());
  // Names compare without regard to case or folder, and digits compare as numbers, so font2 comes
  // before Font10. Plain byte order would give Font1.otf, Font10.ttf, a.ttc, font2.TTF.
  EXPECT_EQ(names, (std::vector<std::string>{"a.ttc", "Font1.otf", "font2.TTF", "Font10.ttf"}));
  EXPECT_TRUE(FontInstaller::fontFiles(temp / "missing").empty());

  fs::create_directories(fonts);
  testing::writeFile(fonts / "font2.TTF", "old");
  FontInstaller::copy(FontInstaller::fontFiles(temp / "tree"), fonts);
  EXPECT_EQ(testing::readFile(fonts / "font2.TTF"), "x/font2.TTF");
}

TEST_F(FontInstallerArchives, MarkerDecidesWhatIsPending) {
  const auto a = serve("A", "A.ttf", test::dejaVuBytes("DejaVuSans.ttf"));
  const auto b = serve("B", "B.ttf", test::dejaVuBytes("DejaVuSerif.ttf"));

  // An unreadable marker makes everything pending again, and is replaced.
  testing::writeFile(FontInstaller::installedMarkerURL(bottle), "{not json");
  EXPECT_EQ(FontInstaller::installedArchiveNames(bottle), std::set<std::string>{});
  EXPECT_EQ(install({a, b}).installedArchives, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(testing::readFile(FontInstaller::installedMarkerURL(bottle)), R"(["A","B"])");

  // A listed archive is not reinstalled even when its files are gone.
  fs::remove(fonts / "A.ttf");
  EXPECT_EQ(install({a, b}), FontInstallSummary{});
  EXPECT_FALSE(fs::exists(fonts / "A.ttf"));

  // Names the old marker lists stay in it; a new archive alone is pending.
  const auto c = serve("C", "C.ttf", test::dejaVuBytes("DejaVuSansMono.ttf"));
  testing::writeFile(FontInstaller::installedMarkerURL(bottle), R"(["A","B","Old"])");
  EXPECT_EQ(install({a, b, c}).installedArchives, std::vector<std::string>{"C"});
  // The new marker is the union of the old names and the installed one, in sorted order, so C
  // lands before Old.
  EXPECT_EQ(testing::readFile(FontInstaller::installedMarkerURL(bottle)), R"(["A","B","C","Old"])");
  // The index is the position in the full list passed in, where C is third (0, 1, 2); counted
  // among pending archives it would be 0.
  EXPECT_EQ(copies.back().archiveIndex, 2);
}

TEST_F(FontInstallerArchives, ArchivesWithoutAPinnedDigestAreNeverFetched) {
  const auto pinned = serve("Pinned", "Pinned.ttf", test::dejaVuBytes("DejaVuSans.ttf"));
  auto unpinned = serve("Unpinned", "Unpinned.ttf", test::dejaVuBytes("DejaVuSerif.ttf"));
  // An empty digest and a text that is no digest are treated alike: passed over before a request,
  // and reported apart from failures.
  unpinned.sha256.clear();
  auto malformed = serve("Malformed", "Malformed.ttf", test::dejaVuBytes("DejaVuSansMono.ttf"));
  malformed.sha256 = "not a digest";

  // The second start shows that the passed-over archives are reported again, while Pinned, now in
  // the marker, is neither installed nor requested a second time.
  for (int start = 1; start <= 2; ++start) {
    // Created inside the loop so that each start is counted alone; the count of 1 below means that
    // one line names both archives.
    testing::LogLines logs;
    const auto summary = install({unpinned, pinned, malformed});
    // Every start passes them over without a request to any source.
    EXPECT_EQ(service.requests("/upstream/Unpinned.ttf"), 0) << start;
    EXPECT_EQ(service.requests("/upstream/Malformed.ttf"), 0) << start;
    EXPECT_EQ(summary.notConfiguredArchives, (std::vector<std::string>{"Unpinned", "Malformed"})) << start;
    EXPECT_TRUE(summary.failures.empty()) << start;
    EXPECT_EQ(summary.installedArchives, start == 1 ? std::vector<std::string>{"Pinned"} : std::vector<std::string>{});
    const auto lines = logs.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("pins no SHA-256") != std::string::npos; }),
              1)
        << start;
    EXPECT_TRUE(logs.contains("Unpinned, Malformed")) << start;
    ASSERT_FALSE(copies.empty());
    // This is the closing stage even on the first start, when Pinned was installed. Unlike a
    // failure, it does not withhold the marker.
    EXPECT_EQ(copies.back().stage, Stage::notConfigured) << start;
    EXPECT_EQ(FontPreparationEvidence::rawValue(copies.back().stage), "notConfigured");
    // Only what was installed is marked, so a build that pins them later installs them.
    EXPECT_EQ(testing::readFile(FontInstaller::installedMarkerURL(bottle)), R"(["Pinned"])") << start;
    EXPECT_EQ(fontsFolder(), std::vector<std::string>{"Pinned.ttf"}) << start;
  }
  EXPECT_EQ(service.requests("/upstream/Pinned.ttf"), 1);
  EXPECT_FALSE(stagingLeft());
}

TEST_F(FontInstallerArchives, EmptyListOnANewBottleWritesTheEmptyMarker) {
  EXPECT_EQ(install({}), FontInstallSummary{});
  EXPECT_TRUE(fs::is_directory(fonts));
  EXPECT_EQ(testing::readFile(FontInstaller::installedMarkerURL(bottle)), "[]");
  EXPECT_EQ(copies.back().stage, Stage::completed);
  EXPECT_FALSE(stagingLeft());
}

TEST_F(FontInstallerArchives, CancellationDuringADownloadLeavesNoMarkerAndNoStaging) {
  const auto big = serve("Big", "big.zip", std::string(4 << 20, 'z'));
  // The path is set again with the same bytes, so the digest in big still matches and cannot be
  // what ends the run.
  service.set("/upstream/big.zip", {200, std::string(4 << 20, 'z'), true});
  std::stop_source stop;
  copies.clear();
  EXPECT_THROW(FontInstaller::installFonts(id, runtime, cache, {big}, {}, std::nullopt,
                                           [&](const FontPreparationEvidence& e) {
                                             copies.push_back(e);
                                             // The stop is requested from inside the progress
                                             // callback at the first copy with counted bytes,
                                             // which places it after the download has begun.
                                             if (e.receivedBytes > 0) stop.request_stop();
                                           },
                                           stop.get_token()),
               CancellationError);
  EXPECT_FALSE(fs::exists(FontInstaller::installedMarkerURL(bottle)));
  EXPECT_FALSE(stagingLeft());
  // The record is closed before the exception leaves installFonts, so the last copy has both the
  // stage and an end time.
  EXPECT_EQ(copies.back().stage, Stage::cancelled);
  EXPECT_TRUE(copies.back().endedAt);
}

TEST_F(FontInstallerArchives, AMissingBottleFailsTheRun) {
  copies.clear();
  // Called directly because install() passes the fixture's own id. The run publishes failed as its
  // sole copy and then lets the error through.
  EXPECT_THROW(FontInstaller::installFonts("absent", runtime, cache, {}, {}, std::nullopt,
                                           [&](const FontPreparationEvidence& e) { copies.push_back(e); }),
               core::BottleError);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].stage, Stage::failed);
}

TEST(FontInstallerRules, FontFilesAndMessages) {
  // The extension is what follows the last dot, without regard to case, so a bare ttf and
  // a.ttf.zip are refused.
  for (const auto& [name, font] : std::vector<std::pair<std::string, bool>>{
           {"a.ttf", true}, {"a.TTC", true}, {"a.Otf", true}, {"a.woff", false}, {"ttf", false}, {"a.ttf.zip", false}})
    EXPECT_EQ(FontInstaller::isFontFile(name), font) << name;
  EXPECT_EQ(FontInstaller::errorMessage(std::make_exception_ptr(FontInstallerError::registryImportFailed(-5))),
            "Failed to import font replacements registry file, exit code: -5");
  EXPECT_EQ(FontInstallerError::sha256Mismatch("N", "e", "a").description(),
            "Font archive N failed sha256 check. Expected e, got a");
  // An exception from outside the installer is reported by its what() text.
  EXPECT_EQ(FontInstaller::errorMessage(std::make_exception_ptr(std::runtime_error("plain"))), "plain");
  EXPECT_EQ(FontInstaller::defaultArchives().size(), 2u);
  EXPECT_EQ(FontInstaller::archiveFileName(FontInstaller::defaultArchives()[0]), "18_NotoSansSC.zip");
  EXPECT_EQ(FontInstaller::archiveFileName(FontInstaller::defaultArchives()[1]), "Twemoji.Mozilla.ttf");
}

}  // namespace
}  // namespace kelmar::host
