/*
 * Adds string values to a bottle's user registry only where they are missing, and proves the write
 * by reading the key back. ensure compares the wanted values with the text of user.reg, notes the
 * attempt in a process-wide set, and hands the rest to write, which exports the key, imports the
 * absent values and exports again. Both data functions return raw data text, quotes included, so
 * comparisons are made in that form. The set is shared between threads and is touched only under
 * attemptLock.
 */
#include "graphics/prefix/RegistryDefaults.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "async/Cancellation.h"
#include "base/Text.h"
#include "core/WineRegistryFile.h"
#include "core/WineRegistrySnapshot.h"
#include "core/WineRegistryText.h"
#include "base/OutsideFile.h"

namespace kelmar::graphics::prefix::RegistryDefaults {

Failure::Failure(Case c, int32_t status)
    : Error("Kelmar.RegistryDefaults.Failure", static_cast<long>(c)), case_(c), status_(status) {}

Failure Failure::importFailed(int32_t status) { return {Case::importFailed, status}; }
// Status 0 fills in where no exit code exists, so two failures of such a case compare equal.
Failure Failure::readBackMismatch() { return {Case::readBackMismatch, 0}; }
Failure Failure::overrideStillPresent() { return {Case::overrideStillPresent, 0}; }

// Technical texts: they stay English, as the Wine layer's own do.
std::string Failure::description() const {
  switch (case_) {
    case Case::importFailed: return "Registry import failed, exit code: " + std::to_string(status_);
    case Case::readBackMismatch: return "Registry values read back differ from the values written";
    case Case::overrideStillPresent: return "A registry override that was removed is still present";
  }
  return {};
}

std::map<std::string, std::string> data(const std::optional<std::string>& exportedText, std::string_view keyPath) {
  std::map<std::string, std::string> values;
  if (!exportedText) return values;
  const std::string header = Text::lowercased("[" + std::string(keyPath) + "]");
  bool inKey = false;
  for (const std::string_view line : core::WineRegistryText::lines(*exportedText)) {
    if (line.starts_with("[")) {
      // Each header line decides anew, so a subkey such as "[key\sub]" ends the section. The whole
      // line has to match, which fits exported text but not a user.reg header with a time after
      // the bracket.
      inKey = Text::lowercased(line) == header;
      continue;
    }
    if (!inKey) continue;
    if (auto value = core::WineRegistrySnapshot::valueOfLine(line)) {
      values.insert_or_assign(Text::lowercased(value->first), value->second);
    }
  }
  return values;
}

std::optional<std::string> data(std::string_view inUserRegistry, std::string_view keyPath, std::string_view name) {
  return core::WineRegistryText::data(inUserRegistry, keyPath, name);
}

std::string instance(const std::filesystem::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &info) != 0) return "-@0.0";
  const std::string inode = (info.stx_mask & STATX_INO) != 0 ? std::to_string(info.stx_ino) : "-";
  double created = 0;
  if ((info.stx_mask & STATX_BTIME) != 0) {
    constexpr std::int64_t kSecondsFrom1970To2001 = 978307200;
    created = static_cast<double>(info.stx_btime.tv_sec - kSecondsFrom1970To2001) +
              static_cast<double>(info.stx_btime.tv_nsec) / 1e9;
  }
  std::array<char, 64> buffer{};
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), created);
  std::string seconds(buffer.data(), written.ptr);
  // The shortest form of a whole number has no point, so "0" becomes "0.0"; a text with an
  // exponent stays as it is.
  if (seconds.find_first_of(".e") == std::string::npos) seconds += ".0";
  return inode + "@" + seconds;
}

namespace {

std::mutex& attemptLock() {
  static std::mutex lock;
  return lock;
}
std::set<std::string>& attempted() {
  // Allocated once and never destroyed, so the set stays usable while other statics are torn down
  // at exit. Hold attemptLock for each access.
  static std::set<std::string>& keys = *new std::set<std::string>();
  return keys;
}

// Backslashes doubled, then double quotes escaped: how a string's data appears
// between the quotes of an exported value.
std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  // A second pass over the finished first one: were quotes escaped first, the backslash added
  // before each would be doubled as well.
  std::string quoted;
  for (char c : out) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted;
}

std::string standardized(const std::filesystem::path& path) {
  std::string text = std::filesystem::absolute(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The bottle's user hive as UTF-8 (ill-formed bytes replaced); empty when it is
// missing or unreadable, which makes every value count as missing.
std::string readUserRegistry(const std::filesystem::path& bottleURL) {
  constexpr std::uint64_t kLimit = std::uint64_t{256} << 20;
  const auto bytes = readOutsideFile(bottleURL / "user.reg", kLimit);
  if (!bytes) return {};
  return Text::isValidUTF8(*bytes) ? *bytes : Text::utf8(Text::utf16(*bytes)).value_or(std::string());
}

bool write(const std::vector<std::pair<std::string, std::string>>& values, std::string_view keyPath,
           const Export& exportKey, const Importer& importer, const std::stop_token& stop) {
  const std::string key(keyPath);
  // Wine writes its hives to disk with a delay, so user.reg may lack a value the live registry
  // has. This second check keeps such a value from being overwritten.
  const auto before = data(exportKey(key), keyPath);
  std::vector<core::WineRegistryValue> toWrite;
  std::vector<const std::pair<std::string, std::string>*> written;
  for (const auto& value : values) {
    if (before.contains(Text::lowercased(value.first))) continue;
    toWrite.emplace_back(value.first, value.second);
    written.push_back(&value);
  }
  if (toWrite.empty()) return false;
  // Last point at which write itself checks for a stop before the registry changes; once the
  // import has run, it goes on to the read-back.
  async::throwIfCancelled(stop);
  const std::int32_t status = importer(core::WineRegistryFile::content({{key, toWrite}}));
  if (status != 0) throw Failure::importFailed(status);
  const auto after = data(exportKey(key), keyPath);
  for (const auto* value : written) {
    const auto found = after.find(Text::lowercased(value->first));
    // The export holds raw data, so the plain text native has to come back as "native" with its
    // quotes.
    if (found == after.end() || found->second != "\"" + escape(value->second) + "\"") {
      throw Failure::readBackMismatch();
    }
  }
  return true;
}

}  // namespace

bool ensure(std::string_view keyPath, const std::vector<std::pair<std::string, std::string>>& values,
            const std::filesystem::path& bottleURL, const Export& exportKey, const Importer& importer,
            bool oncePerRun, const std::stop_token& stop) {
  async::throwIfCancelled(stop);
  const std::string userRegistry = readUserRegistry(bottleURL);
  std::vector<std::pair<std::string, std::string>> missing;
  for (const auto& value : values) {
    if (!data(userRegistry, keyPath, value.first)) missing.push_back(value);
  }
  if (missing.empty()) return false;

  std::vector<std::string> names;
  for (const auto& value : missing) names.push_back(Text::lowercased(value.first));
  std::sort(names.begin(), names.end());
  // The names are lower-cased and sorted so that their order and case do not make a new attempt.
  // The instance text makes a bottle recreated at the same path count as a new one.
  std::string key = standardized(bottleURL) + "\n" + instance(bottleURL) + "\n" + std::string(keyPath);
  for (const auto& name : names) key += "\n" + name;

  if (oncePerRun) {
    const std::lock_guard lock(attemptLock());
    // Noted before the write, so a second thread with the same key returns false at once instead
    // of importing too.
    if (!attempted().insert(key).second) return false;
  }
  try {
    return write(missing, keyPath, exportKey, importer, stop);
  } catch (...) {
    // Other errors leave the key in the set, so with oncePerRun a failed import is not repeated in
    // this process; only a cancelled one is forgotten.
    if (!async::isCancellation(std::current_exception())) throw;
    if (oncePerRun) {
      const std::lock_guard lock(attemptLock());
      attempted().erase(key);
    }
    throw CancellationError();
  }
}

}  // namespace kelmar::graphics::prefix::RegistryDefaults
