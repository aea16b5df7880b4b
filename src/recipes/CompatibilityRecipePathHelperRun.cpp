// The run of the policy-paths tool inside the bottle: the tool and its table file are
// placed in system32, the tool runs through Wine, the table file goes again.
#include <system_error>

#include "base/AtomicFile.h"
#include "base/OutsideFile.h"
#include "core/WineBottleRuns.h"
#include "core/WineError.h"
#include "platform/Bundle.h"
#include "recipes/CompatibilityRecipeLaunchCoordinator.h"

namespace fs = std::filesystem;

namespace kelmar::recipes::CompatibilityRecipeLaunchCoordinator {

std::optional<fs::path> bundledPathHelper() {
  return platform::Bundle::main().resourcePath("kelmar-app-policy-paths", "exe");
}

std::int32_t runPathHelper(const std::string& table, const fs::path& system32URL, const std::string& bottle,
                           const core::WineRuntimeLocating& runtimeLocator, std::stop_token stop) {
  return runPathHelper(bundledPathHelper(), table, system32URL, bottle, runtimeLocator, stop);
}

std::int32_t runPathHelper(const std::optional<fs::path>& tool, const std::string& table, const fs::path& system32URL,
                           const std::string& bottle, const core::WineRuntimeLocating& runtimeLocator,
                           std::stop_token stop) {
  if (!tool) {
    throw fs::filesystem_error("the policy-paths tool is missing from the application", fs::path(kPathHelperFileName),
                               std::make_error_code(std::errc::no_such_file_or_directory));
  }
  const std::string program = AtomicFile::read(*tool);

  // Rewritten only when it differs, so repeated passes leave the bottle's copy alone.
  const fs::path installed = system32URL / kPathHelperFileName;
  // The bottle's copy is read only up to the program's size: a larger one differs anyway.
  const std::optional<std::string> present = readOutsideFile(installed, program.size());
  if (present != program) AtomicFile::write(installed, program);

  const fs::path tableURL = system32URL / kPathTableFileName;
  AtomicFile::write(tableURL, table);
  const auto removeTable = [&] {
    std::error_code ignored;
    fs::remove(tableURL, ignored);
  };
  std::int32_t status = -1;
  try {
    status = core::WineRunner::runMaintenance(bottle, {kPathHelperWindowsPath, kPathTableWindowsPath}, runtimeLocator,
                                              kPathHelperTimeLimitSeconds, {}, stop);
  } catch (const core::WineError& error) {
    removeTable();
    if (error.kase() != core::WineError::Case::timedOut) throw;
    return -1;
  } catch (...) {
    removeTable();
    throw;
  }
  removeTable();
  return status;
}

}  // namespace kelmar::recipes::CompatibilityRecipeLaunchCoordinator
