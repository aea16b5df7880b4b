/*
 * Builds and checks a derived copy of the D3DMetal backend in which the application's wrapper DLLs
 * stand before D3DMetal's own modules. For each wrapped module, wrapperEntries works out the
 * renamed wrapper, the provider under a new name, its Unix link and a placeholder for the bottle;
 * expectedContents merges these and links the remaining D3DMetal files. prepare writes that map to
 * disk through a staging folder, and the readiness functions compare the tree and the bottle with
 * it without writing. Paths are resolved and held inside the Wine root, except a bundled D3D11
 * wrapper, which comes from outside it.
 */
#include "graphics/wiring/DXGIDriverVersionRuntimeInstaller.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <system_error>
#include <vector>

#include "base/OutsideFile.h"
#include "base/Uuid.h"
#include "graphics/wiring/GraphicsBackendPlaceholderInstaller.h"
#include "graphics/wiring/WinePEMarks.h"
#include "library/PEImportAnalyzer.h"
#include "platform/Bundle.h"
#include "platform/ItemReplacement.h"
#include "platform/UserDefaults.h"

namespace fs = std::filesystem;
namespace pe = kelmar::library::PEImportAnalyzer;

namespace kelmar::graphics::wiring::DXGIDriverVersionRuntimeInstaller {
namespace {

constexpr const char* kD3DMetalRelativePath = "lib/kelmar-backends/d3dmetal";
constexpr const char* kSharedRelativePath = "lib/external/libd3dshared.dylib";
// Read from the tree's x86_64-unix folder: with the tree beside d3dmetal, three steps up reach
// lib, and external lies below that.
constexpr const char* kProviderLinkTarget = "../../../external/libd3dshared.dylib";
// prepare uses this both to name its staging folder and to recognise leftovers of earlier runs, so
// the two uses have to stay in step.
constexpr const char* kStagingPrefix = "d3dmetal-dxgi.staging-";
constexpr std::string_view kUnixCall = "__wine_unix_call";

library::Bytes bytesOf(const std::string& data) {
  return library::Bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

std::string textOf(const std::vector<std::uint8_t>& data) { return std::string(data.begin(), data.end()); }

// Runtime and bottle modules: read without blocking, regular files of a module's size only.
std::optional<std::string> readWhole(const fs::path& path) { return readOutsideFile(path, OutsideFile::kModuleLimit); }

bool contains(std::string_view bytes, std::string_view needle) { return bytes.find(needle) != std::string_view::npos; }

// Follows links, so a dangling link counts as missing here but as present in existsAsItem below.
bool existsFollowing(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool existsAsItem(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Links are resolved in the part of the path that exists and the rest is only normalised, so a
// tree that has not been created yet can be resolved too.
std::optional<fs::path> resolved(const fs::path& path) {
  std::error_code ec;
  fs::path result = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  return result;
}

// Wine's builtin mark and an x86-64 PE header, judged from bytes in memory.
bool isBuiltinX64(const std::string& bytes) {
  const auto& mark = GraphicsBackendRouting::builtinMark();
  // The length test comes first because compare throws when its start lies past the end; offset 64
  // is the first byte after the DOS header.
  if (bytes.size() < 96 || bytes[0] != 'M' || bytes[1] != 'Z') return false;
  if (bytes.compare(64, mark.size(), std::string_view(mark.data(), mark.size())) != 0) return false;
  return pe::machine(bytesOf(bytes)) == GraphicsBackendRouting::kMachineAMD64;
}

bool carriesPlaceholderMark(const std::string& bytes) {
  return bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z' && GraphicsBackendPlaceholderInstaller::isPlaceholder(bytes);
}

std::set<std::string> namesOf(const pe::ExportTable& table) {
  std::set<std::string> names;
  for (const auto& [name, ordinal] : table.ordinalsByName) names.insert(name);
  return names;
}

// A reference to a heap object that is not destroyed, so the set stays usable while the program
// shuts down.
const std::set<std::string>& d3d11Names() {
  static const std::set<std::string>& names = *new std::set<std::string>{"D3D11CreateDevice", "D3D11CreateDeviceAndSwapChain",
                                              "D3D11On12CreateDevice"};
  return names;
}

const std::set<std::string>& d3d12CoreNames() {
  static const std::set<std::string>& names = *new std::set<std::string>{"D3D12GetInterface", "D3D12SDKVersion"};
  return names;
}

// Absent when the image cannot take the new export name. originalProvider relies on that and uses
// the call purely as a test.
std::optional<std::string> renamed(const std::string& image, std::string_view from, std::string_view to) {
  auto result = pe::renamingExportLibrary(bytesOf(image), from, to);
  if (!result) return std::nullopt;
  return textOf(*result);
}

// Each file read at most once per call, whole, following links.
class FileReads {
 public:
  // A failed read is remembered like a successful one, so one check sees a single state of each
  // path. The returned reference outlives later reads, because a std::map does not move its
  // elements.
  const std::optional<std::string>& read(const fs::path& path) {
    auto [it, inserted] = files_.try_emplace(path.lexically_normal().string());
    if (inserted) it->second = readWhole(path);
    return it->second;
  }
  bool isBuiltinX64At(const fs::path& path) {
    const auto& bytes = read(path);
    return bytes && isBuiltinX64(*bytes);
  }

 private:
  std::map<std::string, std::optional<std::string>> files_;
};

struct Module {
  std::string_view name, provider, marker;
  Derivation derive;
};

// Judges the tree on disk by its own contents, without working out what it should hold. The
// wrappers' markers tell which modules are wrapped, and each of those must have its provider, its
// Unix link and its placeholder. This is cheaper than a full comparison, which wrapperIsReady adds
// on top.
std::optional<fs::path> readyDirectory(const fs::path& wineRoot, const platform::UserDefaults& defaults,
                                       FileReads& files) {
  if (!isEnabled(defaults)) return std::nullopt;
  const fs::path tree = derivedDirectory(wineRoot);
  try {
    // A tree that leads out of the runtime counts as not ready here, where prepare lets the same
    // error through.
    requireLocal(tree, wineRoot);
  } catch (const InstallError&) {
    return std::nullopt;
  }
  const auto shared = resolved(wineRoot / kSharedRelativePath);
  struct Wrapped {
    const char* module;
    std::string_view marker;
    const char* provider;
  };
  static constexpr Wrapped kModules[] = {{"dxgi", marker, "rxdg"}, {"d3d12", d3d12Marker, "rx12"}, {"d3d11", d3d11Marker, "rx11"}};
  std::vector<const char*> providers;
  for (const Wrapped& m : kModules) {
    const auto& bytes = files.read(tree / "x86_64-windows" / (std::string(m.module) + ".dll"));
    // A module that is just a link to D3DMetal's own file carries no marker and asks for no
    // provider. If dxgi.dll alone is marked, rxdg is checked and rx12 and rx11 are not.
    if (bytes && contains(*bytes, m.marker)) providers.push_back(m.provider);
  }
  if (providers.empty()) return std::nullopt;
  for (const char* provider : providers) {
    const std::string name(provider);
    if (!files.isBuiltinX64At(tree / "x86_64-windows" / (name + ".dll"))) return std::nullopt;
    const fs::path so = tree / "x86_64-unix" / (name + ".so");
    if (!existsFollowing(so)) return std::nullopt;
    // The link must end at this runtime's own shared library; one that ends at another copy is
    // refused even though it resolves.
    if (!shared || resolved(so) != shared) return std::nullopt;
    const auto& placeholder = files.read(placeholderURL(wineRoot, provider));
    if (!placeholder || !carriesPlaceholderMark(*placeholder)) return std::nullopt;
  }
  // All three modules have to be there whether wrapped or not, since the tree stands in for the
  // whole D3DMetal folder.
  for (const char* name : {"d3d11.dll", "dxgi.dll", "d3d12.dll"}) {
    if (!files.isBuiltinX64At(tree / "x86_64-windows" / name)) return std::nullopt;
  }
  return tree;
}

// Compares a folder with the map, entry by entry. With extra files allowed, only the listed
// entries are looked at; otherwise the two sets of names must also be equal, so a leftover file is
// a mismatch.
bool matches(const ExpectedContents& expected, const fs::path& folder, bool allowExtraFiles, FileReads& files) {
  if (!allowExtraFiles) {
    std::set<std::string> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec);
    if (ec) return false;
    for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return false;
      // The item's own type is asked for, so a link to a folder is collected like a file. Real
      // folders are left out because the map has no entries for them.
      std::error_code typeError;
      const auto type = it->symlink_status(typeError).type();
      if (typeError || type != fs::file_type::directory)
        found.insert(it->path().lexically_relative(folder).generic_string());
    }
    // A failed increment turns the iterator into the end iterator, which leaves the loop before
    // the test inside it can see the error.
    if (ec) return false;
    std::set<std::string> keys;
    for (const auto& [key, entry] : expected) keys.insert(key);
    if (found != keys) return false;
  }
  for (const auto& [key, entry] : expected) {
    const fs::path item = folder / key;
    std::error_code linkError;
    // read_symlink fails on anything but a link, so its error also tells the two kinds of entry
    // apart. A link in place of a file is refused even if it leads to the right bytes.
    const fs::path target = fs::read_symlink(item, linkError);
    if (const auto* link = std::get_if<LinkEntry>(&entry)) {
      if (linkError || target.string() != link->target) return false;
    } else {
      if (!linkError) return false;
      const auto& bytes = files.read(item);
      if (!bytes || *bytes != std::get<FileEntry>(entry).bytes) return false;
    }
  }
  return true;
}

// For the readiness checks, which answer yes or no: a path leaving the runtime becomes an absent
// map and so not ready. prepare goes through wrapperEntries directly and passes the error on.
std::optional<ContentMap> safeEntries(const fs::path& wineRoot, const Module& module,
                                      const std::optional<fs::path>& bundled = std::nullopt) {
  try {
    return wrapperEntries(wineRoot, module.name, module.provider, module.marker, module.derive, bundled);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw PosixError(errno ? errno : EIO, "create " + path.string());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails late, for instance on a full disk, shows
  // only in the test after it.
  out.close();
  if (!out) throw PosixError(errno ? errno : EIO, "write " + path.string());
}

}  // namespace

InstallError::InstallError(Case c, std::string path)
    : Error("DXGIDriverVersionRuntimeInstaller.InstallError", static_cast<long>(c),
            c == Case::invalidProvider ? "The D3DMetal provider does not have the expected shape: " + path
                                       : "A path leaves the Wine runtime: " + path),
      case_(c),
      path_(std::move(path)) {}
InstallError InstallError::invalidProvider(std::string path) { return InstallError(Case::invalidProvider, std::move(path)); }
InstallError InstallError::conflictingFile(std::string path) { return InstallError(Case::conflictingFile, std::move(path)); }

// Names with their ordinals, compared as a whole: a wrapper or provider with one export more, one
// fewer or another ordinal is not accepted.
const std::map<std::string, std::uint32_t>& exports() {
  static const std::map<std::string, std::uint32_t>& map = *new std::map<std::string, std::uint32_t>{
      {"CreateDXGIFactory", 1},       {"CreateDXGIFactory1", 2},      {"CreateDXGIFactory2", 3},
      {"DXGID3D10CreateDevice", 4},   {"DXGID3D10RegisterLayers", 5}, {"DXGIGetDebugInterface1", 6},
      {"DXGIDeclareAdapterRemovalSupport", 7},
  };
  return map;
}

bool isEnabled(const platform::UserDefaults& defaults) { return defaults.boolean(kEnabledDefaultsKey).value_or(true); }

fs::path derivedDirectory(const fs::path& wineRoot) { return wineRoot / derivedRelativePath; }

// Kept in the tree's prefix folder, apart from the modules; wrapperIsReady expects the same bytes
// in the bottle's system32.
fs::path placeholderURL(const fs::path& wineRoot, std::string_view provider) {
  return wineRoot / derivedRelativePath / "prefix" / (std::string(provider) + ".dll");
}

std::optional<fs::path> bundledD3D11Wrapper() { return platform::Bundle::main().resourcePath("kelmard3d11", "dll"); }

// Both sides are resolved first, so a link inside the root that leads elsewhere is caught. The
// slash added to the root keeps neighbours out: for /r/wine the prefix is /r/wine/, which
// /r/wine-old/a.dll does not start with. The root itself is refused as well.
void requireLocal(const fs::path& url, const fs::path& root) {
  const auto item = resolved(url);
  const auto base = resolved(root);
  if (!item || !base) throw InstallError::conflictingFile(url.string());
  std::string prefix = base->string();
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  if (prefix != "/") prefix += '/';
  std::string path = item->string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (!path.starts_with(prefix)) throw InstallError::conflictingFile(url.string());
}

std::optional<std::string> derivedDXGIWrapper(const std::string& wrapper, const std::string& provider) {
  const auto own = pe::exportTable(bytesOf(wrapper), false);
  if (!own || own->ordinalsByName != exports()) return std::nullopt;
  const auto real = pe::exportTable(bytesOf(provider), false);
  if (!real || real->ordinalsByName != exports()) return std::nullopt;
  return renamed(wrapper, "kelmardxgi.dll", "dxgi.dll");
}

// Only the names have to agree here, so the ordinals of wrapper and provider may differ, unlike
// for DXGI.
std::optional<std::string> derivedD3D11Wrapper(const std::string& wrapper, const std::string& provider) {
  const auto own = pe::exportTable(bytesOf(wrapper), true);
  if (!own || namesOf(*own) != d3d11Names()) return std::nullopt;
  const auto real = pe::exportTable(bytesOf(provider), false);
  if (!real || namesOf(*real) != d3d11Names()) return std::nullopt;
  return renamed(wrapper, "kelmard3d11.dll", "d3d11.dll");
}

// The wrapper is given the provider's export table, so that it offers each of the provider's names
// and ordinals. What binding produced is then read back and checked before it is used.
std::optional<std::string> boundD3D12Wrapper(const std::string& wrapper, const std::string& provider) {
  static constexpr std::string_view kAnchor = "D3D12CreateDevice";
  const auto real = pe::exportTable(bytesOf(provider), true);
  if (!real || real->ordinalsByName.empty() || !real->address(kAnchor)) return std::nullopt;
  const auto own = pe::exportTable(bytesOf(wrapper), true);
  if (!own) return std::nullopt;
  const auto anchor = own->address(kAnchor);
  if (!anchor) return std::nullopt;
  const std::string region(d3d12ExportRegion);
  const auto bound = pe::bindingExports(bytesOf(wrapper), *real, bytesOf(region), kD3D12StubPrefix, "d3d12.dll");
  if (!bound) return std::nullopt;
  const auto table = pe::exportTable(library::Bytes(*bound), true);
  // The bound table must equal the provider's, yet D3D12CreateDevice must keep the address it had
  // in the wrapper. If that moved, device creation would no longer enter the wrapper's own
  // function.
  if (!table || table->ordinalsByName != real->ordinalsByName || table->address(kAnchor) != anchor) return std::nullopt;
  return textOf(*bound);
}

// An optional extra: a missing or unsuitable file gives an absent result and the d3d12 wrapper
// goes in without it. A file that resolves outside the runtime throws instead.
std::optional<std::string> d3d12Core(const fs::path& wineRoot) {
  const fs::path core = wineRoot / "lib/wine/x86_64-windows/kelmard3d12core.dll";
  const fs::path provider = wineRoot / kD3DMetalRelativePath / "x86_64-windows/d3d12.dll";
  if (!existsFollowing(core)) return std::nullopt;
  requireLocal(core, wineRoot);
  if (!GraphicsBackendRouting::isBuiltinPE(core, GraphicsBackendRouting::kMachineAMD64)) return std::nullopt;
  const auto bytes = readWhole(core);
  if (!bytes) return std::nullopt;
  const auto table = pe::exportTable(bytesOf(*bytes), false);
  if (!table || namesOf(*table) != d3d12CoreNames()) return std::nullopt;
  // An unreadable provider becomes empty bytes, which have no export table, so it ends in the
  // absent answer below.
  const std::string real = readWhole(provider).value_or(std::string());
  const auto realTable = pe::exportTable(bytesOf(real), false);
  if (!realTable || !realTable->address("D3D12GetInterface")) return std::nullopt;
  return renamed(*bytes, "kelmard3d12core.dll", "d3d12core.dll");
}

// Without the wrapper's marker, or when it cannot be read, the active file is returned as it is.
// With the marker, the copy set aside in the runtime is the answer, and it must exist and have the
// provider's shape, so a caller gets an error instead of the wrapper.
fs::path originalProvider(const fs::path& root, const fs::path& active) {
  const auto bytes = readWhole(active);
  if (!bytes || !contains(*bytes, marker)) return active;
  const fs::path setAside = root / "lib/kelmar-dxgi-original/dxgi.dll";
  requireLocal(setAside, root);
  const auto provider = readWhole(setAside);
  if (!provider) throw PosixError(errno ? errno : EIO, "read " + setAside.string());
  const auto table = pe::exportTable(bytesOf(*provider), false);
  // The renamed image is thrown away. What counts is that renaming works, because wrapperEntries
  // later has to give the provider its rxdg.dll name.
  if (!contains(*provider, kUnixCall) || !table || table->ordinalsByName != exports() ||
      !renamed(*provider, "dxgi.dll", "rxdg.dll")) {
    throw InstallError::invalidProvider(setAside.string());
  }
  return setAside;
}

// Works out one module's four entries in memory, without writing. For dxgi and rxdg these are
// x86_64-windows/dxgi.dll (the derived wrapper), x86_64-windows/rxdg.dll (the provider renamed),
// x86_64-unix/rxdg.so (a link to the shared library) and prefix/rxdg.dll (the placeholder).
// Missing or unsuitable input gives an absent result, so the module stays unwrapped; a path that
// leaves the runtime throws.
std::optional<ContentMap> wrapperEntries(const fs::path& wineRoot, std::string_view module, std::string_view provider,
                                         std::string_view moduleMarker, const Derivation& derive,
                                         const std::optional<fs::path>& bundled) {
  const std::string m(module), p(provider);
  const fs::path wrapperSource = bundled ? *bundled : wineRoot / ("lib/wine/x86_64-windows/kelmar" + m + ".dll");
  const fs::path providerSource = wineRoot / kD3DMetalRelativePath / "x86_64-windows" / (m + ".dll");
  const fs::path shared = wineRoot / kSharedRelativePath;
  if (!existsFollowing(wrapperSource) || !existsFollowing(providerSource) || !existsFollowing(shared))
    return std::nullopt;
  // A bundled wrapper lies outside the Wine root by nature, so containment is asked only of a
  // wrapper found in the runtime.
  if (!bundled) requireLocal(wrapperSource, wineRoot);
  requireLocal(providerSource, wineRoot);
  requireLocal(shared, wineRoot);
  const auto wrapper = readWhole(wrapperSource);
  const auto real = readWhole(providerSource);
  if (!wrapper || !real) return std::nullopt;
  if (!contains(*wrapper, moduleMarker) || !isBuiltinX64(*wrapper)) return std::nullopt;
  if (!contains(*real, kUnixCall) || !isBuiltinX64(*real)) return std::nullopt;
  auto derived = derive(*wrapper, *real);
  if (!derived) return std::nullopt;
  auto providerCopy = renamed(*real, m + ".dll", p + ".dll");
  if (!providerCopy) return std::nullopt;
  // Made from the renamed copy and not from the original, so that it belongs to the provider's new
  // name.
  auto placeholder = GraphicsBackendPlaceholderInstaller::placeholder(*providerCopy);
  if (!placeholder) return std::nullopt;
  return ContentMap{
      {"x86_64-windows/" + m + ".dll", FileEntry{std::move(*derived)}},
      {"x86_64-windows/" + p + ".dll", FileEntry{std::move(*providerCopy)}},
      {"x86_64-unix/" + p + ".so", LinkEntry{kProviderLinkTarget}},
      {"prefix/" + p + ".dll", FileEntry{std::move(*placeholder)}},
  };
}

std::optional<ContentMap> d3d11Entries(const fs::path& wineRoot, const fs::path& wrapper) {
  return wrapperEntries(wineRoot, "d3d11", "rx11", d3d11Marker, derivedD3D11Wrapper, wrapper);
}

// Each module is wrapped independently, so one that does not qualify falls back to a plain link
// while the others stay wrapped. If none qualifies, the result is absent, which makes prepare
// remove the tree.
std::optional<ExpectedContents> expectedContents(const fs::path& wineRoot, const platform::UserDefaults& defaults,
                                                 const std::optional<fs::path>& d3d11Wrapper) {
  if (!isEnabled(defaults)) return std::nullopt;
  ContentMap map;
  std::set<std::string> wrapped;
  const auto merge = [&](std::optional<ContentMap> entries, const char* name) {
    if (!entries) return false;
    for (auto& [key, entry] : *entries) map.insert_or_assign(key, std::move(entry));
    wrapped.insert(name);
    return true;
  };
  merge(wrapperEntries(wineRoot, "dxgi", "rxdg", marker, derivedDXGIWrapper), "dxgi");
  if (merge(wrapperEntries(wineRoot, "d3d12", "rx12", d3d12Marker, boundD3D12Wrapper), "d3d12")) {
    // Tried only once d3d12 itself is wrapped; otherwise d3d12core.dll, if D3DMetal has one, is
    // linked like any other file.
    if (auto core = d3d12Core(wineRoot)) {
      map.insert_or_assign("x86_64-windows/d3d12core.dll", FileEntry{std::move(*core)});
      wrapped.insert("d3d12core");
    }
  }
  if (d3d11Wrapper) merge(d3d11Entries(wineRoot, *d3d11Wrapper), "d3d11");
  if (wrapped.empty()) return std::nullopt;

  const fs::path d3dMetal = wineRoot / kD3DMetalRelativePath;
  for (const std::string folder : {"x86_64-windows", "i386-windows", "x86_64-unix"}) {
    std::set<std::string> skipped;
    // The wrappers are 64-bit, so the i386 files are all linked. In the other folders a wrapped
    // module's own file is left out, because a link would overwrite its entry: with dxgi wrapped,
    // dxgi.dll and dxgi.so are skipped.
    if (folder != "i386-windows") {
      const std::string extension = folder == "x86_64-unix" ? ".so" : ".dll";
      for (const std::string& name : wrapped) skipped.insert(name + extension);
    }
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(d3dMetal / folder, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    // A folder that is missing or cannot be listed to the end adds no links.
    if (ec) names.clear();
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (skipped.count(name) || name.starts_with(".")) continue;
      requireLocal(d3dMetal / folder / name, wineRoot);
      // The target is relative to the link's folder, so x86_64-windows/d3d11.dll points at
      // ../../d3dmetal/x86_64-windows/d3d11.dll and still holds if the whole runtime is moved.
      map.insert_or_assign(folder + "/" + name, LinkEntry{"../../d3dmetal/" + folder + "/" + name});
    }
  }
  return map;
}

bool matches(const ExpectedContents& expected, const fs::path& folder, bool allowExtraFiles) {
  FileReads files;
  return matches(expected, folder, allowExtraFiles, files);
}

// Brings the tree on disk into line with expectedContents and returns its path, or absent when
// nothing is to be wrapped. The containment check comes before anything is deleted, and the
// finished tree is swapped in as a whole, so a failure while building leaves the old one in place.
std::optional<fs::path> prepare(const fs::path& wineRoot, const platform::UserDefaults& defaults,
                                const std::optional<fs::path>& d3d11Wrapper) {
  const fs::path root = fs::weakly_canonical(wineRoot);
  const fs::path tree = (root / derivedRelativePath).lexically_normal();
  requireLocal(tree, root);
  const fs::path parent = tree.parent_path();
  {
    std::error_code ec;
    // Leftovers are gathered before any is deleted, so the folder does not change while it is
    // being listed. A leftover that cannot be deleted does not stop the preparation.
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(kStagingPrefix) || platform::ItemReplacement::isSetAsideCopy(tree, name))
        stale.push_back(it->path());
    }
    for (const fs::path& path : stale) {
      std::error_code removeError;
      fs::remove_all(path, removeError);
    }
  }
  const auto expected = expectedContents(root, defaults, d3d11Wrapper);
  if (!expected) {
    // Uses the throwing form of remove_all: a tree that cannot be removed is reported instead of
    // being passed off as absent.
    if (existsAsItem(tree)) fs::remove_all(tree);
    return std::nullopt;
  }
  // Extra files count as a difference here, so a module that is no longer wrapped leads to a
  // rebuild. An exact match is left untouched.
  if (matches(*expected, tree, false)) return derivedDirectory(root);

  // Placed beside the tree so that the final step is a rename within one folder, not a copy.
  const fs::path staging = parent / (kStagingPrefix + Uuid::random());
  // Clears a half-built folder when a later step throws; after the plain rename the path is gone
  // and this does nothing.
  struct RemoveStaging {
    fs::path path;
    ~RemoveStaging() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{staging};
  fs::create_directories(staging);
  for (const auto& [key, entry] : *expected) {
    const fs::path item = staging / key;
    fs::create_directories(item.parent_path());
    if (const auto* link = std::get_if<LinkEntry>(&entry)) {
      fs::create_symlink(link->target, item);
    } else {
      writeFile(item, std::get<FileEntry>(entry).bytes);
    }
  }
  // A plain rename cannot take the place of a folder that has contents, so an existing tree goes
  // through ItemReplacement.
  if (existsAsItem(tree)) {
    platform::ItemReplacement::replace(tree, staging);
  } else {
    fs::rename(staging, tree);
  }
  return derivedDirectory(root);
}

std::optional<fs::path> readyDirectory(const fs::path& wineRoot, const platform::UserDefaults& defaults) {
  FileReads files;
  return readyDirectory(wineRoot, defaults, files);
}

// Three things must hold: the tree is sound by its own markers, it has the entries that the
// runtime's present files would give, and the bottle holds the same placeholder. The first two
// share one FileReads, so they judge the same bytes.
bool wrapperIsReady(const fs::path& wineRoot, const fs::path& prefix, const platform::UserDefaults& defaults,
                    std::string_view provider, const std::optional<ContentMap>& expected) {
  FileReads files;
  if (!readyDirectory(wineRoot, defaults, files) || !expected) return false;
  // The map covers a single module, while the tree also holds the other modules and links, so
  // extra files must be allowed.
  if (!matches(*expected, derivedDirectory(wineRoot), true, files)) return false;
  const auto entry = expected->find("prefix/" + std::string(provider) + ".dll");
  if (entry == expected->end()) return false;
  const auto* file = std::get_if<FileEntry>(&entry->second);
  if (!file) return false;
  // The bottle's copy: read without blocking and never past the size it must have.
  const auto installed =
      readOutsideFile(prefix / "drive_c/windows/system32" / (std::string(provider) + ".dll"), file->bytes.size());
  return installed && *installed == file->bytes;
}

// The expected entries are derived anew from the runtime at each call, so a replaced wrapper or
// provider makes an older tree count as not ready until prepare has run.
bool dxgiWrapperIsReady(const fs::path& wineRoot, const fs::path& prefix, const platform::UserDefaults& defaults) {
  return wrapperIsReady(wineRoot, prefix, defaults, "rxdg",
                        safeEntries(wineRoot, {"dxgi", "rxdg", marker, derivedDXGIWrapper}));
}

bool d3d12GuardIsReady(const fs::path& wineRoot, const fs::path& prefix, const platform::UserDefaults& defaults) {
  return wrapperIsReady(wineRoot, prefix, defaults, "rx12",
                        safeEntries(wineRoot, {"d3d12", "rx12", d3d12Marker, boundD3D12Wrapper}));
}

bool d3d11WrapperIsReady(const fs::path& wineRoot, const fs::path& prefix, const platform::UserDefaults& defaults,
                         const std::optional<fs::path>& wrapper) {
  // Without this return, an absent wrapper would make wrapperEntries look for kelmard3d11.dll in
  // the runtime instead.
  if (!wrapper) return false;
  return wrapperIsReady(wineRoot, prefix, defaults, "rx11",
                        safeEntries(wineRoot, {"d3d11", "rx11", d3d11Marker, derivedD3D11Wrapper}, wrapper));
}

// Asks the wrapper as it lies in the runtime, not the derived d3d12.dll: binding gives that one
// all of the provider's names, so finding the name there would not show that the wrapper handles
// it itself.
bool d3d12WrapperInterceptsRootSignatures(const fs::path& wineRoot) {
  const auto bytes = readWhole(wineRoot / "lib/wine/x86_64-windows/kelmard3d12.dll");
  if (!bytes) return false;
  const auto table = pe::exportTable(bytesOf(*bytes), true);
  return table && !table->ordinalsByName.empty() && table->address("D3D12CreateRootSignatureDeserializer");
}

}  // namespace kelmar::graphics::wiring::DXGIDriverVersionRuntimeInstaller
