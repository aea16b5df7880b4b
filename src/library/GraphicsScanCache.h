#pragma once
// What one graphics scan of a game's folder learnt, kept for the next scan of the same
// files: a folder's listing and what a file's bytes answered. An entry is served again
// only while one stat shows the folder or file as it was (device, inode, size,
// modification and change times), so an unchanged game costs a stat per folder and
// file, and only what changed is read again. Nothing changed in the last seconds is
// kept: a write within the clock tick of the read would leave those times as they were.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/OutsideFile.h"
#include "library/PEImportAnalyzer.h"

namespace kelmar::library::GraphicsScanCache {

// One folder entry as its listing gives it: the name and the kind of file (DT_*).
struct FolderEntry {
  std::string name;
  unsigned char type = 0;
};

struct Listing {
  std::vector<FolderEntry> entries;
  // False when the listing broke off (what was read before is kept); such a listing is
  // never kept for a later scan.
  bool complete = true;
  const FolderEntry* find(std::string_view name) const;
};

// The entries of a folder but "." and "..", each with its kind, from one open of the
// folder (a file system that does not tell kinds gets an lstat of the entry); absent
// when the folder cannot be opened. A folder listed before and unchanged since is not
// opened again.
std::shared_ptr<const Listing> listing(const std::filesystem::path& folder);

// The identity of what `path` leads to (links followed, as OutsideFile::open does):
// absent when that is no regular file.
std::optional<OutsideFile::Identity> regularFileIdentity(const std::filesystem::path& path);

// Whether `identity` is old enough to be kept: changed longer ago than the settled age.
bool settled(const OutsideFile::Identity& identity);
// The settled age, 3 s unless set (tests set it to nothing to see files they just wrote
// kept).
void setSettledAge(std::int64_t nanoseconds);

// What a module's bytes answered, for the identity they were read at. The lazily
// answered questions are absent until a scan asks them.
struct ModuleFacts {
  OutsideFile::Identity identity;
  bool burnInstaller = false;
  // Imported functions are kept only for the libraries whose functions a scan asks about.
  PEImportAnalysis analysis;
  std::optional<std::uint16_t> machine;
  std::optional<bool> namesD3D11;
  // Indexes into graphicsTargets() of the names found in the head.
  std::optional<std::vector<std::size_t>> fallbackTargets;
};

// The stored facts of `path`, null when none are; the caller compares their identity
// with the file's.
std::shared_ptr<const ModuleFacts> module(const std::string& path);
// Kept only when settled.
void storeModule(const std::string& path, std::shared_ptr<const ModuleFacts> facts);

// Whether a file's head starts with "MZ", and the identity it was read at.
std::optional<std::pair<OutsideFile::Identity, bool>> magic(const std::string& path);
void storeMagic(const std::string& path, const OutsideFile::Identity& identity, bool isMZ);

// Drops everything kept: the next scan reads every folder and file again.
void forget();

// The folders and files kept (for tests and measurements).
std::size_t keptFolders();
std::size_t keptFiles();

}  // namespace kelmar::library::GraphicsScanCache
