/*
 * Finds the bundled d3d12-unavailable DLLs, derives one identity from their contents, and tells
 * those builds from a game's own DLL by a marker string in the bytes.
 */
#include "graphics/prefix/D3D12Unavailable.h"

#include <algorithm>
#include <functional>

#include "base/AtomicFile.h"
#include "base/Sha256.h"
#include "base/Text.h"
#include "graphics/wiring/WinePEMarks.h"
#include "platform/Bundle.h"

namespace fs = std::filesystem;

namespace kelmar::graphics::prefix::D3D12Unavailable {

namespace marks = wiring::GraphicsBackendRouting;

const std::string& fileName() {
  // Allocated once and not freed, so the reference stays valid even while other statics are
  // destroyed at exit.
  static const std::string& name = *new std::string(kFileName);
  return name;
}

const std::string& marker() {
  static const std::string& bytes = *new std::string("Kelmar d3d12-unavailable");
  return bytes;
}

std::optional<fs::path> source(std::uint16_t machine, const platform::Bundle& bundle) {
  const char* architecture = machine == marks::kMachineI386    ? "i386"
                             : machine == marks::kMachineAMD64 ? "x86_64"
                                                               : nullptr;
  if (!architecture) return std::nullopt;
  auto resource = bundle.resourcePath(std::string("d3d12-unavailable-") + architecture, "dll");
  if (!resource) return std::nullopt;
  // The file's own PE header must agree with the machine its name was chosen for.
  if (marks::peMachine(*resource) != machine) return std::nullopt;
  return resource;
}

// Needs both builds: a missing or unreadable one leaves the count below 2 and gives no identity.
// The digest order is fixed, AMD64 then i386, whatever the loop order.
std::optional<std::string> contentIdentity(const platform::Bundle& bundle) {
  std::string digests[2];
  int produced = 0;
  for (auto machine : {marks::kMachineAMD64, marks::kMachineI386}) {
    const auto resource = source(machine, bundle);
    if (!resource) continue;
    try {
      digests[machine == marks::kMachineAMD64 ? 0 : 1] = Sha256::hexOfFile(*resource);
      ++produced;
    } catch (const std::exception&) {
    }
  }
  if (produced != 2) return std::nullopt;
  return "d3d12-unavailable:" + digests[0] + "," + digests[1];
}

// Computed on the first call and kept for the life of the process, including an absent result.
const std::optional<std::string>& contentIdentity() {
  static const std::optional<std::string>& identity = *new std::optional<std::string>(contentIdentity(platform::Bundle::main()));
  return identity;
}

bool isKelmarBuild(const fs::path& file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  // Rules out a large file before it is read into memory; the check after the read covers a file
  // that grew in between.
  if (ec || size > kMaximumSize) return false;
  std::string bytes;
  try {
    bytes = AtomicFile::read(file);
  } catch (const std::exception&) {
    return false;
  }
  if (bytes.size() > kMaximumSize) return false;
  const std::string& needle = marker();
  return std::search(bytes.begin(), bytes.end(), std::boyer_moore_searcher(needle.begin(), needle.end())) !=
         bytes.end();
}

// A file that exists but is too large or cannot be read counts as the game's, because
// isKelmarBuild returns false for it. The name is compared without regard to ASCII case.
bool isGameOwned(const fs::path& file) {
  if (Text::asciiLowercased(file.filename().string()) != kFileName) return false;
  std::error_code ec;
  if (!fs::exists(file, ec)) return false;
  return !isKelmarBuild(file);
}

}  // namespace kelmar::graphics::prefix::D3D12Unavailable
