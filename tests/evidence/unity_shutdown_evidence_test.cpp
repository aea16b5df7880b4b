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

// Every time here is this instant plus whole seconds, which setUnityModified can store without
// loss.
const Date kUnityT0 = Date(seconds(1'704'164'645));
// Names the data folder beside the executable that unityRecord uses. That match is what ties a log
// to a run in the attach tests.
const std::string kUnityDataLine = "Loading player data from C:/Program Files (x86)/Steam/steamapps/common/Foo/Foo_Data/data.unity3d\n";
const std::string kUnityDevice = "    Version:  Direct3D 11.0 [level 11.1]\n";

// Must be called after the file is written, since writing sets a new modification time. A failed
// ASSERT leaves only this helper; the calling test runs on.
void setUnityModified(const std::filesystem::path& url, Date when) {
  const auto s = std::chrono::duration_cast<seconds>(when.time_since_epoch()).count();
  const timeval times[2] = {{s, 0}, {s, 0}};
  ASSERT_EQ(::utimes(url.c_str(), times), 0);
}

// The run lasts 100 seconds from its start. The default exit code is one that attach examines,
// unlike 0, -1, 1 or no code at all.
Record unityRecord(std::string id, Date start, std::optional<std::int32_t> exit = -1073741819) {
  Record record;
  record.id = std::move(id);
  record.executablePath = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Foo\\Foo.exe";
  record.startedAt = start;
  record.endedAt = start + seconds(100);
  record.exitCode = exit;
  return record;
}

// The walk starts at the device line and needs a shutdown line after it. A crash line between the
// two spoils the result, while a crash after the shutdown line no longer matters. The last case
// also ends without a line break, so the final line must still be examined.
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
  // Two different lines name the same Foo_Data folder, which is stored once, in lower case and
  // without the rest of the path. The forced Direct3D 12 gives way to the 11.0 of the version
  // line.
  const auto facts = UnityPlayerLog::scan(kUnityDataLine + "Mono path[0] = 'C:/Program Files (x86)/Steam/steamapps/common/Foo/Foo_Data/Managed'\n" +
                                          "Forcing GfxDevice: Direct3D 12\n" + kUnityDevice);
  EXPECT_EQ(facts.dataDirectories, (std::set<std::string>{"c:/program files (x86)/steam/steamapps/common/foo/foo_data"}));
  EXPECT_TRUE(facts.namesOnly("c:/program files (x86)/steam/steamapps/common/foo/foo_data"));
  ASSERT_TRUE(facts.preferred);
  EXPECT_EQ(facts.preferred->api, library::ObservedGraphicsAPI::direct3D11);
  const auto two = UnityPlayerLog::scan(kUnityDataLine + "Loading player data from C:/Games/Bar/Bar_Data/data.unity3d\n" +
                                        "Loading player data from C:/Games/Baz/Baz_Data/data.unity3d\n");
  EXPECT_FALSE(two.namesOnly("c:/program files (x86)/steam/steamapps/common/foo/foo_data"));
  // Two version lines that disagree leave no preferred API.
  EXPECT_FALSE(UnityPlayerLog::scan("Version: Direct3D 11.0\nVersion: Metal\n").preferred);
}

// What a log's lines say depends on where its lines break and where a long one is cut.
// Each text is read whole, and from files with the reader's block boundary moved across
// its tricky bytes (a break sequence split between two blocks, a long line's cut); every
// reading gives the whole text's facts, which name the folders the lines as cut name.
TEST(UnityPlayerLog, LinesBreakAndAreCutWhereverTheBlocksEnd) {
  // Has to equal the reader's own block size. With another value the boundaries would miss the
  // chosen bytes, and the file comparisons would pass without testing a split.
  constexpr std::size_t kBlock = 256 * 1024;  // what the reader reads at a time
  constexpr std::size_t kLimit = UnityPlayerLog::kLineLimit;
  // 30 bytes long, a length that the long-line sizes below subtract.
  const std::string prefix = "Loading player data from C:/G/";
  const auto named = [&](const std::string& folder) { return prefix + folder + "/x"; };
  const auto folder = [](const std::string& name) { return "c:/g/" + name; };
  // A path line of exactly `length` bytes ending in the folder "A_Data".
  const auto longLine = [&](std::size_t length, const std::string& end = "/A_Data") {
    return prefix + std::string(length - prefix.size() - end.size(), 'y') + end;
  };
  // The folder named by a path line that is cut exactly after "/A_Data": the end of the cut line
  // closes the name just as a slash would. The 7 is the length of that ending.
  const std::string longFolder = folder(std::string(kLimit - prefix.size() - 7, 'y') + "/a_data");
  const std::string device = "Version: Direct3D 11.0\n";
  // U+FFFD in UTF-8, which stands in a folder name where the log had invalid bytes.
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    std::string label;
    std::string text;
    std::size_t at;  // the first of the bytes the block boundary is moved across
    std::set<std::string> folders;
    bool more = false;
    bool shutdown = false;
  };
  std::vector<Case> cases;
  const auto add = [&](std::string label, std::string text, std::string mark, std::set<std::string> folders,
                       bool more = false, bool shutdown = false) {
    // The first occurrence of the mark is used, so a mark must not appear earlier in its text. The
    // position is taken before the text is moved from.
    const std::size_t at = text.find(mark);
    ASSERT_NE(at, std::string::npos) << label;
    cases.push_back({std::move(label), std::move(text), at, std::move(folders), more, shutdown});
  };
  const std::set<std::string> ab = {folder("a_data"), folder("b_data")};
  add("CR LF", named("A_Data") + "\r\n" + named("B_Data") + "\n", "\r\n", ab);
  add("lone CR", named("A_Data") + "\r" + named("B_Data"), "\r", ab);
  add("LF", named("A_Data") + "\n" + named("B_Data"), "\n", ab);
  add("VT", named("A_Data") + "\v" + named("B_Data"), "\v", ab);
  add("FF", named("A_Data") + "\f" + named("B_Data"), "\f", ab);
  add("NEL", named("A_Data") + "\xC2\x85" + named("B_Data"), "\xC2\x85", ab);
  add("LS", named("A_Data") + "\xE2\x80\xA8" + named("B_Data"), "\xE2\x80\xA8", ab);
  add("PS", named("A_Data") + "\xE2\x80\xA9" + named("B_Data"), "\xE2\x80\xA9", ab);
  add("empty lines between", "\n\r\n\v\f" + named("A_Data") + "\xC2\x85\xC2\x85\r\r\n" + named("B_Data") + "\n\n",
      "\xC2\x85\xC2\x85", ab);
  // Only the first two folders are kept; the third just sets the flag that there were more.
  add("three folders", named("A_Data") + "\r\n" + named("B_Data") + "\xE2\x80\xA9" + named("C_Data"), "\xE2\x80\xA9",
      ab, true);
  // Bytes that begin a break but do not make one stay in the line.
  add("C2 before a letter", prefix + "A\xC2x_Data/x\n" + named("B_Data"), "\xC2",
      {folder("a" + replacement + "x_data"), folder("b_data")});
  // The first C2 stays in the line as a stray byte, and the second must still be able to start the
  // break. The folder name is unharmed because the slash before it has already ended it.
  add("C2 before NEL", named("A_Data") + "\xC2\xC2\x85" + named("B_Data"), "\xC2\xC2", ab);
  add("C2 before LS", named("A_Data") + "\xC2\xE2\x80\xA8" + named("B_Data"), "\xC2\xE2", ab);
  // The first line ends before any "_Data", so it names no folder. The CR must still break the
  // line after the unfinished sequence, or B_Data would not be found under its own path.
  add("C2 before CR", prefix + "A\xC2\r" + named("B_Data"), "\xC2", {folder("b_data")});
  // C2 A0 is a valid character that shares its first byte with NEL, so it is kept as it is and not
  // replaced.
  add("no-break space", prefix + "A\xC2\xA0_Data/x", "\xC2", {folder("a\xC2\xA0_data")});
  add("E2 before a letter", prefix + "A\xE2x_Data/x", "\xE2", {folder("a" + replacement + "x_data")});
  // The two bytes of the unfinished sequence become one replacement character, not two.
  add("E2 80 before a letter", prefix + "A\xE2\x80x_Data/x", "\xE2", {folder("a" + replacement + "x_data")});
  add("E2 80 before LS", named("A_Data") + "\xE2\x80\xE2\x80\xA8" + named("B_Data"), "\xE2\x80\xE2", ab);
  add("E2 before PS", named("A_Data") + "\xE2\xE2\x80\xA9" + named("B_Data"), "\xE2\xE2", ab);
  add("E2 80 before NEL", named("A_Data") + "\xE2\x80\xC2\x85" + named("B_Data"), "\xE2\x80\xC2", ab);
  add("E2 80 before LF", prefix + "A\xE2\x80\n" + named("B_Data"), "\xE2", {folder("b_data")});
  // E2 80 80 differs from LS and PS in its last byte only, so the reader cannot decide before it
  // has seen all three.
  add("en quad", prefix + "A\xE2\x80\x80_Data/x", "\xE2", {folder("a\xE2\x80\x80_data")});
  // A sequence the input ends in the middle of ends the last line as bytes.
  add("C2 at the end", device + "CodeReloadManager destroyed\xC2", "\xC2", {}, false, true);
  add("E2 80 at the end", named("A_Data") + "\xE2\x80", "\xE2", {folder("a_data")});
  // A long line is examined by its first kLimit bytes; its break still ends it.
  add("cut inside a run", longLine(kLimit) + "x/B_Data\r\n" + named("C_Data"), "x/B_Data",
      {longFolder, folder("c_data")});
  add("cut at a break", longLine(kLimit) + "\xC2\x85" + named("B_Data"), "\xC2\x85", {longFolder, folder("b_data")});
  // The first byte of NEL is byte kLimit of the line and the second lies past it, yet the pair
  // must still act as a break. The folder has one filler byte fewer than longFolder.
  add("NEL across the limit", longLine(kLimit - 1) + "\xC2\x85" + named("B_Data"), "\xC2\x85",
      {folder(std::string(kLimit - 1 - prefix.size() - 7, 'y') + "/a_data"), folder("b_data")});
  // The cut removes the last 100 bytes, and "/A_Data" with them, so the first line names no folder
  // at all.
  add("PS past the limit", longLine(kLimit + 100) + "\xE2\x80\xA9" + named("B_Data"), "\xE2\x80\xA9",
      {folder("b_data")});
  // The stray C2 takes the last byte that is examined, so "Crash!!!" falls outside and the
  // shutdown on the next line counts as completed.
  add("C2 at the limit", device + longLine(kLimit - 1, "/A_Data/") + "\xC2" + "Crash!!!\nCodeReloadManager destroyed",
      "\xC2", {folder(std::string(kLimit - 1 - prefix.size() - 8, 'y') + "/a_data")}, false, true);
  // The crash text starts right after the kLimit filler bytes, so the walk never sees it.
  add("crash past the limit", device + std::string(kLimit, 'x') + "Crash!!!\nCodeReloadManager destroyed", "Crash",
      {}, false, true);

  kelmar::testing::TempDir dir;
  int files = 0;
  for (const auto& c : cases) {
    const auto whole = UnityPlayerLog::scan(c.text);
    EXPECT_EQ(whole.dataDirectories, c.folders) << c.label;
    EXPECT_EQ(whole.moreDataDirectories, c.more) << c.label;
    EXPECT_EQ(whole.completedShutdown, c.shutdown) << c.label;
    // Four positions are enough to put the boundary before, inside and after a break of two or
    // three bytes.
    for (std::size_t k = 0; k < 4; ++k) {
      // A line in front puts the boundary before the case's (k)th byte from `at`.
      const std::size_t padding = (kBlock - (c.at + k) % kBlock) % kBlock;
      // The newline is part of the padding, hence padding - 1 filler bytes. Zero is handled apart
      // because the subtraction would wrap. The filler is a line of its own and adds no facts.
      const std::string text = (padding ? std::string(padding - 1, 'p') + "\n" : std::string()) + c.text;
      // Files stay until the end: a new one never takes a read one's identity.
      const auto url = dir.path() / ("log" + std::to_string(files++));
      kelmar::testing::writeFile(url, text);
      // scanFile returns an optional, so a file that could not be read also fails this comparison.
      EXPECT_EQ(UnityPlayerLog::scanFile(url), whole) << c.label << ", boundary " << k << " bytes in";
    }
  }
}

// Builds a bottle's drive_c with player logs at chosen modification times. The tests pass attach
// the current time as an argument, so waiting periods are tested without sleeping.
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

// A log changed up to 10 seconds after the run's end still belongs to it. Without such a log the
// answer stays open at first, here 30 seconds after the end, and has become false by 601 seconds.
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

// The log fits the run, and 5000 seconds after the start any waiting is over, so a run that was
// examined would get a verdict. Comparing whole records shows that none was set.
TEST_F(UnityShutdownAttachTest, RecordsThatAreNeverExamined) {
  writeLog(kUnityDataLine + kUnityDevice + "CodeReloadManager destroyed\n", kUnityT0 + seconds(100));
  for (const std::optional<std::int32_t> exit : {std::optional<std::int32_t>(0), std::optional<std::int32_t>(-1),
                                                 std::optional<std::int32_t>(1), std::optional<std::int32_t>()}) {
    const auto run = unityRecord("a", kUnityT0, exit);
    EXPECT_EQ(Shutdown::attach({run}, driveC(), kUnityT0 + seconds(5000))[0], run);
  }
  // This path has no steamapps\common part, which leaves the record untouched. The relative path
  // below does have one, so that run is examined.
  auto outside = unityRecord("a", kUnityT0);
  outside.executablePath = "C:\\Games\\Foo\\Foo.exe";
  EXPECT_EQ(Shutdown::attach({outside}, driveC(), kUnityT0 + seconds(5000))[0], outside);
  // A relative executable path has no canonical form: false at once.
  auto relative = unityRecord("a", kUnityT0);
  relative.executablePath = "Games\\steamapps\\common\\Foo\\Foo.exe";
  // Only 10 seconds have passed since the run's end, when a missing log would still leave the
  // verdict open. The false therefore comes from the path alone.
  EXPECT_EQ(Shutdown::attach({relative}, driveC(), kUnityT0 + seconds(110))[0].unityShutdownCompleted, false);
}

// The outside record covers the same time span as the run but has another executable, so it does
// not cost the run its log. Its optional fields are filled in so that the comparison would notice
// one being lost. The results keep the order of the input.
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

// The runs cover seconds 0 to 100 and 50 to 150, so a log last changed at second 100 could belong
// to either. Neither gets it: both stay undecided at second 120 and are false at second 800, which
// is 700 and 650 seconds after their ends.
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
  // With its newline each filler line is 1024 bytes, so each of the two loops adds 24 MiB.
  const std::string filler(1023, 'x');
  std::string text = kUnityDataLine + kUnityDevice;
  for (int i = 0; i < 24 * 1024; ++i) text += filler + "\n";
  text += "Crash!!!\n";
  for (int i = 0; i < 24 * 1024; ++i) text += filler + "\n";
  text += "CodeReloadManager destroyed\n";
  writeLog(text, *run.endedAt);
  // The log is the run's own, so the crash in it gives false at once, one second after the end,
  // with no waiting.
  EXPECT_EQ(Shutdown::attach({run}, driveC(), *run.endedAt + seconds(1))[0].unityShutdownCompleted, false);

  // With the crash gone, the device and shutdown lines alone would give true. The second data
  // folder means the log no longer names only this run's folder, so it is not the run's own and
  // the verdict stays open.
  text.replace(text.find("Crash!!!"), 8, "Loading player data from C:/Games/Other/Other_Data/x");
  writeLog(text, *run.endedAt);
  EXPECT_EQ(Shutdown::attach({run}, driveC(), *run.endedAt + seconds(1))[0].unityShutdownCompleted, std::nullopt);
}

TEST_F(UnityShutdownAttachTest, AFifoNamedLikeAPlayerLogIsNotRead) {
  const auto run = unityRecord("a", kUnityT0);
  const auto folder = driveC() / "users/steamuser/AppData/LocalLow/Maker/Foo";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::mkfifo((folder / "Player.log").c_str(), 0600), 0);
  // The time fits the run exactly, so the pipe is passed over for what it is and not for its date.
  // Setting the time does not open the pipe.
  setUnityModified(folder / "Player.log", *run.endedAt);
  // Opening it for a blocking read would wait for a writer for ever.
  EXPECT_EQ(Shutdown::attach({run}, driveC(), *run.endedAt + seconds(1))[0].unityShutdownCompleted, std::nullopt);
  EXPECT_EQ(UnityPlayerLog::scanFile(folder / "Player.log"), std::nullopt);
}

// Bar's log is left out because its name was not asked for, and the fourth because its product
// folder starts with a dot.
TEST_F(UnityShutdownAttachTest, PlayerLogsListsTheNamesPerProduct) {
  writeLog("a", kUnityT0, "Player.log", "Foo");
  writeLog("b", kUnityT0, "Player-prev.log", "Foo");
  writeLog("c", kUnityT0, "output_log.txt", "Bar");
  writeLog("d", kUnityT0, "Player.log", ".hidden");
  const auto logs = Shutdown::playerLogs(driveC(), {"Player.log", "Player-prev.log"});
  ASSERT_EQ(logs.size(), 2u);
  // The logs come in the order of the names passed in. Sorted by bytes, Player-prev.log would come
  // first, since '-' is below '.'.
  EXPECT_EQ(logs[0].url.filename(), "Player.log");
  EXPECT_EQ(logs[1].url.filename(), "Player-prev.log");
  EXPECT_EQ(logs[0].modified, kUnityT0);
  // A drive that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(Shutdown::playerLogs(dir_ / "missing", {"Player.log"}).empty());
}

}  // namespace
}  // namespace kelmar::evidence
