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

std::vector<Frame> screenFrames();

}  // namespace kelmar::platform::ScreenList
