#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>
#include <vector>

#include "localization/L10n.h"
#include "net/URLSession.h"
#include "support/TestMainHooks.h"

namespace L10n = kelmar::localization::L10n;

namespace fs = std::filesystem;

namespace kelmar::testing {
namespace {

struct State {
  detail::TestTree tree;
  // The per-process folder holding HOME and every TempDir; removed when main returns.
  fs::path processRoot;
  async::RunLoopMainThread* mainThread = nullptr;
};

State& state() {
  static State s;
  return s;
}

fs::path makeTempFolder(const fs::path& parent, const std::string& prefix) {
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  return fs::path(buffer.data());
}

// Tests make read-only folders on purpose (and Wine prefixes contain some), so give
// the owner full rights on every folder before removing, without following links.
void makeRemovable(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if ((st.st_mode & S_IRWXU) != S_IRWXU) ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
  std::error_code ec;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    makeRemovable(it->path());
  }
}

void removeTree(const fs::path& path) noexcept {
  try {
    makeRemovable(path);
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) std::cerr << "kelmar test support: could not remove " << path << ": " << ec.message() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "kelmar test support: could not remove " << path << ": " << e.what() << "\n";
  }
}

void setEnvironment(const char* name, const std::string& value) {
  if (::setenv(name, value.c_str(), 1) != 0) {
    throw std::system_error(errno, std::generic_category(), std::string("setenv ") + name);
  }
}

// KEY=VALUE lines written by the session_services fixture.
void applySessionEnvironment(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    setEnvironment(line.substr(0, eq).c_str(), line.substr(eq + 1));
  }
}

fs::path tempParent() {
  const auto& root = state().processRoot;
  if (root.empty()) return fs::temp_directory_path();
  fs::path parent = root / "tmp";
  fs::create_directories(parent);
  return parent;
}

}  // namespace

TempDir::TempDir() : path_(makeTempFolder(tempParent(), "kelmar-")) {}

TempDir::~TempDir() {
  detail::stopWineServersUnder(path_);
  removeTree(path_);
}

async::RunLoopMainThread& testMainThread() {
  auto* main = state().mainThread;
  if (!main) {
    std::cerr << "kelmar test support: testMainThread() used outside the shared test main\n";
    std::abort();
  }
  return *main;
}

fs::path sourceDir() { return state().tree.sourceDir; }
fs::path binaryDir() { return state().tree.binaryDir; }
fs::path bundleDir() { return state().tree.bundleDir; }

void writeFile(const fs::path& path, const std::string& text) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) throw std::runtime_error("could not write " + path.string());
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("could not read " + path.string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::vector<std::uint8_t> readFileBytes(const fs::path& path) {
  const std::string text = readFile(path);
  return {text.begin(), text.end()};
}

namespace {

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// KELMAR_TEST_RUSAGE=<file>: the processor time a test costs, its daemons included.
// The process forks before anything starts; the parent, a subreaper, takes in every
// descendant that outlives its own parent (wineserver and Wine's services detach
// themselves), reaps them all and appends one line to the file:
//   <program> <gtest filter or -> <wall s> <user s> <system s>
// Returns the child's exit status in the parent, or -1 in the child, which runs the tests.
int measureProcessorTime(int argc, char** argv) {
  const char* file = std::getenv("KELMAR_TEST_RUSAGE");
  if (!file || !*file) return -1;
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) return -1;
  int status = 0;
  bool childDone = false;
  std::chrono::steady_clock::time_point childEnd;
  for (;;) {
    int reaped = 0;
    const pid_t pid = ::waitpid(-1, &reaped, childDone ? WNOHANG : 0);
    if (pid == child) {
      status = reaped;
      childDone = true;
      childEnd = std::chrono::steady_clock::now();
    } else if (pid < 0 && errno == EINTR) {
      continue;
    } else if (pid < 0) {
      break;  // none left
    } else if (pid == 0) {
      // Descendants still running: wineserver lingers a few seconds after its last client.
      if (std::chrono::steady_clock::now() - childEnd > std::chrono::seconds(15)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The start before main (loading, the sanitizer's set-up, static objects) is this
  // process's own; all after the fork is its children's.
  rusage usage{}, self{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  ::getrusage(RUSAGE_SELF, &self);
  std::string filter = "-";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--gtest_filter=", 0) == 0) filter = arg.substr(15);
    else if (arg == "--gtest_list_tests") filter = "(list)";
  }
  std::string program = argv[0];
  if (const auto slash = program.rfind('/'); slash != std::string::npos) program.erase(0, slash + 1);
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, " %.3f %.3f %.3f\n", wall, seconds(usage.ru_utime) + seconds(self.ru_utime),
                seconds(usage.ru_stime) + seconds(self.ru_stime));
  const std::string line = program + " " + filter + numbers;
  if (const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644); fd >= 0) {
    [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
  }
  if (WIFSIGNALED(status)) {
    std::signal(WTERMSIG(status), SIG_DFL);
    ::raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

namespace detail {

int runTestMainIn(int argc, char** argv, const char* sourceDir, const char* binaryDir, const char* bundleDir) {
  return runTestMain(argc, argv, TestTree{sourceDir, binaryDir, bundleDir});
}

int runTestMain(int argc, char** argv, const TestTree& tree) {
  if (const int measured = measureProcessorTime(argc, argv); measured >= 0) return measured;
  State& s = state();
  s.tree = tree;
  try {
    s.processRoot = makeTempFolder(fs::temp_directory_path(), "kelmar-test-");
    const fs::path home = s.processRoot / "home";
    const std::pair<const char*, fs::path> folders[] = {
        {"HOME", home},
        {"XDG_DATA_HOME", home / ".local/share"},
        {"XDG_CONFIG_HOME", home / ".config"},
        {"XDG_CACHE_HOME", home / ".cache"},
        {"XDG_STATE_HOME", home / ".local/state"},
    };
    for (const auto& [name, folder] : folders) {
      fs::create_directories(folder);
      setEnvironment(name, folder.string());
    }
    setEnvironment("KELMAR_BUNDLE_DIR", tree.bundleDir.string());
    // Only tests that asked for the desktop session get it: the fixture may tear the
    // session down while other tests still run, and a Wine child holding a display
    // that vanished can hang.
    if (std::getenv("KELMAR_TEST_SESSION_SERVICES"))
      applySessionEnvironment(tree.binaryDir / "test-session" / "session.env");
  } catch (const std::exception& e) {
    std::cerr << "kelmar test support: cannot prepare the test process: " << e.what() << "\n";
    return 2;
  }

  // Never destroyed: workers or static objects may still post while the process ends.
  s.mainThread = new async::RunLoopMainThread();
  async::setMainThread(s.mainThread);
  // As in the application, URL errors describe themselves in the interface language.
  net::URLError::setTextLookup(&L10n::tr);

  ::testing::InitGoogleMock(&argc, argv);
  int result = RUN_ALL_TESTS();
  std::cout.flush();
  // Wine processes outlive the test that started them and would write into the
  // removed home again (menus, registry) unless their server goes first.
  detail::stopWineServersUnder(s.processRoot);
  removeTree(s.processRoot);
  return result;
}

}  // namespace detail
}  // namespace kelmar::testing
