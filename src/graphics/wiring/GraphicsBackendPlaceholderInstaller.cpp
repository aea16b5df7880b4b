/*
 * Puts placeholder DLLs into a bottle's Windows folders, reports how each stands, and deletes what
 * the Mesa path left there and elsewhere. Installing, checking and reporting share one path
 * builder and one cheap test, which compares a file's size and head with the placeholder computed
 * from its template. Only when that test fails does installing read whole files and decide whether
 * the destination may be replaced. Results are not kept between calls, so each answer reflects the
 * file system at that moment.
 */
#include "graphics/wiring/GraphicsBackendPlaceholderInstaller.h"

#include <sys/stat.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/OutsideFile.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "graphics/wiring/WinePEMarks.h"

namespace fs = std::filesystem;

namespace kelmar::graphics::wiring::GraphicsBackendPlaceholderInstaller {
namespace {

constexpr std::size_t kMarkOffset = 64;
// 64 + 32 = 96: reading this many bytes is enough to test a file for either mark.
constexpr std::size_t kMarkEnd = kMarkOffset + 32;
constexpr std::size_t kHeadSize = 4096;

// The size test comes first so that the comparison never runs past a short buffer: 96 bytes can
// match, 95 cannot.
bool markAt(std::string_view bytes, const std::array<char, 32>& mark) {
  return bytes.size() >= kMarkEnd && std::memcmp(bytes.data() + kMarkOffset, mark.data(), mark.size()) == 0;
}

// The item's own size (links not followed), only for regular files.
std::optional<std::int64_t> regularFileSize(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(info.st_size);
}

bool isLink(const fs::path& path) {
  // Reading the target succeeds only on a link, so the error code is the answer. A dangling link
  // counts too, which existsFollowing would report as absent.
  std::error_code ec;
  (void)fs::read_symlink(path, ec);
  return !ec;
}

bool existsFollowing(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool isDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// A file in the bottle or the runtime: anything may stand there, so it is read without
// blocking and only when it is a regular file of a size a DLL can have; anything else
// reads as unreadable.
std::optional<std::string> readBottleFile(const fs::path& path) { return readOutsideFile(path, OutsideFile::kModuleLimit); }

struct Paths {
  fs::path folder, destination, source;
};
Paths pathsOf(const Placeholder& entry, const fs::path& componentRoot, const fs::path& bottleURL) {
  // For the first entry: <bottle>/drive_c/windows/system32/winemetal.dll, with its template at
  // <component>/x86_64-windows/winemetal.dll.
  const fs::path folder = bottleURL / "drive_c/windows" / entry.directory;
  return {folder, folder / entry.fileName, componentRoot / entry.componentDirectory / entry.fileName};
}

// Same size as the template and the same first 4096 bytes as its placeholder.
bool isCurrentPlaceholder(const fs::path& candidate, const fs::path& source) {
  // Sizes come from lstat, so a link at either end has none and is never current, whatever it
  // points to.
  const auto candidateSize = regularFileSize(candidate);
  const auto templateSize = regularFileSize(source);
  if (!candidateSize || !templateSize || *candidateSize != *templateSize) return false;
  const auto templateHead = readOutsideFileHead(source, kHeadSize);
  if (!templateHead) return false;
  // The head alone is enough to compute the expected bytes, because the mark ends at byte 96 and
  // the rest of the template is unchanged. Bytes after the head are not compared.
  const auto expected = placeholder(*templateHead);
  if (!expected) return false;
  const auto head = readOutsideFileHead(candidate, kHeadSize);
  return head && *head == *expected;
}

std::string label(const Placeholder& entry) { return entry.directory + "/" + entry.fileName; }

// Takes a single file or a whole folder; a link is removed itself, not its target. Errors stop
// here, so a caller's loop goes on to its next item.
void removeLogged(const fs::path& item, std::string_view detail, std::string_view failureLabel) {
  try {
    fs::remove_all(item);
    core::KelmarLog::info("Remove retired Mesa", detail);
  } catch (const std::exception& error) {
    core::KelmarLog::failure(failureLabel, error);
  }
}

}  // namespace

const std::vector<Placeholder>& placeholders() {
  // The list is never destroyed, so the reference stays valid even while other statics are torn
  // down at exit.
  static const std::vector<Placeholder>& list = *new std::vector<Placeholder>{
      {"system32", "winemetal.dll", "x86_64-windows"},
      {"system32", "nvngx.dll", "x86_64-windows"},
      {"syswow64", "winemetal.dll", "i386-windows"},
  };
  return list;
}

void to_json(nlohmann::json& json, const Status& value) {
  json = nlohmann::json::object();
  json["file"] = value.file;
  json["state"] = value.state;
  if (value.size) json["size"] = *value.size;
  if (value.templateSize) json["templateSize"] = *value.templateSize;
}

void from_json(const nlohmann::json& json, Status& value) {
  // "file" and "state" are required: at() throws when either is missing, while the two sizes may
  // be absent.
  value.file = json.at("file").get<std::string>();
  value.state = json.at("state").get<std::string>();
  value.size.reset();
  value.templateSize.reset();
  value.size = kelmar::Json::optional<std::int64_t>(json, "size");
  value.templateSize = kelmar::Json::optional<std::int64_t>(json, "templateSize");
}

std::optional<std::string> placeholder(std::string_view templateBytes) {
  // The length is tested before the bytes are indexed. Exactly 96 bytes is refused here although
  // markAt would accept it, so the shortest template has 97.
  if (templateBytes.size() <= kMarkEnd || templateBytes[0] != 'M' || templateBytes[1] != 'Z') return std::nullopt;
  if (!markAt(templateBytes, GraphicsBackendRouting::builtinMark())) return std::nullopt;
  // Overwriting 32 bytes in a copy keeps the template's length, which isCurrentPlaceholder relies
  // on when it compares sizes.
  std::string result(templateBytes);
  const auto& mark = GraphicsBackendRouting::placeholderMark();
  std::memcpy(result.data() + kMarkOffset, mark.data(), mark.size());
  return result;
}

std::optional<std::string> placeholderBytes(const fs::path& templateFile) {
  const auto bytes = readBottleFile(templateFile);
  if (!bytes) return std::nullopt;
  return placeholder(*bytes);
}

bool isPlaceholder(std::string_view bytes) { return markAt(bytes, GraphicsBackendRouting::placeholderMark()); }

bool hasWineMark(const fs::path& file) {
  // Only the first 96 bytes are requested, so the module size limit of readBottleFile plays no
  // part here.
  const auto head = readOutsideFileHead(file, kMarkEnd);
  if (!head || head->size() < 2 || (*head)[0] != 'M' || (*head)[1] != 'Z') return false;
  return markAt(*head, GraphicsBackendRouting::placeholderMark()) || markAt(*head, GraphicsBackendRouting::builtinMark());
}

bool installIfNeeded(const std::optional<prefix::DXMTComponent>& component, const fs::path& bottleURL) {
  if (!component) return false;
  return install(placeholders(), component->rootURL, bottleURL);
}

// Entries are independent: one that is skipped or fails does not stop the rest. True means at
// least one file was written, not that all are in place; isReady answers that.
bool install(const std::vector<Placeholder>& entries, const fs::path& componentRoot, const fs::path& bottleURL) {
  bool wrote = false;
  for (const Placeholder& entry : entries) {
    const Paths paths = pathsOf(entry, componentRoot, bottleURL);
    // The Windows folder is never created here; a bottle without it just skips the entry.
    if (!isDirectory(paths.folder)) continue;
    if (isCurrentPlaceholder(paths.destination, paths.source)) continue;
    const auto bytes = placeholderBytes(paths.source);
    if (!bytes) continue;
    const bool link = isLink(paths.destination);
    // The link test catches a dangling link, which existsFollowing misses. Its content cannot be
    // read, so it is kept as unreadable rather than treated as a free place.
    if (existsFollowing(paths.destination) || link) {
      const auto current = readBottleFile(paths.destination);
      if (!current) {
        core::KelmarLog::info("Keep prefix graphics DLL", label(entry) + " is unreadable");
        continue;
      }
      // Equal content is enough for a plain file, but not for a link, since isCurrentPlaceholder
      // never accepts one.
      if (!link && *current == *bytes) continue;
      // Two kinds of content may be overwritten: one that carries the placeholder mark, such as a
      // placeholder of an earlier template, and an exact copy of the present template. When the
      // template cannot be read for the comparison, the file stays.
      if (!isPlaceholder(*current)) {
        const auto source = readBottleFile(paths.source);
        if (!source || *current != *source) {
          core::KelmarLog::info("Keep prefix graphics DLL", label(entry) + " is not Kelmar's");
          continue;
        }
      }
    }
    try {
      AtomicFile::write(paths.destination, *bytes);
      wrote = true;
    } catch (const std::exception& error) {
      core::KelmarLog::failure("Write graphics backend placeholder", error);
    }
  }
  return wrote;
}

bool isReady(const prefix::DXMTComponent& component, const fs::path& bottleURL) {
  return isReady(placeholders(), component.rootURL, bottleURL);
}

bool isReady(const std::vector<Placeholder>& entries, const fs::path& componentRoot, const fs::path& bottleURL) {
  for (const Placeholder& entry : entries) {
    const Paths paths = pathsOf(entry, componentRoot, bottleURL);
    if (!isDirectory(paths.folder)) {
      // Only the 32-bit folder may be missing; without system32 the bottle is not ready. An empty
      // list of entries is ready.
      if (entry.directory == "syswow64") continue;
      return false;
    }
    if (!isCurrentPlaceholder(paths.destination, paths.source)) return false;
  }
  return true;
}

Status status(const Placeholder& entry, const fs::path& componentRoot, const fs::path& bottleURL) {
  const Paths paths = pathsOf(entry, componentRoot, bottleURL);
  Status result;
  result.file = label(entry);
  result.templateSize = regularFileSize(paths.source);
  // Also fills result.size, but only once the folder exists and the destination is neither a link
  // nor absent; the earlier states leave it empty. It therefore has to run before result is
  // returned.
  const auto decide = [&]() -> std::string {
    if (!isDirectory(paths.folder)) return "directoryMissing";
    // Tested before existence, so a dangling link reads "symlink" and not "missing".
    if (isLink(paths.destination)) return "symlink";
    if (!existsFollowing(paths.destination)) return "missing";
    result.size = regularFileSize(paths.destination);
    if (isCurrentPlaceholder(paths.destination, paths.source)) return "current";
    const auto current = readBottleFile(paths.destination);
    if (!current) return "unreadable";
    // This state and "componentCopy" are the contents install replaces; it keeps "foreign" and
    // "unreadable" files.
    if (isPlaceholder(*current)) return "stalePlaceholder";
    const auto source = readBottleFile(paths.source);
    if (source && *current == *source) return "componentCopy";
    return "foreign";
  };
  result.state = decide();
  return result;
}

std::vector<fs::path> defaultMesaLeftovers() {
  return {core::AppPaths::runtimeComponentCacheDir() / "mesagl", core::AppPaths::compatibilityDir() / "mesa-recovery.json"};
}

void removeRetiredMesaGL(const fs::path& runtimeRoot, const fs::path& bottleURL, const std::vector<fs::path>& leftovers) {
  for (const char* folder : {"system32", "syswow64"}) {
    const fs::path dll = bottleURL / "drive_c/windows" / folder / "libgallium_wgl.dll";
    if (!existsFollowing(dll)) continue;
    const std::string detail = std::string(folder) + "/libgallium_wgl.dll";
    // Without a mark the DLL may be the user's own, so it stays and only the log tells of it.
    if (!hasWineMark(dll)) {
      core::KelmarLog::info("Keep prefix graphics DLL", detail + " is not Kelmar's");
      continue;
    }
    removeLogged(dll, detail, "Remove retired Mesa placeholder");
  }
  std::vector<fs::path> items{runtimeRoot / "components/mesagl"};
  items.insert(items.end(), leftovers.begin(), leftovers.end());
  for (const fs::path& item : items) {
    std::error_code ec;
    // The link itself is examined, so a dangling one is still removed. A status error is not "not
    // found" either: the removal is then tried and its failure logged.
    if (fs::symlink_status(item, ec).type() == fs::file_type::not_found) continue;
    removeLogged(item, item.filename().string(), "Remove retired Mesa leftover");
  }
}

}  // namespace kelmar::graphics::wiring::GraphicsBackendPlaceholderInstaller
