/*
 * Answers questions about X11 windows by opening a new display connection for each call,
 * exchanging xcb requests over it and closing it on return, so no state outlives a call. Calls
 * about one window begin with a WindowRequest, which connects, finds the root, interns the atoms
 * and confirms that the window exists. The listing takes the first three steps itself and then
 * walks the root's children from the top. Property reads go through one helper, and its callers
 * check the reply before using the value. Activation changes something first and then waits on
 * events until the server shows the result.
 */
#include "platform/WindowList.h"
#include "platform/DisplayConnection.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace kelmar::platform::WindowList {

namespace {

// xcb hands out a reply as a malloc'd block that the caller must free, hence the deleter. Values
// read through the xcb accessors point into that block, so the reply has to outlive their use.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> own(T* reply) {
  return Reply<T>(reply, &std::free);
}

// Owns one connection for the length of a scope. It must stay a single object, since a copy would
// disconnect the same pointer twice. The destructor tests only for null, because a connection in
// an error state still has to be released.
struct Connection {
  xcb_connection_t* raw = nullptr;
  int screenNumber = 0;
  Connection() { raw = connectToDisplay(&screenNumber); }
  ~Connection() {
    if (raw) xcb_disconnect(raw);
  }
  // A non-null pointer is not enough: xcb reports a failed or lost connection through an error
  // state inside the object.
  bool usable() const { return raw && !xcb_connection_has_error(raw); }
};

// Positions in the array internAtoms() returns. atomCount stays last because it sizes the arrays.
enum AtomIndex {
  netWmPid,
  netWmName,
  utf8String,
  wmState,
  netWmWindowType,
  typeNormal,
  typeDesktop,
  netSupported,
  netActiveWindow,
  netWmDesktop,
  atomCount
};
// Same order as AtomIndex, since only the position ties a name to its index. With one name too few
// this would still compile and leave a null pointer at the end.
constexpr std::array<const char*, atomCount> kAtomNames = {
    "_NET_WM_PID",     "_NET_WM_NAME",        "UTF8_STRING", "WM_STATE", "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_SUPPORTED", "_NET_ACTIVE_WINDOW",
    "_NET_WM_DESKTOP"};

// Sends all the requests before reading the first reply, so the ten names cost about one round
// trip instead of ten. The 0 (only_if_exists) lets the server create unknown atoms; XCB_ATOM_NONE
// in the result therefore means a failed request, not an unused name.
std::array<xcb_atom_t, atomCount> internAtoms(xcb_connection_t* c) {
  std::array<xcb_intern_atom_cookie_t, atomCount> cookies{};
  for (size_t i = 0; i < atomCount; ++i) {
    cookies[i] = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::char_traits<char>::length(kAtomNames[i])),
                                 kAtomNames[i]);
  }
  std::array<xcb_atom_t, atomCount> atoms{};
  for (size_t i = 0; i < atomCount; ++i) {
    auto reply = own(xcb_intern_atom_reply(c, cookies[i], nullptr));
    atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }
  return atoms;
}

// Reads a property from its start, at most 4096 four-byte units (16 KiB); a longer value is cut
// there. The result is null when the atom was not interned or the request fails, for example
// because the window has gone. An unset property still gives a reply, with type XCB_ATOM_NONE and
// format 0, so callers have to look at its fields too.
Reply<xcb_get_property_reply_t> property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name,
                                         xcb_atom_t type) {
  if (name == XCB_ATOM_NONE) return own<xcb_get_property_reply_t>(nullptr);
  return own(xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 4096), nullptr));
}

std::optional<std::string> textProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
  auto reply = property(c, window, name, type);
  if (!reply || reply->format != 8 || reply->type == XCB_ATOM_NONE) return std::nullopt;
  const int length = xcb_get_property_value_length(reply.get());
  // Built from pointer and length because the value may hold zero bytes inside; the WM_CLASS
  // parsing depends on them being kept.
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())), static_cast<size_t>(length));
}

bool hasProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name) {
  auto reply = property(c, window, name, XCB_GET_PROPERTY_TYPE_ANY);
  return reply && reply->type != XCB_ATOM_NONE;
}

// The window that carries the application's properties: the top-level window itself
// when no window manager reparents, else the descendant with WM_STATE (ICCCM).
xcb_window_t clientWindow(xcb_connection_t* c, xcb_window_t window, xcb_atom_t wmState, int depth = 0) {
  if (hasProperty(c, window, wmState)) return window;
  // The search covers the starting window and three levels below it. Each window tested costs a
  // round trip, so the limit bounds the work in deep trees.
  if (depth >= 3) return XCB_WINDOW_NONE;
  auto tree = own(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
  if (!tree) return XCB_WINDOW_NONE;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  for (int i = count - 1; i >= 0; --i) {
    if (xcb_window_t found = clientWindow(c, children[i], wmState, depth + 1); found != XCB_WINDOW_NONE) return found;
  }
  return XCB_WINDOW_NONE;
}

// Steps to the screen the connection was opened for. `rem` counts the screens left: for screen 1
// of 2, one step brings it from 2 to 1 and that root is returned, while a number past the last
// screen brings it to 0 and gives XCB_WINDOW_NONE.
xcb_window_t rootWindow(const Connection& connection) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection.raw));
  for (int i = 0; i < connection.screenNumber && it.rem; ++i) xcb_screen_next(&it);
  return it.rem ? it.data->root : xcb_window_t{XCB_WINDOW_NONE};
}

bool listsAtom(xcb_connection_t* c, xcb_window_t window, xcb_atom_t list, xcb_atom_t wanted) {
  // A failed intern arrives here as XCB_ATOM_NONE, which must not match a zero entry in the list.
  if (wanted == XCB_ATOM_NONE) return false;
  auto reply = property(c, window, list, XCB_ATOM_ATOM);
  if (!reply || reply->format != 32) return false;
  const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  // The length is in bytes and an item of format 32 takes four: 48 bytes are 12 atoms.
  const int n = xcb_get_property_value_length(reply.get()) / 4;
  for (int i = 0; i < n; ++i) {
    if (values[i] == wanted) return true;
  }
  return false;
}

std::optional<xcb_window_t> windowProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name) {
  auto reply = property(c, window, name, XCB_ATOM_WINDOW);
  // For a property of another type the server reports the real format but sends no value, so the
  // length test is what guards the read below.
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
  return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
}

std::optional<xcb_window_t> inputFocus(xcb_connection_t* c) {
  auto reply = own(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  if (!reply) return std::nullopt;
  return reply->focus;
}

// Checks `done` now and after every batch of events until the deadline: the events
// selected beforehand (property or focus changes) wake the wait, so nothing sleeps.
bool waitForEvents(xcb_connection_t* c, std::chrono::steady_clock::time_point deadline,
                   const std::function<bool()>& done) {
  const int fd = xcb_get_file_descriptor(c);
  while (true) {
    // Checked before waiting, since the change may already have happened. An event that xcb queues
    // while done() awaits its reply was sent before that reply, so the reply already reflects the
    // change and the poll does not wait for it in vain.
    if (done()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || xcb_connection_has_error(c)) return false;
    pollfd descriptor{fd, POLLIN, 0};
    // The cast above cuts fractions, so a millisecond is added: with 12.7 ms left the poll waits
    // up to 13, not 12. A signal (EINTR) is no failure; the loop goes round with the time that
    // remains.
    if (::poll(&descriptor, 1, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) return false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) std::free(event);
  }
}

// What a request about one existing window needs: a connection, the root and the atoms;
// `ready` is false without a display or for a window that does not exist.
struct WindowRequest {
  Connection connection;
  xcb_window_t root = XCB_WINDOW_NONE;
  std::array<xcb_atom_t, atomCount> atoms{};
  bool ready = false;

  // Each early return leaves `ready` false, and the root and atoms may be used only when it is
  // true. Even then a single atom can be XCB_ATOM_NONE if its own request failed.
  explicit WindowRequest(uint32_t windowID) {
    if (windowID == XCB_WINDOW_NONE || !connection.usable()) return;
    root = rootWindow(connection);
    if (root == XCB_WINDOW_NONE) return;
    atoms = internAtoms(connection.raw);
    // This is the existence test: for an unknown identifier the server answers with an error,
    // which shows here as a null reply.
    ready = own(xcb_get_window_attributes_reply(connection.raw, xcb_get_window_attributes(connection.raw, windowID),
                                                nullptr)) != nullptr;
  }
};

// An EWMH request about `window` to the window manager, through the root.
void sendToRoot(xcb_connection_t* c, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                std::array<uint32_t, 3> data) {
  xcb_client_message_event_t message;
  // Zeroes what is not set below, including the last two of the five data words.
  std::memset(&message, 0, sizeof message);
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = type;
  for (size_t i = 0; i < data.size(); ++i) message.data.data32[i] = data[i];
  // These two masks are the ones under which a window manager listens on the root. The event is
  // only queued here; the caller has to flush or make a round trip.
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
}

}  // namespace

bool activate(uint32_t windowID) {
  const WindowRequest request(windowID);
  if (!request.ready) return false;
  xcb_connection_t* c = request.connection.raw;
  const xcb_window_t root = request.root;
  const auto& atoms = request.atoms;
  // The clock starts once the connection and atoms are ready, so that setup does not use up the
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kActivationWaitMilliseconds);

  if (listsAtom(c, root, atoms[netSupported], atoms[netActiveWindow])) {
    // Watch the root's properties before asking, so the answer cannot slip by.
    const uint32_t rootEvents = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Event masks are kept per client, so the window manager's own selection on the root is
    // untouched.
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &rootEvents);
    // Source indication 2: a pager, acting for the user.
    sendToRoot(c, root, windowID, atoms[netActiveWindow], {2, XCB_CURRENT_TIME, XCB_WINDOW_NONE});
    xcb_flush(c);
    // An unset or unreadable property gives an empty optional, which never equals windowID and so
    // counts as "not yet".
    return waitForEvents(c, deadline, [&] { return windowProperty(c, root, atoms[netActiveWindow]) == windowID; });
  }

  // No window manager to ask: map, raise and focus the window ourselves.
  const uint32_t focusEvents = XCB_EVENT_MASK_FOCUS_CHANGE;
  xcb_change_window_attributes(c, windowID, XCB_CW_EVENT_MASK, &focusEvents);
  xcb_map_window(c, windowID);
  const uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(c, windowID, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  // An unviewable window refuses the focus (BadMatch); the check below then fails.
  if (auto* error = xcb_request_check(c, xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_POINTER_ROOT, windowID,
                                                                      XCB_CURRENT_TIME))) {
    std::free(error);
  }
  xcb_flush(c);
  return waitForEvents(c, deadline, [&] { return inputFocus(c) == windowID; });
}

std::optional<std::vector<Window>> onScreenWindows() {
  Connection connection;
  if (!connection.usable()) return std::nullopt;
  xcb_connection_t* c = connection.raw;
  const xcb_window_t root = rootWindow(connection);
  if (root == XCB_WINDOW_NONE) return std::nullopt;
  const auto atoms = internAtoms(c);

  auto tree = own(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
  if (!tree) return std::nullopt;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());

  std::vector<Window> windows;
  // The root's children come bottom to top; the list goes front to back.
  for (int i = count - 1; i >= 0; --i) {
    const xcb_window_t top = children[i];
    auto attributes = own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, top), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    // `top` may be a window manager's frame. The map state and override-redirect flag are taken
    // from `top`, the properties and geometry from the client.
    xcb_window_t client = clientWindow(c, top, atoms[wmState]);
    if (client == XCB_WINDOW_NONE) client = top;

    Window window;
    window.id = client;
    if (auto pid = property(c, client, atoms[netWmPid], XCB_ATOM_CARDINAL);
        pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4) {
      window.ownerPID = static_cast<int64_t>(*static_cast<const uint32_t*>(xcb_get_property_value(pid.get())));
    }
    window.name = textProperty(c, client, atoms[netWmName], atoms[utf8String]);
    if (!window.name) window.name = textProperty(c, client, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
    if (auto wmClass = textProperty(c, client, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
      // "instance\0class\0"
      const size_t split = wmClass->find('\0');
      // For "term\0Term\0" the split is at 4: the instance is "term", and the rest, "Term\0",
      // loses its final zero byte and wins as "Term". An empty class falls back to the instance;
      // if both are empty the name is left absent.
      std::string instance = wmClass->substr(0, split);
      std::string klass = split == std::string::npos ? std::string() : wmClass->substr(split + 1);
      if (!klass.empty() && klass.back() == '\0') klass.pop_back();
      window.ownerName = !klass.empty() ? klass : instance;
      if (window.ownerName->empty()) window.ownerName.reset();
    }

    bool desktop = false;
    bool typed = false;
    if (auto types = property(c, client, atoms[netWmWindowType], XCB_ATOM_ATOM); types && types->format == 32) {
      const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(types.get()));
      const int n = xcb_get_property_value_length(types.get()) / 4;
      // The first type the client names is the one it prefers.
      if (n > 0) {
        desktop = values[0] == atoms[typeDesktop];
        typed = values[0] != atoms[typeNormal];
      }
    }
    if (desktop) continue;
    // Override-redirect wins over the declared type: a menu gets 101 whatever its type, a dialog
    // 3, and a window with the normal type or none 0.
    window.layer = attributes->override_redirect ? kPopUpLayer : typed ? kFloatingLayer : 0;

    auto geometry = own(xcb_get_geometry_reply(c, xcb_get_geometry(c, client), nullptr));
    // The geometry's own x and y are relative to the parent, so the position comes from
    // translating the client's (0, 0) to the root. Without borders, a client at (4, 24) in a frame
    // at (100, 50) gives (104, 74).
    auto origin = own(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, client, root, 0, 0), nullptr));
    if (geometry && origin) {
      window.bounds = Bounds{double(origin->dst_x), double(origin->dst_y), double(geometry->width),
                             double(geometry->height)};
    }
    windows.push_back(std::move(window));
  }
  return windows;
}

bool showOnAllDesktops(uint32_t windowID) {
  const WindowRequest request(windowID);
  // `ready` does not cover single atoms, so the one needed here is tested as well.
  if (!request.ready || request.atoms[netWmDesktop] == XCB_ATOM_NONE) return false;
  xcb_connection_t* c = request.connection.raw;
  const uint32_t all = kAllDesktops;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, windowID, request.atoms[netWmDesktop], XCB_ATOM_CARDINAL, 32, 1, &all);
  // A managed window moves only when the window manager is asked (EWMH); without one
  // the message reaches no one and the property stands. Source indication 2: a pager.
  sendToRoot(c, request.root, windowID, request.atoms[netWmDesktop], {kAllDesktops, 2, 0});
  // A round trip, so that all of it reached the server before the caller maps the window.
  return own(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)) != nullptr;
}

std::optional<uint32_t> desktopOf(uint32_t windowID) {
  const WindowRequest request(windowID);
  if (!request.ready) return std::nullopt;
  auto reply = property(request.connection.raw, windowID, request.atoms[netWmDesktop], XCB_ATOM_CARDINAL);
  // An unset property has format 0 and ends here. A window on all desktops is no special case: its
  // value is kAllDesktops.
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
  return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
}

bool compositorRunning() {
  const Connection connection;
  if (!connection.usable()) return false;
  // There is one such selection per screen, "_NET_WM_CM_S0" for screen 0, so the name cannot be a
  // fixed entry in kAtomNames.
  const std::string name = "_NET_WM_CM_S" + std::to_string(connection.screenNumber);
  auto atom = own(xcb_intern_atom_reply(
      connection.raw, xcb_intern_atom(connection.raw, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr));
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;
  auto owner = own(xcb_get_selection_owner_reply(connection.raw, xcb_get_selection_owner(connection.raw, atom->atom),
                                                 nullptr));
  // Interning creates the atom whether or not a compositor runs, so only an owner of the selection
  // proves one.
  return owner && owner->owner != XCB_NONE;
}

}  // namespace kelmar::platform::WindowList
