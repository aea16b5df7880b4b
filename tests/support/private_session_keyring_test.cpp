// The desktop session the test main gives each session test process: its daemons end
// with the process, whether the tests finish or the process is killed mid-test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

// In the probe process: writes "<display> <pid>..." (its session daemons) on
// descriptor 3, then waits for a byte before it returns and its tests end normally;
// the killed probe never gets that byte.
void probe() {
  std::ifstream in("/proc/self/task/" + std::to_string(::getpid()) + "/children");
  std::ostringstream line;
  line << std::getenv("DISPLAY");
  for (pid_t pid; in >> pid;) line << ' ' << pid;
  line << '\n';
  const std::string text = line.str();
  ASSERT_EQ(::write(3, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  char c;
  [[maybe_unused]] const auto n = ::read(0, &c, 1);
}

TEST(PrivateSession, ItsDaemonsEndWithTheTestProcess) {
  if (std::getenv(kRole)) return probe();

  for (const std::string mode : {"exit", "kill"}) {
    SCOPED_TRACE(mode);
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
    std::string display;
    fields >> display;
    ASSERT_FALSE(display.empty()) << "the probe reported nothing";
    EXPECT_STRNE(display.c_str(), std::getenv("DISPLAY")) << "the probe shares this process's display";
    std::vector<int> handles;
    std::set<std::string> names;
    for (pid_t pid; fields >> pid;) {
      const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      ASSERT_GE(handle, 0) << pid;
      names.insert(comm(pid));
      handles.push_back(handle);
    }
    EXPECT_EQ(names, (std::set<std::string>{"Xvfb", "dbus-daemon", "gnome-keyring-d"}));

    if (mode == "kill") {
      ::kill(child, SIGKILL);
    } else {
      ASSERT_EQ(::write(in[1], "x", 1), 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (mode == "exit") {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ::close(in[1]);

    // A process's handle becomes readable when it has ended.
    for (int handle : handles) {
      pollfd ended{handle, POLLIN, 0};
      EXPECT_EQ(::poll(&ended, 1, 30000), 1) << "a session daemon outlived its test process";
      ::close(handle);
    }
    // Xvfb removed its lock, so the display number is free again.
    EXPECT_FALSE(fs::exists("/tmp/.X" + display.substr(1) + "-lock")) << display;
  }
}

}  // namespace
