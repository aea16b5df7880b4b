/*
 * Reads exported registry text and records what chosen keys held. capture() exports the keys one
 * after another, has parse() sort the lines under their headers, and keeps the lines of the
 * requested key itself. The text is cut into views that point into the caller's string, and these
 * are copied once they are stored. Paths are compared in lower case, while a snapshot keeps the
 * spelling the caller gave. valueOfLine() stands apart and takes a single stored line to pieces.
 */
#include "core/WineRegistrySnapshot.h"

#include "base/Text.h"

#include <unicode/utf8.h>

#include "async/Cancellation.h"
#include "base/Json.h"

namespace kelmar::core {

// ---- RegistryKeySnapshot JSON ------------------------------------------------------

void to_json(nlohmann::json& j, const RegistryKeySnapshot& snapshot) {
  // Starting from an empty object drops whatever j held, so no old optional entry can survive.
  j = nlohmann::json::object();
  j["keyPath"] = snapshot.keyPath;
  Json::setOptional(j, "valueLines", snapshot.valueLines);
  Json::setOptional(j, "valueNames", snapshot.valueNames);
}

void from_json(const nlohmann::json& j, RegistryKeySnapshot& snapshot) {
  snapshot.keyPath = Json::required<std::string>(j, "keyPath");
  snapshot.valueLines = Json::optional<std::vector<std::string>>(j, "valueLines");
  snapshot.valueNames = Json::optional<std::vector<std::string>>(j, "valueNames");
}

// ---- WineRegistrySnapshotError -----------------------------------------------------

WineRegistrySnapshotError::WineRegistrySnapshotError(Case c, std::string text)
    : Error("Kelmar.WineRegistrySnapshotError", static_cast<long>(c)), case_(c), text_(std::move(text)) {}

WineRegistrySnapshotError WineRegistrySnapshotError::unreadable(std::string text) {
  return {Case::unreadable, std::move(text)};
}
WineRegistrySnapshotError WineRegistrySnapshotError::unsupportedSubkeys(std::string keyPath) {
  return {Case::unsupportedSubkeys, std::move(keyPath)};
}

std::string WineRegistrySnapshotError::description() const {
  switch (case_) {
    case Case::unreadable:
      return text_;
    case Case::unsupportedSubkeys:
      return "Registry key " + text_ + " has subkeys, which this snapshot cannot record";
  }
  return {};
}

namespace WineRegistrySnapshot {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool isLineBreak(UChar32 c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Tab and the space separators (Unicode category Zs).
bool isBlank(UChar32 c) {
  return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Steps by whole characters, since blanks such as U+3000 take several bytes in UTF-8. Malformed
// bytes decode to a negative value, which is no blank, so trimming stops there and keeps them. The
// result points into the same storage as the argument.
std::string_view trimBlanks(std::string_view piece) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(piece.data());
  int32_t start = 0;
  int32_t end = static_cast<int32_t>(piece.size());
  while (start < end) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, end, c);
    if (!isBlank(c)) break;
    start = next;
  }
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, start, previous, c);
    if (!isBlank(c)) break;
    end = previous;
  }
  return piece.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

// Every line-break character ends a piece on its own, so CR LF yields an empty piece.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> pieces;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t pieceStart = 0;
  int32_t i = 0;
  while (i < length) {
    // U8_NEXT moves i past the character, so its start is kept here; a break such as U+2028 is
    // three bytes long, and i - 1 would leave part of it in the piece.
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (isLineBreak(c)) {
      pieces.push_back(text.substr(static_cast<size_t>(pieceStart), static_cast<size_t>(at - pieceStart)));
      pieceStart = i;
    }
  }
  // The rest after the last break is added even when empty, so the result has at least one piece.
  pieces.push_back(text.substr(static_cast<size_t>(pieceStart)));
  return pieces;
}

}  // namespace

// The line "a\"b"="c" gives the name a"b and the data "c" with its quotes, as the data is not
// unescaped. The first quote without a backslash before it closes the name.
std::optional<std::pair<std::string, std::string>> valueOfLine(std::string_view line) {
  if (startsWith(line, "@=")) return std::make_pair(std::string(), std::string(line.substr(2)));
  if (!startsWith(line, "\"")) return std::nullopt;
  std::string name;
  bool escaped = false;
  for (size_t i = 1; i < line.size(); ++i) {
    const char ch = line[i];
    if (escaped) {
      name.push_back(ch == 'n' ? '\n' : ch == 'r' ? '\r' : ch);
      escaped = false;
    } else if (ch == '\\') {
      escaped = true;
    } else if (ch == '"') {
      if (i + 1 >= line.size() || line[i + 1] != '=') return std::nullopt;
      return std::make_pair(std::move(name), std::string(line.substr(i + 2)));
    } else {
      name.push_back(ch);
    }
  }
  // The line ended before the name was closed.
  return std::nullopt;
}

ParsedExport parse(std::string_view text) {
  ParsedExport parsed;
  // Points at a list inside the map. This stays valid while further keys are added, because
  // std::map does not move its elements. It is null before the first header, so lines up there are
  // dropped.
  std::vector<std::string>* current = nullptr;
  for (std::string_view raw : splitLines(text)) {
    const std::string_view piece = trimBlanks(raw);
    if (piece.size() >= 2 && piece.front() == '[' && piece.back() == ']') {
      const std::string_view inner = piece.substr(1, piece.size() - 2);
      if (startsWith(inner, "-")) {
        current = nullptr;
      } else {
        // The entry is created by the header alone, so a key without values still appears with an
        // empty list. A repeated header, in whatever case, adds to the same list.
        current = &parsed[Text::lowercased(inner)];
      }
      continue;
    }
    if (current && !piece.empty() && piece != "REGEDIT4") current->emplace_back(piece);
  }
  return parsed;
}

std::vector<RegistryKeySnapshot> capture(
    const std::vector<std::string>& keyPaths,
    const std::optional<std::map<std::string, std::vector<std::string>>>& valueNamesByKey, bool allowSubkeys,
    const ExportOperation& exportKey) {
  std::vector<RegistryKeySnapshot> snapshots;
  if (keyPaths.empty()) return snapshots;

  // A cancelled export must stay recognisable as such, so it is thrown on as CancellationError;
  // other failures become `unreadable` with their text.
  auto exportMapped = [&](const std::string& keyPath) -> std::optional<std::string> {
    try {
      return exportKey(keyPath);
    } catch (...) {
      const auto error = std::current_exception();
      if (async::isCancellation(error)) throw CancellationError();
      throw WineRegistrySnapshotError::unreadable(localizedDescription(error));
    }
  };
  // The lookup uses the path exactly as spelled in keyPaths. A map key that differs in case is not
  // found, and the snapshot then covers the whole key.
  auto namesFor = [&](const std::string& keyPath) -> std::optional<std::vector<std::string>> {
    if (!valueNamesByKey) return std::nullopt;
    auto it = valueNamesByKey->find(keyPath);
    if (it == valueNamesByKey->end()) return std::nullopt;
    return it->second;
  };

  // A missing key is recorded as absent only after the Wine root key could be exported; otherwise
  // an unreadable registry would look like missing keys, and a restore would delete them. One
  // success is enough for the whole call: three missing keys cost four exports.
  bool rootConfirmed = false;
  for (const auto& keyPath : keyPaths) {
    const std::optional<std::string> text = exportMapped(keyPath);
    if (!text) {
      if (!rootConfirmed) {
        const std::string root(kWineRootKey);
        if (!exportMapped(root)) {
          throw WineRegistrySnapshotError::unreadable("neither " + keyPath + " nor " + root + " could be exported");
        }
        rootConfirmed = true;
      }
      snapshots.push_back({keyPath, std::nullopt, namesFor(keyPath)});
      continue;
    }
    const ParsedExport parsed = parse(*text);
    const std::string lowerKey = Text::lowercased(keyPath);
    if (!allowSubkeys) {
      // The trailing backslash keeps siblings apart: for a\b the prefix is a\b\, which matches
      // a\b\c but not a\bc.
      const std::string subkeyPrefix = lowerKey + "\\";
      for (const auto& [path, lines] : parsed) {
        if (startsWith(path, subkeyPrefix)) throw WineRegistrySnapshotError::unsupportedSubkeys(keyPath);
      }
    }
    auto own = parsed.find(lowerKey);
    // An export without a header for the key itself gives an empty list, not an absent one, so the
    // key still counts as existing. Lines of subkeys are left out even when subkeys are allowed.
    snapshots.push_back({keyPath, own == parsed.end() ? std::vector<std::string>{} : own->second, namesFor(keyPath)});
  }
  return snapshots;
}

}  // namespace WineRegistrySnapshot
}  // namespace kelmar::core
