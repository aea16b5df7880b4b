// Finding a Unity game's logs in its bottle and recognising the broken fallback to
// Direct3D 9 in them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "evidence/UnityD3D9FallbackEvidence.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace Evidence = kelmar::evidence::UnityD3D9FallbackEvidence;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

namespace {

// Ends its own line, so text appended to it starts on the next line.
const std::string kMarker = "d3d11: failed to create D3D11 device (80004005)\n";
// Carries both phrases the recogniser looks for, the compiler platform and the missing blob, on
// one line. The "one text per line" case splits them to show that neither counts alone.
const std::string kShaderLine =
    "WARNING: Shader Unsupported: 'Standard' - Desired shader compiler platform 4 is not available in shader blob\n";

std::string repeated(const std::string& line, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += line;
  return text;
}

// The order and the count both matter: nine matching lines after the marker are too few, and
// twenty without a marker prove nothing. The marker is matched with exact case.
TEST(UnityBrokenFallbackText, NeedsTenShaderLinesAfterTheMarker) {
  struct Case {
    const char* name;
    std::string text;
    bool expected;
  };
  const Case cases[] = {
      {"ten after the marker", "Initialize engine\n" + kMarker + repeated(kShaderLine, 10), true},
      {"nine after the marker", kMarker + repeated(kShaderLine, 9), false},
      {"ten before the marker", repeated(kShaderLine, 10) + kMarker, false},
      {"no marker", repeated(kShaderLine, 20), false},
      {"marker in other case", "D3D11: Failed to create D3D11 device\n" + repeated(kShaderLine, 10), false},
      {"one text per line",
       kMarker + repeated("Desired shader compiler platform 4\n", 10) + repeated("is not available in shader blob\n", 10),
       false},
      // The rest of the marker's own line is the first line after it.
      {"rest of the marker line counts",
       "d3d11: failed to create D3D11 device Desired shader compiler platform 4 is not available in shader blob\n" +
           repeated(kShaderLine, 9),
       true},
      {"blank lines do not break the count", kMarker + repeated(kShaderLine + "\r\n\n", 10), true},
  };
  for (const auto& c : cases) EXPECT_EQ(Evidence::showsBrokenFallback(c.text), c.expected) << c.name;
}

// The call runs on another thread because opening a pipe for reading normally blocks until a
// writer opens it. A reader that blocks then fails the test instead of hanging it.
TEST(UnityBrokenFallbackFile, APipeNamedLikeALogIsNotWaitedOn) {
  TempDir temp;
  const fs::path pipe = temp / "Player.log";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto answer = std::async(std::launch::async, [&] { return Evidence::showsBrokenFallbackAt(pipe); });
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the log reader waited for a writer";
    // The future from std::async joins its thread when destroyed, so a blocked reader must be
    // released before the test can end. Opening the write end lets the reader's open return, and
    // closing it gives the reader end of file.
    while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      // With O_NONBLOCK this open fails at once while no reader has the pipe open, so the loop
      // simply tries again.
      const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
  }
  EXPECT_FALSE(answer.get());
}

TEST(UnityBrokenFallbackFile, ReadsOnlyTheFirstFourMebibytes) {
  TempDir temp;
  const auto early = temp / "early.log";
  writeFile(early, kMarker + repeated(kShaderLine, 12));
  EXPECT_TRUE(Evidence::showsBrokenFallbackAt(early));

  // The same evidence placed just past the read limit is not seen.
  const auto late = temp / "late.log";
  // The marker starts one byte past the limit, after the filler and its newline, so none of the
  // evidence lies in the part that is read.
  writeFile(late, std::string(Evidence::kLogReadLimit, 'x') + "\n" + kMarker + repeated(kShaderLine, 12));
  // The same text passed in memory is recognised, which shows that the filler does not hide the
  // evidence and that the limit applies to the file reader alone.
  EXPECT_TRUE(Evidence::showsBrokenFallback(std::string(Evidence::kLogReadLimit, 'x') + "\n" + kMarker +
                                            repeated(kShaderLine, 12)));
  EXPECT_FALSE(Evidence::showsBrokenFallbackAt(late));

  // Invalid bytes are replaced, not a reason to give up.
  const auto damaged = temp / "damaged.log";
  writeFile(damaged, "\xff\xfe garbage\n" + kMarker + repeated(kShaderLine, 10));
  EXPECT_TRUE(Evidence::showsBrokenFallbackAt(damaged));

  EXPECT_FALSE(Evidence::showsBrokenFallbackAt(temp / "missing.log"));
  EXPECT_FALSE(Evidence::showsBrokenFallbackAt(temp.path()));  // a folder cannot be read as a log
}

class UnityLogs : public ::testing::Test {
 protected:
  // Members are initialised in declaration order: driveC is built from temp, and root from driveC.
  TempDir temp;
  fs::path driveC = temp / "bottle/drive_c";
  fs::path root = driveC / "Program Files (x86)/Steam/steamapps/common/Hollow";
};

// The six paths are one data folder log for Hollow.exe, two logs for each of two users, and one
// for Launcher.EXE. The .dll adds nothing, and the .exe ending matches in either case. The first
// two lines of app.info name the folders below LocalLow; the third is ignored.
TEST_F(UnityLogs, CandidatesPerExecutableAndUser) {
  writeFile(root / "Hollow_Data/app.info", "Team Cherry\nHollow Knight\nthird line\n");
  fs::create_directories(driveC / "users/steamuser");
  fs::create_directories(driveC / "users/Public");
  const auto candidates = Evidence::logCandidates(root, {"Hollow.exe", "tools/Crash.dll", "Launcher.EXE"});
  ASSERT_EQ(candidates.size(), 6u);
  EXPECT_EQ(candidates[0], root / "Hollow_Data/output_log.txt");
  // Users in listing order; per user the output log first.
  std::vector<fs::path> perUser(candidates.begin() + 1, candidates.begin() + 5);
  // Directory listing order is unspecified, so each user's pair is searched for instead of being
  // expected at a fixed index.
  for (const char* user : {"steamuser", "Public"}) {
    const auto folder = driveC / "users" / user / "AppData/LocalLow/Team Cherry/Hollow Knight";
    const auto at = std::find(perUser.begin(), perUser.end(), folder / "output_log.txt");
    ASSERT_NE(at, perUser.end()) << user;
    // Guards the dereference below when the output log is the last of the four.
    ASSERT_NE(at + 1, perUser.end());
    EXPECT_EQ(*(at + 1), folder / "Player.log");
  }
  // Launcher.EXE has no app.info: only its data folder's log.
  EXPECT_EQ(candidates[5], root / "Launcher_Data/output_log.txt");
}

TEST_F(UnityLogs, OneLineAppInfoOrNoDriveCGivesOnlyTheDataFolderLog) {
  writeFile(root / "Hollow_Data/app.info", "Team Cherry\n");
  fs::create_directories(driveC / "users/steamuser");
  EXPECT_EQ(Evidence::logCandidates(root, {"Hollow.exe"}), std::vector<fs::path>{root / "Hollow_Data/output_log.txt"});

  // This app.info is complete, but no parent folder is a drive_c, so there is no users folder to
  // look in.
  const auto outside = temp / "Games/Hollow";
  writeFile(outside / "Hollow_Data/app.info", "Team Cherry\nHollow Knight\n");
  EXPECT_EQ(Evidence::logCandidates(outside, {"Hollow.exe"}),
            std::vector<fs::path>{outside / "Hollow_Data/output_log.txt"});
  // The drive is found from the path's own parts: "x" is never created. DRIVE_C matches too and
  // keeps its spelling in the result.
  EXPECT_EQ(Evidence::driveC(root / "x"), driveC);
  EXPECT_EQ(Evidence::driveC(temp / "bottle/DRIVE_C/Games"), temp / "bottle/DRIVE_C");
  EXPECT_FALSE(Evidence::driveC(outside));
}

TEST_F(UnityLogs, ExistingLogsKeepOnlyFilesThatExistWithTheirTimes) {
  writeFile(root / "Hollow_Data/app.info", "Team Cherry\nHollow Knight\n");
  const auto player = driveC / "users/steamuser/AppData/LocalLow/Team Cherry/Hollow Knight/Player.log";
  writeFile(player, "log");
  // A whole number of seconds, so the equality check below does not depend on how finely the file
  // system stores times.
  const auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(1'760'000'000));
  fs::last_write_time(player, std::chrono::file_clock::from_sys(modified));

  kelmar::graphics::plans::GraphicsBackendPlan plan;
  plan.analysis.executableRelativePaths = {"Hollow.exe"};
  EXPECT_TRUE(Evidence::existingLogs(plan).empty());  // no install root
  plan.installRootPath = root.string();
  const auto logs = Evidence::existingLogs(plan);
  // The data folder's output_log.txt is a candidate as well but was never written, so Player.log
  // alone remains.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].url, player);
  EXPECT_EQ(logs[0].modified, modified);
}

}  // namespace
