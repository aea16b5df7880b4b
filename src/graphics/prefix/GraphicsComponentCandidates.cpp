#include "graphics/prefix/GraphicsComponentCandidates.h"

#include <unicode/coll.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace fs = std::filesystem;

namespace kelmar::graphics::prefix::GraphicsComponentCandidates {

bool greaterName(const fs::path& a, const fs::path& b) {
  // ICU collators are not safe to share across threads for comparison; each thread
  // gets its own clone of the one configured here.
  static const std::unique_ptr<icu::Collator>& prototype = *new std::unique_ptr<icu::Collator>([] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (c && U_SUCCESS(status)) {
      c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
      c->setStrength(icu::Collator::SECONDARY);  // case-insensitive, as file browsers compare
    }
    return U_SUCCESS(status) ? std::move(c) : nullptr;
  }());
  thread_local const std::unique_ptr<icu::Collator> collator(prototype ? prototype->clone() : nullptr);
  const std::string an = a.filename().string(), bn = b.filename().string();
  if (!collator) return an > bn;
  UErrorCode status = U_ZERO_ERROR;
  return collator->compareUTF8(an, bn, status) == UCOL_GREATER;
}

namespace {

// A copy placed directly in the components folder keeps its 32-bit and 64-bit DLLs in
// these; they are parts of that copy, never copies of their own.
bool isArchitectureFolder(const std::string& name) {
  if (name.size() != 3 || (name[0] != 'x' && name[0] != 'X')) return false;
  return name.compare(1, 2, "32") == 0 || name.compare(1, 2, "64") == 0;
}

}  // namespace

std::vector<fs::path> ordered(const fs::path& componentsFolder) {
  std::vector<fs::path> candidates{componentsFolder};
  std::error_code ec;
  for (fs::directory_iterator it(componentsFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".") || isArchitectureFolder(name)) continue;
    std::error_code typeError;
    if (it->is_directory(typeError) && !typeError) candidates.push_back(it->path());
  }
  std::stable_sort(candidates.begin(), candidates.end(), greaterName);
  return candidates;
}

}  // namespace kelmar::graphics::prefix::GraphicsComponentCandidates
