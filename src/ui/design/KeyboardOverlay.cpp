#include "ui/design/KeyboardOverlay.h"

#include <QHash>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kelmar::ui {

// One per window that has items asking: the overlays open in it, oldest first, and the
// items that follow whether they are covered. Lives as long as its window.
class KeyboardOverlayStack : public QObject {
 public:
  static KeyboardOverlayStack* of(QQuickWindow* window) {
    auto& stacks = all();
    if (auto found = stacks.find(window); found != stacks.end()) return found.value();
    auto* stack = new KeyboardOverlayStack(window);
    stacks.insert(window, stack);
    return stack;
  }

  ~KeyboardOverlayStack() override { all().remove(window_); }

  void join(KeyboardOverlay* member) {
    if (std::find(members_.begin(), members_.end(), member) == members_.end()) members_.push_back(member);
  }
  void leave(KeyboardOverlay* member) {
    members_.erase(std::remove(members_.begin(), members_.end(), member), members_.end());
    close(member);
  }

  void open(KeyboardOverlay* overlay) {
    if (std::any_of(open_.begin(), open_.end(), [&](const Entry& e) { return e.overlay == overlay; })) return;
    QQuickItem* focused = window_->activeFocusItem();
    open_.push_back({overlay, overlay->item(), focused, nullptr, focused ? identityOf(focused) : QString(),
                     focused ? sceneBox(focused) : QRectF()});
    refresh();
    // The keyboard goes to the overlay unless it is drawn behind the one that holds it;
    // then, once every overlay is gone, it goes back where that one's came from.
    if (overlay->item() && overlay->item() == front_) {
      overlay->item()->forceActiveFocus(Qt::OtherFocusReason);
    } else if (focused != nullptr) {
      for (const Entry& entry : open_)
        if (entry.overlay != overlay && entry.overlay->item() && contains(entry.overlay->item(), focused)) {
          open_.back().focusBefore = entry.focusBefore;
          open_.back().identityBefore = entry.identityBefore;
          open_.back().boxBefore = entry.boxBefore;
        }
    }
  }
  void close(KeyboardOverlay* overlay) {
    auto found = std::find_if(open_.begin(), open_.end(), [&](const Entry& e) { return e.overlay == overlay; });
    if (found == open_.end()) return;
    // Compared by address only: the item may be in the middle of its destruction.
    const bool wasTop = found->item == front_;
    QPointer<QQuickItem> returnTo = found->focusBefore;
    const QString identityBefore = found->identityBefore;
    const QRectF boxBefore = found->boxBefore;
    open_.erase(found);
    refresh();
    if (!wasTop) return;
    // Later, not now: the overlay may be in the middle of its destruction, and the focus
    // it held moves on once it is gone.
    QTimer::singleShot(0, this, [this, returnTo, identityBefore, boxBefore]() mutable {
      // A view may have made that control anew while the overlay showed (a list whose
      // rows changed): the one of its name in its place stands for it.
      if (!returnTo && !identityBefore.isEmpty()) returnTo = madeAnewInPlace(window_->contentItem(), identityBefore, boxBefore);
      // An overlay still open takes the keyboard back unless the control it came from
      // lies inside it.
      if (QQuickItem* top = topmost(); top != nullptr && !(returnTo && contains(top, returnTo))) {
        focusInto(top);
        return;
      }
      QQuickItem* focused = window_->activeFocusItem();
      if (returnTo && returnTo->window() == window_ && returnTo->isVisible() && returnTo->isEnabled() &&
          (focused == nullptr || focused == window_->contentItem() || !insideOpenOverlay(focused)))
        returnTo->forceActiveFocus(Qt::OtherFocusReason);
    });
  }

  // The overlay that holds the keyboard: the open one drawn in front of the others.
  QQuickItem* topmost() const {
    QQuickItem* top = nullptr;
    for (const Entry& entry : open_) {
      QQuickItem* item = entry.overlay->item();
      if (item != nullptr && (top == nullptr || drawnInFront(item, top))) top = item;
    }
    return top;
  }

  // Covered: an overlay is open and the item is not in the one that holds the keyboard.
  bool coversItem(const QQuickItem* item) const {
    const QQuickItem* top = topmost();
    return top != nullptr && !contains(top, item);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_ || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride))
      return false;
    QQuickItem* top = topmost();
    if (top == nullptr) return false;
    // A key pressed while the focus lies outside the overlay in front (on the window, on
    // the page, in an overlay drawn behind) is the front overlay's: the focus goes there
    // before the window hands the key on.
    if (QQuickItem* focused = window_->activeFocusItem(); focused == nullptr || !contains(top, focused)) focusInto(top);
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const bool backward =
        key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
    if (!backward && key->key() != Qt::Key_Tab) return false;
    // The next control in the window's tab order that lies inside the overlay; the
    // window's order wraps around, so the walk ends where it began.
    QQuickItem* from = window_->activeFocusItem();
    if (from == nullptr || !contains(top, from)) from = top;
    QQuickItem* next = from;
    for (int step = 0; step < 10000; ++step) {
      next = next->nextItemInFocusChain(!backward);
      if (next == nullptr || next == from) break;
      if (next != top && contains(top, next) && next->activeFocusOnTab()) {
        next->forceActiveFocus(Qt::TabFocusReason);
        return true;
      }
    }
    return true;
  }

 private:
  struct Entry {
    KeyboardOverlay* overlay;
    // The overlay's item, to recognise it while it is destroyed.
    const QQuickItem* item;
    QPointer<QQuickItem> focusBefore;
    // The control inside the overlay that last had the focus.
    QPointer<QQuickItem> focusInside;
    // The identity and the place of the control that had the focus before.
    QString identityBefore;
    QRectF boxBefore;
  };

  static QRectF sceneBox(const QQuickItem* item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  }
  // The name the control's attached Accessible object gives it (its child), or "".
  static QString nameOf(const QQuickItem* item) {
    for (const QObject* child : item->children())
      if (child->inherits("QQuickAccessibleAttached")) return child->property("name").toString();
    return {};
  }
  // The control's own name: its object name where it has one, else its accessible name
  // (a row's button may change its words with its state, "Preparing report").
  static QString identityOf(const QQuickItem* item) {
    return item->objectName().isEmpty() ? nameOf(item) : QStringLiteral("#") + item->objectName();
  }
  // A control Tab reaches under `root` of that identity, lying where `box` was: each holds
  // the other's centre, as a row laid out again may move or widen it a little.
  static QQuickItem* madeAnewInPlace(QQuickItem* root, const QString& identity, const QRectF& box) {
    if (root == nullptr || !root->isVisible()) return nullptr;
    if (root->activeFocusOnTab() && root->isEnabled() && identityOf(root) == identity) {
      const QRectF at = sceneBox(root);
      if (at.adjusted(-1, -1, 1, 1).contains(box.center()) && box.adjusted(-1, -1, 1, 1).contains(at.center())) return root;
    }
    for (QQuickItem* child : root->childItems())
      if (QQuickItem* found = madeAnewInPlace(child, identity, box)) return found;
    return nullptr;
  }

  explicit KeyboardOverlayStack(QQuickWindow* window) : QObject(window), window_(window) {
    window->installEventFilter(this);
    // Which overlay holds the keyboard follows the focus.
    connect(window, &QQuickWindow::activeFocusItemChanged, this, [this] {
      if (open_.empty()) return;
      remember();
      refresh();
      // An overlay drawn behind the front one may take the focus as it arrives; it goes
      // to the front one, once the change in hand is done.
      if (const QQuickItem* focused = window_->activeFocusItem(); focused != nullptr && insideCoveredOverlay(focused))
        QTimer::singleShot(0, this, [this] {
          QQuickItem* top = topmost();
          const QQuickItem* now = window_->activeFocusItem();
          if (top != nullptr && now != nullptr && insideCoveredOverlay(now)) focusInto(top);
        });
    });
  }

  static QHash<QQuickWindow*, KeyboardOverlayStack*>& all() {
    static QHash<QQuickWindow*, KeyboardOverlayStack*> stacks;
    return stacks;
  }

  static bool contains(const QQuickItem* ancestor, const QQuickItem* item) {
    for (; item != nullptr; item = item->parentItem())
      if (item == ancestor) return true;
    return false;
  }

  // Whether `a` is drawn after, so in front of, `b`: an item is drawn after its ancestors,
  // siblings in the order of their z, then of their place among their parent's children.
  static bool drawnInFront(const QQuickItem* a, const QQuickItem* b) {
    std::vector<const QQuickItem*> pathA, pathB;
    for (const QQuickItem* up = a; up != nullptr; up = up->parentItem()) pathA.insert(pathA.begin(), up);
    for (const QQuickItem* up = b; up != nullptr; up = up->parentItem()) pathB.insert(pathB.begin(), up);
    std::size_t i = 0;
    while (i < pathA.size() && i < pathB.size() && pathA[i] == pathB[i]) ++i;
    if (i == pathB.size()) return i < pathA.size();  // b holds a, or they are one
    if (i == pathA.size()) return false;             // a holds b
    const QQuickItem* sideA = pathA[i];
    const QQuickItem* sideB = pathB[i];
    if (sideA->z() != sideB->z()) return sideA->z() > sideB->z();
    if (i == 0) return false;  // in no common tree
    const QList<QQuickItem*> siblings = pathA[i - 1]->childItems();
    return siblings.indexOf(const_cast<QQuickItem*>(sideA)) > siblings.indexOf(const_cast<QQuickItem*>(sideB));
  }

  // Into the overlay: to the control in it that last had the focus, else to its root.
  void focusInto(QQuickItem* overlayItem) {
    for (const Entry& entry : open_)
      if (entry.overlay->item() == overlayItem) {
        QQuickItem* inside = entry.focusInside;
        if (inside && contains(overlayItem, inside) && inside->isVisible() && inside->isEnabled())
          inside->forceActiveFocus(Qt::OtherFocusReason);
        else
          overlayItem->forceActiveFocus(Qt::OtherFocusReason);
        return;
      }
  }

  void remember() {
    QQuickItem* focused = window_->activeFocusItem();
    if (focused == nullptr) return;
    for (Entry& entry : open_)
      if (QQuickItem* item = entry.overlay->item(); item != nullptr && item != focused && contains(item, focused))
        entry.focusInside = focused;
  }

  bool insideCoveredOverlay(const QQuickItem* item) const {
    const QQuickItem* top = topmost();
    return top != nullptr && !contains(top, item) && insideOpenOverlay(item);
  }

  bool insideOpenOverlay(const QQuickItem* item) const {
    return std::any_of(open_.begin(), open_.end(),
                       [&](const Entry& e) { return e.overlay->item() && contains(e.overlay->item(), item); });
  }

  void refresh() {
    front_ = topmost();
    // A copy: a member's change handler may open or close another overlay.
    const auto members = members_;
    for (auto* member : members) member->refreshCovered();
  }

  QQuickWindow* window_;
  std::vector<KeyboardOverlay*> members_;
  std::vector<Entry> open_;
  // The overlay in front when the overlays or the focus last changed.
  const QQuickItem* front_ = nullptr;
};

KeyboardOverlay::KeyboardOverlay(QObject* attachee) : QObject(attachee), item_(qobject_cast<QQuickItem*>(attachee)) {
  if (item_ == nullptr) return;
  connect(item_, &QQuickItem::windowChanged, this, &KeyboardOverlay::bindWindow);
  // Once the item is going, its attached object no longer reads it: it is no longer an
  // item then (its parent and place are gone).
  connect(item_, &QObject::destroyed, this, [this] {
    item_ = nullptr;
    if (stack_) stack_->leave(this);
    stack_ = nullptr;
  });
  bindWindow();
}

KeyboardOverlay::~KeyboardOverlay() {
  if (stack_) stack_->leave(this);
}

KeyboardOverlay* KeyboardOverlay::qmlAttachedProperties(QObject* object) { return new KeyboardOverlay(object); }

void KeyboardOverlay::setOpen(bool open) {
  if (open_ == open) return;
  open_ = open;
  if (item_ != nullptr) {
    if (open_)
      item_->installEventFilter(this);
    else
      item_->removeEventFilter(this);
  }
  if (stack_) {
    if (open_)
      stack_->open(this);
    else
      stack_->close(this);
  }
  emit openChanged();
}

void KeyboardOverlay::bindWindow() {
  QQuickWindow* window = item_ ? item_->window() : nullptr;
  if (stack_ && stack_->parent() == window) return;
  if (stack_) stack_->leave(this);
  stack_ = window ? KeyboardOverlayStack::of(window) : nullptr;
  if (stack_) {
    stack_->join(this);
    if (open_) stack_->open(this);
  }
  refreshCovered();
}

void KeyboardOverlay::refreshCovered() {
  const bool covered = stack_ && item_ && stack_->coversItem(item_);
  if (covered == covered_) return;
  covered_ = covered;
  emit coveredChanged();
}

bool KeyboardOverlay::eventFilter(QObject* watched, QEvent* event) {
  // The shortcut check of a key pressed inside the overlay: Return, Enter and Escape are
  // the overlay's own, so the window's shortcuts for them stay out of it.
  if (watched == item_ && event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Escape)) {
      event->accept();
      return true;
    }
  }
  return false;
}

}  // namespace kelmar::ui
