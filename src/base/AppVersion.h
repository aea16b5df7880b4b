#pragma once
// The running application's version and build, and the numeric comparison of version
// texts that the update gates, the release notes, the recipes and the WebView2 checks
// share. Pure; any thread.
#include <compare>
#include <map>
#include <string>
#include <string_view>

namespace kelmar {

struct InstalledAppVersion {
  std::string version;
  std::string build;

  // AppVersionFormatter::fullVersion of the two.
  std::string fullVersion() const;

  // CFBundleShortVersionString and CFBundleVersion of the bundle's information, taken
  // unchanged; a missing one gives "0.1" and "local".
  static InstalledAppVersion current(const std::map<std::string, std::string>& bundleInfo);

  bool operator==(const InstalledAppVersion&) const = default;
};

namespace AppVersionComparator {

// Compares the numbers of two version texts position by position. A version's numbers
// are its runs of Unicode numeric characters ("2.0-beta1" is 2, 0, 1); a run that is not
// ASCII digits or does not fit a signed 64-bit integer is left out, and a missing
// position counts as 0, so "1.0" equals "1" and "" equals "0".
std::strong_ordering compare(std::string_view lhs, std::string_view rhs);

}  // namespace AppVersionComparator

}  // namespace kelmar
