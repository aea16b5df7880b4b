/*
 * Builds PE files in memory byte by byte. Callers append data to the body, keep the RVAs they get
 * back, patch tables placed earlier through set32 and set16, and enter them in the directories;
 * build() then writes the headers and copies the body behind them. The import and export helpers
 * work the same way and can share one image, since each appends at the current end. RVAs follow
 * from positions in the body, so bytes may be appended or overwritten but never inserted earlier.
 * The last two functions locate real DLLs on disk instead.
 */
#pragma once
// Small hand-made PE images for the reader's error paths and limits: one section of
// data mapped at RVA 0x1000 (file offset 0x400), headers built from a few fields, and
// helpers that place tables and strings into the section and return their RVAs.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/WineTestKit.h"

namespace kelmar::library::fixture {

// An RVA becomes a file offset by subtracting 0x1000 and adding 0x400: 0x1010 lies at 0x410.
inline constexpr std::uint32_t kSectionRVA = 0x1000;
inline constexpr std::uint32_t kSectionFileOffset = 0x400;
inline constexpr std::uint32_t kPEOffset = 0x40;

struct SyntheticPE {
  // Set this before addImports, which picks 8 or 4 byte thunks by it. It decides the header layout
  // even when magic claims the other format.
  bool pe32Plus = true;
  std::uint16_t machine = 0x8664;
  std::uint16_t magic = 0;  // 0: the one pe32Plus implies
  std::uint16_t subsystem = 3;
  std::uint64_t imageBase = 0;
  std::uint32_t directoryCount = 16;
  std::optional<std::uint16_t> optionalHeaderSize;  // default: exactly the declared fields
  std::optional<std::uint16_t> sectionCount;        // default: 1
  std::uint32_t sectionCharacteristics = 0x60000020;  // code, executable, readable
  std::array<std::uint8_t, 8> sectionName = {'.', 't', 'e', 'x', 't'};
  std::map<int, std::pair<std::uint32_t, std::uint32_t>> directories;  // index -> (rva, size)
  std::vector<std::uint8_t> body;

  // Placing data in the section; each returns the RVA of what it placed.
  std::uint32_t rva() const { return kSectionRVA + static_cast<std::uint32_t>(body.size()); }
  // Appends without alignment. The data must not point into body, which may reallocate while it
  // grows.
  std::uint32_t put(const void* data, std::size_t length) {
    const std::uint32_t at = rva();
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    body.insert(body.end(), bytes, bytes + length);
    return at;
  }
  std::uint32_t putZeros(std::size_t length) {
    const std::uint32_t at = rva();
    body.insert(body.end(), length, 0);
    return at;
  }
  std::uint32_t putString(const std::string& text) { return put(text.c_str(), text.size() + 1); }
  std::uint32_t put32(std::uint32_t value) { return put(&value, 4); }
  std::uint32_t put64(std::uint64_t value) { return put(&value, 8); }
  // The address must come from an earlier put, with the whole value inside the body.
  void set32(std::uint32_t at, std::uint32_t value) { std::memcpy(&body[at - kSectionRVA], &value, 4); }
  void set16(std::uint32_t at, std::uint16_t value) { std::memcpy(&body[at - kSectionRVA], &value, 2); }

  // Skips the 4 byte signature and the 20 byte file header: 64 + 24 = 88.
  std::uint32_t optionalOffset() const { return kPEOffset + 24; }
  std::uint32_t directoriesOffset() const { return optionalOffset() + (pe32Plus ? 112 : 96); }

  std::vector<std::uint8_t> build() const {
    // Sixteen directories give 112 + 128 = 240 bytes for PE32+. A huge directoryCount is cut to 16
    // bits here, while its own header field keeps the full value.
    const std::uint16_t declared = static_cast<std::uint16_t>((pe32Plus ? 112 : 96) + 8 * directoryCount);
    const std::uint16_t optionalSize = optionalHeaderSize.value_or(declared);
    // The section table follows the stated size, not the real one. With a size of 112 it starts at
    // 200, right on the directories, and the section header written later wins.
    const std::uint32_t tableOffset = optionalOffset() + optionalSize;
    const std::uint16_t sections = sectionCount.value_or(1);
    // Leaves room for every section header claimed, though only the first is filled in. The body
    // is copied last and covers any headers that reach past 0x400.
    std::vector<std::uint8_t> image(std::max<std::size_t>(kSectionFileOffset + body.size(),
                                                          tableOffset + 40 * static_cast<std::size_t>(sections)),
                                    0);
    const auto w16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&image[at], &v, 2); };
    const auto w32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&image[at], &v, 4); };
    const auto w64 = [&](std::size_t at, std::uint64_t v) { std::memcpy(&image[at], &v, 8); };
    image[0] = 'M';
    image[1] = 'Z';
    w32(60, kPEOffset);
    image[kPEOffset] = 'P';
    image[kPEOffset + 1] = 'E';
    w16(kPEOffset + 4, machine);
    w16(kPEOffset + 6, sections);
    w16(kPEOffset + 20, optionalSize);
    const std::uint32_t o = optionalOffset();
    w16(o, magic ? magic : (pe32Plus ? 0x20B : 0x10B));
    if (pe32Plus) {
      w64(o + 24, imageBase);
      w32(o + 108, directoryCount);
    } else {
      w32(o + 28, static_cast<std::uint32_t>(imageBase));
      w32(o + 92, directoryCount);
    }
    w16(o + 68, subsystem);
    for (const auto& [index, entry] : directories) {
      const std::size_t at = directoriesOffset() + 8 * static_cast<std::size_t>(index);
      // Only the end of the image limits an entry, so one beyond directoryCount is still written.
      if (at + 8 > image.size()) continue;
      w32(at, entry.first);
      w32(at + 4, entry.second);
    }
    if (sections >= 1) {
      const std::uint32_t s = tableOffset;
      std::memcpy(&image[s], sectionName.data(), 8);
      const auto size = static_cast<std::uint32_t>(body.size());
      w32(s + 8, size);
      w32(s + 12, kSectionRVA);
      w32(s + 16, size);
      w32(s + 20, kSectionFileOffset);
      w32(s + 36, sectionCharacteristics);
    }
    std::copy(body.begin(), body.end(), image.begin() + kSectionFileOffset);
    return image;
  }
};

// An import descriptor table for `dlls` (name, functions), with the hint/name
// entries, thunk tables and names placed after it; sets directory 1.
inline void addImports(SyntheticPE& pe, const std::vector<std::pair<std::string, std::vector<std::string>>>& dlls) {
  // The extra zeroed descriptor ends the table, so two DLLs take 60 bytes. Reserving it first
  // keeps the descriptors together while names and thunks follow.
  const std::uint32_t table = pe.putZeros(20 * (dlls.size() + 1));
  for (std::size_t i = 0; i < dlls.size(); ++i) {
    const auto& [name, functions] = dlls[i];
    std::vector<std::uint32_t> hints;
    for (const auto& function : functions) {
      const std::uint32_t hint = pe.rva();
      // Two zero bytes form the hint that precedes each function name.
      pe.body.push_back(0);
      pe.body.push_back(0);
      pe.putString(function);
      hints.push_back(hint);
    }
    const std::uint32_t thunks = pe.rva();
    for (auto hint : hints) pe.pe32Plus ? pe.put64(hint) : pe.put32(hint);
    pe.pe32Plus ? pe.put64(0) : pe.put32(0);
    const std::uint32_t nameRVA = pe.putString(name);
    const std::uint32_t d = table + static_cast<std::uint32_t>(20 * i);
    pe.set32(d, thunks);
    pe.set32(d + 12, nameRVA);
    // The lookup table and the address table share one thunk array, as in a file that has not been
    // loaded.
    pe.set32(d + 16, thunks);
  }
  pe.directories[1] = {table, static_cast<std::uint32_t>(20 * (dlls.size() + 1))};
}

// An export directory whose functions all point at one executable byte of the
// section; `names[i]` gets ordinal index `indexes[i]` (default i).
inline std::uint32_t addExports(SyntheticPE& pe, const std::string& library, std::uint32_t functionCount,
                                const std::vector<std::string>& names, std::vector<std::uint16_t> indexes = {},
                                std::uint32_t base = 1) {
  if (indexes.empty()) {
    for (std::size_t i = 0; i < names.size(); ++i) indexes.push_back(static_cast<std::uint16_t>(i));
  }
  // Placed before the directory, so that function addresses fall outside its range and are not
  // read as forwarders.
  const std::uint32_t code = pe.putZeros(16);
  const std::uint32_t directory = pe.putZeros(40);
  const std::uint32_t functions = pe.rva();
  // Addresses repeat after sixteen functions: 0 and 16 share one.
  for (std::uint32_t i = 0; i < functionCount; ++i) pe.put32(code + (i % 16));
  std::vector<std::uint32_t> nameRVAs;
  const std::uint32_t libraryRVA = pe.putString(library);
  for (const auto& name : names) nameRVAs.push_back(pe.putString(name));
  const std::uint32_t namePointers = pe.rva();
  // Names keep the caller's order; nothing sorts them.
  for (auto n : nameRVAs) pe.put32(n);
  const std::uint32_t ordinals = pe.rva();
  for (auto index : indexes) pe.put(&index, 2);
  pe.set32(directory + 12, libraryRVA);
  // An ordinal is this base plus the index, so index 0 is ordinal 1 by default.
  pe.set32(directory + 16, base);
  pe.set32(directory + 20, functionCount);
  pe.set32(directory + 24, static_cast<std::uint32_t>(names.size()));
  pe.set32(directory + 28, functions);
  pe.set32(directory + 32, namePointers);
  pe.set32(directory + 36, ordinals);
  pe.directories[0] = {directory, 40};
  return directory;
}

// The mingw-built fixtures of this build, or absent when the Windows build is off.
inline std::optional<std::filesystem::path> windowsFixture(const std::string& arch, const std::string& name) {
  const auto path = kelmar::testing::WineTestKit::windowsFixtureDir(arch) / name;
  if (!std::filesystem::is_regular_file(path)) return std::nullopt;
  return path;
}

// Any value other than x86_64 gives the i386 folder, and nothing checks that it exists.
inline std::filesystem::path wineDLLFolder(const std::string& arch) {
  return arch == "x86_64" ? "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows" : "/usr/lib/i386-linux-gnu/wine/i386-windows";
}

}  // namespace kelmar::library::fixture
