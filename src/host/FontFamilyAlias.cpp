/*
 * Writes a copy of a font under another family name, so that it can be found by that name.
 * installIfNeeded() decides from file times whether work is due, reads the source, passes its
 * bytes to renamed() and writes the result. renamed() works purely in memory and returns nothing
 * for input it cannot handle; such sources are remembered in a mutex-guarded set for the life of
 * the process.
 */
#include "host/FontFamilyAlias.h"

#include <mutex>
#include <set>
#include <vector>

#include "base/AtomicFile.h"
#include "base/Text.h"
#include "core/KelmarLog.h"
#include "core/WineRegistryFile.h"

namespace kelmar::host::FontFamilyAlias {

namespace fs = std::filesystem;

namespace {

std::mutex failedSources;
std::set<std::string>& failed() {
  static std::set<std::string>& paths = *new std::set<std::string>();
  return paths;
}

// Reads bounded by the length; absent past the end.
struct Reader {
  std::string_view bytes;
  // Subtracts instead of computing offset + length, which could wrap around for large values.
  bool holds(size_t offset, size_t length) const { return offset <= bytes.size() && length <= bytes.size() - offset; }
  std::optional<uint16_t> u16(size_t at) const {
    if (!holds(at, 2)) return std::nullopt;
    return static_cast<uint16_t>((static_cast<uint8_t>(bytes[at]) << 8) | static_cast<uint8_t>(bytes[at + 1]));
  }
  std::optional<uint32_t> u32(size_t at) const {
    if (!holds(at, 4)) return std::nullopt;
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    return v;
  }
};

void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xFF));
}

// Overwrites four bytes in place, big-endian like all sfnt numbers; the caller guarantees that at
// + 4 is within the string.
void write32(std::string& out, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

void padTo4(std::string& bytes) {
  while (bytes.size() % 4 != 0) bytes.push_back('\0');
}

// UTF-16 big-endian code units of UTF-8 text.
std::string utf16BE(std::string_view text) {
  std::string out;
  for (char16_t unit : Text::utf16(text)) put16(out, static_cast<uint16_t>(unit));
  return out;
}

// The caller must have checked that four bytes exist at `at`, since they are indexed directly.
bool tagIs(std::string_view bytes, size_t at, std::string_view tag) {
  for (size_t i = 0; i < 4; ++i)
    if (static_cast<uint8_t>(bytes[at + i]) > 127) return false;
  return bytes.substr(at, 4) == tag;
}

}  // namespace

// Sums big-endian 32-bit words modulo 2^32, as sfnt checksums require, with a short last word
// padded by zeros: the bytes 00 01 02 count as 0x00010200. A range past the end is clipped.
uint32_t checksum(std::string_view bytes, size_t from, size_t length) {
  if (from > bytes.size()) return 0;
  length = std::min(length, bytes.size() - from);
  uint32_t sum = 0;
  for (size_t i = 0; i < length; i += 4) {
    uint32_t word = 0;
    for (size_t k = 0; k < 4; ++k) {
      word <<= 8;
      if (i + k < length) word |= static_cast<uint8_t>(bytes[from + i + k]);
    }
    sum += word;
  }
  return sum;
}

// Accepts a single TrueType or "OTTO" font; a collection starts with another tag and is refused.
std::optional<std::string> renamed(std::string_view font, std::string_view family) {
  const Reader r{font};
  if (font.size() < 12) return std::nullopt;
  const uint32_t version = *r.u32(0);
  if (version != 0x00010000 && font.substr(0, 4) != "OTTO") return std::nullopt;
  const uint16_t tables = *r.u16(4);
  // The directory holds 16 bytes per table after the 12-byte header. This check makes the
  // unchecked reads of its records below valid.
  if (!r.holds(12, 16 * static_cast<size_t>(tables))) return std::nullopt;

  std::optional<size_t> nameRecord;
  std::optional<uint32_t> headOffset;
  for (size_t i = 0; i < tables; ++i) {
    const size_t record = 12 + 16 * i;
    if (tagIs(font, record, "name")) nameRecord = record;
    if (tagIs(font, record, "head")) headOffset = *r.u32(record + 8);
  }
  // Twelve bytes of "head" are needed because its checksum adjustment, rewritten at the end,
  // occupies bytes 8 to 11.
  if (!nameRecord || !headOffset || !r.holds(*headOffset, 12)) return std::nullopt;

  const size_t n = *r.u32(*nameRecord + 8);
  // Only name table format 0 is handled; format 1 adds language-tag records that this rebuild
  // would lose.
  if (!r.holds(n, 6) || *r.u16(n) != 0) return std::nullopt;
  const uint16_t count = *r.u16(n + 2);
  const uint16_t storageOffset = *r.u16(n + 4);
  if (!r.holds(n + 6, 12 * static_cast<size_t>(count))) return std::nullopt;

  // PostScript names may not contain spaces, so "A B" becomes "AB" for name ID 6.
  std::string postScript;
  for (char c : family)
    if (c != ' ') postScript.push_back(c);

  std::string records;
  std::string storage;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = n + 6 + 12 * i;
    const uint16_t platformID = *r.u16(at);
    const uint16_t encodingID = *r.u16(at + 2);
    const uint16_t languageID = *r.u16(at + 4);
    const uint16_t nameID = *r.u16(at + 6);
    const uint16_t length = *r.u16(at + 8);
    const uint16_t offset = *r.u16(at + 10);
    const size_t start = n + storageOffset + offset;
    if (!r.holds(start, length)) return std::nullopt;

    std::string text;
    // IDs 1, 4 and 16 are the family, full and typographic family names, 6 the PostScript name.
    // Other strings are copied byte for byte. Platform 1 (Macintosh) takes single-byte text, the
    // others UTF-16BE.
    if (nameID == 1 || nameID == 4 || nameID == 16 || nameID == 6) {
      const std::string_view chosen = nameID == 6 ? std::string_view(postScript) : family;
      text = platformID == 1 ? std::string(chosen) : utf16BE(chosen);
    } else {
      text = std::string(font.substr(start, length));
    }
    // Lengths and offsets are 16-bit fields, so larger storage could not be addressed.
    if (storage.size() + text.size() > 65535) return std::nullopt;
    put16(records, platformID);
    put16(records, encodingID);
    put16(records, languageID);
    put16(records, nameID);
    put16(records, static_cast<uint16_t>(text.size()));
    put16(records, static_cast<uint16_t>(storage.size()));
    storage += text;
  }
  // The storage offset is 16-bit too: 5460 records give 65526 and fit, 5461 give 65538 and do not.
  if (6 + 12 * static_cast<size_t>(count) > 65535) return std::nullopt;

  std::string table;
  put16(table, 0);
  put16(table, count);
  put16(table, static_cast<uint16_t>(6 + 12 * count));
  table += records;
  table += storage;

  // The new table goes at the end and the old one stays as unreferenced bytes, so no other table's
  // offset changes.
  std::string out(font);
  padTo4(out);
  const size_t o = out.size();
  if (o > UINT32_MAX) return std::nullopt;
  out += table;
  padTo4(out);

  // A directory record holds tag, checksum, offset and length at bytes 0, 4, 8 and 12. The length
  // excludes the padding.
  write32(out, *nameRecord + 4, checksum(out, o, table.size()));
  write32(out, *nameRecord + 8, static_cast<uint32_t>(o));
  write32(out, *nameRecord + 12, static_cast<uint32_t>(table.size()));
  // The adjustment must be zero while the whole file is summed, and the sum must cover the
  // directory changes above, so these two writes come last.
  write32(out, *headOffset + 8, 0);
  write32(out, *headOffset + 8, 0xB1B0AFBAu - checksum(out, 0, out.size()));
  return out;
}

bool installIfNeeded(const fs::path& fontsDirectory) {
  const fs::path alias = fontsDirectory / aliasFileName;
  const fs::path source = fontsDirectory / sourceFileName;

  std::error_code ec;
  const auto aliasTime = fs::last_write_time(alias, ec);
  if (!ec) {
    std::error_code sourceError;
    auto sourceTime = fs::last_write_time(source, sourceError);
    // With no readable source time, an existing alias counts as current and is kept.
    if (sourceError) sourceTime = fs::file_time_type::min();
    if (aliasTime >= sourceTime) return true;
  }

  {
    std::lock_guard guard(failedSources);
    if (failed().count(source.string())) return false;
  }

  std::string bytes;
  try {
    bytes = AtomicFile::read(source);
  } catch (...) {
    // A read failure is not remembered, so a source that appears later is still picked up.
    return false;
  }

  auto rewritten = renamed(bytes, aliasFamily);
  if (!rewritten) {
    {
      std::lock_guard guard(failedSources);
      // Keeps later calls from reading and parsing the same unusable font again.
      failed().insert(source.string());
    }
    core::KelmarLog::info("Unity CJK font alias not written", "NotoSansSC-Regular.otf has no rewritable name table");
    return false;
  }

  try {
    AtomicFile::write(alias, *rewritten);
    return true;
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Write Unity CJK font alias", error);
    return false;
  }
}

}  // namespace kelmar::host::FontFamilyAlias
