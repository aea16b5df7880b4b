/*
 * Backs the high-resolution dialog and its settings section for QML. A flip goes from
 * requestHighResolution or requestMSync through the switch to the dialog model, whose confirm runs
 * the action carried by the request. Once the switch stops working, refresh copies the stored
 * preferences into fields, and reloadIfKeyChanged has a worker read the record and post the answer
 * to the main thread. Until setActions has run, requests do nothing.
 */
#include "ui/settings/HighResolutionSectionModel.h"

#include <utility>

#include <QPointer>
#include <QVariantMap>

#include "async/MainThread.h"
#include "async/TaskThreads.h"
#include "platform/UserDefaults.h"
#include "steam/HighResolutionMode.h"

namespace kelmar::ui {
namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

bool storedBool(const char* key) { return platform::UserDefaults::standard().boolean(key).value_or(false); }

}  // namespace

// MARK: - Dialog

void HighResolutionDialogModel::present(HighResolutionDialogRequest request) {
  // shown_ outlives the request, so its copy drops the action; otherwise the closure and its
  // captures would stay alive until the next request. The copy has to come before the move.
  shown_ = request;
  shown_->apply = nullptr;
  request_ = std::move(request);
  emit requestChanged();
}

QString HighResolutionDialogModel::headerSymbol() const { return shown_ ? text(shown_->headerSymbol()) : QString(); }
QString HighResolutionDialogModel::title() const { return shown_ ? text(shown_->title()) : QString(); }
QString HighResolutionDialogModel::subtitle() const { return shown_ ? text(shown_->subtitle()) : QString(); }
QString HighResolutionDialogModel::confirmTitle() const { return shown_ ? text(shown_->confirmTitle()) : QString(); }

QVariantList HighResolutionDialogModel::points() const {
  QVariantList points;
  if (!shown_) return points;
  for (const auto& point : shown_->points()) {
    points.append(QVariantMap{{"symbol", text(point.symbol)}, {"text", text(point.text)}});
  }
  return points;
}

void HighResolutionDialogModel::confirm() {
  if (!request_) return;
  // Moved out because reset destroys the request that holds it. It runs last: the apply may
  // present a blocked request at once, and a reset after that would wipe it.
  auto apply = std::move(request_->apply);
  request_.reset();
  emit requestChanged();
  if (apply) apply();
}

void HighResolutionDialogModel::cancel() {
  if (!request_) return;
  request_.reset();
  emit requestChanged();
}

// MARK: - Section

HighResolutionSectionModel::HighResolutionSectionModel(QObject* parent) : QObject(parent) { refresh(); }

HighResolutionSectionModel::~HighResolutionSectionModel() = default;

void HighResolutionSectionModel::setActions(HighResolutionSwitch::Actions actions, HighResolutionDialogModel* dialog) {
  // A present supplied by the caller wins over `dialog`. If the dialog is destroyed before the
  // switch, the guarded pointer turns null and the request is dropped.
  if (!actions.present && dialog) {
    QPointer<HighResolutionDialogModel> target(dialog);
    actions.present = [target](HighResolutionDialogRequest request) {
      if (target) target->present(std::move(request));
    };
  }
  // This default compares a flip with the values of the last refresh, not with the store itself.
  if (!actions.preference) {
    actions.preference = [this](HighResolutionSwitch::Setting setting) {
      return setting == HighResolutionSwitch::Setting::msync ? msyncPreferred_ : preferred_;
    };
  }
  switch_ = std::make_unique<HighResolutionSwitch>(std::move(actions));
  // Once a check or an apply is over, the gateway may have written a preference.
  switch_->setOnChange([this] {
    if (!switch_->isWorking()) refresh();
    emit stateChanged();
  });
  emit stateChanged();
}

void HighResolutionSectionModel::setPrefix(std::filesystem::path prefix) {
  prefix_ = std::move(prefix);
  // The key does not contain the prefix, so it is cleared to force a load; reloadKey never returns
  // an empty string.
  loadedKey_.clear();
  reloadIfKeyChanged();
}

std::filesystem::path HighResolutionSectionModel::prefix() const {
  return prefix_ ? *prefix_ : steam::HighResolutionMode::steamPrefixURL();
}

void HighResolutionSectionModel::setSteamIsRunning(bool running) {
  if (running == steamIsRunning_) return;
  steamIsRunning_ = running;
  emit stateChanged();
  reloadIfKeyChanged();
}

void HighResolutionSectionModel::refresh() {
  const bool preferred = storedBool(steam::HighResolutionMode::kPreferenceKey);
  const bool msync = storedBool(HighResolutionSettings::kMSyncPreferenceKey);
  // The fields are updated before the key is built from preferred_. MSync is not part of the key,
  // so a change of it alone emits but loads nothing.
  if (preferred != preferred_ || msync != msyncPreferred_) {
    preferred_ = preferred;
    msyncPreferred_ = msync;
    emit stateChanged();
  }
  reloadIfKeyChanged();
}

void HighResolutionSectionModel::reload() {
  loadedKey_.clear();
  refresh();
}

void HighResolutionSectionModel::reloadIfKeyChanged() {
  const std::string key = HighResolutionSettings::reloadKey(preferred_, steamIsRunning_);
  if (key == loadedKey_) return;
  // Set before the load finishes, so further calls with the same key do not start a second one.
  loadedKey_ = key;
  // The record is read on a worker; a later reload supersedes an answer still on its way.
  const int generation = ++generation_;
  QPointer<HighResolutionSectionModel> self(this);
  async::TaskThreads::start([self, generation, prefix = prefix()] {
    auto recorded = HighResolutionRecordedState::load(prefix);
    async::mainThread().post([self = std::move(self), generation, recorded] {
      // With loads 1 and 2 started, generation_ is 2, and answer 1 is dropped even if it arrives
      // last.
      if (!self || generation != self->generation_) return;
      self->recorded_ = recorded;
      ++self->loads_;
      emit self->stateChanged();
    });
  });
}

QString HighResolutionSectionModel::noteText() const {
  const auto note = HighResolutionSettings::note(recorded_, preferred_);
  return note ? text(note->text) : QString();
}

bool HighResolutionSectionModel::noteIsWarning() const {
  const auto note = HighResolutionSettings::note(recorded_, preferred_);
  return note && note->warning;
}

QString HighResolutionSectionModel::factCardValue() const {
  return text(HighResolutionSettings::factCardValue(recorded_, preferred_, steamIsRunning_));
}

// Steam's state is taken at the flip; the dialog's texts keep it even if Steam stops before the
// user confirms.
void HighResolutionSectionModel::requestHighResolution(bool on) {
  if (switch_) switch_->requestChange(HighResolutionSwitch::Setting::highResolution, on, steamIsRunning_);
}

void HighResolutionSectionModel::requestMSync(bool on) {
  if (switch_) switch_->requestChange(HighResolutionSwitch::Setting::msync, on, steamIsRunning_);
}

}  // namespace kelmar::ui
