#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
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

namespace detail {

int runTestMainIn(int argc, char** argv, const char* sourceDir, const char* binaryDir, const char* bundleDir) {
  return runTestMain(argc, argv, TestTree{sourceDir, binaryDir, bundleDir});
}

int runTestMain(int argc, char** argv, const TestTree& tree) {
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
