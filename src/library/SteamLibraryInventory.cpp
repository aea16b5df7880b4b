/*
 * Finds the Steam games installed in a Windows prefix and turns each app manifest into a
 * SteamInstalledGame. scan gathers the library folders, the Steam root first, parses the manifests
 * in each, keeps one record per app ID and returns the records sorted by name. parseAppManifest is
 * the shared core: scan lets it look up pictures on disk, while refreshManifest hands it the old
 * ones and re-reads one manifest. scan skips what it cannot read or parse, whereas refreshManifest
 * throws.
 */
#include "library/SteamLibraryInventory.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "base/Text.h"
#include "base/Error.h"
#include "core/CocoaFileError.h"
#include "core/KelmarLog.h"
#include "library/BottleDrives.h"
#include "library/BottlePaths.h"
#include "library/KeyValues.h"
#include "base/OutsideFile.h"
#include "library/Utf8.h"
#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::library {

namespace fs = std::filesystem;

// ---- Shared helpers ----

namespace {

// An absolute path with no empty, "." or ".." part and no trailing slash is its own
// standard form.
bool isOwnStandardForm(const std::string& given) {
  // "/games/steam" passes and is returned untouched by the callers; "/", "/games/", "/a//b" and
  // "/a/../b" fail and go through normalizedText.
  return given.size() >= 2 && given.front() == '/' && given.back() != '/' && given.find("//") == std::string::npos &&
         given.find("/./") == std::string::npos && given.find("/../") == std::string::npos &&
         !given.ends_with("/.") && !given.ends_with("/..");
}

std::string normalizedText(const fs::path& path) {
  // lexically_normal works on the text alone and follows no links. It keeps a trailing slash, so
  // "/a/./b/" becomes "/a/b/" and the loop then makes it "/a/b"; the size test leaves "/" whole.
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

fs::path standardizedPath(const fs::path& path) {
  if (isOwnStandardForm(path.native())) return path;
  return normalizedText(path);
}

std::string standardizedPathText(std::string path) {
  if (isOwnStandardForm(path)) return path;
  return normalizedText(fs::path(std::move(path)));
}

namespace {

// Orders text by the user's language through an ICU collator, or by plain bytes when collator_ is
// null. compare and sortKey must agree, since callers sort by either. "Alpha" and "alpha" are
// equal under the collator, so the sorts in this file are stable ones, which keep ties in their
// earlier order.
class LocalizedOrder {
 public:
  explicit LocalizedOrder(bool numeric) {
    UErrorCode status = U_ZERO_ERROR;
    // The C locale becomes ICU's en_US_POSIX, whose collation is plain code-point
    // order; the user's order is then the root one.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getVariant()) == "POSIX" || std::string_view(locale.getLanguage()).empty()) {
      locale = icu::Locale::getRoot();
    }
    collator_.reset(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator_) {
      collator_.reset();
      return;
    }
    // Secondary strength: accents count, letter case does not.
    collator_->setStrength(icu::Collator::SECONDARY);
    // The standard (Finder-like) order also compares runs of digits by their value.
    if (numeric) collator_->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    // A collator that refused a setting would order differently from what was asked, so it is
    // dropped and bytes decide. With the numeric setting on, "Game 2" comes before "Game 10".
    if (U_FAILURE(status)) collator_.reset();
  }

  bool less(std::string_view a, std::string_view b) const { return compare(a, b) < 0; }

  // Negative, zero or positive as a orders before, with or after b.
  int compare(std::string_view a, std::string_view b) const {
    if (collator_) {
      std::lock_guard lock(mutex_);  // ICU collators are not safe for concurrent compare
      UErrorCode status = U_ZERO_ERROR;
      const auto result = collator_->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                                 icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
      if (U_SUCCESS(status)) return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
    }
    // Reached without a collator or when ICU reports an error for this pair. Letter case counts
    // here: "Zoo" comes before "apple".
    return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
  }

  // Without a collator the order is the bytes', so the key is the text itself.
  std::string sortKey(std::string_view text) const {
    if (!collator_) return std::string(text);
    const icu::UnicodeString string =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // getSortKey returns the length it needs even when the buffer is too small, so a second pass
    // is enough: a key of 90 bytes misses the 64-byte buffer, which grows to 90, and the next pass
    // returns 89 bytes.
    std::string key(64, '\0');
    std::lock_guard lock(mutex_);
    for (;;) {
      // The length counts the key's closing zero byte, which is left out.
      const int32_t length =
          collator_->getSortKey(string, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
      if (length <= 0) return std::string(text);
      if (static_cast<size_t>(length) <= key.size()) {
        key.resize(static_cast<size_t>(length) - 1);
        return key;
      }
      key.resize(static_cast<size_t>(length));
    }
  }

 private:
  std::unique_ptr<icu::Collator> collator_;
  mutable std::mutex mutex_;
};

const LocalizedOrder& localizedOrder() {
  // Made once, on first use, and never destroyed, so code that runs during program exit can still
  // compare. A later change of ICU's default locale has no effect on it.
  static const LocalizedOrder& order = *new LocalizedOrder(false);
  return order;
}

const LocalizedOrder& localizedStandardOrder() {
  static const LocalizedOrder& order = *new LocalizedOrder(true);
  return order;
}

// Only A to Z change; the bytes of other UTF-8 characters pass through, so the length stays the
// same and an offset found in the result fits the original.
std::string asciiLowered(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string foldedCase(std::string_view text) { return Text::caseFolded(text); }

bool isHidden(const fs::path& path) {
  const std::string name = path.filename().string();
  return !name.empty() && name.front() == '.';
}

// The text of one of Steam's KeyValues files when it can be read within the reader's
// bound and is UTF-8. Anything in the bottle can put a pipe or a huge file there.
std::optional<std::string> readUTF8(const fs::path& path) {
  auto text = readOutsideFile(path, KeyValues::kMaximumInputBytes);
  if (!text || !isValidUTF8(*text)) return std::nullopt;
  return text;
}

// Seconds since 1970 as a date, held to the range the date type can represent: a
// manifest can hold any number, and converting one beyond it is undefined.
std::chrono::system_clock::time_point clampedDate(double seconds) {
  using Clock = std::chrono::system_clock;
  const double latest = std::chrono::duration<double>(Clock::duration::max()).count();
  const double earliest = std::chrono::duration<double>(Clock::duration::min()).count();
  // Equality is included because the maximum may round up when turned into a double, and that
  // rounded value would no longer fit the integer count.
  if (seconds >= latest) return Clock::time_point::max();
  if (seconds <= earliest) return Clock::time_point::min();
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

bool isAppManifest(const std::string& name) { return name.starts_with("appmanifest_") && name.ends_with(".acf"); }

std::optional<std::uint64_t> parseUnsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // This also refuses a second sign: "+7" gives 7, while "++7" and "-7" give nothing. from_chars
  // reports overflow or stops at the first non-digit, and both are refused below, so "12abc" never
  // reads as 12.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parseSigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.starts_with("+")) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parseDouble(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars accepts "inf" and "nan", hence the finite test. "1e400" is reported as out of
  // range, and text left over after the number refuses the value too.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// White space and line ends in the Unicode sense (no-break spaces, U+2028 and the like).
std::string trimmed(std::string_view text) {
  const icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // start and end are UTF-16 offsets moved by whole code points, so a character stored as two
  // units is never cut. Text made only of white space gives an empty string, which
  // parseAppManifest replaces with a name built from the app ID.
  int32_t start = 0;
  int32_t end = unicode.length();
  while (start < end && u_isUWhiteSpace(unicode.char32At(start))) start = unicode.moveIndex32(start, 1);
  while (end > start) {
    const int32_t previous = unicode.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(unicode.char32At(previous))) break;
    end = previous;
  }
  std::string out;
  unicode.tempSubStringBetween(start, end).toUTF8String(out);
  return out;
}

// Lists the regular files below a folder, without hidden ones and without links, in no order a
// caller may rely on. A missing folder gives an empty list, and an error on the way ends the walk
// with the files found so far.
std::vector<fs::path> recursiveFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (isHidden(it->path())) {
      // Skipping the entry alone would still let the walk enter a hidden folder, so the descent is
      // called off as well.
      if (it->is_directory(ec)) it.disable_recursion_pending();
      ec.clear();
      continue;
    }
    std::error_code kind;
    if (it->symlink_status(kind).type() == fs::file_type::regular && !kind) files.push_back(it->path());
  }
  return files;
}

// An icon is found by pairing: a cached .jpg supplies the stem, and an .ico with that stem must
// exist in steamGamesURL. The length test drops short names such as "header" but lets
// "library_hero_schinese" (21 characters) through, so the existence check is what decides. Among
// several matches the first by file name wins.
std::optional<fs::path> steamLibraryIcon(const std::vector<fs::path>& files, const fs::path& steamGamesURL) {
  std::vector<fs::path> pictures;
  for (const auto& file : files) {
    if (asciiLowered(file.extension().string()) != ".jpg") continue;
    const std::string stem = file.stem().string();
    const auto characters = icu::UnicodeString::fromUTF8(stem).countChar32();
    if (characters >= 20) pictures.push_back(file);
  }
  std::stable_sort(pictures.begin(), pictures.end(), [](const fs::path& a, const fs::path& b) {
    return localizedCaseInsensitiveLess(a.filename().string(), b.filename().string());
  });
  for (const auto& picture : pictures) {
    const fs::path icon = steamGamesURL / (picture.stem().string() + ".ico");
    std::error_code ec;
    if (fs::exists(icon, ec)) return icon;
  }
  return std::nullopt;
}

// One game's cached files in order, each name case-folded and lowered once for the
// four kinds of picture looked up among them.
struct SortedFiles {
  // The three lists run in parallel: index i in each is the same file, so they must be filled
  // together.
  std::vector<fs::path> paths;
  std::vector<std::string> folded;
  std::vector<std::string> lowered;
};

// Exact names come first and their order decides: "logo_schinese.png" wins over "logo.png"
// wherever the two stand among the files. Only when no exact name is present does a prefix count,
// and then the first file in sorted order wins. Prefixes must be given in ASCII lower case because
// they are compared with the lowered names.
std::optional<fs::path> preferredFile(const SortedFiles& files, std::initializer_list<std::string_view> names,
                                      std::initializer_list<std::string_view> prefixes) {
  for (auto name : names) {
    const std::string wanted = foldedCase(name);
    for (size_t i = 0; i < files.paths.size(); ++i) {
      if (files.folded[i] == wanted) return files.paths[i];
    }
  }
  for (size_t i = 0; i < files.paths.size(); ++i) {
    for (auto prefix : prefixes) {
      if (files.lowered[i].starts_with(prefix)) return files.paths[i];
    }
  }
  return std::nullopt;
}

std::string libraryFoldersText(const fs::path& steamRoot) {
  return readUTF8(steamRoot / "steamapps/libraryfolders.vdf").value_or(std::string());
}

std::vector<fs::path> uniqueURLs(const std::vector<fs::path>& urls) {
  std::vector<fs::path> out;
  std::set<std::string> seen;
  for (const auto& url : urls) {
    // The standard form is only the key; the first spelling met is what is returned, and the order
    // is kept. "/games/" and "/games" count as one, while two links to the same folder stay
    // separate.
    if (seen.insert(standardizedPath(url).string()).second) out.push_back(url);
  }
  return out;
}

}  // namespace

bool localizedCaseInsensitiveLess(std::string_view a, std::string_view b) { return localizedOrder().less(a, b); }

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) { return localizedOrder().compare(a, b); }

std::string localizedCaseInsensitiveSortKey(std::string_view text) { return localizedOrder().sortKey(text); }

std::string localizedStandardSortKey(std::string_view text) { return localizedStandardOrder().sortKey(text); }

// ---- Records ----

std::optional<fs::path> SteamGameArtwork::listArtworkURL() const {
  for (const auto* url : {&iconURL, &capsuleURL, &headerURL, &heroURL, &logoURL}) {
    if (*url) return **url;
  }
  return std::nullopt;
}

std::optional<fs::path> SteamGameArtwork::detailArtworkURL() const {
  // The icon is left out here, so a game that has only an icon gives no result, while
  // listArtworkURL returns it.
  for (const auto* url : {&headerURL, &capsuleURL, &heroURL, &logoURL}) {
    if (*url) return **url;
  }
  return std::nullopt;
}

std::optional<fs::path> SteamInstalledGame::installationURL() const {
  if (auto text = installationPathText()) return fs::path(std::move(*text));
  return std::nullopt;
}

std::optional<std::string> SteamInstalledGame::installationPathText() const {
  // Joining an empty name would give steamapps/common itself, the folder shared by the library's
  // games, so it counts as no path.
  if (!installDir || installDir->empty()) return std::nullopt;
  const std::string& library = libraryURL.native();
  // The usual library (a folder named without a trailing slash) and install folder (a
  // relative name) join by one separator; any other pair joins as paths do.
  if (library.empty() || library.back() == '/' || installDir->front() == '/')
    return (libraryURL / "steamapps/common" / *installDir).native();
  std::string text;
  // 18 is the length of "/steamapps/common/", so the three appends fit the reserved space.
  text.reserve(library.size() + 18 + installDir->size());
  text += library;
  text += "/steamapps/common/";
  text += *installDir;
  return text;
}

bool SteamInstalledGame::isFullyInstalled() const {
  // Flags that are absent, or were not a number in the manifest, count as installed. Otherwise bit
  // 0x4 must be set and no bit of the mask: 4 passes, 5 fails because the mask holds 0x1.
  if (!stateFlags) return true;
  return (*stateFlags & 0x4) != 0 && (*stateFlags & 0x1f08a1) == 0;
}

// This does not exclude isFullyInstalled: flags 0x404 satisfy both, because 0x400 is in this mask
// but not in the other. Absent flags give false here and in needsUpdateBeforeLaunch.
bool SteamInstalledGame::isChangingOnDisk() const { return stateFlags && (*stateFlags & 0xc500) != 0; }

bool SteamInstalledGame::needsUpdateBeforeLaunch() const { return stateFlags && (*stateFlags & 0x2) != 0; }

SteamLibraryFileError::SteamLibraryFileError(Code code) : Error(core::kCocoaErrorDomain, static_cast<long>(code)), code_(code) {}

std::string SteamLibraryFileError::description() const {
  if (code_ == Code::fileReadInapplicableStringEncoding) {
    return L10n::tr("The file couldn’t be opened because the text encoding of its contents can’t be determined.");
  }
  return L10n::tr("The file couldn’t be opened because it isn’t in the correct format.");
}

// ---- Scanner ----

namespace SteamLibraryInventoryScanner {

const std::set<std::uint64_t>& steamToolAppIDs() {
  static const std::set<std::uint64_t>& ids = *new std::set<std::uint64_t>{228980};
  return ids;
}

fs::path steamRootURL(const fs::path& steamPrefixURL) { return steamPrefixURL / "drive_c/Program Files (x86)/Steam"; }

std::vector<std::string> pathValues(std::string_view text) {
  const auto document = KeyValues::parse(text);
  // Text that does not parse gives an empty list rather than an error, which leaves libraryURLs
  // with the Steam root alone.
  if (!document) return {};
  return KeyValues::allValues(*document, "path");
}

std::vector<std::string> libraryFolderPaths(const fs::path& steamPrefixURL) {
  return pathValues(libraryFoldersText(steamRootURL(steamPrefixURL)));
}

// Turns a path as Steam writes it into a host path. The lowered copy serves only the tests; the
// rest is cut from normalized, so its letter case survives: "Z:\mnt\Games" becomes "/mnt/Games".
// Mapped drives are tried in turn with the original text, and the first that answers wins. A path
// that fits nothing gives no value, and libraryURLs leaves it out.
std::optional<fs::path> localURL(std::string_view steamPath, const fs::path& steamPrefixURL,
                                 const std::vector<BottleDrives::Drive>& drives) {
  std::string normalized(steamPath);
  std::replace(normalized.begin(), normalized.end(), '\\', '/');
  const std::string lowered = asciiLowered(normalized);
  // Windows matches the names without regard to case ("C:\Users" is drive_c/users).
  if (lowered.starts_with("c:/")) return resolvedIgnoringCase(steamPrefixURL / "drive_c", normalized.substr(3));
  if (lowered.starts_with("z:/")) return fs::path("/" + normalized.substr(3));
  if (normalized.starts_with('/')) return fs::path(normalized);
  for (const auto& drive : drives) {
    if (auto root = BottleDrives::libraryRoot(steamPath, drive)) return root;
  }
  return std::nullopt;
}

std::vector<fs::path> libraryURLs(std::string_view text, const fs::path& steamRoot, const fs::path& steamPrefixURL) {
  const auto drives = BottleDrives::mappedDrives(steamPrefixURL);
  // The Steam root goes in first so that it keeps its place and spelling when the file lists it
  // again.
  std::vector<fs::path> urls = {steamRoot};
  for (const auto& value : pathValues(text)) {
    if (auto url = localURL(value, steamPrefixURL, drives)) urls.push_back(std::move(*url));
  }
  return uniqueURLs(urls);
}

std::vector<fs::path> allLibraryURLs(const fs::path& steamPrefixURL) {
  const fs::path root = steamRootURL(steamPrefixURL);
  return libraryURLs(libraryFoldersText(root), root, steamPrefixURL);
}

// Both slashes count as separators, since the text may be a Windows path. "My Game" and "a..b"
// pass; "/x", "D:x" and "a\..\b" are refused. An empty name passes, and installationPathText later
// gives no path for it.
bool isContainedInstallDir(std::string_view installDir) {
  // A C path ends at the first zero byte, so the name the system sees could differ from the one
  // checked here.
  if (installDir.find('\0') != std::string_view::npos) return false;
  if (installDir.starts_with('/') || installDir.starts_with('\\')) return false;
  if (installDir.size() >= 2 && installDir[1] == ':' &&
      ((installDir[0] >= 'A' && installDir[0] <= 'Z') || (installDir[0] >= 'a' && installDir[0] <= 'z'))) {
    return false;
  }
  std::size_t start = 0;
  // The bound includes size() for a trailing separator: in "Game/" the last pass starts at 5, sees
  // an empty part and leaves the loop.
  while (start <= installDir.size()) {
    const std::size_t end = installDir.find_first_of("/\\", start);
    const std::string_view part = installDir.substr(start, end == std::string_view::npos ? end : end - start);
    if (part == "." || part == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

SteamGameArtwork artwork(std::uint64_t appID, const fs::path& appCacheURL, const fs::path& steamGamesURL) {
  SteamGameArtwork art;
  const auto files = recursiveFiles(appCacheURL / std::to_string(appID));
  // No cached file, no picture of any kind: most games of a large library have none yet.
  if (files.empty()) return art;
  art.iconURL = steamLibraryIcon(files, steamGamesURL);
  struct Keyed {
    std::string key;
    size_t index;
  };
  std::vector<Keyed> order;
  order.reserve(files.size());
  // Each key is made once per file instead of at each comparison. It covers the whole path, so the
  // subfolder also affects which file a prefix match picks.
  for (size_t i = 0; i < files.size(); ++i) order.push_back({localizedCaseInsensitiveSortKey(files[i].string()), i});
  std::stable_sort(order.begin(), order.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  SortedFiles sorted;
  for (const auto& keyed : order) {
    const fs::path& file = files[keyed.index];
    const std::string name = file.filename().string();
    sorted.paths.push_back(file);
    sorted.folded.push_back(foldedCase(name));
    sorted.lowered.push_back(asciiLowered(name));
  }
  art.logoURL = preferredFile(sorted, {"logo_schinese.png", "logo.png"}, {"logo"});
  art.headerURL = preferredFile(sorted, {"library_header_schinese.jpg", "library_header.jpg", "header.jpg"},
                                {"library_header", "header"});
  art.capsuleURL = preferredFile(sorted, {"library_capsule_schinese.jpg", "library_capsule.jpg", "library_600x900.jpg"},
                                 {"library_capsule", "library_600x900"});
  art.heroURL = preferredFile(sorted, {"library_hero_schinese.jpg", "library_hero.jpg"}, {"library_hero"});
  return art;
}

SteamGameArtwork artwork(std::uint64_t appID, const fs::path& steamPrefixURL) {
  const fs::path root = steamRootURL(steamPrefixURL);
  return artwork(appID, root / "appcache/librarycache", root / "steam/games");
}

// Gives nothing when the text does not parse, the app ID is missing or not a plain number, or the
// install folder is refused. Other missing or malformed values do not spoil the record.
// otherDriveInstall and steamPrefixURL are left for the caller to fill.
std::optional<SteamInstalledGame> parseAppManifest(std::string_view text, const fs::path& manifestURL,
                                                   const fs::path& libraryURL, const fs::path& appCacheURL,
                                                   const fs::path& steamGamesURL,
                                                   const std::optional<SteamGameArtwork>& cachedArtwork) {
  const auto document = KeyValues::parse(text);
  if (!document) return std::nullopt;
  const auto value = [&](std::string_view key) -> std::optional<std::string> {
    if (const auto* node = KeyValues::firstValue(*document, key)) return node->value;
    return std::nullopt;
  };
  const auto appid = value("appid");
  const auto appID = appid ? parseUnsigned(*appid) : std::nullopt;
  if (!appID) return std::nullopt;

  SteamInstalledGame game;
  game.appID = *appID;
  game.name = trimmed(value("name").value_or(""));
  if (game.name.empty()) game.name = "Steam App " + std::to_string(*appID);
  if (const auto played = value("LastPlayed")) {
    // A stored "0" leaves the date unset instead of giving 1970.
    if (const auto seconds = parseDouble(*played); seconds && *seconds > 0) game.lastPlayed = clampedDate(*seconds);
  }
  if (const auto size = value("SizeOnDisk")) game.sizeOnDisk = parseSigned(*size);
  game.installDir = value("installdir");
  if (game.installDir && !isContainedInstallDir(*game.installDir)) {
    // Anything in the bottle can write a manifest; a folder outside steamapps/common
    // must never become a target.
    core::KelmarLog::notice("Steam library scan",
                            "skipping app " + std::to_string(*appID) + ": its install folder leaves steamapps/common (" +
                                manifestURL.string() + ")");
    return std::nullopt;
  }
  game.buildID = value("buildid");
  game.manifestLastUpdated = value("LastUpdated");
  game.lastOwner = value("LastOwner");
  if (const auto flags = value("StateFlags")) game.stateFlags = parseSigned(*flags);
  // Supplied pictures are taken as they are, even when their fields are all empty, and the disk is
  // not searched; the two folder arguments then play no part.
  game.artwork = cachedArtwork ? *cachedArtwork : artwork(*appID, appCacheURL, steamGamesURL);
  game.libraryURL = libraryURL;
  game.manifestURL = manifestURL;
  return game;
}

std::vector<SteamInstalledGame> scan(const fs::path& steamPrefixURL) {
  const fs::path root = steamRootURL(steamPrefixURL);
  const auto libraries = allLibraryURLs(steamPrefixURL);
  const fs::path appCache = root / "appcache/librarycache";
  const fs::path icons = root / "steam/games";
  const auto drives = BottleDrives::drives(steamPrefixURL);

  // The map keeps one record per app and iterates by ascending ID, which the sort below relies on
  // for ties.
  std::map<std::uint64_t, SteamInstalledGame> games;
  for (const auto& library : libraries) {
    std::error_code ec;
    fs::directory_iterator it(library / "steamapps", ec);
    // A library whose steamapps folder is missing or unreadable is passed over, and the others
    // still count.
    if (ec) continue;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      if (isHidden(it->path()) || !isAppManifest(name)) continue;
      const auto text = readUTF8(it->path());
      if (!text) continue;
      auto game = parseAppManifest(*text, it->path(), library, appCache, icons, std::nullopt);
      if (!game || steamToolAppIDs().contains(game->appID)) continue;
      if (const auto install = game->installationURL()) {
        const auto windows = BottleDrives::windowsDirectory(*install, drives);
        // Installs on C: and Z: stay unmarked, and so does a folder for which no Windows path is
        // found; for one such as "D:\Games\Foo" that path is kept in the record.
        if (windows && !windows->starts_with("C:") && !windows->starts_with("Z:")) {
          game->otherDriveInstall = SteamInstalledGame::OtherDriveInstall{*windows};
        }
      }
      game->steamPrefixURL = steamPrefixURL;
      // When two libraries hold a manifest for the same app, the later library replaces the
      // earlier one, so the Steam root, being first, gives way to the others.
      games.insert_or_assign(game->appID, std::move(*game));
    }
  }
  // By name through each name's collation key, made once; equal names keep the app ID order.
  std::vector<std::pair<std::string, size_t>> order;
  order.reserve(games.size());
  // order.size() is read before the element is added, so the indices run 0, 1, 2 in ID order and
  // match byID below. With ID 10 "Zed" and ID 20 "Alpha", the sorted order holds indices 1 and 0,
  // and the result is Alpha, Zed.
  for (const auto& [id, game] : games) order.emplace_back(localizedCaseInsensitiveSortKey(game.name), order.size());
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<SteamInstalledGame*> byID;
  byID.reserve(games.size());
  for (auto& [id, game] : games) byID.push_back(&game);
  std::vector<SteamInstalledGame> result;
  result.reserve(games.size());
  // Each index occurs once, so no record is moved from twice, and the pointers hold because the
  // map is no longer changed.
  for (const auto& [key, index] : order) result.push_back(std::move(*byID[index]));
  return result;
}

// Returns a new record and leaves the given one unchanged. A failed open or read throws
// PosixError, except that EFBIG counts as a corrupt file, as do text that does not parse and a
// manifest that now names another app.
SteamInstalledGame refreshManifest(const SteamInstalledGame& game) {
  // Launch preparation re-reads every installed game's manifest twice per call.
  const auto file = OutsideFile::open(game.manifestURL, KeyValues::kMaximumInputBytes);
  if (!file && errno == EFBIG) throw SteamLibraryFileError(SteamLibraryFileError::Code::fileReadCorruptFile);
  if (!file) throw PosixError(errno, "Cannot read " + game.manifestURL.string());
  const auto read = file->read(0, static_cast<std::size_t>(file->size()));
  if (!read) throw PosixError(errno, "Cannot read " + game.manifestURL.string());
  const std::string& text = *read;
  if (!isValidUTF8(text)) throw SteamLibraryFileError(SteamLibraryFileError::Code::fileReadInapplicableStringEncoding);
  // The cache folders can be empty paths because the game's known pictures are passed along, which
  // also spares a walk of the cache.
  auto fresh = parseAppManifest(text, game.manifestURL, game.libraryURL, {}, {}, game.artwork);
  if (!fresh || fresh->appID != game.appID) throw SteamLibraryFileError(SteamLibraryFileError::Code::fileReadCorruptFile);
  // parseAppManifest does not set these two, which scan worked out, so they are carried over from
  // the old record.
  fresh->otherDriveInstall = game.otherDriveInstall;
  fresh->steamPrefixURL = game.steamPrefixURL;
  return *fresh;
}

}  // namespace SteamLibraryInventoryScanner

}  // namespace kelmar::library
