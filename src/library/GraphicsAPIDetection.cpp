// Graphics API detection: import tables of a game's executables and libraries, marker
// files beside them and, when no file yields import evidence, a bounded byte search.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "base/FileDescriptor.h"
#include "base/Text.h"
#include "library/GraphicsModuleCatalog.h"
#include "library/BottlePaths.h"
#include "base/OutsideFile.h"
#include "library/GraphicsScanCache.h"
#include "library/SteamGameGraphicsAnalyzer.h"

namespace kelmar::library::SteamGameGraphicsAnalyzer {
namespace fs = std::filesystem;

namespace {

std::string lower(std::string_view text) { return Text::lowercased(text); }

// The lower-cased extension of a file name, as fs::path::extension takes it.
std::string lowerExtensionOfName(std::string_view name) {
  if (name == "." || name == "..") return {};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return Text::asciiLowercased(name.substr(dot + 1));
}

// The same of a path's last component, read from its text.
std::string lowerExtension(const fs::path& file) {
  const std::string_view text = file.native();
  const auto slash = text.rfind('/');
  return lowerExtensionOfName(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool pathExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

constexpr std::string_view kD3D10Names[] = {"d3d10.dll", "d3d10_1.dll", "d3d10core.dll"};
bool isD3D10Name(std::string_view name) {
  return std::find(std::begin(kD3D10Names), std::end(kD3D10Names), name) != std::end(kD3D10Names);
}
bool isGraphicsTargetName(std::string_view name) {
  const auto& names = GraphicsModuleCatalog::windowsImportNames;
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::optional<EntryAttributes> entryAttributes(const fs::path& entry) {
  struct stat status {};
  if (::lstat(entry.c_str(), &status) != 0) return std::nullopt;
  EntryAttributes attributes;
  attributes.isDirectory = S_ISDIR(status.st_mode);
  attributes.isRegularFile = S_ISREG(status.st_mode);
  attributes.fileSize = static_cast<std::int64_t>(status.st_size);
  attributes.contentModificationDate = Date(std::chrono::duration_cast<Date::duration>(
      std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
  return attributes;
}

using GraphicsScanCache::FolderEntry;
using GraphicsScanCache::Listing;

// The listings one scan reads, each folder's at most once (and a stat of it when a scan
// before read it): the walk and the questions about names beside a file share them.
class ScanFolders {
 public:
  std::shared_ptr<const Listing> listing(const fs::path& folder) {
    const auto found = seen_.find(folder.native());
    if (found != seen_.end()) return found->second;
    auto read = GraphicsScanCache::listing(folder);
    seen_.emplace(folder.native(), read);
    return read;
  }

  // Whether base/components... exists as fs::exists says (links followed), answered
  // from the listings where they tell it and from the file system where they do not.
  bool exists(const fs::path& base, std::initializer_list<std::string_view> components) {
    fs::path at = base;
    std::size_t index = 0;
    const auto whole = [&] {
      fs::path path = base;
      for (const auto component : components) path /= component;
      return pathExists(path);
    };
    for (const auto component : components) {
      const auto folder = listing(at);
      if (!folder) return whole();
      const FolderEntry* entry = folder->find(component);
      if (!entry) return false;
      const bool last = ++index == components.size();
      if (entry->type == DT_LNK || entry->type == DT_UNKNOWN) return whole();
      if (last) return true;
      if (entry->type != DT_DIR) return false;
      at /= component;
    }
    return true;
  }

  // Whether base/components... names existing entries with case ignored, each component
  // taken as CaseInsensitiveLookup::existing takes it (the exact spelling first, else the
  // first equal name in byte order); a folder whose listing cannot be read leaves the
  // answer to that lookup.
  bool existsIgnoringCase(const fs::path& base, std::initializer_list<std::string_view> components,
                          CaseInsensitiveLookup& names) {
    fs::path at = base;
    for (const auto component : components) {
      const auto folder = listing(at);
      if (!folder) {
        fs::path relative;
        for (const auto part : components) relative /= part;
        return names.existing(base, relative).has_value();
      }
      const FolderEntry* match = folder->find(component);
      if (!match) {
        const std::string key = folded(component);
        for (const auto& entry : folder->entries) {
          if ((!match || entry.name < match->name) && folded(entry.name) == key) match = &entry;
        }
      }
      if (!match) return false;
      at /= match->name;
    }
    return true;
  }

 private:
  // Case folding is plain lower-casing for ASCII names; others take the full folding.
  static std::string folded(std::string_view name) {
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? Text::asciiLowercased(name) : Text::caseFolded(name);
  }

  std::unordered_map<std::string, std::shared_ptr<const Listing>> seen_;
};

// Depth-first, entries before their contents, hidden entries and their contents left
// out, links not followed. `top` is the root's listing, read by the caller. A folder
// that cannot be listed is reported and skipped; each folder is listed once.
// `visit` gets each entry's path, its name and its kind; paths are strings here, as a
// walk through thousands of entries makes a path object only of the few it keeps.
template <class Visit>
void walk(const fs::path& root, std::shared_ptr<const Listing> top, const std::function<void()>& onError,
          Visit&& visit) {
  struct Level {
    std::string folder;
    std::shared_ptr<const Listing> listing;
    std::size_t next = 0;
  };
  std::vector<Level> stack;
  stack.push_back({root.native(), std::move(top), 0});
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.listing->entries.size()) {
      stack.pop_back();
      continue;
    }
    const FolderEntry& listed = level.listing->entries[level.next++];
    if (listed.name.starts_with('.')) continue;
    const unsigned char type = listed.type;
    std::string entry = level.folder;
    if (!entry.empty() && entry.back() != '/') entry += '/';
    entry += listed.name;
    if (!visit(entry, std::string_view(listed.name), type)) return;
    if (type != DT_DIR) continue;
    auto child = GraphicsScanCache::listing(entry);
    if (!child) {
      if (onError) onError();
      continue;
    }
    if (!child->complete && onError) onError();
    stack.push_back({std::move(entry), std::move(child), 0});
  }
}

// isVendorNamedExecutable for one entry of a walk, with the answer for an unchanged file
// kept, in two steps: the constructor opens a file that must be read and asks for its
// first page, answer() reads it. A walk starts the reads of several entries before it
// waits on the first.
class VendorMagic {
 public:
  explicit VendorMagic(const std::string& file) : path_(file) {
    const std::string path = lower(file);
    if (!contains(path, "/plugins/") && !contains(path, "/binaries/")) {
      answer_ = false;
      return;
    }
    // A file never read before is opened at once; one read before costs a stat.
    if (const auto known = GraphicsScanCache::magic(file)) {
      if (GraphicsScanCache::regularFileIdentity(file) == known->first) {
        answer_ = known->second;
        return;
      }
    }
    file_ = OutsideFile::open(file);
    if (!file_) {
      answer_ = false;
      return;
    }
    file_->prefetch(2);
  }

  // Whether answer() waits on a read.
  bool reads() const { return !answer_; }

  bool answer() {
    if (answer_) return *answer_;
    const auto magic = file_->head(2);
    answer_ = magic && *magic == "MZ";
    if (magic) GraphicsScanCache::storeMagic(path_, file_->identity(), *answer_);
    file_.reset();
    return *answer_;
  }

 private:
  std::string path_;
  std::optional<bool> answer_;
  std::optional<OutsideFile> file_;
};

bool isExecutableName(std::string_view name) {
  const std::string extension = lowerExtensionOfName(name);
  return extension == "exe" || extension == "dll";
}

// At most this many entries wait on their first page at once; past it, or past this
// many entries held in all, the entries held are taken in order.
constexpr std::size_t kMagicReadsAhead = 32;
constexpr std::size_t kHeldEntriesLimit = 4096;

}  // namespace

std::uint8_t asciiLower(std::uint8_t byte) { return byte >= 'A' && byte <= 'Z' ? byte + 0x20 : byte; }

const std::vector<GraphicsTarget>& graphicsTargets() {
  static const std::vector<GraphicsTarget>& targets = *new std::vector<GraphicsTarget>([] {
    std::vector<GraphicsTarget> out;
    for (const auto name : GraphicsModuleCatalog::windowsImportNames) {
      std::string needle(name);
      for (auto& c : needle) c = static_cast<char>(asciiLower(static_cast<std::uint8_t>(c)));
      out.push_back({std::string(name), needle});
    }
    return out;
  }());
  return targets;
}

namespace {

// Whether standardizedPath would give `text` back unchanged: no empty, "." or ".."
// component and no separator at the end. Most paths of a walk are, and the check
// costs far less than taking the path apart.
bool isStandardized(std::string_view text) {
  if (text.empty()) return false;
  if (text == "/") return true;
  if (text.back() == '/') return false;
  std::size_t start = text.front() == '/' ? 1 : 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find('/', start), text.size());
    const auto part = text.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string standardizedText(const std::string& text) {
  if (isStandardized(text)) return text;
  return standardizedPath(fs::path(text)).string();
}
std::string standardizedText(const fs::path& path) { return standardizedText(path.native()); }

// The last component of a standardised path.
std::string_view lastName(std::string_view standardized) {
  const auto slash = standardized.rfind('/');
  return slash == std::string_view::npos ? standardized : standardized.substr(slash + 1);
}

// relativePath for a root already standardised.
std::string relativePathFrom(const std::string& rootPath, const fs::path& file) {
  const std::string filePath = standardizedText(file);
  if (filePath.size() > rootPath.size() && filePath.starts_with(rootPath) && filePath[rootPath.size()] == '/')
    return filePath.substr(rootPath.size() + 1);
  return std::string(lastName(filePath));
}

}  // namespace

std::string relativePath(const fs::path& root, const fs::path& file) {
  return relativePathFrom(standardizedText(root), file);
}

int candidatePriority(const fs::path& file, const fs::path& root) { return candidatePriority(relativePath(root, file)); }

std::vector<fs::path> candidateFiles(const fs::path& installURL, const std::optional<EntryInspector>& inspectEveryEntry,
                                     const std::function<void()>& onEnumerationError) {
  std::vector<fs::path> collected;
  // The install folder is listed once, for the top-level pass and the walk: one that
  // cannot be listed gives nothing.
  auto top = GraphicsScanCache::listing(installURL);
  if (!top) {
    if (onEnumerationError) onEnumerationError();
    return {};
  }
  if (!top->complete && onEnumerationError) onEnumerationError();
  // The top-level pass keeps a game's main executables even in huge install trees.
  for (const auto& listed : top->entries) {
    if (listed.name.starts_with('.')) continue;
    const fs::path entry = installURL / listed.name;
    const std::string extension = lowerExtension(entry);
    if (extension != "exe" && extension != "dll") continue;
    if (collected.size() < kMaxCollectedCandidates && listed.type == DT_REG) collected.push_back(entry);
  }
  std::set<std::string> topLevel;
  for (const auto& file : collected) topLevel.insert(standardizedText(file));

  // Each entry is taken in the walk's order, as it would be one by one; the walk runs
  // ahead of the entries taken only while some wait on a read of their first page (and
  // holds what it met meanwhile, a folder it could not list among them), so those reads
  // overlap and no answer, report or stop moves.
  struct Held {
    std::string entry;
    std::size_t nameSize = 0;
    unsigned char type = 0;
    std::optional<VendorMagic> magic;
    bool enumerationError = false;
  };
  // `magic` is set for a regular file not named as an executable.
  const auto take = [&](const std::string& entry, std::string_view name, unsigned char type,
                        std::optional<VendorMagic>& magic) {
    if (!inspectEveryEntry && collected.size() >= kMaxCollectedCandidates) return false;
    // Only a regular file can start with a PE header (a link is never collected).
    const bool executable = !magic ? isExecutableName(name) : magic->answer();
    const bool component = inspectEveryEntry && inspectEveryEntry->isComponentName &&
                           inspectEveryEntry->isComponentName(name);
    if (!executable && !component) return true;
    // The listing's kind decides for an executable; the inspector gets the entry's
    // attributes as they are now.
    std::optional<EntryAttributes> attributes;
    if (component) attributes = entryAttributes(entry);
    if (component && inspectEveryEntry->inspect) inspectEveryEntry->inspect(entry, attributes);
    const bool regular = component ? attributes && attributes->isRegularFile == true : type == DT_REG;
    if (executable && regular && !topLevel.contains(standardizedText(entry)) &&
        collected.size() < kMaxCollectedCandidates)
      collected.push_back(entry);
    return true;
  };
  std::deque<Held> held;
  std::size_t reading = 0;
  bool stopped = false;
  const auto takeHeld = [&] {
    for (; !held.empty() && !stopped; held.pop_front()) {
      if (held.front().enumerationError) {
        if (onEnumerationError) onEnumerationError();
      } else {
        Held& next = held.front();
        if (!take(next.entry, std::string_view(next.entry).substr(next.entry.size() - next.nameSize), next.type,
                  next.magic))
          stopped = true;
      }
    }
    held.clear();
    reading = 0;
  };
  const std::function<void()> holdError = [&] { held.push_back({.enumerationError = true}); };
  walk(installURL, std::move(top), onEnumerationError ? holdError : std::function<void()>(),
       [&](const std::string& entry, std::string_view name, unsigned char type) {
         std::optional<VendorMagic> magic;
         if (type == DT_REG && !isExecutableName(name)) magic.emplace(entry);
         // Nothing held and nothing to wait on: taken at once.
         if (held.empty() && (!magic || !magic->reads())) {
           stopped = !take(entry, name, type, magic);
           return !stopped;
         }
         if (magic && magic->reads()) ++reading;
         held.push_back(Held{entry, name.size(), type, std::move(magic), false});
         if (reading == 0 || reading >= kMagicReadsAhead || held.size() >= kHeldEntriesLimit) takeHeld();
         return !stopped;
       });
  takeHeld();

  std::vector<std::pair<int, fs::path>> ranked;
  ranked.reserve(collected.size());
  const std::string rootPath = standardizedText(installURL);
  for (auto& file : collected) ranked.emplace_back(candidatePriority(relativePathFrom(rootPath, file)), std::move(file));
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return localizedCaseInsensitiveLess(a.second.string(), b.second.string());
  });
  std::vector<fs::path> out;
  for (auto& [priority, file] : ranked) {
    if (out.size() == kMaxAnalysedCandidates) break;
    out.push_back(std::move(file));
  }
  return out;
}

bool isRenderingCandidate(std::string_view relative) {
  const std::string p = lower(relative);
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= p.size();) {
    const auto end = std::min(p.find('/', start), p.size());
    if (end > start) parts.push_back(p.substr(start, end - start));
    start = end + 1;
  }
  if (parts.empty()) return false;
  static constexpr std::string_view excludedFolders[] = {"plugins", "plugin", "tools", "redist", "_commonredist",
                                                         "prerequisites", "support"};
  for (const auto& part : parts) {
    if (std::find(std::begin(excludedFolders), std::end(excludedFolders), part) != std::end(excludedFolders)) return false;
  }
  const std::string& last = parts.back();
  for (const char* word : {"launcher", "setup", "helper", "crash", "redist"}) {
    if (contains(last, word)) return false;
  }
  if (lowerExtension(fs::path(last)) == "exe") return true;
  const int priority = candidatePriority(relative);
  return priority >= 12 && priority <= 14;
}

bool isUnityPlayer(const fs::path& file) {
  const std::string name = lower(file.filename().string());
  if (name == "unityplayer.dll") return true;
  if (lowerExtension(file) != "exe") return false;
  return pathExists(file.parent_path() / (file.stem().string() + "_Data") / "Managed/UnityEngine.dll");
}

std::vector<std::string> d3d10DeviceFunctions(const PEImportedDLL& library) {
  static const std::map<std::string, std::vector<std::string>>& table = *new std::map<std::string, std::vector<std::string>>{
      {"d3d10.dll", {"D3D10CreateDevice", "D3D10CreateDeviceAndSwapChain"}},
      {"d3d10_1.dll", {"D3D10CreateDevice1", "D3D10CreateDeviceAndSwapChain1"}}};
  const auto row = table.find(Text::asciiLowercased(library.name));
  if (row == table.end()) return {};
  std::vector<std::string> out;
  for (const auto& function : library.functions) {
    if (std::find(row->second.begin(), row->second.end(), function) != row->second.end()) out.push_back(function);
  }
  return out;
}


namespace {

// `isUnity` tells whether the file is Unity's player and `namesD3D11` whether its bytes
// name d3d11.dll; each is asked only when the imports leave the question open.
std::optional<std::string> unityDynamicD3D11Evidence(const fs::path& file, const PEImportAnalysis& analysis,
                                                     const fs::path& root, const std::function<bool()>& isUnity,
                                                     const std::function<bool()>& namesD3D11) {
  if (analysis.isPE32Plus != false) return std::nullopt;
  bool importsOpenGL = false;
  for (const auto& import : analysis.imports) {
    const std::string name = lower(import.name);
    if (name == "opengl32.dll") importsOpenGL = true;
    const auto kind = apiKindInEvidenceText(name);
    if (kind == GraphicsAPIKind::d3d12 || kind == GraphicsAPIKind::d3d10Or11 || kind == GraphicsAPIKind::d3d9)
      return std::nullopt;
  }
  if (!importsOpenGL || !isUnity() || !namesD3D11()) return std::nullopt;
  return relativePath(root, file) + " dynamic load references d3d11.dll";
}

bool namesD3D11(const OutsideFile& file) { return file.contains({"d3d11.dll", "D3D11.dll", "D3D11.DLL"}); }

}  // namespace

std::optional<std::string> unityDynamicD3D11Evidence(const fs::path& file, const PEImportAnalysis& analysis,
                                                     const fs::path& root) {
  return unityDynamicD3D11Evidence(
      file, analysis, root, [&] { return isUnityPlayer(file); },
      [&] {
        const auto opened = OutsideFile::open(file);
        return opened && namesD3D11(*opened);
      });
}

bool isD3D10Only(const std::vector<PEImportAnalysis>& modules) {
  const auto isExe = [](const PEImportAnalysis& m) { return lowerExtension(m.fileURL) == "exe"; };
  if (std::none_of(modules.begin(), modules.end(), isExe)) return false;
  for (const auto& module : modules) {
    if (!module.isPE || !module.errors.empty()) return false;
    for (const auto& import : module.imports) {
      const std::string name = Text::asciiLowercased(import.name);
      if (isGraphicsTargetName(name) && !isD3D10Name(name)) return false;
    }
  }
  const auto hasDeviceImport = [](const PEImportAnalysis& m) {
    return std::any_of(m.imports.begin(), m.imports.end(), [](const PEImportedDLL& import) {
      return import.kind == PEImportKind::normal && !d3d10DeviceFunctions(import).empty();
    });
  };
  std::vector<const PEImportAnalysis*> deviceLibraries;
  for (const auto& module : modules) {
    if (lowerExtension(module.fileURL) == "dll" && hasDeviceImport(module)) deviceLibraries.push_back(&module);
  }
  for (const auto& module : modules) {
    if (!isExe(module) || hasDeviceImport(module)) continue;
    const bool viaLibrary = std::any_of(module.imports.begin(), module.imports.end(), [&](const PEImportedDLL& import) {
      if (import.kind != PEImportKind::normal) return false;
      const std::string name = lower(import.name);
      return std::any_of(deviceLibraries.begin(), deviceLibraries.end(), [&](const PEImportAnalysis* library) {
        return lower(library->fileURL.filename().string()) == name &&
               library->fileURL.parent_path() == module.fileURL.parent_path();
      });
    });
    if (!viaLibrary) return false;
  }
  return true;
}

bool dataContainsASCII(std::string_view needle, std::span<const std::uint8_t> data) {
  if (needle.empty()) return true;
  std::size_t m = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(needle.data());
  for (const std::uint8_t raw : data) {
    const std::uint8_t b = asciiLower(raw);
    if (b == bytes[m]) {
      if (++m == needle.size()) return true;
    } else {
      m = b == bytes[0] ? 1 : 0;
    }
  }
  return false;
}

namespace {

// Imported functions are asked about only for Direct3D 10's libraries.
bool isAskedFunctionLibrary(std::string_view library) {
  const std::string name = Text::asciiLowercased(library);
  return name == "d3d10.dll" || name == "d3d10_1.dll";
}

std::shared_ptr<GraphicsScanCache::ModuleFacts> readFacts(const fs::path& path, const OutsideFile& file) {
  auto facts = std::make_shared<GraphicsScanCache::ModuleFacts>();
  facts->identity = file.identity();
  auto reading = PEImportAnalyzer::readModule(Bytes(file), path, isAskedFunctionLibrary);
  facts->burnInstaller = reading.burnInstaller;
  facts->analysis = std::move(reading.analysis);
  facts->machine = facts->analysis.machine;
  return facts;
}

// The candidate files of one scan. A file unchanged since a scan before answers from
// what that scan kept, unopened; any other is opened once, and every question about it
// reads it through that descriptor and block cache.
struct ScannedModule {
  fs::path path;
  std::optional<OutsideFile> file;
  // Null when the file cannot be opened.
  std::shared_ptr<const GraphicsScanCache::ModuleFacts> facts;

  // The open file the facts were read from; null when it cannot be opened. A file
  // opened only now whose identity moved is read again whole.
  const OutsideFile* opened() {
    if (!file) {
      file = OutsideFile::open(path);
      if (!file) return nullptr;
      if (!facts || file->identity() != facts->identity) {
        facts = readFacts(path, *file);
        GraphicsScanCache::storeModule(path.native(), facts);
      }
    }
    return &*file;
  }

  // Keeps a lazily answered fact beside the others.
  template <class Set>
  void keep(Set&& set) {
    auto copy = std::make_shared<GraphicsScanCache::ModuleFacts>(*facts);
    set(*copy);
    facts = copy;
    GraphicsScanCache::storeModule(path.native(), facts);
  }

  bool namesD3D11() {
    if (facts && facts->namesD3D11) return *facts->namesD3D11;
    const OutsideFile* source = opened();
    if (!source) return false;
    const auto found = source->find({"d3d11.dll", "D3D11.dll", "D3D11.DLL"});
    // A read error is no answer to keep.
    if (!found) return false;
    keep([&](GraphicsScanCache::ModuleFacts& f) { f.namesD3D11 = *found; });
    return *found;
  }

  // The graphics targets named in the head; absent when the file is empty or its head
  // cannot be read.
  std::optional<std::vector<std::size_t>> fallbackTargets() {
    if (!facts || facts->identity.size == 0) return std::nullopt;
    if (facts->fallbackTargets) return facts->fallbackTargets;
    const OutsideFile* source = opened();
    if (!source || source->size() == 0) return std::nullopt;
    // Only the head: a large executable's names of imported libraries sit near its start.
    const auto head = source->head(kByteFallbackLimit);
    if (!head || head->empty()) return std::nullopt;
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(head->data()), head->size());
    const auto& targets = graphicsTargets();
    std::vector<std::size_t> found;
    for (std::size_t index = 0; index < targets.size(); ++index) {
      if (targets[index].needle.size() <= data.size() && dataContainsASCII(targets[index].needle, data))
        found.push_back(index);
    }
    keep([&](GraphicsScanCache::ModuleFacts& f) { f.fallbackTargets = found; });
    return found;
  }
};

class ScannedModules {
 public:
  // The head of every file to be read is asked for before any is read: a scan of files
  // not in the cache waits on their reads together, not one after the other. The head
  // is the reader's first block, which holds the headers every question starts from;
  // each page asked for more costs a page of memory to fill whether it is read or not.
  static constexpr std::uint64_t kPrefetchedHead = 16 * 1024;
  explicit ScannedModules(const std::vector<fs::path>& files) {
    modules_.resize(files.size());
    for (std::size_t index = 0; index < files.size(); ++index) {
      ScannedModule& module = modules_[index];
      module.path = files[index];
      // A file never read before is opened at once; one read before costs a stat.
      if (auto known = GraphicsScanCache::module(module.path.native())) {
        if (GraphicsScanCache::regularFileIdentity(module.path) == known->identity) {
          module.facts = std::move(known);
          continue;
        }
      }
      module.file = OutsideFile::open(module.path);
      if (module.file) module.file->prefetch(kPrefetchedHead);
    }
    for (auto& module : modules_) {
      if (module.facts || !module.file) continue;
      module.facts = readFacts(module.path, *module.file);
      GraphicsScanCache::storeModule(module.path.native(), module.facts);
    }
  }
  std::vector<ScannedModule>& modules() { return modules_; }

 private:
  std::vector<ScannedModule> modules_;
};

bool isUnityPlayer(const fs::path& file, ScanFolders& folders) {
  const std::string name = lower(file.filename().string());
  if (name == "unityplayer.dll") return true;
  if (lowerExtension(file) != "exe") return false;
  return folders.exists(file.parent_path(), {file.stem().string() + "_Data", "Managed", "UnityEngine.dll"});
}

EvidenceResult importedGraphicsEvidence(const std::vector<ScannedModule*>& modules, const fs::path& root,
                                        ScanFolders& folders, CaseInsensitiveLookup& names) {
  const auto& targets = graphicsTargets();
  std::vector<std::string> evidence;
  std::vector<PEImportAnalysis> renderingModules;
  EvidenceResult result;
  for (ScannedModule* module : modules) {
    const auto& file = module->path;
    // Held here: a lazily answered question below may replace the module's facts.
    const auto facts = module->facts;
    PEImportAnalysis unread;
    if (!facts) unread = PEImportAnalyzer::analyze(file);
    const PEImportAnalysis& analysis = facts ? facts->analysis : unread;
    const std::string path = relativePath(root, file);
    if (isRenderingCandidate(path)) renderingModules.push_back(analysis);
    if (!analysis.isPE) continue;
    ++result.peParsedFileCount;
    if (facts) {
      if (auto line = unityDynamicD3D11Evidence(
              file, analysis, root, [&] { return isUnityPlayer(file, folders); },
              [&] { return module->namesD3D11(); }))
        evidence.push_back(std::move(*line));
    }
    if (lowerExtension(file) == "exe" && folders.existsIgnoringCase(file.parent_path(), {"12on7", "d3d12.dll"}, names))
      evidence.push_back(path + " ships D3D12on7 (12on7/d3d12.dll)");
    for (const auto& import : analysis.imports) {
      const std::string name = lower(import.name);
      const auto target = std::find_if(targets.begin(), targets.end(), [&](const auto& t) { return t.target == name; });
      if (target == targets.end()) continue;
      const std::string line = path + " " + std::string(evidenceLabel(import.kind)) + " references " + target->target;
      evidence.push_back(line);
      for (const auto& function : d3d10DeviceFunctions(import)) evidence.push_back(line + " [" + function + "]");
    }
  }
  const auto distinctSorted = [](std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
  };
  if (!evidence.empty()) {
    result.evidence = distinctSorted(std::move(evidence));
    result.isD3D10Only = apiKind(result.evidence) == GraphicsAPIKind::d3d10Or11 &&
                         modules.size() < kMaxAnalysedCandidates && isD3D10Only(renderingModules);
    return result;
  }
  for (ScannedModule* module : modules) {
    const auto found = module->fallbackTargets();
    if (!found) continue;
    ++result.fallbackScannedFileCount;
    const std::string path = relativePath(root, module->path);
    for (const std::size_t index : *found)
      evidence.push_back(path + " binary fallback references " + targets[index].target);
  }
  result.evidence = distinctSorted(std::move(evidence));
  result.isD3D10Only = false;
  return result;
}

}  // namespace

EvidenceResult importedGraphicsEvidence(const std::vector<fs::path>& files, const fs::path& root) {
  ScannedModules scanned(files);
  std::vector<ScannedModule*> modules;
  for (auto& module : scanned.modules()) modules.push_back(&module);
  ScanFolders folders;
  CaseInsensitiveLookup names;
  return importedGraphicsEvidence(modules, root, folders, names);
}


namespace {

// `scanned` is aligned with the files, null where a file was not read by the scan.
std::optional<webview2::WebView2HostEvidence> detectWebView2Host(const std::vector<fs::path>& files,
                                                                 const std::vector<ScannedModule*>& scanned,
                                                                 const fs::path& installURL, ScanFolders& scan) {
  using Marker = webview2::WebView2HostEvidence::Marker;
  // Only `.exe` files host; each keeps what the scan read of it, if anything.
  struct Executable {
    fs::path path;
    fs::path folder;
    const ScannedModule* source;
  };
  std::vector<Executable> executables;
  for (std::size_t index = 0; index < files.size(); ++index) {
    if (lowerExtension(files[index]) != "exe") continue;
    executables.push_back({files[index], standardizedText(files[index].parent_path()),
                           index < scanned.size() ? scanned[index] : nullptr});
  }
  if (executables.empty()) return std::nullopt;

  // The extension manager outranks the loader; then the shorter folder path, then the
  // smaller one, so the folder set's order never decides.
  struct Candidate {
    Marker marker;
    std::string folder;
  };
  std::optional<Candidate> best;
  std::set<std::string> folders;
  for (const auto& executable : executables) folders.insert(executable.folder.string());
  const auto rank = [](Marker marker) { return marker == Marker::extensionManager ? 0 : 1; };
  for (const auto& folder : folders) {
    std::optional<Marker> marker;
    if (scan.exists(folder, {"WV2ExtManager.dll"})) marker = Marker::extensionManager;
    else if (scan.exists(folder, {"WebView2Loader.dll"})) marker = Marker::loader;
    if (!marker) continue;
    const Candidate candidate{*marker, folder};
    const auto key = [&](const Candidate& c) { return std::tuple(rank(c.marker), c.folder.size(), c.folder); };
    if (!best || key(candidate) < key(*best)) best = candidate;
  }

  const Executable* host = &executables.front();
  if (best) {
    for (const auto& executable : executables) {
      if (executable.folder.string() == best->folder) {
        host = &executable;
        break;
      }
    }
  }
  webview2::WebView2HostEvidence evidence;
  if (best) evidence.marker = best->marker;
  const auto settings = scan.exists(host->folder, {"package.json"})
                            ? webview2::packageSettings(host->folder / "package.json")
                            : std::map<std::string, std::string>{};
  if (auto it = settings.find("distribution-mode"); it != settings.end()) evidence.distributionMode = it->second;
  if (auto it = settings.find("hosting-mode"); it != settings.end()) evidence.hostingMode = it->second;
  evidence.hostExecutable = relativePath(installURL, host->path);
  const auto machine =
      host->source && host->source->facts ? host->source->facts->machine : PEImportAnalyzer::machine(host->path);
  evidence.hostIsX64 = machine == PEImportAnalyzer::kMachineAMD64;
  return evidence;
}

}  // namespace

std::optional<webview2::WebView2HostEvidence> detectWebView2Host(const std::vector<fs::path>& executables,
                                                                 const fs::path& installURL) {
  ScanFolders folders;
  return detectWebView2Host(executables, {}, installURL, folders);
}

GraphicsBackendAnalysis analysis(const std::vector<fs::path>& files, const fs::path& installURL, Date now) {
  ScannedModules scanned(files);
  std::vector<ScannedModule*> kept;
  for (auto& module : scanned.modules()) {
    const bool burn = module.facts ? module.facts->burnInstaller : PEImportAnalyzer::isBurnInstaller(module.path);
    if (!burn) kept.push_back(&module);
  }
  std::vector<fs::path> executables;
  std::vector<ScannedModule*> executableSources;
  for (ScannedModule* module : kept) {
    if (lowerExtension(module->path) != "dll") {
      executables.push_back(module->path);
      executableSources.push_back(module);
    }
  }
  GraphicsBackendAnalysis result;
  for (const auto& executable : executables) {
    result.executableNames.push_back(executable.filename().string());
    result.executableRelativePaths.push_back(relativePath(installURL, executable));
  }
  std::sort(result.executableNames.begin(), result.executableNames.end());
  std::sort(result.executableRelativePaths.begin(), result.executableRelativePaths.end());
  ScanFolders folders;
  CaseInsensitiveLookup names;
  EvidenceResult evidence = importedGraphicsEvidence(kept, installURL, folders, names);
  result.api = apiKind(evidence.evidence);
  result.evidence = evidence.evidence.empty() ? std::vector<std::string>{std::string(kNoGraphicsEvidence)}
                                              : std::move(evidence.evidence);
  result.scannedFileCount = static_cast<std::int64_t>(files.size());
  result.scannedAt = now;
  result.peParsedFileCount = evidence.peParsedFileCount;
  result.fallbackScannedFileCount = evidence.fallbackScannedFileCount;
  result.isD3D10Only = evidence.isD3D10Only;
  result.webView2Host = detectWebView2Host(executables, executableSources, installURL, folders);
  return result;
}

bool d3d9ImporterNamesD3D11(const GraphicsBackendAnalysis& analysis, const fs::path& root) {
  if (analysis.api != GraphicsAPIKind::d3d9) return false;
  for (const auto& line : analysis.evidence) {
    if (!contains(line, " PE import references d3d9.dll")) continue;
    const auto path = evidencePath(line);
    if (!path) continue;
    const auto file = OutsideFile::open(root / *path);
    if (!file) continue;
    if (file->contains({"d3d11.dll", "D3D11.dll", "D3D11.DLL"}) && file->contains({"dxgi.dll", "DXGI.dll", "DXGI.DLL"}))
      return true;
  }
  return false;
}

}  // namespace kelmar::library::SteamGameGraphicsAnalyzer
