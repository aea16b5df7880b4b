// A crash dump as found in a bottle: the reader never reads outside the bytes, and the
// file entry (block by block through OutsideFile) answers as the in-memory one does.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "FuzzSupport.h"
#include "base/OutsideFile.h"
#include "diagnostics/MinidumpReader.h"

using namespace kelmar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(fuzz::text(data, size));
  const auto inMemory = diagnostics::MinidumpReader::inspect(bytes);
  const int fd = ::memfd_create("minidump", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
    if (const auto file = OutsideFile::open("/proc/self/fd/" + std::to_string(fd))) {
      KELMAR_FUZZ_CHECK(diagnostics::MinidumpReader::inspect(*file) == inMemory);
    }
  }
  ::close(fd);
  return 0;
}
