#pragma once
// Every absolute host location (system files, /Library/..., /Applications/...) is
// resolved through this seam so tests and local runs can point it at a stand-in tree.
#include <filesystem>
#include <string_view>

namespace kelmar::platform::HostRoot {

// The current root; "/" unless a development build was started with KELMAR_HOST_ROOT set,
// or a test replaced it.
std::filesystem::path root();

// Replaces the root for the rest of the process (tests). An empty path restores "/".
void setRoot(const std::filesystem::path& root);

// `absolute` joined under the root: "/Library/x" becomes "<root>/Library/x".
std::filesystem::path resolve(std::string_view absolute);

}  // namespace kelmar::platform::HostRoot
