// Reading exported registry text: value lines, key blocks, captures and their JSON,
// and the decoding and completeness test of exported files.
#include <gtest/gtest.h>

#include "async/Cancellation.h"
#include "base/Json.h"
#include "core/WineBottleRuns.h"
#include "core/WineRegistrySnapshot.h"

namespace kelmar::core {
namespace {

namespace Snap = WineRegistrySnapshot;
using NameData = std::optional<std::pair<std::string, std::string>>;

// The name comes back with its escapes undone, while the data after the equals sign is kept
// exactly as written, quotes and backslashes included. The default value's @ gives an empty name.
// Lines that are not values answer nullopt, which differs from a value with empty data.
TEST(RegistrySnapshot, ValueOfLine) {
  struct Case {
    std::string line;
    NameData expected;
  };
  // An escape with no special meaning just loses its backslash, so \q becomes q, while \n and \r
  // become control characters. The equals sign must directly follow the closing quote: a space
  // between them rejects the line. In the unterminated row the escaped quote does not close the
  // name, so no end is found.
  const std::vector<Case> cases = {
      {R"(@="default")", std::make_pair(std::string(), std::string(R"("default")"))},
      {R"("a\"b\\c"="x")", std::make_pair(std::string("a\"b\\c"), std::string(R"("x")"))},
      {R"("line\nfeed\rcr\q"=dword:00000001)",
       std::make_pair(std::string("line\nfeed\rcrq"), std::string("dword:00000001"))},
      {R"("s"="a\\b \"q\"")", std::make_pair(std::string("s"), std::string(R"("a\\b \"q\"")"))},
      {R"("m"=hex(7):61,00,\)", std::make_pair(std::string("m"), std::string(R"(hex(7):61,00,\)"))},
      {R"("e"=)", std::make_pair(std::string("e"), std::string())},
      {R"("name" ="x")", std::nullopt},
      {R"(")", std::nullopt},
      {R"("name")", std::nullopt},
      {R"("unterminated\"=x)", std::nullopt},
      {"62,00,00,00", std::nullopt},
      {"[HKEY_CURRENT_USER\\x]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Snap::valueOfLine(c.line), c.expected) << c.line;
}

TEST(RegistrySnapshot, ParseCollectsLinesPerLowerCasedKey) {
  // The input mixes CRLF, LF and U+2028 as line ends, and all of them split lines. The [-...]
  // header ends the Foo block without opening a new one, so "lost" belongs to no key. The last Foo
  // header differs only in case, so "b" joins the lines collected earlier.
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Foo]\r\n"
      "\"a\"=\"1\"\r\n"
      "  \"m\"=hex(7):61,00,\\\r\n"
      "    62,00\r\n"
      "REGEDIT4\r\n"
      " \t \r\n"
      "; comment\r\n"
      "[-HKEY_CURRENT_USER\\Software\\Gone]\r\n"
      "\"lost\"=\"1\"\r\n"
      "[hkey_current_user\\software\\foo]\n"
      "\"b\"=\"2\"\u2028"
      "[HKEY_CURRENT_USER\\Software\\Foo\\Sub]\n";
  const auto parsed = Snap::parse(text);
  ASSERT_EQ(parsed.size(), 2u);
  // Lines are trimmed at both ends but otherwise raw: a hex value continued with a backslash stays
  // two entries, and a comment is kept. Blank lines and the REGEDIT4 header are dropped even
  // inside a block.
  EXPECT_EQ(parsed.at("hkey_current_user\\software\\foo"),
            (std::vector<std::string>{"\"a\"=\"1\"", "\"m\"=hex(7):61,00,\\", "62,00", "; comment", "\"b\"=\"2\""}));
  // A key without values still gets an entry, which lets a caller tell an empty key from one that
  // the text does not mention.
  EXPECT_TRUE(parsed.at("hkey_current_user\\software\\foo\\sub").empty());
}

TEST(RegistrySnapshot, ParseIgnoresWhatStandsBeforeTheFirstKey) {
  EXPECT_TRUE(Snap::parse("REGEDIT4\n\"a\"=\"1\"\n").empty());
}

// Stands in for the export command and records each requested path in order, so tests can check
// both the result and the number of exports.
struct FakeExport {
  std::map<std::string, std::optional<std::string>> texts;  // absent entry: the key is missing
  std::vector<std::string> calls;
  // The returned function holds a pointer to this object, so the fake must outlive every use of
  // it. Texts added after this call are still seen.
  Snap::ExportOperation operation() {
    return [this](const std::string& keyPath) -> std::optional<std::string> {
      calls.push_back(keyPath);
      auto it = texts.find(keyPath);
      return it == texts.end() ? std::nullopt : it->second;
    };
  }
};

const std::string kFoo = "HKEY_CURRENT_USER\\Software\\Foo";

TEST(RegistrySnapshot, CaptureOfNoKeysNeverExports) {
  FakeExport exporter;
  EXPECT_TRUE(Snap::capture({}, std::nullopt, false, exporter.operation()).empty());
  EXPECT_TRUE(exporter.calls.empty());
}

// A missing key alone could also mean that exporting does not work, so the first miss is checked
// against the Wine root. That answer serves the rest of the capture: B is missing too, yet the
// root is not exported again.
TEST(RegistrySnapshot, CaptureOfMissingKeysConfirmsTheWineRootOnce) {
  FakeExport exporter;
  exporter.texts[std::string(Snap::kWineRootKey)] = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine]\n";
  const auto snapshots =
      Snap::capture({"A", "B"}, std::map<std::string, std::vector<std::string>>{{"B", {"x"}}, {"a", {"y"}}}, false,
                    exporter.operation());
  EXPECT_EQ(exporter.calls, (std::vector<std::string>{"A", std::string(Snap::kWineRootKey), "B"}));
  ASSERT_EQ(snapshots.size(), 2u);
  // A nullopt list of value lines means the key was absent. An existing key without values has an
  // empty list instead.
  EXPECT_EQ(snapshots[0], (RegistryKeySnapshot{"A", std::nullopt, std::nullopt}));  // "a" differs in case
  EXPECT_EQ(snapshots[1], (RegistryKeySnapshot{"B", std::nullopt, std::vector<std::string>{"x"}}));
}

// With no texts set, the key and the Wine root both answer nullopt. Absence is then unproven, so
// capture throws instead of reporting the key as missing.
TEST(RegistrySnapshot, CaptureFailsWhenNeitherKeyNorRootExports) {
  FakeExport exporter;
  try {
    Snap::capture({kFoo}, std::nullopt, false, exporter.operation());
    FAIL();
  } catch (const WineRegistrySnapshotError& error) {
    EXPECT_EQ(error, WineRegistrySnapshotError::unreadable("neither " + kFoo +
                                                           " nor HKEY_CURRENT_USER\\Software\\Wine could be exported"));
  }
}

// The flag decides what a subkey in the export does. With true it is tolerated and its lines are
// left out, so only "a" remains; with false the same export makes capture throw.
TEST(RegistrySnapshot, CaptureOfKeyWithSubkeys) {
  FakeExport exporter;
  exporter.texts[kFoo] = "REGEDIT4\n\n[" + kFoo + "]\n\"a\"=\"1\"\n\n[" + kFoo + "\\Sub]\n\"b\"=\"2\"\n";
  EXPECT_EQ(Snap::capture({kFoo}, std::nullopt, true, exporter.operation()),
            (std::vector<RegistryKeySnapshot>{{kFoo, std::vector<std::string>{"\"a\"=\"1\""}, std::nullopt}}));
  try {
    Snap::capture({kFoo}, std::nullopt, false, exporter.operation());
    FAIL();
  } catch (const WineRegistrySnapshotError& error) {
    EXPECT_EQ(error, WineRegistrySnapshotError::unsupportedSubkeys(kFoo));
  }
}

// FooX begins with the same characters as Foo but is a sibling, not a subkey, so no subkey error
// arises even with the flag off. The export itself succeeded, so the key counts as present with an
// empty list, not as absent.
TEST(RegistrySnapshot, CaptureOfExportWithoutTheKeysOwnHeaderIsEmpty) {
  FakeExport exporter;
  exporter.texts[kFoo] = "REGEDIT4\n\n[" + kFoo + "X]\n\"a\"=\"1\"\n";
  EXPECT_EQ(Snap::capture({kFoo}, std::nullopt, false, exporter.operation()),
            (std::vector<RegistryKeySnapshot>{{kFoo, std::vector<std::string>{}, std::nullopt}}));
}

// An ordinary error from the export is turned into unreadable with its message kept. A
// cancellation must pass through unchanged, so that callers can tell it from a failed read.
TEST(RegistrySnapshot, CaptureMapsExportFailures) {
  Snap::ExportOperation failing = [](const std::string&) -> std::optional<std::string> {
    throw Error("Test", 1, "export broke");
  };
  try {
    Snap::capture({kFoo}, std::nullopt, false, failing);
    FAIL();
  } catch (const WineRegistrySnapshotError& error) {
    EXPECT_EQ(error, WineRegistrySnapshotError::unreadable("export broke"));
  }
  Snap::ExportOperation cancelled = [](const std::string&) -> std::optional<std::string> { throw CancellationError(); };
  EXPECT_THROW(Snap::capture({kFoo}, std::nullopt, false, cancelled), CancellationError);
}

TEST(RegistrySnapshot, JsonLeavesAbsentListsOut) {
  const RegistryKeySnapshot bare{kFoo, std::nullopt, std::nullopt};
  EXPECT_EQ(Json::write(nlohmann::json(bare)), R"({"keyPath":"HKEY_CURRENT_USER\\Software\\Foo"})");
  const RegistryKeySnapshot full{kFoo, std::vector<std::string>{}, std::vector<std::string>{"a"}};
  // The round trip keeps an empty list distinct from an absent one.
  EXPECT_EQ(nlohmann::json(full).get<RegistryKeySnapshot>(), full);
  // A null list reads the same as a missing one, but keyPath is required and its absence is a
  // decoding error.
  EXPECT_EQ(Json::parse(R"({"keyPath":"K","valueLines":null})").get<RegistryKeySnapshot>(),
            (RegistryKeySnapshot{"K", std::nullopt, std::nullopt}));
  EXPECT_THROW(Json::parse(R"({"valueLines":[]})").get<RegistryKeySnapshot>(), Json::DecodingError);
  EXPECT_EQ(full.restoreKey(), (WineRegistryFile::RestoreKey{kFoo, std::vector<std::string>{}}));
}

// Writes each code unit low byte first, so U+00E9 becomes E9 00. Surrogates are not checked, which
// lets the decoding test build broken input.
std::string utf16le(const std::u16string& text, bool bom) {
  std::string bytes = bom ? std::string("\xFF\xFE", 2) : std::string();
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// UTF-16LE is accepted with or without a byte order mark, and other text is taken as UTF-8. One
// bad unit or byte voids the whole result: the answer is an empty string, not the readable part.
TEST(RegistryExport, Decoding) {
  EXPECT_EQ(WineRunner::decodeRegistryExport(utf16le(u"REGEDIT4\r\né", true)), "REGEDIT4\r\n\xC3\xA9");
  EXPECT_EQ(WineRunner::decodeRegistryExport(utf16le(u"REGEDIT4", false)), "REGEDIT4");
  EXPECT_EQ(WineRunner::decodeRegistryExport("REGEDIT4\n\xC3\xA9"), "REGEDIT4\n\xC3\xA9");
  EXPECT_EQ(WineRunner::decodeRegistryExport(""), "");
  // Undecodable: an odd UTF-16 length, a lone surrogate, invalid UTF-8.
  EXPECT_EQ(WineRunner::decodeRegistryExport(std::string("\xFF\xFE\x41", 3)), "");
  EXPECT_EQ(WineRunner::decodeRegistryExport(utf16le(std::u16string(1, char16_t(0xD800)), true)), "");
  EXPECT_EQ(WineRunner::decodeRegistryExport("REGEDIT4\xFF"), "");
}

// A complete export starts with one of the two header lines, after optional white space, and
// contains the key or a subkey of it. Key paths match in any case, but the lower-case regedit4
// header is refused. The X row guards against a bare prefix match, and the header-only row stands
// for an export that stopped early.
TEST(RegistryExport, Completeness) {
  const std::string key = "HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides";
  struct Case {
    std::string text;
    bool complete;
  };
  const std::vector<Case> cases = {
      {"Windows Registry Editor Version 5.00\r\n\r\n[" + key + "]\r\n", true},
      {"\r\n  REGEDIT4\n\n[hkey_current_user\\software\\wine\\dlloverrides]\n", true},
      {"REGEDIT4\n\n[" + key + "\\Sub]\n", true},
      {"REGEDIT4\n\n[" + key + "X]\n", false},
      {"REGEDIT4\n\n", false},
      {"[" + key + "]\n", false},
      {"regedit4\n[" + key + "]\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(WineRunner::isCompleteRegistryExport(key, c.text), c.complete) << c.text;
}

}  // namespace
}  // namespace kelmar::core
