#pragma once
// The keyboard input sources of the display, over the XKB extension through xcb. The
// shape follows what the input-source gate asks of the system's text input sources:
// the current source's ID, the installed sources that carry one ID (enabled or not),
// enabling one and selecting one, each reporting success as status 0.
//
// A source is an XKB layout: "de", or "de(nodeadkeys)" with a variant. The plain US
// layout "us" is the source the gate asks for under its system-wide ID
// "com.apple.keylayout.ABC"; every other layout keeps its XKB name as its ID. The
// installed sources are the layouts of the host's XKB rules list; the enabled ones are
// the groups of the keyboard's map; the current one is the group in force. Enabling a
// layout adds it as a new group to the map (its other components are kept); selecting
// one locks its group.
//
// Blocking and stateless; any thread. Each call opens its own connection to $DISPLAY;
// without a display or without XKB there are no sources and every change fails.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar::platform::InputSources {

inline constexpr std::string_view kABCSourceID = "com.apple.keylayout.ABC";

struct Source {
  std::string id;
  bool enabled = false;
  bool operator==(const Source&) const = default;
};

// Status values of the changes; 0 is success.
enum Status : int {
  kStatusOK = 0,
  kStatusNoDisplay = 1,       // no X server, or it has no XKB
  kStatusNotInstalled = 2,    // the ID names no installed layout
  kStatusNotEnabled = 3,      // select: the layout is not a group of the map
  kStatusNoFreeGroup = 4,     // enable: the map has the four groups XKB allows
  kStatusRequestFailed = 5,   // the server refused or failed the request
};

// The ID of the layout of the group in force; absent without a display or XKB, or when
// the group names no layout.
std::optional<std::string> currentSourceID();

// The installed sources whose ID is `id`, with whether each is enabled; absent without
// a display or XKB. An ID that is not installed gives an empty list.
std::optional<std::vector<Source>> installedSources(std::string_view id);

// Adds the installed layout `id` to the map as its last group. Enabled already: 0.
int enable(std::string_view id);

// Locks the group of the enabled layout `id`, then reads the state back: 0 only when
// the server reports that group as locked and in force.
int select(std::string_view id);

// The XKB layout ("us", "de(neo)") of a source ID, and back. Pure.
std::string layoutOfSourceID(std::string_view id);
std::string sourceIDOfLayout(std::string_view layout);

}  // namespace kelmar::platform::InputSources
