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

// How many calls a JavaScript function takes before the engine compiles it to machine
// code, where the user has not chosen (QV4_JIT_CALL_THRESHOLD). Qt's 3 compiles nearly
// every binding a screen evaluates while it is made, and each compile turns its pages
// executable, a call that waits on the process's other processors. A screen's bindings
// run a few times while it is made; a list's delegates and animations, far more.
inline constexpr int kScriptCompileCalls = 40;
// Before the first QML engine: sets the threshold to kScriptCompileCalls unless the
// environment already holds one.
void chooseScriptCompileThreshold();

// Loads the system's font configuration (fontconfig's files and caches, several
// milliseconds of reading and parsing) on a thread of its own while the rest of the
// start goes on, so the first window's first text finds it loaded instead of loading it
// on the main thread. Fontconfig loads it once per process, whichever thread comes
// first. Call it first thing; the thread is joined when the result goes.
[[nodiscard]] std::jthread loadFontConfigurationEarly();

}  // namespace kelmar::ui
