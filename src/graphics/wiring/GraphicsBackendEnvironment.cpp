// The backend environment and the memory of its last answers.
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <system_error>

#include "baseline/runtime/SteamBaselineRuntimeLayout.h"
#include "graphics/wiring/DXGIDriverVersionRuntimeInstaller.h"
#include "graphics/wiring/GraphicsBackendRouting.h"

namespace fs = std::filesystem;

namespace kelmar::graphics::wiring::GraphicsBackendRouting {
namespace {

namespace Wrapper = DXGIDriverVersionRuntimeInstaller;

// What lstat reports about one path, compared as a whole. A missing item keeps the default value,
// so a file that appears or vanishes differs from its earlier identity just as an edited one does.
struct ItemIdentity {
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  off_t size = 0;
  long long modifiedNanoseconds = 0;
  long long changedNanoseconds = 0;
  bool operator==(const ItemIdentity&) const = default;
};

// Joins seconds and remainder into one number, so 5 s and 20 ns become 5000000020.
long long nanoseconds(const timespec& time) { return static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec; }

ItemIdentity identityOf(const fs::path& path, struct stat& info) {
  // lstat describes a link itself, not what it points to; dependencies() therefore lists the
  // targets separately. Any failure, not just a missing file, counts as absent.
  if (::lstat(path.c_str(), &info) != 0) return {};
  // A folder matters only as the way to what lies in it, whose own identities are kept;
  // its times move with every unrelated entry made in it.
  if (S_ISDIR(info.st_mode)) return {true, info.st_dev, info.st_ino, info.st_mode, 0, 0, 0};
  // The change time is kept beside the modification time because a file can be rewritten and have
  // its modification time set back.
  return {true, info.st_dev, info.st_ino, info.st_mode, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

ItemIdentity identityOf(const fs::path& path) {
  struct stat info {};
  return identityOf(path, info);
}

// The items the answer reads or looks for, before links are followed.
std::vector<fs::path> directItems(const fs::path& wineRoot, const std::optional<fs::path>& dxmtRoot) {
  std::vector<fs::path> items;
  // Walks up from the root: /a/b yields /a/b, /a and /. The parent of / is / itself, so without
  // the break the loop would not end; a relative path ends when it becomes empty.
  for (fs::path ancestor = wineRoot; !ancestor.empty(); ancestor = ancestor.parent_path()) {
    items.push_back(ancestor);
    if (ancestor == ancestor.root_path()) break;
  }
  const fs::path lib = wineRoot / "lib";
  const fs::path backends = lib / "kelmar-backends";
  const fs::path d3dMetal = backends / "d3dmetal";
  const fs::path metalFX = backends / "d3dmetal-metalfx";
  const fs::path tree = Wrapper::derivedDirectory(wineRoot);
  items.insert(items.end(), {lib, lib / "wine", lib / "wine/x86_64-unix", lib / "wine/x86_64-unix/ntdll.so", lib / "external",
                             lib / "external/libd3dshared.dylib", backends, d3dMetal, d3dMetal / "x86_64-windows",
                             d3dMetal / "x86_64-windows/nvngx-on-metalfx.dll", metalFX, metalFX / "x86_64-windows",
                             metalFX / "x86_64-windows/nvngx.dll", metalFX / "x86_64-windows/_nvngx.dll",
                             metalFX / "x86_64-unix", metalFX / "x86_64-unix/nvngx.so", metalFX / "x86_64-unix/_nvngx.so",
                             tree, tree / "x86_64-windows", tree / "x86_64-unix", tree / "prefix"});
  for (const char* name : {"d3d11", "dxgi", "d3d12"}) items.push_back(tree / "x86_64-windows" / (std::string(name) + ".dll"));
  for (const char* provider : {"rxdg", "rx12", "rx11"}) {
    const std::string name(provider);
    items.push_back(tree / "x86_64-windows" / (name + ".dll"));
    items.push_back(tree / "x86_64-unix" / (name + ".so"));
    items.push_back(tree / "prefix" / (name + ".dll"));
  }
  if (dxmtRoot) {
    for (fs::path ancestor = *dxmtRoot; !ancestor.empty(); ancestor = ancestor.parent_path()) {
      items.push_back(ancestor);
      if (ancestor == ancestor.root_path()) break;
    }
    items.insert(items.end(), {*dxmtRoot / "x86_64-windows", *dxmtRoot / "x86_64-windows/nvngx.dll",
                               *dxmtRoot / "x86_64-windows/dxgi.dll"});
  }
  return items;
}

// directItems, and every item a link among them leads through (each hop, and the
// folders of each hop's target), so that a changed link target is seen too.
std::vector<fs::path> dependencies(const fs::path& wineRoot, const std::optional<fs::path>& dxmtRoot) {
  std::vector<fs::path> items = directItems(wineRoot, dxmtRoot);
  std::vector<fs::path> extra;
  for (const fs::path& item : items) {
    fs::path current = item;
    // read_symlink fails on anything that is not a link, which ends the chain; the limit of 16
    // stops links that form a circle. A relative target starts from the link's own folder:
    // /r/lib/x pointing to ../y gives /r/y, and both /r and /r/y are added.
    for (int hop = 0; hop < 16; ++hop) {
      std::error_code ec;
      const fs::path target = fs::read_symlink(current, ec);
      if (ec) break;
      current = (target.is_absolute() ? target : current.parent_path() / target).lexically_normal();
      extra.push_back(current.parent_path());
      extra.push_back(current);
    }
  }
  items.insert(items.end(), extra.begin(), extra.end());
  // std::unique drops only neighbouring duplicates, so the sort must come first. Shared ancestors
  // and link folders repeat often, and each entry left costs an lstat on later lookups.
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return items;
}

// The setting is part of the key because it alters the answer without touching a listed file.
struct Key {
  std::string wineRoot;
  std::optional<std::string> dxmtRoot;
  bool enabled = true;
  auto operator<=>(const Key&) const = default;
};

// identities[i] belongs to items[i]; both are filled in the same order and must stay equally long.
struct Answer {
  std::vector<fs::path> items;
  std::vector<ItemIdentity> identities;
  std::map<std::string, std::string> environment;
};

constexpr std::size_t kCapacity = 16;

// The mutex guards every member. `order` holds exactly the keys of `answers`, each once, so the
// two must change together.
struct Memory {
  std::mutex mutex;
  std::map<Key, Answer> answers;
  std::list<Key> order;  // least recently stored first
  std::chrono::nanoseconds recentWindow = std::chrono::seconds(2);
};
Memory& memory() {
  // Allocated and never destroyed, so it stays usable while other static objects are torn down at
  // exit.
  static Memory& instance = *new Memory();
  return instance;
}
std::atomic<std::size_t> computations{0};

// Does the disk work behind a remembered answer. The D3DMetal entry is always set, to the wrapper
// tree if that is ready and to the plain backend otherwise; the remaining entries appear only when
// their conditions hold.
std::map<std::string, std::string> compute(const fs::path& root, const std::optional<prefix::DXMTComponent>& dxmt,
                                           const platform::UserDefaults& defaults) {
  ++computations;
  std::map<std::string, std::string> env;
  const auto ready = Wrapper::readyDirectory(root, defaults);
  env["KELMAR_GFX_DIR_D3DMETAL"] = (ready ? *ready : d3dMetalDirectory(root)).string();
  if (dxmt) env["KELMAR_GFX_DIR_DXMT"] = dxmt->rootURL.string();
  const auto markers = metalFXRouteMarkers(root);
  if (markers.d3dMetal && metalFXComponentsPresent(root)) {
    env["KELMAR_GFX_DIR_METALFX"] = (root / kMetalFXBackendRelativePath).string();
    env["KELMAR_METALFX_NGX_PATH"] = "C:\\kelmar\\ngx";
  }
  if (markers.dxmt && dxmt && dxmtComponentSupportsMetalFX(dxmt->rootURL)) {
    env["KELMAR_DXMT_NGX_PATH"] = "C:\\kelmar\\ngx-dxmt";
  }
  return env;
}

}  // namespace

std::vector<fs::path> environmentDependencies(const fs::path& wineRoot, const std::optional<fs::path>& dxmtRoot) {
  return dependencies(wineRoot, dxmtRoot);
}

std::size_t environmentComputations() { return computations.load(); }

// Also forgets stored answers, since they were admitted under the previous window.
void setEnvironmentRecentChangeWindowForTesting(std::chrono::nanoseconds window) {
  Memory& m = memory();
  const std::lock_guard lock(m.mutex);
  m.recentWindow = window;
  m.answers.clear();
  m.order.clear();
}

std::map<std::string, std::string> environment(const baseline::SteamBaselineRuntimeLayout& runtime,
                                               const std::optional<prefix::DXMTComponent>& dxmt,
                                               const platform::UserDefaults& defaults) {
  return environment(wineRoot(runtime), dxmt, defaults);
}

std::map<std::string, std::string> environment(const fs::path& root, const std::optional<prefix::DXMTComponent>& dxmt,
                                               const platform::UserDefaults& defaults) {
  Key key{root.string(), dxmt ? std::optional(dxmt->rootURL.string()) : std::nullopt, Wrapper::isEnabled(defaults)};
  Memory& m = memory();
  {
    const std::lock_guard lock(m.mutex);
    if (auto it = m.answers.find(key); it != m.answers.end()) {
      const Answer& answer = it->second;
      bool same = true;
      // Stops at the first difference. The stored list suffices even if a link is retargeted,
      // because the link's own identity then changes and the list is rebuilt below.
      for (std::size_t i = 0; same && i < answer.items.size(); ++i)
        same = identityOf(answer.items[i]) == answer.identities[i];
      if (same) return answer.environment;
    }
  }
  // The identities are taken before the reads, so a change during the reads is seen
  // by the next call.
  const std::optional<fs::path> dxmtRoot = dxmt ? std::optional(dxmt->rootURL) : std::nullopt;
  Answer answer;
  answer.items = dependencies(root, dxmtRoot);
  // Read before the identities, so an item changed after this point gives a negative age and still
  // counts as recent.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  bool recent = false;
  std::chrono::nanoseconds window;
  {
    const std::lock_guard lock(m.mutex);
    window = m.recentWindow;
  }
  for (const fs::path& item : answer.items) {
    answer.identities.push_back(identityOf(item));
    const ItemIdentity& id = answer.identities.back();
    // With the 2 s window, an item changed 1.5 s ago makes the answer recent. Another write that
    // soon could leave the same timestamps and go unnoticed. Folders carry zero times and so do
    // not count.
    if (id.present && nanoseconds(now) - std::max(id.modifiedNanoseconds, id.changedNanoseconds) < window.count())
      recent = true;
  }
  // Runs without the lock, so two threads may compute the same key at once; the later one to
  // finish replaces the other's entry.
  answer.environment = compute(root, dxmt, defaults);
  auto result = answer.environment;
  const std::lock_guard lock(m.mutex);
  // Removes the outdated entry even when the new answer is too recent to store, and keeps the key
  // from appearing twice in `order`.
  if (auto it = m.answers.find(key); it != m.answers.end()) {
    m.answers.erase(it);
    m.order.remove(key);
  }
  if (!recent) {
    // With 16 answers held, a 17th key evicts the one stored longest ago; lookups do not renew an
    // entry's place.
    if (m.answers.size() >= kCapacity) {
      m.answers.erase(m.order.front());
      m.order.pop_front();
    }
    // The copy into `order` must precede the next line, which moves the key away.
    m.order.push_back(key);
    m.answers.emplace(std::move(key), std::move(answer));
  }
  return result;
}

}  // namespace kelmar::graphics::wiring::GraphicsBackendRouting
