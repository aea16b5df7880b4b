#include "platform/Workspace.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "base/Error.h"
#include "platform/Bundle.h"

extern char** environ;

namespace kelmar::platform {
namespace fs = std::filesystem;

namespace WorkspaceSupport {

bool hasScheme(const std::string& url) {
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  for (size_t i = 1; i < url.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    if (c == ':') return true;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

fs::path bundleExecutable(const fs::path& bundle) {
  std::string name;
  if (auto opened = Bundle::open(bundle)) name = opened->infoString("CFBundleExecutable").value_or("");
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    name = bundle.filename().string();
    if (name.empty()) name = bundle.parent_path().filename().string();
    if (name.size() > 4 && name.ends_with(".app")) name.resize(name.size() - 4);
  }
  return bundle / "Contents" / "MacOS" / name;
}

}  // namespace WorkspaceSupport

namespace {

// Starts `program` with `arguments` (no shell) and reaps it in the background, so an
// opener or a launched application never lingers as a zombie. Returns 0 or the errno of
// the failed start (glibc reports exec failures from posix_spawn itself).
int spawnDetached(const std::string& program, const std::vector<std::string>& arguments, bool searchPath) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = searchPath ? posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ)
                            : posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return rc;
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

class HostWorkspace final : public Workspace {
 public:
  bool openURL(const std::string& url) override {
    if (!WorkspaceSupport::hasScheme(url)) return false;
    return spawnDetached("xdg-open", {url}, true) == 0;
  }

  void openApplication(const fs::path& bundle, const OpenConfiguration&, OpenCompletion completion) override {
    std::exception_ptr error;
    std::error_code ec;
    const fs::path executable = WorkspaceSupport::bundleExecutable(bundle);
    if (!fs::is_directory(bundle, ec)) {
      error = std::make_exception_ptr(PosixError(ENOENT, "Open application " + bundle.string()));
    } else if (!fs::exists(executable, ec)) {
      error = std::make_exception_ptr(PosixError(ENOENT, "Open application " + executable.string()));
    } else if (int rc = spawnDetached(executable.string(), {}, false); rc != 0) {
      error = std::make_exception_ptr(PosixError(rc, "Open application " + executable.string()));
    }
    if (completion) completion(error);
  }
};

std::mutex gMutex;
std::shared_ptr<Workspace>& overrideSlot() {
  static std::shared_ptr<Workspace> slot;
  return slot;
}

}  // namespace

Workspace& Workspace::shared() {
  static HostWorkspace host;
  std::lock_guard lock(gMutex);
  if (auto& slot = overrideSlot()) return *slot;
  return host;
}

void Workspace::setSharedForTesting(std::shared_ptr<Workspace> workspace) {
  std::lock_guard lock(gMutex);
  overrideSlot() = std::move(workspace);
}

}  // namespace kelmar::platform
