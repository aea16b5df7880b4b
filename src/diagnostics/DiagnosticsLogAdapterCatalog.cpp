/*
 * Decodes the adapters from JSON, tests them against a run, and turns the matching ones into
 * existing log files and into words that tie other log paths to the game. resolvedKnownLogPaths()
 * finds the install folder first, since both the matching and one kind of root need it, then has
 * expand() walk the disk. shouldCollectRecentGameLog() takes the other way: it builds tokens from
 * the run or the scope and looks for them in a path. Titles, tokens and searched paths meet only
 * in the form searchableText() gives, so both sides must pass through it. Nothing is cached: each
 * call reads the disk and builds its tokens anew.
 */
#include "diagnostics/DiagnosticsLogAdapterCatalog.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <set>

#include "base/AtomicFile.h"
#include "base/BuildConfiguration.h"
#include "base/Json.h"
#include "base/Text.h"
#include "diagnostics/DiagnosticsLogReads.h"
#include "platform/Bundle.h"

namespace kelmar::diagnostics {

namespace {

using Run = history::DiagnosticsCompatibilityRunSnapshot;

// Compared with whole searchable texts, so an entry must be written in that form: "drive_c"
// arrives as "drive c", "Program Files (x86)" as "program files x86". An entry with a capital or
// punctuation would never be found.
constexpr std::array<std::string_view, 17> kGenericPathWords = {
    "bin",      "binaries", "client",   "common",  "default",   "drive c", "game",  "launcher", "program files",
    "program files x86", "service", "shipping", "steam", "steamapps", "win32", "win64", "windows"};

// Only a missing key gives the empty list; a key that is there is decoded like a mandatory one.
template <class T>
std::vector<T> optionalList(const nlohmann::json& in, const char* key) {
  if (!in.contains(key)) return {};
  return Json::required<std::vector<T>>(in, key);
}

// Searchable text holds letters, marks, digits and single spaces: in ASCII each byte is a
// character of its own, counted without a break iterator (a run's tokens are read again
// for every file its collection visits).
std::size_t searchableCharacterCount(const std::string& searchable) {
  const bool ascii = std::all_of(searchable.begin(), searchable.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? searchable.size() : Text::characterCount(searchable);
}

// Expects searchable text. The generic words are refused only as the whole text: "common" fails,
// "common redist" passes. The minimum of three characters also drops an app ID of two digits.
bool isSpecificGameLogToken(const std::string& searchable) {
  return searchableCharacterCount(searchable) >= 3 &&
         std::find(kGenericPathWords.begin(), kGenericPathWords.end(), searchable) == kGenericPathWords.end();
}

std::string normalizedPath(const std::string& path) {
  std::string text = path;
  std::replace(text.begin(), text.end(), '\\', '/');
  return Text::lowercased(text);
}

// Cuts at the last dot only: "game.x64.exe" gives "game.x64". A name without a dot comes back
// whole, and ".exe" gives an empty text, which offerToken() refuses.
std::string executableStem(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// A known exit code decides alone, so a run that ended with 0 is no failure even when it carries a
// failure category. The category counts only when there is no exit code.
bool isFailureRun(const Run& run) {
  if (run.exitCode) return *run.exitCode != 0;
  return run.failureCategory && !run.failureCategory->empty();
}

namespace fs = std::filesystem;
using DiagnosticsLogReads::liesInside;
using DiagnosticsLogReads::visibleEntries;

// The error_code form answers false when the path cannot be examined, where the other form would
// throw out of matching and path expansion.
bool pathExists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

bool isFolder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// Duplicates are told after the conversion, so "Half-Life" and "half life" leave one token. The
// list keeps the order in which the texts were offered.
void offerToken(std::vector<std::string>& tokens, const std::string& text) {
  auto searchable = DiagnosticsLogAdapterCatalog::searchableText(text);
  if (isSpecificGameLogToken(searchable) && std::find(tokens.begin(), tokens.end(), searchable) == tokens.end()) {
    tokens.push_back(std::move(searchable));
  }
}

// Tokens are found anywhere in the path, not only as whole words: "portal" also ties
// "portal2.log". The compact form catches names written together: "HalfLife2.log" becomes
// "halflife2log", which holds "halflife2" from the token "half life 2". An empty token would be
// found in every path; offerToken() keeps such tokens out.
bool pathNamesAToken(const fs::path& url, const std::vector<std::string>& tokens) {
  if (tokens.empty()) return false;
  const auto searchable = DiagnosticsLogAdapterCatalog::searchableText(url.string());
  const auto compact = DiagnosticsLogAdapterCatalog::compactSearchableText(url.string());
  return std::any_of(tokens.begin(), tokens.end(), [&](const std::string& token) {
    std::string joined = token;
    std::erase(joined, ' ');
    return searchable.find(token) != std::string::npos || compact.find(joined) != std::string::npos;
  });
}

}  // namespace

// nlohmann::json finds this function by its name and namespace when load() asks for the vector of
// adapters. An exception here ends the whole decoding, so one malformed adapter costs the file,
// not just its own entry. The log paths are appended, so the adapter must arrive with none.
void from_json(const nlohmann::json& in, DiagnosticsLogAdapter& adapter) {
  adapter.id = Json::required<std::string>(in, "id");
  adapter.displayName = Json::required<std::string>(in, "displayName");
  adapter.requiresFailureRun = Json::required<bool>(in, "requiresFailureRun");
  const auto& match = Json::required<nlohmann::json>(in, "match");
  // Needed before the optional lists: contains() answers false on anything but an object, so a
  // malformed match would otherwise pass as one without criteria.
  if (!match.is_object()) throw Json::DecodingError("match is not an object");
  adapter.match.steamAppIDs = optionalList<std::uint64_t>(match, "steamAppIDs");
  adapter.match.titleContains = optionalList<std::string>(match, "titleContains");
  adapter.match.executableNames = optionalList<std::string>(match, "executableNames");
  adapter.match.executablePathContains = optionalList<std::string>(match, "executablePathContains");
  adapter.match.installMarkerFiles = optionalList<std::string>(match, "installMarkerFiles");
  for (const auto& path : Json::required<std::vector<nlohmann::json>>(in, "knownLogPaths")) {
    DiagnosticsLogAdapterKnownLogPath known;
    const auto root = Json::required<std::string>(path, "root");
    if (root == "prefix") {
      known.root = DiagnosticsLogAdapterPathRoot::prefix;
    } else if (root == "windowsUsers") {
      known.root = DiagnosticsLogAdapterPathRoot::windowsUsers;
    } else if (root == "gameInstallDirectory") {
      known.root = DiagnosticsLogAdapterPathRoot::gameInstallDirectory;
    } else {
      throw Json::DecodingError("unknown log path root " + root);
    }
    known.relativePath = Json::required<std::string>(path, "relativePath");
    known.excludeWindowsUsers = optionalList<std::string>(path, "excludeWindowsUsers");
    adapter.knownLogPaths.push_back(std::move(known));
  }
  adapter.gameLogPathTokens = Json::required<std::vector<std::string>>(in, "gameLogPathTokens");
}

// The failure requirement is a gate; after it one fulfilled criterion of any kind is enough. An
// adapter whose criteria are all empty matches no run.
bool DiagnosticsLogAdapter::matches(const Run& run, const std::optional<fs::path>& gameInstallDirectory) const {
  if (requiresFailureRun && !isFailureRun(run)) return false;
  if (gameInstallDirectory && !match.installMarkerFiles.empty()) {
    // The executable often lies deeper than the markers: for ".../steamapps/common/X/bin/win64"
    // the markers are tried there and then in ".../steamapps/common/X". When both are the same
    // folder it is tried once.
    std::vector<fs::path> folders = {*gameInstallDirectory};
    if (auto root = steamInstallRoot(*gameInstallDirectory); root && *root != *gameInstallDirectory) {
      folders.push_back(*root);
    }
    for (const auto& folder : folders) {
      for (const auto& marker : match.installMarkerFiles) {
        if (pathExists(folder / marker)) return true;
      }
    }
  }
  if (std::find(match.steamAppIDs.begin(), match.steamAppIDs.end(), run.steamAppID) != match.steamAppIDs.end()) return true;
  // The whole file name must agree, extension included, apart from case: "Game.exe" fits
  // "game.exe" but not "game".
  const auto executable = Text::lowercased(run.executableName);
  for (const auto& name : match.executableNames) {
    if (Text::lowercased(name) == executable) return true;
  }
  // With both sides in searchable form, the word "Half-Life" is found in the title "HALF LIFE 2".
  // A word needs at least one letter or digit, since an empty text is found in every title.
  const auto title = DiagnosticsLogAdapterCatalog::searchableText(run.gameName);
  for (const auto& word : match.titleContains) {
    if (title.find(DiagnosticsLogAdapterCatalog::searchableText(word)) != std::string::npos) return true;
  }
  // Here punctuation counts, unlike in the titles; only case and the direction of the slashes are
  // evened out, so a fragment may be written with either slash.
  const auto path = normalizedPath(run.executablePath);
  for (const auto& fragment : match.executablePathContains) {
    if (path.find(normalizedPath(fragment)) != std::string::npos) return true;
  }
  return false;
}

// The schema version must be present and decode as an integer, but its value is not compared with
// anything.
DiagnosticsLogAdapterCatalog DiagnosticsLogAdapterCatalog::load(const std::filesystem::path& url) {
  const auto document = Json::parse(AtomicFile::read(url));
  if (!document.is_object()) throw Json::DecodingError("the adapter file is not an object");
  (void)Json::required<std::int64_t>(document, "schemaVersion");
  DiagnosticsLogAdapterCatalog catalog;
  catalog.adapters = Json::required<std::vector<DiagnosticsLogAdapter>>(document, "adapters");
  return catalog;
}

// Compares names without regard to case but rebuilds the root from the original components:
// "/g/SteamApps/common/X/bin" gives "/g/SteamApps/common/X". The empty last component of a
// trailing slash goes first, or "steamapps/common/" would seem to have a game folder below it.
std::optional<fs::path> DiagnosticsLogAdapter::steamInstallRoot(const fs::path& folder) {
  std::vector<fs::path> components(folder.begin(), folder.end());
  while (components.size() > 1 && components.back().empty()) components.pop_back();  // a trailing slash
  std::optional<std::size_t> common;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (Text::lowercased(components[i].string()) == "common") common = i;
  }
  // "common" needs a component on each side: the game after it, and before it the one read next,
  // whose index would wrap around at 0.
  if (!common || *common == 0 || *common + 1 >= components.size()) return std::nullopt;
  if (Text::lowercased(components[*common - 1].string()) != "steamapps") return std::nullopt;
  fs::path root;
  for (std::size_t i = 0; i <= *common + 1; ++i) root /= components[i];
  return root;
}

std::vector<fs::path> DiagnosticsLogAdapterCatalog::bundledConfigurationCandidates() {
  // This host lists no loaded bundles beside the main one.
  std::vector<fs::path> candidates;
  const auto& bundle = platform::Bundle::main();
  for (const auto* folder : {"Diagnostics/LogAdapters", "LogAdapters", ""}) {
    candidates.push_back(bundle.resourcesPath() / folder / "diagnostics-log-adapters.json");
  }
  // Outside development builds the working folder plays no part in where the adapters come from.
  if constexpr (BuildConfiguration::developmentBuild) {
    std::error_code error;
    const auto here = fs::current_path(error);
    if (!error) {
      candidates.push_back(here / "Kelmar/Kelmar/Diagnostics/LogAdapters/diagnostics-log-adapters.json");
      candidates.push_back(here / "Diagnostics/LogAdapters/diagnostics-log-adapters.json");
    }
  }
  std::vector<fs::path> kept;
  std::set<std::string> seen;
  for (auto& url : candidates) {
    // The order of the candidates is their precedence, so it is kept. Duplicates are told by the
    // normalised spelling; links are not resolved for this.
    if (pathExists(url) && seen.insert(url.lexically_normal().string()).second) kept.push_back(std::move(url));
  }
  return kept;
}

// A file that cannot be read or decoded gives way to the next candidate. With the empty catalog no
// known log path is resolved, but the tokens taken from the run itself still work.
DiagnosticsLogAdapterCatalog DiagnosticsLogAdapterCatalog::bundled() {
  for (const auto& url : bundledConfigurationCandidates()) {
    try {
      return load(url);
    } catch (const std::exception&) {
    }
  }
  return {};
}

// Returns copies, so the result may outlive the catalog.
std::vector<DiagnosticsLogAdapter> DiagnosticsLogAdapterCatalog::matchingAdapters(
    const Run* run, const std::optional<fs::path>& gameInstallDirectory) const {
  std::vector<DiagnosticsLogAdapter> found;
  if (!run) return found;
  for (const auto& adapter : adapters) {
    if (adapter.matches(*run, gameInstallDirectory)) found.push_back(adapter);
  }
  return found;
}

std::optional<fs::path> DiagnosticsLogAdapterCatalog::gameInstallDirectory(const Run* run, const fs::path& prefix) {
  if (!run) return std::nullopt;
  std::string path = run->executablePath;
  std::replace(path.begin(), path.end(), '\\', '/');
  // The offset found in this copy is used on the original text, so lower-casing must keep every
  // byte in its place. Full Unicode lower-casing can change a character's length and would shift
  // it.
  const auto lower = Text::asciiLowercased(path);
  const auto drive = lower.find("c:/");
  if (drive == std::string::npos) return std::nullopt;
  // "C:\Games\X\x.exe" leaves "Games/X/x.exe" here, and the folder becomes "drive_c/Games/X" below
  // the bottle. An executable directly on the drive gives drive_c itself.
  std::string rest = path.substr(drive + 3);
  rest.erase(0, rest.find_first_not_of('/'));  // an absolute remainder would replace the bottle
  const auto driveC = prefix / "drive_c";
  const auto folder = (driveC / fs::path(rest)).parent_path();
  // The path comes from Steam's logs: it names a folder here only when it stays inside
  // the bottle's drive C once ".." and links are resolved.
  if (!isFolder(folder) || !liesInside(folder, driveC)) return std::nullopt;
  std::error_code error;
  auto resolved = fs::canonical(folder, error);
  if (error) return std::nullopt;
  return resolved;
}

std::vector<fs::path> DiagnosticsLogAdapterCatalog::expand(const std::string& relativePath,
                                                           const std::vector<fs::path>& roots) {
  std::vector<std::string> components;
  for (std::size_t from = 0; from <= relativePath.size();) {
    const auto cut = std::min(relativePath.find('/', from), relativePath.size());
    // Empty components are dropped, so doubled, leading and trailing slashes do not matter and no
    // step can become an absolute path.
    if (cut > from) components.push_back(relativePath.substr(from, cut - from));
    from = cut + 1;
  }
  std::vector<fs::path> current = roots;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const bool final = i + 1 == components.size();
    std::vector<fs::path> next;
    if (components[i] == "*") {
      for (const auto& url : current) {
        auto children = visibleEntries(url);
        // Before the last component only a folder can have something below it; dropping files here
        // also keeps them from using up the limit.
        if (!final) std::erase_if(children, [](const fs::path& child) { return !isFolder(child); });
        // Sorted before the cut below, so which entries survive does not depend on the listing
        // order. Composed forms make names that differ only in how accents are encoded sort alike.
        std::stable_sort(children.begin(), children.end(), [](const fs::path& a, const fs::path& b) {
          return Text::composed(a.filename().string()) < Text::composed(b.filename().string());
        });
        next.insert(next.end(), children.begin(), children.end());
      }
      // The limit covers all parents of the step together: three folders with 30 entries each give
      // 90, of which all of the first two and 4 of the third remain.
      if (next.size() > kWildcardLimit) next.resize(kWildcardLimit);
    } else {
      for (const auto& url : current) next.push_back(url / components[i]);
    }
    current = std::move(next);
  }
  // Fixed components were appended without looking at the disk, so paths that lead nowhere are
  // removed only here. They have counted toward the limit until then.
  std::erase_if(current, [](const fs::path& url) { return !pathExists(url); });
  return current;
}

std::vector<fs::path> DiagnosticsLogAdapterCatalog::windowsUserDirectories(const fs::path& prefix,
                                                                           const std::vector<std::string>& excluding) {
  std::set<std::string> excluded;
  for (const auto& name : excluding) excluded.insert(Text::lowercased(name));
  auto users = visibleEntries(prefix / "drive_c/users");
  std::erase_if(users, [&](const fs::path& user) { return excluded.count(Text::lowercased(user.filename().string())); });
  return users;
}

// Without an install folder an adapter can still match by its other criteria; only its paths below
// that folder then yield nothing.
std::vector<DiagnosticsResolvedLogAdapterPath> DiagnosticsLogAdapterCatalog::resolvedKnownLogPaths(
    const Run* run, const fs::path& prefix) const {
  std::vector<DiagnosticsResolvedLogAdapterPath> resolved;
  const auto installFolder = gameInstallDirectory(run, prefix);
  for (const auto& adapter : matchingAdapters(run, installFolder)) {
    for (const auto& known : adapter.knownLogPaths) {
      std::vector<fs::path> urls;
      switch (known.root) {
        case DiagnosticsLogAdapterPathRoot::prefix:
          urls = expand(known.relativePath, {prefix});
          break;
        case DiagnosticsLogAdapterPathRoot::windowsUsers:
          urls = expand(known.relativePath, windowsUserDirectories(prefix, known.excludeWindowsUsers));
          break;
        case DiagnosticsLogAdapterPathRoot::gameInstallDirectory:
          if (installFolder) urls = expand(known.relativePath, {*installFolder});
          break;
      }
      for (auto& url : urls) {
        // Copied out before url is moved into the result. "Player.txt" gives "txt"; a name such as
        // ".trace" has no extension by std::filesystem's rules and gets "log".
        std::string extension = url.extension().string();
        if (!extension.empty()) extension.erase(0, 1);
        resolved.push_back({adapter.id, std::move(url), extension.empty() ? "log" : extension});
      }
    }
  }
  return resolved;
}

std::vector<std::string> DiagnosticsLogAdapterCatalog::recentGameLogMatchTokens(const Run& run) const {
  std::vector<std::string> tokens;
  offerToken(tokens, std::to_string(run.steamAppID));
  offerToken(tokens, run.gameName);
  offerToken(tokens, executableStem(run.executableName));
  // From "C:\Program Files (x86)\Steam\steamapps\common\Half-Life 2\hl2.exe" two components pass:
  // "half life 2" and "hl2 exe". The drive is too short and the rest are generic words.
  const auto path = normalizedPath(run.executablePath);
  for (std::size_t from = 0; from <= path.size();) {
    const auto cut = std::min(path.find('/', from), path.size());
    if (cut > from) {
      const auto component = path.substr(from, cut - from);
      if (isSpecificGameLogToken(searchableText(component))) offerToken(tokens, component);
    }
    from = cut + 1;
  }
  // No install folder is passed, so an adapter that would match by its marker files alone adds no
  // tokens.
  for (const auto& adapter : matchingAdapters(&run)) {
    for (const auto& token : adapter.gameLogPathTokens) offerToken(tokens, token);
  }
  return tokens;
}

std::vector<std::string> DiagnosticsLogAdapterCatalog::recentGameLogMatchTokens(const DiagnosticsGameLogScope& scope) {
  std::vector<std::string> tokens;
  offerToken(tokens, std::to_string(scope.steamAppID));
  offerToken(tokens, scope.gameName);
  for (const auto& name : scope.executableNames) offerToken(tokens, executableStem(name));
  return tokens;
}

bool DiagnosticsLogAdapterCatalog::shouldCollectRecentGameLog(const fs::path& url, const Run* run,
                                                              const DiagnosticsGameLogScope* gameScope) const {
  // A given run decides alone: a path that names only the scope's tokens is refused. A run that
  // yields no tokens collects nothing.
  if (run) return pathNamesAToken(url, recentGameLogMatchTokens(*run));
  if (gameScope) return pathNamesAToken(url, recentGameLogMatchTokens(*gameScope));
  return true;
}

// "Half-Life® 2.exe" becomes "half life 2 exe": the sign and the space after it make one cut,
// hence one blank. Marks are kept so that a combining accent does not split its word.
std::string DiagnosticsLogAdapterCatalog::searchableText(const std::string& text) {
  const std::string lower = Text::lowercased(text);
  std::string out;
  bool pendingBlank = false;
  for (std::int32_t at = 0, size = std::int32_t(lower.size()); at < size;) {
    const std::int32_t start = at;
    UChar32 c = 0;
    // Moves `at` past one whole character and makes c negative for malformed UTF-8, which
    // therefore separates words like punctuation and never reaches the result.
    U8_NEXT(lower.data(), at, size, c);
    const auto category = U_GET_GC_MASK(c);
    const bool kept = c >= 0 && (category & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
    if (!kept) {
      // The blank is only noted here and written before the next kept character, so the result
      // never starts or ends with one and never holds two in a row.
      pendingBlank = !out.empty();
      continue;
    }
    if (pendingBlank) out += ' ';
    pendingBlank = false;
    out.append(lower, std::size_t(start), std::size_t(at - start));
  }
  return out;
}

std::string DiagnosticsLogAdapterCatalog::compactSearchableText(const std::string& text) {
  auto searchable = searchableText(text);
  std::erase(searchable, ' ');
  return searchable;
}

}  // namespace kelmar::diagnostics
