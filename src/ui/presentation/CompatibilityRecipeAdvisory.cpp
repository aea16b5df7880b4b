#include "ui/presentation/CompatibilityRecipeAdvisory.h"

#include <array>
#include <utility>

namespace kelmar::ui {
namespace {

using Kind = CompatibilityRecipeAdvisory::Kind;

constexpr std::array<std::pair<Kind, std::string_view>, 9> kKindNames{{
    {Kind::installDetected, "installDetected"},
    {Kind::launchFailed, "launchFailed"},
    {Kind::inputSourceRetry, "inputSourceRetry"},
    {Kind::runtimeLaunchFailed, "runtimeLaunchFailed"},
    {Kind::protectedGameDetected, "protectedGameDetected"},
    {Kind::graphicsBackendChanged, "graphicsBackendChanged"},
    {Kind::wineMetalGLRecoveryRetry, "wineMetalGLRecoveryRetry"},
    {Kind::rosettaCpuFidelityLost, "rosettaCpuFidelityLost"},
    {Kind::webView2InstallRequired, "webView2InstallRequired"},
}};

}  // namespace

std::string_view rawValue(Kind kind) {
  for (const auto& [k, name] : kKindNames) {
    if (k == kind) return name;
  }
  return {};
}

std::optional<Kind> advisoryKind(std::string_view raw) {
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
    case Kind::webView2InstallRequired: return true;
    case Kind::wineMetalGLRecoveryRetry:
    case Kind::rosettaCpuFidelityLost: return false;
    default: return !advisory.takesEffectAtNextStart;
  }
}

}  // namespace kelmar::ui
