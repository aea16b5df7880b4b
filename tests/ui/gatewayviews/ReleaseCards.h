#pragma once
// A release of the feed as the Updates page's tests publish it: notes with two headings,
// a list with bold text and a paragraph, a size, a build and, when given, its download.
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "ui/settings/UpdatesPageRules.h"

namespace kelmar::testing {

inline ui::ReleaseCardSource releaseCard(const char* id, const char* version, ui::ReleaseStanding standing,
                                         std::optional<std::string> url = std::nullopt) {
  ui::ReleaseCardSource card;
  card.id = id;
  card.title = std::string("Kelmar ") + version;
  card.standing = standing;
  card.notesMarkdown =
      "## What's new\n- Faster library scans\n- **Steam** starts sooner after sign-in\n\n### Fixes\nA crash when "
      "quitting during a download is gone.";
  card.releasedAt = std::chrono::sys_days{std::chrono::year{2026} / 12 / 1} + std::chrono::hours{12};
  card.sizeBytes = 48'300'000;
  card.downloadURL = std::move(url);
  card.buildNumber = "212";
  return card;
}

}  // namespace kelmar::testing
