/*
 * Links a bottle's NGX files to a runtime or DXMT copy, removes those links, deletes matching
 * registry rows, and finds out whether a game's folder contains the DLSS file. Links and rows
 * follow one rule: an existing item is replaced or removed only when its link target or value is
 * recognised as the system's own. Registry clean-up goes from the hive file to the live export,
 * then one import of deletions, then a read-back. A game's scan runs through the worker pool and
 * shipsDLSSNow to the folder walk, with the plan store as a cache that holds for one build ID.
 */
#include "graphics/prefix/metalfx/MetalFXSupport.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "async/WorkerPool.h"
#include "base/OutsideFile.h"
#include "base/Text.h"
#include "core/KelmarLog.h"
#include "core/WineRegistryFile.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "graphics/prefix/RegistryDefaults.h"
#include "graphics/wiring/GraphicsBackendRouting.h"
#include "library/SteamLibraryInventory.h"

namespace kelmar::graphics::prefix::MetalFXSupport {

namespace fs = std::filesystem;
namespace Routing = wiring::GraphicsBackendRouting;
namespace PlanStore = plans::GraphicsBackendPlanStore;

namespace {

constexpr std::string_view kPrepareLabel = "Prepare MetalFX NGX files";
constexpr std::string_view kRecordScanLabel = "Record DLSS scan";

void logFileFailure(const std::string& what, const fs::path& path, const std::error_code& ec) {
  core::KelmarLog::failure(kPrepareLabel, fs::filesystem_error(what, path, ec));
}

// Links into any runtime or DXMT component copy are the system's, wherever the copy
// lies: an older runtime's link is replaced, never left to the user.
bool isOwnedLink(const std::string& destination) {
  // The leading slash makes the suffix match whole path components. Only the link's text is
  // compared, so a link whose target no longer exists is still recognised.
  const std::string bridge = std::string("/") + Routing::kMetalFXBridgeRelativePath;
  const std::string dxmt = std::string("/") + Routing::kDXMTNGXRelativePath;
  if (destination.ends_with(bridge)) return true;
  return destination.find("/components/dxmt/") != std::string::npos && destination.ends_with(dxmt);
}

// True means every NGX name now links to the one source. A false part way leaves the links already
// made in place.
bool linkNGX(const fs::path& folder, const fs::path& source) {
  std::error_code ec;
  if (!fs::exists(source, ec)) return false;
  fs::create_directories(folder, ec);
  if (ec) {
    logFileFailure("create folder", folder, ec);
    return false;
  }
  for (std::string_view name : kNGXFileNames) {
    const fs::path link = folder / name;
    // The link itself is examined, not its target; otherwise a dangling link would look missing
    // and creating the new one would fail.
    const fs::file_status status = fs::symlink_status(link, ec);
    // A missing entry may also set the error code, but it is the normal first-time case, so the
    // file type decides.
    if (ec && status.type() != fs::file_type::not_found) {
      logFileFailure("examine link", link, ec);
      return false;
    }
    if (status.type() == fs::file_type::symlink) {
      const fs::path destination = fs::read_symlink(link, ec);
      if (ec) {
        logFileFailure("read link", link, ec);
        return false;
      }
      // A link that already has the exact target is left alone, so a repeated run changes nothing.
      if (destination.native() == source.native()) continue;
      if (!isOwnedLink(destination.native())) return false;
      // The old link has to go first, since create_symlink fails when the name is taken.
      fs::remove(link, ec);
      if (ec) {
        logFileFailure("remove link", link, ec);
        return false;
      }
    } else if (status.type() != fs::file_type::not_found) {
      return false;  // the user's own file
    }
    fs::create_symlink(source, link, ec);
    if (ec) {
      logFileFailure("create link", link, ec);
      return false;
    }
  }
  return true;
}

// A folder that is missing, unreadable or still holds an entry is left as it is, without a log
// line.
void removeIfEmpty(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec || entries != fs::directory_iterator()) return;
  fs::remove(folder, ec);
}

// The text of a registry data value that is one quoted string, unescaped; absent for
// anything else (an escape other than a doubled backslash, a stray quote, trailing text).
std::optional<std::string> quotedString(const std::string& data) {
  if (data.size() < 2 || data.front() != '"' || data.back() != '"') return std::nullopt;
  std::string text;
  for (size_t i = 1; i + 1 < data.size(); ++i) {
    const char c = data[i];
    if (c == '"') return std::nullopt;
    if (c == '\\') {
      // A backslash needs a second one before the closing quote. In "a\" the backslash is at index
      // 2 of 4 characters, so 2 + 2 >= 4 rejects it: that last quote is escaped and closes
      // nothing.
      if (i + 2 >= data.size() || data[i + 1] != '\\') return std::nullopt;
      ++i;
    }
    text.push_back(c);
  }
  return text;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

struct OwnRow {
  std::string_view keyPath;
  std::string_view valueName;
  // Takes an optional so that an absent value can be passed straight in; both predicates used here
  // answer false for it.
  bool (*isOwn)(const std::optional<std::string>&);
};

const std::array<OwnRow, 3>& ownRows() {
  static const std::array<OwnRow, 3>& rows = *new std::array<OwnRow, 3>{{
      {kNGXCoreKeyPath, kNGXCoreValueName, &isOwnNGXCorePath},
      {kNGXGlobalKeyPath, kNGXDriverFlagName, &isNGXDriverFlag},
      {kNVLDDMKMKeyPath, kNGXDriverFlagName, &isNGXDriverFlag},
  }};
  return rows;
}

// A bottle without the hive file gives empty text, in which no row is found, so the clean-up ends
// with nothing to do.
std::string readSystemRegistry(const fs::path& prefix) {
  const fs::path file = prefix / "system.reg";
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  if (status.type() == fs::file_type::not_found) return {};
  if (ec) throw fs::filesystem_error("read registry", file, ec);
  // Wine's hive in the bottle: no pipe put in its place stalls the clean-up, and a hive
  // is never taken in past the bound every reader of the bottle's hives keeps.
  constexpr std::uint64_t kLimit = std::uint64_t{256} << 20;
  auto read = readOutsideFile(file, kLimit);
  if (!read) {
    // An errno of zero would make an error code that reads as success, so EIO stands in for it.
    const int error = errno ? errno : EIO;
    throw fs::filesystem_error("read registry", file, std::error_code(error, std::generic_category()));
  }
  std::string bytes = std::move(*read);
  if (Text::isValidUTF8(bytes)) return bytes;
  // Ill-formed bytes become U+FFFD.
  return Text::utf8(Text::utf16(bytes)).value_or(std::string());
}

std::optional<std::string> liveData(const ExportOperation& exportKey, std::string_view keyPath,
                                    std::string_view valueName) {
  const auto values = RegistryDefaults::data(exportKey(std::string(keyPath)), keyPath);
  // The exported values are looked up by lowercased name, because registry value names ignore
  // case.
  const auto value = values.find(Text::lowercased(valueName));
  if (value == values.end()) return std::nullopt;
  return value->second;
}

std::optional<DLSSScan> storedScan(const PlanStore::Plans& plans, std::uint64_t appID) {
  const auto plan = std::find_if(plans.begin(), plans.end(), [&](const auto& p) { return p.steamAppID == appID; });
  if (plan == plans.end()) return std::nullopt;
  return plan->dlssScan;
}

std::optional<DLSSScan> scanAndRecord(std::uint64_t appID, const std::optional<std::string>& buildID,
                                      const fs::path& installRoot, const fs::path& storeURL) {
  try {
    const auto cached = storedScan(PlanStore::load(storeURL), appID);
    // Two absent build IDs also count as equal. A scan stored for build "100" is not used once the
    // game reports "101"; the folder is then walked again.
    if (cached && cached->buildID == buildID) return cached;
  } catch (...) {
    // An unreadable store only costs the cache.
  }
  const auto found = shipsDLSS(installRoot);
  // An unfinished walk is not recorded, so the next request tries again instead of reusing an
  // unknown answer.
  if (!found) return std::nullopt;
  const DLSSScan scan{buildID, *found};
  try {
    // The store is loaded afresh because it may have changed during the walk; an equal scan is not
    // written a second time.
    if (storedScan(PlanStore::load(storeURL), appID) == scan) return scan;
    PlanStore::recordDLSSScan(appID, scan, storeURL);
  } catch (...) {
    // A failed write is logged and the scan still returned: the caller loses the cache entry, not
    // the answer.
    core::KelmarLog::failure(kRecordScanLabel, std::current_exception());
  }
  return scan;
}

}  // namespace

fs::path ngxDirectory(const fs::path& prefix, bool dxmt) {
  return prefix / (dxmt ? kDXMTNGXRelativePath : kNGXRelativePath);
}

bool ensureNGX(const fs::path& prefix, const fs::path& wineRoot) {
  return linkNGX(ngxDirectory(prefix, false), wineRoot / Routing::kMetalFXBridgeRelativePath);
}

bool ensureDXMTNGX(const fs::path& prefix, const fs::path& dxmtRoot) {
  return linkNGX(ngxDirectory(prefix, true), dxmtRoot / Routing::kDXMTNGXRelativePath);
}

void removeNGX(const fs::path& prefix, bool dxmt) {
  const fs::path folder = ngxDirectory(prefix, dxmt);
  for (std::string_view name : kNGXFileNames) {
    const fs::path link = folder / name;
    std::error_code ec;
    // Ordinary files under these names are the user's and stay.
    if (!fs::is_symlink(fs::symlink_status(link, ec))) continue;
    const fs::path destination = fs::read_symlink(link, ec);
    if (!ec && isOwnedLink(destination.native())) fs::remove(link, ec);
  }
  // Inner folder first: the parent can only become empty once this one is gone.
  removeIfEmpty(folder);
  removeIfEmpty(folder.parent_path());
}

bool isOwnNGXCorePath(const std::optional<std::string>& data) {
  if (!data) return false;
  auto text = quotedString(*data);
  if (!text) return false;
  while (!text->empty() && text->back() == '\\') text->pop_back();
  return Text::equalIgnoringASCIICase(*text, "C:\\kelmar\\ngx") ||
         Text::equalIgnoringASCIICase(*text, "C:\\kelmar\\ngx-dxmt");
}

bool isNGXDriverFlag(const std::optional<std::string>& data) {
  constexpr std::string_view kPrefix = "dword:";
  // The length must be exactly 6 + 8 = 14 characters, as in dword:00000001. The number itself is
  // not judged, so dword:00000000 passes too.
  if (!data || data->size() != kPrefix.size() + 8) return false;
  if (!Text::equalIgnoringASCIICase(std::string_view(*data).substr(0, kPrefix.size()), kPrefix)) return false;
  return std::all_of(data->begin() + kPrefix.size(), data->end(), isHexDigit);
}

// False means there was nothing to delete and no import was made; true comes only after the
// read-back shows every chosen row gone.
bool clearNGXCorePath(const fs::path& prefix, const ExportOperation& exportKey, const ImportOperation& importer) {
  const std::string systemRegistry = readSystemRegistry(prefix);
  constexpr std::string_view kMachine = "HKEY_LOCAL_MACHINE\\";

  std::vector<const OwnRow*> removals;
  for (const OwnRow& row : ownRows()) {
    std::string_view relative = row.keyPath;
    // Keys in the hive file are looked up relative to the machine root, while the live export
    // takes the full path.
    if (relative.starts_with(kMachine)) relative.remove_prefix(kMachine.size());
    if (!row.isOwn(RegistryDefaults::data(systemRegistry, relative, row.valueName))) continue;
    // The file may lag behind the live registry: only a row still own there goes.
    if (row.isOwn(liveData(exportKey, row.keyPath, row.valueName))) removals.push_back(&row);
  }
  if (removals.empty()) return false;

  std::vector<core::WineRegistryFile::Section> sections;
  // All deletions go into one import, so a single status covers them.
  for (const OwnRow* row : removals) {
    sections.push_back({std::string(row->keyPath), {core::WineRegistryValue::deleting(std::string(row->valueName))}});
  }
  const std::int32_t status = importer(core::WineRegistryFile::content(sections));
  if (status != 0) throw RegistryDefaults::Failure::importFailed(status);

  for (const OwnRow* row : removals) {
    // A zero import status is not taken as proof: each key is exported again, and a value name
    // still present there, whatever its data, raises the mismatch.
    const auto values = RegistryDefaults::data(exportKey(std::string(row->keyPath)), row->keyPath);
    if (values.contains(Text::lowercased(row->valueName))) throw RegistryDefaults::Failure::readBackMismatch();
  }
  return true;
}

std::optional<DLSSScan> shipsDLSSNow(const library::SteamInstalledGame& game, const fs::path& storeURL) {
  const auto installRoot = game.installationURL();
  if (!game.isReadyForAnalysis() || !installRoot) return std::nullopt;
  try {
    return scanAndRecord(game.appID, game.buildID, *installRoot, storeURL);
  } catch (...) {
    // A failure here means "unknown", the same answer as for a game that is not ready.
    return std::nullopt;
  }
}

async::PoolFuture<std::optional<DLSSScan>> shipsDLSS(const library::SteamInstalledGame& game, const fs::path& storeURL) {
  if (!game.isReadyForAnalysis() || !game.installationURL()) {
    // The answer is already known, so a ready future is returned without using the pool.
    std::promise<std::optional<DLSSScan>> unknown;
    unknown.set_value(std::nullopt);
    return {unknown.get_future(), nullptr};
  }
  auto& pool = async::WorkerPool::shared();
  // The game and store path are captured by value, because the job may run after the caller's
  // arguments are gone.
  return pool.submit(async::Priority::utility, [game, storeURL] { return shipsDLSSNow(game, storeURL); });
}

// Three answers: true as soon as the file is found, false only after a complete walk, absent when
// part of the tree could not be read.
std::optional<bool> shipsDLSS(const fs::path& installRoot) {
  std::error_code ec;
  fs::directory_iterator first(installRoot, ec);
  if (ec) return std::nullopt;

  bool incomplete = false;
  // Open folders form a stack, walked depth first without recursion; the last iterator belongs to
  // the deepest folder.
  std::vector<fs::directory_iterator> pending;
  pending.push_back(std::move(first));
  while (!pending.empty()) {
    fs::directory_iterator& entries = pending.back();
    if (entries == fs::directory_iterator()) {
      pending.pop_back();
      continue;
    }
    // The entry is copied before the iterator advances, so it can still be checked when the
    // advance fails.
    const fs::directory_entry entry = *entries;
    entries.increment(ec);
    if (ec) {
      // The rest of this folder is lost; its siblings still count.
      incomplete = true;
      pending.back() = fs::directory_iterator();
    }
    // The name is tested before the type, so a symbolic link with this name counts as well.
    if (Text::equalIgnoringASCIICase(entry.path().filename().native(), kDLSSFileName)) return true;
    std::error_code statusError;
    const fs::file_type type = entry.symlink_status(statusError).type();
    if (statusError) {
      incomplete = true;
      continue;
    }
    // The type was read without following links, so linked folders are not entered and a link
    // cycle cannot trap the walk.
    if (type != fs::file_type::directory) continue;
    fs::directory_iterator children(entry.path(), statusError);
    if (statusError) {
      incomplete = true;
      continue;
    }
    // This may move the vector's storage and leave the entries reference dangling, so it comes
    // last in the loop body.
    pending.push_back(std::move(children));
  }
  // One unreadable sub-folder could hold the file, so "not found" becomes "unknown" and
  // scanAndRecord stores nothing.
  if (incomplete) return std::nullopt;
  return false;
}

}  // namespace kelmar::graphics::prefix::MetalFXSupport
