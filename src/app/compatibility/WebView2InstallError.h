#pragma once
// Why the gateway model would not stop Steam for, or run, the WebView2 runtime's
// installer. No text of its own: the install coordinator turns it into its phases.
// The code of each is the case's position.
#include "base/Error.h"

namespace kelmar::app::compatibility {

class WebView2InstallError : public Error {
 public:
  enum class Case { steamStillRunning, runtimeUnavailable, operationBusy };
  static constexpr const char* kDomain = "Kelmar.WebView2InstallError";

  explicit WebView2InstallError(Case kase) : Error(kDomain, static_cast<long>(kase)), case_(kase) {}
  Case kase() const { return case_; }
  bool operator==(const WebView2InstallError& other) const { return case_ == other.case_; }

 private:
  Case case_;
};

}  // namespace kelmar::app::compatibility
