#pragma once
// What the published Apple graphics (D3DMetal) overlay cache holds: its D3DMetal
// version and a digest of its content. A plain value; header-only so that the
// fingerprint type below the wiring can name it.
#include <optional>
#include <string>

namespace kelmar::graphics::wiring {

struct AppleGraphicsOverlayIdentity {
  std::optional<std::string> version;
  std::string sourceFingerprintSHA256;  // 64 lower-case hexadecimal digits

  bool operator==(const AppleGraphicsOverlayIdentity&) const = default;
};

}  // namespace kelmar::graphics::wiring
