#pragma once
// Full-window decorations (the backdrop's ground and grid, the large glows) are slow
// to paint at 16 bits a channel and dithered, and screens that follow one another show
// the same ones at the same size. A picture painted once is shared by every item that
// asks for it under the same key while any of them still holds it; the last one to let
// go frees it, so nothing stays in memory behind the screens that showed it. The pixels
// of a large one go once the scene's nodes that drew it have gone too, freed on a worker:
// the frame that replaces one screen by another is not held up by the unmapping.
// An item asks for its picture as soon as it is complete, sized and visible, and a
// worker paints it while the rest of the scene is made; the frame that first draws the
// item takes it then, painting it itself if no worker has begun. A size that changes
// after that takes the picture another item holds for it, or else is asked for at the
// next frame's polish, once layouts have settled it.
#include <functional>
#include <memory>

#include <QImage>
#include <QQuickItem>
#include <QString>

class QSGNode;

namespace kelmar::ui {

namespace SharedPicture {

using Picture = std::shared_ptr<const QImage>;
// Paints one picture from what it holds: it may run on any thread.
using Paint = std::function<QImage()>;

struct Slot;

// A picture asked for: painted by a worker, or by the first to take it.
class Pending {
 public:
  Pending() = default;
  bool isNull() const { return slot_ == nullptr; }
  // The picture: painted here when nobody has begun painting it, else waited for.
  Picture take() const;

 private:
  friend Pending prepare(const QString& key, Paint paint);
  friend Pending held(const QString& key);
  friend Picture obtain(const QString& key, const Paint& paint);
  explicit Pending(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<Slot> slot_;
};

// The picture held under `key` (painted or on its way), or a new one that a worker
// thread paints from `paint`. Safe from any thread.
Pending prepare(const QString& key, Paint paint);

// The picture held under `key` (painted or on its way), or a null one: nothing is
// asked for. Safe from any thread.
Pending held(const QString& key);

// The picture held under `key`, or a new one from `paint` (called without any lock
// held, on the calling thread). Safe from any thread: each window renders on its own.
Picture obtain(const QString& key, const Paint& paint);

// How many pictures are held right now, painted or on their way (for tests).
int heldCount();
// How many pictures were painted since the process started (for tests).
int paintCount();
// How many pictures were asked for that nothing held yet, since the process started:
// each one a worker paints unless every item lets go of it first (for tests).
int askedCount();
// How many large pictures' pixels a worker thread freed since the process started, once
// every picture, item and scene node holding them had let go (for tests).
int freedOnWorkerCount();

}  // namespace SharedPicture

// An item that shows one picture stretched over its bounds, obtained through
// SharedPicture: its kind, its size in whole pixels and `pictureKey()` make the key. A
// null picture shows nothing.
// The picture is asked for again after `repaint()`, and after a change of size at the
// next polish.
class SharedPictureItem : public QQuickItem {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  explicit SharedPictureItem(QQuickItem* parent = nullptr);
  ~SharedPictureItem() override;

  // The picture shown, or null before the first frame (for tests).
  SharedPicture::Picture picture() const { return picture_; }
  // Whether a picture asked for is still held for the next frame (for tests).
  bool hasPendingPicture() const { return !pending_.isNull(); }

 protected:
  // Everything the picture depends on besides the kind and the size.
  virtual QString pictureKey() const = 0;
  // What paints the picture at `pixels` (at least one pixel each way), from copies of
  // the item's state: it runs on a worker thread.
  virtual SharedPicture::Paint picturePainter(const QSize& pixels) const = 0;
  // The picture is out of date.
  void repaint();
  // A frame has taken `picture` (null for an empty one) to draw.
  virtual void pictureDrawn(const SharedPicture::Picture& picture) { (void)picture; }

  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
  void geometryChange(const QRectF& next, const QRectF& previous) override;
  void updatePolish() override;
  void componentComplete() override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  void releaseResources() override;

 private:
  // The picture's size and key for the item's bounds now; false when it has none.
  bool currentKey(QSize* pixels, QString* key) const;
  // Asks for the picture of the item's current state, when it is to be drawn.
  void prepare();

  SharedPicture::Picture picture_;
  SharedPicture::Pending pending_;
  QString pendingKey_;
  bool stale_ = true;
};

}  // namespace kelmar::ui
