#include "ui/UiModule.h"

#include <QQmlEngine>

namespace kelmar::ui {

QUrl moduleFileUrl(const QString& relativePath) { return QUrl(QStringLiteral("qrc:/Kelmar/UI/") + relativePath); }

QUrl mainWindowUrl() { return moduleFileUrl(QStringLiteral("MainWindow.qml")); }

void configureEngine(QQmlEngine& engine) {
  // The module is built with resource prefix "/", so its qmldir is qrc:/Kelmar/UI/qmldir.
  engine.addImportPath(QStringLiteral("qrc:/"));
}

}  // namespace kelmar::ui
