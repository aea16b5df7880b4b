#pragma once
// Some Windows games (Unity ones notably) ask for the family "Microsoft YaHei" by
// name. Beside the registry substitutes, the bottle gets a real font of that family:
// a copy of the Simplified Chinese font whose naming table names it so. The copy is
// made by appending a new format-0 naming table, pointing the table record at it and
// fixing the table and whole-file checksums; nothing else in the font changes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelmar::host::FontFamilyAlias {

inline constexpr std::string_view sourceFileName = "NotoSansSC-Regular.otf";
inline constexpr std::string_view aliasFileName = "NotoSansSC-Regular-UnityCJKAlias.otf";
inline constexpr std::string_view aliasFamily = "Microsoft YaHei";

// Writes the alias beside the source when it is missing or older than the source.
// True when the alias is current afterwards. Never throws. A source that cannot be
// rewritten is remembered for the rest of the process and not read again.
bool installIfNeeded(const std::filesystem::path& fontsDirectory);

// The font with every family (1), full (4) and typographic family (16) name set to
// `family` and every PostScript name (6) set to `family` without spaces; none when the
// bytes are not a single TrueType/CFF font with a format-0 naming table and a header
// table, or when any structure runs past the end.
std::optional<std::string> renamed(std::string_view font, std::string_view family);

// The OpenType checksum: the sum of big-endian 32-bit words, the last one zero-filled.
uint32_t checksum(std::string_view bytes, size_t from, size_t length);

}  // namespace kelmar::host::FontFamilyAlias
