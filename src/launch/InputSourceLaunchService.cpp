#include "launch/InputSourceLaunchService.h"

namespace kelmar::launch {

InputSourceLaunchService& InputSourceLaunchService::shared() {
  static InputSourceLaunchService service;
  return service;
}

void InputSourceLaunchService::refresh() { ++refreshCount_; }

}  // namespace kelmar::launch
