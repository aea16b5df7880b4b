#pragma once
// Reading registry values without Wine, and the errors of the registry changes this
// subsystem imports and confirms by reading the key back.
//
// Wine keeps a bottle's registry in text files ("user.reg" for HKEY_CURRENT_USER,
// "system.reg" for HKEY_LOCAL_MACHINE): a section header "[Software\\Wine\\Key] <time>"
// holds the key path relative to the file's hive with "\", "[" and "]" escaped by a
// backslash, and each value line is a quoted name (with "\" and '"' escaped), "=" and
// the data. Both are unescaped before they are compared, without regard to case as the
// registry compares them.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/Error.h"

namespace kelmar::graphics::prefix::RegistryDefaults {

// A registry change that did not take.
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
// data text after "=" (the default value under the empty name; the first of two lines
// of one name wins). Empty when the text is absent or lacks the key.
std::map<std::string, std::string> data(const std::optional<std::string>& exportedText, std::string_view keyPath);

// The raw data text after "=" of value `name` under `keyPath` in the text of a Wine
// registry file (for a string value the data in double quotes; continuation lines
// joined). `keyPath` is written with single backslashes and may begin with the file's
// hive (HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE or their short forms), which is dropped.
// The empty name is the key's default value ("@"). Absent when the key's section or
// the value is missing.
std::optional<std::string> data(std::string_view inUserRegistry, std::string_view keyPath, std::string_view name);

// A text naming the file-system instance of the file or folder at `path` (the link
// itself for a symbolic link): its device, inode and birth time (its status-change
// time where the file system keeps no birth time), so that an item replaced at the
// same path gives another text. The empty text when the item cannot be examined.
std::string instance(const std::filesystem::path& path);

}  // namespace kelmar::graphics::prefix::RegistryDefaults
