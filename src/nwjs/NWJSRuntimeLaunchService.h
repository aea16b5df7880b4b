#pragma once
// The application's host of the NW.js launch requests while Steam runs.
//
// Least form: the NW.js request polling arrives with the NW.js launch handling; until
// then the shared instance only keeps count of the refreshes asked of it, which is all
// that the recipe reconciliation, its one caller so far, needs.
#include <cstdint>

namespace kelmar::nwjs {

class NWJSRuntimeLaunchService {
 public:
  static NWJSRuntimeLaunchService& shared();

  // Main thread only. Starts or stops the polling of the NW.js request folder for the
  // current Steam session; never fails.
  void refresh();
  // How many refreshes were asked for since the process started. Main thread only.
  std::uint64_t refreshCount() const { return refreshCount_; }

 private:
  NWJSRuntimeLaunchService() = default;
  std::uint64_t refreshCount_ = 0;
};

}  // namespace kelmar::nwjs
