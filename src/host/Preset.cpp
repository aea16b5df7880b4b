#include "host/Preset.h"

namespace kelmar::host {

const Preset& Preset::steamGateway() {
  static const Preset preset{"steam"};
  return preset;
}

}  // namespace kelmar::host
