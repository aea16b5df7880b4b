#pragma once
// Whether a read package may be uploaded at all: never for a protected game, never for
// a game's report classified as an anti-cheat or DRM failure, and never when one of
// the files it judges by is malformed (it fails closed).
#include <vector>

#include "diagnostics/DiagnosticsUploadRecords.h"

namespace kelmar::diagnostics::DiagnosticsUploadPackagePolicy {

struct Decision {
  bool isBlocked = false;
  bool protectedStartupBlocker = false;
  bool operator==(const Decision&) const = default;
};

Decision evaluate(const std::vector<DiagnosticsUploadFile>& files, bool isGameScoped);

}  // namespace kelmar::diagnostics::DiagnosticsUploadPackagePolicy
