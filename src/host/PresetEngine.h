#pragma once
// Finding a preset's bottle and writing the preset's Wine environment into it.
#include <filesystem>
#include <string>

#include "base/Error.h"
#include "host/Preset.h"

namespace kelmar::host {

// Technical text: stays English.
class PresetEngineError : public Error {
 public:
  enum class Case { bottleNotFound };
  static constexpr std::string_view domain = "Kelmar.PresetEngineError";
  static PresetEngineError bottleNotFound(std::string identifier);

  Case kase() const { return case_; }
  const std::string& identifier() const { return identifier_; }
  // Bottle not found: "<identifier>"
  std::string description() const override;
  bool operator==(const PresetEngineError& other) const {
    return case_ == other.case_ && identifier_ == other.identifier_;
  }

 private:
  PresetEngineError(Case c, std::string identifier);
  Case case_;
  std::string identifier_;
};

namespace PresetEngine {

// The name of the preset environment file in the bottle folder.
inline constexpr const char* kEnvironmentFileName = ".kelmar-env.json";

// The bottle's folder. A missing bottle is PresetEngineError::bottleNotFound; every
// other failure of the lookup (an invalid identifier) passes through unchanged.
std::filesystem::path requireBottleURL(const std::string& bottle);

// Writes `preset.wineEnv` (indented, sorted keys; an empty map is "{}") to
// <bottle>/.kelmar-env.json, replacing the file whole. Throws what requireBottleURL
// throws, or the write's error.
void apply(const Preset& preset, const std::string& bottle);

}  // namespace PresetEngine

}  // namespace kelmar::host
