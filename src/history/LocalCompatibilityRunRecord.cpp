#include "history/LocalCompatibilityRunRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "async/MainThread.h"
#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/Text.h"
#include "core/KelmarLog.h"
#include "history/LargeRecordArray.h"
#include "history/LocalCompatibilityStoreCache.h"
#include "history/WholeSecondDates.h"
#include "platform/NotificationCenter.h"

namespace kelmar::history {

namespace {

using json = nlohmann::json;
using Record = LocalCompatibilityRunRecord;

constexpr double kWineD3DWindow = 180;
constexpr double kLegacyOpenGLWindow = 60;
constexpr double kQuietExitWindow = 15;

bool atMost(const std::optional<double>& duration, double limit, bool absentCountsAsWithin) {
  return duration ? *duration <= limit : absentCountsAsWithin;
}

const json& member(const json& in, const char* key) {
  static const json& null = *new json();
  auto it = in.find(key);
  return it == in.end() ? null : *it;
}

std::string requiredText(const json& in, const char* key) {
  const json& value = member(in, key);
  if (!value.is_string()) throw Json::DecodingError(std::string("bad or missing \"") + key + "\"");
  return value.get<std::string>();
}

std::optional<std::string> optionalText(const json& in, const char* key) {
  const json& value = member(in, key);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw Json::DecodingError(std::string("bad value for \"") + key + "\"");
  return value.get<std::string>();
}

std::optional<bool> optionalFlag(const json& in, const char* key) {
  const json& value = member(in, key);
  if (value.is_null()) return std::nullopt;
  if (!value.is_boolean()) throw Json::DecodingError(std::string("bad value for \"") + key + "\"");
  return value.get<bool>();
}

// An integer within [low, high]; nlohmann keeps non-negative numbers as unsigned.
template <class T>
T integerIn(const json& value, const char* key) {
  if (!value.is_number_integer()) throw Json::DecodingError(std::string("bad or missing \"") + key + "\"");
  if (auto number = Json::integerNumber<T>(value)) return *number;
  throw Json::DecodingError(std::string("out of range \"") + key + "\"");
}

template <class T>
std::optional<T> optionalOf(const json& in, const char* key) {
  const json& value = member(in, key);
  if (value.is_null()) return std::nullopt;
  try {
    return value.get<T>();
  } catch (const json::exception& e) {
    throw Json::DecodingError(std::string("bad value for \"") + key + "\": " + e.what());
  }
}

template <class T>
T requiredOf(const json& in, const char* key) {
  const json& value = member(in, key);
  if (value.is_null()) throw Json::DecodingError(std::string("missing key \"") + key + "\"");
  try {
    return value.get<T>();
  } catch (const json::exception& e) {
    throw Json::DecodingError(std::string("bad value for \"") + key + "\": " + e.what());
  }
}

}  // namespace

std::string_view rawValue(LocalCompatibilityWarningCategory category) {
  return category == LocalCompatibilityWarningCategory::graphicsFallback ? "graphics_fallback" : "retried_after_early_exit";
}

std::string_view rawValue(LocalCompatibilitySource) { return "steam_gameprocess_log"; }

void to_json(json& out, LocalCompatibilityWarningCategory category) { out = std::string(rawValue(category)); }

void from_json(const json& in, LocalCompatibilityWarningCategory& category) {
  if (in == "graphics_fallback") category = LocalCompatibilityWarningCategory::graphicsFallback;
  else if (in == "retried_after_early_exit") category = LocalCompatibilityWarningCategory::retriedAfterEarlyExit;
  else throw Json::DecodingError("unknown warning category " + in.dump());
}

void to_json(json& out, LocalCompatibilitySource source) { out = std::string(rawValue(source)); }

void from_json(const json& in, LocalCompatibilitySource& source) {
  if (in != "steam_gameprocess_log") throw Json::DecodingError("unknown run source " + in.dump());
  source = LocalCompatibilitySource::steamGameProcessLog;
}

Record Record::copy(std::optional<SteamGameLogEvidence> evidence,
                    std::optional<LocalCompatibilityWarningCategory> warning) const {
  Record result = *this;
  result.logEvidence = std::move(evidence);
  result.warningCategory = warning;
  return result;
}

Record Record::withLogEvidence(std::optional<SteamGameLogEvidence> evidence) const {
  return copy(std::move(evidence), warningCategory);
}

Record Record::withWarningCategory(std::optional<LocalCompatibilityWarningCategory> warning) const {
  return copy(logEvidence, warning);
}

bool Record::hasWineD3DInitializationFailure() const {
  return backend == LocalCompatibilityBackend::wineBuiltin &&
         evidenceSays(&SteamGameLogEvidence::wineD3DFeatureLevelUnsupported) && exitCode && *exitCode != 0 &&
         atMost(durationSeconds, kWineD3DWindow, true);
}

bool Record::hasLegacyOpenGLStartupFailure() const {
  return backend == LocalCompatibilityBackend::wineBuiltin && evidenceSays(&SteamGameLogEvidence::openGLLegacyContextOnly) &&
         exitCode && *exitCode != 0 && atMost(durationSeconds, kLegacyOpenGLWindow, true);
}

bool Record::hasFailure() const {
  return hasCrashExit() || hasHardErrors() || hasWineD3DInitializationFailure() || hasLegacyOpenGLStartupFailure() ||
         hasKnownFailureCategory();
}

bool Record::hasWarning() const { return !hasFailure() && (warningCategory.has_value() || hasSoftErrors()); }

bool Record::isQuietStartupExit() const {
  return exitCode == 0 && atMost(durationSeconds, kQuietExitWindow, false) &&
         evidenceDenies(&SteamGameLogEvidence::showedWindow);
}

bool Record::hasQuietLegacyOpenGLExit() const {
  return backend == LocalCompatibilityBackend::wineBuiltin && evidenceSays(&SteamGameLogEvidence::openGLLegacyContextOnly) &&
         isQuietStartupExit();
}

bool Record::ranTheGamesOwnExecutable() const {
  // Read in place: the evidence steps ask this of every crashed run of a long history.
  constexpr std::string_view marker = "/steamapps/common/";
  const std::string_view path = executablePath;
  const auto same = [](char c, char m) {
    if (c == '\\') c = '/';
    return (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == m;
  };
  for (std::size_t at = 0; at + marker.size() <= path.size(); ++at) {
    std::size_t k = 0;
    while (k < marker.size() && same(path[at + k], marker[k])) ++k;
    if (k == marker.size()) return true;
  }
  return false;
}

void to_json(json& out, const Record& r) {
  out = json::object();
  out["id"] = r.id;
  out["steamAppID"] = r.steamAppID;
  out["gameName"] = r.gameName;
  out["executableName"] = r.executableName;
  out["executablePath"] = r.executablePath;
  out["processID"] = r.processID;
  out["backend"] = r.backend;
  out["runtimeName"] = r.runtimeName;
  Json::setOptional(out, "runtimeVersion", r.runtimeVersion);
  out["macOSVersion"] = r.macOSVersion;
  out["hardware"] = r.hardware;
  out["startedAt"] = Json::iso8601(r.startedAt);
  if (r.endedAt) out["endedAt"] = Json::iso8601(*r.endedAt);
  Json::setOptional(out, "durationSeconds", r.durationSeconds);
  Json::setOptional(out, "exitCode", r.exitCode);
  Json::setOptional(out, "failureCategory", r.failureCategory);
  if (r.logEvidence) out["logEvidence"] = *r.logEvidence;
  Json::setOptional(out, "warningCategory", r.warningCategory);
  out["source"] = r.source;
  out["importedAt"] = Json::iso8601(r.importedAt);
  Json::setOptional(out, "runBoundary", r.runBoundary);
  Json::setOptional(out, "highResolution", r.highResolution);
  Json::setOptional(out, "msync", r.msync);
  Json::setOptional(out, "unityShutdownCompleted", r.unityShutdownCompleted);
  Json::setOptional(out, "d3dMetalD3D11StartupCrash", r.d3dMetalD3D11StartupCrash);
  Json::setOptional(out, "steamRelaunchRequested", r.steamRelaunchRequested);
  Json::setOptional(out, "failFastAfterWindowTeardown", r.failFastAfterWindowTeardown);
  Json::setOptional(out, "metalFX", r.metalFX);
}

void from_json(const json& in, Record& r) {
  if (!in.is_object()) throw Json::DecodingError("a run record must be an object");
  r.id = requiredText(in, "id");
  r.steamAppID = integerIn<std::uint64_t>(member(in, "steamAppID"), "steamAppID");
  r.gameName = requiredText(in, "gameName");
  r.executableName = requiredText(in, "executableName");
  r.executablePath = requiredText(in, "executablePath");
  r.processID = integerIn<std::int64_t>(member(in, "processID"), "processID");
  r.backend = requiredOf<LocalCompatibilityBackend>(in, "backend");
  r.runtimeName = requiredText(in, "runtimeName");
  r.runtimeVersion = optionalText(in, "runtimeVersion");
  r.macOSVersion = requiredText(in, "macOSVersion");
  r.hardware = requiredText(in, "hardware");
  r.startedAt = Json::requiredWholeSecondDateISO(in, "startedAt");
  r.endedAt = Json::optionalWholeSecondDateISO(in, "endedAt");
  if (const json& duration = member(in, "durationSeconds"); duration.is_null()) r.durationSeconds.reset();
  else if (duration.is_number()) r.durationSeconds = duration.get<double>();
  else throw Json::DecodingError("bad value for \"durationSeconds\"");
  if (const json& code = member(in, "exitCode"); code.is_null()) r.exitCode.reset();
  else r.exitCode = integerIn<std::int32_t>(code, "exitCode");
  r.failureCategory = optionalOf<DiagnosticsFailureCategory>(in, "failureCategory");
  r.logEvidence = optionalOf<SteamGameLogEvidence>(in, "logEvidence");
  r.warningCategory = optionalOf<LocalCompatibilityWarningCategory>(in, "warningCategory");
  r.source = requiredOf<LocalCompatibilitySource>(in, "source");
  r.importedAt = Json::requiredWholeSecondDateISO(in, "importedAt");
  r.runBoundary = optionalOf<CompatibilityRunBoundary>(in, "runBoundary");
  r.highResolution = optionalOf<HighResolutionRunMode>(in, "highResolution");
  r.msync = optionalOf<HighResolutionRunMode>(in, "msync");
  r.unityShutdownCompleted = optionalFlag(in, "unityShutdownCompleted");
  r.d3dMetalD3D11StartupCrash = optionalFlag(in, "d3dMetalD3D11StartupCrash");
  r.steamRelaunchRequested = optionalFlag(in, "steamRelaunchRequested");
  r.failFastAfterWindowTeardown = optionalFlag(in, "failFastAfterWindowTeardown");
  r.metalFX = optionalFlag(in, "metalFX");
}

namespace LocalCompatibilityStore {

namespace {

std::optional<std::string> storedID(const json& stored) {
  if (!stored.is_object()) return std::nullopt;
  const json& id = member(stored, "id");
  return id.is_string() ? std::optional(id.get<std::string>()) : std::nullopt;
}

std::optional<Record::Date> storedStart(const json& stored) {
  if (!stored.is_object()) return std::nullopt;
  const json& at = member(stored, "startedAt");
  return at.is_string() ? Json::parseISO8601(at.get_ref<const std::string&>()) : std::nullopt;
}

void newestFirst(std::vector<Record>& records) {
  const auto newer = [](const Record& a, const Record& b) { return a.startedAt > b.startedAt; };
  // Documents are written newest first, so a read or a save's own records mostly are
  // already: a stable sort would still move every record through a buffer of its own.
  if (std::is_sorted(records.begin(), records.end(), newer)) return;
  std::stable_sort(records.begin(), records.end(), newer);
}

}  // namespace

bool LoadedHistory::hasUndecodableRecord(std::string_view id) const {
  return std::any_of(undecodable.begin(), undecodable.end(), [&](const json& stored) { return storedID(stored) == id; });
}

namespace {

// The document as this process last read or wrote it. The refresh loads, merges and
// saves the whole history on every pass, and a long history is megabytes of JSON:
// parsing it again, and reading it back inside the save, was most of a refresh. Nothing
// stale can come out of it: the remembered form answers a read only while the file holds
// exactly the bytes it was made from, and then it is what a parse of those bytes gives.
// Where one record's text stands in a saved document's bytes, and the value of its
// import time within it.
struct RecordText {
  std::size_t begin = 0, end = 0;
  std::size_t importedAtBegin = 0, importedAtEnd = 0;
};

struct KnownDocument {
  std::filesystem::path url;
  std::string bytes;
  std::shared_ptr<const LoadedHistory> history;
  // The text of each of history->records, in their order, when a save wrote them; empty
  // for a document read from disk.
  std::vector<RecordText> texts;
};

constexpr std::size_t kDocumentsKept = 4;  // the application has one history; tests have many

struct DocumentMemory {
  std::mutex lock;
  std::deque<KnownDocument> documents;  // most recent first
  // The version each save replaced, which the next save of that file writes over: a
  // history of thousands of runs is rewritten whole on every refresh, and pages the file
  // system already holds cost a fraction of a new file's. Each holds a file open: as
  // many as documents are remembered.
  AtomicFile::KeptVersions& replaced = *new AtomicFile::KeptVersions(kDocumentsKept);
};

DocumentMemory& documentMemory() {
  static auto* memory = new DocumentMemory;  // never destroyed: saves may run at exit
  return *memory;
}

void forget(DocumentMemory& memory, const std::filesystem::path& url) {
  memory.documents.erase(std::remove_if(memory.documents.begin(), memory.documents.end(),
                                        [&](const KnownDocument& known) { return known.url == url; }),
                         memory.documents.end());
}

// The document remembered from `url`, taken (the store forgets it), or an empty one.
KnownDocument takeRemembered(DocumentMemory& memory, const std::filesystem::path& url) {
  std::lock_guard guard(memory.lock);
  KnownDocument taken;
  for (auto& known : memory.documents)
    if (known.url == url) {
      taken = std::move(known);
      break;
    }
  forget(memory, url);
  return taken;
}

void remember(DocumentMemory& memory, KnownDocument document) {
  forget(memory, document.url);
  memory.documents.push_front(std::move(document));
  if (memory.documents.size() > kDocumentsKept) memory.documents.pop_back();
}

// Whether the file holds exactly `bytes`. Compared piece by piece, so no copy of the
// file is made for it.
bool fileHolds(const std::filesystem::path& url, const std::string& bytes) {
  const int fd = ::open(url.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  bool same = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
              static_cast<std::uint64_t>(status.st_size) == bytes.size();
  std::vector<char> piece(same ? 64 * 1024 : 0);
  std::size_t at = 0;
  while (same) {
    const ssize_t got = ::read(fd, piece.data(), piece.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      same = false;
    } else if (got == 0) {
      same = at == bytes.size();
      break;
    } else {
      const auto count = static_cast<std::size_t>(got);
      same = count <= bytes.size() - at && std::memcmp(piece.data(), bytes.data() + at, count) == 0;
      at += count;
    }
  }
  ::close(fd);
  return same;
}

LoadedHistory decodeHistory(const std::string& bytes) {
  const auto document = Json::parse(bytes);
  if (!document.is_object()) throw Json::DecodingError("the run history document must be an object");
  Json::required<std::int64_t>(document, "schemaVersion");
  Json::requiredWholeSecondDateISO(document, "updatedAt");
  const json& records = member(document, "records");
  if (!records.is_array()) throw Json::DecodingError("missing key \"records\"");
  LoadedHistory loaded;
  reserveLarge(loaded.records, records.size());
  for (const auto& stored : records) {
    try {
      loaded.records.push_back(stored.get<Record>());
    } catch (const std::exception& error) {
      // One record this build cannot read (a newer version's value, say) must not take
      // the whole history with it; it is kept as stored and written back on save.
      core::KelmarLog::notice("Skipped undecodable run record",
                              storedID(stored).value_or("(no id)") + ": " + error.what());
      loaded.undecodable.push_back(stored);
    }
  }
  newestFirst(loaded.records);
  return loaded;
}

bool readableText(const std::string& text) { return Text::isValidUTF8(text); }

// The written text of each date and what a read of it gives, made once per save: the
// records of a history share most of their dates (the import time, a boundary's start
// with its first run's).
class DateTexts {
 public:
  // A view of the text, valid as long as this object.
  std::string_view text(Record::Date date) {
    auto [at, added] = texts_.try_emplace(date.time_since_epoch().count());
    if (added) {
      if (const auto seconds = WholeSecondDates::secondsInRange(date)) {
        char text[20];
        WholeSecondDates::text(*seconds, text);
        std::memcpy(at->second.bytes, text, sizeof text);
        at->second.size = sizeof text;
        return std::string_view(at->second.bytes, at->second.size);
      }
      const std::string text = Json::iso8601(date);
      if (text.size() <= sizeof(Written::bytes)) {
        std::memcpy(at->second.bytes, text.data(), text.size());
        at->second.size = static_cast<std::uint8_t>(text.size());
      } else {
        at->second.longer = text;
        at->second.size = kLonger;
      }
    }
    const Written& t = at->second;
    return t.size == kLonger ? std::string_view(t.longer) : std::string_view(t.bytes, t.size);
  }
  std::optional<Record::Date> written(Record::Date date) {
    auto [at, added] = written_.try_emplace(date.time_since_epoch().count());
    if (added) {
      const auto seconds = WholeSecondDates::secondsInRange(date);
      at->second = seconds ? WholeSecondDates::written(*seconds) : Json::parseWholeSecondISO8601(text(date));
    }
    return at->second;
  }
  bool written(std::optional<Record::Date>& date) {
    if (!date) return true;
    date = written(*date);
    return date.has_value();
  }

 private:
  // Held in place: a history has thousands of dates, each text too long for a string's
  // own room.
  static constexpr std::uint8_t kLonger = 0xFF;
  struct Written {
    char bytes[31];
    std::uint8_t size = 0;
    std::string longer;  // the rare text that does not fit
  };
  std::unordered_map<Record::Date::rep, Written> texts_;
  std::unordered_map<Record::Date::rep, std::optional<Record::Date>> written_;
};

// The record as a read of its written form gives it back: its dates in whole seconds.
// Absent when that read would refuse it or the document (a date beyond the reader's
// years, text that is not UTF-8, a duration that has no JSON form).
bool toWrittenForm(Record& r, DateTexts& dates) {
  std::optional<Record::Date> started = r.startedAt, imported = r.importedAt;
  if (!dates.written(started) || !dates.written(imported) || !dates.written(r.endedAt)) return false;
  r.startedAt = *started;
  r.importedAt = *imported;
  if (r.runBoundary) {
    std::optional<Record::Date> boundaryStart = r.runBoundary->startedAt;
    if (!dates.written(boundaryStart) || !dates.written(r.runBoundary->clientStartedAt) ||
        !dates.written(r.runBoundary->endedAt) || !readableText(r.runBoundary->id))
      return false;
    r.runBoundary->startedAt = *boundaryStart;
  }
  if (r.durationSeconds && !std::isfinite(*r.durationSeconds)) return false;
  for (const std::string* text : {&r.id, &r.gameName, &r.executableName, &r.executablePath, &r.runtimeName,
                                  &r.macOSVersion, &r.hardware})
    if (!readableText(*text)) return false;
  if (r.runtimeVersion && !readableText(*r.runtimeVersion)) return false;
  if (r.logEvidence)
    for (const auto& line : r.logEvidence->excerpt)
      if (!readableText(line)) return false;
  return true;
}

// Room for what a read of a new document gives: the history it replaces when nothing
// holds that any more (the store has forgotten it, and no reader kept it). Histories are
// made as mutable objects and only shared as constant ones, so a sole owner may make it
// over; one with undecodable records is left alone, as the save still reads those.
// Takes `previous` only when it hands it over; otherwise it stays the caller's.
std::shared_ptr<LoadedHistory> reusableHistory(std::shared_ptr<const LoadedHistory>& previous) {
  if (previous && previous.use_count() == 1 && previous->undecodable.empty())
    return std::const_pointer_cast<LoadedHistory>(std::exchange(previous, nullptr));
  return std::make_shared<LoadedHistory>();
}

constexpr Json::WriteOptions kDocumentOptions{Json::Style::pretty, true};

// ---- The record's text, written straight out: a history of thousands of records is
// saved on every refresh, and a tree per record cost more than the rest of the save.
// The bytes are those Json::write gives for the record's tree at the same depth.

void appendText(std::string& out, std::string_view text) {
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  if (!plain) {
    out += Json::write(json(std::string(text)), kDocumentOptions);
    return;
  }
  // Appended in runs between the characters that take a backslash: paths are most of
  // a history's text, and a character at a time was most of writing it.
  out.push_back('"');
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '"' && c != '\\' && c != '/') continue;
    out.append(text.data() + from, i - from);
    out.push_back('\\');
    from = i;
  }
  out.append(text.data() + from, text.size() - from);
  out.push_back('"');
}

void appendNumber(std::string& out, double value) {
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
    out += std::to_string(static_cast<long long>(value));
    return;
  }
  out += Json::write(json(value), kDocumentOptions);
}

using FieldWriter = void (*)(std::string& out, const Record& r, int depth, DateTexts& dates);
struct Field {
  std::string_view key;
  FieldWriter write;  // writes the value; absent fields are not called
  bool (*present)(const Record& r);
};

bool always(const Record&) { return true; }

template <class Value>
void appendTree(std::string& out, const Value& value, int depth) {
  out += Json::write(json(value), kDocumentOptions, depth);
}

// A run boundary's text `depth` levels deep, as appendTree gives it: keys in order.
void appendBoundary(std::string& out, const CompatibilityRunBoundary& boundary, int depth, DateTexts& dates) {
  const std::string indent(static_cast<std::size_t>(depth + 1) * 2, ' ');
  bool first = true;
  const auto key = [&](std::string_view name) {
    out += first ? "{\n" : ",\n";
    first = false;
    out += indent;
    out.push_back('"');
    out += name;
    out += "\" : ";
  };
  if (boundary.clientStartedAt) {
    key("clientStartedAt");
    appendText(out, dates.text(*boundary.clientStartedAt));
  }
  if (boundary.endedAt) {
    key("endedAt");
    appendText(out, dates.text(*boundary.endedAt));
  }
  key("id");
  appendText(out, boundary.id);
  key("startedAt");
  appendText(out, dates.text(boundary.startedAt));
  out.push_back('\n');
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  out.push_back('}');
}

// In key order, as the tree keeps its keys.
std::vector<Field> recordFields() {
  std::vector<Field> fields = {
      {"id", [](std::string& o, const Record& r, int, DateTexts&) { appendText(o, r.id); }, always},
      {"steamAppID", [](std::string& o, const Record& r, int, DateTexts&) { o += std::to_string(r.steamAppID); }, always},
      {"gameName", [](std::string& o, const Record& r, int, DateTexts&) { appendText(o, r.gameName); }, always},
      {"executableName", [](std::string& o, const Record& r, int, DateTexts&) { appendText(o, r.executableName); }, always},
      {"executablePath", [](std::string& o, const Record& r, int, DateTexts&) { appendText(o, r.executablePath); }, always},
      {"processID", [](std::string& o, const Record& r, int, DateTexts&) { o += std::to_string(r.processID); }, always},
      {"backend", [](std::string& o, const Record& r, int, DateTexts&) { appendText(o, rawValue(r.backend)); }, always},
      {"runtimeName", [](std::string& o, const Record& r, int, DateTexts&) { appendText(o, r.runtimeName); }, always},
      {"runtimeVersion", [](std::string& o, const Record& r, int, DateTexts&) { appendText(o, *r.runtimeVersion); },
       [](const Record& r) { return r.runtimeVersion.has_value(); }},
      {"macOSVersion", [](std::string& o, const Record& r, int, DateTexts&) { appendText(o, r.macOSVersion); }, always},
      {"hardware", [](std::string& o, const Record& r, int, DateTexts&) { appendText(o, r.hardware); }, always},
      {"startedAt", [](std::string& o, const Record& r, int, DateTexts& d) { appendText(o, d.text(r.startedAt)); }, always},
      {"endedAt", [](std::string& o, const Record& r, int, DateTexts& d) { appendText(o, d.text(*r.endedAt)); },
       [](const Record& r) { return r.endedAt.has_value(); }},
      {"durationSeconds", [](std::string& o, const Record& r, int, DateTexts&) { appendNumber(o, *r.durationSeconds); },
       [](const Record& r) { return r.durationSeconds.has_value(); }},
      {"exitCode", [](std::string& o, const Record& r, int, DateTexts&) { o += std::to_string(*r.exitCode); },
       [](const Record& r) { return r.exitCode.has_value(); }},
      {"failureCategory", [](std::string& o, const Record& r, int, DateTexts&) { appendText(o, rawValue(*r.failureCategory)); },
       [](const Record& r) { return r.failureCategory.has_value(); }},
      {"logEvidence", [](std::string& o, const Record& r, int depth, DateTexts&) { appendTree(o, *r.logEvidence, depth); },
       [](const Record& r) { return r.logEvidence.has_value(); }},
      {"warningCategory", [](std::string& o, const Record& r, int, DateTexts&) { appendText(o, rawValue(*r.warningCategory)); },
       [](const Record& r) { return r.warningCategory.has_value(); }},
      {"source", [](std::string& o, const Record& r, int, DateTexts&) { appendText(o, rawValue(r.source)); }, always},
      {"importedAt", [](std::string& o, const Record& r, int, DateTexts& d) { appendText(o, d.text(r.importedAt)); }, always},
      {"runBoundary", [](std::string& o, const Record& r, int depth, DateTexts& d) { appendBoundary(o, *r.runBoundary, depth, d); },
       [](const Record& r) { return r.runBoundary.has_value(); }},
      {"highResolution", [](std::string& o, const Record& r, int, DateTexts&) { appendText(o, core::toString(*r.highResolution)); },
       [](const Record& r) { return r.highResolution.has_value(); }},
      {"msync", [](std::string& o, const Record& r, int, DateTexts&) { appendText(o, core::toString(*r.msync)); },
       [](const Record& r) { return r.msync.has_value(); }},
  };
  fields.push_back({"unityShutdownCompleted", [](std::string& o, const Record& r, int, DateTexts&) { o += *r.unityShutdownCompleted ? "true" : "false"; },
                    [](const Record& r) { return r.unityShutdownCompleted.has_value(); }});
  fields.push_back({"d3dMetalD3D11StartupCrash", [](std::string& o, const Record& r, int, DateTexts&) { o += *r.d3dMetalD3D11StartupCrash ? "true" : "false"; },
                    [](const Record& r) { return r.d3dMetalD3D11StartupCrash.has_value(); }});
  fields.push_back({"steamRelaunchRequested", [](std::string& o, const Record& r, int, DateTexts&) { o += *r.steamRelaunchRequested ? "true" : "false"; },
                    [](const Record& r) { return r.steamRelaunchRequested.has_value(); }});
  fields.push_back({"failFastAfterWindowTeardown", [](std::string& o, const Record& r, int, DateTexts&) { o += *r.failFastAfterWindowTeardown ? "true" : "false"; },
                    [](const Record& r) { return r.failFastAfterWindowTeardown.has_value(); }});
  fields.push_back({"metalFX", [](std::string& o, const Record& r, int, DateTexts&) { o += *r.metalFX ? "true" : "false"; },
                    [](const Record& r) { return r.metalFX.has_value(); }});
  std::sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.key < b.key; });
  return fields;
}

// The record's text `depth` levels deep, as Json::write(json(record), pretty, depth);
// `text` gets where it and its import time's value stand in `out`.
void appendRecord(std::string& out, const Record& record, int depth, DateTexts& dates, RecordText& text) {
  static const std::vector<Field>& fields = *new std::vector<Field>(recordFields());
  // What goes before each value, as the first key and as a later one, made once per
  // depth: a history's records are all written at the same one.
  struct Leads {
    int depth = -1;
    std::vector<std::string> first, later;
  };
  thread_local Leads leads;
  if (leads.depth != depth) {
    leads = Leads{depth, {}, {}};
    const std::string indent(static_cast<std::size_t>(depth + 1) * 2, ' ');
    for (const auto& field : fields) {
      const std::string key = indent + "\"" + std::string(field.key) + "\" : ";
      leads.first.push_back("\n" + key);
      leads.later.push_back(",\n" + key);
    }
  }
  static const std::size_t importedAtField = static_cast<std::size_t>(
      std::find_if(fields.begin(), fields.end(), [](const Field& f) { return f.key == "importedAt"; }) - fields.begin());
  text.begin = out.size();
  out.push_back('{');
  bool first = true;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto& field = fields[i];
    if (!field.present(record)) continue;
    out += first ? leads.first[i] : leads.later[i];
    first = false;
    if (i == importedAtField) text.importedAtBegin = out.size();
    field.write(out, record, depth + 1, dates);
    if (i == importedAtField) text.importedAtEnd = out.size();
  }
  out.push_back('\n');
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  out.push_back('}');
  text.end = out.size();
}

// Whether two records are alike in every field but the import time, whose texts are
// then the same but for that time's. Every member is bound by name, so a field added to
// the record does not compile here until it is compared.
bool alikeButImportTime(const Record& x, const Record& y) {
  const auto& [id, app, game, exe, path, pid, runtime, version, os, hardware, started, ended, duration, evidence,
               imported, boundary, exit, highResolution, msync, backend, source, failure, warning, unity, d3dMetal,
               relaunch, failFast, metalFX] = x;
  const auto& [id2, app2, game2, exe2, path2, pid2, runtime2, version2, os2, hardware2, started2, ended2, duration2,
               evidence2, imported2, boundary2, exit2, highResolution2, msync2, backend2, source2, failure2, warning2,
               unity2, d3dMetal2, relaunch2, failFast2, metalFX2] = y;
  (void)imported;
  (void)imported2;
  return app == app2 && pid == pid2 && started == started2 && ended == ended2 && duration == duration2 &&
         exit == exit2 && backend == backend2 && failure == failure2 && warning == warning2 && source == source2 &&
         highResolution == highResolution2 && msync == msync2 && unity == unity2 && d3dMetal == d3dMetal2 &&
         relaunch == relaunch2 && failFast == failFast2 && metalFX == metalFX2 && id == id2 && game == game2 &&
         exe == exe2 && path == path2 && runtime == runtime2 && version == version2 && os == os2 &&
         hardware == hardware2 && boundary == boundary2 && evidence == evidence2;
}

}  // namespace

std::shared_ptr<const LoadedHistory> loadSharedHistory(const std::filesystem::path& url) {
  DocumentMemory& memory = documentMemory();
  std::lock_guard guard(memory.lock);
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(url, ec))) {
    forget(memory, url);
    return std::make_shared<LoadedHistory>();
  }
  for (const auto& known : memory.documents)
    if (known.url == url && fileHolds(url, known.bytes)) return known.history;
  std::string bytes = AtomicFile::read(url);
  try {
    std::shared_ptr<const LoadedHistory> history = std::make_shared<LoadedHistory>(decodeHistory(bytes));
    remember(memory, KnownDocument{url, std::move(bytes), history, {}});
    return history;
  } catch (...) {
    forget(memory, url);
    throw;
  }
}

LoadedHistory loadHistory(const std::filesystem::path& url) { return *loadSharedHistory(url); }

std::vector<Record> load(const std::filesystem::path& url) { return loadSharedHistory(url)->records; }

void save(const std::vector<Record>& given, const std::filesystem::path& url, std::chrono::system_clock::time_point now) {
  saveShared(given, url, now);
}

std::shared_ptr<const LoadedHistory> saveShared(
    const std::vector<Record>& given, const std::filesystem::path& url, std::chrono::system_clock::time_point now,
    const std::function<void(const std::shared_ptr<const LoadedHistory>&)>& whileWriting,
    std::shared_ptr<const LoadedHistory> current) {
  std::filesystem::create_directories(url.parent_path());
  std::shared_ptr<const LoadedHistory> previous = std::move(current);
  try {
    if (!previous) previous = loadSharedHistory(url);
  } catch (const std::exception&) {
    // A document that cannot be read at all holds nothing this save could keep.
  }
  static const std::vector<json>& none = *new std::vector<json>();
  const std::vector<json>& kept = previous ? previous->undecodable : none;
  std::unordered_set<std::string> keptIDs;
  for (const auto& stored : kept)
    if (auto id = storedID(stored)) keptIDs.insert(std::move(*id));

  // A given record with the id of a kept one is the same run in the form this build
  // knows: the stored one stays in its place.
  DateTexts dates;
  struct Entry {
    const Record* record = nullptr;
    const json* stored = nullptr;
  };
  std::vector<Entry> entries;
  entries.reserve(given.size() + kept.size());
  for (const auto& record : given)
    if (keptIDs.empty() || !keptIDs.count(record.id)) entries.push_back({&record, nullptr});
  // A refresh hands over its records newest first already; a sort that moves nothing
  // would still reach every record some dozen times.
  const auto newer = [](const Entry& a, const Entry& b) { return a.record->startedAt > b.record->startedAt; };
  if (!std::is_sorted(entries.begin(), entries.end(), newer)) std::stable_sort(entries.begin(), entries.end(), newer);
  // Undecodable records go back where their start puts them, those without a readable
  // start at the end.
  if (!kept.empty()) {
    const auto startOf = [&](const Entry& entry) {
      return entry.record ? dates.written(entry.record->startedAt) : storedStart(*entry.stored);
    };
    for (const auto& stored : kept) {
      const auto start = storedStart(stored);
      auto at = entries.end();
      if (start)
        at = std::find_if(entries.begin(), entries.end(), [&](const Entry& other) {
          const auto otherStart = startOf(other);
          return !otherStart || *otherStart < *start;
        });
      entries.insert(at, Entry{nullptr, &stored});
    }
  }

  // The document as the pretty writer puts it, keys sorted, written one record at a
  // time so no tree of the whole history is built. A refresh saves the same runs again
  // with a new import time: a record alike but for that time in the document this
  // process last wrote here has its earlier text copied, with the new time put in.
  KnownDocument before = takeRemembered(documentMemory(), url);
  const bool splicing = previous && before.history == previous && previous->undecodable.empty() &&
                        before.texts.size() == previous->records.size();
  before.history.reset();  // the history is previous's alone again, for reuse below
  static const std::vector<Record>& noRecords = *new std::vector<Record>();
  const std::vector<Record>& earlier = splicing ? previous->records : noRecords;
  // The earlier record of each entry: the same place counted from the end (new runs
  // come first), or where its id stands when the two lists differ in their older part.
  std::unordered_map<std::string_view, std::size_t> earlierByID;
  if (splicing) {
    bool aligned = true;
    for (std::size_t i = 0; aligned && i < entries.size() && i < earlier.size(); ++i)
      aligned = entries[entries.size() - 1 - i].record->id == earlier[earlier.size() - 1 - i].id;
    if (!aligned) {
      earlierByID.reserve(earlier.size());
      for (std::size_t j = 0; j < earlier.size(); ++j) earlierByID.emplace(earlier[j].id, j);
    }
  }
  const auto earlierOf = [&](std::size_t i, const Record& record) -> const Record* {
    if (!splicing) return nullptr;
    std::size_t j = earlier.size();
    if (earlierByID.empty()) {
      if (entries.size() - i <= earlier.size()) j = earlier.size() - (entries.size() - i);
    } else if (const auto found = earlierByID.find(record.id); found != earlierByID.end()) {
      j = found->second;
    }
    return j < earlier.size() && alikeButImportTime(record, earlier[j]) ? &earlier[j] : nullptr;
  };
  // Each record's text, in entry order, while every entry is a record.
  std::vector<RecordText> texts(kept.empty() ? entries.size() : 0);
  // Which entries were spliced from their earlier record: all but the import time alike.
  std::vector<char> spliced(splicing ? entries.size() : 0);
  const auto writeRecord = [&](std::string& out, std::size_t i, DateTexts& partDates) {
    const Record& record = *entries[i].record;
    RecordText at;
    if (const Record* same = earlierOf(i, record)) {
      const RecordText& was = before.texts[static_cast<std::size_t>(same - earlier.data())];
      at.begin = out.size();
      out.append(before.bytes, was.begin, was.importedAtBegin - was.begin);
      at.importedAtBegin = out.size();
      appendText(out, partDates.text(record.importedAt));
      at.importedAtEnd = out.size();
      out.append(before.bytes, was.importedAtEnd, was.end - was.importedAtEnd);
      at.end = out.size();
      spliced[i] = 1;
    } else {
      appendRecord(out, record, 2, partDates, at);
    }
    if (!texts.empty()) texts[i] = at;
  };
  // Written in parts side by side, each with its own date texts, and joined in order.
  constexpr std::size_t kLeastPart = 1024;
  const std::size_t parts = std::max<std::size_t>(1, std::min<std::size_t>(8, entries.size() / kLeastPart));
  std::vector<std::string> pieces(parts);
  const std::size_t each = (entries.size() + parts - 1) / parts;
  const std::string head = entries.empty() ? "{\n  \"records\" : []" : "{\n  \"records\" : [";
  const std::string tail = std::string(entries.empty() ? "" : "\n  ]") + ",\n  \"schemaVersion\" : " +
                           std::to_string(schemaVersion) + ",\n  \"updatedAt\" : " +
                           Json::write(json(Json::iso8601(now)), kDocumentOptions) + "\n}\n";

  // The document goes to disk (written, flushed, renamed over the old one) part by part
  // as the parts are made, and while what a read of it gives is made after them: on a
  // busy disk the flush is most of a save. A part is not touched again once it is made.
  struct Made {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<char> ready;
    bool failed = false;
    void mark(std::size_t part) {
      {
        std::lock_guard guard(lock);
        ready[part] = 1;
      }
      changed.notify_all();
    }
    void fail() {
      {
        std::lock_guard guard(lock);
        failed = true;
      }
      changed.notify_all();
    }
  } made;
  made.ready.assign(parts, 0);
  const auto toDisk = [&] {
    std::size_t next = 0;  // 0 the head, then the parts, then the tail
    documentMemory().replaced.write(url, [&]() -> std::optional<std::string_view> {
      const std::size_t step = next++;
      if (step == 0) return std::string_view(head);
      if (step == parts + 1) return std::string_view(tail);
      if (step > parts + 1) return std::nullopt;
      std::unique_lock guard(made.lock);
      made.changed.wait(guard, [&] { return made.failed || made.ready[step - 1]; });
      if (!made.ready[step - 1]) throw std::runtime_error("the document was not made");
      return std::string_view(pieces[step - 1]);
    });
  };
  std::future<void> onDisk;
  try {
    onDisk = std::async(std::launch::async, toDisk);
  } catch (const std::system_error&) {
    onDisk = std::async(std::launch::deferred, toDisk);  // no thread to be had
  }
  try {
    inParts(parts, 1, [&](std::size_t from, std::size_t to) {
      try {
        for (std::size_t p = from; p < to; ++p) {
          DateTexts partDates;
          const std::size_t begin = std::min(entries.size(), p * each), end = std::min(entries.size(), (p + 1) * each);
          std::string& out = pieces[p];
          out.reserve((end - begin) * 1024);
          for (std::size_t i = begin; i < end; ++i) {
            out += i == 0 ? "\n    " : ",\n    ";
            if (entries[i].record) writeRecord(out, i, partDates);
            else out += Json::write(*entries[i].stored, kDocumentOptions, 2);
          }
          made.mark(p);
        }
      } catch (...) {
        made.fail();
        throw;
      }
    });
  } catch (...) {
    try {
      onDisk.get();  // fails on the part not made; the destination stays as it was
    } catch (...) {
    }
    throw;
  }
  // Joined in the room of the bytes remembered from this file, which are replaced now
  // anyway: ten megabytes of a long history, rewritten on every refresh, cost less in
  // memory already written once than in fresh pages.
  std::string text = std::move(before.bytes);
  text.clear();
  const std::size_t room = 4096 + entries.size() * 2048;  // pages it does not fill are never touched
  if (text.capacity() < room) {
    std::string().swap(text);
    text.reserve(room);
    adviseHugePages(text.data(), text.capacity());
  }
  text += head;
  std::size_t entry = 0;
  for (std::size_t p = 0; p < parts; ++p) {
    const std::size_t base = text.size();
    const std::size_t end = std::min(entries.size(), (p + 1) * each);
    for (; !texts.empty() && entry < end; ++entry) {
      RecordText& at = texts[entry];
      at.begin += base;
      at.end += base;
      at.importedAtBegin += base;
      at.importedAtEnd += base;
    }
    text += pieces[p];
  }
  text += tail;

  // What a read of these bytes gives, when every record reads back. Made over the
  // replaced history where that is free: the same runs copied onto their earlier records
  // mostly fit the room of the strings they replace, where new records would take a
  // history's worth of fresh memory on every save. Where that history is the one spliced
  // from, in the same order, a spliced record is its earlier one already, but for the
  // import time.
  std::shared_ptr<LoadedHistory> written = reusableHistory(previous);
  auto& formed = written->records;
  const bool inPlace = splicing && &formed == &earlier && earlierByID.empty() && earlier.size() <= entries.size();
  reserveLarge(formed, entries.size() - kept.size());
  std::vector<const Record*> sources;
  sources.reserve(entries.size());
  for (const auto& entry : entries) {
    if (entry.record) sources.push_back(entry.record);
    else written->undecodable.push_back(*entry.stored);
  }
  const std::size_t added = sources.size() - (inPlace ? earlier.size() : 0);
  formed.resize(sources.size());
  // The new runs come first: the earlier records move behind them, to the places of
  // the entries they were spliced into.
  if (inPlace && added > 0) std::rotate(formed.begin(), formed.end() - static_cast<std::ptrdiff_t>(added), formed.end());
  // Copied in parts side by side, each with its own date texts.
  std::atomic<bool> readsBack{true};
  inParts(sources.size(), 1024, [&](std::size_t from, std::size_t to) {
    DateTexts partDates;
    for (std::size_t i = from; i < to && readsBack.load(std::memory_order_relaxed); ++i) {
      if (inPlace && i >= added && spliced[i]) {
        std::optional<Record::Date> importedAt = sources[i]->importedAt;
        if (!partDates.written(importedAt)) readsBack = false;
        else formed[i].importedAt = *importedAt;
        continue;
      }
      formed[i] = *sources[i];
      if (!toWrittenForm(formed[i], partDates)) readsBack = false;
    }
  });
  if (!readsBack) written.reset();
  // The texts stand for the records only in the order they were written.
  if (written && !std::is_sorted(formed.begin(), formed.end(),
                                 [](const Record& a, const Record& b) { return a.startedAt > b.startedAt; }))
    texts.clear();
  if (written) newestFirst(formed);

  if (whileWriting) whileWriting(written);
  DocumentMemory& memory = documentMemory();
  onDisk.get();
  {
    std::lock_guard guard(memory.lock);
    forget(memory, url);
    if (written) remember(memory, KnownDocument{url, std::move(text), written, std::move(texts)});
  }
  const std::string path = url.string();
  async::mainThread().post([path] { platform::NotificationCenter::defaultCenter().post(recordsDidSaveNotification, path); });
  return written;
}

std::mutex& publicationLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<const LoadedHistory> loadSharedHistorySettingAsideUndecodable(const std::filesystem::path& url) {
  try {
    return loadSharedHistory(url);
  } catch (const Json::DecodingError& error) {
    const auto target = AtomicFile::setAside(url);
    core::KelmarLog::failure("Read " + url.filename().string(), error);
    core::KelmarLog::notice("Set aside unreadable document", target.string());
    return std::make_shared<LoadedHistory>();
  }
}

std::vector<LocalCompatibilityRunRecord> loadSettingAsideUndecodable(const std::filesystem::path& url) {
  try {
    return load(url);
  } catch (const Json::DecodingError&) {
    // Another writer may be replacing the file right now; only a document that still
    // does not decode under the lock its writers take is moved.
  }
  return withPublicationLock([&] { return loadSharedHistorySettingAsideUndecodable(url)->records; });
}

}  // namespace LocalCompatibilityStore
}  // namespace kelmar::history
