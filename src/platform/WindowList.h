#pragma once
// The on-screen windows of the display, front to back, read from X11 through xcb. The
// shape follows what the process watch asks of a window list: the owner's process
// identifier, names, a level ("layer 0" is a normal application window) and bounds in
// root-window coordinates (origin top left); and bringing one window to the front.
// Blocking and stateless; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelmar::platform::WindowList {

// A rectangle as the list gives it; a value the list does not have is absent.
struct Bounds {
  std::optional<double> x, y, width, height;
  bool operator==(const Bounds&) const = default;
};

struct Window {
  // _NET_WM_PID of the client window.
  std::optional<int64_t> ownerPID;
  // The application's name: the class of WM_CLASS, else its instance.
  std::optional<std::string> ownerName;
  // _NET_WM_NAME, else WM_NAME.
  std::optional<std::string> name;
  // 0 for a normal application window (not override-redirect, no window type or the
  // normal one); kFloatingLayer for utility, dialog-like and other typed windows;
  // kPopUpLayer for override-redirect windows (menus, tooltips).
  std::optional<int64_t> layer;
  std::optional<Bounds> bounds;
  // The client window's X11 identifier (the one activate() takes); 0 when unknown.
  uint32_t id = 0;
  bool operator==(const Window&) const = default;
};

inline constexpr int64_t kFloatingLayer = 3;
inline constexpr int64_t kPopUpLayer = 101;

// The viewable top-level windows of the default screen of $DISPLAY, front-most first,
// desktop windows left out. Absent when no display can be reached or the window tree
// cannot be read.
std::optional<std::vector<Window>> onScreenWindows();

// Brings the window to the front with the input focus. When the window manager lists
// _NET_ACTIVE_WINDOW in _NET_SUPPORTED, asks it with that client message (source
// indication 2, a pager: the user asked through our window); otherwise maps and raises
// the window and sets the input focus on it. True when, within kActivationWaitMilliseconds,
// _NET_ACTIVE_WINDOW (without a window manager: the input focus) names the window.
// False without a display or for a window that does not exist.
inline constexpr int kActivationWaitMilliseconds = 500;
bool activate(uint32_t windowID);

// Puts the window on every virtual desktop: _NET_WM_DESKTOP 0xFFFFFFFF on the window
// (what a window manager reads when it maps it) and, for one already managed, the same
// request as a client message to the root. False without a display or for a window
// that does not exist.
inline constexpr uint32_t kAllDesktops = 0xFFFFFFFF;
bool showOnAllDesktops(uint32_t windowID);

// The desktop _NET_WM_DESKTOP names for the window; absent when it has none.
std::optional<uint32_t> desktopOf(uint32_t windowID);

// A compositing manager runs on the default screen of $DISPLAY (it owns the screen's
// _NET_WM_CM_S<n> selection): only then do a window's transparent pixels show what lies
// under it. False without a display.
bool compositorRunning();

}  // namespace kelmar::platform::WindowList
