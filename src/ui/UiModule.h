#pragma once
// Where the Kelmar.UI module's files are at run time, and the engine setup every
// consumer (the application, the QML tests) shares so both see the same module.
#include <QString>
#include <QUrl>

class QQmlEngine;

namespace kelmar::ui {

// `relativePath` is the file's path below src/ui, e.g. "MainWindow.qml".
QUrl moduleFileUrl(const QString& relativePath);

// The application's one main window.
QUrl mainWindowUrl();

// Makes the module importable as "Kelmar.UI" from the resources.
void configureEngine(QQmlEngine& engine);

}  // namespace kelmar::ui
