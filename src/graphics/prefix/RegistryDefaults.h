#pragma once
// Adding registry values to a bottle without overwriting the user's own, reading
// registry values without Wine, and the errors of the registry changes this subsystem
// imports and confirms by reading the key back.
//
// Wine keeps a bottle's registry in text files ("user.reg" for HKEY_CURRENT_USER,
// "system.reg" for HKEY_LOCAL_MACHINE): a section header "[Software\\Wine\\Key] <time>"
// holds the key path relative to the file's hive with "\", "[" and "]" escaped by a
// backslash, and each value line is a quoted name (with "\" and '"' escaped), "=" and
// the data. Both are unescaped before they are compared, without regard to case as the
// registry compares them.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <functional>
#include <stop_token>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Error.h"

namespace kelmar::graphics::prefix::RegistryDefaults {

// A registry change that did not take. overrideStillPresent serves the callers that
// take rows back (WineMetalGL, mod-loader proxies, MetalFX) and prove the deletion.
class Failure : public Error {
 public:
  enum class Case {
    importFailed,          // `reg import` ended with a non-zero status
    readBackMismatch,      // a value read back after an import is not as written
    overrideStillPresent,  // a row the clean-up deleted is still there
  };

  static Failure importFailed(int32_t status);
  static Failure readBackMismatch();
  static Failure overrideStillPresent();

  Case kase() const { return case_; }
  int32_t status() const { return status_; }  // importFailed only

  std::string description() const override;
  bool operator==(const Failure& other) const { return case_ == other.case_ && status_ == other.status_; }

 private:
  Failure(Case c, int32_t status);
  Case case_;
  int32_t status_;
};

// The values of `keyPath` in exported `.reg` text: lower-cased value name to the raw
// data text after "=" (the default value under the empty name; of two lines of one
// name the later wins; a line that does not parse is skipped). The section is the one
// whose header equals the key path in brackets without regard to case. Empty when the
// text is absent or lacks the key.
std::map<std::string, std::string> data(const std::optional<std::string>& exportedText, std::string_view keyPath);

// The raw data text after "=" of value `name` under `keyPath` in the text of a Wine
// registry file: the rest of the value's first physical line (for a string value the
// data in double quotes). A leading "HKEY_CURRENT_USER\" is dropped from `keyPath`;
// paths into system.reg are passed relative to its hive. Only quoted names are looked
// for, so the key's default value is never found. Absent when the key's section or the
// value is missing.
std::optional<std::string> data(std::string_view inUserRegistry, std::string_view keyPath, std::string_view name);

// The identity of the file or folder at `path` (the link itself for a symbolic link):
// its inode, "@", and its birth time as seconds since 2001-01-01 in the shortest form
// that reads back ("0.0" where the file system keeps no birth time). An item replaced
// at the same path gives another text; "-@0.0" when the item cannot be examined.
std::string instance(const std::filesystem::path& path);

// Reads the key's text in registry-export form (absent when there is none).
using Export = std::function<std::optional<std::string>(const std::string& keyPath)>;
// Imports .reg text; the import tool's exit status.
using Importer = std::function<std::int32_t(const std::string& content)>;

// Adds the string `values` (name, plain data) under `keyPath` (an HKEY_CURRENT_USER key
// spelled out) of the bottle at `bottleURL` where user.reg lacks their names, never
// overwriting a value that is there with any data. Written through `importer` and
// proven by exporting the key again. False when nothing had to be written. With
// `oncePerRun`, one attempt per bottle instance, key and set of missing names is made
// per process (a cancelled attempt may be made again). Throws Failure (importFailed,
// readBackMismatch), the errors of `exportKey` and `importer`, or CancellationError
// when `stop` is requested.
bool ensure(std::string_view keyPath, const std::vector<std::pair<std::string, std::string>>& values,
            const std::filesystem::path& bottleURL, const Export& exportKey, const Importer& importer,
            bool oncePerRun, const std::stop_token& stop = {});

}  // namespace kelmar::graphics::prefix::RegistryDefaults
