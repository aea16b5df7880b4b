/*
 * Turns bottle identifiers into folders under the bottles folder and checks, creates or renames
 * those folders. bottleURL() only joins the path, so the operations that touch the disk call
 * validateId() before it. The checks follow links or not depending on the purpose: a linked
 * directory counts as a bottle, while a rename looks at the destination entry itself.
 */
#include "core/BottleManager.h"

#include <system_error>

#include "core/AppPaths.h"

namespace kelmar::core {

namespace {
constexpr const char* kBottleErrorDomain = "Kelmar.BottleError";

std::string quoted(const std::string& text) { return "\"" + text + "\""; }
}  // namespace

// The error code is the enum's position (invalidId 0, alreadyExists 1, notFound 2), so reordering
// Case changes the codes.
BottleError::BottleError(Case c, std::string identifier)
    : Error(kBottleErrorDomain, static_cast<long>(c)), case_(c), identifier_(std::move(identifier)) {}

BottleError BottleError::invalidId(std::string identifier) { return {Case::invalidId, std::move(identifier)}; }
BottleError BottleError::alreadyExists(std::string identifier) { return {Case::alreadyExists, std::move(identifier)}; }
BottleError BottleError::notFound(std::string identifier) { return {Case::notFound, std::move(identifier)}; }

std::string BottleError::description() const {
  switch (case_) {
    case Case::invalidId:
      return "Invalid bottle id: " + (identifier_.empty() ? std::string("<empty>") : quoted(identifier_));
    case Case::alreadyExists:
      return "Bottle already exists: " + quoted(identifier_);
    case Case::notFound:
      return "Bottle not found: " + quoted(identifier_);
  }
  return {};
}

namespace BottleManager {

namespace fs = std::filesystem;

namespace {
// Existence through links, never throwing: a dangling link counts as nothing.
bool isDirectoryThroughLinks(const Path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}
bool existsThroughLinks(const Path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}
}  // namespace

void validateId(const std::string& id) {
  // The empty test must stay ahead of front(), which is undefined on an empty string. "a/b" fails
  // on its separator and ".steam" on its first character; "steam" passes.
  const bool invalid = id.empty() || id.find('/') != std::string::npos || id.find('\\') != std::string::npos ||
                       id == "." || id == ".." || id.front() == '.';
  if (invalid) throw BottleError::invalidId(id);
}

Path bottleURL(const std::string& id) { return AppPaths::bottlesDir() / id; }

Path requireExistingURL(const std::string& id) {
  validateId(id);
  Path location = bottleURL(id);
  // A plain file at the location is reported as notFound too.
  if (!isDirectoryThroughLinks(location)) throw BottleError::notFound(id);
  return location;
}

Path create(const std::string& id) {
  validateId(id);
  Path location = bottleURL(id);
  if (existsThroughLinks(location)) throw BottleError::alreadyExists(id);
  // One call makes both the bottle's folder and drive_c inside it.
  fs::create_directories(location / "drive_c");
  return location;
}

bool exists(const std::string& id) noexcept {
  try {
    validateId(id);
    return isDirectoryThroughLinks(bottleURL(id));
  } catch (...) {
    return false;
  }
}

void renameIfDestinationMissing(const std::string& from, const std::string& to) {
  validateId(from);
  validateId(to);
  const Path source = bottleURL(from);
  const Path destination = bottleURL(to);
  // "Nothing at the destination" includes a dangling link: a rename would replace it.
  std::error_code ec;
  // symlink_status() looks at the entry without following it. A lookup that fails for another
  // reason gives a type other than not_found, so the destination then counts as taken and nothing
  // moves.
  const bool destinationTaken = fs::symlink_status(destination, ec).type() != fs::file_type::not_found;
  if (!isDirectoryThroughLinks(source) || destinationTaken) return;
  fs::rename(source, destination);
}

Path steamBottleURL() { return bottleURL(kSteamBottleID); }

}  // namespace BottleManager
}  // namespace kelmar::core
