#include "platform/InputSources.h"
#include "platform/DisplayConnection.h"

#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
// xcb's XKB header names two fields `explicit`, which is a keyword in C++.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "platform/HostRoot.h"

namespace kelmar::platform::InputSources {

namespace {

constexpr std::string_view kABCLayout = "us";
constexpr std::size_t kMaximumGroups = 4;  // XKB's limit

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T* raw) {
  return Reply<T>(raw, &std::free);
}

struct Connection {
  xcb_connection_t* raw = nullptr;
  xcb_window_t root = XCB_NONE;

  Connection() {
    int screenNumber = 0;
    raw = connectToDisplay(&screenNumber);
    if (!raw || xcb_connection_has_error(raw)) return;
    const xcb_setup_t* setup = xcb_get_setup(raw);
    for (auto it = xcb_setup_roots_iterator(setup); it.rem; --screenNumber, xcb_screen_next(&it)) {
      if (screenNumber == 0) {
        root = it.data->root;
        break;
      }
    }
    auto use = reply(xcb_xkb_use_extension_reply(
        raw, xcb_xkb_use_extension(raw, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
    hasXKB = use && use->supported;
  }
  ~Connection() {
    if (raw) xcb_disconnect(raw);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool usable() const { return raw && !xcb_connection_has_error(raw) && root != XCB_NONE && hasXKB; }

  xcb_atom_t atom(const char* name) const {
    auto r = reply(xcb_intern_atom_reply(raw, xcb_intern_atom(raw, 0, std::strlen(name), name), nullptr));
    return r ? r->atom : XCB_NONE;
  }

  std::string atomName(xcb_atom_t atom) const {
    if (atom == XCB_NONE) return {};
    auto r = reply(xcb_get_atom_name_reply(raw, xcb_get_atom_name(raw, atom), nullptr));
    if (!r) return {};
    return std::string(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()));
  }

 private:
  bool hasXKB = false;
};

std::vector<std::string> splitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

std::string joinCommas(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? "," : "") + parts[i];
  return text;
}

// The server's record of the names its map was made from (rules, model, layouts,
// variants, options), which setxkbmap and the desktop keep in step with the groups.
struct RulesNames {
  std::string fields[5];
  std::string& rules() { return fields[0]; }
  std::string& layout() { return fields[2]; }
  std::string& variant() { return fields[3]; }

  // One "layout" or "layout(variant)" per group, in group order.
  std::vector<std::string> groups() const {
    if (fields[2].empty()) return {};
    const auto layouts = splitCommas(fields[2]);
    const auto variants = splitCommas(fields[3]);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < layouts.size(); ++i) {
      const std::string variant = i < variants.size() ? variants[i] : std::string();
      out.push_back(variant.empty() ? layouts[i] : layouts[i] + "(" + variant + ")");
    }
    return out;
  }
};

std::optional<RulesNames> readRulesNames(const Connection& c, xcb_atom_t property) {
  auto r = reply(xcb_get_property_reply(
      c.raw, xcb_get_property(c.raw, 0, c.root, property, XCB_ATOM_STRING, 0, 4096), nullptr));
  if (!r || r->type != XCB_ATOM_STRING || r->format != 8) return std::nullopt;
  const char* bytes = static_cast<const char*>(xcb_get_property_value(r.get()));
  const int length = xcb_get_property_value_length(r.get());
  RulesNames names;
  int field = 0;
  for (int i = 0; i < length && field < 5; ++i) {
    if (bytes[i] == '\0') {
      ++field;
    } else {
      names.fields[field] += bytes[i];
    }
  }
  return names;
}

bool writeRulesNames(const Connection& c, xcb_atom_t property, const RulesNames& names) {
  std::string bytes;
  for (const auto& field : names.fields) {
    bytes += field;
    bytes += '\0';
  }
  const auto cookie = xcb_change_property_checked(c.raw, XCB_PROP_MODE_REPLACE, c.root, property, XCB_ATOM_STRING, 8,
                                                  static_cast<std::uint32_t>(bytes.size()), bytes.data());
  auto error = reply(xcb_request_check(c.raw, cookie));
  return !error;
}

struct GroupState {
  std::uint8_t locked = 0;
  // The server's group, as set: after a map with fewer groups it can lie beyond them,
  // and the keys then wrap it into range (XKB's default for every key).
  std::uint8_t effective = 0;
};

std::optional<GroupState> groupState(const Connection& c) {
  auto state = reply(xcb_xkb_get_state_reply(c.raw, xcb_xkb_get_state(c.raw, XCB_XKB_ID_USE_CORE_KBD), nullptr));
  if (!state) return std::nullopt;
  return GroupState{state->lockedGroup, state->group};
}

// The layouts (and layout(variant)s) of the host's XKB rules list.
std::vector<std::string> installedLayouts(const std::string& rules) {
  const std::string name = rules.empty() || rules.find('/') != std::string::npos ? "evdev" : rules;
  std::ifstream in(HostRoot::resolve("/usr/share/X11/xkb/rules/" + name + ".lst"));
  std::vector<std::string> out;
  std::string line, section;
  while (std::getline(in, line)) {
    if (line.rfind("! ", 0) == 0) {
      section = line.substr(2);
      continue;
    }
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    const std::size_t end = line.find_first_of(" \t", start);
    const std::string key = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (section == "layout") {
      out.push_back(key);
    } else if (section == "variant") {
      // "  nodeadkeys      de: German (no dead keys)"
      const std::size_t layoutStart = line.find_first_not_of(" \t", end);
      if (layoutStart == std::string::npos) continue;
      const std::size_t colon = line.find(':', layoutStart);
      if (colon == std::string::npos) continue;
      out.push_back(line.substr(layoutStart, colon - layoutStart) + "(" + key + ")");
    }
  }
  return out;
}

struct Components {
  std::string keycodes, types, compat, symbols, geometry;
};

std::optional<Components> mapComponents(const Connection& c) {
  const std::uint32_t which = XCB_XKB_NAME_DETAIL_KEYCODES | XCB_XKB_NAME_DETAIL_GEOMETRY |
                              XCB_XKB_NAME_DETAIL_SYMBOLS | XCB_XKB_NAME_DETAIL_TYPES | XCB_XKB_NAME_DETAIL_COMPAT;
  auto r = reply(xcb_xkb_get_names_reply(c.raw, xcb_xkb_get_names(c.raw, XCB_XKB_ID_USE_CORE_KBD, which), nullptr));
  if (!r) return std::nullopt;
  xcb_xkb_get_names_value_list_t list{};
  xcb_xkb_get_names_value_list_unpack(xcb_xkb_get_names_value_list(r.get()), r->nTypes, r->indicators,
                                      r->virtualMods, r->groupNames, r->nKeys, r->nKeyAliases, r->nRadioGroups,
                                      r->which, &list);
  Components out{c.atomName(list.keycodesName), c.atomName(list.typesName), c.atomName(list.compatName),
                 c.atomName(list.symbolsName), c.atomName(list.geometryName)};
  if (out.keycodes.empty() || out.symbols.empty()) return std::nullopt;
  return out;
}

// XkbGetKeyboardByName with loading: the server compiles the named components and
// makes the result its keyboard's map. xcb's request leaves out the six counted names
// that follow the fixed part, so the request is assembled here.
bool loadMap(const Connection& c, const Components& components) {
  std::string body(sizeof(xcb_xkb_get_kbd_by_name_request_t), '\0');
  auto* header = reinterpret_cast<xcb_xkb_get_kbd_by_name_request_t*>(body.data());
  header->deviceSpec = XCB_XKB_ID_USE_CORE_KBD;
  // Everything is wanted; everything but the geometry is needed (as setxkbmap asks).
  header->want = 0xff;
  header->need = 0xff & ~XCB_XKB_GBN_DETAIL_GEOMETRY;
  header->load = 1;
  for (const std::string* name : {static_cast<const std::string*>(nullptr), &components.keycodes, &components.types,
                                  &components.compat, &components.symbols, &components.geometry}) {
    const std::string text = name ? *name : std::string();
    if (text.size() > 255) return false;
    body += static_cast<char>(text.size());
    body += text;
  }
  body.resize((body.size() + 3) / 4 * 4, '\0');

  iovec parts[3];
  parts[2].iov_base = body.data();
  parts[2].iov_len = body.size();
  xcb_protocol_request_t request{};
  request.count = 1;
  request.ext = &xcb_xkb_id;
  request.opcode = XCB_XKB_GET_KBD_BY_NAME;
  request.isvoid = 0;
  xcb_xkb_get_kbd_by_name_cookie_t cookie{xcb_send_request(c.raw, 0, parts + 2, &request)};
  xcb_generic_error_t* error = nullptr;
  auto r = reply(xcb_xkb_get_kbd_by_name_reply(c.raw, cookie, &error));
  auto errorHolder = reply(error);
  return r && !error && r->loaded;
}

}  // namespace

std::string layoutOfSourceID(std::string_view id) {
  return id == kABCSourceID ? std::string(kABCLayout) : std::string(id);
}

std::string sourceIDOfLayout(std::string_view layout) {
  return layout == kABCLayout ? std::string(kABCSourceID) : std::string(layout);
}

std::optional<std::string> currentSourceID() {
  Connection c;
  if (!c.usable()) return std::nullopt;
  const auto names = readRulesNames(c, c.atom("_XKB_RULES_NAMES"));
  const auto state = groupState(c);
  if (!names || !state) return std::nullopt;
  const auto groups = names->groups();
  if (groups.empty()) return std::nullopt;
  return sourceIDOfLayout(groups[state->effective % groups.size()]);
}

std::optional<std::vector<Source>> installedSources(std::string_view id) {
  Connection c;
  if (!c.usable()) return std::nullopt;
  auto names = readRulesNames(c, c.atom("_XKB_RULES_NAMES"));
  const std::string layout = layoutOfSourceID(id);
  const auto groups = names ? names->groups() : std::vector<std::string>{};
  const bool enabled = std::find(groups.begin(), groups.end(), layout) != groups.end();
  const auto installed = installedLayouts(names ? names->rules() : std::string());
  std::vector<Source> out;
  if (enabled || std::find(installed.begin(), installed.end(), layout) != installed.end()) {
    out.push_back({std::string(id), enabled});
  }
  return out;
}

int enable(std::string_view id) {
  Connection c;
  if (!c.usable()) return kStatusNoDisplay;
  const xcb_atom_t property = c.atom("_XKB_RULES_NAMES");
  auto names = readRulesNames(c, property);
  if (!names) return kStatusRequestFailed;
  const std::string layout = layoutOfSourceID(id);
  auto groups = names->groups();
  if (std::find(groups.begin(), groups.end(), layout) != groups.end()) return kStatusOK;
  const auto installed = installedLayouts(names->rules());
  if (std::find(installed.begin(), installed.end(), layout) == installed.end()) return kStatusNotInstalled;
  if (groups.size() >= kMaximumGroups) return kStatusNoFreeGroup;

  auto components = mapComponents(c);
  if (!components) return kStatusRequestFailed;
  // The new group is added on top of the current symbols, so the map keeps every other
  // part (options included) as it was.
  components->symbols += "+" + layout + ":" + std::to_string(groups.size() + 1);
  if (!loadMap(c, *components)) return kStatusRequestFailed;

  const std::size_t open = layout.find('(');
  auto layouts = names->layout().empty() ? std::vector<std::string>{} : splitCommas(names->layout());
  auto variants = names->variant().empty() ? std::vector<std::string>{} : splitCommas(names->variant());
  variants.resize(layouts.size());
  layouts.push_back(open == std::string::npos ? layout : layout.substr(0, open));
  variants.push_back(open == std::string::npos ? std::string() : layout.substr(open + 1, layout.size() - open - 2));
  names->layout() = joinCommas(layouts);
  const bool anyVariant = std::any_of(variants.begin(), variants.end(), [](const auto& v) { return !v.empty(); });
  names->variant() = anyVariant ? joinCommas(variants) : std::string();
  return writeRulesNames(c, property, *names) ? kStatusOK : kStatusRequestFailed;
}

int select(std::string_view id) {
  Connection c;
  if (!c.usable()) return kStatusNoDisplay;
  const auto names = readRulesNames(c, c.atom("_XKB_RULES_NAMES"));
  if (!names) return kStatusRequestFailed;
  const auto groups = names->groups();
  const auto found = std::find(groups.begin(), groups.end(), layoutOfSourceID(id));
  if (found == groups.end()) return kStatusNotEnabled;
  const auto group = static_cast<std::uint8_t>(found - groups.begin());
  const auto cookie = xcb_xkb_latch_lock_state_checked(c.raw, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, group, 0, 0, 0);
  if (reply(xcb_request_check(c.raw, cookie))) return kStatusRequestFailed;
  const auto state = groupState(c);
  return state && state->locked == group && state->effective == group ? kStatusOK : kStatusRequestFailed;
}

}  // namespace kelmar::platform::InputSources
