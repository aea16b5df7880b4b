#pragma once
// The Library components' rules for QML, as the LibraryComponents singleton.
#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace kelmar::ui {

class LibraryComponentsQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(LibraryComponents)
  QML_SINGLETON

 public:
  explicit LibraryComponentsQml(QObject* parent = nullptr) : QObject(parent) {}

  // {kind: "pill" | "text" | "nothing", title, foreground, background, border}; the
  // colours are palette member names. `state` is "logsReady", "uploaded" or "none".
  Q_INVOKABLE QVariantMap reportBadge(const QString& state, bool compact) const;
  // {fontSize, semibold, sidePadding, height, borderWidth} of "regular" or "large".
  Q_INVOKABLE QVariantMap pillMetrics(const QString& prominence) const;
  // {title (translated), ink, soft, border} of a CompatibilityStatus by its order.
  Q_INVOKABLE QVariantMap statusPill(int status) const;
  Q_INVOKABLE qreal artworkPixelBudget(qreal width, qreal height) const;
  Q_INVOKABLE qreal artworkImagePadding(const QString& path, qreal width, qreal height) const;
  Q_INVOKABLE qreal gameColumnWidth(qreal listWidth) const;
  // A palette member in the given appearance, for windows that draw in their own.
  Q_INVOKABLE QColor paletteColor(const QString& member, bool dark) const;
  // A count as plain decimal digits, no grouping ("%lld").
  Q_INVOKABLE QString countText(qint64 count) const { return QString::number(count); }
};

}  // namespace kelmar::ui
