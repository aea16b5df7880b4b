// The one text-helper unit: UTF-8 validity, UTF-16 round trips, the trimming and case
// rules the copies it replaced each had, and names looked up without regard to case.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/Text.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace Text = kelmar::Text;

TEST(TextHelpers, UTF8Validity) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain ASCII", true},
      {"\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80", true},  // é ✓ 😀
      {"\x80", false},                                  // stray continuation byte
      {"\xC3", false},                                  // cut short
      {"\xC0\xAF", false},                              // overlong "/"
      {"\xE0\x80\xAF", false},                          // overlong, three bytes
      {"\xED\xA0\x80", false},                          // a surrogate
      {"\xF4\x90\x80\x80", false},                      // beyond U+10FFFF
      {"ok \xFF", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(Text::isValidUTF8(text), valid) << text;
}

TEST(TextHelpers, UTF16BothWays) {
  EXPECT_EQ(Text::utf16("a\xC3\xA9\xF0\x9F\x98\x80"), (std::u16string{u'a', u'\u00E9', 0xD83D, 0xDE00}));
  EXPECT_EQ(Text::utf16("\xFF"), std::u16string(1, u'\uFFFD'));
  EXPECT_EQ(Text::utf8(std::u16string{u'a', u'\u00E9', 0xD83D, 0xDE00}), "a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(Text::utf8(std::u16string{0xD83D}), std::nullopt);          // lone lead
  EXPECT_EQ(Text::utf8(std::u16string{0xDE00, u'a'}), std::nullopt);    // lone trail
}

TEST(TextHelpers, TrimmingAndCase) {
  EXPECT_EQ(Text::trimmed("\u00A0\u2028 \t x y \r\n\u3000"), "x y");
  EXPECT_EQ(Text::trimmedBlanks(" \t x\n \t"), "x\n");  // only spaces and tabs
  EXPECT_EQ(Text::trimmedBlanks(" \t "), "");
  EXPECT_EQ(Text::lowercased("HKEY_Current_USER"), "hkey_current_user");
  EXPECT_EQ(Text::lowercased("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ, beyond ASCII
  EXPECT_EQ(Text::asciiLowercased("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");
  EXPECT_TRUE(Text::equalIgnoringASCIICase("MsCoRee", "mscoree"));
  EXPECT_FALSE(Text::equalIgnoringASCIICase("mscoree", "mscoree "));
  EXPECT_FALSE(Text::equalIgnoringASCIICase("\xC3\x89", "\xC3\xA9"));
}

TEST(TextHelpers, EntryLookedUpWithoutRegardToCase) {
  kelmar::testing::TempDir temp;
  const fs::path folder = temp / "system32";
  kelmar::testing::writeFile(folder / "D3D11.DLL", "x");
  fs::create_symlink(folder / "gone", folder / "dangling.dll");

  EXPECT_EQ(Text::entryIgnoringCase(folder, "d3d11.dll"), folder / "D3D11.DLL");
  EXPECT_EQ(Text::entryIgnoringCase(folder, "D3D11.DLL"), folder / "D3D11.DLL");
  EXPECT_EQ(Text::entryIgnoringCase(folder, "DANGLING.dll"), folder / "dangling.dll");  // a link counts
  EXPECT_EQ(Text::entryIgnoringCase(folder, "dxgi.dll"), std::nullopt);
  EXPECT_EQ(Text::entryIgnoringCase(temp / "missing", "d3d11.dll"), std::nullopt);
}
