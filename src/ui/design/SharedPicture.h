#pragma once
// Full-window decorations (the backdrop's ground and grid, the large glows) are slow
// to paint at 16 bits a channel and dithered, and screens that follow one another show
// the same ones at the same size. A picture painted once is shared by every item that
// asks for it under the same key while any of them still holds it; the last one to let
// go frees it, so nothing stays in memory behind the screens that showed it.
#include <functional>
#include <memory>

#include <QImage>
#include <QQuickItem>
#include <QString>

class QSGNode;

namespace kelmar::ui {

namespace SharedPicture {

using Picture = std::shared_ptr<const QImage>;

// The picture held under `key`, or a new one from `paint` (called without any lock
// held, on the calling thread). Safe from any thread: each window renders on its own.
Picture obtain(const QString& key, const std::function<QImage()>& paint);

// How many pictures are held right now (for tests).
int heldCount();

}  // namespace SharedPicture

// An item that shows one picture stretched over its bounds, obtained through
// SharedPicture: its kind, its size in whole pixels and `pictureKey()` make the key.
// The picture is asked for again after `repaint()` or a change of size.
class SharedPictureItem : public QQuickItem {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  explicit SharedPictureItem(QQuickItem* parent = nullptr);
  ~SharedPictureItem() override;

  // The picture shown, or null before the first frame (for tests).
  SharedPicture::Picture picture() const { return picture_; }

 protected:
  // Everything the picture depends on besides the kind and the size.
  virtual QString pictureKey() const = 0;
  // Paints the picture at `pixels` (at least one pixel each way).
  virtual QImage paintPicture(const QSize& pixels) const = 0;
  // The picture is out of date.
  void repaint();

  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
  void geometryChange(const QRectF& next, const QRectF& previous) override;
  void releaseResources() override;

 private:
  SharedPicture::Picture picture_;
  bool stale_ = true;
};

}  // namespace kelmar::ui
