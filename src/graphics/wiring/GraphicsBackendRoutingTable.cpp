/*
 * Works out which game folders get a graphics route and turns the result into registry text. The
 * table function maps Unix folders to Windows directories, gathers the claims of all three
 * backends first, and only then drops those that collide, so the outcome of a clash does not
 * depend on who came first. The registry functions write the surviving routes as one value and
 * read that value back from an export in the same hex form, so the two can be compared as strings.
 * Nothing here touches the registry itself.
 */
#include <algorithm>
#include <set>

#include "base/Json.h"
#include "base/Text.h"
#include "core/WineRegistryFile.h"
#include "graphics/wiring/GraphicsRouteJSON.h"
#include "library/BottleDrives.h"

namespace kelmar::graphics::wiring::GraphicsBackendRouting {

namespace fs = std::filesystem;

void to_json(nlohmann::json& json, const Route& route) {
  json = {{"windowsDirectory", route.windowsDirectory}, {"backend", route.backend}};
}

void from_json(const nlohmann::json& json, Route& route) {
  route.windowsDirectory = Json::required<std::string>(json, "windowsDirectory");
  route.backend = Json::required<std::string>(json, "backend");
}

std::string Rejection::text() const {
  switch (kase) {
    case Case::unmappablePath: return "unmappablePath";
    case Case::backendUnavailable: return "backendUnavailable";
    case Case::overlapping: {
      std::string quoted;
      for (char c : with) {
        // Only backslashes are doubled; any other character is copied as it is.
        if (c == '\\') quoted += '\\';
        quoted += c;
      }
      return "overlapping(with: \"" + quoted + "\")";
    }
  }
  return {};
}

bool overlaps(std::string_view a, std::string_view b) {
  const std::string x = Text::lowercased(a);
  const std::string y = Text::lowercased(b);
  if (x == y) return true;
  const auto inside = [](const std::string& inner, const std::string& outer) {
    // The character after the shared part must be a separator: C:\Games\A lies inside C:\Games,
    // but C:\Games2 does not, although it starts with the same text. The length test before it
    // keeps that index in range.
    return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '\\';
  };
  return inside(x, y) || inside(y, x);
}

Table table(const std::vector<fs::path>& dxmtDirectories, const std::vector<fs::path>& otherDirectories,
            const std::vector<library::BottleDrives::Drive>& drives, bool dxmtAvailable,
            const std::vector<fs::path>& metalFXDirectories, bool metalFXAvailable,
            const std::vector<fs::path>& dxmtMetalFXDirectories, bool dxmtMetalFXAvailable) {
  struct Candidate {
    std::string directory;
    std::string backend;
  };
  struct Group {
    // A reference to the caller's list, so a group is valid only during this call.
    const std::vector<fs::path>& folders;
    const char* backend;
    bool available;
  };
  const Group groups[] = {{dxmtDirectories, kDXMTBackend, dxmtAvailable},
                          {metalFXDirectories, kD3DMetalMetalFXBackend, metalFXAvailable},
                          {dxmtMetalFXDirectories, kDXMTMetalFXBackend, dxmtMetalFXAvailable}};

  Table result;
  // The key order becomes the order of the routes, which Table promises to be ascending by
  // lower-cased directory.
  std::map<std::string, Candidate> candidates;  // by lower-cased directory, ascending
  std::set<std::string> conflicting;
  std::vector<std::string> unavailable;
  for (const auto& group : groups) {
    for (const auto& folder : group.folders) {
      const auto directory = library::BottleDrives::windowsDirectory(folder, drives);
      if (!directory) {
        // There is no Windows directory to file this under, so the Unix folder is the key. A
        // folder listed twice gives one entry.
        result.rejections.insert_or_assign(folder.string(), Rejection::unmappablePath());
        continue;
      }
      if (!group.available) {
        result.rejections.insert_or_assign(*directory, Rejection::backendUnavailable());
        // The directory gets no route but is remembered as a blocker, so that no route above or
        // below it can reach a game whose own backend is missing.
        unavailable.push_back(*directory);
        continue;
      }
      const std::string key = Text::lowercased(*directory);
      // The first claim keeps the directory's spelling; a claim by another backend makes
      // the directory nobody's.
      const auto [existing, added] = candidates.try_emplace(key, Candidate{*directory, group.backend});
      // A repeated claim by the same backend is merged silently. With C:\G claimed for dxmt and
      // c:\g for dxmt-metalfx, both have the key c:\g, and the directory is marked as conflicting.
      if (!added && existing->second.backend != group.backend) conflicting.insert(key);
    }
  }

  std::vector<std::string> blockers;
  for (const auto& folder : otherDirectories) {
    // Other folders without a Windows directory are dropped without a rejection, since they never
    // asked for a route.
    if (auto directory = library::BottleDrives::windowsDirectory(folder, drives)) {
      blockers.push_back(std::move(*directory));
    }
  }
  blockers.insert(blockers.end(), unavailable.begin(), unavailable.end());

  for (const auto& entry : candidates) {
    const auto& key = entry.first;
    const auto& candidate = entry.second;
    // A contested directory is reported as overlapping with itself. It stays among the candidates,
    // so it still rejects those nested with it.
    if (conflicting.contains(key)) {
      result.rejections.insert_or_assign(candidate.directory, Rejection::overlapping(candidate.directory));
      continue;
    }
    // The search covers every candidate, including those already rejected, which makes rejection
    // mutual: C:\G and C:\G\bin both lose, each naming the other. The first hit in key order is
    // the one reported.
    const auto other = std::find_if(candidates.begin(), candidates.end(), [&](const auto& other) {
      return other.first != key && overlaps(other.first, key);
    });
    if (other != candidates.end()) {
      result.rejections.insert_or_assign(candidate.directory, Rejection::overlapping(other->second.directory));
      continue;
    }
    // Blockers keep their own spelling, as overlaps ignores case. An equal directory blocks too,
    // so a folder that is also listed for another game's own backend gets no route.
    const auto blocker = std::find_if(blockers.begin(), blockers.end(),
                                      [&](const std::string& b) { return overlaps(b, candidate.directory); });
    if (blocker != blockers.end()) {
      result.rejections.insert_or_assign(candidate.directory, Rejection::overlapping(*blocker));
      continue;
    }
    result.routes.push_back({candidate.directory, candidate.backend});
  }
  return result;
}

std::string routesHex(const std::vector<Route>& routes) {
  std::vector<std::string> entries;
  entries.reserve(routes.size());
  for (const auto& route : routes) entries.push_back(route.entry());
  // Relies on multiString setting the value for an empty list as well, as the result is
  // dereferenced directly.
  return *core::WineRegistryValue::multiString(kRoutesValueName, entries).value;
}

std::string registryContent(const std::vector<Route>& routes) {
  std::vector<std::string> entries;
  entries.reserve(routes.size());
  // These must be the same entry strings in the same order as in routesHex, or a value written
  // from this text would no longer match that hex.
  for (const auto& route : routes) entries.push_back(route.entry());
  return core::WineRegistryFile::content(
      {{kRoutesKeyPath, {core::WineRegistryValue::multiString(kRoutesValueName, entries)}}});
}

std::optional<std::string> exportedRoutesHex(std::string_view exportedText) {
  std::string text;
  text.reserve(exportedText.size());
  for (std::size_t i = 0; i < exportedText.size(); ++i) {
    // Only a carriage return right before a newline is dropped, so both line endings split alike
    // below.
    if (exportedText[i] == '\r' && i + 1 < exportedText.size() && exportedText[i + 1] == '\n') continue;
    text += exportedText[i];
  }
  // The views point into text, which must therefore stay unchanged from here on.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    // The last line is kept even without a newline at its end; empty input gives one empty line.
    lines.push_back(std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }

  // The name is lower-cased because each line is lower-cased before the test. That keeps the
  // line's length, so prefix.size() also cuts the original line at the right place. The first
  // matching line wins, whichever key it stands under.
  const std::string prefix = "\"" + Text::asciiLowercased(kRoutesValueName) + "\"=hex(7):";
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  for (std::size_t index = 0; index < lines.size(); ++index) {
    if (!Text::asciiLowercased(lines[index]).starts_with(prefix)) continue;
    std::string value(lines[index].substr(prefix.size()));
    // Wine wraps long hex data: a trailing backslash, then the rest indented.
    while (!value.empty() && value.back() == '\\' && index + 1 < lines.size()) {
      value.pop_back();
      std::string_view next = lines[++index];
      while (!next.empty() && isBlank(next.front())) next.remove_prefix(1);
      while (!next.empty() && isBlank(next.back())) next.remove_suffix(1);
      value += next;
    }
    std::erase(value, ' ');
    // A value with no data gives an empty string, which differs from the absent result for an
    // export without the value.
    return Text::asciiLowercased(value);
  }
  return std::nullopt;
}

}  // namespace kelmar::graphics::wiring::GraphicsBackendRouting
