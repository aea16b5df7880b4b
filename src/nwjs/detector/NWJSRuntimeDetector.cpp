/*
 * Decides whether a game folder holds a 64-bit Windows NW.js application older than the managed
 * runtime, and gathers facts about it. Detection runs a chain of checks, each relying on the ones
 * before it, and stops at the first failure with a reason. The digest, the tree walk and the save
 * and bytecode searches run only once the bundled version has proved older. The version comes from
 * a signature scan that works on a whole buffer or on overlapping pieces of a file. Choosing the
 * app root is a separate step for callers.
 */
#include "nwjs/detector/NWJSRuntimeDetector.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "baseline/digests/SteamBaselineRuntimeCurrentness.h"
#include "core/KelmarLog.h"
#include "base/OutsideFile.h"
#include "library/PEImportAnalyzer.h"

namespace kelmar::nwjs::NWJSRuntimeDetector {

namespace fs = std::filesystem;
using Bytes = std::span<const std::uint8_t>;

namespace {

bool contains(Bytes haystack, std::string_view needle) {
  // An empty span may carry a null pointer, which must not reach memmem.
  if (haystack.empty()) return false;
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lowercased(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool isLink(const fs::path& location) {
  struct stat status {};
  return ::lstat(location.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Ranks evidence for the tree walk. An unclassifiable module outranks a possible Node-API one, so
// one unknown among several recognised modules still shows in the combined result.
int strength(NativeModuleEvidence evidence) {
  switch (evidence) {
    case NativeModuleEvidence::none: return 0;
    case NativeModuleEvidence::possibleNodeAPI: return 1;
    case NativeModuleEvidence::unknown: return 2;
    case NativeModuleEvidence::legacyABI: return 3;
  }
  return 2;
}

// The package manifest, when it is a JSON object.
std::optional<nlohmann::json> readPackage(const fs::path& url) {
  const auto text = readOutsideFile(url, kPackageJSONSizeLimit);
  if (!text) return std::nullopt;
  // A parse failure gives a discarded value instead of an exception, and the object test below
  // turns it away.
  auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

// Both directions of the reason conversion read this table, so a new reason needs a row here;
// without one its text is empty and cannot be decoded.
constexpr struct {
  NotApplicable reason;
  std::string_view raw;
} kReasons[] = {
    {NotApplicable::noPackageJSON, "no_package_json"},
    {NotApplicable::unsupportedLayout, "unsupported_layout"},
    {NotApplicable::noBundledRuntime, "no_bundled_runtime"},
    {NotApplicable::notWindows64, "not_windows_64"},
    {NotApplicable::versionUnreadable, "version_unreadable"},
    {NotApplicable::alreadyHealthy, "already_healthy"},
    {NotApplicable::unreadable, "unreadable"},
};

}  // namespace

std::optional<Version> Version::fromText(std::string_view text) {
  std::int64_t numbers[3] = {0, 0, 0};
  std::size_t part = 0;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    const auto piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Four digits at most keep each number at 9999 or below, so the sum cannot overflow. The empty
    // test refuses "1..2" and a trailing dot, and the part test refuses a fourth number before it
    // would be written past the array.
    if (part >= 3 || piece.empty() || piece.size() > 4) return std::nullopt;
    std::int64_t value = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    numbers[part++] = value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Too few parts end the loop normally and are caught here: "0.112" leaves part at 2.
  if (part != 3) return std::nullopt;
  return Version{numbers[0], numbers[1], numbers[2]};
}

std::string Version::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::string_view rawValue(NotApplicable reason) {
  for (const auto& row : kReasons)
    if (row.reason == reason) return row.raw;
  return {};
}

std::optional<NotApplicable> notApplicableFromRaw(std::string_view text) {
  for (const auto& row : kReasons)
    if (row.raw == text) return row.reason;
  return std::nullopt;
}

bool isRegularFile(const fs::path& location) {
  struct stat status {};
  return ::lstat(location.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Both paths must exist, since canonical fails otherwise and the answer is then false. Comparing
// whole components keeps "/games/ab" from counting as inside "/games/a", which a plain text prefix
// test would allow.
bool isStrictlyInside(const fs::path& location, const fs::path& folder) {
  std::error_code ec;
  const auto target = fs::canonical(location, ec);
  if (ec) return false;
  const auto root = fs::canonical(folder, ec);
  if (ec) return false;
  auto t = target.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++t) {
    if (t == target.end() || *t != *r) return false;
  }
  // The folder's components are used up here; the target needs at least one more, so the folder is
  // not inside itself.
  return t != target.end();
}

fs::path appRoot(const fs::path& installRoot) {
  if (isRegularFile(installRoot / "package.json")) return installRoot;
  std::vector<fs::path> selected;
  std::error_code ec;
  for (fs::directory_iterator it(installRoot, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path candidate = it->path();
    // A linked subfolder is passed over, so the chosen root is a real direct child of the install
    // folder.
    if (isLink(candidate)) continue;
    if (!isRegularFile(candidate / "package.json") || !isRegularFile(candidate / "nw.dll")) continue;
    selected.push_back(candidate);
  }
  if (ec) return installRoot;  // a listing that failed part way counts as empty
  // Two matching subfolders are as undecided as none, and both cases fall back to the install
  // folder.
  return selected.size() == 1 ? selected.front() : installRoot;
}

std::optional<fs::path> entryPointURL(std::string_view main, const fs::path& gameRootURL) {
  // The empty test must come first, as front() on an empty view is undefined. An absolute path
  // would replace the game root when joined to it below.
  if (main.empty() || main.front() == '/') return std::nullopt;
  // A zero byte would cut the path the system sees short of the one checked here.
  for (std::string_view refused :
       {std::string_view(".."), std::string_view("\\"), std::string_view("://"), std::string_view("\0", 1)})
    if (main.find(refused) != std::string_view::npos) return std::nullopt;
  fs::path entry = gameRootURL / fs::path(std::string(main));
  // The first test looks only at the last component, so a link in a folder on the way passes it;
  // the second resolves every link and refuses an entry that ends up outside the root.
  if (!isRegularFile(entry) || !isStrictlyInside(entry, gameRootURL)) return std::nullopt;
  return entry;
}

namespace {

// The build's version signature, "\0%ver\0" <version> "\0%nwver\0", looked for in
// pieces of the library: each piece is read with an overlap that holds a whole
// signature, and only signatures that start in a piece's own part count there.
class VersionSignatureScan {
 public:
  // A signature takes at most 6 marker bytes, 16 for the text with its zero, and 7 for the
  // trailer: 29 in all, well within the overlap.
  static constexpr std::size_t kOverlap = 64;

  // Looks at the signatures that start below `scanEnd` in `data`, which holds the
  // bytes from there up to the overlap (or to the end of the file). False once two
  // signatures were seen: no telling then which one is the build's.
  bool scan(const std::uint8_t* data, std::size_t size, std::size_t scanEnd) {
    static constexpr std::uint8_t kMarker[] = {0, '%', 'v', 'e', 'r', 0};
    static constexpr std::uint8_t kTrailer[] = {'%', 'n', 'w', 'v', 'e', 'r', 0};
    static constexpr std::size_t kTextWindow = 16;
    static_assert(sizeof kMarker + kTextWindow + sizeof kTrailer < kOverlap);
    std::size_t from = 0;
    while (from < scanEnd) {
      const void* hit = ::memmem(data + from, size - from, kMarker, sizeof kMarker);
      if (!hit) break;
      const auto markerStart = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
      // A marker in the overlap is left to the next piece. Counting it in both would make a single
      // signature look like two.
      if (markerStart >= scanEnd) break;
      const std::size_t textStart = markerStart + sizeof kMarker;
      // The search resumes just past the marker whether or not the text is accepted, so every turn
      // of the loop moves forward.
      from = textStart;
      // The window is cut at the end of the data. The longest accepted text, such as
      // "1234.1234.1234", is 14 characters, so it and its zero fit in 16 bytes.
      const std::size_t window = std::min(kTextWindow, size - textStart);
      const void* zero = window ? std::memchr(data + textStart, 0, window) : nullptr;
      if (!zero) continue;
      const auto textEnd = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data);
      // The version text is ASCII digits and dots, so an accepted text is valid UTF-8.
      const auto version =
          Version::fromText(std::string_view(reinterpret_cast<const char*>(data + textStart), textEnd - textStart));
      if (!version) continue;
      // The length is tested before the comparison, so a signature cut off by the end of the data
      // is skipped rather than read past.
      if (size - (textEnd + 1) < sizeof kTrailer || std::memcmp(data + textEnd + 1, kTrailer, sizeof kTrailer) != 0)
        continue;
      // A second complete signature is ambiguous even when it repeats the same version.
      if (found_) {
        ambiguous_ = true;
        return false;
      }
      found_ = version;
    }
    return true;
  }

  std::optional<Version> result() const { return ambiguous_ ? std::nullopt : found_; }

 private:
  std::optional<Version> found_;
  bool ambiguous_ = false;
};

}  // namespace

std::optional<Version> bundledVersion(Bytes bytes) {
  VersionSignatureScan scan;
  scan.scan(bytes.data(), bytes.size(), bytes.size());
  return scan.result();
}

std::optional<Version> bundledVersion(const fs::path& dllURL) {
  // nw.dll is a hundred MiB and more: read in pieces, never mapped, so a library that
  // is replaced or cut short while it is read gives a short read, not a fault.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  const auto file = OutsideFile::open(dllURL);
  if (!file) return std::nullopt;
  VersionSignatureScan scan;
  for (std::uint64_t offset = 0; offset < file->size(); offset += kPiece) {
    // Offsets advance by 1048576 bytes but each read asks for 1048640. A signature starting at
    // byte 1048570 is therefore whole in the first read, and one starting at 1048576 is counted in
    // the second.
    const auto piece = file->read(offset, kPiece + VersionSignatureScan::kOverlap);
    // A failed read discards any signature already found, since the rest could hold a second one.
    if (!piece) return std::nullopt;
    // A read with nothing beyond the piece's own part also ends the scan, even if the size known
    // at opening promised more. The last piece is scanned to its end because no later piece will
    // cover its tail.
    const bool last = offset + kPiece >= file->size() || piece->size() <= kPiece;
    const auto* data = reinterpret_cast<const std::uint8_t*>(piece->data());
    if (!scan.scan(data, piece->size(), last ? piece->size() : kPiece)) break;
    if (last) break;
  }
  return scan.result();
}

bool loadsCompiledBytecode(const fs::path& entryPointURL) {
  const auto file = OutsideFile::open(entryPointURL);
  return file && file->contains({"evalNWBin"}, kBytecodeSearchLimit);
}

// The order matters: a module holding both strings is reported as legacyABI.
NativeModuleEvidence classify(Bytes bytes) {
  if (contains(bytes, "node_module_register")) return NativeModuleEvidence::legacyABI;
  if (contains(bytes, "napi_")) return NativeModuleEvidence::possibleNodeAPI;
  return NativeModuleEvidence::unknown;
}

NativeModuleEvidence classify(const fs::path& nativeModuleURL) {
  const auto file = OutsideFile::open(nativeModuleURL);
  if (!file) return NativeModuleEvidence::unknown;
  if (file->contains({"node_module_register"})) return NativeModuleEvidence::legacyABI;
  if (file->contains({"napi_"})) return NativeModuleEvidence::possibleNodeAPI;
  return NativeModuleEvidence::unknown;
}

NativeModuleEvidence nativeModuleEvidence(const fs::path& gameRootURL) {
  std::error_code ec;
  // One folder is open at a time, so a deep tree cannot run out of descriptors.
  std::vector<fs::path> pending;
  {
    // Opening the root once beforehand separates a root that cannot be listed, which is unknown,
    // from an empty one, which is none.
    fs::directory_iterator probe(gameRootURL, ec);
    if (ec) return NativeModuleEvidence::unknown;
  }
  pending.push_back(gameRootURL);
  bool walkFailed = false;
  NativeModuleEvidence combined = NativeModuleEvidence::none;
  while (!pending.empty()) {
    const fs::path folder = std::move(pending.back());
    pending.pop_back();
    std::vector<fs::path> items;
    fs::directory_iterator it(folder, ec);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) items.push_back(it->path());
    // Items listed before the failure are still examined below; the flag only records that the
    // walk was incomplete.
    if (ec) {
      walkFailed = true;
      ec.clear();
    }
    for (const auto& item : items) {
      // The name alone decides, in any letter case, so a link or folder with this extension is
      // classified too.
      if (lowercased(item.extension().string()) == ".node") {
        const auto evidence = classify(item);
        // Nothing ranks above legacyABI, so the rest of the tree cannot change the answer.
        if (evidence == NativeModuleEvidence::legacyABI) return evidence;
        if (strength(evidence) > strength(combined)) combined = evidence;
      }
      // Links are not followed: only the game's own folders are walked.
      const auto status = fs::symlink_status(item, ec);
      if (ec) {
        walkFailed = true;
        ec.clear();
        continue;
      }
      if (status.type() == fs::file_type::directory) pending.push_back(item);
    }
  }
  // An incomplete walk cannot prove that there are no native modules, so none becomes unknown.
  // Evidence that was found stands: a possibleNodeAPI result is returned as it is.
  if (walkFailed && combined == NativeModuleEvidence::none) return NativeModuleEvidence::unknown;
  return combined;
}

// For an entry page at "www/index.html" this looks in "www/save". Only regular files directly in
// that folder count, and a listing that fails part way gives false.
bool hasFileSaves(const fs::path& entryPointURL) {
  const fs::path saves = entryPointURL.parent_path() / "save";
  std::error_code ec;
  if (!fs::is_directory(saves, ec)) return false;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(saves, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return false;
  return std::any_of(entries.begin(), entries.end(), [](const fs::path& entry) { return isRegularFile(entry); });
}

Result detect(const fs::path& gameRootURL, const NWJSRuntimeProfile::PolicyID& policyID) {
  using R = Result;
  std::error_code ec;
  if (!fs::is_directory(gameRootURL, ec)) return R::notApplicable(NotApplicable::unreadable);

  const fs::path packageURL = gameRootURL / "package.json";
  if (!isRegularFile(packageURL)) return R::notApplicable(NotApplicable::noPackageJSON);
  const auto package = readPackage(packageURL);
  if (!package) return R::notApplicable(NotApplicable::noPackageJSON);

  const auto main = package->find("main");
  if (main == package->end() || !main->is_string()) return R::notApplicable(NotApplicable::unsupportedLayout);
  const auto entry = entryPointURL(main->get_ref<const std::string&>(), gameRootURL);
  if (!entry) return R::notApplicable(NotApplicable::unsupportedLayout);

  const fs::path dllURL = gameRootURL / "nw.dll";
  if (!isRegularFile(dllURL)) return R::notApplicable(NotApplicable::noBundledRuntime);
  const auto image = library::PEImportAnalyzer::analyze(dllURL);
  if (!image.isPE || image.machine != library::PEImportAnalyzer::kMachineAMD64 || image.isPE32Plus != true)
    return R::notApplicable(NotApplicable::notWindows64);

  const auto bundled = bundledVersion(dllURL);
  if (!bundled) return R::notApplicable(NotApplicable::versionUnreadable);
  const auto release = policyID.release();
  std::string managedText = release ? release->version : std::string(kBuiltInManagedVersion);
  // Drops a suffix from the first hyphen on, which fromText would refuse: "0.112.0-beta" becomes
  // "0.112.0". With no hyphen, find returns npos, the largest size, and min keeps the full length.
  managedText.resize(std::min(managedText.size(), managedText.find('-')));
  const auto managed = Version::fromText(managedText);
  if (!managed) {
    core::KelmarLog::info("NW.js managed version could not be parsed", policyID.rawValue);
    return R::notApplicable(NotApplicable::versionUnreadable);
  }
  // Versions compare number by number, so 0.29.4 is older than 0.112.0 although it sorts later as
  // text. An equal version is already healthy.
  if (!(*bundled < *managed)) return R::notApplicable(NotApplicable::alreadyHealthy);

  Detection detection;
  detection.policyID = policyID;
  detection.bundledVersion = *bundled;
  try {
    detection.bundledDLLSHA256 = baseline::SteamBaselineRuntimeCurrentness::sha256Hex(dllURL);
  } catch (const std::exception&) {
    return R::notApplicable(NotApplicable::unreadable);
  }
  // These three facts describe the game without deciding eligibility; from here on the result is
  // eligible whatever they hold.
  detection.nativeModules = nativeModuleEvidence(gameRootURL);
  detection.hasFileSaves = hasFileSaves(*entry);
  detection.bytecodeBound = loadsCompiledBytecode(*entry);
  return R::eligible(std::move(detection));
}

}  // namespace kelmar::nwjs::NWJSRuntimeDetector
