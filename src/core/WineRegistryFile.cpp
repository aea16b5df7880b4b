/*
 * Turns registry values and captured registry lines into text for `reg import`, and that text into
 * the bytes to hand over. content() writes new values, while the two restore functions put earlier
 * lines back, either for named values or for whole keys. All three run the checks before they
 * write the key concerned, because the later steps paste paths and lines in without looking at
 * them again. A failed check throws, so the caller never receives a partial document. importData()
 * is a separate last step that the caller applies to the finished text.
 */
#include "core/WineRegistryFile.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "base/Text.h"
#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::core {

// ---- RegistryText ----------------------------------------------------------------

namespace RegistryText {

namespace {

std::string nfc(std::string_view text) { return Text::composed(text); }

bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

}  // namespace

// Normalising leaves ASCII text as it is, so the quick path gives the same order as the full one.
// Otherwise an "e" followed by a combining acute accent and the single character "é" compare as
// equal, neither less than the other.
bool lessThan(std::string_view a, std::string_view b) {
  // Byte order of UTF-8 is the order of Unicode scalar values.
  if (isASCII(a) && isASCII(b)) return a < b;
  return nfc(a) < nfc(b);
}

}  // namespace RegistryText

// ---- WineRegistryValue -------------------------------------------------------------

WineRegistryValue::WineRegistryValue(std::string name, std::optional<std::string> value, Kind kind)
    : name(std::move(name)), value(std::move(value)), kind(kind) {}

WineRegistryValue::WineRegistryValue(std::string name, std::string value)
    : name(std::move(name)), value(std::move(value)), kind(Kind::string) {}

WineRegistryValue WineRegistryValue::dword(std::string name, uint32_t number) {
  // Eight digits and the terminating NUL fill the nine bytes exactly; a 32-bit number never needs
  // more than eight.
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", number);
  return {std::move(name), std::optional<std::string>(digits), Kind::dword};
}

WineRegistryValue WineRegistryValue::deleting(std::string name) {
  return {std::move(name), std::optional<std::string>(), Kind::string};
}

// The single text "A" gives the units 0041 0000 0000 and so "41,00,00,00,00,00". An empty list
// still gets the closing unit and yields "00,00".
WineRegistryValue WineRegistryValue::multiString(std::string name, const std::vector<std::string>& texts) {
  std::u16string units;
  for (const auto& text : texts) {
    units += Text::utf16(text);
    units.push_back(u'\0');
  }
  units.push_back(u'\0');
  static const char* const hex = "0123456789abcdef";
  std::string out;
  // A unit becomes two bytes, and a byte takes two digits and a comma, hence six characters per
  // unit; the first byte has no comma, so this is one more than needed.
  out.reserve(units.size() * 6);
  auto appendByte = [&](unsigned byte) {
    if (!out.empty()) out.push_back(',');
    out.push_back(hex[byte >> 4]);
    out.push_back(hex[byte & 0xF]);
  };
  for (char16_t unit : units) {
    // The low byte goes first, which makes the data little-endian whatever the byte order of the
    // machine.
    appendByte(static_cast<unsigned>(unit) & 0xFF);
    appendByte(static_cast<unsigned>(unit) >> 8);
  }
  return {std::move(name), std::optional<std::string>(std::move(out)), Kind::multiString};
}

// ---- WineRegistryFileError ---------------------------------------------------------

WineRegistryFileError::WineRegistryFileError(Case c, std::string keyPath, std::string text)
    : Error("Kelmar.WineRegistryFileError", static_cast<long>(c)),
      case_(c),
      keyPath_(std::move(keyPath)),
      text_(std::move(text)) {}

WineRegistryFileError WineRegistryFileError::unsafeKeyPath(std::string keyPath) {
  return {Case::unsafeKeyPath, std::move(keyPath), {}};
}
WineRegistryFileError WineRegistryFileError::unsafeValueName(std::string keyPath, std::string name) {
  return {Case::unsafeValueName, std::move(keyPath), std::move(name)};
}
WineRegistryFileError WineRegistryFileError::unsafeValueData(std::string keyPath, std::string name) {
  return {Case::unsafeValueData, std::move(keyPath), std::move(name)};
}
WineRegistryFileError WineRegistryFileError::unsafeValueLine(std::string keyPath, std::string line) {
  return {Case::unsafeValueLine, std::move(keyPath), std::move(line)};
}


std::string WineRegistryFileError::description() const {
  switch (case_) {
    // The path is shown with its control characters escaped, since a line break or NUL in it may
    // be the very reason for the error.
    case Case::unsafeKeyPath:
      return L10n::format(
          "Kelmar refused to write the registry key %@ because its path holds a line break, a NUL character or a "
          "square bracket, or begins with a minus sign.",
          {Text::escapingControlCharacters(keyPath_)});
    case Case::unsafeValueLine:
      return L10n::format(
          "Kelmar refused to write back a registry value under %@ because a saved line holds a line break or a NUL "
          "character, or starts a key of its own.",
          {Text::escapingControlCharacters(keyPath_)});
    case Case::unsafeValueName:
    case Case::unsafeValueData:
      break;
  }
  return L10n::format(
      "Kelmar refused to write a registry value under %@ because its name or data holds a line break or a NUL "
      "character, or its data ends in a backslash.",
      {Text::escapingControlCharacters(keyPath_)});
}

// ---- WineRegistryFile --------------------------------------------------------------

namespace WineRegistryFile {

namespace {

// The length of 3 is given by hand because a view built from the bare literal would stop at the
// NUL and leave it out of the search.
bool breaksLine(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos; }

// The text after the blanks that `reg import` skips at the start of a line.
std::string_view afterBlanks(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t");
  return begin == std::string_view::npos ? std::string_view() : text.substr(begin);
}

// "[-path]" deletes the key, so a path that begins with "-" would turn the header that
// creates it into one that deletes it.
bool safeKeyPath(std::string_view keyPath) {
  // Blanks are skipped before the minus sign is looked for, so " -Software" is refused just like
  // "-Software".
  return !breaksLine(keyPath) && keyPath.find_first_of("[]") == std::string_view::npos &&
         !afterBlanks(keyPath).starts_with('-');
}

void checkKeyPath(const std::string& keyPath) {
  if (!safeKeyPath(keyPath)) throw WineRegistryFileError::unsafeKeyPath(keyPath);
}

void checkValue(const std::string& keyPath, const WineRegistryValue& value) {
  if (breaksLine(value.name)) throw WineRegistryFileError::unsafeValueName(keyPath, value.name);
  if (!value.value) return;
  if (breaksLine(*value.value)) throw WineRegistryFileError::unsafeValueData(keyPath, value.name);
  // Unquoted data ending in a backslash continues onto the next line of the file.
  if (value.kind != WineRegistryValue::Kind::string && value.value->ends_with('\\')) {
    throw WineRegistryFileError::unsafeValueData(keyPath, value.name);
  }
}

// A captured line goes into the file as it stands: it must not break or start a
// line of its own, and a key header ("[...]" or "[-...]") would open another key.
void checkCapturedLines(const std::string& keyPath, const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    if (breaksLine(line) || afterBlanks(line).starts_with('[')) throw WineRegistryFileError::unsafeValueLine(keyPath, line);
  }
}

// Relies on checkValue having run, since escape() lets line breaks through. The deletion form is
// chosen before the kind is looked at, so the kind of a value without data has no effect.
std::string valueLine(const WineRegistryValue& value) {
  std::string line = "\"" + escape(value.name) + "\"=";
  if (!value.value) return line + "-";
  switch (value.kind) {
    case WineRegistryValue::Kind::string:
      return line + "\"" + escape(*value.value) + "\"";
    case WineRegistryValue::Kind::dword:
      return line + "dword:" + *value.value;
    case WineRegistryValue::Kind::multiString:
      return line + "hex(7):" + *value.value;
  }
  return line;
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// The backslash test is what this adds for paths: safeKeyPath accepts "a\b", which would name a
// key inside another instead of one component.
bool isWritableName(std::string_view name) {
  return !name.empty() && name.find('\\') == std::string_view::npos && safeKeyPath(name) && Text::isValidUTF8(name);
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (ch == '\\' || ch == '"') out.push_back('\\');
    out.push_back(ch);
  }
  return out;
}

std::string content(const std::vector<Section>& sections) {
  std::vector<std::string> lines{"REGEDIT4", ""};
  for (const auto& section : sections) {
    // A section without values writes no header, so it does not create its key, and its path is
    // not checked either.
    if (section.values.empty()) continue;
    checkKeyPath(section.keyPath);
    for (const auto& value : section.values) checkValue(section.keyPath, value);
    // Pointers are sorted instead of values, which leaves the caller's sections untouched and
    // copies no strings. Values with equal names keep the caller's order.
    std::vector<const WineRegistryValue*> sorted;
    for (const auto& value : section.values) sorted.push_back(&value);
    std::stable_sort(sorted.begin(), sorted.end(), [](const WineRegistryValue* a, const WineRegistryValue* b) {
      return RegistryText::lessThan(a->name, b->name);
    });
    lines.push_back("[" + section.keyPath + "]");
    for (const auto* value : sorted) lines.push_back(valueLine(*value));
    lines.emplace_back();
  }
  // The last entry is an empty line, so the added line feed makes the text end in two. With no
  // sections the result is "REGEDIT4" and two line feeds. The restore functions add none and end
  // in one fewer.
  return join(lines) + "\n";
}

// Works on one key without deleting the key itself. If the key was absent at capture, just the
// deletions are written. A name with no captured line therefore ends up deleted, which is its
// earlier state.
std::string restoreValuesContent(const RestoreKey& key, const std::vector<std::string>& names) {
  checkKeyPath(key.keyPath);
  for (const auto& name : names) {
    if (breaksLine(name)) throw WineRegistryFileError::unsafeValueName(key.keyPath, name);
  }
  const std::vector<std::string> noLines;
  const auto& captured = key.valueLines ? *key.valueLines : noLines;
  checkCapturedLines(key.keyPath, captured);

  std::vector<std::string> prefixes;
  // The closing quote and equals sign belong to the prefix, so the name Foo gives "foo"= and does
  // not match a line for Foobar. The name is escaped first because captured lines hold it in
  // escaped form.
  for (const auto& name : names) prefixes.push_back(Text::lowercased("\"" + escape(name) + "\"="));

  std::vector<std::string> selected;
  bool carry = false;
  for (const auto& line : captured) {
    // A default value line starts with "@" and can't match a prefix, as those begin with a quote.
    // It still has to enter this branch to clear carry, or its own continuation lines would be
    // added to the value before it.
    if (startsWith(line, "\"") || startsWith(line, "@")) {
      const std::string lower = Text::lowercased(line);
      carry = std::any_of(prefixes.begin(), prefixes.end(),
                          [&](const std::string& prefix) { return startsWith(lower, prefix); });
      if (carry) selected.push_back(line);
    } else if (carry) {
      selected.push_back(line);
    }
  }

  std::vector<std::string> sortedNames = names;
  std::stable_sort(sortedNames.begin(), sortedNames.end(),
                   [](const std::string& a, const std::string& b) { return RegistryText::lessThan(a, b); });

  std::vector<std::string> lines{"REGEDIT4", "", "[" + key.keyPath + "]"};
  // The deletions must precede the captured lines, since the import applies lines in order and
  // would otherwise remove what was just put back.
  for (const auto& name : sortedNames) lines.push_back("\"" + escape(name) + "\"=-");
  lines.insert(lines.end(), selected.begin(), selected.end());
  lines.emplace_back();
  return join(lines);
}

std::string restoreContent(const std::vector<RestoreKey>& keys) {
  // All keys are checked before any text is built.
  for (const auto& key : keys) {
    checkKeyPath(key.keyPath);
    if (key.valueLines) checkCapturedLines(key.keyPath, *key.valueLines);
  }
  std::vector<std::string> lines{"REGEDIT4", ""};
  for (const auto& key : keys) {
    // Deleting first also removes values added after the capture. Because subkeys go too, a parent
    // key must come before its subkeys in `keys`; the other way round, its deletion would wipe out
    // the subkey just restored.
    lines.push_back("[-" + key.keyPath + "]");
    lines.emplace_back();
    // A key without captured lines did not exist, so it stays deleted. An empty list is different:
    // the header alone re-creates the key with no values.
    if (key.valueLines) {
      lines.push_back("[" + key.keyPath + "]");
      lines.insert(lines.end(), key.valueLines->begin(), key.valueLines->end());
      lines.emplace_back();
    }
  }
  return join(lines);
}

std::string importData(std::string_view text) {
  // A character outside the basic plane becomes two units and so four bytes. The text "A" gives FF
  // FE 41 00.
  const std::u16string units = Text::utf16(text);
  std::string bytes;
  bytes.reserve(2 + units.size() * 2);
  bytes.push_back(static_cast<char>(0xFF));
  bytes.push_back(static_cast<char>(0xFE));
  for (char16_t unit : units) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

}  // namespace WineRegistryFile
}  // namespace kelmar::core
