/*
 * Keeps one process-wide announcer for C++ and QML, where each post replaces the text before
 * signalling bindings to read it again.
 */
#include "ui/design/Announcements.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlEngine>

namespace kelmar::ui {

Announcements* Announcements::create(QQmlEngine*, QJSEngine*) {
  auto* announcements = &instance();
  // Otherwise the QML engine would own the singleton and delete it while the static pointer still
  // refers to it.
  QQmlEngine::setObjectOwnership(announcements, QQmlEngine::CppOwnership);
  return announcements;
}

Announcements& Announcements::instance() {
  static auto* announcements = new Announcements;
  return *announcements;
}

void Announcements::post(const QString& text) {
  auto& self = instance();
  self.text_ = text;
  ++self.count_;
  // Emitted even when the same text is posted twice.
  emit self.posted();
}

void Announcements::copyText(const QString& text) {
  if (auto* clipboard = QGuiApplication::clipboard()) {
    clipboard->clear();
    clipboard->setText(text);
  }
}

}  // namespace kelmar::ui
