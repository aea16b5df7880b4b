// The desktop session the test main gives each session test process, and the process's
// own namespaces: what it started ends with the process, whether the tests finish or
// the process is killed mid-test, and its mounts go with it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestMainHooks.h"
#include "support/TestSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kRole = "KELMAR_PRIVATE_SESSION_PROBE";

std::string comm(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Every process below `pid` (through the kernel's children lists), read from this
// process's /proc, which also shows the processes of namespaces below its own.
void collectDescendants(pid_t pid, std::vector<pid_t>& into) {
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (fs::directory_iterator it(tasks, ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream in(it->path() / "children");
    for (pid_t child; in >> child;) {
      into.push_back(child);
      collectDescendants(child, into);
    }
  }
}

// The inode of the mount namespace of `pid`, 0 when it is gone.
ino_t mountNamespace(pid_t pid) {
  struct stat st {};
  return ::stat(("/proc/" + std::to_string(pid) + "/ns/mnt").c_str(), &st) == 0 ? st.st_ino : 0;
}

// Whether any process still has the mount namespace `id`.
bool mountNamespaceInUse(ino_t id) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename();
    if (pid.find_first_not_of("0123456789") == std::string::npos && mountNamespace(std::stoi(pid)) == id) return true;
  }
  return false;
}

// In the probe process: mounts a tmpfs in a TempDir and, with a process table of its
// own, leaves an orphan behind (as wineserver detaches itself); writes
// "<display> <mount point> <own process table>" on descriptor 3, then waits for a byte
// before it returns and its tests end normally; the killed probe never gets that byte.
void probe() {
  kelmar::testing::TempDir temp;
  // Without mounts of its own a mount would reach the parent's tree: none then.
  fs::path mounted = "-";
  if (kelmar::testing::detail::ownMountNamespace()) {
    mounted = temp / "mounted";
    fs::create_directory(mounted);
    ASSERT_EQ(::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
  }
  const bool ownTable = kelmar::testing::detail::ownProcessTable();
  if (ownTable) {
    // The pipe's write end closes when the orphan execs, or when it ends.
    int started[2];
    ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
      if (::fork() == 0) ::execl("/bin/sleep", "sleep", "86398.75", static_cast<char*>(nullptr));
      ::_exit(0);
    }
    ::close(started[1]);
    char c;
    while (::read(started[0], &c, 1) > 0) {
    }
    ::close(started[0]);
    // Its parent ended at once, but the orphan is handed to its new parent only as that
    // exit completes: until then the test's walk from process to children could pass
    // the new parent before the orphan reached it, and miss it. Reaped, it has ended.
    ASSERT_EQ(::waitpid(parent, nullptr, 0), parent);
  }
  std::ostringstream line;
  line << std::getenv("DISPLAY") << ' ' << mounted.string() << ' ' << ownTable << ' '
       << fs::path(std::getenv("HOME")).parent_path().string() << '\n';
  const std::string text = line.str();
  ASSERT_EQ(::write(3, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  char c;
  [[maybe_unused]] const auto n = ::read(0, &c, 1);
}

// With namespaces of its own, everything the test process started (its orphans too)
// ends with it, and its mounts never reach the machine and go with it; without them
// (KELMAR_TEST_NO_NAMESPACES=1) the session's daemons still end with it.
TEST(PrivateSession, ItsDaemonsEndWithTheTestProcess) {
  if (std::getenv(kRole)) return probe();

  for (const bool own : {true, false}) {
    for (const std::string mode : {"exit", "kill"}) {
      SCOPED_TRACE(mode + (own ? ", own namespaces" : ", none"));
      int out[2], in[2];
      ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
      ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // Above every target first, so that no dup2 overwrites a source still needed.
        const int report = ::fcntl(out[1], F_DUPFD_CLOEXEC, 10), input = ::fcntl(in[0], F_DUPFD_CLOEXEC, 10);
        ::dup2(report, 3);
        ::dup2(input, 0);
        ::setenv(kRole, "1", 1);
        ::setenv("KELMAR_TEST_SESSION_SERVICES", "1", 1);
        if (own) {
          ::unsetenv("KELMAR_TEST_NO_NAMESPACES");
        } else {
          ::setenv("KELMAR_TEST_NO_NAMESPACES", "1", 1);
        }
        const std::string filter = "--gtest_filter=PrivateSession.ItsDaemonsEndWithTheTestProcess";
        ::execl("/proc/self/exe", "probe", filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ::close(out[1]);
      ::close(in[0]);
      std::string line;
      for (char c; ::read(out[0], &c, 1) == 1 && c != '\n';) line.push_back(c);
      ::close(out[0]);

      std::istringstream fields(line);
      std::string display, mounted, folder;
      bool ownTable = false;
      fields >> display >> mounted >> ownTable >> folder;
      ASSERT_FALSE(display.empty()) << "the probe reported nothing";
      EXPECT_STRNE(display.c_str(), std::getenv("DISPLAY")) << "the probe shares this process's display";
      EXPECT_EQ(ownTable, own);
      std::vector<pid_t> descendants;
      collectDescendants(child, descendants);
      std::vector<int> handles;
      std::set<std::string> names;
      std::set<ino_t> namespaces;
      for (pid_t pid : descendants) {
        const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        ASSERT_GE(handle, 0) << pid;
        names.insert(comm(pid));
        namespaces.insert(mountNamespace(pid));
        handles.push_back(handle);
      }
      for (const char* daemon : {"Xvfb", "dbus-daemon", "gnome-keyring-d"}) {
        EXPECT_EQ(names.count(daemon), 1u) << daemon;
      }
      if (own) { EXPECT_EQ(names.count("sleep"), 1u) << "the orphan is not in the probe's namespace"; }
      // Its mount is its own: this process sees a plain folder there.
      EXPECT_EQ(mounted != "-", own) << mounted;
      if (own) {
        EXPECT_TRUE(fs::is_directory(mounted));
        EXPECT_TRUE(kelmar::testing::detail::mountsUnder(mounted).empty()) << mounted;
      }

      if (mode == "kill") {
        ::kill(child, SIGKILL);
      } else {
        ASSERT_EQ(::write(in[1], "x", 1), 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      if (mode == "exit") {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // The mount was detached before its folder went.
        if (own) { EXPECT_FALSE(fs::exists(mounted)) << mounted; }
      }
      ::close(in[1]);

      // A process's handle becomes readable when it has ended.
      for (int handle : handles) {
        pollfd ended{handle, POLLIN, 0};
        EXPECT_EQ(::poll(&ended, 1, 30000), 1) << "a process of the test outlived its test process";
        ::close(handle);
      }
      // No process is left in the probe's mount namespace, so its mounts are gone.
      namespaces.erase(mountNamespace(::getpid()));
      namespaces.erase(0);
      if (own) { EXPECT_EQ(namespaces.size(), 1u); }
      for (ino_t id : namespaces) EXPECT_FALSE(mountNamespaceInUse(id)) << "a mount namespace of the probe lives on";
      // Xvfb removed its lock, so the display number is free again.
      EXPECT_FALSE(fs::exists("/tmp/.X" + display.substr(1) + "-lock")) << display;
      // The killed probe left its folder (its mount went with its namespace).
      if (mode == "kill" && fs::path(folder).filename().string().rfind("kelmar-test-", 0) == 0) fs::remove_all(folder);
    }
  }
}

}  // namespace
