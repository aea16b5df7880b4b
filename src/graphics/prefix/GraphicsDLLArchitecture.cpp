#include "graphics/prefix/GraphicsDLLArchitecture.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "graphics/prefix/WineBuiltinDLLRestorer.h"
#include "base/OutsideFile.h"
#include "library/PEImportAnalyzer.h"

namespace fs = std::filesystem;

namespace kelmar::graphics::prefix::GraphicsDLLArchitecture {
namespace {

namespace pe = library::PEImportAnalyzer;

constexpr std::uint16_t kConsoleSubsystem = 3;

constexpr std::array<std::string_view, 10> kGraphicsImports = {
    "d3d12.dll", "d3d11.dll", "d3d10core.dll", "d3d10_1.dll", "d3d10.dll",
    "d3d8.dll",  "d3d9.dll",  "vulkan-1.dll",  "opengl32.dll", "dxgi.dll",
};

std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

// Symbolic links resolved, "." and ".." removed; a path that cannot be resolved keeps
// its lexical form.
fs::path resolvedSlowly(const fs::path& path) {
  std::error_code ec;
  fs::path result = fs::weakly_canonical(path, ec);
  if (ec) result = path.lexically_normal();
  return result;
}

bool helperFromBytes(library::Bytes data, const pe::PEHeader& header) {
  if (header.subsystem != kConsoleSubsystem) return false;
  const auto analysis = pe::analyze(data);
  if (!analysis.isPE || !analysis.errors.empty()) return false;
  for (const auto& dll : analysis.imports) {
    const std::string name = lowercased(dll.name);
    if (std::find(kGraphicsImports.begin(), kGraphicsImports.end(), name) != kGraphicsImports.end()) return false;
  }
  return true;
}

// What one call needs to know of one executable, read from one opening of it.
struct Executable {
  std::uint16_t machine = 0;
  std::optional<std::uint16_t> runsAs;  // the machine it runs as on an x86-64 host
  bool managed = false;                 // a CLR directory with address and size
  bool helper = false;                  // isNonRenderingHelper
};

// By path text: every path here is in normal form, where equal texts and equal paths agree.
using Executables = std::map<std::string, Executable>;

}  // namespace

// One executable as read: absent when it cannot be read, is no PE image or has another
// machine than i386 or x86-64.
struct FileCache::Entries {
  struct Read {
    bool burnBundle = false;
    Executable facts;
  };
  std::unordered_map<std::string, std::optional<Read>> executables;
  std::unordered_map<std::string, std::optional<std::uint16_t>> machines;  // runtime files
  // Each question of a pass reads the same executables of a plan: the answer by
  // install root and executable list.
  std::unordered_map<std::string, std::optional<Executables>> plans;
  // Whether the runtime holds what a game needs, by runtime, kind and machines.
  std::unordered_map<std::string, bool> runtimes;
  // Absolute, normal path prefixes already looked at: a plain (not symbolic link)
  // existing entry, a missing one, or anything else.
  enum class Entry : std::uint8_t { plain, missing, other };
  std::unordered_map<std::string, Entry> prefixes;
};

FileCache::FileCache() : entries_(std::make_unique<Entries>()) {}
FileCache::~FileCache() = default;

namespace {

// The same answer as resolvedSlowly. A normal absolute path none of whose existing
// leading parts is a symbolic link is its own resolution, whether or not it exists in
// full; only the leading parts need a look, and the games of one pass share most of
// them, so each is looked at once per cache. Anything else takes the slow path.
fs::path resolved(const fs::path& path, FileCache& cache) {
  const std::string& text = path.native();
  if (text.size() < 2 || text.front() != '/' || text.back() == '/' || text.find("//") != std::string::npos ||
      text.find("/./") != std::string::npos || text.find("/../") != std::string::npos || text.ends_with("/.") ||
      text.ends_with("/..")) {
    return resolvedSlowly(path);
  }
  using Entry = FileCache::Entries::Entry;
  auto& prefixes = cache.entries().prefixes;
  std::size_t end = 0;
  while (end != std::string::npos) {
    end = text.find('/', end + 1);
    const std::string prefix = text.substr(0, end);
    auto it = prefixes.find(prefix);
    if (it == prefixes.end()) {
      struct stat status {};
      Entry entry = Entry::plain;
      if (::lstat(prefix.c_str(), &status) != 0) {
        entry = errno == ENOENT || errno == ENOTDIR ? Entry::missing : Entry::other;
      } else if (S_ISLNK(status.st_mode)) {
        entry = Entry::other;
      }
      it = prefixes.emplace(prefix, entry).first;
    }
    if (it->second == Entry::missing) return path;
    if (it->second == Entry::other) return resolvedSlowly(path);
  }
  return path;
}

// An absolute path with no empty, "." or ".." part and no trailing slash.
bool isNormalAbsolute(const std::string& text) {
  return text.size() >= 2 && text.front() == '/' && text.back() != '/' && text.find("//") == std::string::npos &&
         text.find("/./") == std::string::npos && text.find("/../") == std::string::npos && !text.ends_with("/.") &&
         !text.ends_with("/..");
}

// The status of `path` when it names an entry that is reached through no symbolic link
// at all, in one walk of the path (its own resolution then, as resolved would find with
// a look at each part); absent when a part is a link or missing, or the look fails.
std::optional<struct stat> statWithoutLinks(const std::string& path) {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  const bool known = ::fstat(static_cast<int>(fd), &status) == 0;
  ::close(static_cast<int>(fd));
  if (!known) return std::nullopt;
  return status;
}

std::optional<FileCache::Entries::Read> readExecutable(const std::string& executable) {
  const auto file = OutsideFile::open(fs::path(executable));
  if (!file) return std::nullopt;
  const library::Bytes data(*file);
  std::vector<std::string> errors;
  const auto header = pe::parseHeader(data, errors);
  if (!header) return std::nullopt;
  if (header->machine != kMachineI386 && header->machine != kMachineAMD64) return std::nullopt;
  FileCache::Entries::Read read;
  if (pe::isBurnInstaller(data)) {
    read.burnBundle = true;
    return read;
  }
  read.facts.machine = header->machine;
  read.facts.runsAs = pe::executableMachine(data, kMachineAMD64);
  read.facts.managed = header->clrDirectory && header->clrDirectory->isPresent();
  read.facts.helper = helperFromBytes(data, *header);
  return read;
}

// What earlier passes read of executables, each with the status its file had when it
// was read. Installed games' executables rarely change between launches, so a pass that
// finds a file with the same device, inode, size, modification and change times takes
// the facts read then instead of reading it again. A file whose times are recent (or
// ahead of the clock) is read every time and not remembered: a change made within one
// tick of its file system's timestamps can leave them as they were, and FAT keeps its
// times to two seconds.
class RememberedExecutables {
 public:
  std::optional<FileCache::Entries::Read> read(const std::string& executable) {
    struct stat status {};
    if (::stat(executable.c_str(), &status) != 0) return read(executable, std::nullopt);
    return read(executable, status);
  }

  // The same, with the file's status as one look just found it.
  std::optional<FileCache::Entries::Read> read(const std::string& executable, const std::optional<struct stat>& found) {
    const auto status = found ? settledStatus(*found) : std::nullopt;
    if (status) {
      const std::lock_guard lock(mutex_);
      if (auto it = known_.find(executable); it != known_.end() && it->second.status == *status) {
        return it->second.read;
      }
    }
    // A change after the look above gives the file other times, so what is stored
    // here under the older status is never taken for the newer file.
    auto read = readExecutable(executable);
    if (status) {
      const std::lock_guard lock(mutex_);
      if (known_.size() >= kLimit) known_.clear();
      known_.insert_or_assign(executable, Known{*status, read});
    }
    return read;
  }

 private:
  static constexpr std::time_t kSettledSeconds = 3;
  static constexpr std::size_t kLimit = 8192;

  struct Status {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const Status& other) const {
      return device == other.device && inode == other.inode && size == other.size &&
             modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
             changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
  };
  struct Known {
    Status status;
    std::optional<FileCache::Entries::Read> read;
  };

  // The status of a regular file last changed more than a few seconds ago.
  static std::optional<Status> settledStatus(const struct stat& status) {
    if (!S_ISREG(status.st_mode)) return std::nullopt;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::time_t settled = now.tv_sec - kSettledSeconds;
    if (status.st_mtim.tv_sec >= settled || status.st_ctim.tv_sec >= settled) return std::nullopt;
    return Status{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
  }

  std::mutex mutex_;
  std::unordered_map<std::string, Known> known_;
};

RememberedExecutables& rememberedExecutables() {
  static auto* remembered = new RememberedExecutables;  // never destroyed: checks may run at exit
  return *remembered;
}

std::optional<Executables> readExecutablesOnce(const PlanFacts& plan, FileCache& cache);

// The architecture map with everything the three questions read of each executable.
const std::optional<Executables>& readExecutables(const PlanFacts& plan, FileCache& cache) {
  std::string key = plan.installRootPath.value_or(std::string(1, '\0'));
  for (const auto& path : plan.executableRelativePaths.empty() ? plan.executableNames : plan.executableRelativePaths) {
    key.push_back('\0');
    key += path;
  }
  auto& known = cache.entries().plans;
  auto it = known.find(key);
  if (it == known.end()) it = known.emplace(std::move(key), readExecutablesOnce(plan, cache)).first;
  return it->second;
}

std::optional<Executables> readExecutablesOnce(const PlanFacts& plan, FileCache& cache) {
  if (!plan.installRootPath) return std::nullopt;
  const auto& paths = plan.executableRelativePaths.empty() ? plan.executableNames : plan.executableRelativePaths;
  if (paths.empty()) return std::nullopt;

  // An executable under a normal root, reached through no symbolic link, shows in one
  // look that the root and it are their own resolutions: neither needs a look at each
  // of its parts. That path needs no parsed path either: its text is joined and looked
  // at as it stands.
  const std::string& givenText = *plan.installRootPath;
  const std::string givenPrefix = givenText + "/";
  const bool givenNormal = isNormalAbsolute(givenText);
  std::optional<std::string> root;  // the root's resolution, once known
  std::string rootPrefix;
  const auto resolveRoot = [&] {
    if (root) return;
    root = resolved(fs::path(givenText), cache).native();
    rootPrefix = *root;
    if (!rootPrefix.ends_with('/')) rootPrefix += '/';
  };

  Executables executables;
  std::set<std::string> burnBundles;
  for (const auto& relative : paths) {
    std::string executable;
    std::optional<struct stat> status;
    if (givenNormal && (!root || *root == givenText)) {
      // The text of the root joined with `relative`: `relative` itself when it is
      // absolute, the root and a separator when it is empty.
      std::string joined = !relative.empty() && relative.front() == '/' ? relative : givenPrefix + relative;
      if (joined.starts_with(givenPrefix) && isNormalAbsolute(joined)) {
        status = statWithoutLinks(joined);
        if (status) {
          if (!root) {
            root = givenText;
            rootPrefix = givenPrefix;
          }
          executable = std::move(joined);
        }
      }
    }
    if (!status) {
      resolveRoot();
      executable = resolved(fs::path(*root) / relative, cache).native();
    }
    if (!executable.starts_with(rootPrefix)) return std::nullopt;
    if (executables.contains(executable) || burnBundles.contains(executable)) continue;

    auto& known = cache.entries().executables;
    auto it = known.find(executable);
    if (it == known.end()) {
      auto read = status ? rememberedExecutables().read(executable, status) : rememberedExecutables().read(executable);
      it = known.emplace(executable, std::move(read)).first;
    }
    const auto& read = it->second;
    if (!read) return std::nullopt;
    if (read->burnBundle) {
      burnBundles.insert(std::move(executable));
      continue;
    }
    executables.emplace(std::move(executable), read->facts);
  }
  if (executables.empty()) return std::nullopt;
  return executables;
}

// The folder text of a normal absolute path: "/" for a file at the top.
std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::optional<DirectoryMap> directoriesOf(const Executables& executables) {
  DirectoryMap folders;
  for (const auto& [executable, facts] : executables) {
    const auto [it, inserted] = folders.emplace(fs::path(executable).parent_path(), facts.machine);
    if (!inserted && it->second != facts.machine) return std::nullopt;
  }
  return folders;
}

// A runtime file that can be read, has a PE header and names `machine`.
bool hasMachine(const fs::path& file, std::uint16_t machine, FileCache& cache) {
  auto& known = cache.entries().machines;
  auto it = known.find(file.native());
  if (it == known.end()) it = known.emplace(file.native(), pe::machine(file)).first;
  return it->second == machine;
}

const char* architectureFolder(std::uint16_t machine) {
  return machine == kMachineI386 ? "i386-windows" : "x86_64-windows";
}

bool runtimeHolds(const PlanFacts& plan, const std::set<std::uint16_t>& needed, const fs::path& wineBinary,
                  FileCache& cache);

}  // namespace

std::optional<ArchitectureMap> executableMachines(const PlanFacts& plan) {
  FileCache cache;
  const auto& executables = readExecutables(plan, cache);
  if (!executables) return std::nullopt;
  ArchitectureMap map;
  for (const auto& [executable, facts] : *executables) map.emplace(fs::path(executable), facts.machine);
  return map;
}

std::optional<DirectoryMap> directories(const PlanFacts& plan) {
  FileCache cache;
  const auto& executables = readExecutables(plan, cache);
  if (!executables) return std::nullopt;
  return directoriesOf(*executables);
}

bool isNonRenderingHelper(const fs::path& executable) {
  const auto file = OutsideFile::open(executable);
  if (!file) return false;
  const library::Bytes data(*file);
  std::vector<std::string> errors;
  const auto header = pe::parseHeader(data, errors);
  return header && helperFromBytes(data, *header);
}

std::optional<UnroutedRenderer> unroutedRenderer(const PlanFacts& plan, const std::optional<fs::path>& wineBinary) {
  FileCache cache;
  return unroutedRenderer(plan, wineBinary, cache);
}

std::optional<UnroutedRenderer> unroutedRenderer(const PlanFacts& plan, const std::optional<fs::path>& wineBinary,
                                                 FileCache& cache) {
  if (plan.substitutesGameExecutable) return std::nullopt;
  const auto& executables = readExecutables(plan, cache);
  if (!executables) return std::nullopt;

  const bool allI386 = std::all_of(executables->begin(), executables->end(),
                                   [](const auto& entry) { return entry.second.runsAs == kMachineI386; });
  if (allI386) return UnroutedRenderer::wineBuiltin;

  std::vector<const Executable*> rendering;
  for (const auto& [executable, facts] : *executables) {
    if (facts.managed || facts.helper) continue;
    rendering.push_back(&facts);
  }
  if (!(plan.observedAPIIsD3D11 || plan.observedAPIIsD3D12) || !wineBinary || rendering.empty()) return std::nullopt;
  if (!std::all_of(rendering.begin(), rendering.end(),
                   [](const Executable* facts) { return facts->machine == kMachineAMD64; })) {
    return std::nullopt;
  }
  const fs::path folder = WineBuiltinDLLRestorer::wineRoot(*wineBinary) / "lib/kelmar-backends/d3dmetal/x86_64-windows";
  for (const char* name : {plan.observedAPIIsD3D12 ? "d3d12.dll" : "d3d11.dll", "dxgi.dll"}) {
    if (!hasMachine(folder / name, kMachineAMD64, cache)) return std::nullopt;
  }
  return UnroutedRenderer::d3DMetal;
}

std::optional<bool> baselineAvailable(const PlanFacts& plan, const std::optional<fs::path>& wineBinary) {
  FileCache cache;
  return baselineAvailable(plan, wineBinary, cache);
}

std::optional<bool> baselineAvailable(const PlanFacts& plan, const std::optional<fs::path>& wineBinary,
                                      FileCache& cache) {
  const bool applies = plan.api == APIKind::d3d10Or11 || plan.observedAPIIsD3D11 || plan.api == APIKind::d3d9 ||
                       plan.api == APIKind::d3d12;
  if (!applies || plan.substitutesGameExecutable || !wineBinary) return std::nullopt;
  const auto& executables = readExecutables(plan, cache);
  if (!executables) return std::nullopt;

  // Helpers only stand aside where a Direct3D 11 runtime is what the game needs.
  const bool helpersCount =
      !(plan.api == APIKind::d3d12 || (plan.api == APIKind::d3d9 && !plan.observedAPIIsD3D11));
  std::size_t helperCount = 0;
  if (helpersCount) {
    helperCount = static_cast<std::size_t>(std::count_if(executables->begin(), executables->end(),
                                                         [](const auto& entry) { return entry.second.helper; }));
  }
  const bool leaveHelpersOut = helperCount < executables->size();

  std::set<std::uint16_t> needed;
  std::map<std::string, std::uint16_t> folders;
  for (const auto& [executable, facts] : *executables) {
    std::uint16_t machine = facts.machine;
    bool folderTest = true;
    if (facts.machine == kMachineI386) {
      if (!facts.runsAs) return std::nullopt;
      if (*facts.runsAs != kMachineI386) {
        machine = *facts.runsAs;
        folderTest = false;
      }
    }
    if (folderTest) {
      const auto [it, inserted] = folders.emplace(folderOf(executable), facts.machine);
      if (!inserted && it->second != facts.machine) return std::nullopt;
    }
    if (helpersCount && facts.helper && leaveHelpersOut) continue;
    needed.insert(machine);
  }

  // Games of a pass mostly need the same files of the same runtime: the answer is kept
  // by runtime, kind and machines.
  std::string key = wineBinary->native();
  key.push_back('\0');
  key.push_back(static_cast<char>('0' + static_cast<int>(plan.api)));
  key.push_back(plan.observedAPIIsD3D11 ? '1' : '0');
  for (const std::uint16_t machine : needed) key += std::to_string(machine) + ",";
  auto& known = cache.entries().runtimes;
  if (auto it = known.find(key); it != known.end()) return it->second;
  const bool holds = runtimeHolds(plan, needed, *wineBinary, cache);
  known.emplace(std::move(key), holds);
  return holds;
}

namespace {

bool runtimeHolds(const PlanFacts& plan, const std::set<std::uint16_t>& needed, const fs::path& wineBinary,
                  FileCache& cache) {
  const fs::path root = WineBuiltinDLLRestorer::wineRoot(wineBinary);
  const fs::path d3dmetal = root / "lib/kelmar-backends/d3dmetal";
  const fs::path wine = root / "lib/wine";
  std::error_code ec;
  const fs::path base = fs::exists(d3dmetal, ec) ? d3dmetal : wine;

  for (const std::uint16_t machine : needed) {
    fs::path folder = base;
    std::vector<const char*> names;
    if (plan.observedAPIIsD3D11) {
      names = plan.api == APIKind::d3d12 ? std::vector<const char*>{"d3d12.dll", "dxgi.dll"}
                                         : std::vector<const char*>{"d3d11.dll", "dxgi.dll"};
    } else if (plan.api == APIKind::d3d9) {
      folder = wine;  // Direct3D 9 runs on Wine's own wined3d, never on D3DMetal
      names = {"d3d8.dll", "d3d9.dll", "wined3d.dll"};
    } else if (plan.api == APIKind::d3d12) {
      names = {"d3d12.dll", "dxgi.dll"};
    } else {
      names = {"d3d11.dll", "dxgi.dll"};
    }
    for (const char* name : names) {
      if (!hasMachine(folder / architectureFolder(machine) / name, machine, cache)) return false;
    }
  }
  return true;
}

}  // namespace

}  // namespace kelmar::graphics::prefix::GraphicsDLLArchitecture
