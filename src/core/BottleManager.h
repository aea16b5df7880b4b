#pragma once
// Bottles: Wine prefixes owned by Kelmar, one folder per identifier under
// AppPaths::bottlesDir(). The file system is the only record of which bottles exist;
// BottleManager holds no state. Every operation is synchronous and may be called
// from any thread.
//
// The rebuild of a bottle (moving it aside into a backup and later deleting the
// backup) is declared in core/BottleRebuild.h, in the same namespace.
#include <filesystem>
#include <string>

#include "base/Error.h"

namespace kelmar::core {

// Technical texts: they stay English.
class BottleError : public Error {
 public:
  enum class Case { invalidId, alreadyExists, notFound };

  static BottleError invalidId(std::string identifier);
  static BottleError alreadyExists(std::string identifier);
  static BottleError notFound(std::string identifier);

  Case kase() const { return case_; }
  const std::string& identifier() const { return identifier_; }

  std::string description() const override;
  bool operator==(const BottleError& other) const {
    return case_ == other.case_ && identifier_ == other.identifier_;
  }

 private:
  BottleError(Case c, std::string identifier);
  Case case_;
  std::string identifier_;
};

namespace BottleManager {

using Path = std::filesystem::path;

// Valid: not empty, no "/" or "\", does not begin with "." (so neither "." nor "..").
// Throws BottleError::invalidId carrying the identifier unchanged.
void validateId(const std::string& id);

// <bottlesDir>/<id>, no check (and no trailing separator, so it can serve as
// WINEPREFIX as it is).
Path bottleURL(const std::string& id);

// The Steam bottle's identifier, which the Steam preset (host::Preset::steamGateway())
// carries as its own.
inline constexpr const char* kSteamBottleID = "steam";

// The Steam bottle: bottleURL(kSteamBottleID). The one place that names it; every
// other accessor of the Steam bottle's folder returns this.
Path steamBottleURL();

// The location of an existing bottle: a directory, or a link to one, at bottleURL(id).
// Throws BottleError (invalidId, notFound). Call before running Wine in a bottle or
// touching its files.
Path requireExistingURL(const std::string& id);

// Creates <bottlesDir>/<id>/drive_c (and the folders above it) and returns the
// bottle's folder. Never overwrites or merges: anything at the location, even a
// plain file, is alreadyExists. Throws BottleError (invalidId, alreadyExists) or the
// file system's error unchanged.
Path create(const std::string& id);

// True when a directory (or a link to one) is at the location of a valid identifier.
// Never throws.
bool exists(const std::string& id) noexcept;

// Moves bottle `from` to `to` (one rename) when `from` is a directory and nothing is
// at `to`; otherwise does nothing. Throws BottleError::invalidId (`from` checked
// first) or the move's error unchanged.
void renameIfDestinationMissing(const std::string& from, const std::string& to);

}  // namespace BottleManager
}  // namespace kelmar::core
