#include "support/WineTestKit.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "base/ChildProcess.h"
#include "core/WineServerLoss.h"
#include "support/TestMainHooks.h"
#include "support/TestSupport.h"

extern char** environ;

namespace fs = std::filesystem;
using kelmar::ChildProcess;

namespace kelmar::testing::WineTestKit {
namespace {

// Written by the fixture as the last step of making the template.
constexpr const char* kTemplateMarker = ".kelmar-template";
// Debian's Wine names, in this file of the prefix, the private temporary folder that
// holds the prefix's server folder (server-<device>-<inode>); a prefix without it gets a
// folder of its own at its first start.
constexpr const char* kServerFolderRecord = "wineserver";

// Has the logs folder of the bottle `prefix` shown after the running test, if it fails.
void watchLogsOfBottle(const fs::path& prefix);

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
  return {{"WINEPREFIX", prefix.string()}, {"WINEDEBUG", kWineDebug}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
}

WineResult runCommand(std::vector<std::string> argv, std::vector<std::string> env, std::chrono::seconds timeout) {
  ChildProcess::Options options;
  options.executable = argv.front();
  options.arguments.assign(argv.begin() + 1, argv.end());
  ChildProcess::Environment environment;
  for (const auto& entry : env) {
    const auto eq = entry.find('=');
    if (eq != std::string::npos) environment[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  options.environment = std::move(environment);
  options.standardOutput = ChildProcess::Stream::capture();
  options.standardError = ChildProcess::Stream::capture();
  ChildProcess child = ChildProcess::start(options);
  // Wine's own background processes (wineserver, services) may inherit the pipes and
  // keep them open after the command ended; the child's exit ends the wait.
  const auto exit = child.waitFor(timeout);
  if (!exit) {
    child.terminate(std::chrono::seconds(0));
    throw std::runtime_error("command timed out after " + std::to_string(timeout.count()) + " s: " + argv.front() +
                             "\nstdout: " + child.standardOutput() + "\nstderr: " + child.standardError());
  }
  return {exit->signalled ? -exit->code : exit->code, child.standardOutput(), child.standardError()};
}

// A Wine process that failed before any of its command ran writes nothing but Wine's
// one line, which goes to standard error.
bool failedBeforeTheCommandRan(const WineResult& result) {
  return result.standardOutput.empty() &&
         core::WineRunner::failedBeforeTheCommandRan(result.exitStatus, result.standardError);
}

WineResult runWineCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          std::chrono::seconds timeout) {
  WineResult result = runCommand(argv, env, timeout);
  if (failedBeforeTheCommandRan(result)) result = runCommand(argv, env, timeout);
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

namespace {

// Mounts the template at `destination` under an upper layer of the copy's own. False
// (and nothing left behind) when the kernel refuses every form.
bool mountLayeredCopy(const fs::path& source, const fs::path& destination) {
  if (!detail::ownMountNamespace()) return false;
  const fs::path layers = detail::newLayersFolder(destination);
  const fs::path upper = layers / "upper", work = layers / "work";
  // The option string separates with commas and lower layers with colons.
  const auto plain = [](const fs::path& path) { return path.string().find_first_of(",:\\") == std::string::npos; };
  bool mounted = false;
  if (plain(source) && plain(upper) && plain(work)) {
    fs::create_directory(upper);
    fs::create_directory(work);
    fs::create_directory(destination);
    const std::string layersOption =
        "lowerdir=" + source.string() + ",upperdir=" + upper.string() + ",workdir=" + work.string();
    // redirect_dir lets a directory of the template be renamed in the copy (without it:
    // EXDEV); metacopy copies only the metadata up when a file's mode or times change.
    for (const char* extra : {",redirect_dir=on,metacopy=on", ",redirect_dir=on", ""}) {
      const std::string options = layersOption + extra;
      if (::mount("overlay", destination.c_str(), "overlay", 0, options.c_str()) == 0) {
        mounted = true;
        break;
      }
    }
  }
  if (!mounted) {
    detail::detachMountsUnder(destination);  // removes the layers folder
    std::error_code ec;
    fs::remove(destination, ec);
  }
  return mounted;
}

}  // namespace

void copyTemplatePrefix(const fs::path& destination, PrefixCopy kind) {
  const fs::path source = templatePrefix();
  if (!fs::exists(source / kTemplateMarker)) {
    throw std::runtime_error("no Wine template prefix at " + source.string() +
                             "; run the test through ctest so that the wine_template fixture makes it");
  }
  if (fs::symlink_status(destination).type() != fs::file_type::not_found) {
    throw std::runtime_error("copyTemplatePrefix: destination exists: " + destination.string());
  }
  if (kind == PrefixCopy::whole || !mountLayeredCopy(source, destination)) {
    fs::copy(source, destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  // Removed through the overlay, these become whiteouts in the upper layer.
  fs::remove(destination / kTemplateMarker);
  // Left in place, every copy's server would sit in the template's one folder, told
  // apart by the copy's inode alone; the file system hands a removed copy's inode to the
  // next one at once, whose commands then reach the removed copy's server while it ends
  // (and end at once, with no output) or hold that server's registry.
  fs::remove(destination / kServerFolderRecord);
  watchLogsOfBottle(destination);
}

bool isLayeredCopy(const fs::path& prefix) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(prefix, ec);
  for (const auto& point : detail::mountsUnder(prefix)) {
    if (point == (ec ? prefix : canonical)) return true;
  }
  return false;
}

void removePrefixCopy(const fs::path& prefix) {
  detail::detachMountsUnder(prefix);
  fs::remove_all(prefix);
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

const HostSupport& host32BitSupport() {
  static const HostSupport answer = [] {
    const fs::path file = binaryDir() / "test-wine" / "host-i386";
    std::ifstream in(file);
    std::string verdict, reason;
    if (!in || !std::getline(in, verdict) || (verdict != "yes" && verdict != "no")) {
      throw std::runtime_error("no answer on 32-bit support at " + file.string() +
                               "; run the test through ctest so that the wine_template fixture probes the host");
    }
    std::getline(in, reason);
    return HostSupport{verdict == "yes", verdict == "yes" ? std::string() : reason};
  }();
  return answer;
}

namespace {

bool looksLikePrefix(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / "system.reg", ec) && fs::is_directory(dir / "drive_c", ec);
}

void collectPrefixes(const fs::path& dir, int depth, std::vector<fs::path>& into) {
  // A copy's upper layer may hold system.reg and drive_c, but no server runs there.
  if (detail::isLayersRoot(dir)) return;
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


}  // namespace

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

WineResult runWine(const fs::path& prefix, const std::vector<std::string>& arguments, std::chrono::seconds timeout) {
  std::vector<std::string> argv{wineBinary().string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runWineCommand(argv, environmentWith(wineOverrides(prefix)), timeout);
}

WineResult runWineWithEnvironment(const std::vector<std::string>& arguments,
                                  const std::map<std::string, std::string>& environment, std::chrono::seconds timeout) {
  std::vector<std::string> argv{wineBinary().string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env;
  for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
  return runWineCommand(argv, env, timeout);
}

std::vector<std::string> processesOfPrefix(const fs::path& prefix) {
  // A process that ends while it is read reads as empty.
  const auto text = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::vector<std::string> found;
  const std::string wanted = std::string("WINEPREFIX=") + prefix.string() + '\0';
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string environment = '\0' + text(entry.path() / "environ") + '\0';
    if (environment.find('\0' + wanted) == std::string::npos) continue;
    const std::string command = text(entry.path() / "cmdline");
    found.push_back(pid + " " + command.substr(0, command.find('\0')));
  }
  return found;
}

struct ServerEndsAtNextConnect::State {
  fs::path prefix;
  pid_t server = -1;
  std::mutex mutex;
  std::condition_variable_any changed;
  bool dropped = false;
  std::jthread watcher;
};

namespace {

pid_t pidOf(const std::string& process) { return static_cast<pid_t>(std::stol(process.substr(0, process.find(' ')))); }

// Whether `pid` is blocked in recvmsg: a client that connected waits there for the
// server's first answer.
bool waitsInRecvmsg(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  return in >> number && number == SYS_recvmsg;
}

// Whether the WINEPREFIX of `pid` names `prefix`, however it is spelt.
bool usesPrefix(pid_t pid, const fs::path& prefix) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  constexpr std::string_view name = "WINEPREFIX=";
  for (std::string entry; std::getline(in, entry, '\0');) {
    if (!entry.starts_with(name)) continue;
    std::error_code ec;
    return fs::equivalent(entry.substr(name.size()), prefix, ec);
  }
  return false;
}

}  // namespace

ServerEndsAtNextConnect::ServerEndsAtNextConnect(const fs::path& prefix) : state_(std::make_shared<State>()) {
  state_->prefix = prefix;
  const auto env = environmentWith(wineOverrides(prefix));
  // "-p": the server stays without clients; it returns once the server listens.
  const WineResult started = runCommand({wineserverBinary().string(), "-p"}, env, std::chrono::seconds(60));
  if (started.exitStatus != 0) throw std::runtime_error("wineserver -p failed: " + started.standardError);
  for (const auto& process : processesOfPrefix(prefix)) {
    if (process.find("wineserver") != std::string::npos) state_->server = pidOf(process);
  }
  if (state_->server <= 0) throw std::runtime_error("no wineserver of " + prefix.string() + " after wineserver -p");
  if (::kill(state_->server, SIGSTOP) != 0) throw std::runtime_error("cannot stop the wineserver");
  state_->watcher = std::jthread([state = state_](std::stop_token stop) {
    std::unique_lock lock(state->mutex);
    while (!stop.stop_requested()) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == state->server || !waitsInRecvmsg(pid) || !usesPrefix(pid, state->prefix)) continue;
        ::kill(state->server, SIGKILL);
        state->dropped = true;
        state->changed.notify_all();
        return;
      }
      state->changed.wait_for(lock, stop, std::chrono::milliseconds(2), [] { return false; });
    }
  });
}

ServerEndsAtNextConnect::~ServerEndsAtNextConnect() {
  state_->watcher.request_stop();
  state_->watcher.join();
  if (!state_->dropped) ::kill(state_->server, SIGKILL);
}

bool ServerEndsAtNextConnect::waitForDroppedClient(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->dropped; });
}

namespace {

std::set<std::string> logNames(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".log") names.insert(it->path().filename().string());
  }
  return names;
}

// A log is mostly its header and Wine's few lines; one that floods keeps what shows the
// start of the run and what shows its end.
std::string logExcerpt(const fs::path& path) {
  constexpr std::streamoff kPart = 8 * 1024;
  std::ifstream in(path, std::ios::binary);
  if (!in) return "(cannot be read)\n";
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (static_cast<std::streamoff>(text.size()) > 2 * kPart) {
    const size_t cut = text.size() - 2 * static_cast<size_t>(kPart);
    text = text.substr(0, kPart) + "\n[... " + std::to_string(cut) + " bytes left out ...]\n" +
           text.substr(text.size() - static_cast<size_t>(kPart));
  }
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

// The logs of `folder` that `seen` does not name, in the order their runs ended: names
// carry whole seconds only, so the time of a log's last write orders runs that ended one
// after the other within a second.
std::vector<std::string> logsInRunOrder(const fs::path& folder, const std::function<bool(const std::string&)>& seen) {
  std::vector<std::pair<fs::file_time_type, std::string>> fresh;
  for (const auto& name : logNames(folder)) {
    if (seen(name)) continue;
    std::error_code ec;
    fresh.emplace_back(fs::last_write_time(folder / name, ec), name);
  }
  std::sort(fresh.begin(), fresh.end());
  std::vector<std::string> names;
  for (auto& [time, name] : fresh) names.push_back(std::move(name));
  return names;
}

// What the running test's Wine runs logged, for its failure: the logs folders of the
// bottles it copied the template into, each with the logs it held then, and the logs a
// RunLogs has shown since the test began (which are not shown again).
struct FailedTestLogs {
  std::mutex mutex;
  std::map<fs::path, std::set<std::string>> watched;
  std::set<fs::path> shown;
};
FailedTestLogs& failedTestLogs() {
  static FailedTestLogs logs;
  return logs;
}

void markShown(const fs::path& log) {
  auto& logs = failedTestLogs();
  std::lock_guard lock(logs.mutex);
  logs.shown.insert(log.lexically_normal());
}

// Prints, after a test that failed, the logs its bottles' Wine runs wrote that no
// failure message and no RunLogs showed: the cause of a Wine failure is often only there.
class FailedTestRunLogs : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    auto& logs = failedTestLogs();
    std::lock_guard lock(logs.mutex);
    logs.watched.clear();
    logs.shown.clear();
  }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (!info.result()->Failed()) return;
    auto& logs = failedTestLogs();
    std::string text;
    {
      std::lock_guard lock(logs.mutex);
      for (const auto& [folder, before] : logs.watched) {
        const auto seen = [&](const std::string& name) {
          return before.contains(name) || logs.shown.contains(folder / name);
        };
        for (const auto& name : logsInRunOrder(folder, seen)) {
          text += "--- run log " + name + "\n" + logExcerpt(folder / name);
        }
      }
    }
    if (!text.empty()) std::cout << "The Wine runs of the failed test, as their logs show them:\n" << text << std::flush;
  }
};

// The application keeps a bottle at <root>/bottles/<id> and the logs of the bottle's
// runs at <root>/logs; a prefix copied anywhere else is not watched.
void watchLogsOfBottle(const fs::path& prefix) {
  const fs::path bottles = prefix.lexically_normal().parent_path();
  if (bottles.filename() != "bottles") return;
  const fs::path folder = (bottles.parent_path() / "logs").lexically_normal();
  // Added by the first copy: a listener added while a test runs is called from that
  // test's end on.
  static std::once_flag added;
  std::call_once(added, [] { ::testing::UnitTest::GetInstance()->listeners().Append(new FailedTestRunLogs); });
  auto& logs = failedTestLogs();
  std::lock_guard lock(logs.mutex);
  if (!logs.watched.contains(folder)) logs.watched.emplace(folder, logNames(folder));
}

}  // namespace

RunLogs::RunLogs(fs::path folder) : folder_(std::move(folder)), shown_(logNames(folder_)) {}

std::string RunLogs::newLogs() const {
  std::string text;
  for (const auto& name : logsInRunOrder(folder_, [&](const std::string& n) { return shown_.contains(n); })) {
    text += "--- run log " + name + "\n" + logExcerpt(folder_ / name);
    shown_.insert(name);
    markShown(folder_ / name);
  }
  return text;
}

std::ostream& operator<<(std::ostream& out, const RunLogs& logs) {
  const std::string text = logs.newLogs();
  return out << "\n" << (text.empty() ? "(no Wine run log written in " + logs.folder_.string() + ")\n" : text);
}

RunLogs::~RunLogs() {
  if (!::testing::Test::HasFailure()) return;
  if (const std::string text = newLogs(); !text.empty()) {
    std::cout << "The Wine runs of the failed test, as their logs show them:\n" << text << std::flush;
  }
}

}  // namespace kelmar::testing::WineTestKit
