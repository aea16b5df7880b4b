#include "nwjs/NWJSRuntimeLaunchService.h"

namespace kelmar::nwjs {

NWJSRuntimeLaunchService& NWJSRuntimeLaunchService::shared() {
  static NWJSRuntimeLaunchService service;
  return service;
}

void NWJSRuntimeLaunchService::refresh() { ++refreshCount_; }

}  // namespace kelmar::nwjs
