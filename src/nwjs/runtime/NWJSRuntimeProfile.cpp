/*
 * Decides which NW.js policy is in force, describes its build and converts between host and guest
 * paths. A policy travels as a single raw text; release() splits it again when its parts are
 * needed, and the folder names and the Policy record are derived from that. The component lock is
 * read on each call of current, with the built-in policy as the fallback. guestPath compares
 * locations with their links resolved, while the two-argument hostURL only joins text.
 */
#include "nwjs/runtime/NWJSRuntimeProfile.h"

#include <vector>

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/Sha256.h"
#include "base/Text.h"
#include "components/RuntimeComponentLock.h"
#include "core/AppPaths.h"
#include "library/BottleDrives.h"
#include "nwjs/runtime/NWJSRuntimeBuildSettings.h"

namespace fs = std::filesystem;

namespace kelmar::nwjs::NWJSRuntimeProfile {
namespace {

// Split at every "~", keeping empty fields.
std::vector<std::string_view> fields(std::string_view raw) {
  // The views point into the caller's text, which must outlive the result. "a~~b" gives three
  // fields with an empty middle one, so an omitted value still counts when callers check for four.
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t tilde = raw.find('~', start);
    if (tilde == std::string_view::npos) {
      out.push_back(raw.substr(start));
      return out;
    }
    out.push_back(raw.substr(start, tilde - start));
    start = tilde + 1;
  }
}

// Split a guest path at "\" (and "/"), dropping empty parts.
std::vector<std::string> guestParts(std::string_view guest) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : guest) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(std::move(part));
      // A moved-from string has no specified content, so it is cleared before the next part is
      // collected.
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

// Starting at index 1 lets a caller leave the drive part out of the test.
bool hasDotPart(const std::vector<std::string>& parts, size_t from) {
  for (size_t i = from; i < parts.size(); ++i)
    if (parts[i] == "." || parts[i] == "..") return true;
  return false;
}

// Both sides of a containment check go through this, so they are compared in the same form.
std::string composedLexical(const fs::path& path) {
  return Text::composed(library::BottleDrives::lexicalPath(path.string()));
}

}  // namespace

std::string_view rawValue(BuildError error) {
  switch (error) {
    case BuildError::pathOutsideBottle: return "pathOutsideBottle";
    case BuildError::unquotablePath: return "unquotablePath";
    case BuildError::pathCarriesSubstitutionToken: return "pathCarriesSubstitutionToken";
  }
  // Reached only by a value outside the enumeration.
  return "pathOutsideBottle";
}

std::optional<PolicyID> PolicyID::fromRawValue(std::string_view raw) {
  // Tested first because the built-in value has no "~" and would fail the field count below.
  if (raw == kBuiltInRawValue) return nwjsSDK0112();
  const auto parts = fields(raw);
  if (parts.size() != 4 || parts[0] != kReleasePrefix) return std::nullopt;
  const components::NWJSRuntimeReleaseMetadata release{std::string(parts[1]), std::string(parts[2]),
                                                       std::string(parts[3])};
  if (!release.isValid()) return std::nullopt;
  // The text is kept exactly as given, since directoryName hashes it and equality compares it.
  return PolicyID{std::string(raw)};
}

std::optional<PolicyID> PolicyID::fromRelease(const std::optional<components::NWJSRuntimeReleaseMetadata>& release) {
  if (!release) return std::nullopt;
  // Joining the parts and parsing them again applies one set of checks to both sources. A version
  // that contained "~" would yield five fields and be refused.
  return fromRawValue(std::string(kReleasePrefix) + "~" + release->version + "~" + release->componentTreeSHA256 + "~" +
                      release->executableSHA256);
}

PolicyID PolicyID::decode(std::string_view raw) {
  auto id = fromRawValue(raw);
  if (!id) throw Json::DecodingError(std::string(kInvalidPolicyDescription));
  return *id;
}

std::vector<PolicyID> PolicyID::allCases() { return allCases(core::AppPaths::runtimeComponentLockURL()); }

std::vector<PolicyID> PolicyID::allCases(const fs::path& lockURL) {
  PolicyID now = current(lockURL);
  if (now == nwjsSDK0112()) return {nwjsSDK0112()};
  return {nwjsSDK0112(), std::move(now)};
}

PolicyID PolicyID::current() { return current(core::AppPaths::runtimeComponentLockURL()); }

PolicyID PolicyID::current(const fs::path& lockURL) {
  try {
    const std::string bytes = AtomicFile::read(lockURL);
    const auto lock = components::RuntimeComponentLockCoding::decode(bytes);
    for (const auto& entry : lock.components) {
      if (entry.componentID != components::RuntimeComponentID::nwjs) continue;
      // The first nwjs entry decides. If its metadata is absent or invalid the built-in policy is
      // used, and later entries are not looked at.
      return fromRelease(entry.nwjsRuntime).value_or(nwjsSDK0112());
    }
  } catch (...) {
    // An unreadable or invalid lock leaves the built-in policy in force.
  }
  return nwjsSDK0112();
}

std::optional<components::NWJSRuntimeReleaseMetadata> PolicyID::release() const {
  if (rawValue == kBuiltInRawValue) return std::nullopt;
  const auto parts = fields(rawValue);
  // Only the shape is checked here; the parts are validated when fromRawValue makes the
  // identifier. Text of another shape counts as no release, so policy() describes it with the
  // built-in record.
  if (parts.size() != 4 || parts[0] != kReleasePrefix) return std::nullopt;
  return components::NWJSRuntimeReleaseMetadata{std::string(parts[1]), std::string(parts[2]), std::string(parts[3])};
}

std::string PolicyID::directoryName() const {
  if (!release()) return rawValue;
  // The hash gives a name of fixed length, 5 + 64 = 69 characters, without the "~" separators.
  return "nwjs-" + Sha256::hexOf(rawValue);
}

std::string componentDirectoryName(const PolicyID& policy) {
  // The built-in policy has two folder names: its build lies under the constant used here, while
  // its profiles lie under its raw value from directoryName.
  return policy.release() ? policy.directoryName() : std::string(kBuiltInComponentDirectoryName);
}

Policy policy(const PolicyID& id) {
  // Serves as the template for releases too: they keep its executable name and flags, so a change
  // to either affects every policy.
  Policy builtIn{kBuiltInComponentDirectoryName,
                 "nw.exe",
                 "NW.js 0.112.0 SDK",
                 {"--in-process-gpu", "--disable-features=HardwareMediaKeyHandling"},
                 std::string(BuildSettings::kBuiltInComponentTreeSHA256),
                 std::string(BuildSettings::kBuiltInExecutableSHA256)};
  const auto release = id.release();
  if (!release) return builtIn;
  builtIn.componentDirectoryName = id.directoryName();
  builtIn.displayName = "NW.js " + release->version + " SDK";
  builtIn.componentTreeSHA256 = release->componentTreeSHA256;
  builtIn.executableSHA256 = release->executableSHA256;
  return builtIn;
}

fs::path profileURL(const fs::path& profilesRootURL, std::uint64_t steamUserID, std::uint64_t appID,
                    const PolicyID& policy) {
  // Ending in the policy's name gives each policy its own profile, so moving to another build does
  // not open the data of the previous one.
  return profilesRootURL / std::to_string(steamUserID) / std::to_string(appID) / policy.directoryName();
}

fs::path resolvedPath(const fs::path& url) {
  std::error_code ec;
  fs::path absolute = fs::absolute(url, ec);
  if (ec) absolute = url;
  // Runs before links are resolved, so "link/../x" means the x beside the link, not one beside the
  // link's target.
  absolute = absolute.lexically_normal();
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  // If links cannot be resolved, the absolute normalised path still serves for comparison.
  if (ec) return absolute;
  // weakly_canonical keeps a trailing separator of a folder URL as an empty part.
  if (!resolved.has_filename() && resolved != resolved.root_path()) resolved = resolved.parent_path();
  return resolved;
}

std::string guestPath(const fs::path& url, const fs::path& bottleURL) {
  const fs::path root = resolvedPath(bottleURL / "drive_c");
  const fs::path target = resolvedPath(url);
  // Compares whole components, so "drive_c2" does not pass as "drive_c". When the loop ends, t
  // stands at the first part below the root: for drive_c/Games/A the parts left are Games and A,
  // which gives "C:\Games\A".
  auto t = target.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++t) {
    if (t == target.end() || *t != *r) throw BuildFailure(BuildError::pathOutsideBottle);
  }
  std::string guest = "C:";
  for (; t != target.end(); ++t) {
    // An empty part would add a second backslash.
    if (t->empty()) continue;
    guest += "\\";
    guest += t->string();
  }
  return guest;
}

std::optional<fs::path> hostURL(std::string_view guest, const fs::path& bottleURL) {
  const auto parts = guestParts(guest);
  // Dot parts are refused rather than resolved, because the parts are appended below as written
  // and ".." could climb out of drive_c.
  if (parts.size() < 2 || Text::asciiLowercased(parts[0]) != "c:" || hasDotPart(parts, 1)) return std::nullopt;
  fs::path host = bottleURL / "drive_c";
  for (size_t i = 1; i < parts.size(); ++i) host /= parts[i];
  return host;
}

std::optional<fs::path> hostURL(std::string_view guest, const fs::path& bottleURL, const fs::path& gameRootURL) {
  // A valid C: path is returned at once and is not held to the game root; that limit applies to
  // the other drives.
  if (auto onC = hostURL(guest, bottleURL)) return onC;
  const auto parts = guestParts(guest);
  if (parts.size() < 2 || hasDotPart(parts, 0)) return std::nullopt;
  // Without a library drive that reaches the game root, no other drive is considered.
  if (!libraryDriveName(gameRootURL, bottleURL)) return std::nullopt;
  const std::string drive = Text::asciiLowercased(parts[0]);
  for (const auto& mapped : library::BottleDrives::mappedDrives(bottleURL)) {
    // C: was settled by the first call, so a C: path refused there cannot come back in through the
    // drive table.
    if (mapped.letter == 'C') continue;
    std::string name = std::string(1, mapped.letter) + ":";
    if (Text::asciiLowercased(name) != drive) continue;
    fs::path candidate = mapped.root;
    for (size_t i = 1; i < parts.size(); ++i) candidate /= parts[i];
    const std::string c = composedLexical(candidate);
    const std::string g = composedLexical(gameRootURL);
    // The character after the prefix must be a separator. With g as "/lib/Game", "/lib/Game/x"
    // passes and "/lib/Game2/x" fails because "2" follows. A root of "/" already ends in the
    // separator, so it needs no second one.
    if (c == g || (c.size() > g.size() && c.compare(0, g.size(), g) == 0 && (g == "/" || c[g.size()] == '/')))
      return candidate;
    // The drive matched but the path lies outside the game root, so the search ends without trying
    // further drives.
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> libraryDriveName(const fs::path& gameRootURL, const fs::path& bottleURL) {
  namespace bottleDrives = library::BottleDrives;
  const auto windows = bottleDrives::windowsDirectory(gameRootURL, bottleDrives::drives(bottleURL));
  // rfind at position 0 is a prefix test. A location reached through C: counts as absent here,
  // since guestPath covers drive_c.
  if (!windows || windows->rfind("C:", 0) == 0) return std::nullopt;
  return windows;
}

// Defined beside its declaration, on the floor that every caller (the doctor, the
// recipes' runtime trials, the launch options) stands on.
bool conflictsWithExisting(const std::optional<std::string>& launchOptions) {
  // Absent and blank options both count as nothing to conflict with.
  return launchOptions && !Text::isBlank(*launchOptions);
}

}  // namespace kelmar::nwjs::NWJSRuntimeProfile
