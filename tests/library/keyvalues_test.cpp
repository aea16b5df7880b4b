// The KeyValues reader: Steam's real layouts, escapes and comments, every malformed
// form refused with a reason, and arbitrary bytes never crashing it.
#include <gtest/gtest.h>

#include <random>

#include "library/KeyValues.h"

using namespace kelmar::library;

namespace {

// Each folder nests `path` two sections deep, and the second one has no `label`, so lookups must
// search inside sections. The raw string hands the parser its doubled backslashes as they stand:
// `D:\\SteamLibrary` in the text is read back with a single one.
constexpr const char* kLibraryFolders = R"("libraryfolders"
{
	"0"
	{
		"path"		"C:\\Program Files (x86)\\Steam"
		"label"		""
		"contentid"		"4247163424370416135"
		"totalsize"		"0"
		"apps"
		{
			"228980"		"171980846"
		}
	}
	"1"
	{
		"path"		"D:\\SteamLibrary"
		"apps"
		{
			"620"		"12776410381"
		}
	}
}
)";

TEST(KeyValues, ReadsSteamsLibraryListInFileOrder) {
  const auto document = KeyValues::parse(kLibraryFolders);
  ASSERT_TRUE(document);
  ASSERT_EQ(document->nodes.size(), 1u);
  EXPECT_EQ(document->nodes[0].key, "libraryfolders");
  EXPECT_TRUE(document->nodes[0].isSection);
  EXPECT_EQ(KeyValues::allValues(*document, "path"),
            (std::vector<std::string>{"C:\\Program Files (x86)\\Steam", "D:\\SteamLibrary"}));
  // An empty value still counts as found. The non-null pointer is what tells `"label" ""` apart
  // from a key that is absent.
  const auto* label = KeyValues::firstValue(*document, "label");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->value, "");
  EXPECT_EQ(KeyValues::firstValue(*document, "Path"), nullptr) << "keys match with their letter case";
  EXPECT_EQ(KeyValues::firstValue(*document, "apps"), nullptr) << "a section is no value";
}

TEST(KeyValues, EscapesBareWordsAndComments) {
  // The text opens with a UTF-8 byte order mark, which must not become part of the first key. The
  // literal is unescaped twice: C++ turns `\\\"` into `\"`, and the parser turns that into a plain
  // quote. Two pairs share one line, so a line break is not what ends an entry, and one quoted
  // value runs across a line break.
  const auto document = KeyValues::parse(
      "\xEF\xBB\xBF// written by hand\n"
      "AppState {\n"
      "  appid 620 // bare words\n"
      "  \"name\" \"Say \\\"hi\\\"\\tnow\\\\\" \"odd\" \"a\\qb\"\n"
      "  \"multi\" \"line\none\"\n"
      "  \"empty\" {}\n"
      "}\n");
  ASSERT_TRUE(document);
  EXPECT_EQ(KeyValues::firstValue(*document, "appid")->value, "620");
  EXPECT_EQ(KeyValues::firstValue(*document, "name")->value, "Say \"hi\"\\tnow\\")
      << "only \\\\ and \\\" are escapes; \\t stays as written";
  EXPECT_EQ(KeyValues::firstValue(*document, "odd")->value, "a\\qb") << "an unknown escape stays as written";
  EXPECT_EQ(KeyValues::firstValue(*document, "multi")->value, "line\none");
}

TEST(KeyValues, BackslashesBeforeLettersStayAsSteamWroteThem) {
  // Steam escapes only backslashes and double quotes; a value with a lone backslash
  // before n, t or r (a hand-edited path) keeps both characters.
  for (const auto& [written, read] : std::vector<std::pair<std::string, std::string>>{
           {R"(D:\\new\\tools)", R"(D:\new\tools)"},
           {R"(D:\new)", R"(D:\new)"},
           {R"(tab\there)", R"(tab\there)"},
           {R"(cr\rhere)", R"(cr\rhere)"},
           {R"(quote\"and\\)", R"(quote"and\)"}}) {
    // `written` goes between the quotes unchanged, so each raw string above is exactly what a file
    // would hold.
    const auto document = KeyValues::parse("\"k\" \"" + written + "\"\n");
    ASSERT_TRUE(document) << written;
    EXPECT_EQ(KeyValues::firstValue(*document, "k")->value, read) << written;
  }
}

TEST(KeyValues, RefusesMalformedText) {
  // The braces balance, so only the nesting limit can refuse this text.
  std::string deep;
  for (std::size_t i = 0; i < KeyValues::kMaximumDepth; ++i) deep += "\"k\" {";
  for (std::size_t i = 0; i < KeyValues::kMaximumDepth; ++i) deep += "}";
  std::string manyEntries;
  // `<=` makes one entry more than the limit allows.
  for (std::size_t i = 0; i <= KeyValues::kMaximumNodes; ++i) manyEntries += "a b\n";
  // The text with the zero byte passes its length, 9, because a plain C string would end at that
  // byte and be refused as an unterminated string instead. The oversized text is all spaces, so it
  // breaks no rule but the size limit.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"unterminated string", "\"AppState\" { \"appid\" \"620 }"},
      {"unclosed section", "\"AppState\" { \"appid\" \"620\""},
      {"stray close", "\"a\" \"b\" }"},
      {"key without value", "\"AppState\" { \"appid\" }"},
      {"key at the end", "\"a\""},
      {"section without key", "{ \"a\" \"b\" }"},
      {"zero byte in a string", std::string("\"a\" \"b\0c\"", 9)},
      {"too deep", deep},
      {"too many entries", manyEntries},
      {"too large", std::string(KeyValues::kMaximumInputBytes + 1, ' ')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(KeyValues::parse(c.text, &error));
    EXPECT_FALSE(error.empty());
  }
  // One level fewer than the refused text above, which pins the limit: `kMaximumDepth` nested
  // sections are too many, one less is accepted.
  std::string shallower;
  for (std::size_t i = 0; i + 1 < KeyValues::kMaximumDepth; ++i) shallower += "k {";
  for (std::size_t i = 0; i + 1 < KeyValues::kMaximumDepth; ++i) shallower += "}";
  EXPECT_TRUE(KeyValues::parse(shallower));
  // Text without entries is a valid document, so success shows in the optional and not in the
  // number of nodes.
  EXPECT_TRUE(KeyValues::parse(""));
  EXPECT_TRUE(KeyValues::parse("  // only a comment"));
}

TEST(KeyValues, ArbitraryBytesAndEveryTruncationAreHandled) {
  const std::string text = kLibraryFolders;
  // Cuts fall inside and between all kinds of tokens. Either result is accepted; whatever does
  // parse is also walked, to catch a broken tree.
  for (std::size_t length = 0; length < text.size(); ++length) {
    const auto document = KeyValues::parse(std::string_view(text).substr(0, length));
    if (document) (void)KeyValues::allValues(*document, "path");
  }
  // The fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 random(20);
  const std::string alphabet = "{}\"\\/ \n\tab";
  for (int round = 0; round < 2000; ++round) {
    std::string noise(random() % 200, ' ');
    // Odd rounds draw from syntax characters, which reach deeper into the parser by pairing quotes
    // and braces by chance. Even rounds use bytes of any value, zero included.
    for (auto& c : noise) c = round % 2 ? alphabet[random() % alphabet.size()] : static_cast<char>(random());
    const auto document = KeyValues::parse(noise);
    if (document) (void)KeyValues::firstValue(*document, "a");
  }
}

}  // namespace
