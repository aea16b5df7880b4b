#pragma once
// The application's host of the input-source gate while Steam runs.
//
// Least form: the gate's request polling arrives with the in-prefix request services;
// until then the shared instance only keeps count of the refreshes asked of it, which
// is all that the recipe reconciliation, its one caller so far, needs: a way to tell
// the host that launch options changed.
#include <cstdint>

namespace kelmar::launch {

class InputSourceLaunchService {
 public:
  static InputSourceLaunchService& shared();

  // Main thread only. Restarts the request polling for the current Steam session so
  // that changed launch options take effect; never fails.
  void refresh();
  // How many refreshes were asked for since the process started. Main thread only.
  std::uint64_t refreshCount() const { return refreshCount_; }

 private:
  InputSourceLaunchService() = default;
  std::uint64_t refreshCount_ = 0;
};

}  // namespace kelmar::launch
