#include "launch/D3D12On7Guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/DecimalParsing.h"
#include "base/AtomicFile.h"
#include "base/FileDescriptor.h"
#include "base/Json.h"
#include "base/OutsideFile.h"
#include "base/Sha256.h"
#include "base/Text.h"
#include "baseline/digests/FileContentSearch.h"
#include "launch/D3D12On7PinnedDigest.h"
#include "launch/InputSourceLaunchWrapper.h"
#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::launch {

namespace fs = std::filesystem;

namespace {

constexpr const char* kD3D12On7GuardFailureDomain = "Kelmar.D3D12On7Guard.Failure";
constexpr std::string_view kGuardDLLSuffix = "12on7\\d3d12.dll";
constexpr std::string_view kGuardValueSuffix = "\\12on7\\d3d12";

std::vector<std::string_view> guardPieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\\', start);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

bool guardIsASCIILetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

fs::path guardResolved(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) absolute = path;
  fs::path resolved = fs::weakly_canonical(absolute, error);
  if (error) resolved = absolute;
  std::string text = resolved.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// What a receipt may report.
enum class GuardReceiptResult { added, removed, conflict, failed, unchanged, pass, timeout };

std::optional<GuardReceiptResult> guardReceiptResult(std::string_view text) {
  if (text == "added") return GuardReceiptResult::added;
  if (text == "removed") return GuardReceiptResult::removed;
  if (text == "conflict") return GuardReceiptResult::conflict;
  if (text == "failed") return GuardReceiptResult::failed;
  if (text == "unchanged") return GuardReceiptResult::unchanged;
  if (text == "pass") return GuardReceiptResult::pass;
  if (text == "timeout") return GuardReceiptResult::timeout;
  return std::nullopt;
}

void relinquish(D3D12On7Guard::Entry& entry) {
  entry.confirmed = false;
  entry.relinquished = true;
  entry.operation = D3D12On7Guard::Action::pass;
}

bool guardFileIsMissing(int error) { return error == ENOENT || error == ENOTDIR; }

// ---- the manifest's JSON

nlohmann::json encodeGuardEntry(const D3D12On7Guard::Entry& entry) {
  return nlohmann::json{{"valueName", entry.valueName},
                        {"confirmed", entry.confirmed},
                        {"relinquished", entry.relinquished},
                        {"operation", std::string(D3D12On7Guard::rawValue(entry.operation))},
                        {"nonce", entry.nonce},
                        {"receiptDigest", entry.receiptDigest}};
}

D3D12On7Guard::Entry decodeGuardEntry(const nlohmann::json& object) {
  D3D12On7Guard::Entry entry;
  entry.valueName = Json::required<std::string>(object, "valueName");
  entry.confirmed = Json::required<bool>(object, "confirmed");
  entry.relinquished = Json::required<bool>(object, "relinquished");
  const auto operation = Json::required<std::string>(object, "operation");
  const auto action = D3D12On7Guard::actionFromRaw(operation);
  if (!action) throw Json::DecodingError("bad value for \"operation\": " + operation);
  entry.operation = *action;
  entry.nonce = Json::required<std::string>(object, "nonce");
  entry.receiptDigest = Json::required<std::string>(object, "receiptDigest");
  return entry;
}

std::int64_t decodeGuardSchemaVersion(const nlohmann::json& root) {
  if (!root.is_object()) throw Json::DecodingError("expected an object holding \"schemaVersion\"");
  const auto it = root.find("schemaVersion");
  if (it == root.end() || it->is_null()) throw Json::DecodingError("missing key \"schemaVersion\"");
  // A whole number written with a fraction still reads as that number; any other reads as none.
  if (auto number = Json::wholeNumber<std::int64_t>(*it)) return *number;
  throw Json::DecodingError("bad value for \"schemaVersion\": not an integer");
}

D3D12On7Guard::Manifest decodeGuardManifest(std::string_view text) {
  const nlohmann::json root = Json::parse(text);
  D3D12On7Guard::Manifest manifest;
  manifest.schemaVersion = decodeGuardSchemaVersion(root);
  const auto entries = Json::required<nlohmann::json>(root, "entries");
  if (!entries.is_object()) throw Json::DecodingError("bad value for \"entries\": not an object");
  for (const auto& [key, value] : entries.items()) {
    if (!value.is_object()) throw Json::DecodingError("bad value for entry \"" + key + "\": not an object");
    manifest.entries.emplace(key, decodeGuardEntry(value));
  }
  return manifest;
}

bool guardManifestIsSound(const D3D12On7Guard::Manifest& manifest) {
  if (manifest.schemaVersion != 1 || manifest.entries.size() > D3D12On7Guard::kMaximumEntries) return false;
  for (const auto& [key, entry] : manifest.entries) {
    if (key != Text::lowercased(entry.valueName)) return false;
    if (!D3D12On7Guard::normalizedPath(entry.valueName)) return false;
    if (!key.ends_with(kGuardValueSuffix)) return false;
    if (!D3D12On7Guard::validHex(entry.nonce, 32) || !D3D12On7Guard::validHex(entry.receiptDigest, 64)) return false;
  }
  return true;
}

}  // namespace

D3D12On7GuardFailure::D3D12On7GuardFailure(Case c) : Error(kD3D12On7GuardFailureDomain, static_cast<long>(c)), case_(c) {}

std::string D3D12On7GuardFailure::description() const {
  switch (case_) {
    case Case::invalidState:
      return L10n::tr(
          "Kelmar's record of the library settings it changed for games in the Windows Steam environment is damaged, "
          "so Kelmar left them as they are.");
    case Case::unsafePath:
      return L10n::tr(
          "A file Kelmar uses inside the Windows Steam environment is not where it should be, so Kelmar left it alone.");
  }
  return {};
}

namespace D3D12On7Guard {

std::string_view pinnedDigest() { return KELMAR_D3D12ON7_PINNED_SHA256; }

std::string_view rawValue(Value value) {
  switch (value) {
    case Value::absent: return "absent";
    case Value::disabled: return "disabled";
    case Value::other: return "other";
    case Value::error: return "error";
  }
  return {};
}

std::optional<Value> valueFromRaw(std::string_view text) {
  for (const Value value : {Value::absent, Value::disabled, Value::other, Value::error}) {
    if (rawValue(value) == text) return value;
  }
  return std::nullopt;
}

std::string_view rawValue(Action action) {
  switch (action) {
    case Action::add: return "add";
    case Action::remove: return "remove";
    case Action::pass: return "pass";
  }
  return {};
}

std::optional<Action> actionFromRaw(std::string_view text) {
  for (const Action action : {Action::add, Action::remove, Action::pass}) {
    if (rawValue(action) == text) return action;
  }
  return std::nullopt;
}

std::string Request::valueName() const { return dll.size() >= 4 ? dll.substr(0, dll.size() - 4) : std::string(); }

bool Request::requiresOverride(std::string_view pinned) const {
  return windows10 && !pinned.empty() && sha256 == pinned;
}

std::optional<std::string> normalizedPath(std::string_view path) {
  std::string text(path);
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  if (text.size() < 3 || !guardIsASCIILetter(text[0]) || text[1] != ':' || text[2] != '\\') return std::nullopt;
  if (text.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos) return std::nullopt;
  if (Text::utf16(text).size() > kMaximumPathUnits) return std::nullopt;
  for (const std::string_view piece : guardPieces(std::string_view(text).substr(3))) {
    if (!piece.empty() && (piece.back() == '.' || piece.back() == ' ')) return std::nullopt;  // ".", ".." included
    if (piece.find_first_of(":\"") != std::string_view::npos) return std::nullopt;
  }
  return text;
}

std::optional<fs::path> hostURL(std::string_view path, const fs::path& prefix) {
  const auto normalized = normalizedPath(path);
  if (!normalized) return std::nullopt;
  const char letter = static_cast<char>((*normalized)[0] | 0x20);  // an ASCII letter, lower-cased
  fs::path base;
  if (letter == 'c') {
    base = prefix / "drive_c";
  } else {
    const fs::path candidate = prefix / "dosdevices" / (std::string(1, letter) + ":");
    std::error_code error;
    const fs::file_status status = fs::symlink_status(candidate, error);
    if (error || !fs::is_symlink(status)) return std::nullopt;
    base = fs::weakly_canonical(candidate, error);
    if (error) return std::nullopt;
  }
  for (const std::string_view piece : guardPieces(std::string_view(*normalized).substr(3))) {
    if (!piece.empty()) base /= std::string(piece);
  }
  return base;
}

bool samePath(const fs::path& a, const fs::path& b) { return guardResolved(a).string() == guardResolved(b).string(); }

bool validHex(std::string_view text, std::size_t count) {
  if (text.size() != count) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string digest(std::string_view bytes) { return Sha256::hexOf(bytes); }

std::string receiptDigest(std::string_view token, std::string_view nonce) {
  std::string text(token);
  text += '\n';
  text += nonce;
  return digest(text);
}

std::optional<Request> request(std::string_view body, std::string_view nonce, std::string_view token) {
  if (body.size() > kMaximumRequestBytes) return std::nullopt;
  if (body.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) return std::nullopt;
  if (!validHex(nonce, 32)) return std::nullopt;
  const auto lines = InputSourceLaunchWrapper::bodyLines(body);
  if (lines.size() != 10 || !lines[9].empty()) return std::nullopt;
  if (lines[8] != "0" && lines[8] != "1") return std::nullopt;
  if (lines[0] != token || lines[1] != nonce) return std::nullopt;
  const auto appID = parseUnsignedDecimal(lines[2], DecimalSigns{.leadingPlus = true});
  if (!appID || *appID == 0) return std::nullopt;
  if (!validHex(lines[3], 64)) return std::nullopt;
  const auto value = valueFromRaw(lines[4]);
  if (!value) return std::nullopt;
  const auto executable = normalizedPath(lines[5]);
  const auto workingDirectory = normalizedPath(lines[6]);
  const auto dll = normalizedPath(lines[7]);
  if (!executable || !workingDirectory || !dll) return std::nullopt;
  const std::size_t folderEnd = executable->rfind('\\');
  if (folderEnd == std::string::npos) return std::nullopt;
  const std::string expected = executable->substr(0, folderEnd + 1) + std::string(kGuardDLLSuffix);
  if (Text::lowercased(*dll) != Text::lowercased(expected)) return std::nullopt;

  Request request;
  request.nonce = std::string(nonce);
  request.appID = *appID;
  request.sha256 = std::string(lines[3]);
  request.value = *value;
  request.executable = std::string(lines[5]);
  request.workingDirectory = std::string(lines[6]);
  request.dll = *dll;
  request.windows10 = lines[8] == "1";
  return request;
}

Action action(bool hashMatches, Value value, const Entry* entry) {
  if (entry && entry->relinquished) return Action::pass;
  if (value == Value::other || value == Value::error) return Action::pass;
  if (hashMatches) return value == Value::absent ? Action::add : Action::pass;
  if (value == Value::disabled && entry && entry->confirmed) return Action::remove;
  return Action::pass;
}

bool observe(Value value, std::string_view name, Manifest& manifest) {
  const auto it = manifest.entries.find(Text::lowercased(name));
  if (it == manifest.entries.end()) return false;
  switch (value) {
    case Value::absent:
      manifest.entries.erase(it);
      return true;
    case Value::disabled:
    case Value::error:
      return false;
    case Value::other: {
      const Entry before = it->second;
      relinquish(it->second);
      return !(it->second == before);
    }
  }
  return false;
}

void recordIntent(Action action, const Request& request, std::string_view token, Manifest& manifest) {
  Entry entry;
  entry.valueName = request.valueName();
  entry.confirmed = false;
  entry.relinquished = false;
  entry.operation = action;
  entry.nonce = request.nonce;
  entry.receiptDigest = receiptDigest(token, request.nonce);
  manifest.entries.insert_or_assign(Text::lowercased(entry.valueName), std::move(entry));
}

bool consumeReceipt(std::string_view body, Manifest& manifest) {
  const auto lines = InputSourceLaunchWrapper::bodyLines(body);
  if (lines.size() != 4 || !lines[3].empty()) return false;
  if (!validHex(lines[0], 64) || !validHex(lines[1], 32)) return false;
  auto it = manifest.entries.begin();
  for (; it != manifest.entries.end(); ++it) {
    if (it->second.nonce == lines[1]) break;
  }
  if (it == manifest.entries.end()) return false;
  Entry& entry = it->second;
  if (receiptDigest(lines[0], lines[1]) != entry.receiptDigest) return false;
  if (entry.relinquished) return false;
  const auto result = guardReceiptResult(lines[2]);
  if (!result) return false;

  enum class Change { refuse, confirm, erase, relinquish };
  Change change = Change::refuse;
  switch (*result) {
    case GuardReceiptResult::added:
      if (entry.operation == Action::add) change = Change::confirm;
      break;
    case GuardReceiptResult::removed:
      if (entry.operation == Action::remove) change = Change::erase;
      break;
    case GuardReceiptResult::conflict:
    case GuardReceiptResult::failed:
      change = Change::relinquish;
      break;
    case GuardReceiptResult::unchanged:
      if (entry.operation == Action::add) change = Change::erase;
      break;
    case GuardReceiptResult::pass:
    case GuardReceiptResult::timeout:
      if (entry.operation == Action::add) change = Change::erase;
      if (entry.operation == Action::remove) change = Change::confirm;
      break;
  }
  switch (change) {
    case Change::refuse:
      return false;
    case Change::confirm:
      entry.confirmed = true;
      entry.operation = Action::pass;
      return true;
    case Change::erase:
      manifest.entries.erase(it);
      return true;
    case Change::relinquish:
      relinquish(entry);
      return true;
  }
  return false;
}

FileIdentity fileIdentity(const fs::path& file, std::string_view pinned) {
  const auto classified = [](int error) { return guardFileIsMissing(error) ? FileIdentity::missing : FileIdentity::unreadable; };
  struct stat status {};
  if (::lstat(file.c_str(), &status) != 0) return classified(errno);
  if (!S_ISREG(status.st_mode) || status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > kMaximumDLLBytes) {
    return FileIdentity::foreign;
  }
  // Opened again without following a link, in case the name changed since.
  const auto digest = libraryDigest(file);
  if (!digest) {
    const int error = errno;
    if (error == EISDIR || error == EINVAL || error == EFBIG) return FileIdentity::foreign;
    return classified(error);
  }
  return !pinned.empty() && *digest == pinned ? FileIdentity::known : FileIdentity::foreign;
}

std::optional<std::string> libraryDigest(const fs::path& file) {
  const auto dll = OutsideFile::open(file, kMaximumDLLBytes, OutsideFile::Links::refuse);
  if (!dll) return std::nullopt;
  Sha256 hash;
  constexpr std::size_t kBlock = 1 << 20;
  for (std::uint64_t offset = 0; offset < dll->size();) {
    const auto bytes = dll->read(offset, kBlock);
    if (!bytes) return std::nullopt;
    if (bytes->empty()) break;  // it shrank since it was opened
    hash.update(*bytes);
    offset += bytes->size();
  }
  return hash.finishHex();
}

fs::path manifestURL(const fs::path& prefix) { return prefix / std::string(kManifestName); }

Manifest load(const fs::path& prefix) {
  const fs::path url = manifestURL(prefix);
  struct stat status {};
  if (::stat(url.c_str(), &status) != 0) {
    // Nothing there (a link counts only when what it names exists): a new manifest.
    if (guardFileIsMissing(errno)) return Manifest{};
    throw PosixError(errno, "Reading " + url.string());
  }
  if (::lstat(url.c_str(), &status) != 0) throw PosixError(errno, "Reading " + url.string());
  if (!S_ISREG(status.st_mode) || status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) >= kManifestSizeLimit) {
    throw Failure::invalidState();
  }
  // Opened again without following a link, in case the name changed since.
  const auto file = OutsideFile::open(url, kManifestSizeLimit - 1, OutsideFile::Links::refuse);
  if (!file) {
    const int error = errno;
    // Replaced since by a link, something other than a file, or a file grown to the limit.
    if (OutsideFile::isRefusedLink(error) || error == EISDIR || error == EINVAL || error == EFBIG) {
      throw Failure::invalidState();
    }
    throw PosixError(error, "Reading " + url.string());
  }
  const auto bytes = file->read(0, static_cast<std::size_t>(file->size()));
  if (!bytes) throw PosixError(errno, "Reading " + url.string());
  Manifest manifest = decodeGuardManifest(*bytes);
  if (!guardManifestIsSound(manifest)) throw Failure::invalidState();
  return manifest;
}

std::string encoded(const Manifest& manifest) {
  nlohmann::json entries = nlohmann::json::object();
  for (const auto& [key, entry] : manifest.entries) entries[key] = encodeGuardEntry(entry);
  const nlohmann::json root{{"schemaVersion", manifest.schemaVersion}, {"entries", std::move(entries)}};
  return Json::write(root);
}

void save(const Manifest& manifest, const fs::path& prefix) {
  const fs::path url = manifestURL(prefix);
  struct stat status {};
  if (::stat(url.c_str(), &status) == 0) {
    if (::lstat(url.c_str(), &status) != 0) throw PosixError(errno, "Writing " + url.string());
    if (S_ISLNK(status.st_mode)) throw Failure::unsafePath();
  }
  AtomicFile::write(url, encoded(manifest));
  // Owner only, set through the file just written (never through a link planted since).
  FileDescriptor fd(::open(url.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) throw PosixError(errno, "Writing " + url.string());
  if (::fchmod(fd.get(), 0600) != 0) throw PosixError(errno, "Writing " + url.string());
  if (::fsync(fd.get()) != 0) throw PosixError(errno, "Writing " + url.string());
}

bool supports(const fs::path& runtimeBinary, std::string_view marker) {
  const fs::path root = runtimeBinary.parent_path().parent_path();
  std::string needle;
  for (const char16_t unit : Text::utf16(marker)) {
    needle += static_cast<char>(unit & 0xff);
    needle += static_cast<char>(unit >> 8);
  }
  for (const char* arch : {"i386-windows", "x86_64-windows"}) {
    if (!baseline::FileContentSearch::contains(root / "lib" / "wine" / arch / "kernelbase.dll", needle)) return false;
  }
  return true;
}

}  // namespace D3D12On7Guard
}  // namespace kelmar::launch
