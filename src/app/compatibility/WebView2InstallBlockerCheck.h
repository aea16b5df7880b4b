#pragma once
// What forbids installing the WebView2 runtime into the Steam bottle right now: a game
// of the library whose host processes run in the bottle (ownership `owned`: another
// prefix's program of its name does not count; the first such plan names it), else the
// general process-table rule of the webview2 folder (its ignored images, the Wine
// loader's Windows path, ownership with "unknown" blocking). Pure over the snapshot it
// is given; any thread; never throws.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "steam/WineProcessScope.h"
#include "webview2/WebView2InstallBlocker.h"

namespace kelmar::app::compatibility::WebView2InstallBlockerCheck {

using Blocker = webview2::WebView2InstallBlocker::Blocker;
using Row = webview2::WebView2InstallBlocker::Row;
using Info = steam::WineProcessScope::Info;
using Ownership = steam::WineProcessScope::Ownership;
using InfoLookup = std::function<std::optional<Info>(int32_t pid)>;
using OwnershipDecision = std::function<Ownership(int32_t pid, const std::optional<Info>& info)>;

// `info` defaults to the kernel's start-up record; an empty `ownership` decides by
// WineProcessScope::ownership against `bottleURL` with its default open-file lister.
// Each process's information is looked up once and serves its image and its owner.
std::optional<Blocker> webView2InstallBlocker(const std::filesystem::path& bottleURL,
                                              const std::vector<graphics::plans::GraphicsBackendPlan>& plans,
                                              const std::map<int32_t, std::string>& commandLines,
                                              const std::optional<std::vector<Row>>& rows,
                                              const InfoLookup& info = steam::WineProcessScope::info,
                                              const OwnershipDecision& ownership = {});

}  // namespace kelmar::app::compatibility::WebView2InstallBlockerCheck
