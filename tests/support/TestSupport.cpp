#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "support/CaseServer.h"
#include "support/TestMainHooks.h"
#include "support/TestProcessHooks.h"

namespace fs = std::filesystem;

extern char** environ;

namespace kelmar::testing {
namespace {

struct State {
  detail::TestTree tree;
  // The per-process folder holding HOME and every TempDir; removed when main returns.
  fs::path processRoot;
  bool ownMounts = false;
  bool ownProcesses = false;
  // The upper layers of the prefix copies mounted in this process, by mount point.
  std::mutex layersMutex;
  std::map<fs::path, fs::path> layers;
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

// A desktop session of the process's own: an X display, a D-Bus session bus and an
// unlocked login keyring on it. Each test process gets its own, so tests that type
// keys, watch focus or own a well-known bus name run side by side without meeting.
// Every daemon is a direct child that gets SIGTERM when this process dies, however it
// ends (a crash, ctest's timeout), and is stopped and reaped when the tests are done.
class PrivateSession {
 public:
  explicit PrivateSession(const fs::path& folder) : folder_(folder), log_(folder / "session.log") {
    fs::create_directories(folder_ / "home" / ".local/share");
    fs::create_directories(folder_ / "runtime");
    fs::permissions(folder_ / "runtime", fs::perms::owner_all);
    try {
      start();
    } catch (...) {
      stop();
      throw;
    }
  }
  ~PrivateSession() { stop(); }
  PrivateSession(const PrivateSession&) = delete;
  PrivateSession& operator=(const PrivateSession&) = delete;

  void stop() noexcept {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) ::kill(*it, SIGTERM);
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
      while (::waitpid(*it, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    children_.clear();
  }

 private:
  struct Redirect {
    int from;  // this process's descriptor
    int to;    // the child's
  };

  void start() {
    // Xvfb picks a free display itself and writes its number once it accepts clients.
    Pipe display;
    spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"},
          {{display.write, 3}}, {});
    display.closeWrite();
    const std::string number = readLine(display.read, "Xvfb");
    setEnvironment("DISPLAY", ":" + number);

    // The bus has no service folders: nothing is started on demand, so nothing a test
    // wakes (an accessibility bus, a prompter) can outlive the session.
    const fs::path config = folder_ / "bus.conf";
    writeFile(config, "<busconfig><type>session</type><listen>unix:dir=" + folder_.string() +
                          "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                          "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
    Pipe address;
    spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=3"}, {{address.write, 3}},
          {});
    address.closeWrite();
    setEnvironment("DBUS_SESSION_BUS_ADDRESS", readLine(address.read, "dbus-daemon"));

    // The keyring daemon keeps a home of its own, so its login keyring is new and its
    // password known, and the test's HOME holds only what the test writes. --unlock
    // creates the login keyring unlocked, as the default collection.
    const std::vector<std::string> keyringEnvironment = {
        "HOME=" + (folder_ / "home").string(),
        "XDG_DATA_HOME=" + (folder_ / "home" / ".local/share").string(),
        "XDG_RUNTIME_DIR=" + (folder_ / "runtime").string(),
    };
    Pipe password;
    spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, {{password.read, 0}},
          keyringEnvironment);
    password.closeRead();
    if (::write(password.write, "pw", 2) != 2) fail("could not hand gnome-keyring-daemon its password");
    password.closeWrite();

    // Ready once the Secret Service is on the bus with a default collection.
    if (run({"gdbus", "wait", "--session", "--timeout", "30", "org.freedesktop.secrets"}) != 0)
      fail("nothing took org.freedesktop.secrets on the session bus");
    const std::string alias = capture({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets",
                                       "--object-path", "/org/freedesktop/secrets", "--method",
                                       "org.freedesktop.Secret.Service.ReadAlias", "default"});
    if (alias.find("/org/freedesktop/secrets/collection/") == std::string::npos)
      fail("the keyring has no default collection (" + alias + ")");
  }

  struct Pipe {
    int read = -1, write = -1;
    Pipe() {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
      read = fds[0];
      write = fds[1];
    }
    ~Pipe() {
      closeRead();
      closeWrite();
    }
    void closeRead() {
      if (read >= 0) ::close(read);
      read = -1;
    }
    void closeWrite() {
      if (write >= 0) ::close(write);
      write = -1;
    }
  };

  // Starts a program with the log as its output, the given descriptors in place and no
  // other descriptor of this process (an output pipe of ctest held by a daemon would
  // keep ctest waiting). Returns its pid; with keep, it is stopped with the session.
  pid_t spawn(const std::vector<std::string>& args, const std::vector<Redirect>& redirects,
              const std::vector<std::string>& extraEnvironment, bool keep = true, int output = -1) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const auto& extra : extraEnvironment) replaced = replaced || extra.substr(0, extra.find('=')) == name;
      if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (log < 0 || null < 0) fail("cannot open the session log");
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Only calls safe after fork in a process that may have threads.
      if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
      // Move every source above the targets first, so no dup2 overwrites a later source.
      std::vector<int> sources;
      for (const auto& r : redirects) sources.push_back(::fcntl(r.from, F_DUPFD, 10));
      ::dup2(null, 0);
      ::dup2(output >= 0 ? output : log, 1);
      ::dup2(log, 2);
      for (std::size_t i = 0; i < redirects.size(); ++i) ::dup2(sources[i], redirects[i].to);
      ::close_range(3 + static_cast<unsigned>(std::count_if(redirects.begin(), redirects.end(),
                                                            [](const Redirect& r) { return r.to >= 3; })),
                    ~0U, 0);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execvpe(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(log);
    ::close(null);
    if (pid < 0) fail(std::string("cannot start ") + args[0] + ": " + std::strerror(errno));
    if (keep) children_.push_back(pid);
    return pid;
  }

  int wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int run(const std::vector<std::string>& args) { return wait(spawn(args, {}, {}, false)); }

  std::string capture(const std::vector<std::string>& args) {
    Pipe out;
    const pid_t pid = spawn(args, {}, {}, false, out.write);
    out.closeWrite();
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(out.read, buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    if (wait(pid) != 0) fail(args[0] + " " + args[1] + " failed");
    return text;
  }

  // The first line a daemon writes on its descriptor; end of file means it failed.
  std::string readLine(int fd, const std::string& program) {
    std::string line;
    char c = 0;
    for (ssize_t n; (n = ::read(fd, &c, 1)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || c == '\n') break;
      line.push_back(c);
    }
    if (line.empty()) fail(program + " did not start");
    return line;
  }

  [[noreturn]] void fail(const std::string& what) {
    std::string log;
    try {
      log = readFile(log_);
    } catch (...) {
    }
    throw std::runtime_error("private session: " + what + (log.empty() ? "" : "; its log:\n" + log));
  }

  fs::path folder_;
  fs::path log_;
  std::vector<pid_t> children_;
};

bool listsTests(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--gtest_list_tests") return true;
  }
  return false;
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
  detail::beforeRemoving(path_);
  detail::detachMountsUnder(path_);
  removeTree(path_);
}

fs::path sourceDir() { return state().tree.sourceDir; }
fs::path binaryDir() { return state().tree.binaryDir; }
fs::path bundleDir() { return state().tree.bundleDir; }

namespace {

// The environment block of process `pid`: its main thread's, or, when that thread has
// ended while others run on (a Wine service whose library thread outlived it shows no
// environment through its main thread), the first live thread's. Empty when none reads.
std::string environmentOf(std::int32_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid);
  const auto read = [](const std::string& path) -> std::optional<std::string> {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return block;
  };
  if (auto block = read(folder + "/environ"); block && !block->empty()) return *block;
  std::error_code ec;
  for (const auto& thread : fs::directory_iterator(folder + "/task", ec))
    if (auto block = read((thread.path() / "environ").string()); block && !block->empty()) return *block;
  return {};
}

}  // namespace

bool isOwnProcess(std::int32_t pid) {
  const fs::path& root = state().processRoot;
  if (root.empty() || pid <= 0) return false;
  const std::string block = environmentOf(pid);
  const std::string folder = root.string() + "/";
  for (std::size_t at = 0; at < block.size();) {
    const std::size_t end = std::min(block.find('\0', at), block.size());
    const std::size_t equals = block.find('=', at);
    if (equals < end && block.compare(equals + 1, folder.size(), folder) == 0) return true;
    at = end + 1;
  }
  return false;
}

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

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

// mountinfo writes space, tab, newline and backslash as octal escapes.
std::string unescapeMountField(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
        out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// --- the test process's own namespaces ----------------------------------------------
// The shape, the same as a served case's (CaseServer.cpp): this process starts PID 1 of
// a new PID namespace, the small kelmar-case-client, which takes a mount namespace of
// its own (propagation private, so nothing mounted there reaches the machine), mounts a
// fresh /proc in it and reaps every orphan of the namespace (CaseNamespaces.h). Then it
// forks the process that runs the tests into that PID namespace, which joins the mount
// namespace, and waits for it: when it has ended, this one ends the first process, with
// which the kernel ends everything left in the namespace (a lingering wineserver, a
// daemon that outlived its test), and ends as the tests' process did (a signal death as
// the same signal), so ctest sees a crash as a crash. Each level dies with its parent.
// Where the client cannot be started, a fork of this program is the first process.
// A case of the case server has the same namespaces made for it by the server, and
// makes none here.

// The pid a termination signal is handed to, in the process at hand.
volatile sig_atomic_t forwardTo = -1;

void forwardSignal(int signal) {
  if (forwardTo > 0) ::kill(forwardTo, signal);
}

constexpr int kForwarded[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

void forwardTerminationSignals(pid_t to) {
  forwardTo = to;
  struct sigaction action {};
  action.sa_handler = forwardSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : kForwarded) ::sigaction(signal, &action, nullptr);
}

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Joins the mount namespace `mounts` and goes back to the working directory `cwd`
// (joining moves to the namespace's root).
void joinMounts(int mounts, const char* cwd) {
  if (::setns(mounts, CLONE_NEWNS) != 0 || ::chdir(cwd) != 0) {
    std::cerr << "kelmar test support: cannot join its mount namespace: " << std::strerror(errno) << "\n";
    ::_exit(2);
  }
  ::close(mounts);
}

// Returns in the process that runs the tests (with or without the namespaces); the
// process above it ends with its status.
void enterOwnNamespaces(State& s, const detail::TestTree& tree) {
  char cwd[8192];
  if (!::getcwd(cwd, sizeof cwd)) {
    std::cerr << "kelmar test support: getcwd: " << std::strerror(errno) << "\n";
    ::_exit(2);
  }
  std::error_code ec;
  fs::path client = tree.binaryDir / "tests/support/kelmar-case-client";
  if (const fs::path real = fs::canonical(client, ec); !ec) client = real;
  // Joining a mount namespace needs a process with one thread: this runs before anything
  // starts one, so the process forked for the tests has one too.
  const int ownPidNamespace = ::open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC);
  detail::MadeNamespaces made = detail::makeNamespaces(client.c_str(), ownPidNamespace, true);
  std::cerr << made.note;
  if (!made.made.served) ::_exit(2);
  s.ownMounts = made.made.ownMounts;
  if (!made.bornInside) {
    // The tests run here, with what was made; the first process has done its part.
    if (made.mounts >= 0) joinMounts(made.mounts, cwd);
    ::close(made.tie);
    reap(made.init);
    if (ownPidNamespace >= 0) ::close(ownPidNamespace);
    return;
  }
  sigset_t forwarded, previous;
  sigemptyset(&forwarded);
  for (int signal : kForwarded) sigaddset(&forwarded, signal);
  ::sigprocmask(SIG_BLOCK, &forwarded, &previous);
  std::fflush(nullptr);
  const pid_t tests = ::fork();
  if (tests < 0) {
    std::cerr << "kelmar test support: fork: " << std::strerror(errno) << "\n";
    ::_exit(2);
  }
  if (tests == 0) {
    // Dies with this process; if that one is gone already, so is the first process,
    // whose tie to it ended the namespace and this one with it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ::_exit(1);
    joinMounts(made.mounts, cwd);
    ::close(made.tie);
    ::close(ownPidNamespace);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    s.ownProcesses = true;
    return;
  }
  ::close(made.mounts);
  forwardTerminationSignals(tests);
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  int status = 0;
  while (::waitpid(tests, &status, 0) < 0 && errno == EINTR) {
  }
  // The first process ends when its tie closes, and with it everything left in the
  // namespace: the end is reported only when all of it has gone.
  ::close(made.tie);
  reap(made.init);
  caseserver::endAs(status);
}

// What the case server made for this process, if it is a served case.
detail::ServedNamespaces& servedNamespaces() {
  static detail::ServedNamespaces made;
  return made;
}

}  // namespace

namespace detail {

bool ownMountNamespace() { return state().ownMounts; }
bool ownProcessTable() { return state().ownProcesses; }

std::vector<std::pair<std::string, std::string>> listedProcesses() {
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(command.begin(), command.end(), '\0', ' ');
    found.emplace_back(std::move(pid), std::move(command));
  }
  return found;
}

std::vector<fs::path> mountsUnder(const fs::path& root) {
  std::error_code ec;
  fs::path base = fs::weakly_canonical(root, ec);
  if (ec || base.empty()) base = root;
  const std::string prefix = base.string();
  std::vector<fs::path> found;
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    // <id> <parent> <major:minor> <root> <mount point> ...
    std::istringstream fields(line);
    std::string id, parent, device, source, point;
    if (!(fields >> id >> parent >> device >> source >> point)) continue;
    point = unescapeMountField(point);
    if (point == prefix || (point.size() > prefix.size() && point.compare(0, prefix.size(), prefix) == 0 &&
                            point[prefix.size()] == '/')) {
      found.emplace_back(point);
    }
  }
  // Deepest first; a point mounted twice is listed twice, and each is detached.
  std::stable_sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  return found;
}

void detachMountsUnder(const fs::path& root) noexcept {
  if (!state().ownMounts || root.empty()) return;
  try {
    for (const auto& point : mountsUnder(root)) {
      if (::umount2(point.c_str(), MNT_DETACH) != 0) {
        std::cerr << "kelmar test support: could not detach " << point << ": " << std::strerror(errno) << "\n";
      }
    }
    std::vector<fs::path> layers;
    {
      std::error_code ec;
      fs::path base = fs::weakly_canonical(root, ec);
      if (ec) base = root;
      const std::string prefix = base.string() + "/";
      State& s = state();
      std::lock_guard lock(s.layersMutex);
      for (auto it = s.layers.begin(); it != s.layers.end();) {
        if (it->first == base || it->first.string().rfind(prefix, 0) == 0) {
          layers.push_back(it->second);
          it = s.layers.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const auto& folder : layers) removeTree(folder);
  } catch (const std::exception& e) {
    std::cerr << "kelmar test support: could not detach the mounts below " << root << ": " << e.what() << "\n";
  }
}

fs::path newLayersFolder(const fs::path& mountPoint) {
  State& s = state();
  const fs::path parent = s.processRoot.empty() ? fs::temp_directory_path() : s.processRoot / "layers";
  fs::create_directories(parent);
  const fs::path folder = makeTempFolder(parent, "prefix-");
  std::error_code ec;
  fs::path point = fs::weakly_canonical(mountPoint, ec);
  if (ec) point = mountPoint;
  std::lock_guard lock(s.layersMutex);
  s.layers[point] = folder;
  return folder;
}

bool isLayersRoot(const fs::path& folder) {
  const auto& root = state().processRoot;
  return !root.empty() && folder == root / "layers";
}

int runTestMainIn(int argc, char** argv, const char* sourceDir, const char* binaryDir, const char* bundleDir) {
  // First of all: a case server must fork its cases before anything (a thread, a
  // namespace, a temporary folder) exists.
  servedNamespaces() = serveCasesIfAsked(argc, argv);
  return runTestMain(argc, argv, TestTree{sourceDir, binaryDir, bundleDir});
}

// The QML disk cache of this build of the running program: <root>/<program>-<identity>,
// the identity taken from the program file (its inode, size and modification time), so
// a relink gets a folder of its own. The folders of earlier builds of the same program
// are removed when a new one is made; a removal that fails leaves them for the next.
fs::path programQmlCache(const fs::path& root) {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  struct stat info {};
  if (error || ::stat("/proc/self/exe", &info) != 0) {
    fs::create_directories(root / "unknown");
    return root / "unknown";
  }
  const std::string name = program.filename().string();
  char identity[80];
  std::snprintf(identity, sizeof identity, "%llx-%llx-%llx.%09ld", static_cast<unsigned long long>(info.st_ino),
                static_cast<unsigned long long>(info.st_size), static_cast<unsigned long long>(info.st_mtim.tv_sec),
                static_cast<long>(info.st_mtim.tv_nsec));
  const fs::path folder = root / (name + "-" + identity);
  if (fs::is_directory(folder, error)) return folder;
  fs::create_directories(root);
  for (const auto& entry : fs::directory_iterator(root, error)) {
    const std::string other = entry.path().filename().string();
    if (other != folder.filename().string() && other.starts_with(name + "-")) fs::remove_all(entry.path(), error);
  }
  fs::create_directories(folder);
  return folder;
}

std::vector<ProcessHooks>& processHooks() {
  static std::vector<ProcessHooks> hooks;
  return hooks;
}

bool addProcessHooks(ProcessHooks hooks) {
  processHooks().push_back(std::move(hooks));
  return true;
}

void beforeRemoving(const fs::path& folder) noexcept {
  for (const auto& hooks : processHooks()) {
    if (!hooks.beforeRemoving) continue;
    try {
      hooks.beforeRemoving(folder);
    } catch (const std::exception& e) {
      std::cerr << "kelmar test support: " << e.what() << "\n";
    }
  }
}

int runTestMain(int argc, char** argv, const TestTree& tree) {
  if (const int measured = measureProcessorTime(argc, argv); measured >= 0) return measured;
  State& s = state();
  if (const detail::ServedNamespaces& made = servedNamespaces(); made.served) {
    // A served case was born into the namespaces its server made.
    s.ownMounts = made.ownMounts;
    s.ownProcesses = made.ownProcesses;
  } else if (caseserver::wantsNamespaces(argc, argv, std::getenv("KELMAR_TEST_NO_NAMESPACES"))) {
    enterOwnNamespaces(s, tree);
  }
  s.tree = tree;
  std::unique_ptr<PrivateSession> session;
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
    // A session's private runtime folder, as every desktop session has one. Without it Qt
    // falls back to one folder in /tmp that every test process of the machine shares
    // (and warns); the folder must be the user's own with no access for others.
    const fs::path runtime = s.processRoot / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    setEnvironment("XDG_RUNTIME_DIR", runtime.string());
    setEnvironment("KELMAR_BUNDLE_DIR", tree.bundleDir.string());
    // The QML engine keeps what it compiled in a disk cache, which each process's fresh
    // XDG_CACHE_HOME would leave empty, so every test of a screen compiled all its QML
    // again (the instrumented build compiles QML at run time). One cache in the build
    // folder serves every process of this test program and the application runs they
    // start. Qt writes an entry whole (a temporary file renamed over the old one) and
    // takes it only while its source's time stamp and Qt's version match; the C++ types
    // a file binds to are not part of that, so the cache belongs to one build of the
    // program: a relinked program starts a new one, and the old one goes.
    if (!std::getenv("QML_DISK_CACHE_PATH")) {
      setEnvironment("QML_DISK_CACHE_PATH", programQmlCache(tree.binaryDir / "qml-disk-cache").string());
    }
    // Only tests that asked for a desktop session get one, made before any test code
    // runs; listing the cases needs none. Processes this one starts (a death test's
    // run of this program) share it rather than making their own.
    if (std::getenv("KELMAR_TEST_SESSION_SERVICES") && !listsTests(argc, argv)) {
      session = std::make_unique<PrivateSession>(s.processRoot / "session");
      ::unsetenv("KELMAR_TEST_SESSION_SERVICES");
    }
  } catch (const std::exception& e) {
    std::cerr << "kelmar test support: cannot prepare the test process: " << e.what() << "\n";
    return 2;
  }

  for (const auto& hooks : detail::processHooks()) {
    if (hooks.start) hooks.start();
  }

  ::testing::InitGoogleMock(&argc, argv);
  int result = RUN_ALL_TESTS();
  std::cout.flush();
  // The kits' clean-up first (the Wine kit's stops the servers that would write into
  // the removed home again), while the session still runs.
  detail::beforeRemoving(s.processRoot);
  session.reset();
  detail::detachMountsUnder(s.processRoot);
  removeTree(s.processRoot);
  return result;
}

}  // namespace detail
}  // namespace kelmar::testing
