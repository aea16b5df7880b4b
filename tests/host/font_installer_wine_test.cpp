// The font installer on a real copied prefix: archives from a loopback mirror and
// upstream, the fonts flat in drive_c/windows/Fonts, the alias read back by
// fontconfig, the substitutes read back with `reg export`, and a second run that
// changes nothing.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <set>

#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/RuntimeLocator.h"
#include "core/WineBottleRuns.h"
#include "core/WineRegistrySnapshot.h"
#include "host/FontFamilyAlias.h"
#include "host/FontInstaller.h"
#include "support/FontTestKit.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace kelmar::host {
namespace {

namespace fs = std::filesystem;
namespace Kit = kelmar::testing::WineTestKit;
using Stage = FontPreparationEvidence::Stage;
using Source = FontPreparationEvidence::Source;
using Step = std::pair<Stage, std::optional<Source>>;

// For one CJK family the first two keys get different values: Replacements names the host's CJK
// family, FontSubstitutes names Noto Sans SC. The third key maps the emoji font's display name to
// its file.
constexpr const char* kReplacements = "HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements";
constexpr const char* kSubstitutes = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes";
constexpr const char* kFonts = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

// SetUp gives each test a copied prefix and two sources that differ: the zip is served just
// upstream, the emoji font just by the mirror, so one install() walks both paths. steps() and
// exported() turn the progress copies and the registry into values that can be compared.
class FontInstallerWine : public ::testing::Test {
 protected:
  const std::string id = "steam";
  fs::path bottle;
  fs::path fonts;
  fs::path cache;
  core::RuntimeLocator runtime{Kit::standInRuntimeRoot(), core::RuntimeManifest::runtime01()};
  test::FontService service;
  std::string zip;
  std::string emoji = test::dejaVuBytes("DejaVuSansMono.ttf");
  std::vector<FontArchiveSpec> archives;
  std::mutex mutex;
  std::vector<FontPreparationEvidence> copies;

  void SetUp() override {
    ::setenv("WINEDEBUG", kelmar::testing::WineTestKit::kWineDebug, 1);
    bottle = core::BottleManager::bottleURL(id);
    fonts = bottle / "drive_c/windows/Fonts";
    cache = FontInstaller::cacheDir(core::AppPaths::runtimeDir());
    fs::create_directories(bottle.parent_path());
    Kit::copyTemplatePrefix(bottle);

    // The entries cover the copying rules: an upper-case extension, a collection, a nested folder,
    // two files named Dup.ttf, a non-font and a hidden folder. The Dup files hold plain words, so
    // they are picked by name and not by content.
    zip = test::makeZip({
        {"NotoSansSC/", ""},
        {"NotoSansSC/NotoSansSC-Regular.otf", test::dejaVuBytes("DejaVuSans.ttf")},
        {"NotoSansSC/Bold/NotoSansSC-Bold.OTF", test::dejaVuBytes("DejaVuSans-Bold.ttf")},
        {"NotoSansSC/Extra.ttc", test::makeTTC(test::dejaVuBytes("DejaVuSerif.ttf"))},
        {"a/Dup.ttf", "first"},
        {"b/Dup.ttf", "second"},
        {"NotoSansSC/LICENSE.txt", "OFL"},
        {".hidden/Ghost.ttf", "hidden"},
    });
    // The mirror lacks the zip (404), the upstream has it; the emoji font is mirrored.
    service.set("/upstream/18_NotoSansSC.zip", {200, zip});
    // The archive's own URL below points upstream, where this file is not served, so installing it
    // proves that the mirror was used.
    service.set("/api/v1/app/fonts/Twemoji.Mozilla.ttf", {200, emoji});
    archives = {{"NotoSansSC", *net::URL::parse(service.upstreamURL("18_NotoSansSC.zip")), Sha256::hexOf(zip)},
                {"TwemojiMozilla", *net::URL::parse(service.upstreamURL("Twemoji.Mozilla.ttf")), Sha256::hexOf(emoji)}};
  }
  // A wineserver can outlive the programs that started it, so the bottle's server is stopped after
  // each test.
  void TearDown() override { Kit::stopServer(bottle); }

  FontInstallSummary install() {
    {
      // The lock ends with this block. The callback below takes the same mutex, which is not
      // recursive, so holding it across installFonts would deadlock.
      std::lock_guard lock(mutex);
      copies.clear();
    }
    return FontInstaller::installFonts(id, runtime, cache, archives, FontInstaller::defaultSubstitutes(),
                                       *net::URL::parse(service.apiBaseURL()), [this](const FontPreparationEvidence& e) {
                                         std::lock_guard lock(mutex);
                                         copies.push_back(e);
                                       });
  }
  std::vector<Step> steps() {
    std::lock_guard lock(mutex);
    // Neighbouring copies with the same stage and source shrink to one step, so the number of byte
    // copies, which varies with timing, does not matter: downloading, downloading, verifying from
    // the mirror gives two steps.
    std::vector<Step> out;
    for (const auto& c : copies)
      if (out.empty() || out.back() != Step(c.stage, c.source)) out.emplace_back(c.stage, c.source);
    return out;
  }
  std::map<std::string, std::string> exported(const std::string& key) {
    std::map<std::string, std::string> values;
    auto text = core::WineRunner::exportRegistryKey(key, id, runtime);
    if (!text) return values;
    std::string line;
    // The added newline flushes a last line that has none, and dropping the carriage return leaves
    // one line ending to handle. Lines that hold no value are passed over. String values keep
    // their quotes, which is why the expected texts contain them.
    for (char c : *text + "\n") {
      if (c == '\r') continue;
      if (c != '\n') {
        line += c;
        continue;
      }
      if (auto value = core::WineRegistrySnapshot::valueOfLine(line)) values[value->first] = value->second;
      line.clear();
    }
    return values;
  }
  size_t logCount() {
    size_t n = 0;
    std::error_code ec;
    // The error_code forms do not throw, so a logs folder that does not exist yet counts as 0.
    for (fs::directory_iterator it(core::AppPaths::logsDir(), ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }
};

// The family names fontconfig reads from a font file.
std::vector<std::string> familiesOf(const fs::path& file) {
  std::vector<std::string> out;
  int count = 0;
  // Index 0 asks for the first face, also in a collection. The result is null when the file cannot
  // be read as a font, which gives an empty list.
  FcPattern* pattern = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.c_str()), 0, nullptr, &count);
  if (!pattern) return out;
  FcChar8* family = nullptr;
  // FcPatternGetString returns pointers into the pattern, so each name is copied into a string
  // before FcPatternDestroy frees them.
  for (int n = 0; FcPatternGetString(pattern, FC_FAMILY, n, &family) == FcResultMatch; ++n)
    out.emplace_back(reinterpret_cast<const char*>(family));
  FcPatternDestroy(pattern);
  return out;
}

TEST_F(FontInstallerWine, FirstRunInstallsEverythingAndTheSecondChangesNothing) {
  const FontInstallSummary first = install();
  EXPECT_EQ(first.installedArchives, (std::vector<std::string>{"NotoSansSC", "TwemojiMozilla"}));
  EXPECT_TRUE(first.isComplete()) << first.failures.begin()->second;

  // Flat copies; the later of two equal names stays; hidden entries and non-fonts stay out.
  for (const char* name : {"NotoSansSC-Regular.otf", "NotoSansSC-Bold.OTF", "Extra.ttc", "Twemoji.Mozilla.ttf",
                           "NotoSansSC-Regular-UnityCJKAlias.otf"})
    EXPECT_TRUE(fs::is_regular_file(fonts / name)) << name;
  EXPECT_EQ(testing::readFile(fonts / "Dup.ttf"), "second");
  EXPECT_FALSE(fs::exists(fonts / "Ghost.ttf"));
  EXPECT_FALSE(fs::exists(fonts / "LICENSE.txt"));
  EXPECT_EQ(testing::readFile(fonts / "Twemoji.Mozilla.ttf"), emoji);

  // The alias is a font fontconfig reads as Microsoft YaHei.
  EXPECT_EQ(familiesOf(fonts / "NotoSansSC-Regular-UnityCJKAlias.otf"), std::vector<std::string>{"Microsoft YaHei"});
  EXPECT_EQ(familiesOf(fonts / "Extra.ttc"), std::vector<std::string>{"DejaVu Serif"});

  EXPECT_EQ(testing::readFile(FontInstaller::installedMarkerURL(bottle)), R"(["NotoSansSC","TwemojiMozilla"])");
  EXPECT_TRUE(FontInstaller::isSubstituteMarkerCurrent(bottle, FontInstaller::defaultSubstitutes()));
  for (const auto& entry : fs::directory_iterator(cache))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "left behind: " << entry.path();

  const auto replacements = exported(kReplacements);
  // Eight families from the loop below plus Segoe UI Emoji.
  EXPECT_EQ(replacements.size(), 9u);
  const std::string host = "\"" + FontInstaller::preferredCJKFamily() + "\"";
  for (const char* family : {"Arial Unicode MS", "Microsoft YaHei", "MS Gothic", "MS Shell Dlg", "MS Shell Dlg 2",
                             "Segoe UI", "SimSun", "Tahoma"}) {
    EXPECT_EQ(replacements.count(family) ? replacements.at(family) : "", host) << family;
    EXPECT_EQ(exported(kSubstitutes)[family], "\"Noto Sans SC\"") << family;
  }
  EXPECT_EQ(replacements.at("Segoe UI Emoji"), "\"Twemoji Mozilla\"");
  EXPECT_EQ(exported(kFonts)["Twemoji Mozilla (TrueType)"], "\"Twemoji.Mozilla.ttf\"");

  // The 404 sends the first archive from the mirror to upstream; the second is served by the
  // mirror at once. Registering and completed name the mirror because the last archive's source
  // stays in the record.
  EXPECT_EQ(steps(), (std::vector<Step>{
                         {Stage::downloading, Source::mirror},
                         {Stage::verifying, Source::mirror},  // the mirror's 404
                         {Stage::downloading, Source::upstream},
                         {Stage::verifying, Source::upstream},
                         {Stage::installing, Source::upstream},
                         {Stage::downloading, Source::mirror},
                         {Stage::verifying, Source::mirror},
                         {Stage::installing, Source::mirror},
                         {Stage::registering, Source::mirror},
                         {Stage::completed, Source::mirror},
                     }));
  {
    std::lock_guard lock(mutex);
    // The 404 reply adds nothing to the count, so the sum is exactly the two good downloads.
    EXPECT_EQ(copies.back().receivedBytes, static_cast<int64_t>(zip.size() + emoji.size()));
    EXPECT_EQ(copies.back().archiveIndex, 1);
  }

  // Second run: no request, no Wine run, no new folder, the same files.
  const int requests = service.totalRequests();
  // Taken after the exports above, which run Wine themselves, and compared before another export,
  // so a rise would come from the second install.
  const size_t logs = logCount();
  const auto aliasTime = fs::last_write_time(fonts / "NotoSansSC-Regular-UnityCJKAlias.otf");
  const FontInstallSummary second = install();
  EXPECT_EQ(second, FontInstallSummary{});
  EXPECT_EQ(service.totalRequests(), requests);
  EXPECT_EQ(logCount(), logs) << "no Wine process ran";
  EXPECT_EQ(fs::last_write_time(fonts / "NotoSansSC-Regular-UnityCJKAlias.otf"), aliasTime);
  EXPECT_EQ(steps(), (std::vector<Step>{{Stage::registering, Source::cache}, {Stage::completed, Source::cache}}));
}

TEST_F(FontInstallerWine, AFailedArchiveLeavesTheMarkerUnwrittenButTheRestInstalled) {
  // 64 hex digits are a well-formed digest, so the archive is still downloaded and fails at the
  // comparison; malformed text would have it passed over as not configured.
  archives[0].sha256 = std::string(64, '0');  // no source can satisfy it
  const FontInstallSummary summary = install();
  EXPECT_EQ(summary.installedArchives, std::vector<std::string>{"TwemojiMozilla"});
  ASSERT_EQ(summary.failures.size(), 1u);
  EXPECT_EQ(summary.failures.at("NotoSansSC"),
            "Font download failed: NotoSansSC: 127.0.0.1: HTTP 404; 127.0.0.1: sha256 expected " +
                std::string(64, '0') + ", got " + Sha256::hexOf(zip));
  EXPECT_FALSE(fs::exists(FontInstaller::installedMarkerURL(bottle)));
  // The substitute step still ran (forced: an archive was installed).
  EXPECT_EQ(exported(kReplacements).count("Segoe UI Emoji"), 1u);
  EXPECT_TRUE(FontInstaller::isSubstituteMarkerCurrent(bottle, FontInstaller::defaultSubstitutes()));
  // The mirror is named because the emoji font was the last archive handled; the failure before it
  // still decides the stage.
  EXPECT_EQ(steps().back(), (Step{Stage::failed, Source::mirror}));

  // The next run retries only what the marker does not list: here both, the emoji
  // font coming from the cache now.
  archives[0].sha256 = Sha256::hexOf(zip);
  // Counted before the retry; an unchanged number afterwards is what proves that the cache was
  // used.
  const int emojiRequests = service.requests("/api/v1/app/fonts/Twemoji.Mozilla.ttf");
  const FontInstallSummary retry = install();
  EXPECT_EQ(retry.installedArchives, (std::vector<std::string>{"NotoSansSC", "TwemojiMozilla"}));
  EXPECT_EQ(service.requests("/api/v1/app/fonts/Twemoji.Mozilla.ttf"), emojiRequests);
  EXPECT_EQ(testing::readFile(FontInstaller::installedMarkerURL(bottle)), R"(["NotoSansSC","TwemojiMozilla"])");
}

TEST_F(FontInstallerWine, RefreshRewritesEvenACurrentMarkerAndAFailedImportIsRecorded) {
  fs::create_directories(fonts);
  // The marker is written without an import, so the registry values checked below must come from
  // refreshSubstitutes, which does not stop at a current marker.
  FontInstaller::writeSubstitutesMarker(bottle, {{"Tahoma", "Custom Sans"}});
  ASSERT_TRUE(FontInstaller::isSubstituteMarkerCurrent(bottle, {{"Tahoma", "Custom Sans"}}));
  const auto summary = FontInstaller::refreshSubstitutes(id, runtime, {{"Tahoma", "Custom Sans"}});
  EXPECT_TRUE(summary.isComplete());
  // A substitute other than Noto Sans SC goes to both keys as it is; no emoji font, no emoji entry.
  EXPECT_EQ(exported(kReplacements), (std::map<std::string, std::string>{{"Tahoma", "\"Custom Sans\""}}));
  EXPECT_EQ(exported(kSubstitutes)["Tahoma"], "\"Custom Sans\"");

  // A family name that would break the registry text is refused, recorded, and the
  // marker stays as it was.
  const auto refused = FontInstaller::refreshSubstitutes(id, runtime, {{"Evil]\n[HKEY_LOCAL_MACHINE\\X", "y"}});
  EXPECT_EQ(refused.failures.count(FontInstaller::kSubstitutesFailureKey), 1u);
  EXPECT_TRUE(FontInstaller::isSubstituteMarkerCurrent(bottle, {{"Tahoma", "Custom Sans"}}));

  EXPECT_THROW(FontInstaller::refreshSubstitutes("missing-bottle", runtime, {{"a", "b"}}), core::BottleError);
}

}  // namespace
}  // namespace kelmar::host
