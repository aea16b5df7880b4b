// The sealed layout of the managed root: install records, entry types, sealing.
#include <sys/stat.h>

#include <cerrno>

#include "base/AtomicFile.h"
#include "base/Error.h"
#include "base/Json.h"
#include "nwjs/NWJSRuntimeComponentInstaller.h"
#include "nwjs/NWJSRuntimeInstallErrors.h"

namespace fs = std::filesystem;

namespace kelmar::nwjs::NWJSRuntimeComponentInstaller {

namespace {

// One entry's permission change, never through a link.
void changeMode(const fs::path& entry, bool addOwnerWrite) {
  struct stat info {};
  if (::lstat(entry.c_str(), &info) != 0) throw PosixError(errno, entry.string());
  // chmod follows links, so without this return a link inside the tree would have its target's
  // mode changed, wherever that target lies.
  if (S_ISLNK(info.st_mode)) return;
  const mode_t mode = info.st_mode & 07777;
  // Adding gives write access to the owner alone, removing takes it from everyone: 0755 becomes
  // 0555 when sealed, and 0555 becomes 0755 when unsealed. The other mode bits are carried over.
  const mode_t wanted = addOwnerWrite ? (mode | S_IWUSR) : (mode & ~static_cast<mode_t>(0222));
  if (wanted != mode && ::chmod(entry.c_str(), wanted) != 0) throw PosixError(errno, entry.string());
}

}  // namespace

std::string encode(const InstallRecord& record) {
  return nlohmann::json{{"componentTreeSHA256", record.componentTreeSHA256}}.dump();
}

InstallRecord decodeInstallRecord(std::string_view bytes) {
  // With exceptions off, bytes that are not JSON parse to a discarded value, which is not an
  // object, so they fail with the same DecodingError as an array.
  const auto value = nlohmann::json::parse(bytes, nullptr, false);
  if (!value.is_object()) throw Json::DecodingError("an install record must be an object");
  const auto it = value.find("componentTreeSHA256");
  if (it == value.end() || !it->is_string()) throw Json::DecodingError("missing key \"componentTreeSHA256\"");
  return InstallRecord{it->get<std::string>()};
}

fs::path installRecordURL(const fs::path& root, const std::string& directory) {
  return root / ("." + directory + ".install.json");
}

// A link is typed as itself, not as its target, and a failed lookup reads as absent whatever its
// cause.
std::string entryType(const fs::path& url) {
  std::error_code ec;
  const auto status = fs::symlink_status(url, ec);
  if (ec) return "absent";
  switch (status.type()) {
    case fs::file_type::directory: return "directory";
    case fs::file_type::regular: return "file";
    case fs::file_type::symlink: return "symlink";
    case fs::file_type::not_found:
    case fs::file_type::none: return "absent";
    default: return "other";
  }
}

// The entry itself is sealed first, then everything below it when it is a real directory. Any
// failure becomes one InstallFileError naming the top path, and entries changed before it stay
// read-only.
void seal(const fs::path& url, bool recursive) {
  try {
    changeMode(url, false);
    std::error_code ec;
    if (!recursive || !fs::is_directory(fs::symlink_status(url, ec))) return;
    fs::recursive_directory_iterator it(url, fs::directory_options::none, ec);
    if (ec) throw std::system_error(ec, url.string());
    for (const fs::recursive_directory_iterator end; it != end;) {
      // Sealing a directory before the walk descends into it is fine, because its read and execute
      // bits are kept.
      changeMode(it->path(), false);
      it.increment(ec);
      if (ec) throw std::system_error(ec, url.string());
    }
  } catch (...) {
    throw InstallFileError(InstallFileError::fileWriteUnknown, url);
  }
}

void unsealTop(const fs::path& url) {
  try {
    changeMode(url, true);
  } catch (...) {
    throw InstallFileError(InstallFileError::fileWriteUnknown, url);
  }
}

bool hasWritePermission(const fs::path& url) {
  struct stat info {};
  if (::stat(url.c_str(), &info) != 0) return false;
  return (info.st_mode & 0222) != 0;
}

}  // namespace kelmar::nwjs::NWJSRuntimeComponentInstaller
