/*
 * Lets QML call the ShellGatePresentation rules by converting strings, variants and structs at the
 * border; the decisions stay in those rules. Only the clock and the version text are read here. No
 * call changes the object, so the calls need no order.
 */
#include "ui/models/ShellGateQml.h"

#include <chrono>
#include <optional>

#include "base/AppVersionFormatter.h"
#include "platform/Bundle.h"
#include "ui/models/ShellGatePresentation.h"

namespace kelmar::ui {
namespace {

// Undefined, null and unconvertible values become no number, which the progress rule shows as
// indeterminate instead of as a fraction of 0. A text that reads as a number, such as "0.5", is
// accepted.
std::optional<double> number(const QVariant& value) {
  bool ok = false;
  const double n = value.toDouble(&ok);
  if (!value.isValid() || value.isNull() || !ok) return std::nullopt;
  return n;
}

}  // namespace

QString KelmarShellQml::gateLayer(const QString& launchGate, const QString& forcedUpdatePhase) const {
  return QString::fromStdString(ShellGatePresentation::gateLayer(launchGate.toStdString(), forcedUpdatePhase.toStdString()));
}

QVariantMap KelmarShellQml::gateTexts(const QString& stage) const {
  const auto texts = ShellGatePresentation::gateTexts(stage.toStdString());
  // The three keys are in the map in every stage; a text that is not shown is an empty string.
  return {{QStringLiteral("title"), QString::fromStdString(texts.title)},
          {QStringLiteral("subtitle"), QString::fromStdString(texts.subtitle)},
          {QStringLiteral("status"), QString::fromStdString(texts.status)}};
}

bool KelmarShellQml::showsVersionPair(const QString& stage, const QVariant& incomingVersion) const {
  std::optional<std::string> version;
  // An empty text must become no version here, because the rule only asks whether the optional
  // holds a value and would count "" as known.
  if (incomingVersion.isValid() && !incomingVersion.isNull() && !incomingVersion.toString().isEmpty())
    version = incomingVersion.toString().toStdString();
  return ShellGatePresentation::showsVersionPair(stage.toStdString(), version);
}

qreal KelmarShellQml::wordPassLitOpacity(int index, qreal time, bool reduceMotion) const {
  return ShellGatePresentation::wordPassLitOpacity(index, time, reduceMotion);
}

qreal KelmarShellQml::referenceTime() const {
  // 978307200 s from the Unix epoch to 2001-01-01.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // The system clock counts from the Unix epoch, so 978307260 s gives 60. The fraction of a second
  // is kept, which the pulse needs to move smoothly.
  return std::chrono::duration<double>(now).count() - 978307200.0;
}

QVariantMap KelmarShellQml::bootstrapProgressFill(const QString& phase, const QVariant& progress) const {
  const auto fill = ShellGatePresentation::bootstrapProgressFill(phase.toStdString(), number(progress));
  return {{QStringLiteral("fill"), QString::fromStdString(fill.fill)}, {QStringLiteral("fraction"), fill.fraction}};
}

bool KelmarShellQml::bootstrapIsDone(const QString& phase) const {
  return ShellGatePresentation::bootstrapIsDone(phase.toStdString());
}

QString KelmarShellQml::platformLabel() const { return QString::fromStdString(ShellGatePresentation::platformLabel()); }

QString KelmarShellQml::currentVersion() const {
  return QString::fromStdString(AppVersionFormatter::fullBundleVersion(platform::Bundle::main().info()));
}

}  // namespace kelmar::ui
