/*
 * Reads and writes the line-based bodies passed between the launch wrapper and the application.
 * Requests and receipts are split into lines and must match the expected token and nonce before
 * their other fields are used. Acknowledgements are built in a local string and handed out once
 * every limit has been met, so a refused answer leaves no partial body behind.
 */
#include "launch/LaunchPrepareMessages.h"

#include "base/DecimalParsing.h"
#include "base/Text.h"
#include "launch/InputSourceLaunchWrapper.h"

namespace kelmar::launch::LaunchPrepare {

namespace {

// An entry the wrapper reads back as the same one line.
bool launchPrepareEntryFits(const std::string& entry) {
  // The explicit length 3 keeps the NUL in the searched set; without it the literal would end
  // before that character.
  return !entry.empty() && entry.find_first_of(std::string_view("\n\r\0", 3)) == std::string::npos &&
         Text::isValidUTF8(entry);
}

// Checks the whole list before appending, so a false result leaves `body` as it was. The entries
// "ab" and "c" cost 1 + 3 + 2 = 6 units, while an empty list costs 1 and is written as the line
// "0".
bool appendLaunchPrepareList(std::string& body, const std::vector<std::string>& entries) {
  if (entries.size() > kMaximumListEntries) return false;
  std::size_t units = 1;  // the list's closing terminator
  for (const auto& entry : entries) {
    if (!launchPrepareEntryFits(entry)) return false;
    units += Text::utf16(entry).size() + 1;
    if (units > kMaximumListUnits) return false;
  }
  body += std::to_string(entries.size());
  body += '\n';
  for (const auto& entry : entries) {
    body += entry;
    body += '\n';
  }
  return true;
}

}  // namespace

std::string_view rawValue(Outcome outcome) {
  switch (outcome) {
    case Outcome::written: return "written";
    case Outcome::conflict: return "conflict";
    case Outcome::failed: return "failed";
    case Outcome::pass: return "pass";
    case Outcome::timeout: return "timeout";
    case Outcome::invalid: return "invalid";
    case Outcome::deferred: return "defer";
    case Outcome::unseen: return "unseen";
  }
  return {};
}

std::optional<Outcome> outcomeFromRaw(std::string_view text) {
  // Goes through rawValue so that both directions share one spelling. A new outcome must be added
  // to this list as well, or its text will not be read back.
  for (const Outcome outcome : {Outcome::written, Outcome::conflict, Outcome::failed, Outcome::pass, Outcome::timeout,
                                Outcome::invalid, Outcome::deferred, Outcome::unseen}) {
    if (rawValue(outcome) == text) return outcome;
  }
  return std::nullopt;
}

std::optional<Request> request(std::string_view body, std::string_view nonce, std::string_view token) {
  if (body.size() > kMaximumRequestBytes || !InputSourceLaunchWrapper::validNonce(nonce)) return std::nullopt;
  if (body.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) return std::nullopt;
  const auto lines = InputSourceLaunchWrapper::bodyLines(body);
  // Five lines that each end in a line feed split into six pieces, the last one empty. This
  // refuses both a missing final line feed and extra text after it.
  if (lines.size() != 6 || !lines[5].empty()) return std::nullopt;
  if (lines[0] != token || lines[1] != nonce) return std::nullopt;
  const auto appID = parseUnsignedDecimal(lines[2], DecimalSigns{.leadingPlus = true});
  if (!appID || *appID == 0) return std::nullopt;
  if (lines[3].empty() || lines[4].empty()) return std::nullopt;
  return Request{std::string(nonce), *appID, std::string(lines[3]), std::string(lines[4])};
}

std::optional<std::string> ackBody(const Answer& answer, std::string_view token, std::string_view nonce) {
  std::string body;
  body += token;
  body += '\n';
  body += nonce;
  body += '\n';
  if (std::holds_alternative<Answer::Pass>(answer.value)) {
    body += "pass\n";
  } else if (std::holds_alternative<Answer::Deferred>(answer.value)) {
    body += "defer\n";
  } else {
    const auto& routes = std::get<Answer::Routes>(answer.value);
    body += "routes\n";
    // The lists carry no labels, so the reader tells them apart by order: expected first, then
    // next.
    if (!appendLaunchPrepareList(body, routes.expected) || !appendLaunchPrepareList(body, routes.next)) {
      return std::nullopt;
    }
  }
  // The limit covers the whole body, token and nonce lines included, and so is checked after
  // everything is appended.
  if (body.size() > kMaximumAckBytes) return std::nullopt;
  return body;
}

std::optional<Outcome> receipt(std::string_view body, std::string_view nonce, std::string_view token) {
  const auto lines = InputSourceLaunchWrapper::bodyLines(body);
  // Three lines and the empty piece after the last line feed.
  if (lines.size() != 4 || !lines[3].empty()) return std::nullopt;
  if (lines[0] != token || lines[1] != nonce) return std::nullopt;
  return outcomeFromRaw(lines[2]);
}

}  // namespace kelmar::launch::LaunchPrepare
