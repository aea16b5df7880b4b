// The substitute table's registry text, the host CJK family (read from a real
// fontconfig set-up) and the marker of the last written table.
#include <gtest/gtest.h>

#include "host/FontFamilyAlias.h"
#include "host/FontInstaller.h"
#include "host/FontManager.h"
#include "support/FontTestKit.h"
#include "support/TestSupport.h"

namespace kelmar::host {
namespace {

namespace fs = std::filesystem;

TEST(FontSubstitutes, RegistryTextWithAndWithoutTheEmojiFont) {
  testing::TempDir bottle;
  const FontInstaller::Substitutes table = {{"Segoe UI", "Noto Sans SC"}, {"Tahoma", "Custom"}};
  EXPECT_EQ(FontInstaller::substitutesRegistryContent(table, bottle.path(), "Hiragino Sans GB"),
            "REGEDIT4\n\n"
            "[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\n"
            "\"Segoe UI\"=\"Hiragino Sans GB\"\n"
            "\"Tahoma\"=\"Custom\"\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes]\n"
            "\"Segoe UI\"=\"Noto Sans SC\"\n"
            "\"Tahoma\"=\"Custom\"\n\n");

  // The bottle is looked at again on this second call, so the file's presence alone switches the
  // emoji parts on: a Fonts section ahead of the others and a "Segoe UI Emoji" replacement, placed
  // in sorted order between "Segoe UI" and "Tahoma". FontSubstitutes stays as it was.
  testing::writeFile(bottle / "drive_c/windows/Fonts/Twemoji.Mozilla.ttf", "emoji");
  EXPECT_EQ(FontInstaller::substitutesRegistryContent(table, bottle.path(), "PingFang SC"),
            "REGEDIT4\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts]\n"
            "\"Twemoji Mozilla (TrueType)\"=\"Twemoji.Mozilla.ttf\"\n\n"
            "[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\n"
            "\"Segoe UI\"=\"PingFang SC\"\n"
            "\"Segoe UI Emoji\"=\"Twemoji Mozilla\"\n"
            "\"Tahoma\"=\"Custom\"\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes]\n"
            "\"Segoe UI\"=\"Noto Sans SC\"\n"
            "\"Tahoma\"=\"Custom\"\n\n");

  // A name that would add keys to the import is refused by the registry writer.
  EXPECT_ANY_THROW(FontInstaller::substitutesRegistryContent({{"A\"\n[HKEY_LOCAL_MACHINE\\Evil]", "x"}}, bottle.path(),
                                                             "PingFang SC"));
}

// Covers the defaults and the rule that picks the host family from a list of names, without asking
// the machine which fonts it has.
TEST(FontSubstitutes, DefaultTableAndHostFamilyRule) {
  const auto& table = FontInstaller::defaultSubstitutes();
  EXPECT_EQ(table.size(), 8u);
  for (const auto& [family, substitute] : table) EXPECT_EQ(substitute, "Noto Sans SC") << family;
  EXPECT_EQ(FontInstaller::preferredCJKFamily({"PingFang SC", "Arial"}), "PingFang SC");
  // A family counts by its whole name and exact case: neither "PingFang SC Light" nor "pingfang
  // sc" matches, so the fallback is the same as for an empty list.
  EXPECT_EQ(FontInstaller::preferredCJKFamily({"PingFang SC Light", "pingfang sc"}), "Hiragino Sans GB");
  EXPECT_EQ(FontInstaller::preferredCJKFamily({}), "Hiragino Sans GB");
  const auto replaced = FontInstaller::replacements({{"A", "Noto Sans SC"}, {"B", "Other"}}, "PingFang SC");
  EXPECT_EQ(replaced, (FontInstaller::Substitutes{{"A", "PingFang SC"}, {"B", "Other"}}));
}

TEST(FontSubstitutes, HostFamiliesComeFromFontconfig) {
  // A fontconfig set-up of our own holding a font named "PingFang SC".
  testing::TempDir temp;
  // The font is a copy of DejaVu Sans with a new family name inside it. Fontconfig reports the
  // name stored in the font, not the file name, so "pingfang.ttf" alone would not give the
  // expected family.
  testing::writeFile(temp / "fonts/pingfang.ttf", *FontFamilyAlias::renamed(test::dejaVuBytes("DejaVuSans.ttf"), "PingFang SC"));
  testing::writeFile(temp / "fonts.conf", "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                                          "<fontconfig><dir>" + (temp / "fonts").string() + "</dir><cachedir>" +
                                              (temp / "cache").string() + "</cachedir></fontconfig>\n");
  ::setenv("FONTCONFIG_FILE", (temp / "fonts.conf").c_str(), 1);
  // The variable has to be set before this query, because fontconfig reads it when it loads its
  // configuration.
  const auto families = FontManager::availableFontFamilies();
  EXPECT_EQ(families, std::set<std::string>{"PingFang SC"});
  // Without an argument the rule uses the host's own families. "Hiragino Sans GB" here would mean
  // that the configured folder was not seen.
  EXPECT_EQ(FontInstaller::preferredCJKFamily(), "PingFang SC");
}

TEST(FontSubstitutes, MarkerIsCurrentOnlyForTheSameTableAndRevision) {
  testing::TempDir bottle;
  const FontInstaller::Substitutes table = {{"Tahoma", "Noto Sans SC"}, {"SimSun", "Noto Sans SC"}};
  EXPECT_FALSE(FontInstaller::isSubstituteMarkerCurrent(bottle.path(), table)) << "missing";
  FontInstaller::writeSubstitutesMarker(bottle.path(), table);
  // The table above names Tahoma first, but the marker has its members sorted, so its text does
  // not depend on the order in which a table was written down.
  EXPECT_EQ(testing::readFile(FontInstaller::substitutesMarkerURL(bottle.path())),
            R"({"revision":4,"substitutes":{"SimSun":"Noto Sans SC","Tahoma":"Noto Sans SC"}})");
  EXPECT_TRUE(FontInstaller::isSubstituteMarkerCurrent(bottle.path(), table));
  EXPECT_FALSE(FontInstaller::isSubstituteMarkerCurrent(bottle.path(), {{"Tahoma", "Noto Sans SC"}}));

  // Each text spoils the marker in one way: an older revision, no revision, no table, a list in
  // place of an object, and text that does not parse. Unreadable content has to give false and not
  // an exception, just like the missing marker above.
  for (const char* stored : {R"({"revision":3,"substitutes":{"SimSun":"Noto Sans SC","Tahoma":"Noto Sans SC"}})",
                             R"({"substitutes":{"SimSun":"Noto Sans SC","Tahoma":"Noto Sans SC"}})",
                             R"({"revision":4})", R"([1,2])", "not json"}) {
    testing::writeFile(FontInstaller::substitutesMarkerURL(bottle.path()), stored);
    EXPECT_FALSE(FontInstaller::isSubstituteMarkerCurrent(bottle.path(), table)) << stored;
  }
}

}  // namespace
}  // namespace kelmar::host
