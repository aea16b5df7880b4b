/*
 * Works out the state of the WebView2 runtime in a Wine prefix from its registry files and the
 * folders on disk. Detection reads the version and location registered in each hive, maps the
 * Windows path to a host path and looks for the executable there. Only when neither hive yields an
 * installed or broken result does it scan the default folder for unregistered versions. The result
 * is a plain value whose kind decides which of its other fields count in comparisons and
 * summaries.
 */
#include "webview2/WebView2RuntimeStatus.h"

#include <fstream>
#include <iterator>
#include <regex>
#include <system_error>
#include <vector>

#include "base/AppVersion.h"
#include "base/OutsideFile.h"
#include "base/Text.h"
#include "core/WineRegistryText.h"

namespace kelmar::webview2 {
namespace fs = std::filesystem;

namespace {

constexpr const char* kClientGUID = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The whole file as UTF-8, invalid sequences replaced; empty when unreadable.
std::string registryText(const fs::path& file) {
  // A hive in the bottle: read without blocking, within the bound every reader of the
  // bottle's hives keeps; anything else reads as an empty hive, as an absent one does.
  const auto read = readOutsideFile(file, std::uint64_t{256} << 20);
  if (!read) return {};
  const std::string& bytes = *read;
  if (Text::isValidUTF8(bytes)) return bytes;
  return Text::utf8(Text::utf16(bytes)).value_or(std::string());
}

// A quoted string value's text with Wine's escapes of backslash and quote undone;
// absent for a missing value or one that is not a quoted string.
std::optional<std::string> stringValue(const std::string& text, const std::string& key, const std::string& name) {
  const auto raw = core::WineRegistryText::data(text, key, name);
  // The size check comes first because a lone quote would pass as both the opening and the closing
  // one, and the length below would wrap around.
  if (!raw || raw->size() < 2 || raw->front() != '"' || raw->back() != '"') return std::nullopt;
  std::string value = raw->substr(1, raw->size() - 2);
  const auto replaceAll = [](std::string& s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  };
  // Escaped backslashes are parked as NUL first, so that their second half is not taken for the
  // start of an escaped quote. Three backslashes and a quote become NUL, backslash, quote, then
  // NUL and quote, and finally one backslash and a quote.
  replaceAll(value, "\\\\", std::string(1, '\0'));
  replaceAll(value, "\\\"", "\"");
  replaceAll(value, std::string(1, '\0'), "\\");
  return value;
}

bool statusPathExists(const fs::path& path) {
  std::error_code error;
  // With the error code overload a failed query does not throw and counts as not existing.
  return fs::exists(path, error);
}

}  // namespace

fs::path defaultWebView2ApplicationDirectory(const fs::path& prefixURL) {
  return prefixURL / "drive_c" / "Program Files (x86)" / "Microsoft" / "EdgeWebView" / "Application";
}

WebView2RuntimeStatus WebView2RuntimeStatus::installed(std::string version, fs::path executable) {
  WebView2RuntimeStatus status;
  status.kind = Kind::installed;
  status.version = std::move(version);
  status.executable = std::move(executable);
  return status;
}

WebView2RuntimeStatus WebView2RuntimeStatus::broken(BrokenReason reason, std::string version) {
  WebView2RuntimeStatus status;
  status.kind = Kind::broken;
  status.brokenReason = reason;
  // The version is dropped for an invalid location, which matches the comparison below: two such
  // statuses are equal whatever version was passed in.
  if (reason != BrokenReason::invalidLocation) status.version = std::move(version);
  return status;
}

bool WebView2RuntimeStatus::operator==(const WebView2RuntimeStatus& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case Kind::installed: return version == other.version && executable == other.executable;
    case Kind::broken:
      return brokenReason == other.brokenReason &&
             (brokenReason == BrokenReason::invalidLocation || version == other.version);
    case Kind::missing: return true;
  }
  return true;
}

std::optional<fs::path> WebView2RuntimeStatus::applicationDirectory() const {
  if (kind != Kind::installed) return std::nullopt;
  return executable.parent_path().parent_path();
}

std::string WebView2RuntimeStatus::summary() const {
  switch (kind) {
    case Kind::installed: return "installed " + version;
    case Kind::missing: return "missing";
    case Kind::broken:
      switch (brokenReason) {
        case BrokenReason::registeredFilesMissing: return "broken: files missing for " + version;
        case BrokenReason::unregisteredFiles: return "broken: unregistered " + version;
        case BrokenReason::invalidLocation: return "broken: invalid location";
      }
  }
  return "missing";
}

bool WebView2RuntimeStatus::isVersion(const std::string& text) {
  static const std::regex& pattern = *new std::regex("^[0-9]+(\\.[0-9]+){3}$");
  return std::regex_match(text, pattern);
}

std::optional<fs::path> WebView2RuntimeStatus::hostURL(const std::string& windowsPath, const fs::path& prefixURL) {
  // At least one character must follow the drive prefix, and no drive but C is mapped.
  if (windowsPath.size() < 4 || Text::asciiLowercased(windowsPath.substr(0, 3)) != "c:\\") return std::nullopt;
  std::vector<std::string> pieces;
  size_t start = 3;
  while (start <= windowsPath.size()) {
    const size_t end = std::min(windowsPath.find('\\', start), windowsPath.size());
    // Doubled and trailing backslashes leave empty pieces, which are skipped: "C:\A\\B\" gives "A"
    // and "B".
    if (end > start) pieces.push_back(windowsPath.substr(start, end - start));
    start = end + 1;
  }
  if (pieces.empty()) return std::nullopt;
  fs::path result = prefixURL / "drive_c";
  for (const auto& piece : pieces) {
    // Dot pieces and embedded slashes are refused rather than resolved, so the joined path stays
    // below drive_c as written.
    if (piece == ".." || piece == "." || piece.find('/') != std::string::npos) return std::nullopt;
    result /= piece;
  }
  return result;
}

WebView2RuntimeStatus WebView2RuntimeStatus::detect(const fs::path& prefixURL) {
  struct Registration {
    std::string text;
    std::string key;
    std::optional<fs::path> defaultFolder;
  };
  const Registration registrations[] = {
      {registryText(prefixURL / "system.reg"),
       std::string("Software\\Wow6432Node\\Microsoft\\EdgeUpdate\\Clients\\") + kClientGUID,
       defaultWebView2ApplicationDirectory(prefixURL)},
      {registryText(prefixURL / "user.reg"), std::string("Software\\Microsoft\\EdgeUpdate\\Clients\\") + kClientGUID,
       std::nullopt},
  };
  std::optional<WebView2RuntimeStatus> firstBroken;
  // An installed runtime in either hive wins at once, so a broken entry in system.reg does not
  // hide a working one in user.reg. If both are broken, the one from system.reg is reported.
  for (const auto& registration : registrations) {
    const auto version = stringValue(registration.text, registration.key, "pv");
    // Such an entry counts as no registration at all, not as a broken one, so the folder scan
    // below can still run.
    if (!version || !isVersion(*version) || *version == "0.0.0.0") continue;
    std::optional<fs::path> folder;
    if (const auto location = stringValue(registration.text, registration.key, "location")) {
      folder = hostURL(*location, prefixURL);
    } else {
      // The default folder stands in only when no location can be read; a location that is
      // readable but cannot be mapped is reported as invalid. user.reg has no default, so a
      // version without a location there is invalid too.
      folder = registration.defaultFolder;
    }
    if (!folder) {
      if (!firstBroken) firstBroken = broken(BrokenReason::invalidLocation);
      continue;
    }
    const fs::path executable = *folder / *version / "msedgewebview2.exe";
    if (statusPathExists(executable)) return installed(*version, executable);
    if (!firstBroken) firstBroken = broken(BrokenReason::registeredFilesMissing, *version);
  }
  if (firstBroken) return *firstBroken;

  std::optional<std::string> highest;
  std::error_code error;
  // A folder that is absent or cannot be opened sets the error and skips the loop. An error while
  // advancing ends it, keeping the highest version found so far. Directory order is unspecified,
  // hence the comparison for each candidate.
  for (fs::directory_iterator it(defaultWebView2ApplicationDirectory(prefixURL), error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!isVersion(name) || !statusPathExists(it->path() / "msedgewebview2.exe")) continue;
    if (!highest || AppVersionComparator::compare(*highest, name) == std::strong_ordering::less) highest = name;
  }
  if (highest) return broken(BrokenReason::unregisteredFiles, *highest);
  return missing();
}

}  // namespace kelmar::webview2
