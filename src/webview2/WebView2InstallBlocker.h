#pragma once
// What still runs in a bottle that must keep the WebView2 runtime's installer (and the
// removal of a superseded NW.js runtime) from going ahead: a pure rule over a snapshot
// of the process table. Reads no model state, writes nothing, never throws.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmar::webview2::WebView2InstallBlocker {

// Something blocks; `name` is the running game's name when it is known.
struct Blocker {
  std::optional<std::string> name;
  bool operator==(const Blocker&) const = default;
};

// One process of the user: its identifier and short command name.
using Row = std::pair<int32_t, std::string>;

// What the kernel started for a process: the executable's path and its arguments, the
// program name as started first.
struct ProcessStart {
  std::string executable;
  std::vector<std::string> arguments;
};

// How the caller's process watch sees the bottle's processes (the Steam process scope
// in the application).
struct ProcessScope {
  std::function<std::optional<ProcessStart>(int32_t pid)> start;  // absent: unreadable
  std::function<bool(std::string_view name)> isWineProgram;       // Wine's own programs and loaders
  std::function<bool(int32_t pid)> belongsToAnotherPrefix;
};

// The lower-case Windows image names that never block: Steam's own programs, the
// system's launch wrapper, and Wine's own services and tools.
const std::set<std::string>& ignoredImages();

// The general check over the process table: absent rows (the table could not be read)
// block; a row whose Windows image is neither ignored nor one of Wine's own programs
// blocks unless it belongs to another prefix. The running-game check by backend plans
// comes first in the full rule; no caller of this form passes plans, so it is not part
// of it.
std::optional<Blocker> blocker(const std::optional<std::vector<Row>>& rows, const ProcessScope& scope);

// The general check over the caller's start-up records: each row's record is read once
// (`record`) and serves both its image (`start` of it) and its owner (`foreign`, given
// the record or none).
template <class Record>
std::optional<Blocker> blocker(const std::optional<std::vector<Row>>& rows,
                               const std::function<std::optional<Record>(int32_t pid)>& record,
                               const std::function<ProcessStart(const Record&)>& start,
                               const std::function<bool(std::string_view name)>& isWineProgram,
                               const std::function<bool(int32_t pid, const std::optional<Record>&)>& foreign) {
  std::map<int32_t, std::optional<Record>> seen;
  const auto once = [&](int32_t pid) -> const std::optional<Record>& {
    auto it = seen.find(pid);
    if (it == seen.end()) it = seen.emplace(pid, record ? record(pid) : std::nullopt).first;
    return it->second;
  };
  ProcessScope scope;
  scope.start = [&](int32_t pid) -> std::optional<ProcessStart> {
    const auto& found = once(pid);
    if (!found) return std::nullopt;
    return start(*found);
  };
  scope.isWineProgram = isWineProgram;
  scope.belongsToAnotherPrefix = [&](int32_t pid) { return foreign(pid, once(pid)); };
  return blocker(rows, scope);
}

}  // namespace kelmar::webview2::WebView2InstallBlocker
