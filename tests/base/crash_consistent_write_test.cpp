// The shared atomic write under SIGKILL: whatever moment a writer dies, the document is
// one of the versions it wrote, whole, and the next write leaves no temporary behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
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
// every byte of it tied to `n`, so a torn or mixed file cannot pass for a version.
std::string version(long n) {
  std::string payload(16 * 1024 + static_cast<size_t>(n % 4096), 'a');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + (i * 7 + static_cast<size_t>(n)) % 26);
  return nlohmann::json{{"generation", n}, {"payload", payload}}.dump();
}

long generationOf(const std::string& bytes) {
  const auto doc = nlohmann::json::parse(bytes, nullptr, false);
  if (!doc.is_object() || !doc.contains("generation") || !doc["generation"].is_number_integer()) return -1;
  const long n = doc["generation"].get<long>();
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
