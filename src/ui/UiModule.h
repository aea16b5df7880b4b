#pragma once
// Where the Kelmar.UI module's files are at run time, and the engine setup every
// consumer (the application, the QML tests) shares so both see the same module.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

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

// Whether Qt Quick should draw with its software renderer: when the system has no GPU
// render node under `devices` (/dev/dri), OpenGL could only be emulated on the
// processor, which costs more time and far more memory (its compiler alone is about
// 60 MB) than drawing the screens directly. A renderer the user chose through Qt's own
// variables (`environment` answers them) is left alone.
bool prefersSoftwareRenderer(const std::filesystem::path& devices,
                             const std::function<std::optional<std::string>(const char*)>& environment);

// Before the first window: the software renderer where prefersSoftwareRenderer says so
// for this system.
void chooseRenderer();

// Loads the system's font configuration (fontconfig's files and caches, several
// milliseconds of reading and parsing) on a thread of its own while the rest of the
// start goes on, so the first window's first text finds it loaded instead of loading it
// on the main thread. Fontconfig loads it once per process, whichever thread comes
// first. Call it first thing; the thread is joined when the result goes.
[[nodiscard]] std::jthread loadFontConfigurationEarly();

}  // namespace kelmar::ui
