#include "platform/Workspace.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <vector>

#include "base/ChildProcess.h"
#include "base/Error.h"
#include "platform/Bundle.h"
#include "platform/SystemLog.h"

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

std::string scheme(const std::string& url) {
  if (!hasScheme(url)) return {};
  std::string result = url.substr(0, url.find(':'));
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

std::string fileURI(const fs::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const unsigned char c : path.lexically_normal().string()) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 0xF]);
    }
  }
  return uri;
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
// the failed start (exec failures included).
int spawnDetached(const std::string& program, const std::vector<std::string>& arguments, bool searchPath) {
  ChildProcess::Options options;
  options.executable = program;
  options.arguments = arguments;
  options.searchPath = searchPath;
  options.standardInput = options.standardOutput = options.standardError = ChildProcess::Stream::inherit();
  try {
    ChildProcess::start(options).detach();
  } catch (const PosixError& error) {
    return static_cast<int>(error.code());
  }
  return 0;
}

// Calls org.freedesktop.FileManager1.<method> for one item and awaits the answer: a file
// manager that is not on the bus fails the call at once, and one that is shows the item.
bool askFileManager(const std::string& method, const fs::path& path) {
  try {
    ChildProcess::Options options;
    options.executable = "dbus-send";
    options.searchPath = true;
    options.arguments = {"--session",
                         "--print-reply",
                         "--dest=org.freedesktop.FileManager1",
                         "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1." + method,
                         "array:string:" + WorkspaceSupport::fileURI(path),
                         "string:"};
    options.standardInput = options.standardOutput = options.standardError = ChildProcess::Stream::null();
    auto call = ChildProcess::start(options);
    const auto exit = call.waitFor(std::chrono::seconds(10));
    return exit && !exit->signalled && exit->code == 0;
  } catch (const PosixError&) {
    return false;
  }
}

class HostWorkspace final : public Workspace {
 public:
  bool openURL(const std::string& url) override {
    if (!WorkspaceSupport::hasScheme(url)) return false;
    return spawnDetached("xdg-open", {url}, true) == 0;
  }

  bool revealInFileManager(const fs::path& item) override {
    fs::path path = item.lexically_normal();
    if (!path.has_filename() && path.has_parent_path()) path = path.parent_path();
    if (askFileManager("ShowItems", path)) return true;
    std::error_code ec;
    const fs::path parent = path.parent_path();
    if (parent.empty() || !fs::is_directory(parent, ec)) return false;
    return spawnDetached("xdg-open", {WorkspaceSupport::fileURI(parent)}, true) == 0;
  }

  bool openFolder(const fs::path& folder) override {
    fs::path path = folder.lexically_normal();
    if (!path.has_filename() && path.has_parent_path()) path = path.parent_path();
    // symlink_status: a link named like a folder is refused, so the opener is never
    // handed a file it would open or run.
    std::error_code ec;
    if (!path.is_absolute() || !fs::is_directory(fs::symlink_status(path, ec))) return false;
    if (askFileManager("ShowFolders", path)) return true;
    return spawnDetached("xdg-open", {WorkspaceSupport::fileURI(path)}, true) == 0;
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
  static std::shared_ptr<Workspace>& slot = *new std::shared_ptr<Workspace>();
  return slot;
}
// Replaced stand-ins, kept to the end of the process: shared() hands out a reference,
// and work given to another thread before a replacement may still call through it.
std::vector<std::shared_ptr<Workspace>>& retiredOverrides() {
  static std::vector<std::shared_ptr<Workspace>>& retired = *new std::vector<std::shared_ptr<Workspace>>();
  return retired;
}

}  // namespace

bool Workspace::revealInFileManager(const fs::path&) { return false; }
bool Workspace::openFolder(const fs::path&) { return false; }

bool Workspace::openWebPage(const std::string& url) {
  const std::string scheme = WorkspaceSupport::scheme(url);
  if (scheme != "https") {
    SystemLog::write(SystemLog::Level::info, Bundle::main().identifier().value_or("app.kelmar.Kelmar"), "Workspace",
                     "Open web page: refused " + (scheme.empty() ? std::string("(no scheme)") : scheme));
    return false;
  }
  // User information before the host ("https://kelmar.example@other.example/") makes
  // the address read as a host it does not open.
  const std::size_t authority = url.find("://") + 3;
  if (url.find('@', authority) < url.find_first_of("/?#\\", authority)) {
    SystemLog::write(SystemLog::Level::info, Bundle::main().identifier().value_or("app.kelmar.Kelmar"), "Workspace",
                     "Open web page: refused user information");
    return false;
  }
  return openURL(url);
}

Workspace& Workspace::shared() {
  static HostWorkspace& host = *new HostWorkspace();
  std::lock_guard lock(gMutex);
  if (auto& slot = overrideSlot()) return *slot;
  return host;
}

void Workspace::setSharedForTesting(std::shared_ptr<Workspace> workspace) {
  std::lock_guard lock(gMutex);
  if (auto& slot = overrideSlot()) retiredOverrides().push_back(std::move(slot));
  overrideSlot() = std::move(workspace);
}

}  // namespace kelmar::platform
