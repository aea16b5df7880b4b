#pragma once
// The settings page as QML sees it: the user defaults it reads and writes
// (kelmar.appearance, kelmar.language), the values derived from them, and the legal
// links. Every instance, in any window, hears a change made through any other at once
// (user defaults send no change notice of their own).
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "account/KelmarAccountProfile.h"
#include "platform/UserDefaults.h"

namespace kelmar::ui {

// The process's notice that a settings default was written through a settings page.
class SettingsDefaultsNotice : public QObject {
  Q_OBJECT
 public:
  static SettingsDefaultsNotice& instance();
 signals:
  void appearanceChanged();
  void languageChanged();
  void advancedModeChanged();

 private:
  SettingsDefaultsNotice() = default;
};

class SettingsPageModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString appearance READ appearance WRITE setAppearance NOTIFY appearanceChanged)
  Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
  // kelmar.advancedMode, for the settings window, which has no gateway to go through.
  Q_PROPERTY(bool advancedMode READ advancedMode WRITE setAdvancedMode NOTIFY advancedModeChanged)
  Q_PROPERTY(QVariantList appearanceOptions READ appearanceOptions NOTIFY languageChanged)
  Q_PROPERTY(QVariantList languageOptions READ languageOptions NOTIFY languageChanged)
  Q_PROPERTY(QString selectedLanguageId READ selectedLanguageId NOTIFY languageChanged)
  Q_PROPERTY(qreal languagePickerWidth READ languagePickerWidth NOTIFY languageChanged)
  Q_PROPERTY(bool showsJapaneseLegalDisclosure READ showsJapaneseLegalDisclosure NOTIFY languageChanged)
  Q_PROPERTY(QVariantList legalPages READ legalPages NOTIFY languageChanged)
  Q_PROPERTY(QString versionLabel READ versionLabel NOTIFY languageChanged)

 public:
  explicit SettingsPageModel(QObject* parent = nullptr);

  // What the account card, the avatar and the sidebar chip show of a signed-in
  // profile: {name, identityDetail, initials, showsEmailVerification}.
  static QVariantMap profile(const account::KelmarAccountProfile& profile);

  // The stored kelmar.appearance ("light" when absent).
  QString appearance() const;
  // Writes kelmar.appearance and has the design environment read it again.
  void setAppearance(const QString& appearance);
  // The stored kelmar.language ("system" when absent).
  QString language() const;
  void setLanguage(const QString& language);
  // The stored kelmar.advancedMode (false when absent).
  bool advancedMode() const;
  void setAdvancedMode(bool on);
  // Writes kelmar.advancedMode into `defaults` and tells every page and window.
  static void writeAdvancedMode(platform::UserDefaults& defaults, bool on);

  QVariantList appearanceOptions() const;
  // [{id, displayName}]: "system" then the 20 languages.
  QVariantList languageOptions() const;
  QString selectedLanguageId() const;
  qreal languagePickerWidth() const;
  bool showsJapaneseLegalDisclosure() const;
  // [{id, title, detail}]
  QVariantList legalPages() const;
  QString versionLabel() const;

  // Opens the legal page `id` under the configured legal site, read at the press.
  Q_INVOKABLE bool openLegalPage(const QString& id) const;

 signals:
  void appearanceChanged();
  void languageChanged();
  void advancedModeChanged();
};

}  // namespace kelmar::ui
