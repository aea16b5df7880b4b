/*
 * Builds the map between a bottle's Windows drives and host folders, and spells a host folder as a
 * Windows path through it. The dosdevices links give the drives, and each Steam library folder is
 * then attached to the drive whose letter begins its path. That finished list is what a host
 * folder is matched against. Drive roots and queried folders are both normalised by their text, so
 * the two sides can be compared as strings. A directory or link that cannot be read shortens the
 * result instead of raising an error.
 */
#include "library/BottleDrives.h"

#include <algorithm>
#include <set>

#include "base/Text.h"
#include "library/SteamLibraryInventory.h"

namespace kelmar::library::BottleDrives {

namespace fs = std::filesystem;

namespace {

bool isASCIILetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Host paths are compared in canonical composition: macOS may hand back decomposed
// accents for a name written composed.
std::string nfc(const std::string& text) { return Text::composed(text); }

// Lexically normalised, canonically composed and lower-cased: how two spellings of one
// library folder are recognised.
std::string comparisonKey(const fs::path& path) {
  return Text::lowercased(Text::composed(lexicalPath(path.string())));
}

// Empty pieces are dropped, so with backslashOnly false "D:\Games//X" gives "D:", "Games" and "X".
std::vector<std::string> components(std::string_view path, bool backslashOnly) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : path) {
    if (c == '\\' || (!backslashOnly && c == '/')) {
      if (!current.empty()) parts.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next component
      // is collected.
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

// The components of `path` (normalised and composed) below `root`, when root contains
// it; compared exactly, so letter case counts.
std::optional<std::vector<std::string>> below(const fs::path& root, const std::string& path) {
  const std::string r = nfc(root.string());
  // The root itself counts as covered: an empty list, not an absent one, which later renders as
  // the bare "D:\".
  if (path == r) return std::vector<std::string>{};
  // The added slash keeps "/a/Games2" from passing as a folder below "/a/Games"; the root "/"
  // already ends in one.
  const std::string prefix = r == "/" ? r : r + "/";
  if (!path.starts_with(prefix)) return std::nullopt;
  // Split at "/" alone: a backslash inside a host name stays in its component, where it
  // makes the path unmappable instead of passing for a Windows separator.
  std::vector<std::string> parts;
  std::string current;
  for (char c : std::string_view(path).substr(prefix.size())) {
    if (c != '/') {
      current.push_back(c);
    } else if (!current.empty()) {
      parts.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

}  // namespace

std::string lexicalPath(std::string_view path) {
  std::vector<std::string_view> stack;
  std::size_t start = 0;
  // The bound includes path.size() so that an empty last part ends the walk normally.
  // "/a/./b/../c" pushes a and b, pops b, pushes c and gives "/a/c".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (!stack.empty()) stack.pop_back();
    } else if (!part.empty() && part != ".") {
      stack.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto part : stack) {
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

std::vector<Drive> mappedDrives(const fs::path& bottleURL) {
  const fs::path folder = bottleURL / "dosdevices";
  std::vector<std::pair<std::string, Drive>> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // Exactly two characters are accepted, so Wine's device links such as "c::" or "com1" are
    // passed over.
    if (name.size() != 2 || !isASCIILetter(name[0]) || name[1] != ':') continue;
    std::error_code linkError;
    if (!it->is_symlink(linkError) || linkError) continue;
    fs::path target = fs::read_symlink(it->path(), linkError);
    if (linkError) continue;
    // A target of "../drive_c" becomes "<bottle>/dosdevices/../drive_c", which lexicalPath folds
    // to "<bottle>/drive_c".
    if (target.is_relative()) target = folder / target;
    found.emplace_back(name, Drive{upper(name[0]), lexicalPath(target.string()), {}});
  }
  // Directory order is unspecified, and windowsDirectory takes the first drive that covers a path,
  // so sorting keeps its answer stable.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Drive> drives;
  for (auto& [name, drive] : found) drives.push_back(std::move(drive));
  return drives;
}

std::optional<fs::path> libraryRoot(std::string_view steamPath, const Drive& drive) {
  if (drive.letter == 'C' || drive.letter == 'Z') return std::nullopt;
  const auto parts = components(steamPath, false);
  if (parts.empty()) return std::nullopt;
  const std::string first = parts.front();
  if (first.size() != 2 || upper(first[0]) != drive.letter || first[1] != ':') return std::nullopt;
  // Refused before joining, because lexicalPath below would let ".." climb out of the drive's
  // root.
  if (std::any_of(parts.begin(), parts.end(), [](const std::string& p) { return p == "." || p == ".."; })) {
    return std::nullopt;
  }
  std::error_code ec;
  if (!fs::exists(drive.root, ec)) return std::nullopt;
  std::string out = drive.root.string();
  // Starts at 1 because parts[0] is the drive itself: "D:\Games\X" on the root /Volumes/Data gives
  // /Volumes/Data/Games/X.
  for (std::size_t i = 1; i < parts.size(); ++i) out += "/" + parts[i];
  return fs::path(lexicalPath(out));
}

std::vector<Drive> drives(const fs::path& bottleURL) {
  auto result = mappedDrives(bottleURL);
  std::set<std::string> seen;
  for (const auto& steamPath : SteamLibraryInventoryScanner::libraryFolderPaths(bottleURL)) {
    const auto host = SteamLibraryInventoryScanner::localURL(steamPath, bottleURL, result);
    // Two spellings of one host folder that differ in case or accent composition count once, and
    // the first one listed is kept.
    if (!host || !seen.insert(comparisonKey(*host)).second) continue;
    for (auto& drive : result) {
      if (auto root = libraryRoot(steamPath, drive)) drive.libraryRoots.push_back(std::move(*root));
    }
  }
  return result;
}

std::optional<std::string> windowsDirectory(const fs::path& unixPath, const std::vector<Drive>& drives) {
  const std::string path = nfc(lexicalPath(unixPath.string()));
  const auto render = [](char letter, const std::vector<std::string>& parts) -> std::optional<std::string> {
    std::string out{letter, ':', '\\'};
    for (std::size_t i = 0; i < parts.size(); ++i) {
      // Callers return this result directly, so an unmappable component ends the search; no later
      // drive is tried.
      if (parts[i].find_first_of("\\=") != std::string::npos) return std::nullopt;
      if (i) out += '\\';
      out += parts[i];
    }
    return out;
  };
  // A library root lies on its drive, so the Windows path is still counted from the
  // drive's own root.
  for (const auto& drive : drives) {
    for (const auto& root : drive.libraryRoots) {
      if (!below(root, path)) continue;
      if (auto parts = below(drive.root, path)) return render(drive.letter, *parts);
    }
  }
  // C: goes before Z: because Z: usually maps the whole host, which would also cover folders
  // inside drive_c. Other letters are reached through their library roots alone, so a folder on D:
  // outside a Steam library can come out as a Z: path.
  for (char letter : {'C', 'Z'}) {
    for (const auto& drive : drives) {
      if (drive.letter != letter) continue;
      if (auto parts = below(drive.root, path)) return render(letter, *parts);
    }
  }
  return std::nullopt;
}

}  // namespace kelmar::library::BottleDrives
