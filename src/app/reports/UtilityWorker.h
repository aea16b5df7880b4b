#pragma once
#include <functional>

namespace kelmar::app::reports {

// Runs blocking work on a worker of utility priority, then `done` on the main thread:
// the default of every part's background seam.
void runOnUtilityWorker(std::function<void()> work, std::function<void()> done);

}  // namespace kelmar::app::reports
