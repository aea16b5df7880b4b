#pragma once
// Wine's marks in a PE file (32 bytes at offset 64, right after the DOS header) and the
// image's machine field (through the library's PE reader). Header-only: the component
// locators below the wiring test their DLLs with them too.
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/OutsideFile.h"
#include "library/PEImportAnalyzer.h"

namespace kelmar::graphics::wiring::GraphicsBackendRouting {

inline constexpr uint16_t kMachineAMD64 = 0x8664;
inline constexpr uint16_t kMachineI386 = 0x014C;

inline std::array<char, 32> peMark(std::string_view text) {
  std::array<char, 32> mark{};
  std::memcpy(mark.data(), text.data(), text.size());
  return mark;
}
inline const std::array<char, 32>& builtinMark() {
  static const auto& mark = *new auto(peMark("Wine builtin DLL"));
  return mark;
}
inline const std::array<char, 32>& placeholderMark() {
  static const auto& mark = *new auto(peMark("Wine placeholder DLL"));
  return mark;
}

// "MZ" and the mark at offset 64: reads only the 64 header bytes and the mark; false
// for anything shorter or unreadable. The files tested sit in bottles and game folders
// too, so a pipe named like a DLL reads as unmarked instead of stalling the caller.
inline bool hasPEMark(const std::array<char, 32>& mark, const std::filesystem::path& file) {
  const auto head = readOutsideFileHead(file, 64 + 32);
  if (!head || head->size() < 64 + 32) return false;
  return (*head)[0] == 'M' && (*head)[1] == 'Z' &&
         std::memcmp(head->data() + 64, mark.data(), mark.size()) == 0;
}

// The COFF machine field of a PE image, as the library's PE reader finds it; absent
// when the file cannot be read or its headers do not parse.
inline std::optional<uint16_t> peMachine(const std::filesystem::path& file) {
  return library::PEImportAnalyzer::machine(file);
}

// A Wine builtin (the builtin mark) built for `machine`.
inline bool isBuiltinPE(const std::filesystem::path& file, uint16_t machine) {
  return hasPEMark(builtinMark(), file) && peMachine(file) == machine;
}

// A thin x86-64 Mach-O file: 64-bit magic, then CPU type x86-64 (both little-endian).
inline bool isX86_64MachO(const std::filesystem::path& file) {
  static constexpr unsigned char kHead[8] = {0xCF, 0xFA, 0xED, 0xFE, 0x07, 0x00, 0x00, 0x01};
  const auto head = readOutsideFileHead(file, sizeof kHead);
  return head && head->size() == sizeof kHead && std::memcmp(head->data(), kHead, sizeof kHead) == 0;
}

}  // namespace kelmar::graphics::wiring::GraphicsBackendRouting
