#include "platform/DisplayConnection.h"

#include <mutex>

namespace kelmar::platform {

xcb_connection_t* connectToDisplay(int* screenNumber) {
  static std::mutex connecting;
  const std::lock_guard lock(connecting);
  return xcb_connect(nullptr, screenNumber);
}

}  // namespace kelmar::platform
