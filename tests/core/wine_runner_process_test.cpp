/*
 * Starts real child processes through runProcess, mostly small shell scripts, and checks what
 * comes back: an exit status or signal number, the text in the log, or an exception for a
 * time-out, a cancellation or a failed launch. The test opens the log descriptor before a run and
 * closes it afterwards. Tables also check the functions that read a status and an output to decide
 * whether the command got to run, and later scripts count their own starts to show the second run
 * that follows from them. Durations are checked by lower bounds, so a slow machine doesn't fail
 * those checks.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "async/Cancellation.h"
#include "async/TaskThreads.h"
#include "core/WineError.h"
#include "core/WineRunner.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace kelmar::core;
using kelmar::testing::TempDir;
using Clock = std::chrono::steady_clock;

namespace {
// The child gets just these variables, and the scripts need PATH to find sleep, touch and wc.
const WineRunner::Environment kEnv{{"PATH", "/usr/bin:/bin"}};

// The stop token comes last and by default can't be stopped, so a plain call has no log, no limit
// and no cancellation.
int32_t sh(const std::string& script, std::optional<int> fd = std::nullopt, std::optional<double> timeout = std::nullopt,
           std::stop_token stop = {}) {
  return WineRunner::runProcess("/bin/sh", {"-c", script}, kEnv, fd, timeout, stop);
}

// Close-on-exec keeps this descriptor itself out of the child, which should reach the log through
// its output streams.
int openLog(const fs::path& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }
}  // namespace

TEST(RunProcess, ReturnsExitCodesAndSignals) {
  EXPECT_EQ(sh("exit 0"), 0);
  EXPECT_EQ(sh("exit 3"), 3);
  // A signal comes back as its bare number, 15 or 9, not as the 128 + n that a shell reports.
  EXPECT_EQ(sh("kill -TERM $$"), 15);
  EXPECT_EQ(sh("kill -KILL $$"), 9);
}

TEST(RunProcess, PassesExactlyTheGivenEnvironment) {
  TempDir dir;
  int fd = openLog(dir / "out.log");
  ::setenv("KELMAR_SHOULD_NOT_LEAK", "1", 1);
  // Run without arguments, env prints its whole environment, so the single line in the log proves
  // that the variable set just above stayed behind.
  EXPECT_EQ(WineRunner::runProcess("/usr/bin/env", {}, {{"ONLY", "this"}}, fd), 0);
  ::close(fd);
  EXPECT_EQ(kelmar::testing::readFile(dir / "out.log"), "ONLY=this\n");
}

TEST(RunProcess, BothStreamsGoToTheLogAfterTheHeaderInArrivalOrder) {
  TempDir dir;
  int fd = openLog(dir / "run.log");
  // The header goes through the same descriptor as the child's output, so it must be written
  // before the run to stand first.
  WineRunner::writeLogHeader("steam", {"echo"}, "/w/bin/wine", {{"WINEPREFIX", "/b"}}, std::nullopt, fd);
  EXPECT_EQ(sh("echo out1; echo err1 >&2; echo out2", fd), 0);
  ::close(fd);
  EXPECT_EQ(kelmar::testing::readFile(dir / "run.log"),
            "# Kelmar Wine invocation\nbottle=steam\nwine=/w/bin/wine\nprogram=echo\nargv=echo\nWINEPREFIX=/b\n"
            "out1\nerr1\nout2\n");
}

TEST(RunProcess, WithoutLogHandleOutputIsDiscardedAndNoDescriptorLeaks) {
  auto openFds = [] {
    int n = 0;
    // The listing itself holds a descriptor open and counts it. That happens in both calls, so it
    // cancels out in the comparison.
    for (auto& e : fs::directory_iterator("/proc/self/fd")) (void)e, ++n;
    return n;
  };
  const int before = openFds();
  // Five runs make a leak of one descriptor per run plain in the count.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(sh("echo discarded; echo discarded >&2"), 0);
  EXPECT_EQ(openFds(), before);
}

// A child ended by its limit has given no answer, whether it obeys SIGTERM, exits on
// it with a status of its own or needs SIGKILL: the run is a time-out.
TEST(RunProcess, ChildEndedByItsLimitIsATimeOut) {
  struct Case {
    const char* name;
    const char* script;
    double atLeast;  // seconds until the call returns
  };
  const Case cases[] = {
      {"obeys SIGTERM", "sleep 30", 0.5},
      {"exits with its own status on SIGTERM", "trap 'exit 7' TERM; while :; do sleep 0.05; done", 0.5},
      {"ignores SIGTERM", "trap '' TERM; while :; do sleep 0.1; done", 1.5},  // SIGKILL a second later
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = Clock::now();
    try {
      sh(c.script, std::nullopt, 0.5);
      ADD_FAILURE() << "returned a status";
    } catch (const WineError& error) {
      // The step is named by the program's file name and its arguments: "/bin/sh" appears as "sh".
      EXPECT_EQ(error, WineError::timedOut("sh -c " + std::string(c.script), 0.5));
      EXPECT_EQ(error.description(), "A Wine step did not finish within 1 seconds.");
    }
    // The stubborn child needs at least 1.5 seconds: the limit of 0.5, then one more second before
    // SIGKILL.
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), c.atLeast);
  }
}

TEST(RunProcess, NoTimeLimitForZeroOrNegativeAndEarlyExitWins) {
  // Taken literally, a limit of 0 or -1 would end these scripts before their 0.3 seconds are over
  // and no status of 4 or 5 could come back.
  EXPECT_EQ(sh("sleep 0.3; exit 4", std::nullopt, 0.0), 4);
  EXPECT_EQ(sh("sleep 0.3; exit 5", std::nullopt, -1.0), 5);
  EXPECT_EQ(sh("sleep 0.2; exit 3", std::nullopt, 10.0), 3);
}

TEST(RunProcess, CancellingSendsTermAndReturnsTheChildStatus) {
  std::stop_source source;
  // runProcess blocks until the child ends, so it runs on another thread while this one requests
  // the stop.
  auto result = std::async(std::launch::async, [&] { return sh("sleep 30", std::nullopt, std::nullopt, source.get_token()); });
  // The pause gives the child time to start; a stop that came earlier would throw instead of
  // returning a status.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  source.request_stop();
  // Unlike a time-out, a cancelled run returns normally, here with the number of SIGTERM.
  EXPECT_EQ(result.get(), 15);
}

// The second's wait before the kill runs on a task thread, which the application's
// teardown waits for: a thread of its own, left to itself, could wake after the
// process's statics are gone.
TEST(RunProcess, CancellingAChildThatIgnoresTermKillsItASecondLater) {
  std::stop_source source;
  const auto start = Clock::now();
  // An earlier case's delayed kill ends within its second.
  for (int i = 0; i < 300 && kelmar::async::TaskThreads::running() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The count is taken after the wait above, so that a thread left from an earlier case can't end
  // in the middle and spoil the comparison.
  const std::size_t before = kelmar::async::TaskThreads::running();
  auto result = std::async(std::launch::async, [&] {
    return sh("trap '' TERM; while :; do sleep 0.1; done", std::nullopt, std::nullopt, source.get_token());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  source.request_stop();
  // Read straight after the request, while the second before the kill is still running; the thread
  // must already be counted when request_stop returns.
  EXPECT_EQ(kelmar::async::TaskThreads::running(), before + 1) << "the delayed kill is not a task thread";
  EXPECT_EQ(result.get(), 9);
  // The pause of 0.3 seconds and the second before the kill make about 1.3; the bound leaves a
  // little room.
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), 1.2);
  // The task thread ends with the kill it sent.
  for (int i = 0; i < 200 && kelmar::async::TaskThreads::running() != before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(kelmar::async::TaskThreads::running(), before);
}

TEST(RunProcess, AlreadyCancelledStartsNothing) {
  TempDir dir;
  std::stop_source source;
  source.request_stop();
  // The marker file tells a run that didn't start from one that started and was stopped: it must
  // not exist afterwards.
  EXPECT_THROW(sh("touch '" + (dir / "ran").string() + "'", std::nullopt, std::nullopt, source.get_token()),
               kelmar::CancellationError);
  EXPECT_FALSE(fs::exists(dir / "ran"));
}

// A stop that lands while the run is being prepared, after any earlier look at the
// token, is a cancellation like one that came before the call, not a failed start.
TEST(RunProcess, StopRequestedRightBeforeTheStartIsACancellation) {
  TempDir dir;
  std::stop_source source;
  // The hook requests the stop from inside the call, so the token is still clear when the call
  // begins.
  WineRunner::ScopedBeforeStart hook([&] { source.request_stop(); });
  EXPECT_THROW(sh("touch '" + (dir / "ran").string() + "'", std::nullopt, std::nullopt, source.get_token()),
               kelmar::CancellationError);
  EXPECT_FALSE(fs::exists(dir / "ran"));
}

TEST(RunProcess, TellsALostServerFromTheProgramsOwnFailure) {
  const std::string reset = "wine client error:0: recvmsg: Connection reset by peer\n";
  const struct {
    const char* name;
    int32_t status;
    std::string output;
    bool lost;
  } cases[] = {
      {"the client's one line", 1, reset, true},
      {"another thread, another language", 1,
       "wine client error:2a: recvmsg: Connexion r\xc3\xa9initialis\xc3\xa9" "e par le correspondant\n", true},
      {"another status", 2, reset, false},
      {"a status of 0", 0, reset, false},
      {"the program wrote before", 1, "starting\n" + reset, false},
      {"the program wrote after", 1, reset + "more\n", false},
      {"no line end", 1, reset.substr(0, reset.size() - 1), false},
      {"no reason", 1, "wine client error:0: recvmsg: \n", false},
      {"no thread", 1, "wine client error:: recvmsg: Connection reset by peer\n", false},
      {"another step", 1, "wine client error:0: sendmsg: Connection reset by peer\n", false},
      {"nothing written", 1, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WineRunner::serverLeftBeforeAnswering(c.status, c.output), c.lost);
  }
}

TEST(RunProcess, TellsAnUnmappedSharedPageFromTheProgramsOwnFailure) {
  const std::string unmapped = "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018\n";
  const struct {
    const char* name;
    int32_t status;
    std::string output;
    bool unmapped;
  } cases[] = {
      {"Wine's one line", 1, unmapped, true},
      {"with the thread's id", 1, "0024:" + unmapped, true},
      {"with the process's and the thread's ids", 1, "0020:0024:" + unmapped, true},
      {"another status code", 1, "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: 1\n",
       true},
      {"another status", 0, unmapped, false},
      {"the program wrote before", 1, "starting\n" + unmapped, false},
      {"the program wrote after", 1, unmapped + "more\n", false},
      {"no line end", 1, unmapped.substr(0, unmapped.size() - 1), false},
      {"no status code", 1, "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: \n", false},
      {"another channel", 1, "err:module:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018\n",
       false},
      {"another message", 1, "err:virtual:virtual_alloc_first_teb wine: failed to map the TEB: c0000018\n", false},
      {"no function", 1, "err:virtual: wine: failed to map the shared user data: c0000018\n", false},
      {"an id without its colon", 1, "0024" + unmapped, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WineRunner::sharedDataNotMapped(c.status, c.output), c.unmapped);
    // The combined test must agree with the narrower one for these outputs; the line after the
    // loop shows that it also covers the lost server.
    EXPECT_EQ(WineRunner::failedBeforeTheCommandRan(c.status, c.output), c.unmapped);
  }
  EXPECT_TRUE(WineRunner::failedBeforeTheCommandRan(1, "wine client error:0: recvmsg: Connection reset by peer\n"));
}

// A run that fails only as a Wine client that lost its server runs once more; any other
// failure, and a second one, are returned as they came.
TEST(RunProcess, RunsOnceMoreOnlyWhenTheServerWasLostBeforeAnything) {
  const std::string line = "wine client error:0: recvmsg: Connection reset by peer";
  const std::string note = "# the Wine server ended before it answered; the command runs once more\n";
  const std::string unmapped = "0024:err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018";
  const std::string unmappedNote = "# Wine could not map the data it shares with its server; the command runs once more\n";
  // Each start appends to "starts"; the first `lost` starts fail with `failure`.
  const auto script = [&](const fs::path& dir, int lost, const std::string& otherwise, const std::string& failure) {
    const std::string starts = "'" + (dir / "starts").string() + "'";
    return "echo x >> " + starts + "; if [ $(wc -l < " + starts + ") -le " + std::to_string(lost) + " ]; then echo '" +
           failure + "' >&2; exit 1; fi; " + otherwise;
  };
  // Both limits of the rule are here: after two losses the second status is returned although it
  // would qualify again, and a silent exit 1 in the second run is passed on as the program's own.
  const struct {
    const char* name;
    int lost;
    std::string otherwise;
    int32_t status;
    int starts;
    std::string log;
    // Rows that name no failure text of their own use the lost-server line.
    std::string failure = "wine client error:0: recvmsg: Connection reset by peer";
  } cases[] = {
      {"lost once", 1, "echo ran; exit 5", 5, 2, line + "\n" + note + "ran\n"},
      {"lost twice", 2, "exit 5", 1, 2, line + "\n" + note + line + "\n"},
      {"the program's own failure", 0, "echo 'it failed' >&2; exit 1", 1, 1, "it failed\n"},
      {"the line and more", 0, "echo '" + line + "'; echo more; exit 1", 1, 1, line + "\nmore\n"},
      {"unmapped once", 1, "echo ran; exit 5", 5, 2, unmapped + "\n" + unmappedNote + "ran\n", unmapped},
      {"unmapped, then the program's own silent failure", 1, "exit 1", 1, 2, unmapped + "\n" + unmappedNote, unmapped},
      {"unmapped twice", 2, "exit 5", 1, 2, unmapped + "\n" + unmappedNote + unmapped + "\n", unmapped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Opened as openRunLog opens a run's log: for reading too.
    const int fd = ::open((dir / "run.log").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sh(script(dir.path(), c.lost, c.otherwise, c.failure), fd), c.status);
    ::close(fd);
    // Each start adds "x" and a line end, two bytes, so the file's size gives the number of
    // starts.
    EXPECT_EQ(kelmar::testing::readFile(dir / "starts").size(), 2u * c.starts);
    // The failed attempt's output stays in the log, followed by the note and then the second run's
    // output.
    EXPECT_EQ(kelmar::testing::readFile(dir / "run.log"), c.log);
  }
}

namespace {

// The first bytes of an ELF executable header: class, byte order, machine.
std::string elfHeader(unsigned char elfClass, uint16_t machine) {
  std::string bytes(64, '\0');
  bytes.replace(0, 4, "\x7f" "ELF");
  bytes[4] = static_cast<char>(elfClass);
  bytes[5] = 1;  // little-endian
  bytes[6] = 1;
  bytes[16] = 2;  // ET_EXEC
  bytes[18] = static_cast<char>(machine & 0xFF);
  bytes[19] = static_cast<char>(machine >> 8);
  return bytes;
}

// A thin Mach-O header for `cpu`.
std::string machOHeader(uint32_t cpu) {
  std::string bytes("\xCF\xFA\xED\xFE", 4);
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(cpu >> (8 * i)));
  return bytes + std::string(64, '\0');
}

}  // namespace

// Only a program built for a processor this machine does not run means "bad CPU
// type" (Rosetta missing); every other file the kernel refuses is a plain failure.
TEST(RunProcess, ProgramThatCannotStartIsALaunchFailure) {
  TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // absent: no file
    bool executable;
    WineError::Case expected;
    const char* text;  // in the description of a processFailedToStart
  };
  // The rows take the host to be x86-64: a broken file for that processor is a plain failure,
  // while the same kind of header for arm64 or i386 means the wrong processor. The last row has a
  // valid script whose interpreter is the arm64 file, so the check has to follow the "#!" line.
  const Case cases[] = {
      {"missing", std::nullopt, true, WineError::Case::processFailedToStart, "No such file or directory"},
      {"not-executable", "#!/bin/sh\nexit 0\n", false, WineError::Case::processFailedToStart, "Permission denied"},
      {"damaged", "\x01\x02 not a program at all \x03", true, WineError::Case::processFailedToStart, "Exec format error"},
      {"truncated-own-elf", elfHeader(2, 62), true, WineError::Case::processFailedToStart, "Exec format error"},
      {"own-macho", machOHeader(0x01000007), true, WineError::Case::processFailedToStart, "Exec format error"},
      {"arm64-elf", elfHeader(2, 183), true, WineError::Case::rosettaMissing, ""},
      {"i386-elf", elfHeader(1, 3), true, WineError::Case::rosettaMissing, ""},
      {"arm64-macho", machOHeader(0x0100000C), true, WineError::Case::rosettaMissing, ""},
      {"script-for-arm64", "#!" + (dir / "arm64-elf").string() + " -x\n", true, WineError::Case::rosettaMissing, ""},
  };
  // The files are all written before the first launch, because the script row refers to another
  // row's file by its path.
  for (const auto& c : cases) {
    if (!c.bytes) continue;
    kelmar::testing::writeFile(dir / c.name, *c.bytes);
    // Without the execute bit the start is refused for lack of permission, whatever the content
    // is.
    fs::permissions(dir / c.name, c.executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      WineRunner::runProcess(dir / c.name, {}, kEnv);
      ADD_FAILURE() << "expected a launch failure";
    } catch (const WineError& e) {
      EXPECT_EQ(e.kase(), c.expected) << e.description();
      // The missing-Rosetta case has a fixed text of its own, so the system's reason is looked for
      // just in the general failure.
      if (c.expected == WineError::Case::processFailedToStart) {
        EXPECT_EQ(e.description().rfind("Failed to start wine process: ", 0), 0u) << e.description();
        EXPECT_NE(e.description().find(c.text), std::string::npos) << e.description();
      }
    }
  }
}
