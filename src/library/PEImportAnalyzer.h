#pragma once
// The one reader (and export rewriter) of Windows PE images. Written for hostile input:
// every read is bounded by the data, every table walk has a fixed limit, and nothing
// throws; problems found while reading imports become fixed English texts in an error
// list. Every operation on a file has a twin on bytes, which is also the entry point
// for fuzzing.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ranges>
#include <type_traits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kelmar {
class OutsideFile;
}

namespace kelmar::library {

// The bytes a PE reader looks at: a span in memory, or a file read on demand through
// its block cache (so a large image costs the pages its tables sit in, and a file that
// shrinks while it is read gives zeros instead of a fault). Cheap to copy; the memory
// or file it reads must outlive it.
class Bytes {
 public:
  Bytes() = default;
  Bytes(const std::uint8_t* data, std::size_t size) noexcept : memory_(data, size), size_(size) {}
  template <class Range>
    requires std::ranges::contiguous_range<Range> && std::ranges::sized_range<Range> &&
             std::same_as<std::remove_cv_t<std::ranges::range_value_t<Range>>, std::uint8_t>
  Bytes(const Range& range) noexcept : Bytes(std::ranges::data(range), std::ranges::size(range)) {}
  explicit Bytes(const OutsideFile& file) noexcept;

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // `offset` must be below size().
  std::uint8_t operator[](std::size_t offset) const { return file_ ? fileByte(offset) : memory_[offset]; }
  // Copies `count` bytes from `offset`; the range must lie inside the bytes.
  void copy(std::size_t offset, std::size_t count, std::uint8_t* out) const;
  std::vector<std::uint8_t> toVector() const;

 private:
  std::uint8_t fileByte(std::size_t offset) const;

  std::span<const std::uint8_t> memory_;
  const OutsideFile* file_ = nullptr;
  std::size_t size_ = 0;
};

enum class PEImportKind { normal, delay };

// "normal" / "delay".
std::string_view rawValue(PEImportKind kind);
std::optional<PEImportKind> importKindFromRawValue(std::string_view text);
// "PE import" / "PE delay import", as evidence lines write it.
std::string_view evidenceLabel(PEImportKind kind);

struct PEImportedDLL {
  std::string name;
  PEImportKind kind = PEImportKind::normal;
  std::vector<std::string> functions;
  bool operator==(const PEImportedDLL&) const = default;
};

// Keys "name", "kind", "functions", all required.
void to_json(nlohmann::json& json, const PEImportedDLL& value);
void from_json(const nlohmann::json& json, PEImportedDLL& value);

struct PEImportAnalysis {
  std::filesystem::path fileURL;
  bool isPE = false;
  std::optional<std::uint16_t> machine;
  std::optional<bool> isPE32Plus;
  std::vector<PEImportedDLL> imports;
  std::vector<std::string> errors;
  bool operator==(const PEImportAnalysis&) const = default;
};

namespace PEImportAnalyzer {

inline constexpr std::uint16_t kMachineI386 = 0x14C;
inline constexpr std::uint16_t kMachineAMD64 = 0x8664;
inline constexpr std::uint16_t kMachineARM64 = 0xAA64;

struct DataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
  bool isPresent() const { return rva != 0 && size != 0; }
  bool operator==(const DataDirectory&) const = default;
};

struct Section {
  std::array<std::uint8_t, 8> name{};
  std::uint32_t virtualAddress = 0;
  std::uint32_t virtualSize = 0;
  std::uint32_t rawDataPointer = 0;
  std::uint32_t rawDataSize = 0;
  std::uint32_t characteristics = 0;
  std::uint32_t extent() const { return virtualSize > rawDataSize ? virtualSize : rawDataSize; }
  bool contains(std::uint64_t rva) const;
  bool operator==(const Section&) const = default;
};

struct PEHeader {
  std::uint16_t machine = 0;
  bool isPE32Plus = false;
  std::optional<std::uint16_t> subsystem;
  std::uint64_t imageBase = 0;
  std::vector<Section> sections;
  std::optional<DataDirectory> exportDirectory;
  std::optional<DataDirectory> importDirectory;
  std::optional<DataDirectory> delayImportDirectory;
  std::optional<DataDirectory> clrDirectory;
};

struct ExportTable {
  std::uint32_t ordinalBase = 0;
  std::vector<std::uint32_t> functionRVAs;
  std::map<std::string, std::uint32_t> ordinalsByName;
  // Exact, case-sensitive name match.
  std::optional<std::uint32_t> address(std::string_view name) const;
  bool operator==(const ExportTable&) const = default;
};

// Files, read through OutsideFile: only the blocks the headers and tables sit in. A file
// that cannot be read gives the unreadable-file result of each operation.
PEImportAnalysis analyze(const std::filesystem::path& fileURL);
std::optional<std::uint16_t> machine(const std::filesystem::path& fileURL);
std::optional<std::uint16_t> validatedMachine(const std::filesystem::path& fileURL);
std::optional<std::uint16_t> executableMachine(const std::filesystem::path& fileURL, std::uint16_t nativeMachine);
bool isManaged(const std::filesystem::path& fileURL);
bool isConsoleSubsystem(const std::filesystem::path& fileURL);
bool isBurnInstaller(const std::filesystem::path& fileURL);

// The same over bytes already in memory.
PEImportAnalysis analyze(Bytes data, const std::filesystem::path& fileURL = {});
std::optional<std::uint16_t> machine(Bytes data);
std::optional<std::uint16_t> validatedMachine(Bytes data);
std::optional<std::uint16_t> executableMachine(Bytes data, std::uint16_t nativeMachine);
bool isManaged(Bytes data);
bool isConsoleSubsystem(Bytes data);
bool isBurnInstaller(Bytes data);
// Which imported libraries' function names a reader reads, by the library's name as the
// image spells it; empty reads every library's. The others list no functions.
using FunctionsWanted = std::function<bool(std::string_view library)>;
// analyze and isBurnInstaller from one parse of the header; machine() is the analysis's
// machine.
struct ModuleReading {
  PEImportAnalysis analysis;
  bool burnInstaller = false;
};
ModuleReading readModule(Bytes data, const std::filesystem::path& fileURL = {}, const FunctionsWanted& wanted = {});

// Named exports; absent when anything about the table is unsound (no partial tables).
// With requireDirect every export must be a direct code address (no forwarders).
std::optional<ExportTable> exportTable(Bytes data, bool requireDirect);
std::optional<std::map<std::string, std::uint32_t>> exportOrdinals(Bytes data, bool requireDirect);

// Export rewriting: a modified copy of the same length, or absent when a precondition
// fails. The input is never changed.
std::optional<std::vector<std::uint8_t>> renamingExportLibrary(Bytes image, std::string_view from,
                                                               std::string_view to);
std::optional<std::vector<std::uint8_t>> bindingExports(Bytes wrapper, const ExportTable& target,
                                                        Bytes regionMarker, std::string_view stubPrefix,
                                                        std::string_view library);

// Building blocks, shared by the reader and the rewriter.
std::optional<PEHeader> parseHeader(Bytes data, std::vector<std::string>& errors);
std::optional<std::uint64_t> fileOffset(std::uint64_t rva, const std::vector<Section>& sections,
                                        std::uint64_t dataCount);
std::optional<DataDirectory> dataDirectory(std::uint32_t index, std::uint32_t count, std::uint64_t baseOffset,
                                           Bytes data);
std::uint64_t normalizedRVA(std::uint64_t value, std::uint64_t imageBase);
std::vector<std::string> importedFunctionNames(std::uint32_t thunkRVA, bool isPE32Plus, const PEHeader& header,
                                               Bytes data);
std::vector<PEImportedDLL> parseImportDirectory(const DataDirectory& directory, const PEHeader& header, Bytes data,
                                                std::vector<std::string>& errors, const FunctionsWanted& wanted = {});
std::vector<PEImportedDLL> parseDelayImportDirectory(const DataDirectory& directory, const PEHeader& header,
                                                     Bytes data, std::vector<std::string>& errors,
                                                     const FunctionsWanted& wanted = {});

// Bounded readers: absent when the offset is negative or the value passes the end.
std::optional<std::uint8_t> byte(Bytes data, std::int64_t offset);
std::optional<std::uint16_t> uint16LE(Bytes data, std::int64_t offset);
std::optional<std::uint32_t> uint32LE(Bytes data, std::int64_t offset);
std::optional<std::uint64_t> uint64LE(Bytes data, std::int64_t offset);
// The UTF-8 text before the first zero byte within maxLength bytes of the offset;
// absent without such a zero byte or when the bytes are not UTF-8.
std::optional<std::string> cString(Bytes data, std::int64_t offset, std::size_t maxLength);
// Writers, for offsets already known to lie inside the data.
void setUInt16LE(std::vector<std::uint8_t>& data, std::uint16_t value, std::size_t offset);
void setUInt32LE(std::vector<std::uint8_t>& data, std::uint32_t value, std::size_t offset);

}  // namespace PEImportAnalyzer

}  // namespace kelmar::library
