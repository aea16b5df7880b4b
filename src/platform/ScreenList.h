#pragma once
// The screens of the windowing toolkit (Qt), first the primary one. Frames are in the
// toolkit's coordinates: device-independent pixels, origin at the top left of the
// virtual desktop. Empty without a running QGuiApplication. Main thread or any thread
// that may read QGuiApplication's screen list.
#include <vector>

namespace kelmar::platform::ScreenList {

struct Frame {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Frame&) const = default;
};

// One screen's full frame and its visible frame: the part that panels, docks and bars
// of the desktop leave free (QScreen::availableGeometry()).
struct Screen {
  Frame frame;
  Frame visibleFrame;
  bool operator==(const Screen&) const = default;
};

std::vector<Frame> screenFrames();
std::vector<Screen> screens();

}  // namespace kelmar::platform::ScreenList
