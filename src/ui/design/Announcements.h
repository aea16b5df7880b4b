#pragma once
// Accessibility announcements and the pasteboard, for every screen. Qt 6.4 has no
// announcement event, so an announcement is best effort: it becomes the accessible
// name of the hidden live status item (AnnouncementRegion.qml) that screens place.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace kelmar::ui {

class Announcements : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString text READ text NOTIFY posted)
  QML_ELEMENT
  QML_SINGLETON

 public:
  static Announcements* create(QQmlEngine*, QJSEngine*);
  static Announcements& instance();

  // Announces `text` (already translated).
  static void post(const QString& text);
  QString text() const { return text_; }
  // How many announcements were posted, for tests.
  int count() const { return count_; }

  Q_INVOKABLE void announce(const QString& text) { post(text); }
  // The general pasteboard (the X11 CLIPBOARD selection) as plain text; its result
  // cannot be known and is not looked at.
  Q_INVOKABLE void copyText(const QString& text);

 signals:
  void posted();

 private:
  Announcements() = default;
  QString text_;
  int count_ = 0;
};

}  // namespace kelmar::ui
