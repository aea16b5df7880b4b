#include "support/WineTestKit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <system_error>

#include "support/TestMainHooks.h"
#include "support/TestSupport.h"

extern char** environ;

namespace fs = std::filesystem;

namespace kelmar::testing::WineTestKit {
namespace {

// Written by the fixture as the last step of making the template.
constexpr const char* kTemplateMarker = ".kelmar-template";

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos && overrides.count(entry.substr(0, eq))) continue;
    env.push_back(std::move(entry));
  }
  for (const auto& [name, value] : overrides) env.push_back(name + "=" + value);
  return env;
}

std::map<std::string, std::string> wineOverrides(const fs::path& prefix) {
  return {{"WINEPREFIX", prefix.string()}, {"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  int readEnd() const { return fds_[0]; }
  int writeEnd() const { return fds_[1]; }
  void closeRead() { closeFd(fds_[0]); }
  void closeWrite() { closeFd(fds_[1]); }

 private:
  static void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fds_[2] = {-1, -1};
};

// Appends what `fd` has now; false at end of stream.
bool readAvailable(int fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

WineResult runCommand(std::vector<std::string> argv, std::vector<std::string> env, std::chrono::seconds timeout) {
  Pipe out, err;
  for (int fd : {out.readEnd(), err.readEnd()}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.writeEnd(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.writeEnd(), STDERR_FILENO);
  auto argvp = pointers(argv);
  auto envp = pointers(env);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv.front().c_str(), &actions, nullptr, argvp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "posix_spawn " + argv.front());
  out.closeWrite();
  err.closeWrite();

  WineResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool outOpen = true, errOpen = true;
  int status = 0;
  for (;;) {
    // Wine's own background processes (wineserver, services) may inherit the pipes and
    // keep them open after the command ended, so the command's exit, not the end of
    // its streams, ends the wait.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      throw std::runtime_error("command timed out after " + std::to_string(timeout.count()) + " s: " + argv.front() +
                               "\nstdout: " + result.standardOutput + "\nstderr: " + result.standardError);
    }
    pollfd fds[2];
    nfds_t count = 0;
    if (outOpen) fds[count++] = {out.readEnd(), POLLIN, 0};
    if (errOpen) fds[count++] = {err.readEnd(), POLLIN, 0};
    if (count == 0) {
      ::usleep(20'000);
      continue;
    }
    ::poll(fds, count, 50);
    if (outOpen) outOpen = readAvailable(out.readEnd(), result.standardOutput);
    if (errOpen) errOpen = readAvailable(err.readEnd(), result.standardError);
  }
  if (outOpen) readAvailable(out.readEnd(), result.standardOutput);
  if (errOpen) readAvailable(err.readEnd(), result.standardError);
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return result;
}

void checkArch(const std::string& arch) {
  if (arch != "x86_64" && arch != "i686") throw std::invalid_argument("unknown Windows architecture: " + arch);
}

}  // namespace

fs::path standInRuntimeRoot() { return binaryDir() / "test-wine" / "runtime"; }
fs::path wineBinary() { return standInRuntimeRoot() / "0.1" / "wine" / "bin" / "wine"; }
fs::path wineserverBinary() { return standInRuntimeRoot() / "0.1" / "wine" / "bin" / "wineserver"; }
fs::path templatePrefix() { return binaryDir() / "test-wine" / "template"; }

void copyTemplatePrefix(const fs::path& destination) {
  const fs::path source = templatePrefix();
  if (!fs::exists(source / kTemplateMarker)) {
    throw std::runtime_error("no Wine template prefix at " + source.string() +
                             "; run the test through ctest so that the wine_template fixture makes it");
  }
  if (fs::symlink_status(destination).type() != fs::file_type::not_found) {
    throw std::runtime_error("copyTemplatePrefix: destination exists: " + destination.string());
  }
  fs::copy(source, destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::remove(destination / kTemplateMarker);
}

void stopServer(const fs::path& prefix) {
  auto env = environmentWith(wineOverrides(prefix));
  runCommand({wineserverBinary().string(), "-k"}, env, std::chrono::seconds(60));
  runCommand({wineserverBinary().string(), "-w"}, env, std::chrono::seconds(60));
}

fs::path windowsBinaryDir(const std::string& arch) {
  checkArch(arch);
  return binaryDir() / "windows" / arch;
}

fs::path windowsFixtureDir(const std::string& arch) { return windowsBinaryDir(arch) / "fixtures"; }

namespace {

bool looksLikePrefix(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / "system.reg", ec) && fs::is_directory(dir / "drive_c", ec);
}

void collectPrefixes(const fs::path& dir, int depth, std::vector<fs::path>& into) {
  if (looksLikePrefix(dir)) {
    into.push_back(dir);
    return;
  }
  if (depth == 0) return;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) collectPrefixes(it->path(), depth - 1, into);
  }
}

void stopServersUnder(const fs::path& root) noexcept {
  // Debian's server directly: the stand-in runtime exists only once the wine_template
  // fixture ran, but unit tests may make prefixes too.
  static const fs::path server = "/usr/lib/wine/wineserver64";
  try {
    std::error_code ec;
    if (root.empty() || !fs::exists(server, ec)) return;
    std::vector<fs::path> prefixes;
    collectPrefixes(root, 8, prefixes);
    for (const auto& prefix : prefixes) {
      auto env = environmentWith(wineOverrides(prefix));
      runCommand({server.string(), "-k"}, env, std::chrono::seconds(30));
      runCommand({server.string(), "-w"}, env, std::chrono::seconds(30));
    }
  } catch (...) {
    // Best effort while a test ends; the removal that follows reports what is left.
  }
}

}  // namespace

WineResult runWine(const fs::path& prefix, const std::vector<std::string>& arguments, std::chrono::seconds timeout) {
  std::vector<std::string> argv{wineBinary().string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runCommand(std::move(argv), environmentWith(wineOverrides(prefix)), timeout);
}

}  // namespace kelmar::testing::WineTestKit

namespace kelmar::testing::detail {

void stopWineServersUnder(const fs::path& root) noexcept { WineTestKit::stopServersUnder(root); }

}  // namespace kelmar::testing::detail
