#pragma once
// What a font preparation is doing, for the launch watchdog and diagnostics: stage,
// source of the current archive, bytes received over the whole run and when the last
// ones arrived, the attempt's HTTP status and error code, start and end. The tracker
// owns the live record for one run, applies every change under its lock and hands a
// copy to its observer after releasing it, each copy's sequence one higher.
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "async/Clock.h"

namespace kelmar::host {

struct FontPreparationEvidence {
  // notConfigured: the run ended with archives left out because the build pins no
  // digest for them (nothing failed).
  enum class Stage { starting, downloading, verifying, installing, registering, completed, failed, cancelled, notConfigured };
  enum class Source { cache, local, mirror, upstream };

  async::WallTime startedAt;
  std::optional<async::WallTime> endedAt;
  std::optional<async::WallTime> cancellationRequestedAt;
  Stage stage = Stage::starting;
  std::optional<Source> source;
  std::optional<int> archiveIndex;
  int64_t receivedBytes = 0;
  std::optional<async::WallTime> lastByteAt;
  std::optional<int> httpStatus;
  std::optional<int> errorCode;
  int sequence = 0;

  bool operator==(const FontPreparationEvidence&) const = default;

  static std::string_view rawValue(Stage stage);
  static std::string_view rawValue(Source source);
  static std::optional<Stage> stageNamed(std::string_view text);
  static std::optional<Source> sourceNamed(std::string_view text);

  // The date form of the document that embeds the record.
  enum class DateForm { iso8601, iso8601WithFraction, referenceSeconds };
  // Keys are the field names; absent values are left out.
  nlohmann::json toJSON(DateForm form = DateForm::iso8601WithFraction) const;
  // Requires startedAt, stage, receivedBytes and sequence; an unknown stage or source
  // text is an error. Throws Json::DecodingError.
  static FontPreparationEvidence fromJSON(const nlohmann::json& value, DateForm form = DateForm::iso8601WithFraction);
};

class FontPreparationTracker {
 public:
  using Progress = std::function<void(const FontPreparationEvidence&)>;
  static constexpr double kReceivedPublishInterval = 0.5;

  // Nothing is published at creation.
  explicit FontPreparationTracker(Progress progress, async::Clock& clock = async::SystemClock::shared());
  FontPreparationTracker(const FontPreparationTracker&) = delete;
  FontPreparationTracker& operator=(const FontPreparationTracker&) = delete;

  // Always publishes, also after finish(). A new "downloading" attempt starts with no
  // HTTP status and no error code.
  void update(FontPreparationEvidence::Stage stage, std::optional<FontPreparationEvidence::Source> source = {},
              std::optional<int> httpStatus = {}, std::optional<int> errorCode = {});
  // The next archive: its index, a clean status and a fresh byte mark. Never publishes.
  void beginArchive(int index);
  // `bytes` is the attempt's cumulative count. Counted only while downloading, open,
  // with a 2xx status and above the archive's highest count so far; published at most
  // once every half second.
  void received(int64_t bytes, async::WallTime date, std::optional<int> httpStatus);
  // Closes the record once; later calls change nothing.
  void finish(FontPreparationEvidence::Stage stage);

  FontPreparationEvidence snapshot() const;

 private:
  // Inside the lock: raises the sequence and copies the record.
  FontPreparationEvidence publishLocked();

  mutable std::mutex lock_;
  FontPreparationEvidence evidence_;
  int64_t archiveHighWater_ = 0;
  std::optional<async::WallTime> lastEmission_;  // none: the distant past
  Progress progress_;
  async::Clock& clock_;
};

}  // namespace kelmar::host
