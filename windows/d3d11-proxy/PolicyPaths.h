#pragma once
// The per-executable policy table as the proxy reads it, free of Windows headers so the
// native tests check it too. The table is a REG_MULTI_SZ of entries
// "<Windows path of an executable>=<policy>[,<policy>...]"; the proxy's policy is
// "D3D11VideoInterfaces". Paths and names compare ASCII case-insensitively (only A-Z
// fold). Templates over the character type: wchar_t on Windows, char16_t natively.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kelmar::d3d11proxy {

inline constexpr size_t kPathTableMaxBytes = 0x100000;

template <typename Char>
constexpr Char asciiLower(Char c) {
  return (c >= Char('A') && c <= Char('Z')) ? Char(c - Char('A') + Char('a')) : c;
}

template <typename Char>
bool asciiEqualsIgnoringCase(const Char* a, const Char* b, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

// Whether a read value can be scanned: a REG_MULTI_SZ of even size, 2 bytes to 1 MiB,
// whose last character is 0. `data` holds `bytes` bytes.
template <typename Char>
bool pathTableUsable(bool isMultiString, size_t bytes, const Char* data) {
  static_assert(sizeof(Char) == 2);
  if (!isMultiString || bytes % 2 != 0 || bytes < 2 || bytes > kPathTableMaxBytes || data == nullptr) return false;
  return data[bytes / 2 - 1] == Char(0);
}

// Whether the policy list after an entry's "=" names the proxy's policy.
template <typename Char>
bool policyListNamesVideoInterfaces(const Char* list, size_t length) {
  static constexpr char kName[] = "D3D11VideoInterfaces";
  constexpr size_t kNameLength = sizeof kName - 1;
  size_t start = 0;
  for (size_t i = 0; i <= length; ++i) {
    if (i < length && list[i] != Char(',')) continue;
    if (i - start == kNameLength) {
      bool same = true;
      for (size_t k = 0; k < kNameLength && same; ++k) same = asciiLower(list[start + k]) == asciiLower(Char(kName[k]));
      if (same) return true;
    }
    start = i + 1;
  }
  return false;
}

// The table's answer for the process image path `image` (`imageLength` characters):
// on or off when exactly one entry names the executable, off when two or more do, and
// absent when none does (the per-executable value then decides). `table` holds
// `tableChars` characters; scanning stops at an empty string or at the end.
template <typename Char>
std::optional<bool> decideFromPathTable(const Char* table, size_t tableChars, const Char* image, size_t imageLength) {
  std::optional<bool> decision;
  size_t position = 0;
  while (position < tableChars && table[position] != Char(0)) {
    const Char* entry = table + position;
    size_t length = 0;
    while (position + length < tableChars && entry[length] != Char(0)) ++length;
    position += length + 1;

    size_t equalsCount = 0, equalsAt = 0;
    bool slash = false;
    for (size_t i = 0; i < length; ++i) {
      if (entry[i] == Char('=')) {
        if (equalsCount++ == 0) equalsAt = i;
      }
      if (entry[i] == Char('/')) slash = true;
    }
    if (equalsCount != 1 || slash || equalsAt < 4) continue;
    const Char first = asciiLower(entry[0]);
    if (first < Char('a') || first > Char('z') || entry[1] != Char(':') || entry[2] != Char('\\')) continue;
    if (entry[equalsAt - 1] == Char('\\') || equalsAt != imageLength) continue;
    if (!asciiEqualsIgnoringCase(entry, image, imageLength)) continue;

    // Two entries for one executable disable the policy, whatever either asks for.
    if (decision) return false;
    decision = policyListNamesVideoInterfaces(entry + equalsAt + 1, length - equalsAt - 1);
  }
  return decision;
}

// The file name of a Windows module path (the text after the last '\'); absent when
// there is no '\' or nothing follows it. Returns the offset of the name.
template <typename Char>
std::optional<size_t> executableNameOffset(const Char* path, size_t length) {
  size_t last = length;
  for (size_t i = 0; i < length; ++i)
    if (path[i] == Char('\\')) last = i;
  if (last == length || last + 1 == length) return std::nullopt;
  return last + 1;
}

}  // namespace kelmar::d3d11proxy
