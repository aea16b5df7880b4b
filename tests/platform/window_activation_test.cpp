// Bringing a window to the front on a display of the test's own (a private Xvfb, so no
// other test's windows or window manager are touched): without a window manager the
// layer maps, raises and focuses the window itself; under an EWMH window manager
// (openbox) it asks through _NET_ACTIVE_WINDOW and sees the manager name the window.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/DisplayConnection.h"
#include "platform/WindowList.h"
#include "support/TestSupport.h"

namespace kelmar::platform {
namespace {

using namespace std::chrono_literals;

bool executable(const char* path) { return ::access(path, X_OK) == 0; }

pid_t spawn(const std::vector<std::string>& argv, int keepFD = -1) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int fd = 3; fd < 256; ++fd) {
      if (fd != keepFD) ::close(fd);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

void end(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return value;
}

std::optional<uint32_t> windowProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name) {
  auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, XCB_ATOM_ANY, 0, 1), nullptr);
  std::optional<uint32_t> value;
  if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
    value = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
  std::free(reply);
  return value;
}

class PrivateDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!executable("/usr/bin/Xvfb")) GTEST_SKIP() << "no Xvfb";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    xvfb_ = spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen", "0",
                   "1280x800x24"},
                  fds[1]);
    ::close(fds[1]);
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    char ch = 0;
    while (::read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
    c_ = platform::connectToDisplay(display_.c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c_));
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  void TearDown() override {
    end(windowManager_);
    if (c_) xcb_disconnect(c_);
    end(xvfb_);
  }

  // Waits, on the display's own events, until `done` holds or 10 s pass.
  bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd descriptor{xcb_get_file_descriptor(c_), POLLIN, 0};
      ::poll(&descriptor, 1, static_cast<int>(left.count()));
      while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) std::free(event);
    }
    return true;
  }

  xcb_window_t makeWindow(const char* title) {
    const xcb_window_t window = xcb_generate_id(c_);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                            XCB_EVENT_MASK_FOCUS_CHANGE;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, root_, 10, 10, 400, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_EVENT_MASK, &events);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, std::strlen(title),
                        title);
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, atom(c_, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_map_window(c_, window);
    xcb_flush(c_);
    return window;
  }

  std::optional<uint32_t> focus() {
    auto* reply = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
    std::optional<uint32_t> value = reply ? std::optional<uint32_t>(reply->focus) : std::nullopt;
    std::free(reply);
    return value;
  }

  std::string display_;
  pid_t xvfb_ = -1;
  pid_t windowManager_ = -1;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
};

TEST_F(PrivateDisplay, WithoutAWindowManagerFocusesTheWindowItself) {
  const xcb_window_t first = makeWindow("first");
  const xcb_window_t second = makeWindow("second");
  ASSERT_TRUE(waitFor([&] {
    auto windows = WindowList::onScreenWindows();
    return windows && windows->size() == 2;
  }));
  const auto windows = WindowList::onScreenWindows();
  EXPECT_EQ(windows->front().id, second) << "front-most first, with its X11 identifier";
  EXPECT_EQ(windows->back().id, first);
  EXPECT_EQ(windowProperty(c_, root_, atom(c_, "_NET_SUPPORTED")), std::nullopt);

  EXPECT_TRUE(WindowList::activate(first));
  EXPECT_EQ(focus(), first);
  EXPECT_EQ(WindowList::onScreenWindows()->front().id, first) << "raised above the other";
  EXPECT_FALSE(WindowList::activate(0x7fffff0)) << "no such window";
  EXPECT_FALSE(WindowList::activate(0));

  // On every desktop: the property itself, as no manager is there to ask.
  EXPECT_EQ(WindowList::desktopOf(second), std::nullopt);
  EXPECT_TRUE(WindowList::showOnAllDesktops(second));
  EXPECT_EQ(WindowList::desktopOf(second), WindowList::kAllDesktops);
  EXPECT_FALSE(WindowList::showOnAllDesktops(0x7fffff0)) << "no such window";
}

// Openbox reads events that reach it while it starts up into a queue of its own during
// its round trips, and its main loop looks only at the connection, so a window mapped
// then waits for the next unrelated event (seconds, or never); and a window mapped once
// it runs meets its focus-new and focus-stealing rules, which leave the active window
// and the stacking to timing. So the windows exist first: openbox adopts them while it
// starts, decides no focus, and runs its --startup command right before its main loop,
// which the test waits for; every later request is then served at once.
TEST_F(PrivateDisplay, UnderAnEWMHWindowManagerAsksThroughActiveWindow) {
  if (!executable("/usr/bin/openbox")) GTEST_SKIP() << "no openbox (scripts/install-deps installs it)";
  const xcb_window_t first = makeWindow("first");
  const xcb_window_t second = makeWindow("second");
  ASSERT_TRUE(waitFor([&] {
    auto windows = WindowList::onScreenWindows();
    return windows && windows->size() == 2;
  }));

  const kelmar::testing::TempDir folder;
  const std::string ready = (folder / "ready").string();
  ASSERT_EQ(::mkfifo(ready.c_str(), 0600), 0);
  // Opened before the window manager starts, so its write never waits for a reader.
  const int readyFD = ::open(ready.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(readyFD, 0);
  windowManager_ = spawn({"/usr/bin/openbox", "--sm-disable", "--startup", "/bin/sh -c 'echo > " + ready + "'"});
  pollfd started{readyFD, POLLIN, 0};
  const int polled = ::poll(&started, 1, 30'000);
  ::close(readyFD);
  ASSERT_EQ(polled, 1) << "openbox did not start";

  const xcb_atom_t active = atom(c_, "_NET_ACTIVE_WINDOW");
  const xcb_atom_t clientList = atom(c_, "_NET_CLIENT_LIST");
  ASSERT_TRUE(windowProperty(c_, root_, atom(c_, "_NET_SUPPORTED")).has_value());
  const auto managed = [&](xcb_window_t window) {
    auto* reply = xcb_get_property_reply(c_, xcb_get_property(c_, 0, root_, clientList, XCB_ATOM_WINDOW, 0, 64), nullptr);
    bool found = false;
    if (reply && reply->format == 32) {
      const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
      for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i) found = found || ids[i] == window;
    }
    std::free(reply);
    return found;
  };
  ASSERT_TRUE(managed(first) && managed(second)) << "adopted while openbox started";

  // Framed (reparented) windows are listed by their client window; the manager's own
  // helper windows may stand in front of them.
  const auto position = [](const std::vector<WindowList::Window>& windows, const std::string& name) {
    for (size_t i = 0; i < windows.size(); ++i) {
      if (windows[i].name == name) return std::optional<std::pair<size_t, uint32_t>>({i, windows[i].id});
    }
    return std::optional<std::pair<size_t, uint32_t>>();
  };
  const auto listed = WindowList::onScreenWindows();
  ASSERT_TRUE(listed);
  ASSERT_TRUE(position(*listed, "first") && position(*listed, "second"));
  EXPECT_EQ(position(*listed, "first")->second, first) << "the client window, not the frame";
  EXPECT_EQ(position(*listed, "second")->second, second);

  struct Case {
    xcb_window_t window;
    const char* name;
    const char* other;
  };
  for (const Case& activation : {Case{first, "first", "second"}, Case{second, "second", "first"}}) {
    SCOPED_TRACE(activation.name);
    EXPECT_TRUE(WindowList::activate(activation.window));
    EXPECT_EQ(windowProperty(c_, root_, active), activation.window);
    const auto windows = WindowList::onScreenWindows();
    ASSERT_TRUE(windows);
    const auto self = position(*windows, activation.name);
    const auto other = position(*windows, activation.other);
    ASSERT_TRUE(self && other);
    EXPECT_LT(self->first, other->first) << "raised above the other";
  }

  // A managed window goes on every desktop when the manager is asked.
  EXPECT_TRUE(WindowList::showOnAllDesktops(first));
  EXPECT_TRUE(waitFor([&] { return WindowList::desktopOf(first) == WindowList::kAllDesktops; }));
}

}  // namespace
}  // namespace kelmar::platform
