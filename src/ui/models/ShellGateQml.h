#pragma once
// The gate screens' rules (ShellGatePresentation) as the KelmarShell QML singleton.
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace kelmar::ui {

class KelmarShellQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(KelmarShell)
  QML_SINGLETON

 public:
  explicit KelmarShellQml(QObject* parent = nullptr) : QObject(parent) {}

  Q_INVOKABLE QString gateLayer(const QString& launchGate, const QString& forcedUpdatePhase) const;
  // {title, subtitle, status}; empty texts are absent.
  Q_INVOKABLE QVariantMap gateTexts(const QString& stage) const;
  // `incomingVersion` is a text, or undefined/null/"" when unknown.
  Q_INVOKABLE bool showsVersionPair(const QString& stage, const QVariant& incomingVersion) const;
  Q_INVOKABLE qreal wordPassLitOpacity(int index, qreal time, bool reduceMotion) const;
  // Seconds since 2001-01-01 00:00:00 UTC, the word pass's clock.
  Q_INVOKABLE qreal referenceTime() const;
  // `progress` is a number or undefined/null. {fill, fraction}.
  Q_INVOKABLE QVariantMap bootstrapProgressFill(const QString& phase, const QVariant& progress) const;
  Q_INVOKABLE bool bootstrapIsDone(const QString& phase) const;
  Q_INVOKABLE QString platformLabel() const;
  // The running build's version, as the status line shows it.
  Q_INVOKABLE QString currentVersion() const;
};

}  // namespace kelmar::ui
