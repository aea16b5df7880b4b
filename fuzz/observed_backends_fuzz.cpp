// observed-backends.json from any bytes: the store reads it or reads it as empty, and once
// saved (whole-second times) a document reads back as exactly what was saved.
#include <chrono>
#include <filesystem>
#include <system_error>

#include "FuzzSupport.h"
#include "library/ObservedBackendStore.h"

namespace Store = kelmar::library::ObservedBackendStore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto url = kelmar::fuzz::scratchFile("observed-backends.json", kelmar::fuzz::text(data, size));
  const auto records = Store::load(url);
  // An undecodable document is moved aside; clear those so a long run does not pile
  // them up.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(url.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("observed-backends.json.unreadable-")) {
      std::error_code removal;
      std::filesystem::remove(it->path(), removal);
    }
  }
  if (records.empty()) return 0;
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  const auto copy = kelmar::fuzz::scratchFolder() / "copy.json";
  Store::save(records, copy, now);
  const auto saved = Store::load(copy);
  KELMAR_FUZZ_CHECK(saved.size() == records.size());
  Store::save(saved, copy, now);
  KELMAR_FUZZ_CHECK(Store::load(copy) == saved);
  return 0;
}
