// Steam's KeyValues text: reading, lookups and edits that change only their own spans,
// on localconfig.vdf files shaped like Steam's (tabs, comments, nested apps, CRLF).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "recipes/SteamKeyValuesDocument.h"
#include "support/TestSupport.h"

namespace {

using KVDocument = kelmar::recipes::SteamKeyValuesDocument;
using KVCode = KVDocument::ParseError::Code;
using KVUpdate = KVDocument::ChildStringUpdate;
using KVPath = std::vector<std::string>;

const KVPath kKVAppsPath{"UserLocalConfigStore", "Software", "Valve", "Steam", "apps"};

std::optional<KVCode> kvParseFailure(const std::string& text) {
  try {
    KVDocument document(text);
    return std::nullopt;
  } catch (const KVDocument::ParseError& error) {
    return error.parseCode();
  }
}

std::optional<KVCode> kvEditFailure(const KVDocument& document, std::vector<KVUpdate> updates, const KVPath& path,
                                    const std::string& key) {
  try {
    document.settingChildStrings(std::move(updates), path, key);
    return std::nullopt;
  } catch (const KVDocument::ParseError& error) {
    return error.parseCode();
  }
}

std::string kvFixture(const std::string& name) {
  return kelmar::testing::readFile(kelmar::testing::sourceDir() / "tests/recipes/fixtures" / name);
}

std::vector<KVUpdate> kvGoldenUpdates() {
  return {{"570", "-novid -dx11 \"a\\b\""}, {"620", "-windowed"}, {"1091500", std::nullopt}, {"730", "-console"}};
}

TEST(SteamKeyValuesDocumentLexing, AcceptsAndRefusesAsTheFormatSays) {
  struct Case {
    const char* text;
    std::optional<KVCode> failure;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {" \t\n// only a comment", std::nullopt},
      {"\"a\" \"b\" // trailing comment without line feed", std::nullopt},
      {"\"a\" \"//not a comment\"", std::nullopt},
      {"\"a\" { \"b\" \"c\" }", std::nullopt},
      {"a \"b\"", KVCode::unexpectedToken},             // bare word
      {"\"a\" / \"b\"", KVCode::unexpectedToken},        // lone slash
      {"\xEF\xBB\xBF\"a\" \"b\"", KVCode::unexpectedToken},  // byte-order mark
      {"\"a\" \"b\" [$WIN32]", KVCode::unexpectedToken},  // conditional suffix
      {"\"a\"", KVCode::unexpectedToken},                // key without a value
      {"}", KVCode::unexpectedToken},                    // stray brace at the root
      {"\"a\" { \"b\" \"c\"", KVCode::unexpectedToken},  // object never closed
      {"{ \"a\" \"b\" }", KVCode::unexpectedToken},       // object without a key
      {"\"a\" }", KVCode::unexpectedToken},              // brace in value position
      {"\"a\" \"b", KVCode::unterminatedString},
      {"\"a\" \"b\\", KVCode::unterminatedString},
      {"\"", KVCode::unterminatedString},
  };
  for (const auto& c : cases) EXPECT_EQ(kvParseFailure(c.text), c.failure) << c.text;
}

TEST(SteamKeyValuesDocumentLexing, TakesTheCharacterAfterABackslashLiterally) {
  const KVDocument document(R"("a" "\n" "b" "say \"hi\" \\ there" "c" "x\	y")");
  EXPECT_EQ(document.string({"a"}), "n");
  EXPECT_EQ(document.string({"b"}), "say \"hi\" \\ there");
  EXPECT_EQ(document.string({"c"}), "x\ty");
}

// Steam reads code points: a quote is one whatever mark follows it or whatever
// prepended character comes before it.
TEST(SteamKeyValuesDocumentLexing, AQuoteIsAQuoteWhateverItsNeighbours) {
  const KVDocument document("\"a\" \"\xCC\x81x\" \"b\" \"y\xD8\x80\"");
  EXPECT_EQ(document.string({"a"}), "\xCC\x81x");
  EXPECT_EQ(document.string({"b"}), "y\xD8\x80");
  EXPECT_EQ(kvParseFailure("\"a\" \"x\"\xCC\x81y\""), KVCode::unexpectedToken);
}

TEST(SteamKeyValuesDocumentLexing, RefusesNestingBeyondTheBound) {
  const auto nested = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "\"k\" { ";
    text += "\"v\" \"1\" ";
    for (std::size_t i = 0; i < depth; ++i) text += "} ";
    return text;
  };
  EXPECT_EQ(kvParseFailure(nested(KVDocument::kMaximumDepth)), std::nullopt);
  EXPECT_EQ(kvParseFailure(nested(KVDocument::kMaximumDepth + 1)), KVCode::nestingTooDeep);
  EXPECT_EQ(kvParseFailure(nested(100000)), KVCode::nestingTooDeep);
}

TEST(SteamKeyValuesDocumentLookups, FirstMatchIgnoringCase) {
  const KVDocument document(R"("a" "b" "A" "c" "s" "text" "S" { "x" "y" } "o" { "Key" "1" "key" "2" })");
  EXPECT_EQ(document.string({"A"}), "b");
  EXPECT_EQ(document.string({"s", "x"}), std::nullopt);  // the first "s" holds a string
  EXPECT_EQ(document.object({"s"}), nullptr);
  EXPECT_EQ(document.string({"O", "KEY"}), "1");
  EXPECT_EQ(document.string({"o"}), std::nullopt);  // an object is not a string
  EXPECT_EQ(document.string({}), std::nullopt);
  EXPECT_EQ(document.object({}), &document.root());
  EXPECT_EQ(KVDocument("\"Straße\" \"1\"").string({"STRASSE"}), "1");  // full case folding
  EXPECT_EQ(KVDocument(" // nothing\n").string({"a"}), std::nullopt);
}

TEST(SteamKeyValuesDocumentLookups, ReadsTheFixtures) {
  for (const char* name : {"localconfig.vdf", "localconfig-crlf.vdf"}) {
    SCOPED_TRACE(name);
    const KVDocument document(kvFixture(name));
    KVPath path = kKVAppsPath;
    path.insert(path.end(), {"570", "LaunchOptions"});
    EXPECT_EQ(document.string(path), "-novid -high");
    path[5] = "1091500";
    EXPECT_EQ(document.string(path), "\"C:\\Games\\My Mod\\run.exe\" %command%");
    path[5] = "620";
    EXPECT_EQ(document.string(path), std::nullopt);
    EXPECT_EQ(document.string({"UserLocalConfigStore", "friends", "PersonaName"}), "J\xC3\xB6rg \xE2\x80\x93 \xE2\x9D\xA4");
  }
}

TEST(SteamKeyValuesDocumentQuoting, RoundTrips) {
  // A combining mark first (U+0301, U+20DD), a prepended character last (U+0600), a
  // mark after an escaped quote: each reads back as written.
  for (const std::string value : {"", "plain", "a \"quoted\" \\ path\\", "tab\there\nline", "\\n", "\xCC\x81start",
                                  "\xE2\x83\x9D", "end\xD8\x80", "q\"\xCC\x81", "\xD8\x80\\"}) {
    const KVDocument document("\"k\" " + KVDocument::quote(value));
    EXPECT_EQ(document.string({"k"}), value) << value;
  }
  EXPECT_EQ(KVDocument::quote("a\"b\\c"), R"("a\"b\\c")");
}

TEST(SteamKeyValuesDocumentEditing, GoldenEditsChangeOnlyTheirSpans) {
  for (const auto& [input, expected] : {std::pair{"localconfig.vdf", "localconfig.edited.vdf"},
                                        std::pair{"localconfig-crlf.vdf", "localconfig-crlf.edited.vdf"}}) {
    SCOPED_TRACE(input);
    const KVDocument document(kvFixture(input));
    const std::string edited = document.settingChildStrings(kvGoldenUpdates(), kKVAppsPath, "LaunchOptions");
    EXPECT_EQ(edited, kvFixture(expected));
    // The edited text reads back with every update in place.
    const KVDocument reread(edited);
    KVPath path = kKVAppsPath;
    path.insert(path.end(), {"570", "LaunchOptions"});
    EXPECT_EQ(reread.string(path), "-novid -dx11 \"a\\b\"");
    path[5] = "1091500";
    EXPECT_EQ(reread.string(path), std::nullopt);
    path[5] = "730";
    EXPECT_EQ(reread.string(path), "-console");
  }
}

TEST(SteamKeyValuesDocumentEditing, ACommentedCRLFFileParsesAndKeepsItsLineEnds) {
  const std::string text =
      "\"UserLocalConfigStore\"\r\n{\r\n\t// settings\r\n\t\"Software\" { \"Valve\" { \"Steam\" {\r\n"
      "\t\"apps\"\r\n\t{\r\n\t}\r\n} } }\r\n}\r\n";
  const KVDocument document(text);
  const std::string edited = document.settingChildStrings({{"10", "-x"}}, kKVAppsPath, "LaunchOptions");
  EXPECT_EQ(edited,
            "\"UserLocalConfigStore\"\r\n{\r\n\t// settings\r\n\t\"Software\" { \"Valve\" { \"Steam\" {\r\n"
            "\t\"apps\"\r\n\t{\r\n\t\t\"10\"\r\n\t\t{\r\n\t\t\t\"LaunchOptions\"\t\t\"-x\"\r\n\t\t}\r\n\t}\r\n} } }\r\n}\r\n");
}

TEST(SteamKeyValuesDocumentEditing, ReplacementTouchesOnlyTheValueBetweenItsQuotes) {
  const std::string text = "\"apps\" { \"1\" { \"LaunchOptions\" \"old\" /* kept */ } }";
  // "/*" is no comment of this format, so build the case without it.
  const std::string plain = "// head\n\"apps\"\n{\n\t\"1\" { \"LaunchOptions\"   \"old\"  // tail\n\t}\n}\n";
  const KVDocument document(plain);
  EXPECT_EQ(document.settingChildStrings({{"1", "new"}}, {"apps"}, "launchoptions"),
            "// head\n\"apps\"\n{\n\t\"1\" { \"LaunchOptions\"   \"new\"  // tail\n\t}\n}\n");
  EXPECT_EQ(kvParseFailure(text), KVCode::unexpectedToken);
}

TEST(SteamKeyValuesDocumentEditing, RemovalRanges) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      // Alone on an indented line: the whole line goes, line feed included.
      {"\"apps\"\n{\n\t\"1\"\n\t{\n\t\t\"LaunchOptions\"\t\t\"-x\"\n\t\t\"Other\"\t\"y\"\n\t}\n}\n",
       "\"apps\"\n{\n\t\"1\"\n\t{\n\t\t\"Other\"\t\"y\"\n\t}\n}\n"},
      // Sharing its line, blanks after it: the entry and those blanks go.
      {"\"apps\" { \"1\" { \"LaunchOptions\" \"-x\"  \"Other\" \"y\" } }",
       "\"apps\" { \"1\" { \"Other\" \"y\" } }"},
      // Sharing its line, nothing blank after it: the entry and the blanks before it go.
      {"\"apps\" { \"1\" { \"Other\" \"y\"\t\"LaunchOptions\" \"-x\"} }", "\"apps\" { \"1\" { \"Other\" \"y\"} }"},
      // The last line of a text without a final line feed.
      {"\"apps\"\n{\n\"1\"\n{\n\"Other\" \"y\"\n}\n}\n\"x\" \"1\"", nullptr},
      // Key and value on different lines.
      {"\"apps\"\n{\n\t\"1\"\n\t{\n\t\t\"LaunchOptions\"\n\t\t\t\"-x\"\n\t}\n}\n", "\"apps\"\n{\n\t\"1\"\n\t{\n\t}\n}\n"},
      // CR LF lines count as lines.
      {"\"apps\"\r\n{\r\n\t\"1\"\r\n\t{\r\n\t\t\"LaunchOptions\"\t\"-x\"\r\n\t}\r\n}\r\n",
       "\"apps\"\r\n{\r\n\t\"1\"\r\n\t{\r\n\t}\r\n}\r\n"},
  };
  for (const auto& c : cases) {
    if (!c.expected) continue;
    EXPECT_EQ(KVDocument(c.text).settingChildStrings({{"1", std::nullopt}}, {"apps"}, "LaunchOptions"), c.expected)
        << c.text;
  }
  const KVDocument last("\"apps\"\n{\n\t\"1\"\n\t{\n\t}\n}\n\"LaunchOptions\" \"-x\"");
  const auto* entry = last.entry({"LaunchOptions"});
  ASSERT_NE(entry, nullptr);
  const auto range = last.removalRange(entry->range);
  EXPECT_EQ(last.text().substr(0, range.lower) + last.text().substr(range.upper), "\"apps\"\n{\n\t\"1\"\n\t{\n\t}\n}\n");
}

TEST(SteamKeyValuesDocumentEditing, InsertionIndentsFromTheClosingBrace) {
  const std::string text = "\"apps\"\n{\n\t\t\t\t\"1\"\n\t\t\t\t{\n\t\t\t\t\t\"x\" \"y\"\n\t\t\t\t\t}\n\t\t\t\t}\n";
  const KVDocument document(text);
  EXPECT_EQ(document.settingChildStrings({{"1", "-v"}}, {"apps"}, "LaunchOptions"),
            "\"apps\"\n{\n\t\t\t\t\"1\"\n\t\t\t\t{\n\t\t\t\t\t\"x\" \"y\"\n\t\t\t\t\t\t\"LaunchOptions\"\t\t\"-v\"\n"
            "\t\t\t\t\t}\n\t\t\t\t}\n");
  // A missing child under a brace indented by four tabs: lines of five, five, six, five.
  EXPECT_EQ(document.settingChildStrings({{"2", "-v"}}, {"apps"}, "LaunchOptions"),
            text.substr(0, text.size() - 6) +
                "\t\t\t\t\t\"2\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"LaunchOptions\"\t\t\"-v\"\n\t\t\t\t\t}\n\t\t\t\t}\n");
  // A brace sharing its line with other text: the insertion goes right before it.
  EXPECT_EQ(KVDocument("\"apps\" { \"1\" { \"x\" \"y\" } }").settingChildStrings({{"1", "-v"}}, {"apps"}, "LaunchOptions"),
            "\"apps\" { \"1\" { \"x\" \"y\" \t\"LaunchOptions\"\t\t\"-v\"\n} }");
}

TEST(SteamKeyValuesDocumentEditing, UpdatesGoInChildKeyTextOrder) {
  const KVDocument document("\"apps\"\n{\n}\n");
  EXPECT_EQ(document.settingChildStrings({{"9", "a"}, {"10", "b"}}, {"apps"}, "LaunchOptions"),
            "\"apps\"\n{\n\t\"10\"\n\t{\n\t\t\"LaunchOptions\"\t\t\"b\"\n\t}\n\t\"9\"\n\t{\n\t\t\"LaunchOptions\"\t\t\"a\"\n\t}\n}\n");
}

TEST(SteamKeyValuesDocumentEditing, NoOpsAndRefusals) {
  const std::string text = "\"apps\" { \"1\" { \"x\" \"y\" } \"2\" { \"LaunchOptions\" { } } \"s\" \"t\" }";
  const KVDocument document(text);
  EXPECT_EQ(document.settingChildStrings({}, {"apps"}, "LaunchOptions"), text);
  EXPECT_EQ(document.settingChildStrings({{"1", std::nullopt}, {"3", std::nullopt}}, {"apps"}, "LaunchOptions"), text);
  EXPECT_EQ(kvEditFailure(document, {{"2", "v"}}, {"apps"}, "LaunchOptions"), KVCode::invalidValue);
  EXPECT_EQ(kvEditFailure(document, {{"1", "v"}}, {"apps"}, ""), KVCode::pathNotFound);
  EXPECT_EQ(kvEditFailure(document, {{"1", "v"}}, {"nothing"}, "LaunchOptions"), KVCode::pathNotFound);
  EXPECT_EQ(kvEditFailure(document, {{"1", "v"}}, {"apps", "s"}, "LaunchOptions"), KVCode::pathNotFound);
  // Removing an entry that holds an object removes it like a string.
  EXPECT_EQ(document.settingChildStrings({{"2", std::nullopt}}, {"apps"}, "LaunchOptions"),
            "\"apps\" { \"1\" { \"x\" \"y\" } \"2\" { } \"s\" \"t\" }");
  // Objects of the path below the first one that are missing: nothing to remove is no
  // change, something to set creates them; a key holding a string is not overlaid.
  const std::string bare = "\"UserLocalConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Other\"\t\t\"1\"\n\t}\n}\n";
  const KVDocument account(bare);
  EXPECT_EQ(account.settingChildStrings({{"620", std::nullopt}}, kKVAppsPath, "LaunchOptions"), bare);
  const std::string created = account.settingChildStrings({{"620", "-novid"}, {"10", std::nullopt}}, kKVAppsPath, "LaunchOptions");
  EXPECT_EQ(created,
            "\"UserLocalConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Other\"\t\t\"1\"\n"
            "\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n\t\t\t\t\"apps\"\n\t\t\t\t{\n"
            "\t\t\t\t\t\"620\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"LaunchOptions\"\t\t\"-novid\"\n\t\t\t\t\t}\n"
            "\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n");
  EXPECT_EQ(KVDocument(created).string({"UserLocalConfigStore", "Software", "Valve", "Steam", "apps", "620", "LaunchOptions"}),
            "-novid");
  EXPECT_EQ(KVDocument(created).string({"UserLocalConfigStore", "Software", "Other"}), "1");
  EXPECT_EQ(kvEditFailure(account, {{"620", "v"}}, {"UserLocalConfigStore", "Software", "Other", "x"}, "LaunchOptions"),
            KVCode::pathNotFound);
  EXPECT_EQ(kvEditFailure(account, {{"620", "v"}}, {"Missing", "apps"}, "LaunchOptions"), KVCode::pathNotFound);
  const KVDocument crlf("\"UserLocalConfigStore\"\r\n{\r\n}\r\n");
  EXPECT_EQ(crlf.settingChildStrings({{"7", "x"}}, {"UserLocalConfigStore", "apps"}, "LaunchOptions"),
            "\"UserLocalConfigStore\"\r\n{\r\n\t\"apps\"\r\n\t{\r\n\t\t\"7\"\r\n\t\t{\r\n"
            "\t\t\t\"LaunchOptions\"\t\t\"x\"\r\n\t\t}\r\n\t}\r\n}\r\n");

  const KVDocument duplicated("\"apps\" { \"Ab\" { } \"aB\" { } }");
  EXPECT_EQ(kvEditFailure(duplicated, {}, {"apps"}, "LaunchOptions"), KVCode::invalidValue);
}

}  // namespace
