/*
 * Hashes the JSON of a plan's two fingerprints into one digest, and gives nothing if either is
 * missing or a standard exception is thrown on the way.
 */
#include "graphics/plans/LaunchProfileBinding.h"

#include "base/Json.h"
#include "base/Sha256.h"

namespace kelmar::graphics::plans::LaunchProfileBinding {

std::optional<std::string> digest(const graphics::plans::GraphicsBackendPlan& plan) {
  if (!plan.analysisFingerprint || !plan.antiCheatFingerprint) return std::nullopt;
  try {
    // Compact, keys sorted, absent members left out, slashes escaped.
    const Json::WriteOptions options{.style = Json::Style::compact, .escapeSlashes = true};
    Sha256 hash;
    // The write options and the order of the two updates are part of the digest: changing either
    // changes it for the same install.
    hash.update(Json::write(graphics::plans::encode(*plan.analysisFingerprint), options));
    hash.update(Json::write(graphics::plans::encode(*plan.antiCheatFingerprint), options));
    return hash.finishHex();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace kelmar::graphics::plans::LaunchProfileBinding
