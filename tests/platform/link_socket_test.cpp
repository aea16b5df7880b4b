// One Kelmar per home over real processes: a holder (this program again, one disabled
// case of it) claims the home's instance lock and serves the link socket on a run loop of
// its own; later starts (this program again, or this process) hand it their links. Each
// holder says on its standard output what it claimed and what it was handed; the test
// reads those lines as they come.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "async/MainThread.h"
#include "base/ChildProcess.h"
#include "platform/URLSchemeForwarding.h"
#include "support/TestSupport.h"

// A lock that cannot be taken (ENOLCK on a network file system) cannot be had from this
// machine's file systems: this program's own flock fails so for the one file a test
// names, and is libc's for every other file and while none is named.
namespace {
std::atomic<bool> flockFails{false};
dev_t failingDevice = 0;
ino_t failingInode = 0;
}  // namespace

extern "C" int flock(int fd, int operation) noexcept {
  using Flock = int (*)(int, int);
  static const Flock next = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
  struct stat file {};
  if (flockFails.load(std::memory_order_acquire) && ::fstat(fd, &file) == 0 && file.st_dev == failingDevice &&
      file.st_ino == failingInode) {
    errno = ENOLCK;
    return -1;
  }
  return next(fd, operation);
}

namespace kelmar::platform {
namespace {

// Makes flock fail with ENOLCK for `lockFile` (which exists) until it is dropped.
class FailingFlock {
 public:
  explicit FailingFlock(const std::filesystem::path& lockFile) {
    struct stat file {};
    EXPECT_EQ(::stat(lockFile.c_str(), &file), 0) << lockFile;
    failingDevice = file.st_dev;
    failingInode = file.st_ino;
    flockFails.store(true, std::memory_order_release);
  }
  ~FailingFlock() { flockFails.store(false, std::memory_order_release); }
  FailingFlock(const FailingFlock&) = delete;
  FailingFlock& operator=(const FailingFlock&) = delete;
};

// A start whose environment names KELMAR_TEST_FLOCK_FAILS fails flock on that file for
// its whole run.
std::optional<FailingFlock> failingFlockOfTheStart() {
  const char* file = std::getenv("KELMAR_TEST_FLOCK_FAILS");
  if (!file || !*file) return std::nullopt;
  return std::optional<FailingFlock>(std::in_place, file);
}

namespace fs = std::filesystem;
namespace Forwarding = URLSchemeForwarding;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Only bounds on a broken build: the instrumented start of a process alone may take
// seconds on a loaded machine.
constexpr auto kOuterLimit = 120s;

void say(const std::string& line) { (void)!::write(STDOUT_FILENO, line.data(), line.size()); }

const char* claimName(Forwarding::InstanceClaim claim) {
  switch (claim) {
    case Forwarding::InstanceClaim::holder:
      return "holder";
    case Forwarding::InstanceClaim::handedOver:
      return "handedOver";
    case Forwarding::InstanceClaim::unanswered:
      return "unanswered";
  }
  return "?";
}

// The program's arguments of a start: its links from KELMAR_TEST_LINKS (one per line).
std::vector<std::string> startArguments() {
  std::vector<std::string> arguments{"kelmar"};
  if (const char* links = std::getenv("KELMAR_TEST_LINKS")) {
    std::istringstream in(links);
    for (std::string link; std::getline(in, link);)
      if (!link.empty()) arguments.push_back(link);
  }
  return arguments;
}

// Every start of a test runs in one session, whose runtime folder they share (the test
// program gives each process a folder of its own).
void joinTheSession() {
  if (const char* runtime = std::getenv("KELMAR_TEST_RUNTIME_DIR")) ::setenv("XDG_RUNTIME_DIR", runtime, 1);
}

std::chrono::milliseconds startLimit() {
  const char* limit = std::getenv("KELMAR_TEST_LIMIT_MS");
  return limit ? std::chrono::milliseconds(std::atoll(limit)) : std::chrono::milliseconds(Forwarding::kHandOverLimit);
}

// The holder's part: claims KELMAR_TEST_LOCK_FILE's home with the links of
// KELMAR_TEST_LINKS; as the holder it receives until its standard input ends, and quits
// (turning later starts away) once a line "quit" came. A line "busy" holds its main
// thread in one long turn until a line "free" comes.
TEST(LinkSocketProcess, DISABLED_Start) {
  joinTheSession();
  const auto failing = failingFlockOfTheStart();
  const fs::path lockFile = std::getenv("KELMAR_TEST_LOCK_FILE");
  const auto arguments = startArguments();
  std::vector<const char*> argv;
  for (const auto& argument : arguments) argv.push_back(argument.c_str());
  std::ostringstream errors;
  const auto claim = Forwarding::claimInstance(lockFile, static_cast<int>(argv.size()), argv.data(), errors, startLimit());
  say(std::string("claim ") + claimName(claim) + "\n");
  if (!errors.str().empty()) say("said " + errors.str());
  if (claim != Forwarding::InstanceClaim::holder) return;
  static auto* const mainThread = new async::RunLoopMainThread;
  static std::atomic<bool> quitting{false};
  static std::mutex busyMutex;
  static std::condition_variable busyChanged;
  static bool busy = false;
  async::setMainThread(mainThread);
  Forwarding::startReceiving(
      static_cast<int>(argv.size()), argv.data(), [](const std::string& url) { say("link " + url + "\n"); },
      [] { say("reopen\n"); }, [] { return quitting.load(); });
  say("receiving\n");
  std::thread input([] {
    std::string line;
    char c;
    while (::read(STDIN_FILENO, &c, 1) == 1) {
      if (c != '\n') {
        line.push_back(c);
        continue;
      }
      if (line == "quit") {
        quitting = true;
        say("quitting\n");
      }
      if (line == "busy") {
        busy = true;
        mainThread->post([] {
          say("busy\n");
          std::unique_lock lock(busyMutex);
          busyChanged.wait(lock, [] { return !busy; });
        });
      }
      if (line == "free") {
        {
          std::lock_guard lock(busyMutex);
          busy = false;
        }
        busyChanged.notify_all();
      }
      line.clear();
    }
    mainThread->post([] { mainThread->stop(); });
  });
  mainThread->run();
  input.join();
  Forwarding::stopReceiving();
  async::setMainThread(nullptr);
}

// A terminal's forward-only start of KELMAR_TEST_LINKS to KELMAR_TEST_LOCK_FILE's home.
TEST(LinkSocketProcess, DISABLED_ForwardOnly) {
  joinTheSession();
  const auto failing = failingFlockOfTheStart();
  auto arguments = startArguments();
  arguments.push_back(Forwarding::kForwardOnlyArgument);
  std::vector<const char*> argv;
  for (const auto& argument : arguments) argv.push_back(argument.c_str());
  std::ostringstream errors;
  const int status = Forwarding::forwardOnly(static_cast<int>(argv.size()), argv.data(), errors,
                                             std::getenv("KELMAR_TEST_LOCK_FILE"), startLimit());
  say("status " + std::to_string(status) + "\n");
  if (!errors.str().empty()) say("said " + errors.str());
}

// One start of this program: its environment names the home, the links and the limit.
class Start {
 public:
  Start(const char* part, const fs::path& lockFile, const std::vector<std::string>& links,
        std::optional<std::chrono::milliseconds> limit = std::nullopt,
        const ChildProcess::Environment& extra = {}) {
    int input[2], output[2];
    EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
    ChildProcess::Options options;
    options.executable = fs::read_symlink("/proc/self/exe");
    options.arguments = {"--gtest_also_run_disabled_tests", std::string("--gtest_filter=LinkSocketProcess.DISABLED_") + part};
    auto environment = ChildProcess::currentEnvironment();
    environment["KELMAR_TEST_LOCK_FILE"] = lockFile.string();
    std::string joined;
    for (const auto& link : links) joined += link + "\n";
    environment["KELMAR_TEST_LINKS"] = joined;
    environment["KELMAR_TEST_RUNTIME_DIR"] = std::getenv("XDG_RUNTIME_DIR");
    // The start is the process started, so that a signal to it (a stop) reaches it.
    environment["KELMAR_TEST_NO_NAMESPACES"] = "1";
    if (limit) environment["KELMAR_TEST_LIMIT_MS"] = std::to_string(limit->count());
    for (const auto& [name, value] : extra) environment[name] = value;
    options.environment = environment;
    options.standardInput = ChildProcess::Stream::descriptor(input[0]);
    options.standardOutput = ChildProcess::Stream::descriptor(output[1]);
    options.standardError = ChildProcess::Stream::inherit();
    child_.emplace(ChildProcess::start(options));
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    output_ = output[0];
  }
  ~Start() {
    endInput();
    if (child_ && !child_->signaller().hasExited()) {
      child_->send(SIGCONT);
      (void)child_->terminate(5s);
    }
    ::close(output_);
  }

  // Waits for a line that starts with `prefix` among what the start says; everything
  // said so far is kept in said().
  bool waitFor(const std::string& prefix, std::chrono::seconds limit = kOuterLimit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      for (size_t at = 0; at < said_.size();) {
        const size_t end = said_.find('\n', at);
        if (end == std::string::npos) break;
        if (said_.compare(at, prefix.size(), prefix) == 0) return true;
        at = end + 1;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd descriptor{output_, POLLIN, 0};
      if (::poll(&descriptor, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(output_, buffer, sizeof buffer);
      if (got <= 0) return false;
      said_.append(buffer, static_cast<size_t>(got));
      if (said_.compare(0, prefix.size(), prefix) == 0) return true;
    }
  }
  // Ends the start as it ends: its standard output is read to its end.
  std::optional<ChildProcess::Exit> end() {
    endInput();
    const auto exit = child_->waitFor(kOuterLimit);
    if (!exit) return exit;
    char buffer[4096];
    for (ssize_t got; (got = ::read(output_, buffer, sizeof buffer)) > 0;) said_.append(buffer, static_cast<size_t>(got));
    return exit;
  }
  void send(const std::string& line) { (void)!::write(input_, line.data(), line.size()); }
  void endInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  ChildProcess& process() { return *child_; }
  const std::string& said() const { return said_; }
  size_t count(const std::string& text) const { return kelmar::testing::occurrences(said_, text); }

 private:
  std::optional<ChildProcess> child_;
  int input_ = -1;
  int output_ = -1;
  std::string said_;
};

std::string link(int n) { return "kelmar://auth/recovery#type=recovery&access_token=a" + std::to_string(n); }

class LinkSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);
  }
  fs::path lockFile(const std::string& name = "a") const {
    fs::create_directories(home_ / name);
    return home_ / name / Forwarding::kInstanceLockFileName;
  }

  kelmar::testing::TempDir home_;
};

// A holder that holds the lock and its socket but never accepts (stopped, as in a
// debugger): twelve forward-only starts and a plain start behind them each end within
// their limit, saying that a Kelmar holds the home but did not answer; once the holder
// goes on, it acts on none of what they gave up on, and takes the next link.
TEST_F(LinkSocket, AHolderThatDoesNotAnswerIsGivenUpOnWithinTheLimitAndActsOnNothingLater) {
  const auto lock = lockFile();
  Start holder("Start", lock, {});
  ASSERT_TRUE(holder.waitFor("receiving")) << holder.said();
  ASSERT_TRUE(holder.process().send(SIGSTOP));

  std::vector<std::unique_ptr<Start>> starts;
  for (int i = 0; i < 12; ++i) starts.push_back(std::make_unique<Start>("ForwardOnly", lock, std::vector{link(i)}, 2s));
  Start plain("Start", lock, {link(99)}, 2s);
  for (auto& start : starts) {
    const auto exit = start->end();
    ASSERT_TRUE(exit) << "a forward-only start still waits on the stopped holder";
    EXPECT_EQ(*exit, (ChildProcess::Exit{false, 0}));
    EXPECT_EQ(start->count("status 1"), 1u) << start->said();
    EXPECT_EQ(start->count("but did not answer within 2 s; the link was not handed over"), 1u) << start->said();
  }
  ASSERT_TRUE(plain.end()) << "the plain start still waits on the stopped holder";
  EXPECT_EQ(plain.count("claim unanswered"), 1u) << plain.said();
  EXPECT_EQ(plain.count("but did not answer within 2 s"), 1u) << plain.said();

  ASSERT_TRUE(holder.process().send(SIGCONT));
  Start next("ForwardOnly", lock, {link(100)}, 60s);
  ASSERT_TRUE(next.end());
  EXPECT_EQ(next.count("status 0"), 1u) << next.said();
  // The holder answers in the order the connections came: by the last link, every
  // earlier one was answered, and none was acted on.
  ASSERT_TRUE(holder.waitFor("link " + link(100))) << holder.said();
  EXPECT_EQ(holder.count("link "), 1u) << holder.said();
  EXPECT_TRUE(holder.end());
}

// A holder that quits turns later starts away: a forward-only start says that Kelmar is
// quitting and fails; a plain start waits for the lock and becomes the next holder with
// its link, which its run receives.
TEST_F(LinkSocket, AStartDuringTheHoldersQuitBecomesTheNextHolderWithItsLink) {
  const auto lock = lockFile();
  Start holder("Start", lock, {});
  ASSERT_TRUE(holder.waitFor("receiving")) << holder.said();
  holder.send("quit\n");
  ASSERT_TRUE(holder.waitFor("quitting")) << holder.said();

  Start terminal("ForwardOnly", lock, {link(1)});
  ASSERT_TRUE(terminal.end());
  EXPECT_EQ(terminal.count("status 1"), 1u) << terminal.said();
  EXPECT_EQ(terminal.count("Kelmar is quitting"), 1u) << terminal.said();

  Start next("Start", lock, {link(2)});
  // It waits for the lock while the holder quits, and takes nothing meanwhile.
  holder.endInput();
  ASSERT_TRUE(holder.end());
  EXPECT_EQ(holder.count("link "), 0u) << holder.said();
  ASSERT_TRUE(next.waitFor("link " + link(2))) << next.said();
  EXPECT_EQ(next.count("claim holder"), 1u) << next.said();
  EXPECT_TRUE(next.end());
}

// Two homes on one runtime folder: each holder listens at its own home's socket, and a
// link handed to a home reaches that home's Kelmar only, with or without the record in
// its lock file.
TEST_F(LinkSocket, TwoHomesOnOneRuntimeFolderEachReachTheirOwnKelmar) {
  const auto first = lockFile("a");
  const auto second = lockFile("b");
  EXPECT_NE(Forwarding::socketPath(first), Forwarding::socketPath(second));
  EXPECT_LT(Forwarding::socketPath(first).string().size(), 108u);
  Start a("Start", first, {});
  Start b("Start", second, {});
  ASSERT_TRUE(a.waitFor("receiving")) << a.said();
  ASSERT_TRUE(b.waitFor("receiving")) << b.said();
  for (const auto& [lock, n] : {std::pair{first, 1}, std::pair{second, 2}}) {
    Start terminal("ForwardOnly", lock, {link(n)});
    ASSERT_TRUE(terminal.end());
    EXPECT_EQ(terminal.count("status 0"), 1u) << terminal.said();
  }
  ASSERT_TRUE(a.waitFor("link " + link(1))) << a.said();
  ASSERT_TRUE(b.waitFor("link " + link(2))) << b.said();
  // A start of the second home with no lock file to go by finds that home's socket.
  fs::remove(second);
  fs::create_directory(second);
  Start later("Start", second, {link(3)});
  ASSERT_TRUE(later.end());
  EXPECT_EQ(later.count("claim handedOver"), 1u) << later.said();
  ASSERT_TRUE(b.waitFor("link " + link(3))) << b.said();
  EXPECT_EQ(a.count("link "), 1u) << a.said();
  EXPECT_EQ(b.count("link "), 2u) << b.said();
}

// A lock file that cannot be opened (a folder in its place): the first start goes on
// without the lock, saying so; every later start hands over to its socket instead of
// becoming a second application.
TEST_F(LinkSocket, WithoutTheLockAStartHandsOverToTheLiveSocket) {
  const auto lock = lockFile();
  fs::create_directory(lock);
  Start first("Start", lock, {});
  ASSERT_TRUE(first.waitFor("receiving")) << first.said();
  EXPECT_EQ(first.count("cannot be opened"), 1u) << first.said();
  for (int n : {1, 2}) {
    Start later("Start", lock, {link(n)});
    ASSERT_TRUE(later.end());
    EXPECT_EQ(later.count("claim handedOver"), 1u) << later.said();
    ASSERT_TRUE(first.waitFor("link " + link(n))) << first.said();
  }
  Start reopen("Start", lock, {});
  ASSERT_TRUE(reopen.end());
  EXPECT_EQ(reopen.count("claim handedOver"), 1u) << reopen.said();
  ASSERT_TRUE(first.waitFor("reopen")) << first.said();
}

// The smoke mode's lock: held by this process, a second claim is refused with why.
TEST_F(LinkSocket, HoldingTheLockRefusesASecondHolderWithItsReason) {
  const auto lock = lockFile();
  const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(Forwarding::holdInstanceLock(lock), "another Kelmar holds " + lock.string());
  ::close(held);
  EXPECT_EQ(Forwarding::holdInstanceLock(lock), std::nullopt);
  fs::remove(lock);
  fs::create_directory(lock);
  const auto folder = Forwarding::holdInstanceLock(lock);
  ASSERT_TRUE(folder);
  EXPECT_NE(folder->find("cannot be opened"), std::string::npos) << *folder;
}

// A lock whose flock fails for another reason than EWOULDBLOCK (ENOLCK) is not held by
// anyone: with no Kelmar listening, a forward-only start says at once that none listens,
// and a start goes on as the holder without the lock, saying why.
TEST_F(LinkSocket, ALockThatCannotBeTakenIsNotHeldAndTheStartGoesOnAsTheHolder) {
  const auto lock = lockFile();
  { std::ofstream{lock}; }
  const ChildProcess::Environment failing{{"KELMAR_TEST_FLOCK_FAILS", lock.string()}};

  Start terminal("ForwardOnly", lock, {link(1)}, 2s, failing);
  ASSERT_TRUE(terminal.end());
  EXPECT_EQ(terminal.count("status 1"), 1u) << terminal.said();
  EXPECT_EQ(terminal.count("no running Kelmar took the link (none listens at "), 1u) << terminal.said();

  Start first("Start", lock, {link(2)}, 2s, failing);
  ASSERT_TRUE(first.waitFor("receiving")) << first.said();
  EXPECT_EQ(first.count("claim holder"), 1u) << first.said();
  EXPECT_EQ(first.count("said kelmar: the instance lock " + lock.string() + " cannot be taken (" +
                        std::strerror(ENOLCK) + "); starting without it"),
            1u)
      << first.said();
  ASSERT_TRUE(first.waitFor("link " + link(2))) << first.said();
  EXPECT_TRUE(first.end());
}

// A lock whose flock fails (ENOLCK) while a Kelmar listens at the home's socket: the
// start hands its link, or its reopen, over to that Kelmar instead of becoming a second
// one.
TEST_F(LinkSocket, ALockThatCannotBeTakenHandsOverToTheLiveSocket) {
  const auto lock = lockFile();
  Start holder("Start", lock, {});
  ASSERT_TRUE(holder.waitFor("receiving")) << holder.said();
  EXPECT_EQ(holder.count("claim holder"), 1u) << holder.said();
  const ChildProcess::Environment failing{{"KELMAR_TEST_FLOCK_FAILS", lock.string()}};

  Start later("Start", lock, {link(1)}, std::nullopt, failing);
  ASSERT_TRUE(later.end());
  EXPECT_EQ(later.count("claim handedOver"), 1u) << later.said();
  EXPECT_EQ(later.count("cannot be taken (" + std::string(std::strerror(ENOLCK)) + "); starting without it"), 1u)
      << later.said();
  ASSERT_TRUE(holder.waitFor("link " + link(1))) << holder.said();

  Start reopen("Start", lock, {}, std::nullopt, failing);
  ASSERT_TRUE(reopen.end());
  EXPECT_EQ(reopen.count("claim handedOver"), 1u) << reopen.said();
  ASSERT_TRUE(holder.waitFor("reopen")) << holder.said();
  EXPECT_EQ(holder.count("link "), 1u) << holder.said();
  EXPECT_TRUE(holder.end());
}

// The smoke mode's lock whose flock fails (ENOLCK) is refused with the lock's own error,
// not as held by another Kelmar.
TEST_F(LinkSocket, ALockThatCannotBeTakenRefusesTheSmokeLockWithItsError) {
  const auto lock = lockFile();
  { std::ofstream{lock}; }
  {
    const FailingFlock failing(lock);
    EXPECT_EQ(Forwarding::holdInstanceLock(lock),
              "the instance lock " + lock.string() + " cannot be taken: " + std::strerror(ENOLCK));
  }
  EXPECT_EQ(Forwarding::holdInstanceLock(lock), std::nullopt);
}

}  // namespace
// A holder whose main thread is held in a long turn (taking in a burst of links) still
// answers every later start at once: whether it quits is read on the link thread, so
// no start waits behind the main thread, and each link arrives once the turn ends.
TEST_F(LinkSocket, AHolderWhoseMainThreadIsBusyStillTakesEveryStartsLink) {
  const auto lock = lockFile();
  Start holder("Start", lock, {});
  ASSERT_TRUE(holder.waitFor("receiving")) << holder.said();
  holder.send("busy\n");
  ASSERT_TRUE(holder.waitFor("busy")) << holder.said();
  std::vector<std::unique_ptr<Start>> terminals;
  for (int n = 0; n < 12; ++n) terminals.push_back(std::make_unique<Start>("ForwardOnly", lock, std::vector{link(n)}));
  for (auto& terminal : terminals) {
    ASSERT_TRUE(terminal->end());
    EXPECT_EQ(terminal->count("status 0"), 1u) << terminal->said();
  }
  holder.send("free\n");
  for (int n = 0; n < 12; ++n) EXPECT_TRUE(holder.waitFor("link " + link(n))) << holder.said();
  EXPECT_TRUE(holder.end());
}

}  // namespace kelmar::platform
