/*
 * Keeps copies of Steam pictures in one flat folder and finds them again by parsing the file
 * names, with no separate index. Both storing functions go through copyIfDifferent, which replaces
 * the cached file of one app and kind; storeMissing first reads the listing to learn which kinds
 * are absent. Pruning works on the app ID in front of the hyphen alone.
 */
#include "library/CompatibilityArtworkCache.h"

#include <charconv>
#include <string>

#include "base/AtomicFile.h"
#include "base/Error.h"
#include "base/OutsideFile.h"

namespace kelmar::library::CompatibilityArtworkCache {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kList = "list";
constexpr std::string_view kDetail = "detail";
// Steam's largest library pictures are a few MiB; anything far beyond is no picture.
constexpr std::uint64_t kArtworkLimit = 32ULL * 1024 * 1024;

// `ok` reports only whether the folder could be opened. An error part way through still returns
// the entries read so far, with `ok` true.
std::vector<fs::path> listing(const fs::path& dir, bool& ok) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  ok = !ec;
  if (ec) return entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  return entries;
}

std::optional<std::uintmax_t> fileSize(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

// "440-list" -> {"440", "list"}; leading hyphens are empty pieces and skipped.
std::optional<std::pair<std::string, std::string>> splitAtFirstHyphen(const std::string& stem) {
  const auto start = stem.find_first_not_of('-');
  if (start == std::string::npos) return std::nullopt;
  const auto hyphen = stem.find('-', start);
  // Both pieces must have text, so "440" and "440-" are refused. "440-list-2" splits into "440"
  // and "list-2", which matches neither kind.
  if (hyphen == std::string::npos || hyphen + 1 >= stem.size()) return std::nullopt;
  return std::pair{stem.substr(start, hyphen - start), stem.substr(hyphen + 1)};
}

fs::path targetURL(const fs::path& dir, std::uint64_t id, std::string_view kind, const fs::path& source) {
  std::string extension = source.extension().string();
  // extension() includes the dot, which is cut off here because the name below adds its own; a
  // source without one becomes "440-list.img".
  extension = extension.empty() ? "img" : extension.substr(1);
  return dir / (std::to_string(id) + "-" + std::string(kind) + "." + extension);
}

void removeCached(std::uint64_t id, std::string_view kind, const fs::path& dir) {
  bool ok = false;
  // The closing dot ends the kind and the hyphen ends the ID, so removing "44-list." cannot touch
  // "440-list.jpg".
  const std::string prefix = std::to_string(id) + "-" + std::string(kind) + ".";
  for (const auto& entry : listing(dir, ok)) {
    if (entry.filename().string().starts_with(prefix)) {
      std::error_code ec;
      fs::remove(entry, ec);
      return;
    }
  }
}

bool copyIfDifferent(std::uint64_t id, std::string_view kind, const fs::path& source, const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(source, ec)) return false;
  const fs::path target = targetURL(dir, id, kind, source);
  // Equal name and size count as unchanged; the contents are not compared. This spares reading
  // every picture again on each call.
  if (fs::exists(target, ec) && fileSize(target) == fileSize(source)) return false;
  // The source lies in the Steam bottle: read without blocking, regular files only and
  // capped, so a pipe or a huge file named like a picture is skipped like a failed copy.
  const auto bytes = readOutsideFile(source, kArtworkLimit);
  // The source is read in full before the old copy is removed, so an unreadable or oversized
  // picture leaves the cached one in place.
  if (!bytes) return false;
  removeCached(id, kind, dir);
  // Refuses an existing target, as a plain copy would: another extension of this kind
  // that removeCached did not reach is replaced by the next call.
  if (fs::exists(fs::symlink_status(target, ec))) return false;
  try {
    AtomicFile::write(target, *bytes);
  } catch (const PosixError&) {
    // The earlier copy may already be gone by now; the kind then counts as missing, and a later
    // call can fill it.
    return false;
  }
  return true;
}

void createFolder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
}

}  // namespace

std::optional<std::uint64_t> appID(std::string_view text) {
  // from_chars takes no leading "+", so one is removed by hand; "++440" still fails.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text such as "440x", and the error check covers values beyond
  // 64 bits as well as text with no leading digit.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::map<std::uint64_t, CachedArtwork> cachedArtwork(const fs::path& dir) {
  std::map<std::uint64_t, CachedArtwork> result;
  bool ok = false;
  for (const auto& entry : listing(dir, ok)) {
    const auto pieces = splitAtFirstHyphen(entry.stem().string());
    if (!pieces) continue;
    const auto id = appID(pieces->first);
    if (!id) continue;
    if (pieces->second == kList) {
      // If two files of one kind exist with different extensions, the one listed last is kept.
      result[*id].list = entry;
    } else if (pieces->second == kDetail) {
      result[*id].detail = entry;
    }
  }
  return result;
}

bool store(const std::vector<SteamInstalledGame>& installed, const fs::path& dir) {
  createFolder(dir);
  bool copied = false;
  for (const auto& game : installed) {
    if (const auto list = game.artwork.listArtworkURL()) copied |= copyIfDifferent(game.appID, kList, *list, dir);
    if (const auto detail = game.artwork.detailArtworkURL())
      copied |= copyIfDifferent(game.appID, kDetail, *detail, dir);
  }
  return copied;
}

bool storeMissing(const std::set<std::uint64_t>& appIDs, const std::function<SteamGameArtwork(std::uint64_t)>& artwork,
                  const fs::path& dir) {
  // One listing serves all the apps, so the folder is not scanned again for each ID in this check.
  const auto cached = cachedArtwork(dir);
  std::vector<std::pair<std::uint64_t, CachedArtwork>> missing;
  for (const auto id : appIDs) {
    const auto found = cached.find(id);
    const CachedArtwork entry = found == cached.end() ? CachedArtwork{} : found->second;
    if (!entry.list || !entry.detail) missing.emplace_back(id, entry);
  }
  // With nothing missing, neither the folder is created nor the artwork callback called.
  if (missing.empty()) return false;
  createFolder(dir);
  bool copied = false;
  for (const auto& [id, entry] : missing) {
    const SteamGameArtwork pictures = artwork(id);
    // The callback may offer both pictures, but a kind that is already cached is not passed on to
    // be copied.
    if (!entry.list) {
      if (const auto list = pictures.listArtworkURL()) copied |= copyIfDifferent(id, kList, *list, dir);
    }
    if (!entry.detail) {
      if (const auto detail = pictures.detailArtworkURL()) copied |= copyIfDifferent(id, kDetail, *detail, dir);
    }
  }
  return copied;
}

bool prune(const std::set<std::uint64_t>& keepAppIDs, const fs::path& dir) {
  bool ok = false;
  const auto entries = listing(dir, ok);
  // Without a listing nothing is known about the contents, so nothing is deleted.
  if (!ok) return false;
  bool deleted = false;
  for (const auto& entry : entries) {
    const std::string name = entry.filename().string();
    const auto hyphen = name.find('-');
    if (hyphen == std::string::npos || hyphen == 0) continue;
    const auto id = appID(std::string_view(name).substr(0, hyphen));
    // Names without a numeric ID before the first hyphen are left alone, but any kind of file with
    // one is removed once its app is not kept: "440-notes.txt" goes with app 440.
    if (!id || keepAppIDs.contains(*id)) continue;
    std::error_code ec;
    if (fs::remove(entry, ec) && !ec) deleted = true;
  }
  return deleted;
}

}  // namespace kelmar::library::CompatibilityArtworkCache
