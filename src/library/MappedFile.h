#pragma once
// A whole file's bytes, memory-mapped where the kernel allows it (large game
// executables then cost address space, not memory), read into a buffer otherwise.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace kelmar::library {

class MappedFile {
 public:
  // How the caller will read the bytes. `headers`: a few structures near the start
  // and scattered reads after them (a PE image's headers and tables). The kernel then
  // maps only the pages touched instead of a window around each fault, which matters
  // when hundreds of executables are looked at and each is mapped briefly.
  enum class Reading { whole, headers };

  // Absent when the path is not a readable regular file, or is larger than `limit`
  // bytes. Never blocks on a pipe or device.
  static std::optional<MappedFile> open(const std::filesystem::path& path,
                                        std::optional<std::uintmax_t> limit = std::nullopt,
                                        Reading reading = Reading::whole);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::uint8_t> bytes() const;

 private:
  MappedFile() = default;
  void release() noexcept;

  void* map_ = nullptr;
  std::size_t mapLength_ = 0;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace kelmar::library
