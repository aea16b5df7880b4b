/*
 * Answers launch-time questions about a runtime or prefix, remembering answers while the stamps of
 * the files behind them stay the same. A lookup builds a key from the question and its paths,
 * stamps the files and returns the stored value on a match; otherwise the answer is computed and
 * stored again. One mutex guards the map and is free while files are read. The routed folder
 * bypasses this memo, and a second mutex guards the single install log entry.
 */
#include "webview2/WebView2LaunchSupport.h"

#include <sys/stat.h>

#include <any>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/OutsideFile.h"

namespace kelmar::webview2 {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kForeignWindowSurfaceMarker = "KELMAR_FOREIGN_WINDOW_SURFACE";

struct MemoEntry {
  std::string stamp;
  std::any value;
};

std::mutex& memoLock() {
  static std::mutex lock;
  return lock;
}

std::map<std::string, MemoEntry>& memoCache() {
  // Allocated once and never deleted, so no destructor takes the map away from threads still
  // running at exit.
  static std::map<std::string, MemoEntry>& cache = *new std::map<std::string, MemoEntry>();
  return cache;
}

std::string stamps(const std::vector<fs::path>& files) {
  std::string out;
  for (size_t i = 0; i < files.size(); ++i) {
    if (i > 0) out += '|';
    out += WebView2LaunchSupport::stamp(files[i]);
  }
  return out;
}

std::string fullKey(const std::string& key, const std::vector<fs::path>& files) {
  std::string out = key;
  for (const auto& file : files) out += "|" + file.string();
  return out;
}

std::optional<MemoEntry> lookup(const std::string& key) {
  std::lock_guard guard(memoLock());
  const auto it = memoCache().find(key);
  if (it == memoCache().end()) return std::nullopt;
  // A copy, so the caller can use the entry after the lock is released and a later store cannot
  // change it.
  return it->second;
}

void store(const std::string& key, MemoEntry entry) {
  std::lock_guard guard(memoLock());
  memoCache().insert_or_assign(key, std::move(entry));
}

template <class Value>
Value memo(const std::string& key, const std::vector<fs::path>& files, const std::function<Value()>& compute) {
  const std::string full = fullKey(key, files);
  // Stamped before compute runs: if a file changes meanwhile, the entry keeps the older stamp and
  // the next call computes again. No lock is held during compute, so two threads may both do the
  // work, and the later store replaces the earlier.
  const std::string callStamp = stamps(files);
  if (const auto entry = lookup(full); entry && entry->stamp == callStamp) {
    if (const auto* value = std::any_cast<Value>(&entry->value)) return *value;
  }
  Value value = compute();
  store(full, MemoEntry{callStamp, value});
  return value;
}

std::string standardized(const fs::path& path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string WebView2LaunchSupport::stamp(const fs::path& file) {
  struct stat info {};
  // An absent file has a stamp too, so an answer found without it stays valid until the file
  // appears.
  if (::stat(file.c_str(), &info) != 0) return "-1:-1";
  const double seconds = static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
  return fmt::format("{}:{}", seconds, static_cast<long long>(info.st_size));
}

bool WebView2LaunchSupport::supportsForeignWindowSurface(const fs::path& runtimeBinary) {
  const fs::path library = runtimeBinary.parent_path().parent_path() / "lib" / "wine" / "x86_64-unix" / "win32u.so";
  return memo<bool>("win32u", {library}, [&] {
    const auto file = OutsideFile::open(library);
    return file && file->contains({kForeignWindowSurfaceMarker});
  });
}

WebView2RuntimeStatus WebView2LaunchSupport::cachedRuntimeStatus(const fs::path& prefixURL) {
  const std::vector<fs::path> files{prefixURL / "system.reg", prefixURL / "user.reg",
                                    defaultWebView2ApplicationDirectory(prefixURL)};
  const std::string full = fullKey("status:" + standardized(prefixURL), files);
  // Deleting msedgewebview2.exe changes neither registry file nor the program folder,
  // only the version folder that held it, so an installed status also carries that
  // folder's stamp.
  const auto stampFor = [&](const WebView2RuntimeStatus& status) {
    auto stamped = files;
    if (status.isInstalled()) stamped.push_back(status.executable.parent_path());
    return stamps(stamped);
  };
  // The entry is fetched before stamping because the status it holds decides which files count:
  // three paths for a missing or broken runtime, four for an installed one. That is why this
  // method does not go through memo, whose file list is fixed up front.
  if (const auto entry = lookup(full)) {
    if (const auto* status = std::any_cast<WebView2RuntimeStatus>(&entry->value)) {
      if (entry->stamp == stampFor(*status)) return *status;
    }
  }
  const auto status = WebView2RuntimeStatus::detect(prefixURL);
  store(full, MemoEntry{stampFor(status), status});
  return status;
}

std::vector<std::string> WebView2LaunchSupport::routedDirectories(const fs::path& bottleURL) {
  const auto folder = WebView2RuntimeStatus::detect(bottleURL).applicationDirectory();
  if (!folder) return {};
  return {standardized(*folder)};
}

namespace {
std::mutex& installLogLock() {
  static std::mutex lock;
  return lock;
}
WebView2InstallLog::Entry& installLogEntry() {
  static WebView2InstallLog::Entry& entry = *new WebView2InstallLog::Entry();
  return entry;
}
}  // namespace

void WebView2InstallLog::update(const std::function<void(Entry&)>& edit) {
  std::lock_guard guard(installLogLock());
  // The mutex is not recursive, so edit must not call update or current itself.
  edit(installLogEntry());
}

WebView2InstallLog::Entry WebView2InstallLog::current() {
  std::lock_guard guard(installLogLock());
  return installLogEntry();
}

}  // namespace kelmar::webview2
