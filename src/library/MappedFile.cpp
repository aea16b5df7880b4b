#include "library/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/FileDescriptor.h"

namespace kelmar::library {

std::optional<MappedFile> MappedFile::open(const std::filesystem::path& path, std::optional<std::uintmax_t> limit,
                                          Reading reading) {
  // Game folders are outside input: a pipe or device named like a game file must not
  // stall a scan, so the open never blocks and only a regular file is read.
  FileDescriptor file;
  do {
    file.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  } while (!file && errno == EINTR);
  if (!file) return std::nullopt;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  if (limit && static_cast<std::uintmax_t>(status.st_size) > *limit) return std::nullopt;

  MappedFile result;
  const auto length = static_cast<std::size_t>(status.st_size);
  if (length == 0) return result;
  void* map = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, file.get(), 0);
  if (map != MAP_FAILED) {
    if (reading == Reading::headers) {
      // The first page keeps the default read-around (the headers sit there); the rest
      // becomes an area of its own that is faulted in page by page. Only a hint: a
      // kernel that refuses it reads the file as before.
      const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
      if (length > page) ::madvise(static_cast<char*>(map) + page, length - page, MADV_RANDOM);
    }
    result.map_ = map;
    result.mapLength_ = length;
    return result;
  }
  // Some file systems cannot be mapped; read the bytes instead.
  result.buffer_.resize(length);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = readRetrying(file.get(), result.buffer_.data() + done, length - done);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  result.buffer_.resize(done);
  return result;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : map_(std::exchange(other.map_, nullptr)),
      mapLength_(std::exchange(other.mapLength_, 0)),
      buffer_(std::move(other.buffer_)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    release();
    map_ = std::exchange(other.map_, nullptr);
    mapLength_ = std::exchange(other.mapLength_, 0);
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

MappedFile::~MappedFile() { release(); }

void MappedFile::release() noexcept {
  if (map_) ::munmap(map_, mapLength_);
  map_ = nullptr;
  mapLength_ = 0;
}

std::span<const std::uint8_t> MappedFile::bytes() const {
  if (map_) return {static_cast<const std::uint8_t*>(map_), mapLength_};
  return {buffer_.data(), buffer_.size()};
}

}  // namespace kelmar::library
