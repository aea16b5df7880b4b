/*
 * Converts the progress record of one font run to and from JSON, and keeps the live record while
 * the run goes on. Changes that are published are made under the lock, and the observer gets its
 * numbered copy once the lock is released, so it may call snapshot() without a deadlock.
 * beginArchive() must come before the byte counts of each archive, because it resets the mark they
 * are measured against.
 */
#include "host/FontPreparationEvidence.h"

#include <array>

#include "base/Json.h"

namespace kelmar::host {

using nlohmann::json;
using Stage = FontPreparationEvidence::Stage;
using Source = FontPreparationEvidence::Source;

namespace {

// The order must follow the Stage enumerators: rawValue() indexes by enumerator and stageNamed()
// casts the index back, so "verifying" at index 2 is Stage::verifying. kSources is tied to Source
// in the same way.
constexpr std::array<std::string_view, 9> kStages = {"starting",  "downloading", "verifying",
                                                     "installing", "registering", "completed",
                                                     "failed",     "cancelled",   "notConfigured"};
constexpr std::array<std::string_view, 4> kSources = {"cache", "local", "mirror", "upstream"};

json encodeDate(async::WallTime date, FontPreparationEvidence::DateForm form) {
  switch (form) {
    case FontPreparationEvidence::DateForm::iso8601: return Json::iso8601(date, false);
    case FontPreparationEvidence::DateForm::iso8601WithFraction: return Json::iso8601(date, true);
    case FontPreparationEvidence::DateForm::referenceSeconds: return Json::referenceSeconds(date);
  }
  return nullptr;
}

std::optional<async::WallTime> decodeDate(const json& object, const char* key, FontPreparationEvidence::DateForm form,
                                          bool required) {
  // A null counts as a missing key. With required set, the result is never empty: it is a date or
  // an exception, which fromJSON() relies on when it dereferences startedAt.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    if (required) throw Json::DecodingError(std::string("missing key \"") + key + "\"");
    return std::nullopt;
  }
  if (form == FontPreparationEvidence::DateForm::referenceSeconds) {
    if (!it->is_number()) throw Json::DecodingError(std::string("expected a number for \"") + key + "\"");
    return Json::fromReferenceSeconds(it->get<double>());
  }
  if (!it->is_string()) throw Json::DecodingError(std::string("expected a date text for \"") + key + "\"");
  auto date = Json::parseISO8601(it->get<std::string>());
  if (!date) throw Json::DecodingError(std::string("bad date for \"") + key + "\"");
  return date;
}

}  // namespace

std::string_view FontPreparationEvidence::rawValue(Stage stage) { return kStages[static_cast<size_t>(stage)]; }
std::string_view FontPreparationEvidence::rawValue(Source source) { return kSources[static_cast<size_t>(source)]; }

std::optional<Stage> FontPreparationEvidence::stageNamed(std::string_view text) {
  for (size_t i = 0; i < kStages.size(); ++i)
    if (kStages[i] == text) return static_cast<Stage>(i);
  return std::nullopt;
}

std::optional<Source> FontPreparationEvidence::sourceNamed(std::string_view text) {
  for (size_t i = 0; i < kSources.size(); ++i)
    if (kSources[i] == text) return static_cast<Source>(i);
  return std::nullopt;
}

// Reading back needs the same form: fromJSON() refuses a number where it expects date text, and
// text where it expects seconds.
json FontPreparationEvidence::toJSON(DateForm form) const {
  json out = {{"startedAt", encodeDate(startedAt, form)},
              {"stage", rawValue(stage)},
              {"receivedBytes", receivedBytes},
              {"sequence", sequence}};
  if (endedAt) out["endedAt"] = encodeDate(*endedAt, form);
  if (cancellationRequestedAt) out["cancellationRequestedAt"] = encodeDate(*cancellationRequestedAt, form);
  if (source) out["source"] = rawValue(*source);
  Json::setOptional(out, "archiveIndex", archiveIndex);
  if (lastByteAt) out["lastByteAt"] = encodeDate(*lastByteAt, form);
  Json::setOptional(out, "httpStatus", httpStatus);
  Json::setOptional(out, "errorCode", errorCode);
  return out;
}

FontPreparationEvidence FontPreparationEvidence::fromJSON(const json& value, DateForm form) {
  if (!value.is_object()) throw Json::DecodingError("expected an object for the font preparation evidence");
  FontPreparationEvidence e;
  e.startedAt = *decodeDate(value, "startedAt", form, true);
  e.endedAt = decodeDate(value, "endedAt", form, false);
  e.cancellationRequestedAt = decodeDate(value, "cancellationRequestedAt", form, false);
  const auto stageText = Json::required<std::string>(value, "stage");
  auto stage = stageNamed(stageText);
  if (!stage) throw Json::DecodingError("unknown stage \"" + stageText + "\"");
  e.stage = *stage;
  if (auto sourceText = Json::optional<std::string>(value, "source")) {
    auto source = sourceNamed(*sourceText);
    if (!source) throw Json::DecodingError("unknown source \"" + *sourceText + "\"");
    e.source = *source;
  }
  e.archiveIndex = Json::optional<int>(value, "archiveIndex");
  e.receivedBytes = Json::required<int64_t>(value, "receivedBytes");
  e.lastByteAt = decodeDate(value, "lastByteAt", form, false);
  e.httpStatus = Json::optional<int>(value, "httpStatus");
  e.errorCode = Json::optional<int>(value, "errorCode");
  e.sequence = Json::required<int>(value, "sequence");
  return e;
}

// ---- tracker

FontPreparationTracker::FontPreparationTracker(Progress progress, async::Clock& clock)
    : progress_(std::move(progress)), clock_(clock) {
  // The sequence is still 0 here, so the first published copy carries 1.
  evidence_.startedAt = clock_.now();
}

FontPreparationEvidence FontPreparationTracker::publishLocked() {
  evidence_.sequence += 1;
  return evidence_;
}

void FontPreparationTracker::update(Stage stage, std::optional<Source> source, std::optional<int> httpStatus,
                                    std::optional<int> errorCode) {
  FontPreparationEvidence copy;
  {
    std::lock_guard guard(lock_);
    evidence_.stage = stage;
    // Without a new source the earlier one stays, so later stages still show where the archive
    // came from.
    if (source) evidence_.source = source;
    // Cleared before the arguments are stored, so a status passed along with downloading survives.
    if (stage == Stage::downloading) {
      evidence_.httpStatus.reset();
      evidence_.errorCode.reset();
    }
    if (httpStatus) evidence_.httpStatus = httpStatus;
    if (errorCode) evidence_.errorCode = errorCode;
    copy = publishLocked();
  }
  if (progress_) progress_(copy);
}

// receivedBytes is left alone because it totals the whole run; only the per-archive mark goes back
// to 0.
void FontPreparationTracker::beginArchive(int index) {
  std::lock_guard guard(lock_);
  evidence_.archiveIndex = index;
  evidence_.httpStatus.reset();
  evidence_.errorCode.reset();
  archiveHighWater_ = 0;
}

void FontPreparationTracker::received(int64_t bytes, async::WallTime date, std::optional<int> httpStatus) {
  std::optional<FontPreparationEvidence> copy;
  {
    std::lock_guard guard(lock_);
    if (evidence_.endedAt || evidence_.stage != Stage::downloading) return;
    if (!httpStatus || *httpStatus < 200 || *httpStatus > 299) return;
    // A retry counts from 0 again, so only bytes beyond the highest count are added. Counts of 100
    // and 250 give a total of 250; a retry reporting 80 adds nothing, and at 300 it adds 50.
    if (bytes <= archiveHighWater_) return;
    evidence_.httpStatus = httpStatus;
    evidence_.receivedBytes += bytes - archiveHighWater_;
    archiveHighWater_ = bytes;
    evidence_.lastByteAt = date;
    // The first count is published at once; counts at 0.0, 0.3 and 0.5 seconds publish the first
    // and last. A held-back count is already in the record and goes out with the next copy,
    // whichever method publishes it.
    if (!lastEmission_ || date - *lastEmission_ >= async::Seconds(kReceivedPublishInterval)) {
      lastEmission_ = date;
      copy = publishLocked();
    }
  }
  if (copy && progress_) progress_(*copy);
}

void FontPreparationTracker::finish(Stage stage) {
  FontPreparationEvidence copy;
  {
    std::lock_guard guard(lock_);
    // The first end wins, so a finish() from an error path cannot overwrite one already recorded;
    // received() also stops counting once endedAt is set.
    if (evidence_.endedAt) return;
    evidence_.stage = stage;
    evidence_.endedAt = clock_.now();
    copy = publishLocked();
  }
  if (progress_) progress_(copy);
}

FontPreparationEvidence FontPreparationTracker::snapshot() const {
  // Shows counts not yet published, and leaves the sequence as it is.
  std::lock_guard guard(lock_);
  return evidence_;
}

}  // namespace kelmar::host
