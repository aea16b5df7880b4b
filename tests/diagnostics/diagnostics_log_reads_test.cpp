// The bounded tail reads over real files: the cut at the limit and its marker, a limit
// of 0, a character split by the cut, a FIFO named like a log, and the counters a
// collection keeps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "TestSupport.h"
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
  // "é" is two bytes; a limit of 5 keeps its second byte and "abcd".
  writeFile(dir / "file.log", "x\xC3\xA9" "abcd");
  const auto read = readTail(dir / "file.log", 5);
  EXPECT_EQ(read.text, "[truncated to last 5 bytes]\n\xEF\xBF\xBD" "abcd");
  EXPECT_EQ(lossyUTF8("a\xF0\x9F\x98"), "a\xEF\xBF\xBD");
  EXPECT_EQ(lossyUTF8("\xC3\xA9\xFF"), "\xC3\xA9\xEF\xBF\xBD");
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

TEST(DiagnosticsPackageBuilderPaths, RelativePathBelowAFolderElseTheName) {
  EXPECT_EQ(relativePath("/b/drive_c/users/x/Player.log", "/b"), "drive_c/users/x/Player.log");
  EXPECT_EQ(relativePath("/b/./drive_c//x.log", "/b/"), "drive_c/x.log");
  EXPECT_EQ(relativePath("/elsewhere/x.log", "/b"), "x.log");
}

}  // namespace
}  // namespace kelmar::diagnostics::DiagnosticsLogReads
