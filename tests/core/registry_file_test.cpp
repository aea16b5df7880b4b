// The REGEDIT4 writer, byte for byte, and its refusal of text that would add lines.
#include <gtest/gtest.h>

#include "base/Text.h"
#include "core/WineRegistryFile.h"

namespace kelmar::core {
namespace {

using WineRegistryFile::content;
using WineRegistryFile::importData;
using WineRegistryFile::restoreContent;
using WineRegistryFile::RestoreKey;
using WineRegistryFile::restoreValuesContent;
using WineRegistryFile::Section;

const std::string kKey = "HKEY_CURRENT_USER\\Software\\Kelmar\\Test";

// Together with `document`, this reduces a case to its one value line: this builds the real text,
// the other the text expected around that line.
std::string oneValue(const WineRegistryValue& value) { return content({Section{kKey, {value}}}); }
std::string document(const std::string& valueLine) { return "REGEDIT4\n\n[" + kKey + "]\n" + valueLine + "\n\n"; }

// 192 is c0 in hexadecimal, padded to eight lower-case digits. The empty string after the last
// line feed is why the section ends in two of them.
TEST(RegistryFile, DwordSectionIsTheFiveExpectedLines) {
  EXPECT_EQ(
      content({Section{"HKEY_CURRENT_USER\\Control Panel\\Desktop", {WineRegistryValue::dword("LogPixels", 192)}}}),
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n\"LogPixels\"=dword:000000c0\n\n");
}

TEST(RegistryFile, ValueLinesByKind) {
  struct Case {
    WineRegistryValue value;
    std::string line;
  };
  // Quoted names and data have backslashes and quotes escaped, while other characters are written
  // as UTF-8. A multi-string is a list of UTF-16 bytes, low byte first: "ab" gives 61,00,62,00,
  // then 00,00 to end the string and 00,00 to end the list. So an empty list is one pair of zeros,
  // and a list holding one empty string is two.
  const std::vector<Case> cases = {
      {WineRegistryValue("a\\b", "a\\b"), R"("a\\b"="a\\b")"},
      {WineRegistryValue("q\"n", "say \"hi\""), R"("q\"n"="say \"hi\"")"},
      {WineRegistryValue("empty", ""), R"("empty"="")"},
      {WineRegistryValue("", "x"), R"(""="x")"},
      {WineRegistryValue("Größe", "日本語"), "\"Größe\"=\"日本語\""},
      {WineRegistryValue::dword("max", 4294967295u), R"("max"=dword:ffffffff)"},
      {WineRegistryValue::dword("zero", 0), R"("zero"=dword:00000000)"},
      {WineRegistryValue::dword("one", 1), R"("one"=dword:00000001)"},
      {WineRegistryValue::deleting("gone"), R"("gone"=-)"},
      {WineRegistryValue::multiString("m", {"ab"}), R"("m"=hex(7):61,00,62,00,00,00,00,00)"},
      {WineRegistryValue::multiString("m", {}), R"("m"=hex(7):00,00)"},
      {WineRegistryValue::multiString("m", {""}), R"("m"=hex(7):00,00,00,00)"},
  };
  for (const auto& c : cases) EXPECT_EQ(oneValue(c.value), document(c.line)) << c.line;
}

TEST(RegistryFile, DeletionIsWrittenAsDeletionWhateverItsKind) {
  WineRegistryValue value = WineRegistryValue::dword("d", 5);
  // A value without data is a deletion. The kind left over from before, dword or multi-string,
  // must not affect the line.
  value.value.reset();
  EXPECT_EQ(oneValue(value), document(R"("d"=-)"));
  value.kind = WineRegistryValue::Kind::multiString;
  EXPECT_EQ(oneValue(value), document(R"("d"=-)"));
}

// Each unit goes low byte first, so D83D becomes 3d,d8. The four zero bytes after the pair end the
// string and the list.
TEST(RegistryFile, MultiStringEncodesSurrogatePairs) {
  // U+1F600 is D83D DE00 in UTF-16.
  EXPECT_EQ(*WineRegistryValue::multiString("m", {"\xF0\x9F\x98\x80"}).value, "3d,d8,00,de,00,00,00,00");
}

// Escaping is for quoted text only. In a key header the quote and the backslashes stand as they
// are, which is why characters that can't be written there are refused in the tests below instead
// of escaped.
TEST(RegistryFile, KeyPathIsWrittenUnescaped) {
  EXPECT_EQ(content({Section{"HKEY_CURRENT_USER\\Software\\a\"b", {WineRegistryValue("v", "1")}}}),
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\a\"b]\n\"v\"=\"1\"\n\n");
}

TEST(RegistryFile, ValuesSortStablyByNameSectionsKeepTheirOrder) {
  const std::string text = content({
      Section{"HKEY_CURRENT_USER\\Z",
              {WineRegistryValue("b", "1"), WineRegistryValue("B", "2"), WineRegistryValue("a", "3"),
               WineRegistryValue("a", "4")}},
      Section{"HKEY_CURRENT_USER\\Empty", {}},
      Section{"HKEY_CURRENT_USER\\Z", {WineRegistryValue("x", "5")}},
  });
  // "B" comes before "a" because the order goes by character code, not by letter. The two values
  // named "a" keep the order they were given in, 3 before 4. The section without values
  // disappears, and the second section for the same key is written separately, not merged into the
  // first.
  EXPECT_EQ(text,
            "REGEDIT4\n\n"
            "[HKEY_CURRENT_USER\\Z]\n\"B\"=\"2\"\n\"a\"=\"3\"\n\"a\"=\"4\"\n\"b\"=\"1\"\n\n"
            "[HKEY_CURRENT_USER\\Z]\n\"x\"=\"5\"\n\n");
}

TEST(RegistryFile, SortComparesCanonicallyNormalisedNames) {
  // "é" decomposed (e + U+0301) equals the composed U+00E9, which sorts after "f".
  const std::string decomposed = "e\xCC\x81";
  // Compared byte for byte, the decomposed name would come first, since its leading "e" is below
  // "f". Normalising before the comparison moves it behind.
  const std::string text = content({Section{kKey, {WineRegistryValue(decomposed, "1"), WineRegistryValue("f", "2")}}});
  EXPECT_LT(text.find("\"f\""), text.find("\"" + decomposed + "\""));
}

// A section without values adds nothing, so both calls give the same text.
TEST(RegistryFile, NoSectionWithValuesGivesHeaderAndTwoLineFeeds) {
  EXPECT_EQ(content({}), "REGEDIT4\n\n");
  EXPECT_EQ(content({Section{kKey, {}}}), "REGEDIT4\n\n");
}

// A line break or NUL would add registry lines of the caller's choosing; a bracket in
// a key path would start another key. Such text is refused, not written.
TEST(RegistryFile, RefusesTextThatWouldAddRegistryLines) {
  // Written as it stands, this would end the current line, open another key and set a value there.
  const std::string injected = "x\n[HKEY_LOCAL_MACHINE\\Software]\n\"evil\"=\"1\"";
  struct Case {
    std::string what;
    Section section;
    WineRegistryFileError::Case expected;
  };
  // Strings with a NUL are built with an explicit length, since a plain literal would end at it. A
  // deletion has no data, but its name is still checked.
  const std::vector<Case> cases = {
      {"LF in data", {kKey, {WineRegistryValue("v", injected)}}, WineRegistryFileError::Case::unsafeValueData},
      {"CR in data", {kKey, {WineRegistryValue("v", "a\rb")}}, WineRegistryFileError::Case::unsafeValueData},
      {"NUL in data",
       {kKey, {WineRegistryValue("v", std::string("a\0b", 3))}},
       WineRegistryFileError::Case::unsafeValueData},
      {"LF in name", {kKey, {WineRegistryValue(injected, "1")}}, WineRegistryFileError::Case::unsafeValueName},
      {"CR in deletion name",
       {kKey, {WineRegistryValue::deleting("a\rb")}},
       WineRegistryFileError::Case::unsafeValueName},
      {"NUL in name",
       {kKey, {WineRegistryValue(std::string("a\0b", 3), "1")}},
       WineRegistryFileError::Case::unsafeValueName},
      {"LF in key",
       {kKey + "\n[HKEY_LOCAL_MACHINE]", {WineRegistryValue("v", "1")}},
       WineRegistryFileError::Case::unsafeKeyPath},
      {"CR in key", {kKey + "\r", {WineRegistryValue("v", "1")}}, WineRegistryFileError::Case::unsafeKeyPath},
      {"NUL in key",
       {kKey + std::string("\0", 1), {WineRegistryValue("v", "1")}},
       WineRegistryFileError::Case::unsafeKeyPath},
      {"] in key", {kKey + "]", {WineRegistryValue("v", "1")}}, WineRegistryFileError::Case::unsafeKeyPath},
      {"[ in key", {"[" + kKey, {WineRegistryValue("v", "1")}}, WineRegistryFileError::Case::unsafeKeyPath},
      // "[-path]" is the header that deletes a key.
      {"key beginning with -", {"-" + kKey, {WineRegistryValue("v", "1")}}, WineRegistryFileError::Case::unsafeKeyPath},
      {"key beginning with blanks and -",
       {" \t-" + kKey, {WineRegistryValue("v", "1")}},
       WineRegistryFileError::Case::unsafeKeyPath},
  };
  for (const auto& c : cases) {
    try {
      // The bad section comes second, after one that could be written. The call must throw as a
      // whole and not hand back the part before it.
      content({Section{"HKEY_CURRENT_USER\\Fine", {WineRegistryValue("ok", "1")}}, c.section});
      ADD_FAILURE() << c.what << ": written";
    } catch (const WineRegistryFileError& error) {
      EXPECT_EQ(error.kase(), c.expected) << c.what;
      // The error names the section at fault, not the good one ahead of it.
      EXPECT_EQ(error.keyPath(), c.section.keyPath) << c.what;
      // The description shows what was refused without breaking the line itself.
      EXPECT_EQ(error.description().find_first_of(std::string("\r\n\0", 3)), std::string::npos) << c.what;
    }
  }
}

// Unquoted data is written as it stands: a line break would add lines, and a final
// backslash would continue the value onto the line after it.
TEST(RegistryFile, HandBuiltUnquotedDataThatWouldReachTheNextLineIsRefused) {
  for (auto kind : {WineRegistryValue::Kind::dword, WineRegistryValue::Kind::multiString}) {
    // A line break ends the line early; a final backslash is the format's continuation mark, with
    // or without a comma before it.
    for (const std::string text : {"00000001\n\"x\"=\"y\"", "00000001\\", "61,00,\\"}) {
      SCOPED_TRACE(text);
      WineRegistryValue value = WineRegistryValue::dword("d", 1);
      // Kind and data are set by hand to get text that is neither a number nor a list of bytes
      // into the writer.
      value.kind = kind;
      value.value = text;
      try {
        oneValue(value);
        ADD_FAILURE() << "written";
      } catch (const WineRegistryFileError& error) {
        EXPECT_EQ(error.kase(), WineRegistryFileError::Case::unsafeValueData);
        // The text reported is the value's name, not the refused data.
        EXPECT_EQ(error.text(), "d");
      }
    }
  }
  // In quoted string data a backslash is escaped, so it stays inside the value.
  EXPECT_EQ(oneValue(WineRegistryValue("s", "ends in \\")),
            "REGEDIT4\n\n[" + kKey + "]\n\"s\"=\"ends in \\\\\"\n\n");
}

// The deletions come first, so a value that was added since the capture goes away even when no
// captured line replaces it.
TEST(RegistryFile, RestoreValuesSelectsNamedValuesWholeAndDeletesFirst) {
  const RestoreKey key{
      kKey, std::vector<std::string>{"\"FOO\"=hex(7):61,00,\\", "62,00,00,00", "\"Other\"=\"x\"", "@=\"d\""}};
  // Names match without regard to case, so "Foo" selects the captured "FOO", and its continuation
  // line comes along. "Other" and the default value "@" were not asked for and are left out. The
  // deletions keep the requested spelling and are sorted, "Foo" before "bar", while "bar" has no
  // captured line and is only deleted.
  EXPECT_EQ(restoreValuesContent(key, {"bar", "Foo"}),
            "REGEDIT4\n\n[" + kKey + "]\n\"Foo\"=-\n\"bar\"=-\n\"FOO\"=hex(7):61,00,\\\n62,00,00,00\n");
}

TEST(RegistryFile, RestoreValuesMatchesEscapedNames) {
  // Captured names are unescaped before they are compared: "A\\B" in the file is A\B and matches
  // a\b. The second name only begins the same way and must not be picked.
  const RestoreKey key{kKey, std::vector<std::string>{R"("A\\B"="1")", R"("a\\bc"="2")"}};
  EXPECT_EQ(restoreValuesContent(key, {"a\\b"}), "REGEDIT4\n\n[" + kKey + "]\n\"a\\\\b\"=-\n\"A\\\\B\"=\"1\"\n");
}

// nullopt in place of lines means the key had not been there at capture, so there is no earlier
// value to put back.
TEST(RegistryFile, RestoreValuesOfMissingKeyOnlyDeletes) {
  EXPECT_EQ(restoreValuesContent(RestoreKey{kKey, std::nullopt}, {"x"}), "REGEDIT4\n\n[" + kKey + "]\n\"x\"=-\n");
}

TEST(RegistryFile, RestoreContentDeletesAndRecreatesCapturedKeys) {
  EXPECT_EQ(restoreContent({}), "REGEDIT4\n");
  // An empty list is a key that existed without values, so it is deleted and created again empty.
  EXPECT_EQ(restoreContent({RestoreKey{"K1", std::vector<std::string>{}}}), "REGEDIT4\n\n[-K1]\n\n[K1]\n");
  // K1 was not there at capture, so it is deleted and stays away. K2 is deleted too, which drops
  // values added later, and then gets its captured line back.
  EXPECT_EQ(restoreContent({RestoreKey{"K1", std::nullopt}, RestoreKey{"K2", std::vector<std::string>{"\"a\"=\"1\""}}}),
            "REGEDIT4\n\n[-K1]\n\n[-K2]\n\n[K2]\n\"a\"=\"1\"\n");
}

TEST(RegistryFile, RestoreTextsRefuseInjection) {
  // The requested names, the key path and the captured lines all end up in the text, so each of
  // them is checked.
  EXPECT_THROW(restoreValuesContent(RestoreKey{kKey, std::nullopt}, {"x\n[HKEY_LOCAL_MACHINE]"}),
               WineRegistryFileError);
  EXPECT_THROW(restoreValuesContent(RestoreKey{kKey + "]", std::nullopt}, {"x"}), WineRegistryFileError);
  // The first part of this captured line is a proper value; the line break inside it is what gets
  // it refused.
  EXPECT_THROW(restoreContent({RestoreKey{kKey, std::vector<std::string>{"\"a\"=\"1\"\n[-HKEY_CURRENT_USER]"}}}),
               WineRegistryFileError);
  EXPECT_THROW(restoreContent({RestoreKey{kKey + "\n", std::nullopt}}), WineRegistryFileError);
  // With the dash in front, the header would delete the key itself instead of opening it.
  EXPECT_THROW(restoreContent({RestoreKey{"-" + kKey, std::nullopt}}), WineRegistryFileError);
  EXPECT_THROW(restoreValuesContent(RestoreKey{"-" + kKey, std::nullopt}, {"x"}), WineRegistryFileError);
}

// A captured line is written as it stands; one that is a key header would open (or
// delete) another key, so both restore texts refuse it, and nothing else of the
// capture is refused with it.
TEST(RegistryFile, CapturedKeyHeadersAreRefused) {
  // Blanks before the bracket do not hide a header, and a missing closing bracket does not excuse
  // it: the first character after the blanks decides.
  for (const std::string header : {"[HKEY_LOCAL_MACHINE\\Software]", "[-HKEY_LOCAL_MACHINE\\Software]", "  [HKEY_USERS]",
                                   "\t[-HKEY_USERS]", "[HKEY_CURRENT_USER"}) {
    SCOPED_TRACE(header);
    // An ordinary value comes before the header, so the check has to look beyond the first line.
    const RestoreKey key{kKey, std::vector<std::string>{"\"a\"=\"1\"", header}};
    for (int form = 0; form < 2; ++form) {
      try {
        form == 0 ? restoreContent({key}) : restoreValuesContent(key, {"a"});
        ADD_FAILURE() << "written";
      } catch (const WineRegistryFileError& error) {
        EXPECT_EQ(error.kase(), WineRegistryFileError::Case::unsafeValueLine);
        // The refused line is reported whole, with its leading blanks.
        EXPECT_EQ(error.text(), header);
      }
    }
  }
  // Value and continuation lines pass, whatever brackets they hold inside.
  const RestoreKey fine{kKey, std::vector<std::string>{"\"[a]\"=\"[-b]\"", "@=hex:00,\\", "  01"}};
  // These lines begin with a quote, with "@" or, after blanks, with a digit, so none of them can
  // be taken for a header.
  EXPECT_NO_THROW(restoreContent({fine}));
  EXPECT_NO_THROW(restoreValuesContent(fine, {"[a]"}));
}

TEST(RegistryFile, ImportDataIsUTF16LEWithByteOrderMark) {
  // The byte order mark is written even for empty text.
  EXPECT_EQ(importData(""), std::string("\xFF\xFE", 2));
  // The lengths are spelled out because the expected bytes contain zeros, at which a plain literal
  // would end.
  EXPECT_EQ(importData("A"), std::string("\xFF\xFE\x41\x00", 4));
  // The literal is split after FE because a hex escape takes in all hex digits that follow, and
  // the "a" would become part of it. The line feed stays a single unit; no carriage return is
  // added.
  EXPECT_EQ(importData("a\n\xC3\xA9"), std::string("\xFF\xFE"
                                                   "a\0\n\0\xE9\0",
                                                   8));
  // Outside the Basic Multilingual Plane: two surrogate units, four bytes.
  EXPECT_EQ(importData("\xF0\x9F\x98\x80"), std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6));
}

}  // namespace
}  // namespace kelmar::core

// The one check of a name from outside before it becomes part of a key path, a value
// name or a manifest row.
TEST(RegistryFile, WritableNames) {
  // Round brackets, spaces, accented letters in valid UTF-8 and a dash inside the name are
  // allowed.
  for (const std::string name : {"Game.exe", "Game Launcher (x64).exe", "na\xc3\xafve.exe", "a-b.exe"}) {
    EXPECT_TRUE(kelmar::core::WineRegistryFile::isWritableName(name)) << name;
  }
  // A backslash would split the name into two key path steps, and a leading dash could turn a
  // header into a deletion. The last two names are not valid UTF-8: a lone E9 byte, and a
  // surrogate encoded as three bytes.
  for (const std::string name : {"", "Game [Beta].exe", "a]b", "line\nbreak.exe", "cr\r.exe", "back\\slash.exe",
                                 "-dash.exe", "Game\xe9.exe", "\xed\xa0\x80.exe"}) {
    // Some of these names hold line breaks, so they are escaped before they go into the failure
    // message.
    EXPECT_FALSE(kelmar::core::WineRegistryFile::isWritableName(name)) << kelmar::Text::escapingControlCharacters(name);
  }
  // Tested apart from the list, whose literals would end at the NUL and leave just "nul". Here 3 +
  // 1 + 4 = 8 characters are kept.
  EXPECT_FALSE(kelmar::core::WineRegistryFile::isWritableName(std::string("nul\0.exe", 8)));
}
