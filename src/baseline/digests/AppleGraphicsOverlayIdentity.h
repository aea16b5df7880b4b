#pragma once
// What the published Apple graphics (D3DMetal) overlay cache holds: its D3DMetal
// version and a digest of its content. A plain value beside the runtime fingerprint
// that names it, below the graphics wiring that fills it in.
#include <optional>
#include <string>

namespace kelmar::baseline {

struct AppleGraphicsOverlayIdentity {
  std::optional<std::string> version;
  std::string sourceFingerprintSHA256;  // 64 lower-case hexadecimal digits

  bool operator==(const AppleGraphicsOverlayIdentity&) const = default;
};

}  // namespace kelmar::baseline
