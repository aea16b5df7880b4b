// The Unity shutdown evidence: the player logs of a bottle, a run's own log, the
// completed shutdown walk, and the verdicts on crashed runs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include "evidence/UnityShutdownEvidence.h"
#include "support/TestSupport.h"

namespace kelmar::evidence {
namespace {

namespace Shutdown = UnityShutdownEvidence;
using Date = std::chrono::system_clock::time_point;
using Record = history::LocalCompatibilityRunRecord;
using std::chrono::seconds;

const Date kUnityT0 = Date(seconds(1'704'164'645));
const std::string kUnityDataLine = "Loading player data from C:/Program Files (x86)/Steam/steamapps/common/Foo/Foo_Data/data.unity3d\n";
const std::string kUnityDevice = "    Version:  Direct3D 11.0 [level 11.1]\n";

void setUnityModified(const std::filesystem::path& url, Date when) {
  const auto s = std::chrono::duration_cast<seconds>(when.time_since_epoch()).count();
  const timeval times[2] = {{s, 0}, {s, 0}};
  ASSERT_EQ(::utimes(url.c_str(), times), 0);
}

Record unityRecord(std::string id, Date start, std::optional<std::int32_t> exit = -1073741819) {
  Record record;
  record.id = std::move(id);
  record.executablePath = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Foo\\Foo.exe";
  record.startedAt = start;
  record.endedAt = start + seconds(100);
  record.exitCode = exit;
  return record;
}

TEST(UnityShutdownEvidence, CompletedShutdownWalk) {
  struct Case {
    const char* label;
    std::string text;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"device then shutdown", kUnityDevice + "x\nCodeReloadManager destroyed\n", true},
      {"crash between", kUnityDevice + "Crash!!!\n[Physics::Module] Cleanup current backend\n", false},
      {"crash only after", kUnityDevice + "Input System module state changed to: Shutdown\nCrash!!!\n", true},
      {"shutdown before the device line", "CodeReloadManager destroyed\n" + kUnityDevice, false},
      {"device line last", "x\n" + kUnityDevice, false},
      {"no device line", "Version: 2021.3.1f1\nCodeReloadManager destroyed\n", false},
      {"other line breaks", "Version: Direct3D 11.0\xE2\x80\xA8z\rCodeReloadManager destroyed", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Shutdown::completedShutdown(c.text), c.expected) << c.label;
}

TEST(UnityShutdownEvidence, LogFactsCountDataFoldersAndTheAgreedAPI) {
  const auto facts = UnityPlayerLog::scan(kUnityDataLine + "Mono path[0] = 'C:/Program Files (x86)/Steam/steamapps/common/Foo/Foo_Data/Managed'\n" +
                                          "Forcing GfxDevice: Direct3D 12\n" + kUnityDevice);
  EXPECT_EQ(facts.dataDirectories, (std::set<std::string>{"c:/program files (x86)/steam/steamapps/common/foo/foo_data"}));
  EXPECT_TRUE(facts.namesOnly("c:/program files (x86)/steam/steamapps/common/foo/foo_data"));
  ASSERT_TRUE(facts.preferred);
  EXPECT_EQ(facts.preferred->api, library::ObservedGraphicsAPI::direct3D11);
  const auto two = UnityPlayerLog::scan(kUnityDataLine + "Loading player data from C:/Games/Bar/Bar_Data/data.unity3d\n" +
                                        "Loading player data from C:/Games/Baz/Baz_Data/data.unity3d\n");
  EXPECT_FALSE(two.namesOnly("c:/program files (x86)/steam/steamapps/common/foo/foo_data"));
  EXPECT_FALSE(UnityPlayerLog::scan("Version: Direct3D 11.0\nVersion: Metal\n").preferred);
}

class UnityShutdownAttachTest : public ::testing::Test {
 protected:
  std::filesystem::path writeLog(const std::string& text, Date modified, const std::string& name = "Player.log",
                                 const std::string& product = "Foo") {
    const auto folder = driveC() / "users/steamuser/AppData/LocalLow/Maker" / product;
    std::filesystem::create_directories(folder);
    testing::writeFile(folder / name, text);
    setUnityModified(folder / name, modified);
    return folder / name;
  }
  std::filesystem::path driveC() const { return dir_ / "drive_c"; }
  testing::TempDir dir_;
};

TEST_F(UnityShutdownAttachTest, TheOwnLogDecidesACrashedRun) {
  const auto run = unityRecord("a", kUnityT0);
  writeLog(kUnityDataLine + kUnityDevice + "CodeReloadManager destroyed\n", *run.endedAt + seconds(10));
  auto out = Shutdown::attach({run}, driveC(), *run.endedAt + seconds(20));
  EXPECT_EQ(out[0].unityShutdownCompleted, true);

  // One second later than the allowance the log is not the run's: undecided, then false.
  writeLog(kUnityDataLine + kUnityDevice + "CodeReloadManager destroyed\n", *run.endedAt + seconds(11));
  EXPECT_EQ(Shutdown::attach({run}, driveC(), *run.endedAt + seconds(30))[0].unityShutdownCompleted, std::nullopt);
  EXPECT_EQ(Shutdown::attach({run}, driveC(), *run.endedAt + seconds(601))[0].unityShutdownCompleted, false);
}

TEST_F(UnityShutdownAttachTest, RecordsThatAreNeverExamined) {
  writeLog(kUnityDataLine + kUnityDevice + "CodeReloadManager destroyed\n", kUnityT0 + seconds(100));
  for (const std::optional<std::int32_t> exit : {std::optional<std::int32_t>(0), std::optional<std::int32_t>(-1),
                                                 std::optional<std::int32_t>(1), std::optional<std::int32_t>()}) {
    const auto run = unityRecord("a", kUnityT0, exit);
    EXPECT_EQ(Shutdown::attach({run}, driveC(), kUnityT0 + seconds(5000))[0], run);
  }
  auto outside = unityRecord("a", kUnityT0);
  outside.executablePath = "C:\\Games\\Foo\\Foo.exe";
  EXPECT_EQ(Shutdown::attach({outside}, driveC(), kUnityT0 + seconds(5000))[0], outside);
  // A relative executable path has no canonical form: false at once.
  auto relative = unityRecord("a", kUnityT0);
  relative.executablePath = "Games\\steamapps\\common\\Foo\\Foo.exe";
  EXPECT_EQ(Shutdown::attach({relative}, driveC(), kUnityT0 + seconds(110))[0].unityShutdownCompleted, false);
}

TEST_F(UnityShutdownAttachTest, MarksOnlyTheRunsItDecidesAndKeepsTheRestAsTheyWere) {
  const auto run = unityRecord("a", kUnityT0);
  writeLog(kUnityDataLine + kUnityDevice + "CodeReloadManager destroyed\n", *run.endedAt + seconds(10));
  auto outside = unityRecord("outside", kUnityT0);
  outside.executablePath = "C:\\Games\\Foo\\Foo.exe";
  outside.gameName = "Foo";
  outside.runtimeVersion = "9.0";
  outside.durationSeconds = 100;
  outside.failFastAfterWindowTeardown = false;
  auto clean = unityRecord("clean", kUnityT0 + seconds(1000), 0);
  clean.metalFX = true;
  const auto out = Shutdown::attach({outside, run, clean}, driveC(), *run.endedAt + seconds(20));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], outside);
  EXPECT_EQ(out[2], clean);
  auto marked = run;
  marked.unityShutdownCompleted = true;
  EXPECT_EQ(out[1], marked);
}

TEST_F(UnityShutdownAttachTest, OverlappingRunsOfOneExecutableHaveNoOwnLog) {
  const auto first = unityRecord("a", kUnityT0);
  const auto second = unityRecord("b", kUnityT0 + seconds(50));
  writeLog(kUnityDataLine + kUnityDevice + "CodeReloadManager destroyed\n", kUnityT0 + seconds(100));
  const auto out = Shutdown::attach({first, second}, driveC(), kUnityT0 + seconds(120));
  EXPECT_EQ(out[0].unityShutdownCompleted, std::nullopt);
  EXPECT_EQ(out[1].unityShutdownCompleted, std::nullopt);
  const auto late = Shutdown::attach({first, second}, driveC(), kUnityT0 + seconds(800));
  EXPECT_EQ(late[0].unityShutdownCompleted, false);
  EXPECT_EQ(late[1].unityShutdownCompleted, false);
}

TEST_F(UnityShutdownAttachTest, ALargeLogIsWalkedWholeLineByLine) {
  // The crash and a second game's data folder sit in the middle of a log far larger
  // than any head or tail a reader might keep; both still count.
  const auto run = unityRecord("a", kUnityT0);
  std::string middle;
  const std::string filler(1023, 'x');
  std::string text = kUnityDataLine + kUnityDevice;
  for (int i = 0; i < 24 * 1024; ++i) text += filler + "\n";
  text += "Crash!!!\n";
  for (int i = 0; i < 24 * 1024; ++i) text += filler + "\n";
  text += "CodeReloadManager destroyed\n";
  writeLog(text, *run.endedAt);
  EXPECT_EQ(Shutdown::attach({run}, driveC(), *run.endedAt + seconds(1))[0].unityShutdownCompleted, false);

  text.replace(text.find("Crash!!!"), 8, "Loading player data from C:/Games/Other/Other_Data/x");
  writeLog(text, *run.endedAt);
  EXPECT_EQ(Shutdown::attach({run}, driveC(), *run.endedAt + seconds(1))[0].unityShutdownCompleted, std::nullopt);
}

TEST_F(UnityShutdownAttachTest, AFifoNamedLikeAPlayerLogIsNotRead) {
  const auto run = unityRecord("a", kUnityT0);
  const auto folder = driveC() / "users/steamuser/AppData/LocalLow/Maker/Foo";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::mkfifo((folder / "Player.log").c_str(), 0600), 0);
  setUnityModified(folder / "Player.log", *run.endedAt);
  // Opening it for a blocking read would wait for a writer for ever.
  EXPECT_EQ(Shutdown::attach({run}, driveC(), *run.endedAt + seconds(1))[0].unityShutdownCompleted, std::nullopt);
  EXPECT_EQ(UnityPlayerLog::scanFile(folder / "Player.log"), std::nullopt);
}

TEST_F(UnityShutdownAttachTest, PlayerLogsListsTheNamesPerProduct) {
  writeLog("a", kUnityT0, "Player.log", "Foo");
  writeLog("b", kUnityT0, "Player-prev.log", "Foo");
  writeLog("c", kUnityT0, "output_log.txt", "Bar");
  writeLog("d", kUnityT0, "Player.log", ".hidden");
  const auto logs = Shutdown::playerLogs(driveC(), {"Player.log", "Player-prev.log"});
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].url.filename(), "Player.log");
  EXPECT_EQ(logs[1].url.filename(), "Player-prev.log");
  EXPECT_EQ(logs[0].modified, kUnityT0);
  EXPECT_TRUE(Shutdown::playerLogs(dir_ / "missing", {"Player.log"}).empty());
}

}  // namespace
}  // namespace kelmar::evidence
