// Export rewriting of PE images in memory: renaming the library an export directory
// names, and binding a prepared wrapper's stubs to another library's export list.
#include <algorithm>
#include <string>

#include "library/PEImportAnalyzer.h"

namespace kelmar::library::PEImportAnalyzer {

namespace {

constexpr std::size_t kNameWindow = 512;
constexpr std::size_t kRegionLength = 4096;
constexpr std::size_t kDirectoryFields = 40;
// Export directory entry of a PE32+ optional header, from e_lfanew.
constexpr std::size_t kExportEntryRVA = 136;
constexpr std::size_t kExportEntrySize = 140;

bool isPlainASCII(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x01 && static_cast<unsigned char>(c) <= 0x7F; });
}

}  // namespace

std::optional<std::vector<std::uint8_t>> renamingExportLibrary(Bytes imageBytes, std::string_view from,
                                                               std::string_view to) {
  const std::vector<std::uint8_t> imageCopy = imageBytes.toVector();
  const std::span<const std::uint8_t> image(imageCopy);
  if (to.empty() || to.find('\0') != std::string_view::npos || to.size() > from.size()) return std::nullopt;
  std::vector<std::string> errors;
  const auto header = parseHeader(image, errors);
  if (!header || !errors.empty()) return std::nullopt;
  if (!header->exportDirectory || !header->exportDirectory->isPresent()) return std::nullopt;
  const auto d = fileOffset(header->exportDirectory->rva, header->sections, image.size());
  if (!d) return std::nullopt;
  const auto nameRVA = uint32LE(image, static_cast<std::int64_t>(*d + 12));
  if (!nameRVA) return std::nullopt;
  const auto p = fileOffset(*nameRVA, header->sections, image.size());
  if (!p) return std::nullopt;
  const auto stored = cString(image, static_cast<std::int64_t>(*p), kNameWindow);
  if (!stored || *stored != from) return std::nullopt;

  std::vector<std::uint8_t> result(image.begin(), image.end());
  const auto start = static_cast<std::size_t>(*p);
  std::fill_n(result.begin() + static_cast<std::ptrdiff_t>(start), from.size() + 1, std::uint8_t{0});
  std::copy(to.begin(), to.end(), result.begin() + static_cast<std::ptrdiff_t>(start));
  return result;
}

std::optional<std::vector<std::uint8_t>> bindingExports(Bytes wrapperBytes, const ExportTable& target,
                                                        Bytes markerBytes, std::string_view stubPrefix,
                                                        std::string_view library) {
  const std::vector<std::uint8_t> wrapperCopy = wrapperBytes.toVector();
  const std::vector<std::uint8_t> markerCopy = markerBytes.toVector();
  const std::span<const std::uint8_t> wrapper(wrapperCopy);
  const std::span<const std::uint8_t> regionMarker(markerCopy);
  std::vector<std::string> errors;
  const auto header = parseHeader(wrapper, errors);
  if (!header || !errors.empty() || header->machine != kMachineAMD64 || !header->isPE32Plus) return std::nullopt;
  const auto own = exportTable(wrapper, true);
  if (!own) return std::nullopt;

  // The reserved region: one unambiguous marker followed by zero bytes up to 4096.
  if (regionMarker.empty() || regionMarker.size() > kRegionLength) return std::nullopt;
  const auto found = std::search(wrapper.begin(), wrapper.end(), regionMarker.begin(), regionMarker.end());
  if (found == wrapper.end()) return std::nullopt;
  const auto s = static_cast<std::size_t>(found - wrapper.begin());
  const auto afterMarker = found + static_cast<std::ptrdiff_t>(regionMarker.size());
  if (std::search(afterMarker, wrapper.end(), regionMarker.begin(), regionMarker.end()) != wrapper.end()) {
    return std::nullopt;
  }
  if (wrapper.size() - s < kRegionLength) return std::nullopt;
  const Section* host = nullptr;
  for (const auto& section : header->sections) {
    const std::uint64_t mapped = std::min(section.virtualSize, section.rawDataSize);
    if (section.rawDataPointer <= s && section.rawDataPointer + mapped >= s + kRegionLength) {
      host = &section;
      break;
    }
  }
  if (!host) return std::nullopt;
  const auto regionEnd = wrapper.begin() + static_cast<std::ptrdiff_t>(s + kRegionLength);
  if (std::any_of(afterMarker, regionEnd, [](std::uint8_t b) { return b != 0; })) return std::nullopt;

  const std::size_t functionCount = target.functionRVAs.size();
  if (functionCount < 1) return std::nullopt;
  if (kDirectoryFields + 4 * functionCount > kRegionLength) return std::nullopt;  // cannot fit the block
  const std::uint64_t r = static_cast<std::uint64_t>(host->virtualAddress) + (s - host->rawDataPointer);
  if (r > UINT32_MAX) return std::nullopt;

  std::vector<std::uint32_t> addresses(functionCount);
  for (std::size_t j = 0; j < functionCount; ++j) {
    const auto stub = own->address(std::string(stubPrefix) + std::to_string(j));
    if (!stub) return std::nullopt;
    addresses[j] = *stub;
  }
  for (const auto& [name, ordinal] : target.ordinalsByName) {
    const std::uint32_t index = ordinal - target.ordinalBase;
    if (index >= functionCount) return std::nullopt;
    if (name.starts_with(stubPrefix)) continue;
    if (const auto implementation = own->address(name)) addresses[index] = *implementation;
  }

  // std::map orders its keys byte-wise, which is the order the loader's binary search needs.
  if (!isPlainASCII(library)) return std::nullopt;
  std::size_t stringBytes = library.size() + 1;
  for (const auto& [name, ordinal] : target.ordinalsByName) {
    if (!isPlainASCII(name)) return std::nullopt;
    stringBytes += name.size() + 1;
  }
  const std::size_t nameCount = target.ordinalsByName.size();
  const std::size_t length = kDirectoryFields + 4 * functionCount + 6 * nameCount + stringBytes;
  if (length > kRegionLength) return std::nullopt;  // also keeps every RVA below within 32 bits

  std::vector<std::uint8_t> block(length, 0);
  const auto rva = [r](std::size_t offset) { return static_cast<std::uint32_t>(r + offset); };
  const std::size_t functionsAt = kDirectoryFields;
  const std::size_t namesAt = functionsAt + 4 * functionCount;
  const std::size_t ordinalsAt = namesAt + 4 * nameCount;
  std::size_t stringsAt = ordinalsAt + 2 * nameCount;
  setUInt32LE(block, target.ordinalBase, 16);
  setUInt32LE(block, static_cast<std::uint32_t>(functionCount), 20);
  setUInt32LE(block, static_cast<std::uint32_t>(nameCount), 24);
  setUInt32LE(block, rva(functionsAt), 28);
  setUInt32LE(block, rva(namesAt), 32);
  setUInt32LE(block, rva(ordinalsAt), 36);
  for (std::size_t j = 0; j < functionCount; ++j) setUInt32LE(block, addresses[j], functionsAt + 4 * j);
  const auto appendString = [&](std::string_view text) {
    const std::size_t at = stringsAt;
    std::copy(text.begin(), text.end(), block.begin() + static_cast<std::ptrdiff_t>(at));
    stringsAt += text.size() + 1;
    return at;
  };
  setUInt32LE(block, rva(appendString(library)), 12);
  std::size_t slot = 0;
  for (const auto& [name, ordinal] : target.ordinalsByName) {
    setUInt32LE(block, rva(appendString(name)), namesAt + 4 * slot);
    setUInt16LE(block, static_cast<std::uint16_t>(ordinal - target.ordinalBase), ordinalsAt + 2 * slot);
    ++slot;
  }

  std::vector<std::uint8_t> result(wrapper.begin(), wrapper.end());
  std::copy(block.begin(), block.end(), result.begin() + static_cast<std::ptrdiff_t>(s));
  const std::size_t peOffset = *uint32LE(wrapper, 60);
  setUInt32LE(result, static_cast<std::uint32_t>(r), peOffset + kExportEntryRVA);
  setUInt32LE(result, static_cast<std::uint32_t>(length), peOffset + kExportEntrySize);
  return result;
}

}  // namespace kelmar::library::PEImportAnalyzer
