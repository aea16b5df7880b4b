/*
 * Builds a callable that brings one game's WebView2 registry rows into line while Steam runs. Each
 * call passes a gate, finds a runtime, reduces the plan to facts and reconciles them through
 * registry exports and imports run by Wine. False covers both a declined step and a caught
 * failure, and only the latter is logged here.
 */
#include "app/compatibility/WebView2HostPreparer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/KelmarLog.h"
#include "core/WineBottleRuns.h"
#include "webview2/WebView2CompositingPolicy.h"

namespace kelmar::app::compatibility {

CompatibilityRecoveryPreparers::Preparer makeWebView2HostPreparer(const std::filesystem::path& prefixURL,
                                                                  CompatibilityRecoveryPreparers::Context given) {
  // Defaults are filled in once, and copies of the returned callable share this one read-only
  // context.
  auto context = std::make_shared<const CompatibilityRecoveryPreparers::Context>(
      CompatibilityRecoveryPreparers::withDefaults(std::move(given)));
  return [context, prefixURL](const graphics::plans::GraphicsBackendPlan& plan, std::stop_token stop) {
    // An empty gate counts as a refusal, so nothing is looked up or written without explicit
    // permission.
    if (!context->mayPrepare || !context->mayPrepare()) return false;
    const auto runtime = context->runtime();
    if (!runtime) return false;
    const auto locator = context->wineRuntime(*runtime);
    const std::string& bottle = *context->bottle;
    const webview2::WebView2CompositingPolicy::PlanFacts facts{
        plan.steamAppID, plan.webView2Requirement(),
        plan.analysis.webView2Host ? std::optional(plan.analysis.webView2Host->hostExecutable) : std::nullopt};
    // The stop token reaches both the export and the import, not the gate or the runtime look-up
    // before them.
    try {
      (void)webview2::WebView2CompositingPolicy::reconcile(
          prefixURL, {}, {facts}, true,
          [&](const std::string& key) { return core::WineRunner::exportRegistryKey(key, bottle, *locator, stop); },
          [&](const std::string& content) { return core::WineRunner::importRegistryContent(content, bottle, *locator, stop); },
          true);
      return true;
    } catch (const std::exception& error) {
      core::KelmarLog::failure("Prepare WebView2 host in session", error);
      return false;
    }
  };
}

}  // namespace kelmar::app::compatibility
