#include "historyrefresh/SteamAccountEvidence.h"

#include <algorithm>
#include <cerrno>
#include <set>

#include "base/OutsideFile.h"
#include "base/Text.h"
#include "core/KelmarLog.h"
#include "core/WineRegistryText.h"

namespace kelmar::historyrefresh::SteamAccountEvidence {

namespace {

// The bottle's file as UTF-8 text; absent when it cannot be read (a pipe at its name
// included, said once in the log) or is not UTF-8.
std::optional<std::string> accountEvidenceText(const std::filesystem::path& path) {
  auto text = readOutsideFile(path, core::WineRegistryText::kRegistryFileLimit);
  if (!text) {
    core::KelmarLog::unreadableFile("Read Steam account evidence", path, errno);
    return std::nullopt;
  }
  if (!Text::isValidUTF8(*text)) return std::nullopt;
  return text;
}

// Lines split at every line break: LF, CR, and CR LF as one break.
std::vector<std::string_view> accountEvidenceLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find_first_of("\r\n", start);
    lines.push_back(text.substr(start, end == text.npos ? text.npos : end - start));
    if (end == text.npos) break;
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

std::string_view trimmedOf(std::string_view text, std::string_view characters) {
  const auto first = text.find_first_not_of(characters);
  if (first == text.npos) return {};
  return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

std::string accountEvidenceLower(std::string_view text) { return Text::lowercased(text); }

}  // namespace

std::optional<std::string> autoLoginUserName(const std::filesystem::path& prefixURL) {
  const auto text = accountEvidenceText(prefixURL / "user.reg");
  if (!text) return std::nullopt;
  static constexpr std::string_view key = "\"AutoLoginUser\"=";
  for (auto line : accountEvidenceLines(*text)) {
    if (line.substr(0, key.size()) != key) continue;
    // Only the first such line counts, even when its value is empty.
    auto value = trimmedOf(line.substr(line.find('=') + 1), "\" ");
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> rememberedAccounts(const std::filesystem::path& prefixURL) {
  std::vector<std::pair<std::string, std::string>> accounts;
  const auto text = accountEvidenceText(prefixURL / "drive_c/Program Files (x86)/Steam/config/loginusers.vdf");
  if (!text) return accounts;
  static constexpr std::string_view accountNameKey = "\"AccountName\"";
  std::optional<std::string> current;
  for (auto raw : accountEvidenceLines(*text)) {
    const auto line = trimmedOf(raw, " \t");
    if (line.size() >= 2 && line.substr(0, 2) == "\"7" && line.find('\t') == line.npos && line.back() == '"') {
      current = std::string(trimmedOf(line, "\""));
    } else if (current && line.substr(0, accountNameKey.size()) == accountNameKey) {
      std::string rest(line);
      for (auto at = rest.find(accountNameKey); at != rest.npos; at = rest.find(accountNameKey)) {
        rest.erase(at, accountNameKey.size());
      }
      accounts.emplace_back(*current, std::string(trimmedOf(trimmedOf(rest, " \t"), "\"")));
    }
  }
  return accounts;
}

std::optional<std::string> steamID(const std::string& name, const std::filesystem::path& prefixURL) {
  const auto wanted = accountEvidenceLower(name);
  for (const auto& [id, accountName] : rememberedAccounts(prefixURL)) {
    if (accountEvidenceLower(accountName) == wanted) return id;
  }
  return std::nullopt;
}

std::optional<AutoLoginAccount> autoLoginAccount(const std::filesystem::path& prefixURL) {
  auto userName = autoLoginUserName(prefixURL);
  if (!userName) return std::nullopt;
  auto id = steamID(*userName, prefixURL);
  return AutoLoginAccount{std::move(*userName), std::move(id)};
}

std::optional<std::string> accountName(const std::string& id, const std::filesystem::path& prefixURL) {
  for (const auto& [storedID, name] : rememberedAccounts(prefixURL)) {
    if (storedID == id) return name;
  }
  return std::nullopt;
}

std::optional<std::string> signedInSteamID(const std::map<std::int32_t, std::string>& commandLines,
                                           const std::filesystem::path& prefixRoot, const ProcessInfo& info,
                                           const steam::SteamBaselineProcessCleanup::OpenFileLister& openFiles) {
  static constexpr std::string_view argument = "-steamid=";
  std::set<std::string> candidates;
  for (const auto& [pid, commandLine] : commandLines) {
    if (accountEvidenceLower(commandLine).find("steamwebhelper.exe") == std::string::npos) continue;
    const auto at = commandLine.find(argument);
    if (at == std::string::npos) continue;
    if (steam::WineProcessScope::ownership(pid, prefixRoot, info(pid), openFiles) !=
        steam::WineProcessScope::Ownership::owned) {
      continue;
    }
    std::string digits;
    for (auto i = at + argument.size(); i < commandLine.size() && commandLine[i] >= '0' && commandLine[i] <= '9'; ++i) {
      digits.push_back(commandLine[i]);
    }
    if (digits == "0") return std::nullopt;  // a helper not signed in settles it
    if (!digits.empty()) candidates.insert(std::move(digits));
  }
  if (candidates.size() != 1) return std::nullopt;
  return *candidates.begin();
}

std::optional<bool> installedByAnotherAccount(const std::optional<std::string>& lastOwner,
                                              const std::optional<std::string>& signedInAs) {
  const auto unknown = [](const std::optional<std::string>& id) { return !id || id->empty() || *id == "0"; };
  if (unknown(lastOwner) || unknown(signedInAs)) return std::nullopt;
  return *lastOwner != *signedInAs;
}

}  // namespace kelmar::historyrefresh::SteamAccountEvidence
