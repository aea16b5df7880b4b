/*
 * Reduces the evidence lines of a scan to a single graphics API. The file path is cut out of each
 * line and ranked, lines of equal rank form a group, and the groups are asked in ascending order
 * until one names an API. Within a group the lines that are not delay imports are asked first,
 * then all of them together. Nothing is kept between calls, and the order of the lines does not
 * affect the answer.
 */
#include "graphics/plans/vocabulary/GraphicsAPIEvidence.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "base/Text.h"

namespace kelmar::graphics::plans::GraphicsAPIEvidence {

namespace {

std::string lower(std::string_view text) { return Text::lowercased(text); }

// Only a forward slash separates parts; a path without one is returned whole.
std::string lastComponent(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A lower-cased file name whose extension (as a path takes it: not a leading dot) is "exe".
bool isExecutableName(std::string_view name) {
  const auto dot = name.rfind('.');
  return name != "." && name != ".." && dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "exe";
}

}  // namespace

// The name must already be lower-cased. "crash" alone is not enough, so a game called
// "crashday.exe" still counts as a game while "unitycrashhandler64.exe" is a reporter.
bool isCrashReporter(std::string_view name) {
  if (contains(name, "bugrepor") || name.starts_with("crs-")) return true;
  if (!contains(name, "crash")) return false;
  return std::any_of(std::begin({"report", "handler", "pad", "sender", "upload"}),
                     std::end({"report", "handler", "pad", "sender", "upload"}),
                     [&](const char* part) { return contains(name, part); });
}

// The first matching test wins, so the order matters: "CrashReportLauncher.exe" gets 90 as a
// reporter, not 18 as a launcher. "Game.exe" gets 0, "bin/Game.exe" 10, "UnityPlayer.dll" 12 at
// any depth, "bin/Launcher.exe" 28, and an unrecognised library 40 at the top or 80 in a
// subfolder.
int candidatePriority(std::string_view relative) {
  const std::string p = lower(relative);
  const std::string n = lastComponent(p);
  const bool nested = contains(p, "/");
  if (isExecutableName(n)) {
    if (isCrashReporter(n)) return 90;
    if (contains(n, "launcher") || contains(n, "redist") || contains(n, "setup")) return nested ? 28 : 18;
    return nested ? 10 : 0;
  }
  if (n == "unityplayer.dll" || n == "gameassembly.dll") return 12;
  if (contains(n, "unreal") || n.starts_with("ue4") || n.starts_with("ue5")) return 14;
  if (contains(p, "/engine/binaries/") || contains(p, "/binaries/win64/")) return 16;
  if (contains(p, "/plugins/") || contains(p, "/plugin/")) return 22;
  return nested ? 80 : 40;
}


// The order settles texts that name several libraries: d3d11.dll beside d3d12.dll reads as d3d12,
// and opengl32.dll counts only when no listed Direct3D or Vulkan library appears. The match is
// case-sensitive, hence the lower-cased input.
GraphicsAPIKind apiKindInEvidenceText(std::string_view text) {
  if (contains(text, "d3d12.dll")) return GraphicsAPIKind::d3d12;
  if (contains(text, "d3d11.dll") || contains(text, "d3d10core.dll") || contains(text, "d3d10_1.dll") ||
      contains(text, "d3d10.dll"))
    return GraphicsAPIKind::d3d10Or11;
  if (contains(text, "d3d8.dll") || contains(text, "d3d9.dll")) return GraphicsAPIKind::d3d9;
  if (contains(text, "vulkan-1.dll")) return GraphicsAPIKind::vulkan;
  if (contains(text, "opengl32.dll")) return GraphicsAPIKind::openGL;
  return GraphicsAPIKind::unknown;
}

// Cuts at the separator: "bin/Game.exe PE import references d3d11.dll" gives "bin/Game.exe". A
// line with none of the separators has no path.
std::optional<std::string> evidencePath(std::string_view line) {
  for (const auto separator : evidenceSeparators) {
    if (const auto at = line.find(separator); at != std::string_view::npos) return std::string(line.substr(0, at));
  }
  return std::nullopt;
}

// A static opengl32.dll beside a delay-loaded d3d11.dll reads as OpenGL here; with the delay
// import alone, the second question over all lines finds d3d10Or11. Binary fallback and dynamic
// load lines take part in the first question too.
GraphicsAPIKind apiKindPreferringStaticImports(const std::vector<std::string>& lines) {
  std::string statics;
  std::string all;
  for (const auto& line : lines) {
    const std::string lowered = lower(line);
    if (!all.empty()) all += '\n';
    all += lowered;
    if (contains(lowered, "delay import")) continue;
    if (!statics.empty()) statics += '\n';
    statics += lowered;
  }
  const auto kind = apiKindInEvidenceText(statics);
  return kind != GraphicsAPIKind::unknown ? kind : apiKindInEvidenceText(all);
}

GraphicsAPIKind apiKind(const std::vector<std::string>& evidence) {
  // Collected in a pass of its own because a file's delay import line may come after its OpenGL
  // line in the evidence.
  std::set<std::string> delayLoaders;
  for (const auto& line : evidence) {
    if (contains(line, " PE delay import references d3d11.dll") || contains(line, " PE delay import references d3d12.dll")) {
      if (auto path = evidencePath(line)) delayLoaders.insert(std::move(*path));
    }
  }
  // The map iterates in ascending order, so the lowest number is asked first. Files of equal rank
  // are judged together, and lines without a path go last, under the largest int.
  std::map<int, std::vector<std::string>> groups;
  for (const auto& line : evidence) {
    const auto path = evidencePath(line);
    // A library that delay-loads Direct3D keeps OpenGL only as a fallback, except Unity's player.
    if (path && line.ends_with(" PE import references opengl32.dll") && delayLoaders.contains(*path) &&
        lower(lastComponent(*path)) != "unityplayer.dll")
      continue;
    groups[path ? candidatePriority(*path) : std::numeric_limits<int>::max()].push_back(line);
  }
  for (const auto& [priority, lines] : groups) {
    const auto kind = apiKindPreferringStaticImports(lines);
    // OpenGL from a group that holds Unity's player is inconclusive: the answer is unknown at
    // once, and lower-ranked groups are not asked.
    if (kind == GraphicsAPIKind::openGL && std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
          const auto path = evidencePath(line);
          return path && lower(lastComponent(*path)) == "unityplayer.dll";
        }))
      return GraphicsAPIKind::unknown;
    if (kind != GraphicsAPIKind::unknown) return kind;
  }
  return GraphicsAPIKind::unknown;
}

}  // namespace kelmar::graphics::plans::GraphicsAPIEvidence
