/*
 * Builds the list from the environment on each call, unless an override is set; the mutex guards
 * the override alone. Entries keep the order in which they are found.
 */
#include "platform/PreferredLanguages.h"

#include <cstdlib>
#include <mutex>
#include <sstream>

namespace kelmar::platform::PreferredLanguages {
namespace {
std::mutex gMutex;
std::optional<std::vector<std::string>> gOverride;

// "de_DE.UTF-8@euro" -> "de-DE"; "C"/"POSIX" -> empty.
std::string identifierFromLocale(std::string value) {
  if (auto at = value.find('@'); at != std::string::npos) value.erase(at);
  if (auto dot = value.find('.'); dot != std::string::npos) value.erase(dot);
  // Compared after the cuts, so "C.UTF-8" also gives nothing.
  if (value == "C" || value == "POSIX") return {};
  for (auto& c : value) if (c == '_') c = '-';
  return value;
}
}  // namespace

std::vector<std::string> current() {
  {
    std::lock_guard lock(gMutex);
    if (gOverride) return *gOverride;
  }
  std::vector<std::string> out;
  auto add = [&](const std::string& raw) {
    std::string id = identifierFromLocale(raw);
    if (id.empty()) return;
    // The first occurrence keeps its place: LANGUAGE "de_DE:en" with LANG "de_DE.UTF-8" gives
    // "de-DE", "en".
    for (auto& existing : out) if (existing == id) return;
    out.push_back(id);
  };
  if (const char* language = std::getenv("LANGUAGE"); language && *language) {
    std::stringstream ss(language);
    std::string piece;
    while (std::getline(ss, piece, ':')) add(piece);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* v = std::getenv(name); v && *v) {
      add(v);
      // The first variable with a value decides, even when it is "C" and adds nothing.
      break;
    }
  }
  return out;
}

void setForTesting(std::optional<std::vector<std::string>> languages) {
  std::lock_guard lock(gMutex);
  gOverride = std::move(languages);
}

}  // namespace kelmar::platform::PreferredLanguages
