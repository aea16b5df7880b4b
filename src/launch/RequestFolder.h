#pragma once
// What every host of a request folder does the same way: listing the folder once per
// round with the properties a round needs, the creation date of the wrapper's files,
// the sweep of stale exchange files, and the memory of request files that were read and
// found unusable, so that a folder full of junk costs a listing per round rather than a
// read of every file.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/OutsideFile.h"

namespace kelmar::launch::RequestFolder {

using Clock = std::chrono::system_clock;

// One name in a request folder, its properties read once at listing time; a link is
// asked about itself, never its target.
struct Entry {
  std::filesystem::path path;
  std::string nonce;      // the name before its last dot
  std::string extension;  // the name after its last dot
  bool link = false;
  bool regular = false;
  bool directory = false;
  std::optional<std::uint64_t> size;
  std::optional<Clock::time_point> createdAt;
  // Absent when the name could not be asked about. With the status change time, which
  // no program can set back, any rewrite of the file shows.
  std::optional<OutsideFile::Identity> identity;
  std::optional<Clock::time_point> changedAt;

  bool is(std::string_view ext) const { return extension == ext; }
  // A regular file (no link) with a creation date whose stem is a valid nonce.
  bool isExchangeFile() const;
};

// When a file of the wrapper's was made: its birth time, else its status change time,
// which the wrapper's move of the finished file into place sets. Never the modification
// time, which any Windows program of the bottle can set to what it likes. Absent when
// neither can be read.
std::optional<Clock::time_point> creationDate(const std::filesystem::path& file);

// Every name of one level of the folder, hidden ones included, with a dot in it; absent
// when the folder cannot be listed, `error` then telling why.
std::optional<std::vector<Entry>> list(const std::filesystem::path& folder, std::error_code& error);
std::optional<std::vector<Entry>> list(const std::filesystem::path& folder);

// How far `created` lies from `now`, either way round: a date in the future is as old
// as it is far ahead, so no file escapes the age limits for ever.
Clock::duration distance(Clock::time_point created, Clock::time_point now);

// Deletes each entry with one of `extensions` and a valid nonce that is no directory and
// was created `age` or more from `now` (delete errors ignored); returns the others in
// listing order.
std::vector<Entry> sweepStale(std::vector<Entry> entries, std::initializer_list<std::string_view> extensions,
                              Clock::duration age, Clock::time_point now);

// Request files a host read and could not use, each remembered with the identity it had,
// until it changes or leaves the folder; and a limit on the requests read in one round.
// One per host, on the host's thread.
class UnusableFiles {
 public:
  static constexpr std::size_t kReadsPerRound = 32;

  // A new round over `listing`: forgets the files that left it or changed, and resets
  // the round's read budget.
  void beginRound(const std::vector<Entry>& listing);
  // Whether the file may be read now: not remembered as unusable as it is, and the
  // round's budget not spent. Counts the read.
  bool mayRead(const Entry& entry);
  // The file, as it was listed, holds nothing this host will ever answer.
  void remember(const Entry& entry);
  void clear();
  std::size_t size() const { return files_.size(); }

 private:
  struct Version {
    OutsideFile::Identity identity;
    std::optional<Clock::time_point> changedAt;
    bool operator==(const Version&) const = default;
  };
  std::map<std::filesystem::path, Version> files_;
  std::size_t reads_ = 0;
};

}  // namespace kelmar::launch::RequestFolder
