#pragma once
// The sign-in panels' rules as QML sees them (the KelmarSignIn singleton), and the
// focus-dismissal filter the screen lays behind everything.
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQuickWindow;

namespace kelmar::ui {

class KelmarSignInQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(KelmarSignIn)
  QML_SINGLETON

 public:
  explicit KelmarSignInQml(QObject* parent = nullptr) : QObject(parent) {}

  // {sideBySide, height, frames: [{x, y, width}]} for children of these ideal widths
  // and (current) heights in a row `width` wide.
  Q_INVOKABLE QVariantMap equalWidthRow(qreal spacing, qreal width, const QVariantList& idealWidths,
                                        const QVariantList& heights) const;
  // The legal sentence `key`, looked up, as rich text with its links resolved against
  // the configured legal site and drawn in `linkColor`.
  Q_INVOKABLE QString legalText(const QString& key, const QColor& linkColor) const;
  // The same sentence as plain words, its link markup removed: its accessible name.
  Q_INVOKABLE QString legalName(const QString& key) const;
  // `text` as rich text with the first occurrence of each needle styled:
  // [{needle, color, bold, mono}].
  Q_INVOKABLE QString highlighted(const QString& text, const QVariantList& highlights) const;
  // L10n.format with %@ texts and %d numbers.
  Q_INVOKABLE QString format(const QString& key, const QVariantList& arguments) const;
  // The sender of account mails.
  Q_INVOKABLE QString authEmailFrom() const;
  // Opens a page of the legal site in the browser; other addresses are refused.
  Q_INVOKABLE bool openLegalPage(const QString& url) const;
};

// Ends text editing when the left button goes down in the window outside every
// credential field (an item whose `authCredentialField` property is true, or inside
// one) while a text input has focus. The click always goes on to its target.
class AuthFocusDismissal : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit AuthFocusDismissal(QQuickItem* parent = nullptr);
  ~AuthFocusDismissal() override;

 protected:
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watch(QQuickWindow* window);
  QPointer<QQuickWindow> window_;
};

}  // namespace kelmar::ui
