/*
 * Takes the graphics DLL copies and registry overrides that a bottle's manifest lists back out of
 * that bottle. The work runs in a fixed order: overrides, then files, then the manifest, so an
 * exception on the way leaves the manifest in place and a later call can start from it again. A
 * file is removed only if its content matches an installed component, Wine's own DLL or the Kelmar
 * stub; names merely decide which evidence is needed. Copies that cannot be judged yet stay listed
 * in the manifest. The entry point at the end settles the launch journal before any of this starts
 * and logs the outcome.
 */
#include "graphics/prefix/LegacyGraphicsMigration.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <system_error>

#include "base/AtomicFile.h"
#include "base/Text.h"
#include "core/KelmarLog.h"
#include "core/WineBottleRuns.h"
#include "core/WineRegistryFile.h"
#include "core/WineRegistrySnapshot.h"
#include "graphics/plans/vocabulary/GraphicsBackendInstaller.h"
#include "graphics/prefix/CocoaFileError.h"
#include "graphics/prefix/D3D12Unavailable.h"
#include "graphics/prefix/WineBuiltinDLLRestorer.h"
#include "graphics/wiring/WinePEMarks.h"
#include "launch/journal/ScopedLaunchJournalGate.h"
#include "base/OutsideFile.h"
#include "library/PEImportAnalyzer.h"
#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::graphics::prefix {

namespace fs = std::filesystem;
namespace Routing = wiring::GraphicsBackendRouting;
using plans::ManagedGraphicsManifest;

// The numeric value of the case doubles as the error's code, so reordering the enumerators would
// change the codes that get reported.
LegacyGraphicsMigrationError::LegacyGraphicsMigrationError(Case c, std::int32_t status, std::string keyPath)
    : Error("Kelmar.LegacyGraphicsMigrationError", static_cast<long>(c)),
      case_(c),
      status_(status),
      keyPath_(std::move(keyPath)) {}

LegacyGraphicsMigrationError LegacyGraphicsMigrationError::registryImportFailed(std::int32_t status) {
  return {Case::registryImportFailed, status, {}};
}
// Carries the registry key whose override survived the import; the status stays 0 because the
// import itself reported success.
LegacyGraphicsMigrationError LegacyGraphicsMigrationError::overrideStillPresent(std::string keyPath) {
  return {Case::overrideStillPresent, 0, std::move(keyPath)};
}
LegacyGraphicsMigrationError LegacyGraphicsMigrationError::manifestUnreadable() {
  return {Case::manifestUnreadable, 0, {}};
}
LegacyGraphicsMigrationError LegacyGraphicsMigrationError::launchJournalUnrecovered() {
  return {Case::launchJournalUnrecovered, 0, {}};
}

// The text is the same for every case; what tells the cases apart is the case, status and key path
// kept in the error.
std::string LegacyGraphicsMigrationError::description() const {
  return L10n::tr(
      "The Windows Steam environment upgrade did not finish. Try again. If it keeps failing, you can keep the old "
      "environment and set up a new one.");
}

namespace LegacyGraphicsMigration {

namespace {

// Compared with lowercased file names, so this constant and the bridge name have to stay
// lowercase.
constexpr std::string_view kStubName = "d3d12.dll";
constexpr std::string_view kBridgeName = "winemetal.so";
constexpr std::string_view kBridgePath = "x86_64-unix/winemetal.so";
// Both the placeholder mark and the builtin mark start here, directly after the 64-byte DOS header
// of a PE file.
constexpr std::size_t kMarkOffset = 64;

std::string lower(std::string_view text) { return Text::lowercased(text); }

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The bytes the placeholder check needs. The files sit in a bottle, where anything may
// put a pipe or a huge file under a managed name.
std::optional<std::string> readHead(const fs::path& url) {
  // With a mark covering bytes 64 to 95, this asks for the first 96 bytes and no more, however
  // large the file is.
  return readOutsideFileHead(url, kMarkOffset + Routing::placeholderMark().size());
}

// Whether `file` and the file at `otherURL` hold the same bytes, the builtin mark's
// bytes aside when `ignoringMark` (as sameIgnoringBuiltinMark compares them). Read
// block by block, and not at all when the sizes differ.
bool sameContents(const OutsideFile& file, const fs::path& otherURL, bool ignoringMark) {
  const auto other = OutsideFile::open(otherURL);
  if (!other || other->size() != file.size()) return false;
  // One past the last byte of the builtin mark. A file that ends at or before this point is
  // compared whole, as in sameIgnoringBuiltinMark.
  const std::uint64_t markEnd = kMarkOffset + Routing::builtinMark().size();
  const bool skipMark = ignoringMark && file.size() > markEnd;
  constexpr std::size_t kBlock = 1 << 20;
  for (std::uint64_t offset = 0; offset < file.size(); offset += kBlock) {
    auto a = file.read(offset, kBlock);
    auto b = other->read(offset, kBlock);
    if (!a || !b || a->size() != b->size()) return false;
    if (skipMark && offset < markEnd) {
      // Positions are relative to the block. In the first block the range starts at 64; both ends
      // are clamped to the bytes actually read, so a block cut short cannot make the fill run past
      // its buffer.
      const auto end = static_cast<std::size_t>(std::min<std::uint64_t>(markEnd - offset, a->size()));
      const auto start = static_cast<std::size_t>(std::min<std::uint64_t>(kMarkOffset > offset ? kMarkOffset - offset : 0, end));
      // Zeroing the same range in both blocks makes the marks equal, and the plain comparison
      // below then judges all the other bytes.
      std::fill(a->begin() + static_cast<std::ptrdiff_t>(start), a->begin() + static_cast<std::ptrdiff_t>(end), '\0');
      std::fill(b->begin() + static_cast<std::ptrdiff_t>(start), b->begin() + static_cast<std::ptrdiff_t>(end), '\0');
    }
    if (*a != *b) return false;
    if (a->size() < kBlock && offset + a->size() < file.size()) return false;  // one of them shrank
  }
  return true;
}

// Looks at the entry itself without following a link, so a dangling symbolic link still counts as
// an existing item.
bool itemExists(const fs::path& url) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(url, ec));
}

// Bytes 64 to 95 hold Wine's placeholder mark; such DLLs belong to the routing.
bool isPlaceholder(std::string_view bytes) {
  const auto& mark = Routing::placeholderMark();
  // The length test comes first because a short file yields fewer bytes than memcmp would read;
  // such a file is no placeholder.
  return bytes.size() >= kMarkOffset + mark.size() &&
         std::memcmp(bytes.data() + kMarkOffset, mark.data(), mark.size()) == 0;
}

// Maps a manifest entry to a path, matching the prefix without regard to case. "d3d11.dll" lands
// in system32, "SysWOW64/d3d9.dll" in syswow64 and "drive_c/Games/d3d11.dll" below the bottle. The
// result is unchecked: callers pass it to leavesDriveC before they touch the file.
fs::path url(const std::string& entry, const fs::path& bottleURL, const fs::path& system32, const fs::path& syswow64) {
  const std::string test = lower(entry);
  if (startsWith(test, "drive_c/")) return bottleURL / entry;
  // Nine is the length of "syswow64/" and also of "system32/", so only the part after the slash is
  // appended.
  if (startsWith(test, "syswow64/")) return syswow64 / entry.substr(9);
  if (startsWith(test, "system32/")) return system32 / entry.substr(9);
  return system32 / entry;
}

// Where `url` really is once every symbolic link on the way (the last one included,
// dangling or not) is followed; absent for a link loop or an unresolvable folder.
std::optional<fs::path> resolved(fs::path current) {
  // Bounds the link chain: a loop such as a -> b -> a uses up the 40 hops and ends as absent,
  // which leavesDriveC treats as leaving.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    // Only the parent is canonicalized here. The last component is examined by itself, because a
    // dangling link there would otherwise pass for a plain missing file and its target would go
    // unnoticed.
    const fs::path parent = fs::weakly_canonical(current.parent_path(), ec);
    if (ec) return std::nullopt;
    const fs::path candidate = parent / current.filename();
    const auto status = fs::symlink_status(candidate, ec);
    if (status.type() != fs::file_type::symlink) return candidate;
    const fs::path target = fs::read_symlink(candidate, ec);
    if (ec) return std::nullopt;
    // A relative link target counts from the folder that holds the link, not from the process's
    // working directory.
    current = target.is_absolute() ? target : parent / target;
  }
  return std::nullopt;
}

// Compares whole path components: "/b/drive_c-old" relative to "/b/drive_c" is "../drive_c-old"
// and fails, though a string prefix test would accept it. The folder itself gives "." and fails
// too.
bool isStrictlyInside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  if (relative.empty()) return false;
  const fs::path first = *relative.begin();
  return first != "." && first != "..";
}

// An entry that names something outside drive_c: the manifest lives in the bottle,
// so anything may have written it, and its paths must not reach the host.
bool leavesDriveC(const std::string& entry, const fs::path& mapped, const fs::path& driveC) {
  // Appending an absolute path with the / operator discards the left side, so "/etc/x" would
  // replace system32 altogether.
  if (entry.empty() || entry.front() == '/') return true;
  std::size_t start = 0;
  while (start <= entry.size()) {
    std::size_t end = entry.find('/', start);
    if (end == std::string::npos) end = entry.size();
    // Rejects a ".." component anywhere, even where the path would come back inside; "a..b" is an
    // ordinary name and passes.
    if (std::string_view(entry).substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(driveC, ec);
  if (ec) return true;
  // Catches what the text checks let through: "system32//etc/x" maps to "/etc/x", and a folder
  // inside drive_c may be a link to somewhere outside. An unresolvable path counts as leaving.
  const auto real = resolved(mapped);
  return !real || !isStrictlyInside(*real, root);
}

// Any machine other than i386 gets the x86-64 folder. That picks only where to look for a
// candidate; the byte comparison still decides.
std::string architectureFolder(std::uint16_t machine) {
  return machine == Routing::kMachineI386 ? "i386-windows" : "x86_64-windows";
}

// Wine's per-application override key. The same string is used to request a snapshot and to find
// it again in linesOf, so both must come from here.
std::string keyPath(const std::string& executable) {
  return "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\" + executable + "\\DllOverrides";
}

// The name half of an exported value line; absent for the default value and for
// lines that name nothing.
std::optional<std::string> valueName(std::string_view line) {
  auto value = core::WineRegistrySnapshot::valueOfLine(line);
  if (!value || value->first.empty()) return std::nullopt;
  return value->first;
}

// Normalizes folders for the comparison in remove: "/B/windows/./System32/" becomes
// "/b/windows/system32". It works on the text alone and follows no links.
std::string standardized(const fs::path& folder) {
  std::string text = folder.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return lower(text);
}

const std::vector<std::string>& linesOf(const std::vector<core::RegistryKeySnapshot>& snapshots,
                                        const std::string& key) {
  // The fallback is static because the function returns a reference; otherwise the reference
  // points into the snapshots, which must outlive its use.
  static const std::vector<std::string>& none = *new std::vector<std::string>();
  for (const auto& snapshot : snapshots) {
    if (snapshot.keyPath == key) return snapshot.valueLines ? *snapshot.valueLines : none;
  }
  return none;
}

// Deletes the listed overrides whose value is still the one the installer would write, then
// exports the keys again to confirm it. An override with another value is reported as kept. Throws
// when the import fails or a deleted name is still there.
void removeOverrides(const std::vector<ManagedGraphicsManifest::AppDefault>& appDefaults,
                     const ImportOperation& importer, const ExportOperation& exporter, Report& report) {
  // Rows for the same executable are merged and repeated DLL names collapse, so each key gets one
  // section and each value one deletion.
  std::map<std::string, std::set<std::string>> dllsByExecutable;
  for (const auto& row : appDefaults) {
    auto& dlls = dllsByExecutable[row.executableName];
    dlls.insert(row.dllOverrides.begin(), row.dllOverrides.end());
  }
  if (dllsByExecutable.empty()) return;

  std::vector<std::string> keyPaths;
  for (const auto& [executable, dlls] : dllsByExecutable) keyPaths.push_back(keyPath(executable));
  const auto snapshots = core::WineRegistrySnapshot::capture(keyPaths, std::nullopt, false, exporter);

  std::vector<core::WineRegistryFile::Section> sections;
  for (const auto& [executable, dlls] : dllsByExecutable) {
    const std::string key = keyPath(executable);
    const auto& lines = linesOf(snapshots, key);
    core::WineRegistryFile::Section section{key, {}};
    std::vector<std::string> deleting;
    for (const auto& dll : dlls) {
      // The whole exported line is compared, name and value together, so a value changed since the
      // installation no longer matches.
      const std::string expected =
          lower(expectedLine(dll, plans::GraphicsBackendInstaller::registryOverrideValue(dll)));
      const std::string wanted = lower(dll);
      const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& candidate) {
        const auto name = valueName(candidate);
        return name && lower(*name) == wanted;
      });
      // The override is already gone, perhaps through an earlier attempt that stopped later on, so
      // there is nothing to delete or report.
      if (line == lines.end()) continue;
      const std::string label = executable + ": " + dll;
      if (lower(*line) == expected) {
        section.values.push_back(core::WineRegistryValue::deleting(dll));
        deleting.push_back(label);
      } else {
        report.keptOverrides.push_back(label);
      }
    }
    if (section.values.empty()) continue;
    // A name the registry writer refuses ("Game [DX11].exe") cannot be deleted through
    // an import; those rows stay rather than failing every later launch.
    try {
      (void)core::WineRegistryFile::content({section});
    } catch (const core::WineRegistryFileError& error) {
      core::KelmarLog::failure("Remove legacy graphics override", error);
      report.keptOverrides.insert(report.keptOverrides.end(), deleting.begin(), deleting.end());
      continue;
    }
    report.removedOverrides.insert(report.removedOverrides.end(), deleting.begin(), deleting.end());
    sections.push_back(std::move(section));
  }
  if (sections.empty()) return;

  const std::string content = core::WineRegistryFile::content(sections);
  // Reported only once the read-back has confirmed them.
  std::vector<std::string> removed = std::move(report.removedOverrides);
  report.removedOverrides.clear();
  const std::int32_t status = importer(content);
  if (status != 0) throw LegacyGraphicsMigrationError::registryImportFailed(status);

  std::vector<std::string> sectionKeys;
  for (const auto& section : sections) sectionKeys.push_back(section.keyPath);
  // A zero import status is not taken as proof. The keys are exported once more, and names are
  // compared in lowercase because registry value names ignore case.
  const auto readBack = core::WineRegistrySnapshot::capture(sectionKeys, std::nullopt, false, exporter);
  for (const auto& section : sections) {
    std::set<std::string> deleted;
    for (const auto& value : section.values) deleted.insert(lower(value.name));
    for (const auto& line : linesOf(readBack, section.keyPath)) {
      const auto name = valueName(line);
      if (name && deleted.contains(lower(*name)))
        throw LegacyGraphicsMigrationError::overrideStillPresent(section.keyPath);
    }
  }
  report.removedOverrides = std::move(removed);
}

// A proven copy: deleted in a game folder; in system32/syswow64 replaced by Wine's own.
void remove(const fs::path& url, const std::set<std::string>& shared, const std::optional<fs::path>& wineRoot) {
  const fs::path folder = url.parent_path();
  // Outside the two system folders the copy is simply deleted. Inside them a deletion would leave
  // Windows programs without the DLL, so a replacement has to be found first.
  if (!shared.contains(standardized(folder))) {
    fs::remove(url);
    return;
  }
  auto data = WineBuiltinDLLRestorer::d3d9RestorationData({url}, wineRoot);
  if (data.empty()) {
    // In a 64-bit prefix syswow64 holds the 32-bit DLLs and system32 the 64-bit ones, despite
    // their names.
    const std::uint16_t expected = Text::equalIgnoringASCIICase(folder.filename().string(), "syswow64")
                                       ? Routing::kMachineI386
                                       : Routing::kMachineAMD64;
    std::optional<fs::path> source;
    if (wineRoot) {
      if (auto directory = WineBuiltinDLLRestorer::builtinSourceDirectory(folder.filename().string(), *wineRoot)) {
        const std::string name = url.filename().string();
        source = Text::entryIgnoringCase(*directory, name).value_or(*directory / name);
      }
    }
    if (!source || library::PEImportAnalyzer::validatedMachine(*source) != expected) {
      // Thrown before anything is written, so the copy stays in place; run catches it and keeps
      // the entry in the manifest.
      throw CocoaFileError::fileNoSuchFile(url);
    }
    data[url] = AtomicFile::read(*source);
  }
  // The restoration data can cover more destinations than this file. The others are written first
  // and the copy itself last: if one of those writes fails, the copy is still recognizable and a
  // later run can repeat the whole step.
  std::vector<std::pair<fs::path, std::string>> writes;
  std::optional<std::string> own;
  for (auto& [destination, bytes] : data) {
    if (destination == url) {
      own = std::move(bytes);
    } else {
      writes.emplace_back(destination, std::move(bytes));
    }
  }
  if (own) writes.emplace_back(url, std::move(*own));
  for (const auto& [destination, bytes] : writes) AtomicFile::write(destination, bytes);
}

}  // namespace

bool Report::isEmpty() const {
  return removedFiles.empty() && keptFiles.empty() && removedOverrides.empty() && keptOverrides.empty() &&
         retainedFiles.empty() && deferredFiles.empty();
}

// Joins the non-empty groups on one line, for example "removed files: a.dll, b.dll; kept files:
// c.dll".
std::string Report::description() const {
  std::string text;
  const auto add = [&](std::string_view name, const std::vector<std::string>& items) {
    if (items.empty()) return;
    if (!text.empty()) text += "; ";
    text.append(name).append(": ");
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) text += ", ";
      text += items[i];
    }
  };
  add("removed files", removedFiles);
  add("kept files", keptFiles);
  add("removed overrides", removedOverrides);
  add("kept overrides", keptOverrides);
  add("retained files", retainedFiles);
  add("deferred files", deferredFiles);
  return text.empty() ? "nothing to migrate" : text;
}

bool sameIgnoringBuiltinMark(std::string_view a, std::string_view b) {
  const std::size_t end = kMarkOffset + Routing::builtinMark().size();
  // Strictly greater, so at least one byte must follow the mark. Shorter inputs and inputs of
  // unequal size fall through to a plain comparison.
  if (a.size() == b.size() && a.size() > end) {
    return a.substr(0, kMarkOffset) == b.substr(0, kMarkOffset) && a.substr(end) == b.substr(end);
  }
  return a == b;
}

// Builds a value line in the form a registry export uses, such as "d3d11"="native" with the quotes
// included, so it can be compared with exported lines directly.
std::string expectedLine(std::string_view name, std::string_view value) {
  return "\"" + core::WineRegistryFile::escape(name) + "\"=\"" + core::WineRegistryFile::escape(value) + "\"";
}

// Tells whether a failed match in isKelmarCopy is conclusive, that is, whether the sources needed
// to judge this name are at hand. If so, a file that matches nothing is dropped from the manifest;
// if not, it stays listed until it can be judged.
bool canProve(std::string_view name, const std::optional<DXMTComponent>& dxmt, const std::optional<DXVKComponent>& dxvk,
              const std::optional<fs::path>& wineRoot) {
  const std::string n = lower(name);
  if (n == kStubName) return true;
  if (startsWith(n, "winemetal.")) return dxmt.has_value();
  if (n == "d3d8.dll" || n == "d3d9.dll") return dxvk.has_value();
  if (n == "d3d10.dll" || n == "d3d10_1.dll") return wineRoot.has_value();
  // Names such as d3d11.dll may come from either component. With only DXMT installed, a mismatch
  // could still be a DXVK copy, so both are required.
  return dxmt.has_value() && dxvk.has_value();
}

// Compares the file with each installed file it could have been copied from. Anything unreadable,
// unparsable or without a candidate yields false, which means it is not removed.
bool isKelmarCopy(const fs::path& url, const std::optional<DXMTComponent>& dxmt,
                  const std::optional<DXVKComponent>& dxvk, const std::optional<fs::path>& wineRoot) {
  const std::string name = lower(url.filename().string());
  if (name == kStubName) return D3D12Unavailable::isKelmarBuild(url);
  const auto file = OutsideFile::open(url);
  if (!file) return false;
  // The bridge is a Unix library and has no PE header, so it is compared before the header is
  // parsed, and without leaving out any mark.
  if (name == kBridgeName) return dxmt && sameContents(*file, dxmt->rootURL / kBridgePath, false);
  std::vector<std::string> errors;
  const auto header = library::PEImportAnalyzer::parseHeader(library::Bytes(*file), errors);
  if (!header) return false;
  const bool i386 = header->machine == Routing::kMachineI386;
  const std::string architecture = architectureFolder(header->machine);

  std::vector<fs::path> candidates;
  if (dxmt) candidates.push_back(dxmt->rootURL / architecture / name);
  if (dxvk) {
    for (const auto& dll : i386 ? dxvk->wow64DLLURLs : dxvk->dllURLs) {
      if (lower(dll.filename().string()) == name) candidates.push_back(dll);
    }
  }
  if (wineRoot && (name == "d3d10.dll" || name == "d3d10_1.dll")) {
    // The d3d10 names can also be copies of Wine's own DLLs, so both builtin folders of the
    // runtime are candidates next to the components.
    candidates.push_back(*wineRoot / "lib/wine" / architecture / name);
    candidates.push_back(*wineRoot / "lib/kelmar-open-wine-builtins" / architecture / name);
  }
  return std::any_of(candidates.begin(), candidates.end(),
                     [&](const fs::path& candidate) { return sameContents(*file, candidate, true); });
}

// Migrates one bottle. No manifest means nothing to do and an empty report; a manifest that exists
// but cannot be read is an error, since its entries would otherwise be lost unnoticed. Errors with
// single files are recorded in the report, errors with the registry or the manifest are thrown.
Report run(const std::string& bottle, const fs::path& bottleURL, const core::WineRuntimeLocating& runtimeLocator,
           const std::optional<DXMTComponent>& dxmtComponent, const std::optional<DXVKComponent>& dxvkComponent,
           const ImportOperation& importer, const ExportOperation& exporter, std::stop_token stop) {
  const fs::path driveC = bottleURL / "drive_c";
  const fs::path system32 = driveC / "windows/system32";
  const fs::path syswow64 = driveC / "windows/syswow64";

  const auto state = plans::GraphicsBackendInstaller::readManagedManifestState(system32);
  if (state.isNone()) return {};
  if (!state.isPresent()) throw LegacyGraphicsMigrationError::manifestUnreadable();
  const ManagedGraphicsManifest manifest = *state.manifest();
  const fs::path manifestURL = plans::GraphicsBackendInstaller::managedManifestURL(system32);

  std::optional<fs::path> wineRoot;
  try {
    // A runtime that cannot be located does not stop the migration. The root stays absent, and
    // unmatched d3d10 copies then count as unproven.
    wineRoot = WineBuiltinDLLRestorer::wineRoot(runtimeLocator.wineBinary());
  } catch (const std::exception&) {
  }

  const auto mapped = [&](const std::string& entry) { return url(entry, bottleURL, system32, syswow64); };
  const auto& dxmt = dxmtComponent;
  const auto& dxvk = dxvkComponent;

  // Without DXMT, one copy that cannot be judged postpones everything: the function returns before
  // it touches the registry, a file or the manifest, so overrides and copies stay together. A
  // manifest without overrides goes on, and its unproven copies are merely retained.
  if (!dxmt && !manifest.appDefaults.empty()) {
    Report deferred;
    for (const auto& entry : manifest.managedFiles) {
      const fs::path file = mapped(entry);
      if (leavesDriveC(entry, file, driveC)) continue;
      const auto head = readHead(file);
      if (!head || isPlaceholder(*head) || isKelmarCopy(file, dxmt, dxvk, wineRoot) ||
          canProve(file.filename().string(), dxmt, dxvk, wineRoot)) {
        continue;
      }
      deferred.deferredFiles.push_back(entry);
    }
    if (!deferred.deferredFiles.empty()) {
      core::KelmarLog::info(
          "Legacy graphics migration deferred",
          "no installed component proves " + std::to_string(deferred.deferredFiles.size()) + " copies");
      return deferred;
    }
  }

  Report report;
  // An importer or exporter passed in takes precedence; an empty one is replaced by the Wine
  // runner. The lambdas capture by reference and must not outlive this call.
  const ImportOperation importOperation = importer ? importer : [&](const std::string& content) {
    return core::WineRunner::importRegistryContent(content, bottle, runtimeLocator, stop);
  };
  const ExportOperation exportOperation = exporter ? exporter : [&](const std::string& key) {
    return core::WineRunner::exportRegistryKey(key, bottle, runtimeLocator, stop);
  };
  // Runs before any file is touched. If it throws, copies and manifest are unchanged, and the next
  // attempt skips the overrides already deleted.
  removeOverrides(manifest.appDefaults, importOperation, exportOperation, report);

  const std::set<std::string> shared = {standardized(system32), standardized(syswow64)};
  for (const auto& entry : manifest.managedFiles) {
    const fs::path file = mapped(entry);
    if (leavesDriveC(entry, file, driveC)) {
      core::KelmarLog::info("Keep legacy graphics copy", entry + ": the path leaves drive_c");
      // Listed as kept and as retained: the first is for the report, the second is what the
      // rewritten manifest will contain.
      report.keptFiles.push_back(entry);
      report.retainedFiles.push_back(entry);
      continue;
    }
    // Missing files and placeholders are skipped without a report entry and, not being retained,
    // disappear from the manifest.
    if (!itemExists(file)) continue;
    if (const auto head = readHead(file); head && isPlaceholder(*head)) continue;
    if (isKelmarCopy(file, dxmt, dxvk, wineRoot)) {
      // A failure concerns this entry alone. It stays in the manifest for another attempt while
      // the loop carries on with the rest.
      try {
        remove(file, shared, wineRoot);
        report.removedFiles.push_back(entry);
      } catch (const std::exception&) {
        core::KelmarLog::info("Keep legacy graphics copy",
                              entry + ": " + localizedDescription(std::current_exception()));
        report.keptFiles.push_back(entry);
        report.retainedFiles.push_back(entry);
      }
      continue;
    }
    report.keptFiles.push_back(entry);
    // With both components installed, a d3d11.dll that matches nothing is left on disk but
    // forgotten. With one of them absent it remains listed, so a later run can compare it again.
    if (!canProve(file.filename().string(), dxmt, dxvk, wineRoot)) report.retainedFiles.push_back(entry);
  }

  // Deleting the manifest is what ends the migration: the next run finds none and returns at once.
  if (report.retainedFiles.empty()) {
    fs::remove(manifestURL);
  } else if (report.retainedFiles != manifest.managedFiles || !manifest.appDefaults.empty()) {
    // Reached only when the content would change. Retained entries keep the manifest's order, so
    // if all of them are retained and no overrides were listed, the file is not written again.
    ManagedGraphicsManifest rewritten = manifest;
    rewritten.managedFiles = report.retainedFiles;
    // Each override has been deleted, found missing or deliberately kept by now, so none needs
    // another look in a later run.
    rewritten.appDefaults.clear();
    plans::GraphicsBackendInstaller::writeManagedManifest(rewritten, system32);
  }
  return report;
}

namespace {

// The archive's and the journal's settling, then the migration, without the logging
// around them.
Report recoverJournalThenRun(const launch::ScopedLaunchJournalGate& journal, const std::string& bottle,
                             const fs::path& bottleURL, const core::WineRuntimeLocating& runtimeLocator,
                             const std::optional<DXMTComponent>& dxmtComponent,
                             const std::optional<DXVKComponent>& dxvkComponent, const ImportOperation& importer,
                             const ExportOperation& exporter, std::stop_token stop) {
  // The archive comes first, because the pending state is read only after an interrupted archive
  // has been finished. The original error is logged here since the one thrown in its place does
  // not carry it.
  try {
    journal.finishInterruptedArchive(std::chrono::system_clock::now());
  } catch (const std::exception&) {
    core::KelmarLog::failure("Finish an interrupted launch journal archive", std::current_exception());
    throw LegacyGraphicsMigrationError::launchJournalUnrecovered();
  }
  // Recovery is attempted only if something is pending. If it reports failure, the migration does
  // not start and the bottle's graphics files and overrides are left alone.
  if (!journal.pendingState().isNone() && !journal.recoverPendingIfNeeded(std::chrono::system_clock::now(), stop)) {
    throw LegacyGraphicsMigrationError::launchJournalUnrecovered();
  }
  return run(bottle, bottleURL, runtimeLocator, dxmtComponent, dxvkComponent, importer, exporter, stop);
}

}  // namespace

Report runAfterRecoveringLaunchJournal(const launch::ScopedLaunchJournalGate& journal, const std::string& bottle,
                                       const fs::path& bottleURL, const core::WineRuntimeLocating& runtimeLocator,
                                       const std::optional<DXMTComponent>& dxmtComponent,
                                       const std::optional<DXVKComponent>& dxvkComponent,
                                       const ImportOperation& importer, const ExportOperation& exporter,
                                       std::stop_token stop) {
  Report report;
  // Logs the failure and rethrows the same exception, so callers can still tell the error cases
  // apart.
  try {
    report = recoverJournalThenRun(journal, bottle, bottleURL, runtimeLocator, dxmtComponent, dxvkComponent, importer,
                                   exporter, stop);
  } catch (...) {
    core::KelmarLog::info("Legacy graphics migration did not finish", localizedDescription(std::current_exception()));
    throw;
  }
  // An empty report is the normal result once a bottle has been migrated, so it leaves no line in
  // the log.
  if (!report.isEmpty()) core::KelmarLog::info("Legacy graphics migration", report.description());
  return report;
}

}  // namespace LegacyGraphicsMigration
}  // namespace kelmar::graphics::prefix
