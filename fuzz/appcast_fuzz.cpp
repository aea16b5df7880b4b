// The update feed (an RSS appcast) and the version order used to pick an update.
#include "FuzzSupport.h"
#include "selfupdate/SelfUpdate.h"

using namespace kelmar::selfupdate::SelfUpdate;

namespace {
// Reduces a comparison result to -1, 0 or 1, so two results can be compared by direction whatever
// their size: 5 gives 1 - 0 = 1, -3 gives 0 - 1 = -1.
int sign(int n) { return (n > 0) - (n < 0); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<AppcastItem> items;
  try {
    items = parseAppcast(kelmar::fuzz::text(data, size));
  } catch (const SelfUpdateError&) {
    return 0;
  }
  // These fixed entries keep the order checks running even when the feed parses to no items.
  std::vector<std::string> versions{"", "1", "1.0", "1.10"};
  for (const auto& item : items) versions.push_back(item.versionString);
  for (const auto& a : versions) {
    KELMAR_FUZZ_CHECK(compareVersions(a, a) == 0);
    // Swapping the arguments must flip the sign; equal versions pass as 0 == -0.
    for (const auto& b : versions) KELMAR_FUZZ_CHECK(sign(compareVersions(a, b)) == -sign(compareVersions(b, a)));
  }
  for (const auto& current : versions) {
    // An offered update must be strictly newer than the current version; no offer passes
    // unchecked.
    if (const auto best = bestUpdate(items, current)) KELMAR_FUZZ_CHECK(compareVersions(best->versionString, current) > 0);
  }
  return 0;
}
