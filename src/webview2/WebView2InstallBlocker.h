#pragma once
// What still runs in a bottle that must keep the WebView2 runtime's installer (and the
// removal of a superseded NW.js runtime) from going ahead: a pure rule over a snapshot
// of the process table. Reads no model state, writes nothing, never throws.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "steam/WineProcessScope.h"

namespace kelmar::webview2::WebView2InstallBlocker {

// Something blocks; `name` is the running game's name when it is known.
struct Blocker {
  std::optional<std::string> name;
  bool operator==(const Blocker&) const = default;
};

// One process of the user: its identifier and short command name.
using Row = std::pair<int32_t, std::string>;
using InfoLookup = std::function<std::optional<steam::WineProcessScope::Info>(int32_t)>;
using OwnershipDecision =
    std::function<steam::WineProcessScope::Ownership(int32_t, const std::optional<steam::WineProcessScope::Info>&)>;

// The lower-case Windows image names that never block: Steam's own programs, the
// system's launch wrapper, and Wine's own services and tools.
const std::set<std::string>& ignoredImages();

// The general check over the process table: absent rows (the table could not be read)
// block; a row whose Windows image is neither ignored nor one of Wine's own programs
// blocks unless the ownership decision says it belongs to another prefix. Without a
// decision, WineProcessScope::ownership with the bottle as prefix root decides. The
// running-game check by backend plans comes first in the full rule; no caller of this
// form passes plans, so it is not part of it.
std::optional<Blocker> blocker(const std::filesystem::path& bottleURL, const std::optional<std::vector<Row>>& rows,
                               const InfoLookup& info = steam::WineProcessScope::info,
                               const OwnershipDecision& ownership = {});

}  // namespace kelmar::webview2::WebView2InstallBlocker
