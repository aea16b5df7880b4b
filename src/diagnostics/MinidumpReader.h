#pragma once
// Reads a Windows minidump from memory and condenses it: the exception code and
// address, the module that faulted and the offset inside it, the loaded modules, and
// when the dump was written and its process started. Every count, offset and length is
// bounds-checked; any inconsistency in the file's structure makes it no minidump.
// Stateless; nothing throws.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar {
class OutsideFile;
}

namespace kelmar::diagnostics {

struct MinidumpSummary {
  std::optional<std::string> faultingModule;  // base name of the module holding the address
  std::optional<std::uint64_t> faultingOffset;
  std::uint32_t exceptionCode = 0;
  std::uint64_t exceptionAddress = 0;
  std::int64_t moduleCount = 0;
  std::vector<std::string> modules;  // base names of the first 40
  bool truncated = false;            // a module table was cut short
  bool operator==(const MinidumpSummary&) const = default;

  // "0xC0000005".
  std::string exceptionCodeHex() const;
  // "0xC0000005 at game.dll+0x1A2B", or "... at 0x<address>" without a module.
  std::string faultDescription() const;
};

namespace MinidumpReader {

inline constexpr std::uint64_t kMinimumSize = 32;
inline constexpr std::uint64_t kMaximumSize = 256ull * 1024 * 1024;
inline constexpr std::size_t kListedModules = 40;

struct Inspection {
  using Date = std::chrono::system_clock::time_point;
  MinidumpSummary summary;
  std::vector<std::string> modulePaths;  // full names of the module list stream's modules
  std::optional<Date> createdAt;         // the header's time stamp
  std::optional<Date> processStartedAt;  // from the misc info stream
  bool operator==(const Inspection&) const = default;
};

// Absent when the bytes are not a usable minidump.
std::optional<Inspection> inspect(std::string_view bytes);
// The same over a file opened through OutsideFile, read block by block: never whole,
// never mapped, so a dump near the size limit costs a few blocks and one that shrinks
// while it is read reads short (as zeros) instead of faulting.
std::optional<Inspection> inspect(const OutsideFile& file);

}  // namespace MinidumpReader

}  // namespace kelmar::diagnostics
