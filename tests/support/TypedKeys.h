#pragma once

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>

namespace kelmar::testing {

// The key code that types <keysym> on the display's keyboard, or 0 when none does.
inline xcb_keycode_t keycodeOf(xcb_connection_t* connection, xcb_keysym_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto* mapping = xcb_get_keyboard_mapping_reply(
      connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, uint8_t(count)), nullptr);
  if (!mapping) return 0;
  const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping);
  const int perKey = mapping->keysyms_per_keycode;
  xcb_keycode_t code = 0;
  for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(mapping) && code == 0; ++i) {
    if (symbols[i] == keysym) code = xcb_keycode_t(setup->min_keycode + i / perKey);
  }
  std::free(mapping);
  return code;
}

// A key pressed and released on the display's own keyboard (XTEST): the server hands it
// to the window that holds the input focus, in order with every other event, with its
// own time, as a typed key. A key sent straight to a window (a synthetic event) was now
// and then lost by a window just shown. False when the display has no XTEST, the key is
// on no key, or the server refused the input.
inline bool typeKey(xcb_connection_t* connection, xcb_keysym_t keysym) {
  auto* version = xcb_test_get_version_reply(connection, xcb_test_get_version(connection, 2, 2), nullptr);
  if (!version) return false;
  std::free(version);
  const xcb_keycode_t code = keycodeOf(connection, keysym);
  if (code == 0) return false;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  bool typed = true;
  for (const uint8_t type : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)}) {
    xcb_generic_error_t* error =
        xcb_request_check(connection, xcb_test_fake_input_checked(connection, type, code, XCB_CURRENT_TIME, root, 0, 0, 0));
    if (error) typed = false;
    std::free(error);
  }
  xcb_flush(connection);
  return typed;
}

inline constexpr xcb_keysym_t kReturnKey = 0xff0d;  // XK_Return

}  // namespace kelmar::testing
