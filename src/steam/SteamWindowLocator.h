#pragma once
// Where the running Windows Steam client's main window is on screen, for panels that
// place themselves beside it. Blocking (window list and process table); any thread
// that may read the toolkit's screen list.
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "platform/ScreenList.h"
#include "platform/WindowList.h"

namespace kelmar::steam::SteamWindowLocator {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// The frame in the toolkit's coordinates, or absent (each absence logged with the
// subject "Locate the Steam window").
std::optional<Rect> steamWindowFrame();

// The bounds of the largest layer-0 window of `owner` larger than 80 by 80 (not
// truncated); the first of equal areas wins.
std::optional<Rect> largestNormalWindowBounds(const std::vector<platform::WindowList::Window>& windows, int32_t owner);

// Window-list bounds (origin top left) into a bottom-left-origin toolkit's coordinates.
Rect appKitRect(const Rect& windowBounds, const Rect& primaryScreenFrame);

// Window-list bounds into this toolkit's coordinates. Qt, like X11, puts the origin at
// the top left of the virtual desktop, so no flip is needed: the X11 root coordinates
// are the toolkit's.
Rect toolkitRect(const Rect& windowBounds, const platform::ScreenList::Frame& primaryScreenFrame);

// The steps of steamWindowFrame() over given inputs.
std::optional<Rect> steamWindowFrame(const std::optional<std::vector<platform::WindowList::Window>>& windows,
                                     const std::set<int32_t>& steamPIDs,
                                     const std::vector<platform::ScreenList::Frame>& screens);

}  // namespace kelmar::steam::SteamWindowLocator
