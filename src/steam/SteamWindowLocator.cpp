/*
 * Finds the on-screen frame of Steam's main window in two passes over one window list. The first
 * picks a window of a Steam process just to learn which process owns it; the second takes that
 * process's largest normal window as the anchor. Any step without an answer ends the search with a
 * logged reason.
 */
#include "steam/SteamWindowLocator.h"

#include <string>

#include "core/KelmarLog.h"
#include "steam/SteamProcessMonitorSnapshots.h"

namespace kelmar::steam::SteamWindowLocator {

namespace {
constexpr std::string_view kSubject = "Locate the Steam window";

std::optional<Rect> absent(std::string_view detail) {
  core::KelmarLog::info(kSubject, detail);
  return std::nullopt;
}
}  // namespace

std::optional<Rect> largestNormalWindowBounds(const std::vector<platform::WindowList::Window>& windows, int32_t owner) {
  std::optional<Rect> best;
  for (const auto& window : windows) {
    if (!window.ownerPID || *window.ownerPID != owner) continue;
    if (!window.layer || *window.layer != 0) continue;
    if (!window.bounds || !window.bounds->x || !window.bounds->y || !window.bounds->width || !window.bounds->height)
      continue;
    const Rect rect{*window.bounds->x, *window.bounds->y, *window.bounds->width, *window.bounds->height};
    // Both sides must exceed 80, so 500 by 80 is dropped. The negated test also drops NaN sizes,
    // which would upset the area comparison below.
    if (!(rect.width > 80.0 && rect.height > 80.0)) continue;
    const double area = rect.width * rect.height;
    if (!best) {
      if (area > 0) best = rect;
    } else if (area > best->width * best->height) {
      best = rect;
    }
  }
  return best;
}

// Flips the vertical axis: on a screen at y 0 with height 900, a window at y 100 with height 300
// ends at 400, so its new y is 900 - 400 = 500.
Rect appKitRect(const Rect& windowBounds, const Rect& primaryScreenFrame) {
  const double screenMaxY = primaryScreenFrame.y + primaryScreenFrame.height;
  const double boundsMaxY = windowBounds.y + windowBounds.height;
  return Rect{windowBounds.x, screenMaxY - boundsMaxY, windowBounds.width, windowBounds.height};
}

Rect toolkitRect(const Rect& windowBounds, const platform::ScreenList::Frame&) { return windowBounds; }

std::optional<Rect> steamWindowFrame(const std::optional<std::vector<platform::WindowList::Window>>& windows,
                                     const std::set<int32_t>& steamPIDs,
                                     const std::vector<platform::ScreenList::Frame>& screens) {
  if (!windows) return absent("the window list could not be read");
  const auto chosen = SteamProcessMonitor::selectSteamWindow(*windows, steamPIDs);
  if (!chosen || !chosen->ownerPID) return absent("no Steam window is on screen");
  const int32_t anchor = *chosen->ownerPID;
  // The chosen window may lie on any layer, so its own bounds are not used; the result can be
  // another window of the same process.
  const auto bounds = largestNormalWindowBounds(*windows, anchor);
  if (!bounds)
    return absent("PID " + std::to_string(anchor) + " owns no normal-level window large enough to anchor to");
  // Must come before front(), which needs a non-empty list.
  if (screens.empty()) return absent("no screen to flip the window bounds against");
  return toolkitRect(*bounds, screens.front());
}

std::optional<Rect> steamWindowFrame() {
  const auto windows = platform::WindowList::onScreenWindows();
  // The process part runs only with a readable list, as the list is read first.
  const std::set<int32_t> pids = windows ? SteamProcessMonitor::steamProcessIDs() : std::set<int32_t>{};
  return steamWindowFrame(windows, pids, platform::ScreenList::screenFrames());
}

}  // namespace kelmar::steam::SteamWindowLocator
