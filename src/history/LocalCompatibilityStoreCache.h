#pragma once
// The run history as the store last read or wrote it, for callers that only read it
// and cannot afford a copy of every record (the refresh, on every pass).
#include <filesystem>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "history/LocalCompatibilityRunRecord.h"

namespace kelmar::history::LocalCompatibilityStore {

// What loadHistory(url) gives, and throws what it throws, without copying the records:
// the answer is shared with the store's memory of the document and never changes. While
// the file holds exactly the bytes this process last read from it or wrote to it, it is
// answered from memory after a comparison of those bytes, without parsing them.
std::shared_ptr<const LoadedHistory> loadSharedHistory(const std::filesystem::path& url);

// loadSharedHistory for a caller that already holds the publication lock and must go on
// without the history: a document that does not decode as a whole is set aside, logged
// and read as empty, as loadSettingAsideUndecodable does. A file that cannot be read
// still throws.
std::shared_ptr<const LoadedHistory> loadSharedHistorySettingAsideUndecodable(const std::filesystem::path& url);

// save(records, url, now), answering what the store remembers of the written document
// (what a read of its bytes gives), or null when it remembers nothing of it.
// `whileWriting`, when given, is called with that answer while the document is still
// being written, so a caller's own work on it overlaps the disk's; its effects stand
// before the save is known to have succeeded. `current`, when given, is what
// loadSharedHistory(url) gave a caller that has held the publication lock since: the
// save takes it over instead of comparing the file with its memory once more.
std::shared_ptr<const LoadedHistory> saveShared(
    const std::vector<LocalCompatibilityRunRecord>& records, const std::filesystem::path& url,
    std::chrono::system_clock::time_point now,
    const std::function<void(const std::shared_ptr<const LoadedHistory>&)>& whileWriting = {},
    std::shared_ptr<const LoadedHistory> current = nullptr);

}  // namespace kelmar::history::LocalCompatibilityStore
