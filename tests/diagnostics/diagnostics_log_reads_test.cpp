// The bounded tail reads over real files: the cut at the limit and its marker, a limit
// of 0, a character split by the cut, a FIFO named like a log, and the counters a
// collection keeps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "TestSupport.h"
#include "base/Text.h"
#include "diagnostics/DiagnosticsLogReads.h"

namespace kelmar::diagnostics::DiagnosticsLogReads {
namespace {

using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

std::string sized(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += char('a' + i % 26);
  return text;
}

TEST(DiagnosticsTailRead, CutsAtTheLimitAndMarksTheCut) {
  const TempDir dir;
  struct Case {
    std::size_t size;
    std::uint64_t limit;
  };
  for (const Case c : {Case{0, kPerFileByteLimit}, Case{262144, kPerFileByteLimit}, Case{262145, kPerFileByteLimit},
                       Case{10, 0}}) {
    SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.limit));
    const auto content = sized(c.size);
    writeFile(dir / "file.log", content);
    const auto read = readTail(dir / "file.log", c.limit);
    const std::uint64_t omitted = c.size > c.limit ? c.size - c.limit : 0;
    const std::string marker = omitted ? "[truncated to last " + std::to_string(c.limit) + " bytes]\n" : "";
    EXPECT_EQ(read.text, marker + content.substr(omitted));
    EXPECT_EQ(read.metadata.sourceByteCount, c.size);
    EXPECT_EQ(read.metadata.readByteCount, c.size - omitted);
    EXPECT_EQ(read.metadata.omittedLeadingByteCount, omitted);
    EXPECT_FALSE(read.metadata.incompleteRead);
    EXPECT_EQ(read.metadata.timeFilter, LogTimeCoverage::unscoped);
  }
}

TEST(DiagnosticsTailRead, ACutInsideACharacterReadsAsReplacement) {
  const TempDir dir;
  // "é" is two bytes; a limit of 5 reads its second byte and "abcd".
  writeFile(dir / "file.log", "x\xC3\xA9" "abcd");
  // The replacement makes the text longer than the limit, so the cut moves past it.
  EXPECT_EQ(readTail(dir / "file.log", 5).text, "[truncated to last 5 bytes]\n" "abcd");
  EXPECT_EQ(lossyUTF8("a\xF0\x9F\x98"), "a\xEF\xBF\xBD");
  EXPECT_EQ(lossyUTF8("\xC3\xA9\xFF"), "\xC3\xA9\xEF\xBF\xBD");
}

// A single-byte code page's "é" decodes to three bytes: the decoded tail is cut again, at
// a line start where one is, so that no package file outgrows what an upload accepts.
TEST(DiagnosticsTailRead, ADecodedTailStaysWithinTheLimit) {
  const TempDir dir;
  const std::string marker = "[truncated to last 262144 bytes]\n";
  struct Case {
    std::string content;
    std::string lastLine;
  };
  std::string lines;
  for (int i = 0; lines.size() < 300 * 1024; ++i) lines += std::string(30, '\xE9') + " " + std::to_string(i) + "\n";
  for (const auto& c : {Case{std::string(300 * 1024, '\xE9'), ""}, Case{lines, ""}}) {
    writeFile(dir / "file.log", c.content);
    const auto read = readTail(dir / "file.log", kPerFileByteLimit);
    EXPECT_LE(read.text.size(), kPerFileByteLimit);
    ASSERT_TRUE(read.text.starts_with(marker));
    const auto rest = read.text.substr(marker.size());
    EXPECT_TRUE(Text::isValidUTF8(rest));
    EXPECT_TRUE(rest.starts_with("\xEF\xBF\xBD"));
    if (c.content == lines) {
      // The first line kept is whole: it is the line after the one the cut fell in.
      const auto firstEnd = rest.find('\n');
      ASSERT_NE(firstEnd, std::string::npos);
      EXPECT_EQ(rest.substr(0, firstEnd).size(), 30 * 3 + 1 + rest.substr(90 + 1, firstEnd - 91).size());
      EXPECT_NE(lossyUTF8(c.content).find("\n" + rest.substr(0, firstEnd + 1)), std::string::npos);
    }
  }
  // Text within the limit is as it is; a line starting exactly at the cut is kept whole.
  EXPECT_EQ(boundedTail("abc", 3), "abc");
  const std::string bounded = boundedTail(std::string(100, 'x') + "\n" + std::string(200, 'y'), 240);
  EXPECT_EQ(bounded, "[truncated to last 240 bytes]\n" + std::string(200, 'y'));
}

// Windows programs write UTF-16: it is read as text, with or without a byte-order mark,
// and a cut tail keeps whole characters. One secret line in each encoding reads alike.
TEST(DiagnosticsTailRead, UTF16IsReadAsText) {
  const TempDir dir;
  const std::string line = "mail a.b@example.com token=s3cr\xC3\xA9t\n";
  const auto utf16 = [&](bool big, bool mark, const std::string& before = "") {
    std::string bytes = mark ? (big ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) : std::string();
    for (const char16_t unit : Text::utf16(before + line)) {
      const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
      bytes += big ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  for (const Case& c : {Case{"UTF-8", line}, Case{"UTF-16LE with a mark", utf16(false, true)},
                        Case{"UTF-16LE without one", utf16(false, false)}, Case{"UTF-16BE with a mark", utf16(true, true)}}) {
    SCOPED_TRACE(c.name);
    writeFile(dir / "crash.log", c.bytes);
    const auto read = readTail(dir / "crash.log", kPerFileByteLimit);
    EXPECT_EQ(read.text, line);
    EXPECT_EQ(read.metadata.readByteCount, c.bytes.size());
  }
  // A tail cut at an odd offset starts at the next whole character, and is marked.
  writeFile(dir / "crash.log", utf16(false, true, std::string(200, 'x')));
  EXPECT_EQ(readTail(dir / "crash.log", 69).text, "[truncated to last 69 bytes]\n" + line);
}

TEST(DiagnosticsTailRead, RefusesWhatIsNoRegularFile) {
  const TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "Player.log").c_str(), 0600), 0);
  EXPECT_ANY_THROW(readTail(dir / "Player.log", kPerFileByteLimit));
  EXPECT_ANY_THROW(readTail(dir / "missing.log", kPerFileByteLimit));
  EXPECT_ANY_THROW(readTail(dir.path(), kPerFileByteLimit));
}

TEST(DiagnosticsCollectSource, CountsEachReadByTheCollectionsRules) {
  const TempDir dir;
  writeFile(dir / "long.log", sized(kPerFileByteLimit + 1));
  writeFile(dir / "short.log", "short");
  ASSERT_EQ(::mkfifo((dir / "fifo.log").c_str(), 0600), 0);
  for (const auto scope : {LogCollectionMetadata::Scope::unscoped, LogCollectionMetadata::Scope::steamSession}) {
    LogCollectionMetadata metadata;
    metadata.scope = scope;
    const auto longSource = collectSource(dir / "long.log", "kelmar/long.log", "logs/kelmar", "log", metadata);
    const auto shortSource = collectSource(dir / "short.log", "kelmar/short.log", "logs/kelmar", "log", metadata);
    EXPECT_FALSE(collectSource(dir / "fifo.log", "kelmar/fifo.log", "logs/kelmar", "log", metadata));
    EXPECT_FALSE(collectSource(dir / "gone.log", "kelmar/gone.log", "logs/kelmar", "log", metadata));
    ASSERT_TRUE(longSource && shortSource);
    EXPECT_EQ(metadata.failedReadCount, 2);
    EXPECT_EQ(metadata.tailTruncatedReadCount, 1);
    EXPECT_EQ(metadata.incompleteReadCount, 0);
    const auto expected = scope == LogCollectionMetadata::Scope::unscoped ? LogTimeCoverage::unscoped
                                                                          : LogTimeCoverage::fileModificationTime;
    EXPECT_EQ(shortSource->readMetadata->timeFilter, expected);
    EXPECT_EQ(shortSource->text, "short");
    EXPECT_EQ(shortSource->displayName, "kelmar/short.log");
    EXPECT_EQ(shortSource->capturedAt, modificationDate(dir / "short.log"));
    EXPECT_FALSE(shortSource->runLinesOnly);
  }
  EXPECT_EQ(modificationDate(dir / "gone.log"), distantPast());
}

// A cut that falls inside a key leaves the key's end with its value ("word=<secret>"),
// which no rule reads as a key: the package's collection drops the partial first line,
// or in a tail of one line its first word, in every encoding, while readTail itself
// keeps what the cut left for its other callers.
TEST(DiagnosticsCollectSource, ACutTailLosesItsPartialFirstLineInEveryEncoding) {
  const TempDir dir;
  const auto utf16 = [](const std::string& text, bool big) {
    std::string bytes;
    for (const char16_t unit : Text::utf16(text)) {
      const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
      bytes += big ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
  };
  struct Encoding {
    const char* name;
    std::function<std::string(const std::string&)> encode;
    std::size_t unit;
    std::string mark;
  };
  const std::vector<Encoding> encodings = {
      {"UTF-8", [](const std::string& t) { return t; }, 1, ""},
      {"UTF-16LE with a mark", [&](const std::string& t) { return utf16(t, false); }, 2, "\xFF\xFE"},
      {"UTF-16BE without one", [&](const std::string& t) { return utf16(t, true); }, 2, ""},
      {"Windows-1252", [](const std::string& t) { return t; }, 1, ""},
  };
  for (const auto& encoding : encodings) {
    for (const bool oneLine : {false, true}) {
      SCOPED_TRACE(std::string(encoding.name) + (oneLine ? ", one line" : ""));
      const bool latin = std::string_view(encoding.name) == "Windows-1252";
      const std::string head = encoding.mark + encoding.encode(std::string(4000, 'x') + "\n");
      const std::string key = encoding.encode(std::string(oneLine ? "password=plantedcut more " : "password=plantedcut\n"));
      // Whatever follows fills the tail: the cut falls after "pass".
      const std::size_t rest = kPerFileByteLimit - (key.size() - 4 * encoding.unit);
      std::string tail = encoding.encode(std::string(latin ? "caf\xE9 " : "later ") + (oneLine ? "line " : "line\n"));
      tail += encoding.encode(std::string((rest - tail.size()) / encoding.unit, 'z'));
      ASSERT_EQ(tail.size(), rest);
      writeFile(dir / "cut.log", head + key + tail);
      ASSERT_EQ(readTail(dir / "cut.log", kPerFileByteLimit).metadata.omittedLeadingByteCount, head.size() + 4 * encoding.unit);
      LogCollectionMetadata metadata;
      const auto source = collectSource(dir / "cut.log", "game/cut.log", "logs/games", "log", metadata);
      ASSERT_TRUE(source);
      EXPECT_EQ(source->text.find("plantedcut"), std::string::npos) << source->text.substr(0, 80);
      EXPECT_TRUE(source->text.starts_with("[truncated to last 262144 bytes]\n")) << source->text.substr(0, 80);
      // A single-byte code page's tail grows in decoding and is cut again by readTail.
      if (!latin) {
        EXPECT_TRUE(source->text.starts_with(std::string("[truncated to last 262144 bytes]\n") + (oneLine ? "more later" : "later")))
            << source->text.substr(0, 80);
      }
      EXPECT_EQ(source->readMetadata->omittedLeadingByteCount, head.size() + 4 * encoding.unit);
    }
  }
  // readTail keeps what the cut left; a tail that was not cut, and one with neither a
  // line break nor a blank, lose what they should.
  writeFile(dir / "cut.log", std::string(10, 'x') + "password=plantedcut\nnext");
  EXPECT_EQ(readTail(dir / "cut.log", 20).text, "[truncated to last 20 bytes]\nword=plantedcut\nnext");
  EXPECT_EQ(withoutPartialFirstLine("[truncated to last 24 bytes]\nword=plantedcut\r\nnext", 24),
            "[truncated to last 24 bytes]\nnext");
  EXPECT_EQ(withoutPartialFirstLine("[truncated to last 24 bytes]\nword=plantedcut", 24), "[truncated to last 24 bytes]\n");
  EXPECT_EQ(withoutPartialFirstLine("password=kept\nnext", 24), "password=kept\nnext");
}

TEST(DiagnosticsPackageBuilderPaths, RelativePathBelowAFolderElseTheName) {
  EXPECT_EQ(relativePath("/b/drive_c/users/x/Player.log", "/b"), "drive_c/users/x/Player.log");
  EXPECT_EQ(relativePath("/b/./drive_c//x.log", "/b/"), "drive_c/x.log");
  EXPECT_EQ(relativePath("/elsewhere/x.log", "/b"), "x.log");
}

}  // namespace
}  // namespace kelmar::diagnostics::DiagnosticsLogReads
