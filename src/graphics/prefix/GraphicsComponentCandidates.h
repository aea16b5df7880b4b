#pragma once
// The candidate folders of a component: the components folder itself, then its direct,
// non-hidden subfolders, in Finder-like order (numeric-aware, so 1.10 before 1.9),
// highest name first.
#include <filesystem>
#include <vector>

namespace kelmar::graphics::prefix::GraphicsComponentCandidates {

std::vector<std::filesystem::path> ordered(const std::filesystem::path& componentsFolder);

// a's name sorts after b's under the numeric-aware, case-insensitive collator.
bool greaterName(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace kelmar::graphics::prefix::GraphicsComponentCandidates
