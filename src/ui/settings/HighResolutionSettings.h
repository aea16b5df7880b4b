#pragma once
// The display-and-performance section's rules: what the Steam bottle's high-resolution
// record says, the note and the fact card's value it gives, the switch's state machine
// (check, ask, apply, a late block) over the gateway's actions, and the dialog's texts.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelmar::ui {

struct HighResolutionRecordedState {
  std::optional<bool> lastEnabled;
  bool external = false;
  bool unknown = false;
  bool applyFailed = false;
  bool operator==(const HighResolutionRecordedState&) const = default;

  // Reads the record in `prefix` (blocking; callers run it off the main thread). Never
  // fails: an unreadable or undecodable record is `unknown`.
  static HighResolutionRecordedState load(const std::filesystem::path& prefix);
};

namespace HighResolutionSettings {

inline constexpr const char* kMSyncPreferenceKey = "kelmar.msyncMode";

struct Note {
  std::string text;
  bool warning = false;
  bool operator==(const Note&) const = default;
};
std::optional<Note> note(const HighResolutionRecordedState& recorded, bool preferred);
// "High resolution", "Standard" or "Unknown".
std::string factCardValue(const HighResolutionRecordedState& recorded, bool preferred, bool steamIsRunning);
// What reloads the record when it changes: the preference and whether Steam runs.
std::string reloadKey(bool preferred, bool steamIsRunning);

}  // namespace HighResolutionSettings

// One request to show the high-resolution dialog. A block is the gateway's reason as its
// raw value: "steamBusy", "steamUnverified" or "gameRunning".
struct HighResolutionDialogRequest {
  enum class Setting { highResolution, msync };
  enum class Kind { confirm, blocked };
  std::string id;  // fresh per request
  Kind kind = Kind::confirm;
  Setting setting = Setting::highResolution;
  bool turnOn = false;
  bool steamIsRunning = false;
  std::string block;
  // Present for confirm requests: runs the change on the main thread.
  std::function<void()> apply;

  struct Point {
    std::string symbol;
    std::string text;
    bool operator==(const Point&) const = default;
  };
  std::string headerSymbol() const;
  std::string title() const;
  std::string subtitle() const;
  std::string confirmTitle() const;
  std::vector<Point> points() const;
};

// The switches' state machine. Everything runs on the main thread; the actions answer
// on it, at once or later. At most one check or apply is under way.
class HighResolutionSwitch {
 public:
  using Setting = HighResolutionDialogRequest::Setting;
  // The block as a raw value, absent when none.
  using BlockAnswer = std::function<void(std::optional<std::string> block)>;
  struct Actions {
    std::function<void(BlockAnswer)> checkBlock;
    std::function<void(bool enabled, BlockAnswer)> setHighResolution;
    std::function<void(bool enabled, BlockAnswer)> setMSync;
    std::function<void(HighResolutionDialogRequest)> present;
    // The stored preference of a setting.
    std::function<bool(Setting)> preference;
  };

  explicit HighResolutionSwitch(Actions actions);
  ~HighResolutionSwitch();
  HighResolutionSwitch(const HighResolutionSwitch&) = delete;
  HighResolutionSwitch& operator=(const HighResolutionSwitch&) = delete;

  bool isWorking() const { return working_; }
  // Called when isWorking changes.
  void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

  // The switch was flipped to `value`: asks for a block, then presents the blocked or
  // the confirm request. Never writes the preference.
  void requestChange(Setting setting, bool value, bool steamIsRunning);
  // The dialog confirmed: applies through the gateway; a late block is presented.
  void apply(Setting setting, bool value);

 private:
  void setWorking(bool working);
  Actions actions_;
  bool working_ = false;
  std::function<void()> onChange_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kelmar::ui
