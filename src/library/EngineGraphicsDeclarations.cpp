/*
 * Reads Unity and Unreal log text for the graphics API the engine asked for or said it was using,
 * and for the game folder the log belongs to. Each line is tested against known prefixes, and the
 * text after a prefix goes to api or installationRoot, which drop what they do not recognise. The
 * declarations keep log order until preferred reduces them to one answer or none. Paths are
 * brought to one lower-case, forward-slash form so that host and Windows spellings of a folder
 * compare equal.
 */
#include "library/EngineGraphicsDeclarations.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/Text.h"
#include "library/LogText.h"

namespace kelmar::library {

std::string_view rawValue(EngineGraphicsDeclaration::Kind kind) {
  return kind == EngineGraphicsDeclaration::Kind::reportedAPI ? "reportedAPI" : "requestedAPI";
}

std::optional<EngineGraphicsDeclaration::Kind> declarationKindFromRawValue(std::string_view text) {
  if (text == "requestedAPI") return EngineGraphicsDeclaration::Kind::requestedAPI;
  if (text == "reportedAPI") return EngineGraphicsDeclaration::Kind::reportedAPI;
  return std::nullopt;
}

namespace EngineGraphicsDeclarations {

namespace {

using Kind = EngineGraphicsDeclaration::Kind;

std::string trimmedLower(std::string_view line) { return Text::lowercased(Text::trimmed(line)); }

// Trimmed of apostrophes, quotation marks and spaces at both ends.
std::string_view trimmingQuotes(std::string_view text) {
  constexpr std::string_view set = "'\" ";
  const auto first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<ObservedGraphicsAPI> api(std::string_view rest) {
  // The table is allocated once and never destroyed, so it stays usable while other static objects
  // are torn down at exit.
  static const std::array<std::pair<std::string_view, ObservedGraphicsAPI>, 5>& rules = *new std::array<std::pair<std::string_view, ObservedGraphicsAPI>, 5>{{
      {R"(^(?:direct3d 12|d3d12|dx12)(?:[.\s:]|$))", ObservedGraphicsAPI::direct3D12},
      {R"(^(?:direct3d 11|d3d11|dx11)(?:[.\s:]|$))", ObservedGraphicsAPI::direct3D11},
      {R"(^vulkan(?:[.\s:]|$))", ObservedGraphicsAPI::vulkan},
      {R"(^opengl(?:core|es)?(?:[.\s:]|$))", ObservedGraphicsAPI::openGL},
      {R"(^metal(?:[.\s:]|$))", ObservedGraphicsAPI::metal},
  }};
  const std::string text = Text::trimmed(rest);
  for (const auto& [pattern, value] : rules) {
    if (LogText::matches(pattern, text)) return value;
  }
  return std::nullopt;
}

std::vector<EngineGraphicsDeclaration> unity(std::string_view text) {
  std::vector<EngineGraphicsDeclaration> out;
  for (const auto line : LogText::lines(text)) {
    const std::string lower = trimmedLower(line);
    for (const auto& [prefix, kind] : {std::pair{std::string_view("forcing gfxdevice:"), Kind::requestedAPI},
                                       std::pair{std::string_view("version:"), Kind::reportedAPI}}) {
      if (!lower.starts_with(prefix)) continue;
      // Many lines can begin with "version:"; one whose remainder names no API, such as "version:
      // 1.2", adds nothing.
      if (const auto found = api(std::string_view(lower).substr(prefix.size()))) out.push_back({*found, kind});
    }
  }
  return out;
}

// Removes adjacent groups at the start, as in "[time][ 12]LogRHI: ...", and stops at the first
// character outside brackets. The result points into `line`, so the caller's string must outlive
// it.
std::string_view strippingBracketGroups(std::string_view line) {
  const std::size_t length = LogText::prefixMatchLength(R"(^(?:\[[^\]\r\n]*\])*)", line);
  return line.substr(length);
}

std::vector<EngineGraphicsDeclaration> unreal(std::string_view text) {
  static constexpr std::array<std::string_view, 3> requested = {
      "logrhi: using default rhi:", "logrhi: using forced rhi:", "logrhi: using highest feature level of "};
  std::vector<EngineGraphicsDeclaration> out;
  for (const auto line : LogText::lines(text)) {
    // `lower` must stay a named string, because `stripped` is a view into it.
    const std::string lower = trimmedLower(line);
    const std::string_view stripped = strippingBracketGroups(lower);
    bool handled = false;
    for (const auto prefix : requested) {
      if (!stripped.starts_with(prefix)) continue;
      handled = true;
      if (const auto found = api(stripped.substr(prefix.size()))) out.push_back({*found, Kind::requestedAPI});
      break;
    }
    // A request line is finished here even when its API was not recognised.
    if (handled) continue;
    if (stripped.starts_with("logd3d11rhi: chosen d3d11 adapter")) {
      out.push_back({ObservedGraphicsAPI::direct3D11, Kind::reportedAPI});
    } else if (stripped.starts_with("logd3d12rhi:")) {
      out.push_back({ObservedGraphicsAPI::direct3D12, Kind::reportedAPI});
    }
  }
  // A chosen D3D11 adapter means the D3D12 lines were probing, not rendering.
  const bool chose11 = std::any_of(out.begin(), out.end(), [](const auto& d) {
    return d.kind == Kind::reportedAPI && d.api == ObservedGraphicsAPI::direct3D11;
  });
  if (chose11) {
    // Only reports are erased. A request for Direct3D 12 stays in the list, but preferred ignores
    // requests once there is a report.
    std::erase_if(out, [](const auto& d) { return d.kind == Kind::reportedAPI && d.api == ObservedGraphicsAPI::direct3D12; });
  }
  return out;
}

// Reports outrank requests, and the declarations that count must all agree. A Direct3D 11 report
// beside a Vulkan request gives Direct3D 11; requests for both with no report give nothing.
std::optional<EngineGraphicsDeclaration> preferred(const std::vector<EngineGraphicsDeclaration>& declarations) {
  std::vector<EngineGraphicsDeclaration> used;
  for (const auto& d : declarations) {
    if (d.kind == Kind::reportedAPI) used.push_back(d);
  }
  const bool reported = !used.empty();
  if (!reported) used = declarations;
  if (used.empty()) return std::nullopt;
  for (const auto& d : used) {
    if (d.api != used.front().api) return std::nullopt;
  }
  return EngineGraphicsDeclaration{used.front().api, reported ? Kind::reportedAPI : Kind::requestedAPI};
}

std::optional<std::string> canonicalPath(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  text = Text::lowercased(text);
  constexpr std::string_view driveC = "/drive_c/";
  // Everything up to drive_c is replaced, so "/Users/x/Bottle/drive_c/Games/A" and "C:\Games\A"
  // both become "c:/games/a". This comes before the Z: step, so a Z: path into drive_c also ends
  // up as C:.
  if (const auto at = text.find(driveC); at != std::string::npos) text = "c:/" + text.substr(at + driveC.size());
  // Drops just "z:", turning "z:/users/x" into the host path "/users/x".
  if (text.starts_with("z:/")) text.erase(0, 2);
  const bool drive = text.size() >= 3 && text[0] >= 'a' && text[0] <= 'z' && text[1] == ':' && text[2] == '/';
  // Relative paths are refused, since they cannot be tied to one folder; other drive letters are
  // kept as they are.
  if (!text.starts_with('/') && !drive) return std::nullopt;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find('/', start), text.size());
    const std::string_view component = std::string_view(text).substr(start, end - start);
    // Dot components are refused, not resolved, so text that passes names its folders directly.
    if (component == "." || component == "..") return std::nullopt;
    start = end + 1;
  }
  return text;
}

std::optional<std::string> installationRoot(std::string_view path) {
  auto canonical = canonicalPath(path);
  if (!canonical) return std::nullopt;
  constexpr std::string_view common = "/steamapps/common/";
  const auto at = canonical->find(common);
  if (at == std::string::npos) return std::nullopt;
  const auto slash = canonical->find('/', at + common.size());
  // A slash must follow the game folder's name, so a path that stops at the name itself gives no
  // root.
  if (slash == std::string::npos) return std::nullopt;
  // Keeps the slash: "C:\Steam\steamapps\common\Foo\Foo_Data" gives
  // "c:/steam/steamapps/common/foo/".
  canonical->resize(slash + 1);
  return canonical;
}

std::set<std::string> unityInstallationRoots(std::string_view text) {
  static constexpr std::array<std::string_view, 3> prefixes = {
      "[subsystems] discovering subsystems at path ", "mono path[0] = ", "loading player data from "};
  std::set<std::string> roots;
  for (const auto line : LogText::lines(text)) {
    for (const auto prefix : prefixes) {
      // The line is not trimmed first, so an indented one does not match.
      if (!LogText::startsWithIgnoringASCIICase(line, prefix)) continue;
      // The path may be quoted in the log; the quotes must go before canonicalPath checks how it
      // begins.
      if (auto root = installationRoot(trimmingQuotes(line.substr(prefix.size())))) roots.insert(std::move(*root));
      break;
    }
  }
  return roots;
}

std::set<std::string> unrealInstallationRoots(std::string_view text) {
  constexpr std::string_view prefix = "loginit: base directory:";
  std::set<std::string> roots;
  for (const auto line : LogText::lines(text)) {
    // Case is kept because the prefix test ignores it and canonicalPath lowers the path itself.
    const std::string trimmedLine = Text::trimmed(line);
    const std::string_view stripped = strippingBracketGroups(trimmedLine);
    if (!LogText::startsWithIgnoringASCIICase(stripped, prefix)) continue;
    if (auto root = installationRoot(Text::trimmed(stripped.substr(prefix.size())))) roots.insert(std::move(*root));
  }
  return roots;
}

}  // namespace EngineGraphicsDeclarations

}  // namespace kelmar::library
