/*
 * Finds the Unity logs that belong to a game's executables and judges from a log's text whether a
 * failed Direct3D 11 device led to missing shaders. existingLogs takes the paths that
 * logCandidates builds from the install root, driveC and the listed Windows users, and keeps those
 * that stat can reach. showsBrokenFallbackAt works on one path, through readHead to
 * showsBrokenFallback. No state is kept between calls.
 */
#include "evidence/UnityD3D9FallbackEvidence.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "base/JsonDates.h"
#include "library/LogText.h"
#include "base/OutsideFile.h"
#include "library/SteamGameBackendObserver.h"

namespace kelmar::evidence::UnityD3D9FallbackEvidence {

namespace fs = std::filesystem;

namespace {

// Only A to Z change, whatever the locale; the bytes of non-ASCII characters stay as they are.
std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

// Entries in listing order, hidden ones included; an unlistable folder is empty.
std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> result;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return result;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    result.push_back(it->path());
  }
  return result;
}

}  // namespace

std::optional<fs::path> driveC(const fs::path& location) {
  fs::path current = location;
  // The parent of "/" is "/" again, so without this test a location outside any drive_c would loop
  // forever. From "/b/Drive_C/Games" the second step matches and returns "/b/Drive_C" in its own
  // spelling.
  while (std::distance(current.begin(), current.end()) >= 2) {
    if (lowercased(current.filename().string()) == "drive_c") return current;
    if (!current.has_filename()) {
      current = current.parent_path();  // a trailing separator
      continue;
    }
    current = current.parent_path();
  }
  return std::nullopt;
}

std::vector<fs::path> logCandidates(const fs::path& root, const std::vector<std::string>& executables) {
  std::vector<fs::path> result;
  const auto drive = driveC(root);
  for (const auto& relative : executables) {
    const fs::path executable = root / relative;
    if (lowercased(executable.extension().string()) != ".exe") continue;
    const fs::path data = executable.parent_path() / (executable.stem().string() + "_Data");
    result.push_back(data / "output_log.txt");
    const auto folder = library::SteamGameBackendObserver::localLowFolder(data);
    // Without a company and product, or an enclosing drive_c, the executable contributes only the
    // path in its data folder.
    if (!folder || !drive) continue;
    for (const auto& user : entries(*drive / "users")) {
      const fs::path logs = user / "AppData/LocalLow" / folder->first / folder->second;
      result.push_back(logs / "output_log.txt");
      result.push_back(logs / "Player.log");
    }
  }
  return result;
}

std::vector<Log> existingLogs(const graphics::plans::GraphicsBackendPlan& plan) {
  std::vector<Log> logs;
  if (!plan.installRootPath) return logs;
  for (const auto& candidate : logCandidates(fs::path(*plan.installRootPath), plan.analysis.executableRelativePaths)) {
    struct stat status {};
    if (::stat(candidate.c_str(), &status) != 0) continue;
    logs.push_back({candidate, Json::fromUnixTime(status.st_mtim.tv_sec, status.st_mtim.tv_nsec)});
  }
  return logs;
}

bool showsBrokenFallback(std::string_view text) {
  static constexpr std::string_view marker = "d3d11: failed to create D3D11 device";
  const auto at = text.find(marker);
  if (at == std::string_view::npos) return false;
  int count = 0;
  // Counting begins right behind the first marker, so earlier shader errors are ignored. Both
  // phrases must stand on one line; nine such lines still give false, the tenth returns at once.
  for (const auto line : library::LogText::lines(text.substr(at + marker.size()))) {
    if (line.find("Desired shader compiler platform") != std::string_view::npos &&
        line.find("is not available in shader blob") != std::string_view::npos) {
      if (++count > 9) return true;
    }
  }
  return false;
}

std::optional<std::string> readHead(const fs::path& url) {
  // A log is anything a game or another program left in the bottle: read without
  // blocking, regular files only, and never more than the limit.
  const auto bytes = readOutsideFileHead(url, kLogReadLimit);
  if (!bytes) return std::nullopt;
  // The limit can cut a multi-byte character in two, which strict decoding would refuse.
  return library::LogText::lossyUTF8(*bytes);
}

bool showsBrokenFallbackAt(const fs::path& url) {
  const auto text = readHead(url);
  return text && showsBrokenFallback(*text);
}

}  // namespace kelmar::evidence::UnityD3D9FallbackEvidence
