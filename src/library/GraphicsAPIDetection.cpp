// Graphics API detection: import tables of a game's executables and libraries, marker
// files beside them and, when no file yields import evidence, a bounded byte search.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "base/FileDescriptor.h"
#include "base/Text.h"
#include "library/GraphicsModuleCatalog.h"
#include "library/BottlePaths.h"
#include "base/OutsideFile.h"
#include "library/SteamGameGraphicsAnalyzer.h"

namespace kelmar::library::SteamGameGraphicsAnalyzer {
namespace fs = std::filesystem;

namespace {

std::string lower(std::string_view text) { return Text::lowercased(text); }

std::string lowerExtension(const fs::path& file) {
  std::string extension = file.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  return Text::asciiLowercased(extension);
}

std::string lastComponent(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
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

// One folder entry as its listing gives it: the name and the kind of file (DT_*).
struct FolderEntry {
  std::string name;
  unsigned char type = DT_UNKNOWN;
};

// The entries of a folder but "." and "..", each with its kind, from one open of the
// folder; a file system that does not tell kinds in its listings gets an lstat of the
// entry. False when the folder cannot be opened; `complete` false when its listing
// broke off (what was read before is kept).
bool listFolder(const fs::path& folder, std::vector<FolderEntry>& entries, bool& complete) {
  entries.clear();
  complete = true;
  const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return false;
  alignas(dirent64) char buffer[16384];
  for (;;) {
    const ssize_t got = ::getdents64(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      complete = got == 0;
      return true;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat status {};
        if (::fstatat(fd.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
          type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : S_ISLNK(status.st_mode) ? DT_LNK : DT_UNKNOWN;
        }
      }
      entries.push_back({std::string(name), type});
    }
  }
}

// Depth-first, entries before their contents, hidden entries and their contents left
// out, links not followed. `top` is the root's listing, read by the caller. A folder
// that cannot be listed is reported and skipped; each folder is opened once.
template <class Visit>
void walk(const fs::path& root, std::vector<FolderEntry> top, const std::function<void()>& onError, Visit&& visit) {
  struct Level {
    fs::path folder;
    std::vector<FolderEntry> entries;
    std::size_t next = 0;
  };
  std::vector<Level> stack;
  stack.push_back({root, std::move(top), 0});
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      stack.pop_back();
      continue;
    }
    const FolderEntry& listed = level.entries[level.next++];
    if (listed.name.starts_with('.')) continue;
    const unsigned char type = listed.type;
    fs::path entry = level.folder / listed.name;
    if (!visit(entry, type)) return;
    if (type != DT_DIR) continue;
    Level child{std::move(entry), {}, 0};
    bool complete = true;
    if (!listFolder(child.folder, child.entries, complete)) {
      if (onError) onError();
      continue;
    }
    if (!complete && onError) onError();
    stack.push_back(std::move(child));
  }
}

}  // namespace

std::uint8_t asciiLower(std::uint8_t byte) { return byte >= 'A' && byte <= 'Z' ? byte + 0x20 : byte; }

const std::vector<GraphicsTarget>& graphicsTargets() {
  static const std::vector<GraphicsTarget> targets = [] {
    std::vector<GraphicsTarget> out;
    for (const auto name : GraphicsModuleCatalog::windowsImportNames) {
      std::string needle(name);
      for (auto& c : needle) c = static_cast<char>(asciiLower(static_cast<std::uint8_t>(c)));
      out.push_back({std::string(name), needle});
    }
    return out;
  }();
  return targets;
}

std::string relativePath(const fs::path& root, const fs::path& file) {
  const std::string rootPath = standardizedPath(root).string();
  const std::string filePath = standardizedPath(file).string();
  if (filePath.starts_with(rootPath + "/")) return filePath.substr(rootPath.size() + 1);
  return standardizedPath(file).filename().string();
}

bool isCrashReporter(std::string_view name) {
  if (contains(name, "bugrepor") || name.starts_with("crs-")) return true;
  if (!contains(name, "crash")) return false;
  return std::any_of(std::begin({"report", "handler", "pad", "sender", "upload"}),
                     std::end({"report", "handler", "pad", "sender", "upload"}),
                     [&](const char* part) { return contains(name, part); });
}

int candidatePriority(std::string_view relative) {
  const std::string p = lower(relative);
  const std::string n = lastComponent(p);
  const bool nested = contains(p, "/");
  if (lowerExtension(fs::path(n)) == "exe") {
    if (isCrashReporter(n)) return 90;
    if (contains(n, "launcher") || contains(n, "redist") || contains(n, "setup")) return nested ? 28 : 18;
    return nested ? 10 : 0;
  }
  if (n == "unityplayer.dll" || n == "gameassembly.dll") return 12;
  if (contains(n, "unreal") || n.starts_with("ue4") || n.starts_with("ue5")) return 14;
  if (contains(p, "/engine/binaries/") || contains(p, "/binaries/win64/")) return 16;
  if (contains(p, "/plugins/") || contains(p, "/plugin/")) return 22;
  return nested ? 80 : 40;
}

int candidatePriority(const fs::path& file, const fs::path& root) { return candidatePriority(relativePath(root, file)); }

bool isVendorNamedExecutable(const fs::path& file) {
  const std::string path = lower(file.string());
  if (!contains(path, "/plugins/") && !contains(path, "/binaries/")) return false;
  const auto opened = OutsideFile::open(file);
  if (!opened) return false;
  const auto magic = opened->head(2);
  return magic && *magic == "MZ";
}

std::vector<fs::path> candidateFiles(const fs::path& installURL, const std::optional<EntryInspector>& inspectEveryEntry,
                                     const std::function<void()>& onEnumerationError) {
  std::vector<fs::path> collected;
  // The install folder is listed once, for the top-level pass and the walk: one that
  // cannot be listed gives nothing.
  std::vector<FolderEntry> top;
  bool complete = true;
  if (!listFolder(installURL, top, complete)) {
    if (onEnumerationError) onEnumerationError();
    return {};
  }
  if (!complete && onEnumerationError) onEnumerationError();
  // The top-level pass keeps a game's main executables even in huge install trees.
  for (const auto& listed : top) {
    if (listed.name.starts_with('.')) continue;
    const fs::path entry = installURL / listed.name;
    const std::string extension = lowerExtension(entry);
    if (extension != "exe" && extension != "dll") continue;
    if (collected.size() < kMaxCollectedCandidates && listed.type == DT_REG) collected.push_back(entry);
  }
  std::set<std::string> topLevel;
  for (const auto& file : collected) topLevel.insert(standardizedPath(file).string());

  walk(installURL, std::move(top), onEnumerationError, [&](const fs::path& entry, unsigned char type) {
    if (!inspectEveryEntry && collected.size() >= kMaxCollectedCandidates) return false;
    const std::string extension = lowerExtension(entry);
    // Only a regular file can start with a PE header (a link is never collected).
    const bool executable =
        extension == "exe" || extension == "dll" || (type == DT_REG && isVendorNamedExecutable(entry));
    const bool component = inspectEveryEntry && inspectEveryEntry->isComponentName &&
                           inspectEveryEntry->isComponentName(entry.filename().string());
    if (!executable && !component) return true;
    // The listing's kind decides for an executable; the inspector gets the entry's
    // attributes as they are now.
    std::optional<EntryAttributes> attributes;
    if (component) attributes = entryAttributes(entry);
    if (component && inspectEveryEntry->inspect) inspectEveryEntry->inspect(entry, attributes);
    const bool regular = component ? attributes && attributes->isRegularFile == true : type == DT_REG;
    if (executable && regular && !topLevel.contains(standardizedPath(entry).string()) &&
        collected.size() < kMaxCollectedCandidates)
      collected.push_back(entry);
    return true;
  });

  std::vector<std::pair<int, fs::path>> ranked;
  ranked.reserve(collected.size());
  for (auto& file : collected) ranked.emplace_back(candidatePriority(file, installURL), std::move(file));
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
  static const std::map<std::string, std::vector<std::string>> table = {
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

GraphicsAPIKind apiKindInEvidenceText(std::string_view text) {
  if (contains(text, "d3d12.dll")) return GraphicsAPIKind::d3d12;
  if (contains(text, "d3d11.dll") || contains(text, "d3d10core.dll") || contains(text, "d3d10_1.dll") ||
      contains(text, "d3d10.dll"))
    return GraphicsAPIKind::d3d10Or11;
  if (contains(text, "d3d8.dll") || contains(text, "d3d9.dll")) return GraphicsAPIKind::d3d9;
  if (contains(text, "vulkan-1.dll")) return GraphicsAPIKind::vulkan;
  if (contains(text, "opengl32.dll")) return GraphicsAPIKind::openGL;
  return GraphicsAPIKind::unknown;
}

namespace {

std::optional<std::string> unityDynamicD3D11Evidence(const fs::path& file, const OutsideFile* opened,
                                                     const PEImportAnalysis& analysis, const fs::path& root) {
  if (!isUnityPlayer(file)) return std::nullopt;
  if (analysis.isPE32Plus != false) return std::nullopt;
  bool importsOpenGL = false;
  for (const auto& import : analysis.imports) {
    const std::string name = lower(import.name);
    if (name == "opengl32.dll") importsOpenGL = true;
    const auto kind = apiKindInEvidenceText(name);
    if (kind == GraphicsAPIKind::d3d12 || kind == GraphicsAPIKind::d3d10Or11 || kind == GraphicsAPIKind::d3d9)
      return std::nullopt;
  }
  if (!importsOpenGL) return std::nullopt;
  std::optional<OutsideFile> reopened;
  if (!opened) {
    reopened = OutsideFile::open(file);
    if (!reopened) return std::nullopt;
    opened = &*reopened;
  }
  if (!opened->contains({"d3d11.dll", "D3D11.dll", "D3D11.DLL"})) return std::nullopt;
  return relativePath(root, file) + " dynamic load references d3d11.dll";
}

}  // namespace

std::optional<std::string> unityDynamicD3D11Evidence(const fs::path& file, const PEImportAnalysis& analysis,
                                                     const fs::path& root) {
  return unityDynamicD3D11Evidence(file, nullptr, analysis, root);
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

// The candidate files of one scan, each opened once: every question about a file reads
// it through the same descriptor and block cache. `sources` is aligned with the files,
// null where a file could not be opened.
struct OpenedFiles {
  // The head of every file is asked for before any is read: a scan of files not in
  // the cache waits on their reads together, not one after the other.
  static constexpr std::uint64_t kPrefetchedHead = 64 * 1024;
  explicit OpenedFiles(const std::vector<fs::path>& files) {
    opened.reserve(files.size());
    for (const auto& file : files) opened.push_back(OutsideFile::open(file));
    for (const auto& file : opened) {
      if (file) file->prefetch(kPrefetchedHead);
      sources.push_back(file ? &*file : nullptr);
    }
  }
  std::vector<std::optional<OutsideFile>> opened;
  std::vector<const OutsideFile*> sources;
};

PEImportAnalysis analyzeOpened(const fs::path& file, const OutsideFile* opened) {
  if (!opened) return PEImportAnalyzer::analyze(file);
  return PEImportAnalyzer::analyze(Bytes(*opened), file);
}

EvidenceResult importedGraphicsEvidence(const std::vector<fs::path>& files,
                                        const std::vector<const OutsideFile*>& sources, const fs::path& root,
                                        CaseInsensitiveLookup& names) {
  const auto& targets = graphicsTargets();
  std::vector<std::string> evidence;
  std::vector<PEImportAnalysis> renderingModules;
  EvidenceResult result;
  for (std::size_t index = 0; index < files.size(); ++index) {
    const auto& file = files[index];
    const OutsideFile* source = index < sources.size() ? sources[index] : nullptr;
    PEImportAnalysis analysis = analyzeOpened(file, source);
    const std::string path = relativePath(root, file);
    if (isRenderingCandidate(path)) renderingModules.push_back(analysis);
    if (!analysis.isPE) continue;
    ++result.peParsedFileCount;
    if (source) {
      if (auto line = unityDynamicD3D11Evidence(file, source, analysis, root)) evidence.push_back(std::move(*line));
    }
    if (lowerExtension(file) == "exe" && names.existing(file.parent_path(), "12on7/d3d12.dll"))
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
                         files.size() < kMaxAnalysedCandidates && isD3D10Only(renderingModules);
    return result;
  }
  for (std::size_t index = 0; index < files.size(); ++index) {
    const auto& file = files[index];
    const OutsideFile* source = index < sources.size() ? sources[index] : nullptr;
    if (!source || source->size() == 0) continue;
    // Only the head: a large executable's names of imported libraries sit near its start.
    const auto head = source->head(kByteFallbackLimit);
    if (!head || head->empty()) continue;
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(head->data()), head->size());
    ++result.fallbackScannedFileCount;
    const std::string path = relativePath(root, file);
    for (const auto& target : targets) {
      if (target.needle.size() <= data.size() && dataContainsASCII(target.needle, data))
        evidence.push_back(path + " binary fallback references " + target.target);
    }
  }
  result.evidence = distinctSorted(std::move(evidence));
  result.isD3D10Only = false;
  return result;
}

}  // namespace

EvidenceResult importedGraphicsEvidence(const std::vector<fs::path>& files, const fs::path& root) {
  const OpenedFiles opened(files);
  CaseInsensitiveLookup names;
  return importedGraphicsEvidence(files, opened.sources, root, names);
}

std::optional<std::string> evidencePath(std::string_view line) {
  for (const auto separator : evidenceSeparators) {
    if (const auto at = line.find(separator); at != std::string_view::npos) return std::string(line.substr(0, at));
  }
  return std::nullopt;
}

GraphicsAPIKind apiKindPreferringStaticImports(const std::vector<std::string>& lines) {
  std::string statics;
  std::string all;
  for (const auto& line : lines) {
    const std::string lowered = lower(line);
    if (!all.empty()) all += '\n';
    all += lowered;
    if (contains(lowered, "delay import")) continue;
    if (!statics.empty()) statics += '\n';
    statics += lowered;
  }
  const auto kind = apiKindInEvidenceText(statics);
  return kind != GraphicsAPIKind::unknown ? kind : apiKindInEvidenceText(all);
}

GraphicsAPIKind apiKind(const std::vector<std::string>& evidence) {
  std::set<std::string> delayLoaders;
  for (const auto& line : evidence) {
    if (contains(line, " PE delay import references d3d11.dll") || contains(line, " PE delay import references d3d12.dll")) {
      if (auto path = evidencePath(line)) delayLoaders.insert(std::move(*path));
    }
  }
  std::map<int, std::vector<std::string>> groups;
  for (const auto& line : evidence) {
    const auto path = evidencePath(line);
    // A library that delay-loads Direct3D keeps OpenGL only as a fallback, except Unity's player.
    if (path && line.ends_with(" PE import references opengl32.dll") && delayLoaders.contains(*path) &&
        lower(lastComponent(*path)) != "unityplayer.dll")
      continue;
    groups[path ? candidatePriority(*path) : std::numeric_limits<int>::max()].push_back(line);
  }
  for (const auto& [priority, lines] : groups) {
    const auto kind = apiKindPreferringStaticImports(lines);
    if (kind == GraphicsAPIKind::openGL && std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
          const auto path = evidencePath(line);
          return path && lower(lastComponent(*path)) == "unityplayer.dll";
        }))
      return GraphicsAPIKind::unknown;
    if (kind != GraphicsAPIKind::unknown) return kind;
  }
  return GraphicsAPIKind::unknown;
}

namespace {

std::optional<webview2::WebView2HostEvidence> detectWebView2Host(const std::vector<fs::path>& files,
                                                                 const std::vector<const OutsideFile*>& opened,
                                                                 const fs::path& installURL) {
  using Marker = webview2::WebView2HostEvidence::Marker;
  // Only `.exe` files host; each keeps its already opened bytes, if any.
  struct Executable {
    fs::path path;
    fs::path folder;
    const OutsideFile* source;
  };
  std::vector<Executable> executables;
  for (std::size_t index = 0; index < files.size(); ++index) {
    if (lowerExtension(files[index]) != "exe") continue;
    executables.push_back({files[index], standardizedPath(files[index].parent_path()),
                           index < opened.size() ? opened[index] : nullptr});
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
    if (pathExists(fs::path(folder) / "WV2ExtManager.dll")) marker = Marker::extensionManager;
    else if (pathExists(fs::path(folder) / "WebView2Loader.dll")) marker = Marker::loader;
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
  const auto settings = webview2::packageSettings(host->folder / "package.json");
  if (auto it = settings.find("distribution-mode"); it != settings.end()) evidence.distributionMode = it->second;
  if (auto it = settings.find("hosting-mode"); it != settings.end()) evidence.hostingMode = it->second;
  evidence.hostExecutable = relativePath(installURL, host->path);
  const auto machine = host->source ? PEImportAnalyzer::machine(Bytes(*host->source)) : PEImportAnalyzer::machine(host->path);
  evidence.hostIsX64 = machine == PEImportAnalyzer::kMachineAMD64;
  return evidence;
}

}  // namespace

std::optional<webview2::WebView2HostEvidence> detectWebView2Host(const std::vector<fs::path>& executables,
                                                                 const fs::path& installURL) {
  return detectWebView2Host(executables, {}, installURL);
}

GraphicsBackendAnalysis analysis(const std::vector<fs::path>& files, const fs::path& installURL, Date now) {
  const OpenedFiles opened(files);
  std::vector<fs::path> kept;
  std::vector<const OutsideFile*> keptSources;
  for (std::size_t index = 0; index < files.size(); ++index) {
    const OutsideFile* source = opened.sources[index];
    if (source ? PEImportAnalyzer::isBurnInstaller(Bytes(*source)) : PEImportAnalyzer::isBurnInstaller(files[index]))
      continue;
    kept.push_back(files[index]);
    keptSources.push_back(source);
  }
  std::vector<fs::path> executables;
  std::vector<const OutsideFile*> executableSources;
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (lowerExtension(kept[k]) != "dll") {
      executables.push_back(kept[k]);
      executableSources.push_back(keptSources[k]);
    }
  }
  GraphicsBackendAnalysis result;
  for (const auto& executable : executables) {
    result.executableNames.push_back(executable.filename().string());
    result.executableRelativePaths.push_back(relativePath(installURL, executable));
  }
  std::sort(result.executableNames.begin(), result.executableNames.end());
  std::sort(result.executableRelativePaths.begin(), result.executableRelativePaths.end());
  CaseInsensitiveLookup names;
  EvidenceResult evidence = importedGraphicsEvidence(kept, keptSources, installURL, names);
  result.api = apiKind(evidence.evidence);
  result.evidence = evidence.evidence.empty() ? std::vector<std::string>{std::string(kNoGraphicsEvidence)}
                                              : std::move(evidence.evidence);
  result.scannedFileCount = static_cast<std::int64_t>(files.size());
  result.scannedAt = now;
  result.peParsedFileCount = evidence.peParsedFileCount;
  result.fallbackScannedFileCount = evidence.fallbackScannedFileCount;
  result.isD3D10Only = evidence.isD3D10Only;
  result.webView2Host = detectWebView2Host(executables, executableSources, installURL);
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
