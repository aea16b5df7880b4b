#pragma once
// A Wine runtime whose answers the test fixes: the Wine binary (absent: asking for it
// throws, as for a runtime that is not installed), no DXVK DLLs, no MoltenVK and no
// environment overrides.
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/WineRuntimeLocating.h"

namespace kelmar::testing {

class FixedWineRuntime : public core::WineRuntimeLocating {
 public:
  explicit FixedWineRuntime(std::optional<std::filesystem::path> wine) : wine_(std::move(wine)) {}
  std::filesystem::path wineBinary() const override {
    if (!wine_) throw std::runtime_error("no wine");
    return *wine_;
  }
  std::vector<std::filesystem::path> dxvkDLLs() const override { return {}; }
  core::MoltenVKRuntime moltenVKRuntime() const override { return {}; }
  std::map<std::string, std::string> wineEnvironmentOverrides() const override { return {}; }
  std::unique_ptr<core::WineRuntimeLocating> clone() const override { return std::make_unique<FixedWineRuntime>(*this); }

 private:
  std::optional<std::filesystem::path> wine_;
};

}  // namespace kelmar::testing
