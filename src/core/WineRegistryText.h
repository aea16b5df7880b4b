#pragma once
// Reading values out of the text of a Wine registry file (system.reg, user.reg) as
// wineserver writes it on disk. Pure text work; reads nothing from disk.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar::core::WineRegistryText {

// Whether the empty lines between two breaks are kept. A registry reader drops them;
// a reader that counts lines (a log's) keeps them, the text after the last break too.
enum class EmptyLines { drop, keep };

// The most bytes of a registry file that a reader takes whole: far above any real
// bottle's, so a larger file at such a name reads as unreadable.
inline constexpr std::uint64_t kRegistryFileLimit = 256ULL * 1024 * 1024;

// The lines of a text, split at every Unicode line break: LF, CR, CR LF (one break),
// VT, FF, NEL (U+0085), U+2028 and U+2029. Pure text work, so any UTF-8 text may be
// split with it, not only a registry file's.
std::vector<std::string_view> lines(std::string_view text, EmptyLines empty = EmptyLines::drop);

// The raw data text after "=" of value `name` under `keyPath` in the text of a Wine
// registry file: the rest of the value's first physical line (for a string value the
// data in double quotes). A leading "HKEY_CURRENT_USER\" is dropped from `keyPath`;
// paths into system.reg are passed relative to its hive. Only quoted names are looked
// for, so the key's default value is never found. Absent when the key's section or the
// value is missing.
std::optional<std::string> data(std::string_view registryFileText, std::string_view keyPath, std::string_view name);

}  // namespace kelmar::core::WineRegistryText
