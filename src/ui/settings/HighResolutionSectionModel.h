#pragma once
// The display-and-performance section and the picture-mode fact card as QML sees them:
// the two preferences (read from the user defaults, written only by the gateway), the
// bottle's record loaded off the main thread whenever the reload key changes, and the
// switches' state machine; and the high-resolution dialog's one pending request.
#include <filesystem>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "ui/settings/HighResolutionSettings.h"

namespace kelmar::ui {

// The gateway's pending high-resolution dialog: at most one request, a new one replacing
// the one shown. The texts stay those of the last request after it closes, so the dialog
// can fade out showing what it showed.
class HighResolutionDialogModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool isPresented READ isPresented NOTIFY requestChanged)
  Q_PROPERTY(bool isBlocked READ isBlocked NOTIFY requestChanged)
  Q_PROPERTY(QString headerSymbol READ headerSymbol NOTIFY requestChanged)
  Q_PROPERTY(QString title READ title NOTIFY requestChanged)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY requestChanged)
  Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY requestChanged)
  // [{symbol, text}]
  Q_PROPERTY(QVariantList points READ points NOTIFY requestChanged)

 public:
  explicit HighResolutionDialogModel(QObject* parent = nullptr) : QObject(parent) {}

  void present(HighResolutionDialogRequest request);
  const std::optional<HighResolutionDialogRequest>& request() const { return request_; }

  bool isPresented() const { return request_.has_value(); }
  bool isBlocked() const { return shown_ && shown_->kind == HighResolutionDialogRequest::Kind::blocked; }
  QString headerSymbol() const;
  QString title() const;
  QString subtitle() const;
  QString confirmTitle() const;
  QVariantList points() const;

  // Clears the request, then runs its apply action.
  Q_INVOKABLE void confirm();
  Q_INVOKABLE void cancel();

 signals:
  void requestChanged();

 private:
  std::optional<HighResolutionDialogRequest> request_;
  // The last request presented, without its action.
  std::optional<HighResolutionDialogRequest> shown_;
};

class HighResolutionSectionModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool steamIsRunning READ steamIsRunning WRITE setSteamIsRunning NOTIFY stateChanged)
  Q_PROPERTY(bool preferred READ preferred NOTIFY stateChanged)
  Q_PROPERTY(bool msyncPreferred READ msyncPreferred NOTIFY stateChanged)
  Q_PROPERTY(bool isWorking READ isWorking NOTIFY stateChanged)
  Q_PROPERTY(bool isUnknown READ isUnknown NOTIFY stateChanged)
  Q_PROPERTY(QString noteText READ noteText NOTIFY stateChanged)
  Q_PROPERTY(bool noteIsWarning READ noteIsWarning NOTIFY stateChanged)
  Q_PROPERTY(QString factCardValue READ factCardValue NOTIFY stateChanged)
  // Whether the gateway supplied its three actions (the settings page shows the section only then).
  Q_PROPERTY(bool hasActions READ hasActions NOTIFY stateChanged)

 public:
  explicit HighResolutionSectionModel(QObject* parent = nullptr);
  ~HighResolutionSectionModel() override;

  // The gateway's checks and applies, and where requests go (present may be left empty
  // when `dialog` is given: requests then go to it).
  void setActions(HighResolutionSwitch::Actions actions, HighResolutionDialogModel* dialog = nullptr);
  // Tests: the bottle whose record is read (default: the Steam bottle).
  void setPrefix(std::filesystem::path prefix);

  bool steamIsRunning() const { return steamIsRunning_; }
  void setSteamIsRunning(bool running);
  bool preferred() const { return preferred_; }
  bool msyncPreferred() const { return msyncPreferred_; }
  bool isWorking() const { return switch_ && switch_->isWorking(); }
  bool isUnknown() const { return recorded_.unknown; }
  QString noteText() const;
  bool noteIsWarning() const;
  QString factCardValue() const;
  bool hasActions() const { return switch_ != nullptr; }
  const HighResolutionRecordedState& recorded() const { return recorded_; }
  // Increases with every record loaded (tests wait on it).
  int loads() const { return loads_; }

  Q_INVOKABLE void requestHighResolution(bool on);
  Q_INVOKABLE void requestMSync(bool on);
  // Reads the preferences again (after the gateway wrote one) and reloads the record
  // when the key changed.
  Q_INVOKABLE void refresh();
  // The section came on screen: reads the preferences and the record again.
  Q_INVOKABLE void reload();

 signals:
  void stateChanged();

 private:
  void reloadIfKeyChanged();
  std::filesystem::path prefix() const;

  std::unique_ptr<HighResolutionSwitch> switch_;
  std::optional<std::filesystem::path> prefix_;
  bool steamIsRunning_ = false;
  bool preferred_ = false;
  bool msyncPreferred_ = false;
  HighResolutionRecordedState recorded_;
  std::string loadedKey_;
  int generation_ = 0;
  int loads_ = 0;
};

}  // namespace kelmar::ui
