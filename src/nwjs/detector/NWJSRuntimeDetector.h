#pragma once
// Whether one installed game is an NW.js application that the managed runtime can run in
// place of the game's own, and the facts about the game that the later safety checks
// need. Reads the game's files only: nothing is written, cached or started, and nothing
// throws (every problem with the files becomes a reason or a weaker evidence value).
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "nwjs/runtime/NWJSRuntimeProfile.h"
#include "nwjs/runtime/RuntimeSelection.h"

namespace kelmar::nwjs::NWJSRuntimeDetector {

// An NW.js version of three numbers.
struct Version {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t patch = 0;

  // Exactly three "."-separated parts, each one to four ASCII digits; anything else is
  // absent.
  static std::optional<Version> fromText(std::string_view text);
  // "major.minor.patch" in decimal.
  std::string text() const;

  bool operator==(const Version&) const = default;
  auto operator<=>(const Version&) const = default;
};

// Why a game is not eligible for the managed runtime.
enum class NotApplicable {
  noPackageJSON,
  unsupportedLayout,
  noBundledRuntime,
  notWindows64,
  versionUnreadable,
  alreadyHealthy,
  unreadable,
};
// "no_package_json", "unsupported_layout", ...
std::string_view rawValue(NotApplicable reason);
std::optional<NotApplicable> notApplicableFromRaw(std::string_view text);

// What was found about an eligible game.
struct Detection {
  NWJSRuntimeProfile::PolicyID policyID;
  Version bundledVersion;
  std::string bundledDLLSHA256;  // 64 lower-case hex digits
  NativeModuleEvidence nativeModules = NativeModuleEvidence::none;
  bool hasFileSaves = false;   // files in the "save" folder beside the entry page
  bool bytecodeBound = false;  // the entry page refers to NW.js compiled bytecode

  bool operator==(const Detection&) const = default;
};

struct Result {
  std::variant<Detection, NotApplicable> value;

  static Result eligible(Detection detection) { return Result{std::move(detection)}; }
  static Result notApplicable(NotApplicable reason) { return Result{reason}; }

  bool isEligible() const { return std::holds_alternative<Detection>(value); }
  const Detection* detection() const { return std::get_if<Detection>(&value); }
  std::optional<NotApplicable> reason() const {
    if (const auto* r = std::get_if<NotApplicable>(&value)) return *r;
    return std::nullopt;
  }

  bool operator==(const Result&) const = default;
};

// The version the built-in policy's build carries.
inline constexpr std::string_view kBuiltInManagedVersion = "0.112.0";
// Only this much of the entry page is searched for the bytecode marker.
inline constexpr std::size_t kBytecodeSearchLimit = 1024 * 1024;
// A package manifest larger than this is not read; real ones are a few kilobytes.
inline constexpr std::uintmax_t kPackageJSONSizeLimit = 4 * 1024 * 1024;

// The game's NW.js app root: the install folder when it holds a package.json, else its
// one direct subfolder that holds both a package.json and an nw.dll, else the install
// folder itself.
std::filesystem::path appRoot(const std::filesystem::path& installRoot);

// Examines an app root against `policyID` (normally PolicyID::current()). Never throws.
Result detect(const std::filesystem::path& gameRootURL, const NWJSRuntimeProfile::PolicyID& policyID);

// The NW.js version recorded in an nw.dll: the one "%ver" / "%nwver" signature in it.
// Absent when the file cannot be read, has no signature, or has more than one.
std::optional<Version> bundledVersion(const std::filesystem::path& dllURL);
std::optional<Version> bundledVersion(std::span<const std::uint8_t> bytes);

// Whether the first MiB of the entry page contains "evalNWBin".
bool loadsCompiledBytecode(const std::filesystem::path& entryPointURL);

// The steps of `detect`, open for tests and neighbours.
// The entry page that the package's "main" value names, when it is a relative path to a
// regular file inside the game root.
std::optional<std::filesystem::path> entryPointURL(std::string_view main, const std::filesystem::path& gameRootURL);
// The strongest evidence over every ".node" item in the game root's tree.
NativeModuleEvidence nativeModuleEvidence(const std::filesystem::path& gameRootURL);
NativeModuleEvidence classify(const std::filesystem::path& nativeModuleURL);
NativeModuleEvidence classify(std::span<const std::uint8_t> bytes);
bool hasFileSaves(const std::filesystem::path& entryPointURL);
// A regular file itself, not a link to one.
bool isRegularFile(const std::filesystem::path& location);
// Strictly inside `folder` once both have their links resolved.
bool isStrictlyInside(const std::filesystem::path& location, const std::filesystem::path& folder);

}  // namespace kelmar::nwjs::NWJSRuntimeDetector
