/*
 * Runs log cleanup on files built in a temporary folder with chosen sizes and ages, then checks
 * which of them are left. Cleanup takes a maximum age in seconds, a size cap in bytes and the
 * folder, so each test picks its numbers to let one of the two limits decide. The later tests
 * cover the names given to new log files and the entries KelmarLog sends to the system log. Those
 * entries are caught by a process-wide sink, which a test must install before logging and remove
 * again afterwards.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>

#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "core/LogManager.h"
#include "platform/SystemLog.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace kelmar::core;
using kelmar::testing::TempDir;

namespace {
constexpr int64_t MiB = 1024 * 1024;

// A file of `size` bytes (sparse) last modified `ageSeconds` ago.
void makeFile(const fs::path& path, int64_t size, double ageSeconds) {
  fs::create_directories(path.parent_path());
  { std::ofstream(path).put('x'); }
  // Only one byte was really written; growing the file afterwards lets the size tests use hundreds
  // of MiB cheaply.
  fs::resize_file(path, static_cast<uintmax_t>(size));
  // The time is set last because creating and resizing the file both change its modification time.
  const auto when = std::chrono::system_clock::now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                           std::chrono::duration<double>(ageSeconds));
  const double secs = std::chrono::duration<double>(when.time_since_epoch()).count();
  timespec times[2];
  // Split into whole seconds and the rest in nanoseconds: 100.25 gives tv_sec 100 and tv_nsec
  // 250000000.
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(secs);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((secs - static_cast<double>(times[0].tv_sec)) * 1e9);
  // A fatal assertion leaves only this helper, so the calling test runs on with the failure
  // recorded.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

constexpr double kDay = 86400;
}  // namespace

// The cutoff of 604800 s is 7 days: old.log is one second past it, recent.log an hour short of it.
// All files together hold 70 bytes, so the size cap plays no part.
TEST(LogManager, AgePassDeletesOnlyLogsPastTheCutoff) {
  TempDir dir;
  makeFile(dir / "old.log", 10, 7 * kDay + 1);
  makeFile(dir / "recent.log", 10, 7 * kDay - 3600);
  makeFile(dir / "winemetalgl" / "gl-old.log", 10, 8 * kDay);
  // This file and the next two are far past the cutoff and stay because of their names alone:
  // another extension, an upper-case extension, a leading dot.
  makeFile(dir / "readme.txt", 10, 30 * kDay);
  makeFile(dir / "old.LOG", 10, 30 * kDay);
  makeFile(dir / ".x.log", 10, 30 * kDay);
  makeFile(dir / "deeper" / "nested.log", 10, 30 * kDay);  // only the two named folders are visited
  LogManager::cleanupExpiredLogs(604800, 524288000, dir.path());
  EXPECT_FALSE(fs::exists(dir / "old.log"));
  EXPECT_TRUE(fs::exists(dir / "recent.log"));
  EXPECT_FALSE(fs::exists(dir / "winemetalgl" / "gl-old.log"));
  EXPECT_TRUE(fs::exists(dir / "readme.txt"));
  EXPECT_TRUE(fs::exists(dir / "old.LOG"));
  EXPECT_TRUE(fs::exists(dir / ".x.log"));
  EXPECT_TRUE(fs::exists(dir / "deeper" / "nested.log"));
}

// Twelve files make 600 MiB against a cap of 500. Deleting run0 and run1 leaves exactly 500 MiB,
// which is no longer over the cap, so run2 stays. The ages run from 7920 s down to 7260 s, well
// inside the 7 days, so the age pass removes nothing.
TEST(LogManager, SizePassDeletesOldestUntilUnderCap) {
  TempDir dir;
  // 12 files of 50 MiB, all older than an hour; file 0 is the oldest.
  for (int i = 0; i < 12; ++i) makeFile(dir / ("run" + std::to_string(i) + ".log"), 50 * MiB, 2 * 3600 + (12 - i) * 60);
  // If it counted, the folder would stay over the cap and the newer logs would go too.
  makeFile(dir / "big.txt", 900 * MiB, 3 * kDay);  // not a log: never counts
  LogManager::cleanupExpiredLogs(604800, 500 * MiB, dir.path());
  EXPECT_FALSE(fs::exists(dir / "run0.log"));
  EXPECT_FALSE(fs::exists(dir / "run1.log"));
  for (int i = 2; i < 12; ++i) EXPECT_TRUE(fs::exists(dir / ("run" + std::to_string(i) + ".log"))) << i;
  EXPECT_TRUE(fs::exists(dir / "big.txt"));
}

TEST(LogManager, SizePassNeverDeletesLogsFromTheLastHour) {
  TempDir dir;
  // These are 60 to 71 seconds old. With older.log the folder holds 650 MiB, and deleting that one
  // still leaves 600.
  for (int i = 0; i < 12; ++i) makeFile(dir / ("run" + std::to_string(i) + ".log"), 50 * MiB, 60 + i);
  // One old file alongside: it goes, the recent ones stay although the folder stays over the cap.
  makeFile(dir / "older.log", 50 * MiB, 2 * 3600);
  LogManager::cleanupExpiredLogs(604800, 500 * MiB, dir.path());
  EXPECT_FALSE(fs::exists(dir / "older.log"));
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(fs::exists(dir / ("run" + std::to_string(i) + ".log"))) << i;
}

TEST(LogManager, NewLogNamesShareTheStampButDiffer) {
  const fs::path a = LogManager::newLogFileURL("wine");
  const fs::path b = LogManager::newLogFileURL("wine");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), AppPaths::logsDir());
  // Asking for a name creates the folder but not the file, which is left to the caller.
  EXPECT_TRUE(fs::is_directory(AppPaths::logsDir()));
  EXPECT_FALSE(fs::exists(a));
  // The group captures the stamp; the eight upper-case hex digits at the end are what keeps two
  // names of the same second apart.
  const std::regex pattern(R"((\d{8}T\d{6}Z)-wine-[0-9A-F]{8}\.log)");
  std::smatch ma, mb;
  const std::string na = a.filename().string(), nb = b.filename().string();
  ASSERT_TRUE(std::regex_match(na, ma, pattern)) << na;
  ASSERT_TRUE(std::regex_match(nb, mb, pattern)) << nb;
  // Two calls in the same second share the stamp (allow a second boundary between them).
  if (ma[1] != mb[1]) GTEST_SKIP() << "crossed a second boundary";
  EXPECT_EQ(ma[1], mb[1]);
}

TEST(LogManager, StampFormat) {
  // 2026-03-14 09:15:02 UTC
  const auto t = std::chrono::system_clock::from_time_t(1773479702);
  EXPECT_EQ(LogManager::stamp(t), "20260314T091502Z");
}

TEST(KelmarLog, FormatsInfoNoticeAndFailure) {
  std::vector<kelmar::platform::SystemLog::Entry> entries;
  kelmar::platform::SystemLog::setSinkForTesting([&](const auto& e) { entries.push_back(e); });
  KelmarLog::info("Load plans", "3 games");
  KelmarLog::notice("Start Steam", "preset steam");
  KelmarLog::failure("Restore Wine builtin DLL", std::runtime_error("disk full"));
  // The sink holds a reference to the local `entries`, so it is removed before the assertions: a
  // failing ASSERT returns at once and would otherwise leave it installed.
  kelmar::platform::SystemLog::setSinkForTesting(nullptr);
  ASSERT_EQ(entries.size(), 3u);
  using L = kelmar::platform::SystemLog::Level;
  EXPECT_EQ(entries[0].level, L::info);
  EXPECT_EQ(entries[0].message, "Load plans: 3 games");
  EXPECT_EQ(entries[1].level, L::notice);
  EXPECT_EQ(entries[2].level, L::error);
  EXPECT_EQ(entries[2].message, "Restore Wine builtin DLL failed: disk full");
  EXPECT_EQ(entries[2].category, "fallback");
  EXPECT_EQ(entries[2].subsystem, KelmarLog::subsystem());
}

// A name from outside with a line break cannot forge a second entry.
TEST(KelmarLog, ControlCharactersInAnEntryAreEscaped) {
  std::vector<kelmar::platform::SystemLog::Entry> entries;
  kelmar::platform::SystemLog::setSinkForTesting([&](const auto& e) { entries.push_back(e); });
  KelmarLog::info("Skip folder", "Game\nKelmar: forged entry");
  // The length is given because the text holds a NUL: 3 + 1 + 4 = 8 characters. Without it the
  // string would end after "bad".
  KelmarLog::notice("Read\rmanifest", std::string("bad\0name", 8));
  kelmar::platform::SystemLog::setSinkForTesting(nullptr);
  ASSERT_EQ(entries.size(), 2u);
  // The expected text holds a backslash followed by a letter, two visible characters in place of
  // the control character. The title before the colon is escaped as well as the detail, as the
  // second entry shows.
  EXPECT_EQ(entries[0].message, "Skip folder: Game\\nKelmar: forged entry");
  EXPECT_EQ(entries[1].message, "Read\\rmanifest: bad\\0name");
}
