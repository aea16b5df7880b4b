#pragma once
// The candidate folders of a component: the components folder itself, then its direct,
// non-hidden subfolders, in Finder-like order (numeric-aware, so 1.10 before 1.9),
// highest name first.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "graphics/plans/vocabulary/GraphicsBackendRecords.h"

namespace kelmar::graphics::prefix::GraphicsComponentCandidates {

std::vector<std::filesystem::path> ordered(const std::filesystem::path& componentsFolder);

// a's name sorts after b's under the numeric-aware, case-insensitive collator.
bool greaterName(const std::filesystem::path& a, const std::filesystem::path& b);

// The first complete copy in that order. Every candidate is examined, even after a
// complete one was found (each check logs what it finds wrong).
template <class Check>
auto firstComplete(const std::filesystem::path& componentsFolder, Check&& component) {
  decltype(component(componentsFolder, componentsFolder)) first;
  for (const auto& candidate : ordered(componentsFolder)) {
    auto found = component(candidate, componentsFolder);
    if (found && !first) first = std::move(found);
  }
  return first;
}

// The snapshot of what a locator found: available with its version and folder, else
// the components folder (when there is a runtime) and the files a copy needs.
template <class Component>
plans::GraphicsComponentSnapshot snapshotOf(const std::optional<Component>& found,
                                            const std::optional<std::filesystem::path>& componentsFolder,
                                            std::vector<std::string> missingFiles) {
  plans::GraphicsComponentSnapshot snapshot;
  if (found) {
    snapshot.available = true;
    snapshot.version = found->version;
    snapshot.rootPath = found->rootURL.string();
    return snapshot;
  }
  if (componentsFolder) snapshot.rootPath = componentsFolder->string();
  snapshot.missingFiles = std::move(missingFiles);
  return snapshot;
}

}  // namespace kelmar::graphics::prefix::GraphicsComponentCandidates
