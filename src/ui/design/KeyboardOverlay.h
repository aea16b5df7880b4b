#pragma once
// The keyboard belongs to the topmost overlay of a window (a sheet, dialog or alert drawn
// inside it): of those open, the one drawn in front, whichever came last. An overlay's
// root says `KeyboardOverlay.open: true` while it is up; then
//  - its window knows it: every item's `KeyboardOverlay.covered` is true unless the item
//    lies inside the topmost overlay, so page-level shortcuts give way while it shows;
//  - it takes Return, Enter and Escape before the window's shortcuts (they reach the
//    overlay's own key handlers, from whichever of its controls has focus);
//  - Tab and Shift+Tab stay among its controls;
//  - a key pressed while the focus lies elsewhere (the page, an overlay behind) moves the
//    focus into it first; one opened behind it takes no focus;
//  - when it closes, focus goes back to the item that had it when it opened.
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQuickItem;
class QQuickWindow;

namespace kelmar::ui {

class KeyboardOverlayStack;

class KeyboardOverlay : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool open READ open WRITE setOpen NOTIFY openChanged)
  Q_PROPERTY(bool covered READ covered NOTIFY coveredChanged)
  QML_ELEMENT
  QML_UNCREATABLE("KeyboardOverlay is an attached property")
  QML_ATTACHED(KeyboardOverlay)

 public:
  explicit KeyboardOverlay(QObject* attachee);
  ~KeyboardOverlay() override;
  static KeyboardOverlay* qmlAttachedProperties(QObject* object);

  bool open() const { return open_; }
  void setOpen(bool open);
  bool covered() const { return covered_; }
  QQuickItem* item() const { return item_; }

 signals:
  void openChanged();
  void coveredChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class KeyboardOverlayStack;
  void bindWindow();
  void refreshCovered();

  QQuickItem* item_ = nullptr;
  QPointer<KeyboardOverlayStack> stack_;
  bool open_ = false;
  bool covered_ = false;
};

}  // namespace kelmar::ui
