/*
 * Ties each advisory kind to its text name in one table, read in both directions, and builds the
 * advisory's id from that name.
 */
#include "ui/presentation/CompatibilityRecipeAdvisory.h"

#include <array>
#include <utility>

namespace kelmar::ui {
namespace {

using AdvisoryKind = CompatibilityRecipeAdvisory::Kind;

// A new kind needs a row here and a larger array size. A size without its row would leave an entry
// with the first kind and an empty name, which advisoryKind would then match for empty text.
constexpr std::array<std::pair<AdvisoryKind, std::string_view>, 9> kKindNames{{
    {AdvisoryKind::installDetected, "installDetected"},
    {AdvisoryKind::launchFailed, "launchFailed"},
    {AdvisoryKind::inputSourceRetry, "inputSourceRetry"},
    {AdvisoryKind::runtimeLaunchFailed, "runtimeLaunchFailed"},
    {AdvisoryKind::protectedGameDetected, "protectedGameDetected"},
    {AdvisoryKind::graphicsBackendChanged, "graphicsBackendChanged"},
    {AdvisoryKind::wineMetalGLRecoveryRetry, "wineMetalGLRecoveryRetry"},
    {AdvisoryKind::rosettaCpuFidelityLost, "rosettaCpuFidelityLost"},
    {AdvisoryKind::webView2InstallRequired, "webView2InstallRequired"},
}};

}  // namespace

std::string_view rawValue(AdvisoryKind kind) {
  for (const auto& [k, name] : kKindNames) {
    if (k == kind) return name;
  }
  // A kind without a row gives an empty view, and its id would then start with the hyphen.
  return {};
}

std::optional<AdvisoryKind> advisoryKind(std::string_view raw) {
  for (const auto& [k, name] : kKindNames) {
    if (name == raw) return k;
  }
  return std::nullopt;
}

std::string CompatibilityRecipeAdvisory::id() const {
  std::string result(rawValue(kind));
  result += '-';
  result += std::to_string(appID);
  return result;
}

bool offersOpenGame(const CompatibilityRecipeAdvisory& advisory) {
  switch (advisory.kind) {
    case AdvisoryKind::webView2InstallRequired: return true;
    case AdvisoryKind::wineMetalGLRecoveryRetry:
    case AdvisoryKind::rosettaCpuFidelityLost: return false;
    // A kind not named above lands here, so a new one offers the button unless its change waits
    // for the next start.
    default: return !advisory.takesEffectAtNextStart;
  }
}

}  // namespace kelmar::ui
