// kelmar-diagnostics: writes a diagnostic package from a bottle, for a developer looking
// at what a package holds without the application.
//   kelmar-diagnostics package --bottle <prefix> --out <folder> [--runtime <root>]
// The package is built as the application builds one for a user's request (no run,
// game scope or plan), from the application's own log and state folders, with <prefix>
// as the Steam bottle and <folder> as the packages root. With --runtime, the complete
// prepared runtime at <root> is described too. Prints the package folder.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "baseline/SteamBaselineRuntimeLocator.h"
#include "diagnostics/DiagnosticsLogAdapterCatalog.h"
#include "diagnostics/DiagnosticsRedactor.h"
#include "diagnosticsources/DiagnosticsPackageBuilder.h"
#include "steam/SteamProcessMonitorSnapshots.h"

namespace fs = std::filesystem;
namespace diagnostics = kelmar::diagnostics;

namespace {

int usage() {
  std::cerr << "usage: kelmar-diagnostics package --bottle <prefix> --out <folder> [--runtime <root>]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.empty() || arguments[0] != "package") return usage();
  std::optional<fs::path> bottle, out, runtimeRoot;
  for (std::size_t i = 1; i < arguments.size(); i += 2) {
    if (i + 1 >= arguments.size()) return usage();
    const fs::path value = fs::absolute(arguments[i + 1]);
    if (arguments[i] == "--bottle")
      bottle = value;
    else if (arguments[i] == "--out")
      out = value;
    else if (arguments[i] == "--runtime")
      runtimeRoot = value;
    else
      return usage();
  }
  if (!bottle || !out) return usage();
  std::error_code ec;
  if (!fs::is_directory(*bottle, ec)) {
    std::cerr << "kelmar-diagnostics: no bottle at " << bottle->string() << "\n";
    return 1;
  }
  try {
    kelmar::diagnosticsources::DiagnosticsPackageInputs inputs;
    inputs.locations = kelmar::diagnosticsources::DiagnosticsPackageLocations::standard();
    inputs.locations.sources.steamPrefixURL = *bottle;
    inputs.locations.outputRootURL = *out;
    if (runtimeRoot) {
      inputs.steamBaselineRuntime = kelmar::baseline::SteamBaselineRuntimeLocator::runtime(*runtimeRoot);
      if (!inputs.steamBaselineRuntime) {
        std::cerr << "kelmar-diagnostics: no complete runtime at " << runtimeRoot->string() << "\n";
        return 1;
      }
    }
    inputs.steamStateLabel = "Stopped";
    inputs.now = std::chrono::system_clock::now();
    inputs.redactor = diagnostics::DiagnosticsRedactor::forCurrentUser();
    inputs.logAdapterCatalog = diagnostics::DiagnosticsLogAdapterCatalog::bundled();
    kelmar::diagnosticsources::DiagnosticsPackageServices services = kelmar::diagnosticsources::DiagnosticsPackageServices::standard();
    const fs::path prefix = *bottle;
    services.processSnapshot = [prefix] { return kelmar::steam::SteamProcessMonitor::snapshotHere(prefix); };
    const auto result = kelmar::diagnosticsources::DiagnosticsPackageBuilder::create(inputs, services);
    std::cout << result.packageURL.string() << "\n";
    std::cerr << "classification: " << rawValue(result.classification.primaryCategory) << ", "
              << result.includedLogCount << " logs, " << result.redactionSummary.totalReplacementCount()
              << " redactions\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "kelmar-diagnostics: " << error.what() << "\n";
    return 1;
  }
}
