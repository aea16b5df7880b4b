#pragma once
// The messages of the `launch-requests` exchange as both sides share it: before a game's
// process starts, the launch wrapper asks whether the bottle's graphics route table must
// change for it; the application marks the request seen, answers with the table to
// install (the one it believes the registry holds and the one to write), pass or defer,
// and settles the wrapper's receipt. The rules over the tables: LaunchPrepare.h.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kelmar::launch::LaunchPrepare {

// The request folder below the exchange's root.
inline constexpr std::string_view kRequestsFolder = "launch-requests";
// A request body is at most this long (the wrapper's buffer holds one byte more).
inline constexpr std::size_t kMaximumRequestBytes = 0x20000;
// What the wrapper accepts of an acknowledgement: its whole size, the entries of one
// list, and the UTF-16 units of one list counting one terminator per entry and one at
// the end.
inline constexpr std::size_t kMaximumAckBytes = 4'194'304;
inline constexpr std::size_t kMaximumListEntries = 65'536;
inline constexpr std::size_t kMaximumListUnits = 4'194'304;

struct Request {
  std::string nonce;             // 32 lower-case hex characters, the file's stem
  std::uint64_t appID = 0;       // never 0
  std::string executable;        // Windows path of the program being started, never empty
  std::string workingDirectory;  // Windows folder of the start, never empty
  bool operator==(const Request&) const = default;
};

struct Answer {
  struct Routes {
    std::vector<std::string> expected;  // the entries the registry is believed to hold now
    std::vector<std::string> next;      // the entries to write
    bool operator==(const Routes&) const = default;
  };
  struct Pass {
    bool operator==(const Pass&) const = default;
  };
  struct Deferred {
    bool operator==(const Deferred&) const = default;
  };

  std::variant<Routes, Pass, Deferred> value = Pass{};

  static Answer routes(std::vector<std::string> expected, std::vector<std::string> next) {
    return Answer{Routes{std::move(expected), std::move(next)}};
  }
  static Answer pass() { return Answer{Pass{}}; }
  static Answer deferred() { return Answer{Deferred{}}; }
  bool operator==(const Answer&) const = default;
};

// The wrapper's report in its receipt, in the order it is declared.
enum class Outcome { written, conflict, failed, pass, timeout, invalid, deferred, unseen };

// "written", "conflict", "failed", "pass", "timeout", "invalid", "defer", "unseen".
std::string_view rawValue(Outcome outcome);
// Exactly those eight texts; anything else (the case name "deferred" included) is absent.
std::optional<Outcome> outcomeFromRaw(std::string_view text);

// A request body: five lines, each ended by a line feed: the session's token, the nonce
// of the file's own name, a non-zero unsigned decimal app ID (a leading plus sign is
// read), the executable and the working folder (neither empty). Absent for anything
// else, a body over kMaximumRequestBytes, or one holding a carriage return or NUL.
std::optional<Request> request(std::string_view body, std::string_view nonce, std::string_view token);

// The acknowledgement: the token, the nonce and "pass", "defer" or "routes"; a routes
// answer then carries each list as its count and one line per entry. Absent when the
// wrapper would refuse the answer or misread its lines: an entry that is empty, not
// UTF-8 or holds a line feed, carriage return or NUL, a list over kMaximumListEntries
// entries or kMaximumListUnits UTF-16 units, or a body over kMaximumAckBytes.
std::optional<std::string> ackBody(const Answer& answer, std::string_view token, std::string_view nonce);

// A receipt body: the token, the nonce and one outcome's raw value, each line ended by
// a line feed. Absent for anything else.
std::optional<Outcome> receipt(std::string_view body, std::string_view nonce, std::string_view token);

}  // namespace kelmar::launch::LaunchPrepare
