#include "host/PresetEngine.h"

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "core/BottleManager.h"

namespace kelmar::host {

PresetEngineError::PresetEngineError(Case c, std::string identifier)
    : Error(domain, static_cast<long>(c)), case_(c), identifier_(std::move(identifier)) {}

PresetEngineError PresetEngineError::bottleNotFound(std::string identifier) {
  return PresetEngineError(Case::bottleNotFound, std::move(identifier));
}

std::string PresetEngineError::description() const { return "Bottle not found: \"" + identifier_ + "\""; }

namespace PresetEngine {

std::filesystem::path requireBottleURL(const std::string& bottle) {
  try {
    return core::BottleManager::requireExistingURL(bottle);
  } catch (const core::BottleError& e) {
    if (e.kase() == core::BottleError::Case::notFound) throw PresetEngineError::bottleNotFound(bottle);
    throw;
  }
}

void apply(const Preset& preset, const std::string& bottle) {
  const auto folder = requireBottleURL(bottle);
  nlohmann::json environment = nlohmann::json::object();
  for (const auto& [name, value] : preset.wineEnv) environment[name] = value;
  AtomicFile::write(folder / kEnvironmentFileName, Json::write(environment, {Json::Style::pretty, true}));
}

}  // namespace PresetEngine

}  // namespace kelmar::host
