/*
 * Condenses a minidump into an exception, the modules around it and two dates, reading
 * little-endian fields at fixed offsets. Both inspect overloads wrap their source in a DumpBytes
 * and share inspectBytes, which checks the header, records the directory's streams, rejects
 * overlapping ranges and only then decodes the streams. Damage to the header, directory or
 * exception stream yields no result, while a damaged module table keeps the modules read so far
 * and sets the truncated flag. The summary's text methods work only from its stored fields.
 */
#include "diagnostics/MinidumpReader.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <map>

#include "base/OutsideFile.h"
#include "base/Text.h"

namespace kelmar::diagnostics {

namespace {

using Date = MinidumpReader::Inspection::Date;

constexpr std::uint32_t kSignature = 0x504D444D;  // "MDMP"
constexpr std::uint32_t kMaximumStreams = 4096;
constexpr std::uint32_t kMaximumModules = 4096;
constexpr std::uint32_t kMaximumNameBytes = 4096;
constexpr std::uint64_t kModuleEntrySize = 108;
constexpr std::uint32_t kModuleListStream = 4;
constexpr std::uint32_t kExceptionStream = 6;
constexpr std::uint32_t kMiscInfoStream = 15;
constexpr std::uint32_t kSecondModuleListStream = 0xFFF0;
constexpr std::uint32_t kMiscInfoProcessTimes = 2;

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t size = 0;
  std::uint64_t end() const { return start + size; }
};

struct DumpModule {
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  std::string name;
};

// The dump's bytes: in memory, or a file read block by block through OutsideFile's
// cache, so a large dump costs the few blocks its tables lie in.
class DumpBytes {
 public:
  explicit DumpBytes(std::string_view bytes) : bytes_(bytes), size_(bytes.size()) {}
  explicit DumpBytes(const OutsideFile& file) : file_(&file), size_(file.size()) {}

  std::uint64_t size() const { return size_; }
  // Subtracts instead of adding so that a huge offset or count cannot wrap around. With 100 bytes,
  // offset 90 and count 20 fail because 20 exceeds the 10 left.
  bool fits(std::uint64_t offset, std::uint64_t count) const { return offset <= size_ && count <= size_ - offset; }
  std::optional<std::uint32_t> read32(std::uint64_t offset) const {
    if (!fits(offset, 4)) return std::nullopt;
    std::uint8_t bytes[4];
    copy(offset, 4, bytes);
    // Assembled by shifts, so the host's byte order does not matter: 4D 44 4D 50 gives 0x504D444D.
    // The casts keep a top byte of 0x80 or more from shifting into an int's sign bit.
    return std::uint32_t(bytes[0]) | (std::uint32_t(bytes[1]) << 8) | (std::uint32_t(bytes[2]) << 16) |
           (std::uint32_t(bytes[3]) << 24);
  }
  std::optional<std::uint64_t> read64(std::uint64_t offset) const {
    const auto low = read32(offset), high = read32(offset + 4);
    if (!low || !high) return std::nullopt;
    return (std::uint64_t(*high) << 32) | *low;
  }
  // A length-prefixed UTF-16LE string.
  std::optional<std::string> string(std::uint64_t offset) const {
    const auto length = read32(offset);
    // The length counts bytes, not UTF-16 units, so it must be even. The upper limit also keeps
    // the copy below inside its fixed stack buffer.
    if (!length || *length == 0 || *length % 2 != 0 || *length > kMaximumNameBytes) return std::nullopt;
    if (!fits(offset + 4, *length)) return std::nullopt;
    std::uint8_t bytes[kMaximumNameBytes];
    copy(offset + 4, *length, bytes);
    std::u16string units;
    for (std::uint64_t i = 0; i < *length; i += 2) units.push_back(char16_t(bytes[i] | (bytes[i + 1] << 8)));
    auto text = Text::utf8(units);
    if (!text || text->empty() || text->find('\0') != std::string::npos) return std::nullopt;
    return text;
  }

 private:
  // Does no bounds check of its own; callers must have passed the same range to fits first.
  void copy(std::uint64_t offset, std::size_t count, std::uint8_t* out) const {
    if (file_) {
      file_->copy(offset, count, out);
    } else {
      std::memcpy(out, bytes_.data() + offset, count);
    }
  }

  std::string_view bytes_;
  // Non-null selects the file as the source, null selects bytes_. Neither is owned, so the file or
  // buffer must outlive this object.
  const OutsideFile* file_ = nullptr;
  std::uint64_t size_ = 0;
};

struct ModuleTable {
  std::vector<DumpModule> modules;
  bool truncated = false;
};

// Stops at the first bad entry and returns the entries before it with truncated set, so a damaged
// tail does not cost the good modules. An unreadable or excessive count gives an empty, truncated
// table.
ModuleTable moduleTable(const DumpBytes& data, const ByteRange& range) {
  ModuleTable table;
  const auto count = range.size >= 4 ? data.read32(range.start) : std::nullopt;
  if (!count || *count > kMaximumModules) {
    table.truncated = true;
    return table;
  }
  for (std::uint64_t i = 0; i < *count; ++i) {
    const std::uint64_t entry = range.start + 4 + kModuleEntrySize * i;
    // The entry must end inside the stream, not just inside the file. Two modules need 4 + 2 * 108
    // = 220 bytes; in a stream of 219 only the first is kept.
    if (entry + kModuleEntrySize > range.end()) {
      table.truncated = true;
      return table;
    }
    const auto base = data.read64(entry);
    const auto size = data.read32(entry + 8);
    const auto nameOffset = data.read32(entry + 20);
    if (!base || !size || !nameOffset || *base > UINT64_MAX - *size) {
      table.truncated = true;
      return table;
    }
    auto name = data.string(*nameOffset);
    if (!name || name->ends_with('/') || name->ends_with('\\')) {
      table.truncated = true;
      return table;
    }
    table.modules.push_back({*base, *size, std::move(*name)});
  }
  return table;
}

// Returns the last non-empty piece between separators of either kind: "C:\bin\game.dll" gives
// "game.dll" and "a/b//" gives "b". A name without such a piece comes back unchanged.
std::string baseName(const std::string& name) {
  std::string last;
  std::size_t from = 0;
  while (from <= name.size()) {
    const auto cut = std::min(name.find_first_of("/\\", from), name.size());
    if (cut > from) last = name.substr(from, cut - from);
    from = cut + 1;
  }
  return last.empty() ? name : last;
}

Date unixSecondsDate(std::uint32_t seconds) { return Date(std::chrono::seconds(seconds)); }

}  // namespace

std::string MinidumpSummary::exceptionCodeHex() const {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", exceptionCode);
  return text;
}

std::string MinidumpSummary::faultDescription() const {
  char text[40];
  // The module name is appended as a string, so its length is not limited by the buffer, which
  // holds only the number and its short prefix.
  if (faultingModule && faultingOffset) {
    std::snprintf(text, sizeof text, "+0x%llX", static_cast<unsigned long long>(*faultingOffset));
    return exceptionCodeHex() + " at " + *faultingModule + text;
  }
  std::snprintf(text, sizeof text, " at 0x%llX", static_cast<unsigned long long>(exceptionAddress));
  return exceptionCodeHex() + text;
}

namespace {

std::optional<MinidumpReader::Inspection> inspectBytes(const DumpBytes& data) {
  using Inspection = MinidumpReader::Inspection;
  if (data.size() < MinidumpReader::kMinimumSize || data.size() > MinidumpReader::kMaximumSize) return std::nullopt;
  // An empty optional also compares unequal, so a failed read is rejected here too.
  if (data.read32(0) != kSignature) return std::nullopt;
  const std::uint32_t streams = data.read32(8).value_or(0);
  const auto directory = data.read32(12);
  if (streams < 1 || streams > kMaximumStreams || !directory || *directory < 32) return std::nullopt;
  if (!data.fits(*directory, std::uint64_t(streams) * 12)) return std::nullopt;

  std::vector<ByteRange> used = {{0, 32}, {*directory, std::uint64_t(streams) * 12}};
  // A key means the type was seen; an empty value means its stream was empty or out of bounds.
  // Recording the key either way lets a second entry of that type be rejected.
  std::map<std::uint32_t, std::optional<ByteRange>> tracked;
  bool truncated = false;
  for (std::uint32_t i = 0; i < streams; ++i) {
    const std::uint64_t entry = *directory + std::uint64_t(i) * 12;
    // Dereferenced unchecked because the whole directory was shown to fit above.
    const auto type = *data.read32(entry), size = *data.read32(entry + 4), offset = *data.read32(entry + 8);
    const bool isTracked = type == kModuleListStream || type == kSecondModuleListStream || type == kExceptionStream ||
                           type == kMiscInfoStream;
    if (isTracked && tracked.count(type)) return std::nullopt;
    if (isTracked) tracked[type] = std::nullopt;
    // Both values are 32 bits wide, so their 64-bit sum cannot overflow.
    const ByteRange range{offset, size};
    if (range.end() > data.size()) {
      if (type == kModuleListStream || type == kSecondModuleListStream) truncated = true;
      continue;
    }
    if (size == 0) continue;
    used.push_back(range);
    if (isTracked) tracked[type] = range;
  }
  std::stable_sort(used.begin(), used.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  // With ranges sorted by start, comparing neighbours is enough to find any overlap, including
  // with the header or directory. Touching ranges pass: one ending at 32 may be followed by one
  // starting at 32.
  for (std::size_t i = 1; i < used.size(); ++i) {
    if (used[i].start < used[i - 1].end()) return std::nullopt;
  }
  const auto stream = [&](std::uint32_t type) -> std::optional<ByteRange> {
    auto found = tracked.find(type);
    return found == tracked.end() ? std::nullopt : found->second;
  };

  const auto exception = stream(kExceptionStream);
  // The exception stream is mandatory. 32 bytes cover the last field read, the address's high half
  // at offset 28.
  if (!exception || exception->size < 32) return std::nullopt;
  const auto code = data.read32(exception->start + 8);
  const auto low = data.read32(exception->start + 24), high = data.read32(exception->start + 28);
  if (!code || !low || !high) return std::nullopt;

  Inspection inspection;
  auto& summary = inspection.summary;
  summary.exceptionCode = *code;
  summary.exceptionAddress = (std::uint64_t(*high) << 32) | *low;
  std::vector<DumpModule> modules;
  for (const auto type : {kModuleListStream, kSecondModuleListStream}) {
    const auto range = stream(type);
    if (!range) continue;
    auto table = moduleTable(data, *range);
    truncated = truncated || table.truncated;
    // Paths are copied before the insert below moves the names out of the table.
    if (type == kModuleListStream) {
      for (const auto& module : table.modules) inspection.modulePaths.push_back(module.name);
    }
    modules.insert(modules.end(), std::make_move_iterator(table.modules.begin()),
                   std::make_move_iterator(table.modules.end()));
  }
  summary.truncated = truncated;
  for (const auto& module : modules) {
    // The range is half-open, and subtracting avoids computing the module's end. For base 0x1000
    // and size 0x200, address 0x11FF matches with offset 0x1FF and 0x1200 does not. The first
    // match wins, so the ordinary module list takes precedence over the second.
    if (module.base <= summary.exceptionAddress && summary.exceptionAddress - module.base < module.size) {
      summary.faultingModule = baseName(module.name);
      summary.faultingOffset = summary.exceptionAddress - module.base;
      break;
    }
  }
  // Counts every module read from both lists, even though the names listed next are capped.
  summary.moduleCount = std::int64_t(modules.size());
  for (std::size_t i = 0; i < modules.size() && i < MinidumpReader::kListedModules; ++i) summary.modules.push_back(baseName(modules[i].name));

  if (const auto misc = stream(kMiscInfoStream); misc && misc->size >= 24) {
    const auto ownSize = data.read32(misc->start), flags = data.read32(misc->start + 4);
    const auto created = data.read32(misc->start + 12);
    // The start time counts only if the structure's own size covers it and fits the stream, the
    // flag marks it valid, and it is not zero. Otherwise the date stays absent and the rest of the
    // result stands.
    if (ownSize && *ownSize >= 24 && *ownSize <= misc->size && flags && (*flags & kMiscInfoProcessTimes) && created &&
        *created != 0) {
      inspection.processStartedAt = unixSecondsDate(*created);
    }
  }
  if (const auto stamp = data.read32(20); stamp && *stamp != 0) inspection.createdAt = unixSecondsDate(*stamp);
  return inspection;
}

}  // namespace

std::optional<MinidumpReader::Inspection> MinidumpReader::inspect(std::string_view bytes) {
  return inspectBytes(DumpBytes(bytes));
}

std::optional<MinidumpReader::Inspection> MinidumpReader::inspect(const OutsideFile& file) {
  return inspectBytes(DumpBytes(file));
}

}  // namespace kelmar::diagnostics
