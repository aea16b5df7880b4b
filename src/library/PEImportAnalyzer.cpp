#include "library/PEImportAnalyzer.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <cstring>

#include "base/Json.h"
#include "base/OutsideFile.h"
#include "library/Utf8.h"

namespace kelmar::library {

std::string_view rawValue(PEImportKind kind) { return kind == PEImportKind::delay ? "delay" : "normal"; }

std::optional<PEImportKind> importKindFromRawValue(std::string_view text) {
  if (text == "normal") return PEImportKind::normal;
  if (text == "delay") return PEImportKind::delay;
  return std::nullopt;
}

std::string_view evidenceLabel(PEImportKind kind) {
  return kind == PEImportKind::delay ? "PE delay import" : "PE import";
}

void to_json(nlohmann::json& json, const PEImportedDLL& value) {
  json = nlohmann::json::object();
  json["name"] = value.name;
  json["kind"] = std::string(rawValue(value.kind));
  json["functions"] = value.functions;
}

void from_json(const nlohmann::json& json, PEImportedDLL& value) {
  value.name = Json::required<std::string>(json, "name");
  const auto kind = Json::required<std::string>(json, "kind");
  const auto parsed = importKindFromRawValue(kind);
  if (!parsed) throw Json::DecodingError("unknown import kind \"" + kind + "\"");
  value.kind = *parsed;
  value.functions = Json::required<std::vector<std::string>>(json, "functions");
}

Bytes::Bytes(const OutsideFile& file) noexcept
    : file_(&file), size_(static_cast<std::size_t>(file.size())) {}

std::uint8_t Bytes::fileByte(std::size_t offset) const { return file_->byteAt(offset); }

void Bytes::copy(std::size_t offset, std::size_t count, std::uint8_t* out) const {
  if (count == 0) return;
  if (file_) {
    file_->copy(offset, count, out);
  } else {
    std::memcpy(out, memory_.data() + offset, count);
  }
}

std::vector<std::uint8_t> Bytes::toVector() const {
  std::vector<std::uint8_t> out(size_);
  copy(0, size_, out.data());
  return out;
}

namespace PEImportAnalyzer {

namespace {

constexpr std::size_t kMinimumFileLength = 64;
constexpr std::size_t kDLLNameWindow = 512;
constexpr std::size_t kFunctionNameWindow = 256;
constexpr std::size_t kThunksPerDLL = 256;
constexpr std::size_t kImportDescriptors = 1024;
constexpr std::size_t kImportDescriptorSize = 20;
constexpr std::size_t kDelayDescriptorSize = 32;
constexpr std::size_t kDelayTableBytes = 0x4000;
constexpr std::uint32_t kMaximumExportNames = 4096;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::uint32_t kExecutableSection = 0x20000000;
constexpr std::uint16_t kConsoleSubsystem = 3;
constexpr std::size_t kCLRHeaderSize = 72;

std::int64_t at(std::uint64_t offset) {
  // Offsets beyond the signed range can never be inside the data.
  return offset > static_cast<std::uint64_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(offset);
}

bool fits(Bytes data, std::int64_t offset, std::size_t width) {
  return offset >= 0 && static_cast<std::uint64_t>(offset) <= data.size() &&
         data.size() - static_cast<std::uint64_t>(offset) >= width;
}

// Reads a file and hands its bytes to `body`; `unreadable` is the result without them.
template <class Result, class Body>
Result withFile(const std::filesystem::path& path, Result unreadable, Body body) {
  const auto file = OutsideFile::open(path);
  if (!file) return unreadable;
  return body(Bytes(*file));
}

// Header whose parse appended no error.
std::optional<PEHeader> cleanHeader(Bytes data) {
  std::vector<std::string> errors;
  auto header = parseHeader(data, errors);
  if (!header || !errors.empty()) return std::nullopt;
  return header;
}

std::optional<PEHeader> anyHeader(Bytes data) {
  std::vector<std::string> errors;
  return parseHeader(data, errors);
}

}  // namespace

bool Section::contains(std::uint64_t rva) const {
  const std::uint64_t length = extent();
  return length != 0 && virtualAddress <= rva && rva < static_cast<std::uint64_t>(virtualAddress) + length;
}

std::optional<std::uint32_t> ExportTable::address(std::string_view name) const {
  const auto it = ordinalsByName.find(std::string(name));
  if (it == ordinalsByName.end()) return std::nullopt;
  // Ordinals are Base plus an index in 32-bit arithmetic, so the index is their difference.
  const std::uint32_t index = it->second - ordinalBase;
  if (index >= functionRVAs.size()) return std::nullopt;
  return functionRVAs[index];
}

// ---- Bounded readers and writers ----

std::optional<std::uint8_t> byte(Bytes data, std::int64_t offset) {
  if (!fits(data, offset, 1)) return std::nullopt;
  return data[static_cast<std::size_t>(offset)];
}

namespace {
template <class T>
std::optional<T> littleEndian(Bytes data, std::int64_t offset) {
  if (!fits(data, offset, sizeof(T))) return std::nullopt;
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    value |= static_cast<T>(static_cast<T>(data[static_cast<std::size_t>(offset) + i]) << (8 * i));
  }
  return value;
}
}  // namespace

std::optional<std::uint16_t> uint16LE(Bytes data, std::int64_t offset) {
  return littleEndian<std::uint16_t>(data, offset);
}
std::optional<std::uint32_t> uint32LE(Bytes data, std::int64_t offset) {
  return littleEndian<std::uint32_t>(data, offset);
}
std::optional<std::uint64_t> uint64LE(Bytes data, std::int64_t offset) {
  return littleEndian<std::uint64_t>(data, offset);
}

std::optional<std::string> cString(Bytes data, std::int64_t offset, std::size_t maxLength) {
  if (offset < 0 || static_cast<std::uint64_t>(offset) >= data.size()) return std::nullopt;
  const auto start = static_cast<std::size_t>(offset);
  const std::size_t end = data.size() - start > maxLength ? start + maxLength : data.size();
  std::string name;
  name.reserve(64);
  for (std::size_t i = start; i < end; ++i) {
    const std::uint8_t c = data[i];
    if (c == 0) {
      if (!isValidUTF8(reinterpret_cast<const std::uint8_t*>(name.data()), name.size())) return std::nullopt;
      return name;
    }
    name.push_back(static_cast<char>(c));
  }
  return std::nullopt;
}

void setUInt16LE(std::vector<std::uint8_t>& data, std::uint16_t value, std::size_t offset) {
  data[offset] = static_cast<std::uint8_t>(value);
  data[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void setUInt32LE(std::vector<std::uint8_t>& data, std::uint32_t value, std::size_t offset) {
  for (std::size_t i = 0; i < 4; ++i) data[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// ---- Headers ----

std::optional<DataDirectory> dataDirectory(std::uint32_t index, std::uint32_t count, std::uint64_t baseOffset,
                                           Bytes data) {
  if (index >= count) return std::nullopt;
  const std::uint64_t offset = baseOffset + 8ull * index;
  const auto rva = uint32LE(data, at(offset));
  const auto size = uint32LE(data, at(offset + 4));
  if (!rva || !size) return std::nullopt;
  return DataDirectory{*rva, *size};
}

std::optional<PEHeader> parseHeader(Bytes data, std::vector<std::string>& errors) {
  if (data.size() < kMinimumFileLength) {
    errors.emplace_back("File too small for DOS header");
    return std::nullopt;
  }
  if (data[0] != 0x4D || data[1] != 0x5A) {
    errors.emplace_back("Missing MZ signature");
    return std::nullopt;
  }
  const std::uint64_t peOffset = *uint32LE(data, 60);
  if (peOffset == 0 || data.size() < peOffset + 24) {
    errors.emplace_back("PE header offset is outside file bounds");
    return std::nullopt;
  }
  const auto p = static_cast<std::size_t>(peOffset);
  if (data[p] != 0x50 || data[p + 1] != 0x45 || data[p + 2] != 0 || data[p + 3] != 0) {
    errors.emplace_back("Missing PE signature");
    return std::nullopt;
  }
  PEHeader header;
  header.machine = *uint16LE(data, at(peOffset + 4));
  const std::uint16_t sectionCount = *uint16LE(data, at(peOffset + 6));
  const std::uint16_t optionalSize = *uint16LE(data, at(peOffset + 20));
  const std::uint64_t optional = peOffset + 24;
  const auto magic = uint16LE(data, at(optional));
  if (data.size() < optional + optionalSize || !magic) {
    errors.emplace_back("Truncated optional header");
    return std::nullopt;
  }
  std::uint64_t countOffset;
  std::uint64_t directoriesOffset;
  if (*magic == 0x20B) {
    header.isPE32Plus = true;
    header.imageBase = uint64LE(data, at(optional + 24)).value_or(0);
    countOffset = 108;
    directoriesOffset = 112;
  } else if (*magic == 0x10B) {
    header.isPE32Plus = false;
    header.imageBase = uint32LE(data, at(optional + 28)).value_or(0);
    countOffset = 92;
    directoriesOffset = 96;
  } else {
    errors.push_back(fmt::format("Unsupported optional header magic 0x{:x}", *magic));
    return std::nullopt;
  }
  const auto directoryCount = uint32LE(data, at(optional + countOffset));
  if (optionalSize < directoriesOffset || !directoryCount ||
      directoriesOffset + 8ull * *directoryCount > optionalSize) {
    errors.emplace_back("Optional header does not contain its declared fields");
    return std::nullopt;
  }
  const std::uint64_t directories = optional + directoriesOffset;
  header.exportDirectory = dataDirectory(0, *directoryCount, directories, data);
  header.importDirectory = dataDirectory(1, *directoryCount, directories, data);
  header.delayImportDirectory = dataDirectory(13, *directoryCount, directories, data);
  header.clrDirectory = dataDirectory(14, *directoryCount, directories, data);

  const std::uint64_t table = optional + optionalSize;
  header.sections.reserve(sectionCount);
  for (std::uint32_t i = 0; i < sectionCount; ++i) {
    const std::uint64_t s = table + kSectionHeaderSize * i;
    if (s + kSectionHeaderSize > data.size()) {
      errors.emplace_back("Section table is truncated");
      break;
    }
    Section section;
    data.copy(static_cast<std::size_t>(s), 8, section.name.data());
    section.virtualSize = *uint32LE(data, at(s + 8));
    section.virtualAddress = *uint32LE(data, at(s + 12));
    section.rawDataSize = *uint32LE(data, at(s + 16));
    section.rawDataPointer = *uint32LE(data, at(s + 20));
    section.characteristics = *uint32LE(data, at(s + 36));
    header.sections.push_back(section);
  }
  header.subsystem = uint16LE(data, at(optional + 68));
  return header;
}

std::optional<std::uint64_t> fileOffset(std::uint64_t rva, const std::vector<Section>& sections,
                                        std::uint64_t dataCount) {
  for (const auto& section : sections) {
    if (!section.contains(rva)) continue;
    const std::uint64_t offset = static_cast<std::uint64_t>(section.rawDataPointer) + (rva - section.virtualAddress);
    if (offset < dataCount) return offset;
    return std::nullopt;
  }
  if (rva < dataCount) return rva;
  return std::nullopt;
}

std::uint64_t normalizedRVA(std::uint64_t value, std::uint64_t imageBase) {
  if (imageBase != 0 && value >= imageBase && value - imageBase <= UINT32_MAX) return value - imageBase;
  return value;
}

// ---- Imports ----

std::vector<std::string> importedFunctionNames(std::uint32_t thunkRVA, bool isPE32Plus, const PEHeader& header,
                                               Bytes data) {
  std::vector<std::string> names;
  if (thunkRVA == 0) return names;
  const auto table = fileOffset(thunkRVA, header.sections, data.size());
  if (!table) return names;
  const std::size_t width = isPE32Plus ? 8 : 4;
  const std::uint64_t ordinalFlag = isPE32Plus ? (1ull << 63) : (1ull << 31);
  for (std::size_t i = 0; i < kThunksPerDLL; ++i) {
    const std::int64_t entry = at(*table + width * i);
    std::optional<std::uint64_t> value;
    if (isPE32Plus) {
      value = uint64LE(data, entry);
    } else if (const auto narrow = uint32LE(data, entry)) {
      value = *narrow;
    }
    if (!value || *value == 0) break;
    if (*value & ordinalFlag) continue;
    const std::uint64_t hintName = normalizedRVA(*value & 0xFFFFFFFFull, header.imageBase);
    const auto offset = fileOffset(hintName, header.sections, data.size());
    if (!offset) continue;
    if (auto name = cString(data, at(*offset + 2), kFunctionNameWindow)) names.push_back(std::move(*name));
  }
  return names;
}

std::vector<PEImportedDLL> parseImportDirectory(const DataDirectory& directory, const PEHeader& header, Bytes data,
                                                std::vector<std::string>& errors, const FunctionsWanted& wanted) {
  std::vector<PEImportedDLL> dlls;
  const auto table = fileOffset(directory.rva, header.sections, data.size());
  if (!table) {
    errors.emplace_back("Import directory RVA is not mapped by a section");
    return dlls;
  }
  for (std::size_t i = 0; i < kImportDescriptors; ++i) {
    const std::uint64_t d = *table + kImportDescriptorSize * i;
    if (d + kImportDescriptorSize > data.size()) {
      errors.emplace_back("Import descriptor table is truncated");
      return dlls;
    }
    const std::uint32_t originalFirstThunk = *uint32LE(data, at(d));
    const std::uint32_t nameRVA = *uint32LE(data, at(d + 12));
    const std::uint32_t firstThunk = *uint32LE(data, at(d + 16));
    if (originalFirstThunk == 0 && nameRVA == 0 && firstThunk == 0) break;
    const std::uint32_t thunks = originalFirstThunk != 0 ? originalFirstThunk : firstThunk;
    const auto nameOffset = fileOffset(nameRVA, header.sections, data.size());
    std::optional<std::string> name;
    if (nameOffset) name = cString(data, at(*nameOffset), kDLLNameWindow);
    if (!name) {
      errors.emplace_back("Import descriptor has an unmapped DLL name");
      continue;
    }
    std::vector<std::string> functions;
    if (!wanted || wanted(*name)) functions = importedFunctionNames(thunks, header.isPE32Plus, header, data);
    dlls.push_back({std::move(*name), PEImportKind::normal, std::move(functions)});
  }
  return dlls;
}

std::vector<PEImportedDLL> parseDelayImportDirectory(const DataDirectory& directory, const PEHeader& header,
                                                     Bytes data, std::vector<std::string>& errors,
                                                     const FunctionsWanted& wanted) {
  std::vector<PEImportedDLL> dlls;
  const auto table = fileOffset(directory.rva, header.sections, data.size());
  if (!table) {
    errors.emplace_back("Delay import directory RVA is not mapped by a section");
    return dlls;
  }
  for (std::size_t d = 0; d < kDelayTableBytes; d += kDelayDescriptorSize) {
    const std::uint64_t offset = *table + d;
    if (offset + kDelayDescriptorSize > data.size()) {
      errors.emplace_back("Delay import descriptor table is truncated");
      break;
    }
    const std::uint32_t attributes = *uint32LE(data, at(offset));
    const std::uint64_t nameRVA = normalizedRVA(*uint32LE(data, at(offset + 4)), header.imageBase);
    const std::uint64_t nameTableRVA = normalizedRVA(*uint32LE(data, at(offset + 16)), header.imageBase);
    if (attributes == 0 && nameRVA == 0 && nameTableRVA == 0) break;
    const auto nameOffset = fileOffset(nameRVA, header.sections, data.size());
    std::optional<std::string> name;
    if (nameOffset) name = cString(data, at(*nameOffset), kDLLNameWindow);
    if (!name) {
      errors.emplace_back("Delay import descriptor has an unmapped DLL name");
      continue;
    }
    // nameTableRVA came from 32 bits, so it still fits in them.
    std::vector<std::string> functions;
    if (!wanted || wanted(*name))
      functions = importedFunctionNames(static_cast<std::uint32_t>(nameTableRVA), header.isPE32Plus, header, data);
    dlls.push_back({std::move(*name), PEImportKind::delay, std::move(functions)});
  }
  return dlls;
}

namespace {

// analyze over a header already parsed (`header` absent when parseHeader failed).
PEImportAnalysis analyzeParsed(Bytes data, const std::filesystem::path& fileURL, const std::optional<PEHeader>& header,
                               std::vector<std::string> headerErrors, const FunctionsWanted& wanted = {}) {
  PEImportAnalysis result;
  result.fileURL = fileURL;
  result.errors = std::move(headerErrors);
  if (!header) return result;
  result.isPE = true;
  result.machine = header->machine;
  result.isPE32Plus = header->isPE32Plus;
  if (header->importDirectory && header->importDirectory->isPresent()) {
    auto normal = parseImportDirectory(*header->importDirectory, *header, data, result.errors, wanted);
    result.imports.insert(result.imports.end(), std::make_move_iterator(normal.begin()),
                          std::make_move_iterator(normal.end()));
  }
  if (header->delayImportDirectory && header->delayImportDirectory->isPresent()) {
    auto delayed = parseDelayImportDirectory(*header->delayImportDirectory, *header, data, result.errors, wanted);
    result.imports.insert(result.imports.end(), std::make_move_iterator(delayed.begin()),
                          std::make_move_iterator(delayed.end()));
  }
  return result;
}

bool hasBurnSection(const PEHeader& header, Bytes data);

}  // namespace

PEImportAnalysis analyze(Bytes data, const std::filesystem::path& fileURL) {
  std::vector<std::string> errors;
  const auto header = parseHeader(data, errors);
  return analyzeParsed(data, fileURL, header, std::move(errors));
}

ModuleReading readModule(Bytes data, const std::filesystem::path& fileURL, const FunctionsWanted& wanted) {
  std::vector<std::string> errors;
  const auto header = parseHeader(data, errors);
  ModuleReading reading;
  // isBurnInstaller asks only a header parsed without errors.
  reading.burnInstaller = header && errors.empty() && hasBurnSection(*header, data);
  reading.analysis = analyzeParsed(data, fileURL, header, std::move(errors), wanted);
  return reading;
}

PEImportAnalysis analyze(const std::filesystem::path& fileURL) {
  const auto file = OutsideFile::open(fileURL);
  if (!file) {
    PEImportAnalysis unreadable;
    unreadable.fileURL = fileURL;
    unreadable.errors = {"Unable to read file"};
    return unreadable;
  }
  return analyze(Bytes(*file), fileURL);
}

// ---- Header questions ----

std::optional<std::uint16_t> machine(Bytes data) {
  if (auto header = anyHeader(data)) return header->machine;
  return std::nullopt;
}

std::optional<std::uint16_t> validatedMachine(Bytes data) {
  const auto header = cleanHeader(data);
  if (!header || header->sections.empty()) return std::nullopt;
  if (header->machine == kMachineI386 && header->isPE32Plus) return std::nullopt;
  if (header->machine == kMachineAMD64 && !header->isPE32Plus) return std::nullopt;
  for (const auto& section : header->sections) {
    if (section.rawDataSize == 0) continue;
    if (section.rawDataPointer == 0) return std::nullopt;
    if (static_cast<std::uint64_t>(section.rawDataPointer) + section.rawDataSize > data.size()) return std::nullopt;
  }
  return header->machine;
}

std::optional<std::uint16_t> executableMachine(Bytes data, std::uint16_t nativeMachine) {
  std::vector<std::string> errors;
  const auto header = parseHeader(data, errors);
  if (!header) return std::nullopt;
  const auto neutral = [&]() -> bool {
    if (!errors.empty() || header->machine != kMachineI386 || header->isPE32Plus) return false;
    const auto& clr = header->clrDirectory;
    if (!clr || !clr->isPresent() || clr->size < kCLRHeaderSize) return false;
    const Section* host = nullptr;
    for (const auto& section : header->sections) {
      if (section.contains(clr->rva)) {
        host = &section;
        break;
      }
    }
    if (!host || host->rawDataPointer == 0 ||
        host->rawDataSize < static_cast<std::uint64_t>(clr->rva - host->virtualAddress) + kCLRHeaderSize) {
      return false;
    }
    const auto c = fileOffset(clr->rva, header->sections, data.size());
    if (!c || !fits(data, at(*c), kCLRHeaderSize)) return false;
    if (*uint32LE(data, at(*c)) != kCLRHeaderSize) return false;
    const std::uint16_t major = *uint16LE(data, at(*c + 4));
    const std::uint16_t minor = *uint16LE(data, at(*c + 6));
    if (!(major > 2 || (major == 2 && minor >= 5))) return false;
    return (*uint32LE(data, at(*c + 16)) & 0x20013u) == 1u;
  }();
  return neutral ? nativeMachine : header->machine;
}

bool isManaged(Bytes data) {
  const auto header = anyHeader(data);
  return header && header->clrDirectory && header->clrDirectory->isPresent();
}

bool isConsoleSubsystem(Bytes data) {
  const auto header = anyHeader(data);
  return header && header->subsystem == kConsoleSubsystem;
}

namespace {

bool hasBurnSection(const PEHeader& header, Bytes data) {
  static constexpr std::array<std::uint8_t, 8> kBurnSection = {'.', 'w', 'i', 'x', 'b', 'u', 'r', 'n'};
  for (const auto& section : header.sections) {
    if (section.name != kBurnSection || section.rawDataSize < 52 || section.rawDataPointer == 0) continue;
    if (static_cast<std::uint64_t>(section.rawDataPointer) + section.rawDataSize > data.size()) continue;
    if (uint32LE(data, section.rawDataPointer) == 0x00F14300u && uint32LE(data, section.rawDataPointer + 4ll) == 2u) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool isBurnInstaller(Bytes data) {
  const auto header = cleanHeader(data);
  return header && hasBurnSection(*header, data);
}

std::optional<std::uint16_t> machine(const std::filesystem::path& fileURL) {
  return withFile(fileURL, std::optional<std::uint16_t>{}, [](Bytes d) { return machine(d); });
}
std::optional<std::uint16_t> validatedMachine(const std::filesystem::path& fileURL) {
  return withFile(fileURL, std::optional<std::uint16_t>{}, [](Bytes d) { return validatedMachine(d); });
}
std::optional<std::uint16_t> executableMachine(const std::filesystem::path& fileURL, std::uint16_t nativeMachine) {
  return withFile(fileURL, std::optional<std::uint16_t>{},
                  [nativeMachine](Bytes d) { return executableMachine(d, nativeMachine); });
}
bool isManaged(const std::filesystem::path& fileURL) {
  return withFile(fileURL, false, [](Bytes d) { return isManaged(d); });
}
bool isConsoleSubsystem(const std::filesystem::path& fileURL) {
  return withFile(fileURL, false, [](Bytes d) { return isConsoleSubsystem(d); });
}
bool isBurnInstaller(const std::filesystem::path& fileURL) {
  return withFile(fileURL, false, [](Bytes d) { return isBurnInstaller(d); });
}

// ---- Exports ----

std::optional<ExportTable> exportTable(Bytes data, bool requireDirect) {
  const auto header = cleanHeader(data);
  if (!header || !header->exportDirectory || !header->exportDirectory->isPresent()) return std::nullopt;
  const DataDirectory directory = *header->exportDirectory;
  const auto& sections = header->sections;
  const auto d = fileOffset(directory.rva, sections, data.size());
  if (!d) return std::nullopt;
  const auto base = uint32LE(data, at(*d + 16));
  const auto functionCount = uint32LE(data, at(*d + 20));
  const auto nameCount = uint32LE(data, at(*d + 24));
  const auto functionsRVA = uint32LE(data, at(*d + 28));
  const auto namesRVA = uint32LE(data, at(*d + 32));
  const auto ordinalsRVA = uint32LE(data, at(*d + 36));
  if (!base || !functionCount || !nameCount || !functionsRVA || !namesRVA || !ordinalsRVA) return std::nullopt;
  if (*nameCount < 1 || *nameCount > kMaximumExportNames || *nameCount != *functionCount) return std::nullopt;
  const auto functions = fileOffset(*functionsRVA, sections, data.size());
  const auto names = fileOffset(*namesRVA, sections, data.size());
  const auto ordinals = fileOffset(*ordinalsRVA, sections, data.size());
  if (!functions || !names || !ordinals) return std::nullopt;

  ExportTable table;
  table.ordinalBase = *base;
  table.functionRVAs.reserve(*functionCount);
  const std::uint64_t directoryEnd = static_cast<std::uint64_t>(directory.rva) + directory.size;
  for (std::uint32_t i = 0; i < *functionCount; ++i) {
    const auto rva = uint32LE(data, at(*functions + 4ull * i));
    if (!rva) return std::nullopt;
    if (requireDirect) {
      if (*rva == 0) return std::nullopt;
      if (*rva >= directory.rva && *rva < directoryEnd) return std::nullopt;  // a forwarder string
      bool inCode = false;
      for (const auto& section : sections) {
        if (section.contains(*rva) && (section.characteristics & kExecutableSection)) {
          inCode = true;
          break;
        }
      }
      if (!inCode || !fileOffset(*rva, sections, data.size())) return std::nullopt;
    }
    table.functionRVAs.push_back(*rva);
  }
  for (std::uint32_t j = 0; j < *nameCount; ++j) {
    const auto nameRVA = uint32LE(data, at(*names + 4ull * j));
    if (!nameRVA) return std::nullopt;
    const auto nameOffset = fileOffset(*nameRVA, sections, data.size());
    if (!nameOffset) return std::nullopt;
    auto name = cString(data, at(*nameOffset), kDLLNameWindow);
    const auto index = uint16LE(data, at(*ordinals + 2ull * j));
    if (!name || !index || *index >= *functionCount) return std::nullopt;
    const std::uint32_t ordinal = *base + *index;  // wraps as the loader's 32-bit arithmetic does
    if (!table.ordinalsByName.emplace(std::move(*name), ordinal).second) return std::nullopt;
  }
  return table;
}

std::optional<std::map<std::string, std::uint32_t>> exportOrdinals(Bytes data, bool requireDirect) {
  auto table = exportTable(data, requireDirect);
  if (!table) return std::nullopt;
  return std::move(table->ordinalsByName);
}

}  // namespace PEImportAnalyzer

}  // namespace kelmar::library
