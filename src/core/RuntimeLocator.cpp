/*
 * Finds the Wine program, the 64-bit DXVK DLLs and the MoltenVK files inside the unpacked
 * component folders of a manifest. The Wine and MoltenVK searches try fixed relative paths first
 * and then fall back to a recursive walk, while the DXVK search walks the whole folder and sorts
 * what it collects. The walks share one helper, which their visitors steer through the Visit value
 * they return. A search that comes up empty throws a RuntimeLocatorError carrying the matching
 * search patterns, which end up in its description.
 */
#include "core/RuntimeLocator.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <system_error>

#include "base/Text.h"

namespace kelmar::core {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRuntimeLocatorErrorDomain = "Kelmar.RuntimeLocatorError";

std::string joined(const std::vector<std::string>& entries) {
  std::string text;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text += ", ";
    text += entries[i];
  }
  return text;
}

// A path's text without a trailing separator (the root "/" stays "/").
std::string plainPath(const fs::path& path) {
  // Lets callers append "/bin/wine" without doubling the separator: "/r/0.1/wine/" becomes
  // "/r/0.1/wine".
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string lowered(std::string_view text) { return Text::asciiLowercased(text); }

// Executable by the current user and not a folder: a folder named "wine" (lib/wine)
// must never be taken for the program.
bool isExecutableFile(const fs::path& path) {
  std::error_code ec;
  // This test is needed because access() with X_OK also succeeds on a folder that the user may
  // enter.
  if (fs::is_directory(path, ec)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

// The entry itself, links not followed.
bool isRegularFile(const fs::path& path) {
  // A symbolic link fails this test even when its target is a regular file, so dxvkDLLs() does not
  // collect linked DLLs.
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

bool fileExistsAndIsNotDirectory(const fs::path& path) {
  std::error_code ec;
  // Follows links, so a link to a file passes and a dangling one fails. Permissions on the file
  // are not looked at, unlike in isExecutableFile().
  const auto status = fs::status(path, ec);
  return !ec && fs::exists(status) && !fs::is_directory(status);
}

bool isAppBundleEntryPoint(const fs::path& path) { return path.string().find(".app/Contents/MacOS/") != std::string::npos; }

// What a visitor wants after an entry: go on, entering it if it is a folder; go on without
// entering it; or end the walk.
enum class Visit { next, skipDescendants, stop };

// Recursive walk of `root` that skips hidden entries (and what lies below hidden
// folders), does not follow folder links and passes over unreadable folders. Returns
// false when the root itself cannot be enumerated.
bool walk(const fs::path& root, const std::function<Visit(const fs::directory_entry&)>& visit) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) return false;
  for (const fs::recursive_directory_iterator end; it != end;) {
    // Refers into the iterator and is valid only until the increment below, so a visitor must copy
    // any path it keeps.
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    if (!name.empty() && name.front() == '.') {
      // Only marks the current entry; the increment below acts on it, so this has to come first.
      it.disable_recursion_pending();
    } else {
      const Visit outcome = visit(entry);
      if (outcome == Visit::stop) return true;
      if (outcome == Visit::skipDescendants) it.disable_recursion_pending();
    }
    it.increment(ec);
    if (ec) break;  // a folder that vanished or failed mid-walk ends the walk
  }
  // Also reached when the walk broke off early, so true does not promise that the whole tree was
  // seen; entries visited before that still count.
  return true;
}

// The order of the candidates is their priority, and an empty list gives no result.
std::optional<fs::path> firstExecutableCandidate(const fs::path& root, const std::vector<std::string>& candidates) {
  for (const auto& candidate : candidates) {
    fs::path path = root / candidate;
    if (isExecutableFile(path)) return path;
  }
  return std::nullopt;
}

std::optional<fs::path> firstWineAppBundleCLIBinary(const fs::path& root) {
  std::optional<fs::path> found;
  walk(root, [&](const fs::directory_entry& entry) {
    if (entry.path().extension() != ".app") return Visit::next;
    fs::path candidate = entry.path() / "Contents/Resources/wine/bin/wine";
    if (isExecutableFile(candidate)) {
      found = candidate;
      return Visit::stop;
    }
    // A bundle without the program is not searched any deeper, so a bundle nested inside another
    // is not found here; the walk goes on with the next entry.
    return Visit::skipDescendants;
  });
  return found;
}

std::optional<fs::path> firstExecutableFile(const fs::path& root, const std::vector<std::string>& candidates,
                                            const std::string& recursiveName) {
  if (auto hit = firstExecutableCandidate(root, candidates)) return hit;
  std::optional<fs::path> found;
  walk(root, [&](const fs::directory_entry& entry) {
    // Only the exact name matches. A folder named "wine" matches too but fails the executable test
    // below, and returning next lets the walk descend into it. With several matches the winner
    // depends on the order in which the file system lists them.
    if (entry.path().filename() != recursiveName) return Visit::next;
    // A launcher in a bundle's Contents/MacOS is never the command-line wine.
    if (isAppBundleEntryPoint(entry.path())) return Visit::next;
    if (isExecutableFile(entry.path())) {
      found = entry.path();
      return Visit::stop;
    }
    return Visit::next;
  });
  return found;
}

std::optional<fs::path> firstExistingFile(const fs::path& root, const std::vector<std::string>& candidates,
                                          const std::string& recursiveName) {
  for (const auto& candidate : candidates) {
    fs::path path = root / candidate;
    if (fileExistsAndIsNotDirectory(path)) return path;
  }
  std::optional<fs::path> found;
  walk(root, [&](const fs::directory_entry& entry) {
    if (entry.path().filename() == recursiveName && fileExistsAndIsNotDirectory(entry.path())) {
      found = entry.path();
      return Visit::stop;
    }
    return Visit::next;
  });
  return found;
}

bool is64BitDXVKPath(const fs::path& path) {
  const std::string text = lowered(path.string());
  // Exclusions are tested first and win over a 64-bit marker elsewhere in the path.
  // "/r/dxvk/x64/d3d11.dll" passes, "/r/dxvk/x32/d3d11.dll" fails, and so does a path with no
  // marker at all. The leading slash ties a marker to the start of a folder or file name, so
  // "/x86_64-windows" matches as well.
  for (const char* excluded : {"/i386", "/x32", "/i686"}) {
    if (text.find(excluded) != std::string::npos) return false;
  }
  return text.find("/x86_64") != std::string::npos || text.find("/x64") != std::string::npos;
}

// Finder-like order: numbers inside names compare by value.
class FinderOrder {
 public:
  FinderOrder() {
    UErrorCode status = U_ZERO_ERROR;
    collator_.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status) && collator_) {
      // With numeric collation "d3d9.dll" sorts before "d3d10.dll"; a plain byte comparison would
      // put "d3d10.dll" first.
      collator_->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    } else {
      collator_.reset();
    }
  }
  bool less(const std::string& a, const std::string& b) const {
    // Without a collator the order falls back to bytes, so sorting still works when ICU cannot
    // supply one.
    if (!collator_) return a < b;
    UErrorCode status = U_ZERO_ERROR;
    const auto result = collator_->compare(icu::UnicodeString::fromUTF8(a), icu::UnicodeString::fromUTF8(b), status);
    if (U_FAILURE(status)) return a < b;
    return result == UCOL_LESS;
  }

 private:
  std::unique_ptr<icu::Collator> collator_;
};

}  // namespace

// The error code is the position of the case in the enum, so inserting or reordering cases changes
// the codes: wineBinaryNotFound is 0, moltenVKRuntimeNotFound is 2.
RuntimeLocatorError::RuntimeLocatorError(Case c, std::vector<std::string> searched)
    : Error(kRuntimeLocatorErrorDomain, static_cast<long>(c)), case_(c), searched_(std::move(searched)) {}

RuntimeLocatorError RuntimeLocatorError::wineBinaryNotFound(std::vector<std::string> searched) {
  return {Case::wineBinaryNotFound, std::move(searched)};
}
RuntimeLocatorError RuntimeLocatorError::dxvkDLLsNotFound(std::vector<std::string> searched) {
  return {Case::dxvkDLLsNotFound, std::move(searched)};
}
RuntimeLocatorError RuntimeLocatorError::moltenVKRuntimeNotFound(std::vector<std::string> searched) {
  return {Case::moltenVKRuntimeNotFound, std::move(searched)};
}

std::string RuntimeLocatorError::description() const {
  switch (case_) {
    case Case::wineBinaryNotFound:
      return "Wine binary not found. Searched: " + joined(searched_);
    case Case::dxvkDLLsNotFound:
      return "DXVK DLLs not found. Searched: " + joined(searched_);
    case Case::moltenVKRuntimeNotFound:
      return "MoltenVK runtime not found. Searched: " + joined(searched_);
  }
  return {};
}

RuntimeLocator::RuntimeLocator(fs::path runtimeDir, RuntimeManifest manifest)
    : runtimeDir_(std::move(runtimeDir)), manifest_(std::move(manifest)) {}

fs::path RuntimeLocator::runtimeRoot() const { return RuntimeUpdater::runtimeRoot(manifest_, runtimeDir_); }

// With runtimeDir "/r", id "0.1" and unpackPath "wine" this gives "/r/0.1/wine".
fs::path RuntimeLocator::componentRoot(const ComponentSpec& spec) const { return runtimeRoot() / spec.unpackPath; }

std::vector<std::string> RuntimeLocator::wineSearchPaths() const {
  const std::string root = plainPath(componentRoot(manifest_.wine));
  // Text for the error message only; no search reads these patterns. They mirror the three steps
  // of wineBinary() in order and have to be changed together with them.
  return {root + "/bin/wine", root + "/**/*.app/Contents/Resources/wine/bin/wine",
          root + "/**/wine (excluding .app/Contents/MacOS/wine)"};
}

std::vector<std::string> RuntimeLocator::dxvkSearchPaths() const {
  return {plainPath(componentRoot(manifest_.dxvk)) + "/**/" + "d3d11.dll"};
}

std::vector<std::string> RuntimeLocator::moltenVKSearchPaths() const {
  const std::string root = plainPath(componentRoot(manifest_.moltenvk));
  return {root + "/**/libMoltenVK.dylib", root + "/**/MoltenVK_icd.json"};
}

fs::path RuntimeLocator::wineBinary() const {
  const fs::path root = componentRoot(manifest_.wine);
  if (auto hit = firstExecutableCandidate(root, {"bin/wine"})) return *hit;
  // Tried before the general walk, so a program at the known place inside a bundle wins over any
  // other file named "wine".
  if (auto hit = firstWineAppBundleCLIBinary(root)) return *hit;
  // The candidate list is empty because the fixed path was already tried above.
  if (auto hit = firstExecutableFile(root, {}, "wine")) return *hit;
  throw RuntimeLocatorError::wineBinaryNotFound(wineSearchPaths());
}

std::vector<fs::path> RuntimeLocator::dxvkDLLs() const {
  const fs::path root = componentRoot(manifest_.dxvk);
  std::vector<fs::path> found;
  const bool enumerable = walk(root, [&](const fs::directory_entry& entry) {
    const fs::path& path = entry.path();
    if (lowered(path.extension().string()) == ".dll" && isRegularFile(path) && is64BitDXVKPath(path)) {
      found.push_back(path);
    }
    return Visit::next;
  });
  // The component folder is missing or cannot be listed; the check for d3d11.dll below covers a
  // folder that was walked without finding it.
  if (!enumerable) throw RuntimeLocatorError::dxvkDLLsNotFound(dxvkSearchPaths());

  const FinderOrder order;
  // Only file names are compared, so DLLs from different folders mix; those with equal names keep
  // the order of the walk.
  std::stable_sort(found.begin(), found.end(), [&](const fs::path& a, const fs::path& b) {
    return order.less(a.filename().string(), b.filename().string());
  });
  std::set<std::string> names;
  // The set serves only the check below, which thereby accepts "D3D11.DLL" too. The returned list
  // keeps its duplicates and original spelling.
  for (const auto& path : found) names.insert(lowered(path.filename().string()));
  if (!names.count("d3d11.dll")) throw RuntimeLocatorError::dxvkDLLsNotFound(dxvkSearchPaths());
  return found;
}

MoltenVKRuntime RuntimeLocator::moltenVKRuntime() const {
  const fs::path root = componentRoot(manifest_.moltenvk);
  auto library = firstExistingFile(
      root, {"dylib/macOS/libMoltenVK.dylib", "MoltenVK/dylib/macOS/libMoltenVK.dylib", "libMoltenVK.dylib"},
      "libMoltenVK.dylib");
  if (!library) throw RuntimeLocatorError::moltenVKRuntimeNotFound(moltenVKSearchPaths());
  // Searched independently of the library, so the two files need not come from the same subfolder;
  // if either is missing the whole lookup fails.
  auto icd = firstExistingFile(root, {"icd/MoltenVK_icd.json", "MoltenVK/icd/MoltenVK_icd.json", "MoltenVK_icd.json"},
                               "MoltenVK_icd.json");
  if (!icd) throw RuntimeLocatorError::moltenVKRuntimeNotFound(moltenVKSearchPaths());
  return {*library, *icd};
}

std::map<std::string, std::string> RuntimeLocator::wineEnvironmentOverrides() const {
  return {{"KELMAR_STEAM_RUNTIME", kRuntimeName}};
}

std::unique_ptr<WineRuntimeLocating> RuntimeLocator::clone() const { return std::make_unique<RuntimeLocator>(*this); }

}  // namespace kelmar::core
