/*
 * Works out which runtime a finished launch used by comparing Windows-style guest paths as lists
 * of lowercased components. The digest is checked first, then the executable path, then the
 * managed root, and the game root last. A path below the managed root is decided there for good:
 * it matches a known policy or the result is absent, and it is never taken for the game's own
 * runtime.
 */
#include "base/Text.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"
#include "nwjs/runtime/RuntimeSelection.h"

namespace kelmar::nwjs {

namespace {

bool isLowerOrUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Accepts exactly 64 hex digits in either case and hands them back in lower case, so the policy
// digest needs only lowercasing to be compared with ==.
std::optional<std::string> normalizedSHA256(const std::optional<std::string>& digest) {
  if (!digest || digest->size() != 64) return std::nullopt;
  for (const char c : *digest)
    if (!isLowerOrUpperHex(c)) return std::nullopt;
  return Text::asciiLowercased(*digest);
}

bool isASCIILetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool hasDriveRootPrefix(std::string_view path) {
  return path.size() >= 3 && isASCIILetter(path[0]) && path[1] == ':' && path[2] == '\\';
}

// Splits an absolute drive path into lowercased parts, with either slash as separator and empty
// parts dropped: "C:/Games//App/nw.exe" gives "c:", "games", "app", "nw.exe". A path without a
// drive root, such as a relative one, is absent.
std::optional<std::vector<std::string>> guestComponents(std::string_view path) {
  std::string text(path);
  for (char& c : text)
    if (c == '/') c = '\\';
  if (!hasDriveRootPrefix(text)) return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    // std::min turns npos into the text's length, so the last part is taken like the others; start
    // then becomes size + 1 and ends the loop. A trailing separator leaves end equal to start and
    // adds nothing.
    const size_t end = std::min(text.find('\\', start), text.size());
    if (end > start) parts.push_back(Text::lowercased(std::string_view(text).substr(start, end - start)));
    start = end + 1;
  }
  // Paths are compared by their text alone, so a "." or ".." part could make one seem to lie below
  // a root it leaves; such paths are refused, not resolved.
  for (const auto& part : parts)
    if (part == "." || part == "..") return std::nullopt;
  return parts;
}

bool beginsWith(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  if (path.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (path[i] != prefix[i]) return false;
  return true;
}

}  // namespace

std::optional<RuntimeSelection> RuntimeSelection::observed(std::string_view executablePath,
                                                           std::string_view gameRootGuestPath,
                                                           const std::optional<std::string>& executableSHA256,
                                                           const std::vector<NWJSRuntimeProfile::PolicyID>& retainedPolicies,
                                                           std::string_view managedRootGuestPath) {
  const auto digest = normalizedSHA256(executableSHA256);
  if (!digest) return std::nullopt;
  const auto executable = guestComponents(executablePath);
  if (!executable) return std::nullopt;
  const auto root = guestComponents(managedRootGuestPath);
  // An unusable managed root skips this block, and the game root can still match.
  if (root && !root->empty() && beginsWith(*executable, *root)) {
    // Exactly one folder and one file must follow the root: with "C:\rt" (two parts) the
    // executable must have four.
    if (executable->size() != root->size() + 2) return std::nullopt;
    auto candidates = NWJSRuntimeProfile::PolicyID::allCases();
    // Retained policies come after the built-in ones, so a built-in policy wins when both match.
    candidates.insert(candidates.end(), retainedPolicies.begin(), retainedPolicies.end());
    const std::string& folder = (*executable)[root->size()];
    const std::string& file = (*executable)[root->size() + 1];
    for (const auto& id : candidates) {
      const auto record = NWJSRuntimeProfile::policy(id);
      // Folder, file name and digest must all agree. The result keeps the path as it was passed in
      // and the policy's own folder spelling, with no profile, since nothing here reveals one.
      if (Text::lowercased(record.componentDirectoryName) == folder && Text::lowercased(record.executableName) == file &&
          Text::lowercased(record.executableSHA256) == *digest)
        return RuntimeSelection{Managed{id.rawValue, record.componentDirectoryName, std::nullopt,
                                        std::string(executablePath), *digest}};
    }
    return std::nullopt;
  }
  const auto gameRoot = guestComponents(gameRootGuestPath);
  if (!gameRoot) return std::nullopt;
  // The strict size test demands at least one part below the game root, so the root itself does
  // not count as an executable.
  if (gameRoot->size() < executable->size() && beginsWith(*executable, *gameRoot))
    return RuntimeSelection{GameBundled{std::string(executablePath), *digest}};
  return std::nullopt;
}

}  // namespace kelmar::nwjs
