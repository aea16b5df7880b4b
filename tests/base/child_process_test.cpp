// The one child-process helper, against real programs of this host: how the child is
// started and wired, how it ends, and that a signal never outlives the child.
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/ChildProcess.h"
#include "base/Error.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using kelmar::ChildProcess;
using kelmar::testing::TempDir;
using namespace std::chrono_literals;

namespace {

ChildProcess::Options shell(const std::string& script) {
  ChildProcess::Options options;
  options.executable = "/bin/sh";
  options.arguments = {"-c", script};
  options.standardOutput = ChildProcess::Stream::capture();
  options.standardError = ChildProcess::Stream::capture();
  return options;
}

bool processExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Outcomes of takeOverTheReapedId, as exit statuses of the process that runs it.
enum TakeOver : int { kSpared = 0, kSkipped = 10, kNoHeir = 11, kSignalSent = 12, kHeirKilled = 13, kBroken = 14 };

// Starts a process that gets exactly `id` (which must be free) and waits for a signal.
pid_t startWithId(pid_t id) {
  clone_args args{};
  args.exit_signal = SIGCHLD;
  args.set_tid = reinterpret_cast<uint64_t>(&id);
  args.set_tid_size = 1;
  const long pid = ::syscall(SYS_clone3, &args, sizeof args);
  if (pid == 0) {
    for (;;) ::pause();
  }
  return static_cast<pid_t>(pid);
}

// Runs as the first process of a new PID namespace, where it may hand out ids: a
// child is started and reaped, its id is given to a new process, and a signaller of
// the reaped child sends SIGKILL. Whether the new process received it tells the
// outcome: it gets SIGTERM afterwards, so it ends by SIGKILL only if that arrived.
int takeOverTheReapedId() {
  ChildProcess::Options options;
  options.executable = "/bin/sh";
  options.arguments = {"-c", "exit 0"};
  std::optional<ChildProcess> child;
  try {
    child.emplace(ChildProcess::start(options));
  } catch (...) {
    return kBroken;
  }
  const pid_t id = child->pid();
  const auto signaller = child->signaller();
  if (child->wait() != ChildProcess::Exit{false, 0}) return kBroken;
  const pid_t heir = startWithId(id);
  if (heir != id) return kNoHeir;
  const bool sent = signaller.send(SIGKILL) || child->send(SIGKILL);
  ::kill(heir, SIGTERM);
  int status = 0;
  if (::waitpid(heir, &status, 0) != heir || !WIFSIGNALED(status)) return kBroken;
  if (WTERMSIG(status) == SIGKILL) return kHeirKilled;
  return sent ? kSignalSent : kSpared;
}

// Forks a process that enters new user and PID namespaces and runs
// takeOverTheReapedId as their first process; its exit status, or kSkipped when the
// host allows no such namespaces.
int inNewPIDNamespace() {
  const pid_t outer = ::fork();
  if (outer == 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) ::_exit(kSkipped);
    const pid_t first = ::fork();
    if (first == 0) ::_exit(takeOverTheReapedId());
    int status = 0;
    if (first < 0 || ::waitpid(first, &status, 0) != first || !WIFEXITED(status)) ::_exit(kBroken);
    ::_exit(WEXITSTATUS(status));
  }
  int status = 0;
  if (outer < 0 || ::waitpid(outer, &status, 0) != outer || !WIFEXITED(status)) return kBroken;
  return WEXITSTATUS(status);
}

}  // namespace

TEST(ChildProcess, ReportsHowTheChildEndedAndWhatItPrinted) {
  struct Case {
    const char* script;
    ChildProcess::Exit exit;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"exit 0", {false, 0}, "", ""},
      {"echo out; echo err >&2; exit 3", {false, 3}, "out\n", "err\n"},
      {"kill -TERM $$", {true, SIGTERM}, "", ""},
      {"printf 'a\\0b'; kill -KILL $$", {true, SIGKILL}, std::string("a\0b", 3), ""},
      // Standard input is /dev/null unless asked otherwise: cat ends at once.
      {"cat; echo done", {false, 0}, "done\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto child = ChildProcess::start(shell(c.script));
    EXPECT_EQ(child.wait(), c.exit);
    EXPECT_EQ(child.standardOutput(), c.out);
    EXPECT_EQ(child.standardError(), c.err);
  }
}

TEST(ChildProcess, EnvironmentIsExactWhenGivenAndInheritedOtherwise) {
  ::setenv("KELMAR_CHILD_PROBE", "inherited", 1);
  auto options = shell("echo \"${KELMAR_CHILD_PROBE-unset}|${ONLY-unset}\"");
  auto inherited = ChildProcess::start(options);
  inherited.wait();
  EXPECT_EQ(inherited.standardOutput(), "inherited|unset\n");

  options.environment = ChildProcess::Environment{{"ONLY", "this"}};
  auto exact = ChildProcess::start(options);
  exact.wait();
  EXPECT_EQ(exact.standardOutput(), "unset|this\n");
}

TEST(ChildProcess, OutputToAGivenDescriptorAndPathLookup) {
  TempDir temp;
  const fs::path log = temp / "log";
  FILE* file = std::fopen(log.c_str(), "w");
  ASSERT_TRUE(file);
  ChildProcess::Options options;
  options.executable = "echo";  // found through PATH
  options.searchPath = true;
  options.arguments = {"to the log"};
  options.standardOutput = ChildProcess::Stream::descriptor(::fileno(file));
  EXPECT_EQ(ChildProcess::start(options).wait(), (ChildProcess::Exit{false, 0}));
  std::fclose(file);
  EXPECT_EQ(kelmar::testing::readFile(log), "to the log\n");
}

TEST(ChildProcess, StartFailuresCarryTheSystemsError) {
  TempDir temp;
  kelmar::testing::writeFile(temp / "plain", "#!/bin/sh\n");
  kelmar::testing::writeFile(temp / "damaged", "\x01\x02 not a program");
  fs::permissions(temp / "damaged", fs::perms::owner_all);
  const std::pair<fs::path, int> cases[] = {
      {temp / "missing", ENOENT}, {temp / "plain", EACCES}, {temp / "damaged", ENOEXEC}};
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path.string());
    ChildProcess::Options options;
    options.executable = path;
    try {
      ChildProcess::start(options);
      ADD_FAILURE() << "started";
    } catch (const kelmar::PosixError& error) {
      EXPECT_EQ(error.code(), expected);
      EXPECT_NE(error.description().find(path.string()), std::string::npos) << error.description();
    }
  }
}

TEST(ChildProcess, DeadlineLeavesTheChildRunningUntilTerminated) {
  auto child = ChildProcess::start(shell("sleep 30"));
  EXPECT_EQ(child.waitFor(50ms), std::nullopt);
  EXPECT_TRUE(processExists(child.pid()));
  EXPECT_EQ(child.terminate(5s), (ChildProcess::Exit{true, SIGTERM}));

  // One that ignores SIGTERM gets SIGKILL after the grace period.
  auto stubborn = ChildProcess::start(shell("trap '' TERM; echo ready; while :; do sleep 0.05; done"));
  while (stubborn.standardOutput().empty()) ASSERT_EQ(stubborn.waitFor(20ms), std::nullopt);
  EXPECT_EQ(stubborn.terminate(200ms), (ChildProcess::Exit{true, SIGKILL}));
}

// The caller may block signals on its thread; the child starts with none blocked.
TEST(ChildProcess, ChildStartsWithNoSignalBlocked) {
  sigset_t term, previous;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &previous), 0);
  auto child = ChildProcess::start(shell("sleep 30"));
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  EXPECT_TRUE(child.send(SIGTERM));
  EXPECT_EQ(child.waitFor(10s), (ChildProcess::Exit{true, SIGTERM}));
}

// A grandchild that keeps the output open does not hold the wait: the child's exit
// ends it, with what was printed so far.
TEST(ChildProcess, ChildsExitEndsTheWaitWhateverHoldsItsOutput) {
  auto child = ChildProcess::start(shell("sleep 30 & echo $!; echo bye"));
  const auto exit = child.waitFor(10s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(*exit, (ChildProcess::Exit{false, 0}));
  const std::string out = child.standardOutput();
  ASSERT_NE(out.find("bye\n"), std::string::npos) << out;
  ::kill(std::stoi(out), SIGKILL);
}

// Once the child is reaped its id may belong to anyone: no signal goes out any more,
// through the handle or through a signaller that outlives it.
TEST(ChildProcess, NoSignalOnceTheChildIsReaped) {
  std::optional<ChildProcess::Signaller> late;
  {
    auto child = ChildProcess::start(shell("exit 0"));
    late = child.signaller();
    EXPECT_EQ(child.wait(), (ChildProcess::Exit{false, 0}));
    EXPECT_TRUE(late->hasExited());
    EXPECT_FALSE(child.send(SIGTERM));
    EXPECT_FALSE(late->send(SIGKILL));
  }
  EXPECT_FALSE(late->send(SIGKILL));
  EXPECT_TRUE(late->hasExited());

  // Before the reap the signaller reaches the child, and only it.
  auto running = ChildProcess::start(shell("sleep 30"));
  auto signaller = running.signaller();
  EXPECT_FALSE(signaller.hasExited());
  EXPECT_TRUE(signaller.send(SIGKILL));
  EXPECT_EQ(running.wait(), (ChildProcess::Exit{true, SIGKILL}));
  EXPECT_FALSE(signaller.send(SIGKILL));
}

// The id of a reaped child can go to a new process at once; a late signal through the
// old handle or a signaller must not reach that process. The test hands the id on
// itself, inside a PID namespace of its own.
TEST(ChildProcess, NoSignalReachesTheProcessThatTookOverAReapedChildsId) {
  const int outcome = inNewPIDNamespace();
  if (outcome == kSkipped) GTEST_SKIP() << "this host allows no unprivileged user and PID namespaces";
  if (outcome == kNoHeir) GTEST_SKIP() << "this kernel cannot start a process with a chosen id";
  EXPECT_NE(outcome, kHeirKilled) << "the late SIGKILL reached the process that took over the id";
  EXPECT_EQ(outcome, kSpared);
}

TEST(ChildProcess, NoChildOutlivesItsHandleUnlessDetached) {
  pid_t pid = -1;
  {
    auto child = ChildProcess::start(shell("sleep 30"));
    pid = child.pid();
    ASSERT_TRUE(processExists(pid));
  }
  // Killed and reaped by the handle: not even a zombie is left.
  EXPECT_FALSE(processExists(pid));

  TempDir temp;
  const fs::path marker = temp / "ran";
  auto detached = ChildProcess::start(shell("sleep 0.2; touch '" + marker.string() + "'"));
  const pid_t detachedPid = detached.pid();
  detached.detach();
  EXPECT_EQ(detached.pid(), -1);
  // The background reaper takes it once it ends; wait for that, bounded.
  for (int i = 0; i < 500 && processExists(detachedPid); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(processExists(detachedPid));
  EXPECT_TRUE(fs::exists(marker));
}
