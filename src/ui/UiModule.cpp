/*
 * Gives the UI its resource URLs and settles process-wide Qt and fontconfig choices before the
 * interface is built. For the renderer and the script compile threshold, the code decides only
 * where the environment does not already hold a choice.
 */
#include "ui/UiModule.h"

#include <cstdlib>
#include <system_error>

#include <fontconfig/fontconfig.h>

#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include "ui/design/InterfaceFont.h"

namespace kelmar::ui {

QUrl moduleFileUrl(const QString& relativePath) { return QUrl(QStringLiteral("qrc:/Kelmar/UI/") + relativePath); }

QUrl mainWindowUrl() { return moduleFileUrl(QStringLiteral("MainWindow.qml")); }

void configureEngine(QQmlEngine& engine) {
  // The module is built with resource prefix "/", so its qmldir is qrc:/Kelmar/UI/qmldir.
  engine.addImportPath(QStringLiteral("qrc:/"));
  applyInterfaceFamilies();
}

bool prefersSoftwareRenderer(const std::filesystem::path& devices,
                             const std::function<std::optional<std::string>(const char*)>& environment) {
  // An empty value counts as no choice, so an empty QSG_RHI_BACKEND still leads to the device
  // check.
  for (const char* chosen : {"QT_QUICK_BACKEND", "QSG_RHI_BACKEND"}) {
    if (const auto value = environment(chosen); value && !value->empty()) return false;
  }
  std::error_code error;
  // A missing or unreadable folder sets the error, which ends the loop, and the answer is true. An
  // entry "renderD128" gives false, while "card0" alone does not.
  for (std::filesystem::directory_iterator entry(devices, error), end; !error && entry != end; entry.increment(error)) {
    if (entry->path().filename().string().rfind("renderD", 0) == 0) return false;
  }
  return true;
}

void chooseRenderer() {
  const auto environment = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
  if (prefersSoftwareRenderer("/dev/dri", environment)) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

void chooseScriptCompileThreshold() {
  // Here being set is enough, even to an empty string.
  if (!qEnvironmentVariableIsSet("QV4_JIT_CALL_THRESHOLD"))
    qputenv("QV4_JIT_CALL_THRESHOLD", QByteArray::number(kScriptCompileCalls));
}

std::jthread loadFontConfigurationEarly() {
  return std::jthread([] { FcInit(); });
}

}  // namespace kelmar::ui
