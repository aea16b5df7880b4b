// The one text-helper unit: UTF-8 validity, UTF-16 round trips, the trimming and case
// rules the copies it replaced each had, and names looked up without regard to case.
#include <gtest/gtest.h>

#include <unicode/utf8.h>

#include <algorithm>
#include <filesystem>

#include "base/Text.h"
#include "base/TextLines.h"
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

// Long ASCII runs are passed many bytes at a time: a sequence anywhere in or after such
// a run, at the very end, or cut short by it, is judged as one alone is.
TEST(TextHelpers, UTF8ValidityAtEveryPlaceInAnASCIIRun) {
  const std::pair<std::string, bool> sequences[] = {
      {"\xC3\xA9", true}, {"\xF0\x9F\x98\x80", true}, {"\x80", false},
      {"\xED\xA0\x80", false}, {"\xE0\x80\xAF", false}, {"\xFF", false},
  };
  for (const auto& [sequence, valid] : sequences) {
    for (std::size_t before = 0; before <= 40; ++before) {
      for (std::size_t after : {0, 1, 7, 15, 16, 17, 33}) {
        const std::string text = std::string(before, 'a') + sequence + std::string(after, 'b');
        EXPECT_EQ(Text::isValidUTF8(text), valid) << before << " before, " << after << " after";
      }
      // Cut short at the text's end, its lead byte just past a long run.
      if (sequence.size() > 1) {
        EXPECT_FALSE(Text::isValidUTF8(std::string(before, 'a') + sequence.substr(0, sequence.size() - 1))) << before;
      }
    }
  }
}

// Every break, the bytes that only begin one, and breaks at either end of the text.
TEST(TextHelpers, LinesSplitAtEveryNewlineCharacter) {
  using Lines = std::vector<std::string_view>;
  const std::pair<std::string, Lines> cases[] = {
      {"", {""}},
      {"one", {"one"}},
      {"a\nb\vc\fd\re", {"a", "b", "c", "d", "e"}},
      {"a\r\nb", {"a", "b"}},                        // CR LF is one break
      {"a\n\r\nb\n", {"a", "", "b", ""}},           // empty lines kept, the piece after the last break too
      {"a\r", {"a", ""}},                             // CR at the very end
      {"a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d", {"a", "b", "c", "d"}},  // NEL, LS, PS
      {"\xC2\xA0\xE2\x80\x94\xE2\x9C\x93", {"\xC2\xA0\xE2\x80\x94\xE2\x9C\x93"}},  // their leads in other characters
      {"a\xC2", {"a\xC2"}},                           // NEL cut short at the end
      {"a\xE2\x80", {"a\xE2\x80"}},                  // LS cut short at the end
      {std::string(40, 'x') + "\n" + std::string(3, 'y'), {std::string_view("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"), "yyy"}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Text::lines(text), expected) << Text::escapingControlCharacters(text);
}

TEST(TextHelpers, UTF8SequenceFromItsLeadByte) {
  struct Case {
    std::string bytes;
    Text::UTF8Sequence sequence;
    bool complete;
    const char* what;
  };
  const Case cases[] = {
      {"", {0, 0}, false, "nothing"},
      {"A", {1, 1}, true, "ASCII"},
      {std::string(1, '\0'), {1, 1}, true, "NUL is ASCII"},
      {"\xC3\xA9", {2, 2}, true, "two bytes"},
      {"\xE2\x9C\x93", {3, 3}, true, "three bytes"},
      {"\xF0\x9F\x98\x80", {4, 4}, true, "four bytes"},
      {"\xF4\x8F\xBF\xBF", {4, 4}, true, "U+10FFFF"},
      {"\xEF\xBF\xBDz", {3, 3}, true, "bytes after a sequence are not its own"},
      {"\x80", {0, 0}, false, "stray continuation byte"},
      {"\xC0\xAF", {0, 0}, false, "overlong, two bytes (C0)"},
      {"\xC1\xBF", {0, 0}, false, "overlong, two bytes (C1)"},
      {"\xE0\x80\xAF", {3, 1}, false, "overlong, three bytes"},
      {"\xF0\x8F\xBF\xBF", {4, 1}, false, "overlong, four bytes"},
      {"\xED\xA0\x80", {3, 1}, false, "a surrogate"},
      {"\xED\x9F\xBF", {3, 3}, true, "U+D7FF, just below the surrogates"},
      {"\xF4\x90\x80\x80", {4, 1}, false, "beyond U+10FFFF"},
      {"\xF5\x80\x80\x80", {0, 0}, false, "F5 begins nothing"},
      {"\xFF", {0, 0}, false, "FF begins nothing"},
      {"\xC3", {2, 1}, false, "two bytes cut short"},
      {"\xE2\x9C", {3, 2}, false, "three bytes cut short"},
      {"\xF0\x9F\x98", {4, 3}, false, "four bytes cut short"},
      {"\xE2\x9Cz", {3, 2}, false, "ASCII in place of the last byte"},
      {"\xF0\x9F\xC3\xA9", {4, 2}, false, "a new lead byte in place of a continuation byte"},
  };
  for (const auto& c : cases) {
    const auto sequence = Text::utf8Sequence(c.bytes);
    EXPECT_EQ(sequence, c.sequence) << c.what;
    EXPECT_EQ(sequence.isComplete(), c.complete) << c.what;
  }
  // Cut short only while every byte there is well-formed and more are called for.
  EXPECT_TRUE(Text::utf8Sequence("\xE2\x9C").isCutShort(2));
  EXPECT_FALSE(Text::utf8Sequence("\xE2\x9Cz").isCutShort(3));
  EXPECT_FALSE(Text::utf8Sequence("\xE2\x9C\x93").isCutShort(3));
  EXPECT_FALSE(Text::utf8Sequence("\x80").isCutShort(1));
}

// Against ICU's decoder, for every pair of first two bytes (then continuation bytes):
// the same sequences are well-formed, and an ill-formed one is replaced over the same
// bytes.
TEST(TextHelpers, UTF8SequenceAgreesWithICU) {
  for (int lead = 0; lead < 256; ++lead) {
    for (int second = 0; second < 256; ++second) {
      const std::string bytes{static_cast<char>(lead), static_cast<char>(second), '\x80', '\xBF'};
      const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
      int32_t next = 0;
      UChar32 c;
      U8_NEXT(p, next, 4, c);
      const auto sequence = Text::utf8Sequence(bytes);
      ASSERT_EQ(sequence.isComplete(), c >= 0) << lead << " " << second;
      const size_t consumed = sequence.isComplete() ? sequence.length : std::max<size_t>(sequence.wellFormed, 1);
      ASSERT_EQ(consumed, static_cast<size_t>(next)) << lead << " " << second;
    }
  }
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

TEST(TextHelpers, CanonicalComposition) {
  const struct {
    const char* given;
    const char* composed;
  } cases[] = {
      {"Cafe\xCC\x81", "Caf\xC3\xA9"},             // e + combining acute becomes é
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},              // already composed
      {"A\xCC\x8A", "\xC3\x85"},                   // A + ring becomes Å
      {"\xE1\x84\x80\xE1\x85\xA1", "\xEA\xB0\x80"},  // Hangul jamo compose to one syllable
      {"plain/ascii path", "plain/ascii path"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Text::composed(c.given), c.composed) << c.given;
}

TEST(TextHelpers, ControlCharactersFoundAndEscaped) {
  const struct {
    std::string text;
    bool holds;
    std::string escaped;
  } cases[] = {
      {"Game.exe", false, "Game.exe"},
      {"caf\xc3\xa9 [x] \\ y", false, "caf\xc3\xa9 [x] \\ y"},
      {"a\nb", true, "a\\nb"},
      {"a\r\n", true, "a\\r\\n"},
      {"tab\there", true, "tab\\there"},
      {std::string("..\0", 3), true, "..\\0"},
      {"\x1b[31m", true, "\\x1b[31m"},
      {"del\x7f", true, "del\\x7f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kelmar::Text::holdsControlCharacter(c.text), c.holds) << c.escaped;
    EXPECT_EQ(kelmar::Text::escapingControlCharacters(c.text), c.escaped);
  }
}
