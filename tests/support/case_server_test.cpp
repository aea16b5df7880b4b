// The case server: a test case that ctest runs through kelmar-case-client is a fork of a
// started copy of its program, and must be the process a fresh start of the program
// would be (status, output, environment, directory, signals), and must not outlive its
// client. Each test serves a copy of this program of its own, so it starts and watches
// its own servers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/ChildProcess.h"
#include "support/TestMainHooks.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace kelmar::testing;

namespace {

constexpr const char* kProbe = "KELMAR_CASE_PROBE";
constexpr auto kPatience = std::chrono::seconds(30);

fs::path client() { return binaryDir() / "tests/support/kelmar-case-client"; }

void say(const std::string& line) {
  std::printf("probe: %s\n", line.c_str());
  std::fflush(stdout);
}

[[gnu::noinline]] void leakSome() {
  int* volatile lost = new int[16];
  lost[0] = 1;
  lost = nullptr;
}

// Leaves no copy of the lost pointer on the stack for the leak check to find.
[[gnu::noinline]] void scrubStack() {
  volatile char area[8192];
  for (std::size_t i = 0; i < sizeof area; ++i) area[i] = 0;
}

// What a probe case does, by the role its starter gave it.
void actAsProbe(const std::string& role) {
  if (role == "pass") {
    say("passed");
  } else if (role == "fail") {
    ADD_FAILURE() << "the probe fails";
  } else if (role == "exit") {
    std::fflush(nullptr);
    ::_exit(3);
  } else if (role == "abort") {
    std::abort();
  } else if (role == "use-after-free") {
    int* volatile gone = new int[4];
    delete[] gone;
    say(std::to_string(gone[1]));
  } else if (role == "segv") {
    ::raise(SIGSEGV);
  } else if (role == "trap") {
    // What a failed undefined-behaviour check does in this build.
    __builtin_trap();
  } else if (role == "leak") {
    leakSome();
    scrubStack();
    say("leaked");
  } else if (role == "environment") {
    const char* value = std::getenv("KELMAR_CASE_PROBE_VALUE");
    const char* startOnly = std::getenv("KELMAR_CASE_PROBE_START_ONLY");
    say(std::string("value ") + (value ? value : "(none)") + ", start-only " + (startOnly ? startOnly : "(none)"));
  } else if (role == "cwd") {
    say("in " + fs::current_path().string());
  } else if (role == "signals") {
    struct sigaction usr1 {}, term {};
    ::sigaction(SIGUSR1, nullptr, &usr1);
    ::sigaction(SIGTERM, nullptr, &term);
    sigset_t mask;
    ::sigprocmask(SIG_SETMASK, nullptr, &mask);
    const mode_t mask2 = ::umask(0);
    ::umask(mask2);
    say(std::string("usr1 ") + (usr1.sa_handler == SIG_IGN ? "ignored" : "not ignored") + ", term " +
        (term.sa_handler == SIG_DFL ? "default" : "handled") + ", usr2 " +
        (sigismember(&mask, SIGUSR2) ? "blocked" : "open") + ", umask " + std::to_string(mask2));
  } else if (role == "placement") {
    cpu_set_t processors;
    CPU_ZERO(&processors);
    ::sched_getaffinity(0, sizeof processors, &processors);
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    say("nice " + std::to_string(::getpriority(PRIO_PROCESS, 0)) + ", processors " +
        std::to_string(CPU_COUNT(&processors)) + ", descriptors " + std::to_string(files.rlim_cur));
  } else if (role == "stdin") {
    say("ready");
    std::string line;
    std::getline(std::cin, line);
    say("read " + line);
  } else if (role == "hang" || role == "orphan" || role == "orphan-hang") {
    // A descendant that leaves the case's session and process group, as wineserver does;
    // an orphan's parent ends at once, so it is the namespace's to reap.
    const bool orphan = role != "hang";
    if (::fork() == 0) {
      ::setsid();
      if (orphan && ::fork() != 0) ::_exit(0);
      for (;;) ::pause();
    }
    if (orphan) ::wait(nullptr);
    say("ready");
    if (role == "orphan") return;
    for (;;) ::pause();
  } else if (role == "table") {
    // The namespaces as the case sees them: its flags, every process it can list, and
    // whether its root mount passes mounts on.
    say(std::string("own ") + (kelmar::testing::detail::ownProcessTable() ? "processes" : "-") + " " +
        (kelmar::testing::detail::ownMountNamespace() ? "mounts" : "-"));
    for (const auto& [pid, command] : kelmar::testing::detail::listedProcesses()) say("process " + pid + " " + command);
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
      std::istringstream fields(line);
      std::string id, parent, device, source, point, options, tag;
      fields >> id >> parent >> device >> source >> point >> options >> tag;
      if (point == "/") say(std::string("root ") + (tag.starts_with("shared:") ? "shared" : "private"));
    }
  }
}

// A process the test started, with pipes to its standard descriptors.
struct Started {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
};

struct Outcome {
  int status = -1;
  std::string out, err;
  // The probe's own lines, which a fresh start and a served one must share.
  std::string probeLines() const {
    std::istringstream lines(out);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("probe: ")) kept += line + "\n";
    }
    return kept;
  }
};

struct Launch {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> environment;  // set on top of the test's
  fs::path cwd;
  bool namespaces = true;
  bool placed = false;  // lower priority, one processor, fewer descriptors
  bool mayMakeNamespaces = true;  // false: without the capability namespaces need
};

// Starts the command as a shell would: SIGUSR1 ignored, SIGUSR2 blocked and umask 027,
// which an exec hands on and a served case must show as well.
Started start(const Launch& launch) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  std::erase_if(environment, [&](const std::string& entry) {
    const std::string name = entry.substr(0, entry.find('='));
    // The switch that turns the server off is the caller's, not the probe's.
    if (name == "KELMAR_TEST_NO_NAMESPACES" || name == "KELMAR_TEST_CASE_SERVER") return true;
    for (const auto& [set, value] : launch.environment)
      if (set == name) return true;
    return false;
  });
  for (const auto& [name, value] : launch.environment) environment.push_back(name + "=" + value);
  if (!launch.namespaces) environment.emplace_back("KELMAR_TEST_NO_NAMESPACES=1");
  std::vector<char*> argv, envp;
  for (const auto& a : launch.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (!launch.cwd.empty() && ::chdir(launch.cwd.c_str()) != 0) ::_exit(126);
    ::signal(SIGUSR1, SIG_IGN);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGUSR2);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    ::umask(027);
    // Gone from the bounding set, the capability is gone after the exec even for root.
    if (!launch.mayMakeNamespaces && ::prctl(PR_CAPBSET_DROP, 21 /* CAP_SYS_ADMIN */, 0, 0, 0) != 0) ::_exit(125);
    if (launch.placed) {
      ::setpriority(PRIO_PROCESS, 0, ::getpriority(PRIO_PROCESS, 0) + 2);
      cpu_set_t processors;
      if (::sched_getaffinity(0, sizeof processors, &processors) == 0) {
        for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE; ++cpu) {
          if (CPU_ISSET(cpu, &processors) && kept++ > 0) CPU_CLR(cpu, &processors);
        }
        ::sched_setaffinity(0, sizeof processors, &processors);
      }
      rlimit files{};
      ::getrlimit(RLIMIT_NOFILE, &files);
      files.rlim_cur = std::min<rlim_t>(files.rlim_cur, 300);
      ::setrlimit(RLIMIT_NOFILE, &files);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  return {pid, in[1], out[0], err[0]};
}

// Reads `fd` into `into` until `marker` shows up (true) or the end or the deadline (false).
bool readUntil(int fd, std::string& into, const std::string& marker) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (marker.empty() || into.find(marker) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return marker.empty();
    into.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// Closes its input, reads both outputs to their end and reaps it.
Outcome finish(Started& s) {
  Outcome o;
  if (s.in >= 0) ::close(s.in);
  s.in = -1;
  pollfd p[2] = {{s.out, POLLIN, 0}, {s.err, POLLIN, 0}};
  std::string* into[2] = {&o.out, &o.err};
  for (int open = 2; open > 0;) {
    if (::poll(p, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (!p[i].revents) continue;
      char buffer[4096];
      const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(p[i].fd);
        p[i].fd = -1;
        --open;
      }
    }
  }
  while (::waitpid(s.pid, &o.status, 0) < 0 && errno == EINTR) {
  }
  return o;
}

// A probe's standard error as a failure message shows it: its sanitizer reports must
// not read as one of this test's own, which fails a test whatever its result.
std::string shown(std::string text) {
  for (const std::string word : {"Sanitizer", "runtime error"}) {
    for (std::size_t at = 0; (at = text.find(word, at)) != std::string::npos; at += word.size() + 1) {
      text.insert(at + 1, "_");
    }
  }
  return text;
}

std::string describe(int status) {
  if (WIFSIGNALED(status)) return std::string("killed by ") + ::strsignal(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  return "status " + std::to_string(status);
}

// A copy of this program in a folder of the test's own, so its servers are the test's.
class ServedCopy {
 public:
  ServedCopy() : program_(dir_ / fs::read_symlink("/proc/self/exe").filename().string()) { relink(); }
  ~ServedCopy() {
    for (const pid_t pid : servers()) ::kill(pid, SIGTERM);
  }
  const fs::path& program() const { return program_; }

  // A new build of the program: a new file put in place of the old one, as a linker does.
  void relink() {
    const fs::path next = program_.string() + ".new";
    fs::copy_file("/proc/self/exe", next, fs::copy_options::overwrite_existing);
    fs::permissions(next, fs::perms::owner_all);
    fs::rename(next, program_);
  }

  // The running servers of this copy (of any build of it).
  std::vector<pid_t> servers() const {
    std::vector<pid_t> found;
    const std::string prefix = program_.string() + std::string(1, '\0') + "--kelmar-case-server";
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      const std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (command.starts_with(prefix)) found.push_back(std::stoi(name));
    }
    return found;
  }

  Launch served(const std::string& test, const std::string& role) const {
    return {{client().string(), program_.string(), "--gtest_filter=" + test}, {{kProbe, role}}, {}, true};
  }
  Launch direct(const std::string& test, const std::string& role) const {
    return {{program_.string(), "--gtest_filter=" + test}, {{kProbe, role}}, {}, true};
  }

 private:
  TempDir dir_;
  fs::path program_;
};

pid_t parentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto end = text.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream rest(text.substr(end + 1));
  std::string state;
  pid_t parent = -1;
  rest >> state >> parent;
  return parent;
}

// The first processes of the PID namespaces the copy's servers made, still running.
std::vector<pid_t> namespaceInits(const ServedCopy& copy) {
  const std::vector<pid_t> servers = copy.servers();
  const std::string command = fs::canonical(client()).string() + std::string(1, '\0') + "--kelmar-case-init" + std::string(1, '\0');
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const pid_t pid = std::stoi(name);
    if (line == command && std::find(servers.begin(), servers.end(), parentOf(pid)) != servers.end()) {
      found.push_back(pid);
    }
  }
  return found;
}

bool endsWithin(pid_t pid, std::chrono::seconds limit) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  const bool ended = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) == 1;
  ::close(fd);
  return ended;
}

const char* probeRole() { return std::getenv(kProbe); }

TEST(CaseServer, RunsEachCaseAsAFreshStartWould) {
  const std::string self = "CaseServer.RunsEachCaseAsAFreshStartWould";
  if (probeRole()) return actAsProbe(probeRole());
  ServedCopy copy;
  TempDir elsewhere;
  struct Row {
    const char* role;
    std::string expected;       // describe() of the status
    const char* probeOutput;    // in the probe's lines; empty: nothing required
    const char* errorOutput;    // in its standard error
    std::vector<std::pair<std::string, std::string>> environment;
    fs::path cwd;
    bool placed = false;
  };
  const Row rows[] = {
      // The first starts the server, with a variable that later cases do not have.
      {"pass", "exit 0", "probe: passed\n", "", {{"KELMAR_CASE_PROBE_START_ONLY", "1"}}, {}},
      {"fail", "exit 1", "", "", {}, {}},
      {"exit", "exit 3", "", "", {}, {}},
      {"abort", "killed by Aborted", "", "", {}, {}},
      {"use-after-free", "exit 1", "", "AddressSanitizer: heap-use-after-free", {}, {}},
      {"segv", "exit 1", "", "AddressSanitizer: SEGV", {}, {}},
      {"trap", "exit 1", "", "AddressSanitizer: ILL", {}, {}},
      {"leak", "", "probe: leaked\n", "LeakSanitizer: detected memory leaks", {}, {}},
      {"environment", "exit 0", "probe: value second, start-only (none)\n", "",
       {{"KELMAR_CASE_PROBE_VALUE", "second"}}, {}},
      {"cwd", "exit 0", "", "", {}, elsewhere.path()},
      {"signals", "exit 0", "probe: usr1 ignored, term default, usr2 blocked, umask 23\n", "", {}, {}},
      {"stdin", "exit 0", "probe: read a line from the test\n", "", {}, {}},
      {"placement", "exit 0", ", processors 1, descriptors 300\n", "", {}, {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.role);
    Launch served = copy.served(self, row.role), direct = copy.direct(self, row.role);
    for (Launch* launch : {&served, &direct}) {
      launch->environment.insert(launch->environment.end(), row.environment.begin(), row.environment.end());
      launch->cwd = row.cwd;
      launch->placed = row.placed;
    }
    Started viaServer = start(served);
    Started fresh = start(direct);
    for (const Started& s : {viaServer, fresh}) {
      const std::string line = "a line from the test\n";
      // A row that ends at once (an abort, say) may be gone before its line arrives:
      // the write then meets a closed pipe, which must not end the test. Both are
      // started already, so neither inherits the ignored signal.
      struct sigaction ignore {}, previous{};
      ignore.sa_handler = SIG_IGN;
      ::sigaction(SIGPIPE, &ignore, &previous);
      const ssize_t written = ::write(s.in, line.data(), line.size());
      const int error = errno;
      ::sigaction(SIGPIPE, &previous, nullptr);
      ASSERT_TRUE(written == static_cast<ssize_t>(line.size()) || (written < 0 && error == EPIPE))
          << std::strerror(error);
    }
    const Outcome a = finish(viaServer), b = finish(fresh);
    EXPECT_EQ(describe(a.status), describe(b.status)) << shown(a.err);
    if (!row.expected.empty()) {
      EXPECT_EQ(describe(a.status), row.expected) << shown(a.err);
    }
    EXPECT_EQ(a.probeLines(), b.probeLines());
    EXPECT_NE(a.probeLines().find(row.probeOutput), std::string::npos) << a.out;
    if (row.cwd.empty()) {
      EXPECT_EQ(a.probeLines().find("probe: in "), std::string::npos);
    } else {
      EXPECT_EQ(a.probeLines(), "probe: in " + row.cwd.string() + "\n");
    }
    EXPECT_NE(a.err.find(row.errorOutput), std::string::npos) << shown(a.err);
    EXPECT_NE(b.err.find(row.errorOutput), std::string::npos) << shown(b.err);
    EXPECT_EQ(a.err.find("kelmar-case-client:"), std::string::npos) << shown(a.err);
  }
  EXPECT_EQ(copy.servers().size(), 1u) << "every case went to one server";
}

// ctest kills the client when a case runs past its time: the case and every process it
// started must go with it (each holds the case's standard output, so its end is when
// the last of them has gone).
TEST(CaseServer, EndsTheCaseAndItsDescendantsWhenTheClientGoesAway) {
  const std::string self = "CaseServer.EndsTheCaseAndItsDescendantsWhenTheClientGoesAway";
  if (probeRole()) return actAsProbe(probeRole());
  ServedCopy copy;
  const struct {
    bool namespaces;
    int signal;
    const char* expected;  // how the client ends
    const char* role = "hang";
  } rows[] = {
      {true, SIGKILL, "killed by Killed"},
      {false, SIGKILL, "killed by Killed"},
      // A termination signal reaches the case, which ends by it, as the program would.
      {true, SIGTERM, "killed by Terminated"},
      // A daemon whose parent has ended belongs to the namespace's first process alone.
      {true, SIGKILL, "killed by Killed", "orphan-hang"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.namespaces ? "own namespaces, " : "no namespaces, ") + ::strsignal(row.signal) + ", " +
                 row.role);
    Launch launch = copy.served(self, row.role);
    launch.namespaces = row.namespaces;
    Started s = start(launch);
    std::string out;
    ASSERT_TRUE(readUntil(s.out, out, "probe: ready\n")) << out;
    const std::vector<pid_t> inits = namespaceInits(copy);
    EXPECT_EQ(inits.size(), row.namespaces ? 1u : 0u);
    ::kill(s.pid, row.signal);
    int status = 0;
    while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_EQ(describe(status), row.expected);
    EXPECT_TRUE(readUntil(s.out, out, "")) << "a process of the case is still running";
    for (const pid_t init : inits) EXPECT_TRUE(endsWithin(init, std::chrono::seconds(10))) << "its first process runs";
    ::close(s.in);
    ::close(s.out);
    ::close(s.err);
  }
}

// A server that dies (killed, as at the end of the run that started it) takes every
// case it holds with it: the case, its namespace's first process and a daemon the case
// left; the client then fails rather than wait.
TEST(CaseServer, EndsItsCasesWhenTheServerDies) {
  const std::string self = "CaseServer.EndsItsCasesWhenTheServerDies";
  if (probeRole()) return actAsProbe(probeRole());
  ServedCopy copy;
  Started s = start(copy.served(self, "orphan-hang"));
  std::string out;
  ASSERT_TRUE(readUntil(s.out, out, "probe: ready\n")) << out;
  // The case and its daemon keep the server's command line; the server is the first
  // process's parent.
  const std::vector<pid_t> inits = namespaceInits(copy);
  ASSERT_EQ(inits.size(), 1u);
  ::kill(parentOf(inits[0]), SIGKILL);
  const Outcome o = finish(s);
  EXPECT_EQ(describe(o.status), "exit 1") << shown(o.err);
  EXPECT_NE(o.err.find("ended before the case did"), std::string::npos) << shown(o.err);
  EXPECT_TRUE(endsWithin(inits[0], std::chrono::seconds(10))) << "its first process runs";
}

// A case that ends leaves nothing behind: a daemon it left (an orphan, which only the
// namespace's first process holds) ends with it, before the client hears of the end,
// as it does when the program runs afresh and makes its own namespaces.
TEST(CaseServer, EndsWhatTheCaseLeftBeforeItsEndIsReported) {
  const std::string self = "CaseServer.EndsWhatTheCaseLeftBeforeItsEndIsReported";
  if (probeRole()) return actAsProbe(probeRole());
  ServedCopy copy;
  for (const bool served : {true, false}) {
    SCOPED_TRACE(served ? "served" : "run afresh");
    Started s = start(served ? copy.served(self, "orphan") : copy.direct(self, "orphan"));
    std::string out;
    ASSERT_TRUE(readUntil(s.out, out, "probe: ready\n")) << out;
    int status = 0;
    while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_EQ(describe(status), "exit 0");
    // Every holder of the case's output has gone already: the end of file is there.
    pollfd p{s.out, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 0), 1) << "a daemon of the case still runs after its end";
    char rest[4096];
    ssize_t n;
    while ((n = ::read(s.out, rest, sizeof rest)) > 0) {
      p.revents = 0;
      ASSERT_EQ(::poll(&p, 1, 0), 1) << "a daemon of the case still runs after its end";
    }
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(namespaceInits(copy).empty());
    ::close(s.in);
    ::close(s.out);
    ::close(s.err);
  }
}

// A served case sees the namespaces a fresh start of the program makes: a process table
// that holds the namespace's first process (the client, in both) and the case alone,
// and a mount namespace whose root passes nothing on. Where the kernel refuses
// namespaces, or they are turned off, it runs without them as the program would,
// saying so in the first case.
TEST(CaseServer, GivesEachCaseTheNamespacesOfAFreshStart) {
  const std::string self = "CaseServer.GivesEachCaseTheNamespacesOfAFreshStart";
  if (probeRole()) return actAsProbe(probeRole());
  ServedCopy copy, refused;
  // A process of this test, outside the cases' namespaces.
  kelmar::ChildProcess::Options options;
  options.executable = "/bin/sleep";
  options.arguments = {"86398.25"};
  auto outside = kelmar::ChildProcess::start(options);
  const struct Row {
    const char* what;
    const ServedCopy& copy;
    bool namespaces, mayMakeNamespaces;
    const char* flags;
    const char* saying;  // in standard error
  } rows[] = {
      {"own namespaces", copy, true, true, "probe: own processes mounts\n", ""},
      {"turned off", copy, false, true, "probe: own - -\n", ""},
      {"refused", refused, true, false, "probe: own - -\n",
       "kelmar test support: no mount namespace of its own: Operation not permitted"},
  };
  const std::string clientProgram = fs::canonical(client()).string();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Launch served = row.copy.served(self, "table"), direct = row.copy.direct(self, "table");
    for (Launch* launch : {&served, &direct}) {
      launch->namespaces = row.namespaces;
      launch->mayMakeNamespaces = row.mayMakeNamespaces;
    }
    Started s = start(served);
    const Outcome o = finish(s);
    Started f = start(direct);
    const Outcome fresh = finish(f);
    EXPECT_EQ(describe(o.status), "exit 0") << shown(o.err);
    const std::string lines = o.probeLines();
    EXPECT_EQ(lines.rfind(row.flags, 0), 0u) << lines;
    EXPECT_EQ(fresh.probeLines().rfind(row.flags, 0), 0u) << fresh.probeLines();
    EXPECT_NE(o.err.find(row.saying), std::string::npos) << shown(o.err);
    EXPECT_NE(fresh.err.find(row.saying), std::string::npos) << shown(fresh.err);
    EXPECT_EQ(o.err.find("kelmar-case-client:"), std::string::npos) << shown(o.err);
    const bool own = row.namespaces && row.mayMakeNamespaces;
    EXPECT_EQ(lines.find("sleep 86398.25") == std::string::npos, own) << lines;
    // The same shape either way: the client as the first process, then the case (served,
    // a fork of the server, whose command line it keeps).
    std::vector<std::string> shapes;
    if (own) shapes = {lines, fresh.probeLines()};
    for (const std::string& shape : shapes) {
      EXPECT_EQ(std::count(shape.begin(), shape.end(), '\n'), 4) << shape;
      EXPECT_NE(shape.find("probe: process 1 " + clientProgram + " --kelmar-case-init \n"), std::string::npos) << shape;
      EXPECT_NE(shape.find("probe: process 2 " + row.copy.program().string() + " "), std::string::npos) << shape;
      EXPECT_NE(shape.find("probe: root private\n"), std::string::npos) << shape;
    }
  }
  EXPECT_TRUE(refused.servers().size() == 1u) << "the refused cases were served too";
  (void)outside.terminate(std::chrono::seconds(5));
}

// Two cases of one program at once are two processes of one server, each with its own
// descriptors.
TEST(CaseServer, ServesTwoCasesAtOnce) {
  const std::string self = "CaseServer.ServesTwoCasesAtOnce";
  if (probeRole()) return actAsProbe(probeRole());
  ServedCopy copy;
  Started first = start(copy.served(self, "stdin"));
  Started second = start(copy.served(self, "stdin"));
  std::string firstOut, secondOut;
  ASSERT_TRUE(readUntil(first.out, firstOut, "probe: ready\n")) << firstOut;
  ASSERT_TRUE(readUntil(second.out, secondOut, "probe: ready\n")) << secondOut;
  ASSERT_EQ(::write(second.in, "two\n", 4), 4);
  ASSERT_EQ(::write(first.in, "one\n", 4), 4);
  Outcome a = finish(first), b = finish(second);
  a.out = firstOut + a.out;
  b.out = secondOut + b.out;
  EXPECT_EQ(describe(a.status), "exit 0") << shown(a.err);
  EXPECT_EQ(describe(b.status), "exit 0") << shown(b.err);
  EXPECT_EQ(a.probeLines(), "probe: ready\nprobe: read one\n");
  EXPECT_EQ(b.probeLines(), "probe: ready\nprobe: read two\n");
  EXPECT_EQ(copy.servers().size(), 1u);
}

// A relinked program is another program: its cases get a server of its build, and the
// earlier build's server ends.
TEST(CaseServer, ARelinkedProgramGetsAServerOfItsOwn) {
  const std::string self = "CaseServer.ARelinkedProgramGetsAServerOfItsOwn";
  if (probeRole()) return actAsProbe(probeRole());
  ServedCopy copy;
  Started before = start(copy.served(self, "pass"));
  EXPECT_EQ(describe(finish(before).status), "exit 0");
  const std::vector<pid_t> old = copy.servers();
  ASSERT_EQ(old.size(), 1u);
  copy.relink();
  Started after = start(copy.served(self, "pass"));
  const Outcome o = finish(after);
  EXPECT_EQ(describe(o.status), "exit 0") << shown(o.err);
  EXPECT_EQ(o.probeLines(), "probe: passed\n");
  EXPECT_TRUE(endsWithin(old[0], std::chrono::seconds(10))) << "the earlier build's server still runs";
  const std::vector<pid_t> now = copy.servers();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0], old[0]);
}

}  // namespace
