/*
 * Finds on disk the entry that a Windows path means, one component at a time, trying the exact
 * spelling first and a case-folded listing of the folder second. Listings are kept in the lookup
 * object, so entries created later may go unnoticed by an object that has already read their
 * folder.
 */
#include "library/BottlePaths.h"

#include "base/Text.h"

namespace kelmar::library {

namespace fs = std::filesystem;

namespace {

// Looks at the entry itself, so a symbolic link with a missing target still exists here.
bool entryExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

const std::map<std::string, std::string>& CaseInsensitiveLookup::entries(const fs::path& folder) {
  const auto known = folders_.find(folder);
  if (known != folders_.end()) return known->second;
  std::map<std::string, std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::string key = Text::caseFolded(name);
    const auto found = names.find(key);
    // When "Data" and "data" share a folder, the smaller name in byte order wins, whatever order
    // the directory lists them in.
    if (found == names.end() || name < found->second) names[key] = name;
  }
  return folders_.emplace(folder, std::move(names)).first->second;
}

std::optional<std::string> CaseInsensitiveLookup::match(const fs::path& folder, const std::string& name) {
  if (entryExists(folder / name)) return name;
  const auto& names = entries(folder);
  const auto found = names.find(Text::caseFolded(name));
  if (found == names.end()) return std::nullopt;
  return found->second;
}

fs::path CaseInsensitiveLookup::resolved(const fs::path& base, const fs::path& relative) {
  fs::path out = base;
  bool matching = true;
  for (const auto& part : relative) {
    const std::string name = part.string();
    if (name.empty() || name == "/") continue;
    // "." and ".." are appended without a lookup and do not end the matching.
    if (matching && name != "." && name != "..") {
      if (const auto found = match(out, name)) {
        out /= *found;
        continue;
      }
      // Nothing can be matched below a missing component, so the rest is appended as written and
      // the disk is left alone.
      matching = false;
    }
    out /= part;
  }
  return out;
}

std::optional<fs::path> CaseInsensitiveLookup::existing(const fs::path& base, const fs::path& relative) {
  fs::path out = base;
  for (const auto& part : relative) {
    const std::string name = part.string();
    if (name.empty() || name == "/") continue;
    if (name == "." || name == "..") {
      out /= part;
      continue;
    }
    const auto found = match(out, name);
    if (!found) return std::nullopt;
    out /= *found;
  }
  return out;
}

fs::path resolvedIgnoringCase(const fs::path& base, const fs::path& relative) {
  CaseInsensitiveLookup lookup;
  return lookup.resolved(base, relative);
}

}  // namespace kelmar::library
