#pragma once
// The run history as the launch preparation reads it before every Steam start.
#include <filesystem>
#include <vector>

#include "history/LocalCompatibilityRunRecord.h"

namespace kelmar::launch::LaunchRunHistory {

// The recorded runs at `url`, newest first; no file gives none. A document that does
// not decode as a whole (not JSON, or without its keys) is read again under the run
// history's publication lock and, when it still does not decode, set aside beside
// itself with its bytes kept and read as empty, so that one damaged file cannot keep
// Steam from ever starting again. A file that cannot be read throws, as does a
// set-aside that cannot move the file. Must not be called with the publication lock
// held.
std::vector<history::LocalCompatibilityRunRecord> load(const std::filesystem::path& url);

}  // namespace kelmar::launch::LaunchRunHistory
