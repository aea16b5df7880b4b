#pragma once
// The built-in presets: the Windows programs Kelmar knows how to set up in a bottle of
// their own.
#include <string>

namespace kelmar::host {

struct Preset {
  // Also the identifier of the preset's bottle.
  std::string id;

  bool operator==(const Preset&) const = default;

  // The Windows Steam client; its bottle is <bottles>/steam.
  static const Preset& steamGateway();
};

}  // namespace kelmar::host
