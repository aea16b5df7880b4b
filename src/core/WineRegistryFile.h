#pragma once
// The one writer of Wine's REGEDIT4 registry text, the form every subsystem hands to
// `reg import` to set, delete or put back registry values of a bottle. Callers depend
// on the exact bytes, so the layout below is fixed: lines joined with a single line
// feed, "REGEDIT4" then an empty line first, no carriage returns, no line wrapping.
//
// Text that would change the document's structure is refused with
// WineRegistryFileError rather than written: a line break or NUL in a key path, value
// name, value data or captured line; a square bracket in a key path, or a key path
// beginning with "-" (which would delete the key); dword or hex data ending in "\"
// (which would continue onto the next line); a captured line that is a key header
// ("[...]" or "[-...]", leading blanks ignored as `reg import` ignores them). Quoted
// names and string data are escaped, so their other characters are safe.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"

namespace kelmar::core {

// One value line to write. An absent `value` asks for the value's deletion.
struct WineRegistryValue {
  enum class Kind { string, dword, multiString };

  std::string name;                  // as Windows sees it, not yet escaped
  std::optional<std::string> value;  // string: plain data; dword/multiString: final written form
  Kind kind = Kind::string;

  // A string value; the data is escaped only when written.
  WineRegistryValue(std::string name, std::string value);
  // Eight lower-case hexadecimal digits, zero-padded (192 gives 000000c0).
  static WineRegistryValue dword(std::string name, uint32_t number);
  // The deletion form ("name"=-), whatever the kind.
  static WineRegistryValue deleting(std::string name);
  // REG_MULTI_SZ: every text as UTF-16LE followed by a zero unit, one more zero unit at
  // the end, written as comma-separated lower-case hex bytes.
  static WineRegistryValue multiString(std::string name, const std::vector<std::string>& texts);

  bool operator==(const WineRegistryValue&) const = default;

 private:
  WineRegistryValue(std::string name, std::optional<std::string> value, Kind kind);
};

// Registry text that would not import as the caller's values alone.
class WineRegistryFileError : public Error {
 public:
  enum class Case {
    unsafeKeyPath,    // a key path holding CR, LF, NUL, "[" or "]", or beginning with "-"
    unsafeValueName,  // a value name holding CR, LF or NUL
    unsafeValueData,  // a value's text holding CR, LF or NUL; dword/hex text ending in "\"
    unsafeValueLine,  // a captured value line holding CR, LF or NUL, or a key header
  };

  static WineRegistryFileError unsafeKeyPath(std::string keyPath);
  static WineRegistryFileError unsafeValueName(std::string keyPath, std::string name);
  static WineRegistryFileError unsafeValueData(std::string keyPath, std::string name);
  static WineRegistryFileError unsafeValueLine(std::string keyPath, std::string line);

  Case kase() const { return case_; }
  const std::string& keyPath() const { return keyPath_; }
  // The value name (unsafeValueName, unsafeValueData) or captured line (unsafeValueLine).
  const std::string& text() const { return text_; }

  std::string description() const override;
  bool operator==(const WineRegistryFileError& other) const {
    return case_ == other.case_ && keyPath_ == other.keyPath_ && text_ == other.text_;
  }

 private:
  WineRegistryFileError(Case c, std::string keyPath, std::string text);
  Case case_;
  std::string keyPath_;
  std::string text_;
};

namespace WineRegistryFile {

// One key block to write.
struct Section {
  std::string keyPath;  // root spelled out, e.g. HKEY_CURRENT_USER\Software\Wine\DllOverrides
  std::vector<WineRegistryValue> values;
  bool operator==(const Section&) const = default;
};

// What is needed to put one key back: its captured value lines (trimmed value and
// continuation lines), or absent when the key did not exist at capture time.
struct RestoreKey {
  std::string keyPath;
  std::optional<std::vector<std::string>> valueLines;
  bool operator==(const RestoreKey&) const = default;
};

// "REGEDIT4", an empty line, then per section with values "[key]", its value lines
// sorted by name (stable) and an empty line; ends with a line feed after the last
// empty line. Throws WineRegistryFileError for unsafe text.
std::string content(const std::vector<Section>& sections);

// Deletes every named value of the key, then writes back the captured lines of those
// values (names matched without regard to case; the default value never selected).
// Throws WineRegistryFileError for unsafe text.
std::string restoreValuesContent(const RestoreKey& key, const std::vector<std::string>& names);

// Deletes each key with its subkeys and re-creates the keys that existed with exactly
// their captured lines. Throws WineRegistryFileError for unsafe text.
std::string restoreContent(const std::vector<RestoreKey>& keys);

// The bytes Wine is given: FF FE, then every UTF-16 code unit little-endian.
std::string importData(std::string_view text);

// Whether a name from outside (an executable's, a DLL's, a folder's) may become one
// component of a key path or value name, and a row of a record kept beside them: the
// writer takes it (no CR, LF, NUL, "[" or "]", no leading "-"), it names that key alone
// (not empty, no "\\"), and it is well-formed UTF-8, so it imports as itself and a
// JSON record of it reads back. The one check every such name passes at entry, read
// back from a stored manifest included.
bool isWritableName(std::string_view name);

// Backslash doubled, then double quote preceded by a backslash; nothing else.
std::string escape(std::string_view text);

}  // namespace WineRegistryFile

// The order the writer sorts value names in (the reader and writer share it).
namespace RegistryText {

// Plain text order: Unicode scalar values of the canonically (NFC) normalised texts.
bool lessThan(std::string_view a, std::string_view b);

}  // namespace RegistryText

}  // namespace kelmar::core
