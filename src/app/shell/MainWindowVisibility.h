#pragma once
// Whether the application's main window is on screen, over the application's window
// list in its order: a window named "KelmarMainWindow" that is visible and not
// minimised. A hidden or minimised one does not end the search.
#include <string>
#include <vector>

namespace kelmar::app::MainWindowVisibility {

inline constexpr const char* kObjectName = "KelmarMainWindow";

struct Window {
  std::string objectName;
  bool visible = false;
  bool minimised = false;
};

bool isVisible(const std::vector<Window>& windows);

}  // namespace kelmar::app::MainWindowVisibility
