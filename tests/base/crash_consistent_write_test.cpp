// The shared atomic write under SIGKILL: whatever moment a writer dies, the document is
// one of the versions it wrote, whole, and the next write leaves no temporary behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/AtomicFile.h"
#include "support/KillRounds.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace kelmar;
using kelmar::testing::TempDir;

namespace {

// Version `n` of the document: several pages, so a write takes more than one step, and
// every byte of it tied to `n`, so a torn or mixed file cannot pass for a version. The
// payload is letters only, so its JSON needs no escapes: the text is spelled out as the
// JSON writer gives {"generation": n, "payload": ...} (keys in order, no spaces), from
// the payload's cycle of 26 letters, rather than a call per character, which the crash
// rounds made hundreds of thousands of times.
std::string version(long n) {
  const std::size_t size = 16 * 1024 + static_cast<std::size_t>(n % 4096);
  char cycle[26];  // 'a' + (i * 7 + n) % 26 repeats every 26 places
  for (std::size_t i = 0; i < 26; ++i) cycle[i] = static_cast<char>('a' + (i * 7 + static_cast<std::size_t>(n)) % 26);
  std::string text = "{\"generation\":" + std::to_string(n) + ",\"payload\":\"";
  text.reserve(text.size() + size + 2);
  for (std::size_t done = 0; done < size; done += 26) text.append(cycle, std::min<std::size_t>(26, size - done));
  text += "\"}";
  return text;
}

// The version the bytes are, or -1. Bytes are version n only when they are version(n)
// exactly, so n is read where that text holds it and the whole is then compared: a torn,
// mixed or foreign document fails the comparison, as it failed the parse before it.
long generationOf(const std::string& bytes) {
  constexpr std::string_view start = "{\"generation\":";
  if (bytes.compare(0, start.size(), start) != 0) return -1;
  long n = -1;
  if (std::from_chars(bytes.data() + start.size(), bytes.data() + bytes.size(), n).ec != std::errc() || n < 0) return -1;
  return bytes == version(n) ? n : -1;
}

std::vector<fs::path> leftovers(const fs::path& folder, const fs::path& document) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path() != document) found.push_back(entry.path());
  }
  return found;
}

TEST(CrashConsistentWrite, KilledWriterLeavesTheOldOrTheNewDocumentWhole) {
  // In memory: a kill tests the rename, not the flush, and hundreds of flushes to a busy
  // disk took longer than the test's limit.
  kelmar::testing::MemoryFolder dir;
  const fs::path document = dir / "document.json";
  AtomicFile::write(document, version(0));

  long seen = 0;
  int roundsWithTemporaries = 0;
  kelmar::testing::WriteTimer timer;
  kelmar::testing::killRounds(
      200, [&] { return timer.span(3); },
      [&](const std::function<void()>& started) {
        // Carries on from the version on disk, as a restarted application would.
        long n = generationOf(AtomicFile::read(document));
        std::string next = version(++n);
        started();
        for (;;) {
          AtomicFile::write(document, next);
          next = version(++n);
        }
      },
      [&](int round) {
        const long n = generationOf(AtomicFile::read(document));
        ASSERT_GE(n, seen) << "round " << round << ": the document is torn, mixed or older than before";
        seen = n;
        if (!leftovers(dir.path(), document).empty()) ++roundsWithTemporaries;
        // The next write, here the parent's, clears what the killed writer left.
        const auto next = version(++seen);
        timer.time([&] { AtomicFile::write(document, next); });
        EXPECT_EQ(leftovers(dir.path(), document), std::vector<fs::path>{}) << "round " << round;
      });
  // Some kills came after whole writes, and some inside one, leaving its temporary: the
  // rounds covered the moments that matter.
  EXPECT_GT(seen, 200);
  EXPECT_GT(roundsWithTemporaries, 0);
}

// A writer that writes each version over the one its last write replaced dies at any
// moment with the document still one whole version, and leaves nothing the next write
// does not clear: versions grow and shrink, so a stale tail would show.
TEST(CrashConsistentWrite, KilledWriterReusingTheReplacedVersionLeavesTheOldOrTheNewDocumentWhole) {
  kelmar::testing::MemoryFolder dir;
  const fs::path document = dir / "document.json";
  AtomicFile::write(document, version(0));

  long seen = 0;
  int roundsWithKeptVersion = 0;
  kelmar::testing::WriteTimer timer;
  kelmar::testing::killRounds(
      200, [&] { return timer.span(3); },
      [&](const std::function<void()>& started) {
        long n = generationOf(AtomicFile::read(document));
        AtomicFile::ReplacedVersion replaced;
        std::string next = version(++n);
        started();
        for (;;) {
          AtomicFile::writeReusing(document, next, replaced);
          next = version(++n);
        }
      },
      [&](int round) {
        const long n = generationOf(AtomicFile::read(document));
        ASSERT_GE(n, seen) << "round " << round << ": the document is torn, mixed or older than before";
        seen = n;
        if (!leftovers(dir.path(), document).empty()) ++roundsWithKeptVersion;
        const auto next = version(++seen);
        timer.time([&] { AtomicFile::write(document, next); });
        EXPECT_EQ(leftovers(dir.path(), document), std::vector<fs::path>{}) << "round " << round;
      });
  EXPECT_GT(seen, 200);
  EXPECT_GT(roundsWithKeptVersion, 0);
}

ino_t inodeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_ino;
}

// The replaced version is written over only while no one has it open: a reader that
// opened the document before two later writes still reads its version whole.
TEST(CrashConsistentWrite, AReplacedVersionIsWrittenOverOnlyWhenNoOneHasItOpen) {
  TempDir dir;
  const fs::path document = dir / "document.json";
  AtomicFile::ReplacedVersion replaced;
  AtomicFile::writeReusing(document, version(1), replaced);
  const ino_t first = inodeOf(document);
  AtomicFile::writeReusing(document, version(2000), replaced);
  ASSERT_TRUE(replaced.held());
  EXPECT_EQ(leftovers(dir.path(), document).size(), 1u);  // version 1, kept
  AtomicFile::writeReusing(document, version(3), replaced);
  EXPECT_EQ(inodeOf(document), first) << "version 1's file was not written over";
  EXPECT_EQ(generationOf(AtomicFile::read(document)), 3);

  // A writer of the document that keeps nothing leaves the kept version to its holder.
  AtomicFile::write(document, version(4));
  EXPECT_EQ(leftovers(dir.path(), document).size(), 1u);
  AtomicFile::writeReusing(document, version(5), replaced);
  EXPECT_EQ(generationOf(AtomicFile::read(document)), 5);

  const int reader = ::open(document.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  AtomicFile::writeReusing(document, version(6), replaced);  // version 5 is now the kept one
  AtomicFile::writeReusing(document, version(7), replaced);
  std::string held(version(5).size() + 10, '\0');
  const ssize_t got = ::pread(reader, held.data(), held.size(), 0);
  ::close(reader);
  ASSERT_GE(got, 0);
  held.resize(static_cast<std::size_t>(got));
  EXPECT_EQ(generationOf(held), 5) << "the reader's version was written over";
  EXPECT_EQ(generationOf(AtomicFile::read(document)), 7);

  replaced.release();
  EXPECT_EQ(leftovers(dir.path(), document), std::vector<fs::path>{});
}

// A document given in pieces is its pieces joined, over a new file or a kept version
// longer than it; a piece that cannot be given fails the write and leaves the document
// as it was, with no temporary beside it.
TEST(CrashConsistentWrite, ADocumentGivenInPiecesIsItsPiecesJoinedOrLeftAsItWas) {
  const std::string big = version(1), small = version(2);
  // Cut at its ends and middle: an empty piece, a piece of one byte, and pieces past the
  // step after which the disk is set to work.
  const auto piecesOf = [](const std::string& text, std::vector<std::size_t> cuts, int failAt) {
    return [text, cuts, failAt, next = std::size_t(0)]() mutable -> std::optional<std::string_view> {
      const std::size_t piece = next++;
      if (static_cast<int>(piece) == failAt) throw std::runtime_error("no piece");
      if (piece > cuts.size()) return std::nullopt;
      const std::size_t from = piece == 0 ? 0 : cuts[piece - 1], to = piece == cuts.size() ? text.size() : cuts[piece];
      return std::string_view(text).substr(from, to - from);
    };
  };
  std::string large(3 << 20, 'x');
  large = "{\"generation\":9,\"payload\":\"" + large + "\"}";
  struct Case {
    const char* name;
    bool overKept;
    std::vector<std::size_t> cuts;
  };
  const std::vector<Case> cases = {
      {"new file, one piece", false, {}},
      {"new file, empty and one-byte pieces", false, {0, 0, 1, 2, 100}},
      {"over a longer kept version", true, {10, 5000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path document = dir / "document.json";
    AtomicFile::ReplacedVersion replaced;
    if (c.overKept) {
      AtomicFile::writeReusing(document, large, replaced);  // kept by the next write
      AtomicFile::writeReusing(document, version(3), replaced);
      ASSERT_TRUE(replaced.held());
    }
    AtomicFile::writeReusing(document, AtomicFile::Pieces(piecesOf(small, c.cuts, -1)), replaced);
    EXPECT_EQ(AtomicFile::read(document), small);
  }
  {
    SCOPED_TRACE("pieces past the writeback step");
    TempDir dir;
    const fs::path document = dir / "document.json";
    AtomicFile::ReplacedVersion replaced;
    AtomicFile::writeReusing(document, AtomicFile::Pieces(piecesOf(large, {7, 1 << 20, 2 << 20}, -1)), replaced);
    EXPECT_EQ(AtomicFile::read(document), large);
  }
  for (const bool overKept : {false, true}) {
    SCOPED_TRACE(overKept ? "a failed piece over a kept version" : "a failed piece over a new file");
    TempDir dir;
    const fs::path document = dir / "document.json";
    AtomicFile::ReplacedVersion replaced;
    AtomicFile::writeReusing(document, big, replaced);
    if (overKept) {
      AtomicFile::writeReusing(document, version(4), replaced);
      ASSERT_TRUE(replaced.held());
    }
    const std::string before = AtomicFile::read(document);
    EXPECT_THROW(AtomicFile::writeReusing(document, AtomicFile::Pieces(piecesOf(small, {10, 20}, 2)), replaced),
                 std::runtime_error);
    EXPECT_EQ(AtomicFile::read(document), before);
    EXPECT_EQ(leftovers(dir.path(), document), std::vector<fs::path>{});
    AtomicFile::writeReusing(document, small, replaced);  // the next write goes on as ever
    EXPECT_EQ(AtomicFile::read(document), small);
  }
}

// A temporary that belongs to a live writer is not taken from under it: the write that
// cleans up only removes what no running writer holds.
TEST(CrashConsistentWrite, ConcurrentWritersOfOneDocumentAllSucceed) {
  TempDir dir;
  const fs::path document = dir / "document.json";
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 200; ++i) {
        try {
          AtomicFile::write(document, version(w * 1000 + i));
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GE(generationOf(AtomicFile::read(document)), 0);
  EXPECT_EQ(leftovers(dir.path(), document), std::vector<fs::path>{});
}

}  // namespace
