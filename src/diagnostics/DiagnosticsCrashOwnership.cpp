/*
 * Decides whether a crash dump was left by one game run or one game's log scope, by time first and
 * then by the executables loaded in the dump. The dump and its process must fall inside the
 * evidence window, and the executables must then lie under one installation folder. That folder
 * comes from the run's executable, or from the scope when the run yields none. Paths are compared
 * as text, so both sides must go through normalize first.
 */
#include "diagnostics/DiagnosticsCrashOwnership.h"

#include <algorithm>
#include <vector>

#include "base/Text.h"

namespace kelmar::diagnostics {

namespace {

using Date = std::chrono::system_clock::time_point;

// The last piece, after the final slash, is tested too, while "game..exe" passes because only
// whole pieces count.
bool hasDotComponent(const std::string& path) {
  std::size_t from = 0;
  while (from <= path.size()) {
    const auto cut = std::min(path.find('/', from), path.size());
    const auto piece = std::string_view(path).substr(from, cut - from);
    if (piece == "." || piece == "..") return true;
    from = cut + 1;
  }
  return false;
}

Date flooredToSecond(Date date) { return std::chrono::floor<std::chrono::seconds>(date); }

}  // namespace

// The earlier end wins when both are known; with neither, the caller falls back to the scope's end
// or to now.
std::optional<Date> evidenceEndedAt(const DiagnosticsCompatibilityRunSnapshot& run) {
  if (run.endedAt && run.attributionEndedAt) return std::min(*run.endedAt, *run.attributionEndedAt);
  return run.endedAt ? run.endedAt : run.attributionEndedAt;
}

std::string DiagnosticsCrashOwnership::normalize(const std::string& path) {
  std::string text = path;
  std::replace(text.begin(), text.end(), '\\', '/');
  return Text::lowercased(text);
}

// Expects normalized text: "c:/steam/steamapps/common/foo/bin/a.exe" gives
// "c:/steam/steamapps/common/foo/". The final slash keeps "foo" from matching "foo2".
std::optional<std::string> DiagnosticsCrashOwnership::installationRoot(const std::string& normalizedPath) {
  constexpr std::string_view marker = "/steamapps/common/";
  const auto at = normalizedPath.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const auto slash = normalizedPath.find('/', at + marker.size());
  if (slash == std::string::npos) return std::nullopt;
  return normalizedPath.substr(0, slash + 1);
}

namespace {

// Lexically standardised, without a final separator.
std::string standardized(const std::filesystem::path& path) {
  auto text = path.lexically_normal().string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text;
}

}  // namespace

std::optional<std::string> DiagnosticsCrashOwnership::scopeInstallationRoot(const DiagnosticsGameLogScope& scope,
                                                                            const std::filesystem::path& prefix,
                                                                            const WindowsDirectoryOf& windowsDirectory) {
  if (!scope.installationURL) return std::nullopt;
  const std::string path = standardized(*scope.installationURL);
  const std::string driveC = standardized(prefix / "drive_c") + "/";
  std::string windowsForm;
  // With prefix /p, "/p/drive_c/Games/Foo" becomes "c:/games/foo/".
  if (path.starts_with(driveC)) {
    windowsForm = "c:/" + path.substr(driveC.size());
  } else if (auto mapped = windowsDirectory ? windowsDirectory(path) : std::nullopt) {
    windowsForm = *mapped;
  } else {
    windowsForm = "z:" + path;
  }
  return normalize(windowsForm) + "/";
}

bool DiagnosticsCrashOwnership::belongs(const MinidumpReader::Inspection& inspection,
                                        const DiagnosticsCompatibilityRunSnapshot* run,
                                        const DiagnosticsGameLogScope* scope, const std::filesystem::path& prefix,
                                        Date now, const WindowsDirectoryOf& windowsDirectory) {
  if (!run && !scope) return false;
  if (!inspection.createdAt || inspection.summary.truncated) return false;
  const Date created = *inspection.createdAt;
  const auto runEnd = run ? evidenceEndedAt(*run) : std::nullopt;
  const Date windowEnd = runEnd ? *runEnd : (scope && scope->endedAt ? *scope->endedAt : now);
  // Minidump times are whole seconds: a run begun at 5.7 s must still accept a dump stamped 5 s.
  const Date start = flooredToSecond(run ? run->startedAt : scope->startedAt);
  if (created < start || created > windowEnd + kDumpWriteSlack) return false;
  // A dump written after the window, within the slack, counts only when its process start is
  // known.
  if (inspection.processStartedAt) {
    if (*inspection.processStartedAt < start || *inspection.processStartedAt > created) return false;
  } else if (created > windowEnd) {
    return false;
  }
  std::vector<std::string> executables;
  for (const auto& path : inspection.modulePaths) {
    auto normalized = normalize(path);
    if (normalized.ends_with(".exe")) executables.push_back(std::move(normalized));
  }
  if (executables.empty()) return false;
  // A path such as "root/../other/a.exe" would otherwise pass the prefix test below.
  if (std::any_of(executables.begin(), executables.end(), hasDotComponent)) return false;
  std::optional<std::string> root;
  if (run) {
    const std::string ownExecutable = normalize(run->executablePath);
    std::string windowsForm = run->executablePath;
    std::replace(windowsForm.begin(), windowsForm.end(), '/', '\\');
    // For these runs every executable must equal the run's own, and no installation folder is
    // needed.
    if (Text::lowercased(windowsForm).starts_with("c:\\kelmar-managed-nwjs\\") &&
        std::all_of(executables.begin(), executables.end(), [&](const auto& path) { return path == ownExecutable; })) {
      return true;
    }
    root = installationRoot(ownExecutable);
  }
  if (!root && scope) root = scopeInstallationRoot(*scope, prefix, windowsDirectory);
  if (!root) return false;
  bool inRoot = false;
  for (const auto& path : executables) {
    // An executable from another Steam game's folder rejects the dump; one outside
    // steamapps/common is tolerated, provided another lies under the root.
    const auto moduleRoot = installationRoot(path);
    if (moduleRoot && *moduleRoot != *root) return false;
    inRoot = inRoot || path.starts_with(*root);
  }
  return inRoot;
}

}  // namespace kelmar::diagnostics
