#pragma once
// What a window manager sends when the user closes a window (WM_PROTOCOLS with
// WM_DELETE_WINDOW), for tests that play the user on a display without one.
#include "platform/DisplayConnection.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kelmar::testing {

inline xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
  auto* reply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return value;
}

// The X server's time now, as a window manager stamps its requests with the time of the
// event that caused them: a zero-length change of a property of a window of our own,
// whose PropertyNotify carries the server's time. XCB_CURRENT_TIME when it cannot be read.
// On a connection of its own to the display ($DISPLAY), so the caller's events stay unread.
inline xcb_timestamp_t serverTime() {
  xcb_connection_t* connection = kelmar::platform::connectToDisplay(nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return XCB_CURRENT_TIME;
  }
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  if (!screen) {
    xcb_disconnect(connection);
    return XCB_CURRENT_TIME;
  }
  const xcb_window_t probe = xcb_generate_id(connection);
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  xcb_change_property(connection, XCB_PROP_MODE_APPEND, probe, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
  xcb_flush(connection);
  xcb_timestamp_t time = XCB_CURRENT_TIME;
  // The server answers a request in order, so the notify comes before the connection
  // breaks or the wait ends with it.
  while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
    const bool notify = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                        reinterpret_cast<xcb_property_notify_event_t*>(event)->window == probe;
    if (notify) time = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
    std::free(event);
    if (notify) break;
  }
  xcb_disconnect(connection);
  return time;
}

// Sent to the client that made `window` on $DISPLAY's server, stamped with that server's
// time (a window acts on a close request it can order among its events); true once the
// server has acted on it. A flush alone is not enough: a server that wakes only after
// the caller has disconnected sees the hang-up with the request unread and drops it
// (as Xlib's XCloseDisplay syncs first), which a loaded machine makes the common case.
inline bool requestWindowClose(xcb_connection_t* connection, xcb_window_t window) {
  const xcb_timestamp_t time = serverTime();
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = internAtom(connection, "WM_PROTOCOLS");
  event.data.data32[0] = internAtom(connection, "WM_DELETE_WINDOW");
  event.data.data32[1] = time;
  const xcb_void_cookie_t sent = xcb_send_event_checked(connection, false, window, XCB_EVENT_MASK_NO_EVENT,
                                                        reinterpret_cast<const char*>(&event));
  // The answer to a checked request comes after the server has processed it.
  xcb_generic_error_t* error = xcb_request_check(connection, sent);
  const bool delivered = !error && !xcb_connection_has_error(connection);
  std::free(error);
  return delivered;
}

}  // namespace kelmar::testing
