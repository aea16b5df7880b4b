/*
 * Reports whether at least one window passes all three tests; an empty list gives false.
 */
#include "app/shell/MainWindowVisibility.h"

#include <algorithm>

namespace kelmar::app::MainWindowVisibility {

bool isVisible(const std::vector<Window>& windows) {
  return std::any_of(windows.begin(), windows.end(), [](const Window& window) {
    return window.objectName == kObjectName && window.visible && !window.minimised;
  });
}

}  // namespace kelmar::app::MainWindowVisibility
