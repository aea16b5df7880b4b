#pragma once
// The version text shown for a build: "1.4.212" from version "1.4" and build "212".
// Used by the application shell and by layers below it (the self-update driver, the
// screens' models), so it sits with the building blocks.
#include <map>
#include <optional>
#include <string>

namespace kelmar::AppVersionFormatter {

// The version alone when there is no build, or when a version of three or more
// non-empty dot-separated parts already ends in the build; otherwise
// "<version>.<build>". Both are trimmed of white space and line ends first
// (Text::trimmed) and count as absent when empty; no version gives "dev".
std::string fullVersion(const std::optional<std::string>& version, const std::optional<std::string>& build);

// fullVersion of a bundle's CFBundleShortVersionString and CFBundleVersion (the
// bundle's information, as platform::Bundle::info() gives it).
std::string fullBundleVersion(const std::map<std::string, std::string>& bundleInfo);

}  // namespace kelmar::AppVersionFormatter
