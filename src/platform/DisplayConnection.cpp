#include "platform/DisplayConnection.h"

#include <mutex>

namespace kelmar::platform {

xcb_connection_t* connectToDisplay(int* screenNumber) { return connectToDisplay(nullptr, screenNumber); }

xcb_connection_t* connectToDisplay(const char* displayName, int* screenNumber) {
  static std::mutex connecting;
  const std::lock_guard lock(connecting);
  return xcb_connect(displayName, screenNumber);
}

}  // namespace kelmar::platform
