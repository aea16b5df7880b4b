/*
 * Computes content digests of files and folders and decides whether a prepared runtime matches a
 * required fingerprint. A folder is walked into a list of entries, sorted by relative path, then
 * hashed name by name with the contents. currentFingerprint() builds a fingerprint from the seed,
 * script and archive and keeps it in a process-wide cache. isCurrent() works from the other side:
 * it decodes the runtime's manifest.json, builds a fingerprint from its fields and compares the
 * two. The digest functions throw on failure, while manifest() and currentFingerprint() return
 * nothing.
 */
#include "baseline/digests/SteamBaselineRuntimeCurrentness.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>

#include "base/Error.h"
#include "base/Json.h"
#include "base/OutsideFile.h"
#include "base/Sha256.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace kelmar::baseline {
namespace {

// One MiB, which is also the most that is hashed between two deadline checks.
constexpr size_t kChunkSize = 1 << 20;
// A runtime's manifest is a few kilobytes; anything far larger is not one.
constexpr std::uint64_t kManifestLimit = 16 * 1024 * 1024;

// The platform's generic read error: the callers treat every failure alike, the
// detail only helps a log reader.
[[noreturn]] void throwReadError(const fs::path& path, int code = EIO) {
  throw PosixError(code, "Cannot read " + path.string());
}

// Owns one open directory stream. The constructor reports failure through error() instead of
// throwing, so isOpen() must be checked before fd() or next(), which pass dir_ straight to the C
// library. After fdopendir succeeds the stream owns the descriptor, and closedir releases both.
class Directory {
 public:
  // Links inside a tree are never followed; the root itself may be one.
  Directory(int parent, const char* name, bool followsLink = false) {
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followsLink ? 0 : O_NOFOLLOW));
    if (fd < 0) {
      error_ = errno;
      return;
    }
    dir_ = ::fdopendir(fd);
    if (!dir_) {
      // Saved before close, which may change errno.
      error_ = errno;
      ::close(fd);
    }
  }
  ~Directory() {
    if (dir_) ::closedir(dir_);
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  bool isOpen() const { return dir_ != nullptr; }
  int error() const { return error_; }
  int fd() const { return ::dirfd(dir_); }
  // Next entry other than "." and ".."; nullptr at the end or on a read error.
  dirent* next() {
    for (;;) {
      // readdir returns null both at the end and on an error; only an errno cleared beforehand
      // tells them apart.
      errno = 0;
      dirent* entry = ::readdir(dir_);
      if (!entry) {
        error_ = errno;
        return nullptr;
      }
      const char* n = entry->d_name;
      // Without this test the walk would enter the folder itself and its parent without end. Names
      // such as ".a" or "..." still pass.
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      return entry;
    }
  }

 private:
  DIR* dir_ = nullptr;
  int error_ = 0;
};

// The entry's type without following a link; DT_UNKNOWN when it cannot be read.
unsigned char entryType(int dirfd, const dirent* entry) {
  // Some file systems do not fill in d_type, and only then is the extra fstatat needed.
  if (entry->d_type != DT_UNKNOWN) return entry->d_type;
  struct stat info {};
  if (::fstatat(dirfd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  if (S_ISREG(info.st_mode)) return DT_REG;
  if (S_ISDIR(info.st_mode)) return DT_DIR;
  if (S_ISLNK(info.st_mode)) return DT_LNK;
  return DT_FIFO;  // any other kind: not a plain file
}

// Collects the regular files below one folder. The lenient walk passes over links, special files
// and subfolders it cannot open. The strict walk accepts none of these: it throws, or stops with
// keptError set, which the caller must check after visit().
struct Walk {
  bool skipsHidden = false;
  bool strict = false;
  int keptError = 0;  // strict: the last error met while listing
  fs::path keptErrorPath;
  std::vector<SteamBaselineRuntimeCurrentness::TreeEntry> entries;

  // `relative` is empty for the root, else ends with "/".
  void visit(Directory& dir, const fs::path& path, const std::string& relative) {
    while (dirent* entry = dir.next()) {
      const char* name = entry->d_name;
      // A hidden folder is skipped with everything below it.
      if (skipsHidden && name[0] == '.') continue;
      const unsigned char type = entryType(dir.fd(), entry);
      if (type == DT_REG) {
        entries.push_back({path / name, relative + name});
      } else if (type == DT_DIR) {
        Directory child(dir.fd(), name);
        if (!child.isOpen()) {
          if (!strict) continue;
          keep(child.error(), path / name);
          return;
        }
        // The added slash builds the relative path: "lib/" and "a.so" become "lib/a.so". Each
        // level keeps its folder open during the recursion, so depth costs descriptors.
        visit(child, path / name, relative + name + "/");
        if (strict && keptError) return;
      } else if (strict) {
        // A link, device, socket or pipe, or an item whose kind cannot be read.
        throwReadError(path / name);
      }
    }
    // The loop ends the same way at the end of the folder and on a read error, so the error is
    // looked at here.
    if (dir.error() && strict) keep(dir.error(), path);
  }

  void keep(int error, const fs::path& where) {
    keptError = error;
    keptErrorPath = where;
  }
};

// Standardised absolute form: dot components resolved, links kept, no trailing slash.
fs::path standardized(const fs::path& path) {
  // Works on the text alone: "/a/b/../c/" becomes "/a/c" even if b is a link. The size test below
  // keeps a bare "/" from becoming empty.
  fs::path p = fs::absolute(path).lexically_normal();
  std::string text = p.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::vector<SteamBaselineRuntimeCurrentness::TreeEntry> enumerate(const fs::path& root, bool skipsHidden,
                                                                   bool strict) {
  const fs::path rootPath = standardized(root);
  Directory dir(AT_FDCWD, rootPath.c_str(), true);
  if (!dir.isOpen()) throwReadError(rootPath);
  Walk walk;
  walk.skipsHidden = skipsHidden;
  walk.strict = strict;
  walk.visit(dir, rootPath, "");
  if (walk.keptError) throw PosixError(walk.keptError, "Cannot read " + walk.keptErrorPath.string());
  // entries is a member of a local object, so it would be copied without the explicit move.
  return std::move(walk.entries);
}

// ---- manifest decoding

std::optional<std::string> optionalText(const json& object, const char* key) {
  // A missing key and an explicit null mean the same; a value of another type throws.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw Json::DecodingError(std::string("\"") + key + "\" must be a string");
  return it->get<std::string>();
}

std::optional<int64_t> optionalInteger(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  // The platform decoder takes a number with no fractional part as an integer.
  if (auto number = Json::wholeNumber<int64_t>(*it)) return number;
  throw Json::DecodingError(std::string("\"") + key + "\" must be an integer");
}

std::optional<bool> optionalBoolean(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) throw Json::DecodingError(std::string("\"") + key + "\" must be a boolean");
  return it->get<bool>();
}

// ---- seed fingerprint cache

std::optional<fs::path> environmentLocation(const char* variable) {
  // A variable that is unset, empty or names a path that does not exist counts as absent. A link
  // to nothing is absent too, since exists follows links.
  const char* value = std::getenv(variable);
  if (!value || !*value) return std::nullopt;
  fs::path path = value;
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  return path;
}

std::string shortestSeconds(double seconds) {
  char buffer[64];
  // Without a precision, to_chars writes the fewest digits that read back as the same double. 12.5
  // stays "12.5", while 12 is written "12" and gets ".0" below.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// Path, size and modification time; absent when the attributes cannot be read.
std::optional<std::string> cacheIdentity(const fs::path& location) {
  struct stat info {};
  // Follows links, so the size and time are those of the target while the path stays that of the
  // link.
  if (::stat(location.c_str(), &info) != 0) return std::nullopt;
  const double modified =
      static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
  return standardized(location).string() + ":" + std::to_string(static_cast<long long>(info.st_size)) + ":" +
         shortestSeconds(modified);
}

// Shares fingerprints between threads. value() returns a copy made under the lock, so no reference
// into the map gets out. Two threads that miss together both compute, and the later store replaces
// the earlier.
struct FingerprintCache {
  std::mutex lock;
  std::map<std::string, SteamBaselineRuntimeFingerprint> storage;

  std::optional<SteamBaselineRuntimeFingerprint> value(const std::string& key) {
    std::lock_guard guard(lock);
    auto it = storage.find(key);
    if (it == storage.end()) return std::nullopt;
    return it->second;
  }
  void store(const SteamBaselineRuntimeFingerprint& fingerprint, const std::string& key) {
    std::lock_guard guard(lock);
    storage.insert_or_assign(key, fingerprint);
  }
};

FingerprintCache& fingerprintCache() {
  static auto* cache = new FingerprintCache();  // lives for the process
  return *cache;
}

// For inputs the fingerprint can do without: a missing or unreadable one leaves its field absent
// instead of failing the whole.
std::optional<std::string> digestOrNone(const std::optional<fs::path>& location) {
  if (!location) return std::nullopt;
  try {
    return SteamBaselineRuntimeCurrentness::sha256Hex(*location);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// ---- manifest

std::optional<SteamBaselineRuntimeFingerprint> SteamBaselineRuntimeManifest::fingerprint() const {
  // These four fields are required. A manifest without dxvkVersion, for example, has no
  // fingerprint and its runtime is not current; the other fields are carried over as they are,
  // absent or not.
  if (!runtimeSchemaVersion || !preparedFromSeedSHA256 || !dxmtVersion || !dxvkVersion) return std::nullopt;
  SteamBaselineRuntimeFingerprint f;
  f.runtimeSchemaVersion = *runtimeSchemaVersion;
  f.seedSHA256 = *preparedFromSeedSHA256;
  f.prepareScriptSHA256 = prepareScriptSHA256;
  f.gstreamerArchiveSHA256 = gstreamerArchiveSHA256;
  f.dxmtVersion = *dxmtVersion;
  f.dxvkVersion = *dxvkVersion;
  if (appleGraphics) {
    f.appleGraphicsVersion = appleGraphics->version;
    f.appleGraphicsFingerprintSHA256 = appleGraphics->sourceFingerprintSHA256;
  }
  return f;
}

// One known field of the wrong type rejects the whole manifest, while unknown keys are passed
// over.
SteamBaselineRuntimeManifest SteamBaselineRuntimeManifest::decode(std::string_view bytes) {
  const json document = Json::parse(bytes);
  if (!document.is_object()) throw Json::DecodingError("the manifest is not an object");
  SteamBaselineRuntimeManifest m;
  m.id = optionalText(document, "id");
  m.source = optionalText(document, "source");
  m.patch = optionalText(document, "patch");
  m.seedSource = optionalText(document, "seedSource");
  m.d3dMetalSource = optionalText(document, "d3dMetalSource");
  if (auto it = document.find("appleGraphics"); it != document.end() && !it->is_null()) {
    if (!it->is_object()) throw Json::DecodingError("\"appleGraphics\" must be an object");
    m.appleGraphics = AppleGraphics{optionalText(*it, "version"), optionalText(*it, "sourceFingerprintSHA256")};
  }
  m.openWineBuiltinsBackup = optionalText(document, "openWineBuiltinsBackup");
  m.gnutlsSource = optionalText(document, "gnutlsSource");
  m.gstreamerSource = optionalText(document, "gstreamerSource");
  m.moltenVKSource = optionalText(document, "moltenVKSource");
  m.createdAt = optionalText(document, "createdAt");
  m.runtimeSchemaVersion = optionalInteger(document, "runtimeSchemaVersion");
  m.preparedFromSeedSHA256 = optionalText(document, "preparedFromSeedSHA256");
  m.prepareScriptSHA256 = optionalText(document, "prepareScriptSHA256");
  m.gstreamerArchiveSHA256 = optionalText(document, "gstreamerArchiveSHA256");
  m.dxmtVersion = optionalText(document, "dxmtVersion");
  m.dxvkVersion = optionalText(document, "dxvkVersion");
  m.graphicsBackendRouting = optionalBoolean(document, "graphicsBackendRouting");
  return m;
}

namespace SteamBaselineRuntimeCurrentness {

std::string digest(std::vector<TreeEntry> entries) { return digest(std::move(entries), std::nullopt); }

// Each file is read through OutsideFile in pieces (regular files only, never blocking),
// the deadline checked before every piece: a sparse file of a terabyte stops here.
std::string digest(std::vector<TreeEntry> entries, std::optional<std::chrono::steady_clock::time_point> deadline) {
  // readdir gives no fixed order, so sorting is what makes equal trees hash equally. The order is
  // by bytes over the whole path: "lib-x" comes before "lib/a", because "-" is 2D and "/" is 2F.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TreeEntry& a, const TreeEntry& b) { return a.relativePath < b.relativePath; });
  const auto checkDeadline = [&](const fs::path& url) {
    if (deadline && std::chrono::steady_clock::now() > *deadline) throw PosixError(ETIMEDOUT, "Cannot read " + url.string());
  };
  Sha256 hash;
  std::string buffer;
  static constexpr char kZero = 0;
  for (const auto& entry : entries) {
    checkDeadline(entry.url);
    hash.update(entry.relativePath);
    // A file name cannot contain a zero byte, so this marks where it ends. Without it, file "a"
    // holding "bc" and file "ab" holding "c" would feed the same bytes.
    hash.update(&kZero, 1);
    // Cleared so that a refusal which sets no errno is reported as EIO and not as some older
    // error.
    errno = 0;
    const auto file = OutsideFile::open(entry.url, std::nullopt, OutsideFile::Links::refuse);
    if (!file) throw PosixError(errno == 0 ? EIO : errno, "Cannot read " + entry.url.string());
    // The offset grows by what was really read, and an empty piece marks the end. With full reads,
    // a file of 2.5 MiB is read at 0, 1, 2 and 2.5 MiB, the last one empty.
    for (std::uint64_t offset = 0;; offset += buffer.size()) {
      checkDeadline(entry.url);
      if (!file->readInto(offset, kChunkSize, buffer)) throw PosixError(EIO, "Cannot read " + entry.url.string());
      if (buffer.empty()) break;
      hash.update(buffer.data(), buffer.size());
    }
    hash.update(&kZero, 1);
  }
  return hash.finishHex();
}

std::string directorySHA256Hex(const fs::path& root, bool skipsHiddenFiles,
                               const std::set<std::string>& excludedRelativePaths) {
  auto entries = enumerate(root, skipsHiddenFiles, false);
  if (!excludedRelativePaths.empty()) {
    // Names are compared with the whole relative path, so excluding "manifest.json" drops the one
    // at the root but keeps "sub/manifest.json".
    std::erase_if(entries, [&](const TreeEntry& e) { return excludedRelativePaths.contains(e.relativePath); });
  }
  return digest(std::move(entries));
}

// Hidden files count here, and a link or an unreadable folder throws, so a returned digest has no
// silently skipped entry.
std::string strictDirectorySHA256Hex(const fs::path& root) { return digest(enumerate(root, false, true)); }

std::string strictDirectorySHA256Hex(const fs::path& root, std::chrono::steady_clock::time_point deadline) {
  return digest(enumerate(root, false, true), deadline);
}

std::string appleGraphicsOverlaySHA256(const fs::path& root) {
  return directorySHA256Hex(root, false, {"manifest.json"});
}

std::string sha256Hex(const fs::path& location) {
  struct stat info {};
  // A path that runs through a plain file, such as "a.txt/b", is reported like a missing one.
  if (::stat(location.c_str(), &info) != 0) throw PosixError(errno == ENOTDIR ? ENOENT : errno, location.string());
  // A folder is hashed with its relative names but without hidden items; a single file by its
  // bytes alone, so renaming it does not change the digest.
  if (S_ISDIR(info.st_mode)) return directorySHA256Hex(location, true, {});
  return Sha256::hexOfFile(location);
}

std::optional<SteamBaselineRuntimeManifest> manifest(const fs::path& runtimeRoot) {
  const fs::path file = runtimeRoot / "manifest.json";
  const auto bytes = readOutsideFile(file, kManifestLimit);
  if (!bytes) return std::nullopt;
  try {
    // A manifest that does not decode is treated like a missing one.
    return SteamBaselineRuntimeManifest::decode(*bytes);
  } catch (...) {
    return std::nullopt;
  }
}

bool isCurrent(const fs::path& runtimeRoot, const SteamBaselineRuntimeFingerprint& requiredFingerprint) {
  auto m = manifest(runtimeRoot);
  if (!m) return false;
  auto prepared = m->fingerprint();
  // A manifest that lacks a required field gives false before anything is compared.
  return prepared && prepared->matchesRuntimeComponentSet(requiredFingerprint);
}

std::optional<fs::path> runtimeSeedComponentURL(const platform::Bundle*) {
  return environmentLocation("KELMAR_STEAM_BASELINE_SEED_ROOT");
}

std::optional<fs::path> gstreamerComponentArchiveURL(const platform::Bundle*) {
  return environmentLocation("KELMAR_GSTREAMER_COMPONENT_ARCHIVE");
}

std::optional<std::string> fingerprintCacheKey(const fs::path& seedURL, const std::optional<fs::path>& prepareScriptURL,
                                               const std::optional<fs::path>& gstreamerArchiveURL) {
  // The seed must be readable for a key to exist; otherwise the caller computes without the cache.
  // A script or archive whose attributes cannot be read gets the same fixed word as an absent one.
  auto seed = cacheIdentity(seedURL);
  if (!seed) return std::nullopt;
  std::optional<std::string> script = prepareScriptURL ? cacheIdentity(*prepareScriptURL) : std::nullopt;
  std::optional<std::string> gstreamer = gstreamerArchiveURL ? cacheIdentity(*gstreamerArchiveURL) : std::nullopt;
  return "schema:" + std::to_string(kSeedRuntimeSchemaVersion) + "|seed:" + *seed + "|" +
         script.value_or("script:none") + "|" + gstreamer.value_or("gstreamer:none") + "|dxmt:" + kSeedDXMTVersion +
         "|dxvk:" + kSeedDXVKVersion;
}

std::optional<SteamBaselineRuntimeFingerprint> currentFingerprint(const platform::Bundle* bundle,
                                                                  const std::optional<fs::path>& prepareScriptURL) {
  const auto seed = runtimeSeedComponentURL(bundle);
  if (!seed) return std::nullopt;
  const auto gstreamer = gstreamerComponentArchiveURL(bundle);
  // Taken before the digests. If a file's size or time changes while it is hashed, the result is
  // stored under the old key and the next call builds another.
  const auto key = fingerprintCacheKey(*seed, prepareScriptURL, gstreamer);
  if (key) {
    if (auto cached = fingerprintCache().value(*key)) return cached;
  }
  SteamBaselineRuntimeFingerprint f;
  try {
    // Unlike the script and the archive, the seed is required: if it cannot be hashed there is no
    // fingerprint and nothing is stored.
    f.seedSHA256 = sha256Hex(*seed);
  } catch (...) {
    return std::nullopt;
  }
  // The Apple graphics fields are not set here and keep their defaults, in the cached copy as
  // well.
  f.runtimeSchemaVersion = kSeedRuntimeSchemaVersion;
  f.prepareScriptSHA256 = digestOrNone(prepareScriptURL);
  f.gstreamerArchiveSHA256 = digestOrNone(gstreamer);
  f.dxmtVersion = kSeedDXMTVersion;
  f.dxvkVersion = kSeedDXVKVersion;
  if (key) fingerprintCache().store(f, *key);
  return f;
}

}  // namespace SteamBaselineRuntimeCurrentness
}  // namespace kelmar::baseline
