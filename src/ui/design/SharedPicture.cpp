#include "ui/design/SharedPicture.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include <QHash>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGNode>
#include <QSGTexture>

namespace kelmar::ui {
namespace SharedPicture {
namespace {

struct Store {
  std::mutex mutex;
  std::unordered_map<QString, std::weak_ptr<const QImage>> pictures;
};

Store& store() {
  static Store* shared = new Store;  // outlives items torn down at exit
  return *shared;
}

}  // namespace

Picture obtain(const QString& key, const std::function<QImage()>& paint) {
  Store& shared = store();
  {
    std::lock_guard lock(shared.mutex);
    if (const auto found = shared.pictures.find(key); found != shared.pictures.end()) {
      if (Picture held = found->second.lock()) return held;
    }
  }
  auto painted = std::make_shared<const QImage>(paint());
  std::lock_guard lock(shared.mutex);
  // Another thread may have painted the same meanwhile: keep one.
  std::weak_ptr<const QImage>& slot = shared.pictures[key];
  if (Picture held = slot.lock()) return held;
  slot = painted;
  std::erase_if(shared.pictures, [](const auto& entry) { return entry.second.expired(); });
  return painted;
}

int heldCount() {
  Store& shared = store();
  std::lock_guard lock(shared.mutex);
  return int(std::count_if(shared.pictures.begin(), shared.pictures.end(),
                           [](const auto& entry) { return !entry.second.expired(); }));
}

}  // namespace SharedPicture

namespace {

// The image node with the texture it shows: a texture belongs to one window's scene
// graph, so each item has its own, made from the shared picture.
class PictureNode final : public QSGNode {
 public:
  explicit PictureNode(QSGImageNode* image) : image_(image) {
    image_->setOwnsTexture(false);
    appendChildNode(image_);
  }
  ~PictureNode() override {
    removeChildNode(image_);
    delete image_;
  }
  QSGImageNode* image() const { return image_; }
  void show(std::unique_ptr<QSGTexture> texture) {
    image_->setTexture(texture.get());
    texture_ = std::move(texture);
  }
  bool hasTexture() const { return texture_ != nullptr; }

 private:
  QSGImageNode* image_;
  std::unique_ptr<QSGTexture> texture_;
};

}  // namespace

SharedPictureItem::SharedPictureItem(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

SharedPictureItem::~SharedPictureItem() = default;

void SharedPictureItem::repaint() {
  stale_ = true;
  update();
}

void SharedPictureItem::geometryChange(const QRectF& next, const QRectF& previous) {
  QQuickItem::geometryChange(next, previous);
  if (next.size() != previous.size()) repaint();
}

void SharedPictureItem::releaseResources() {
  // The scene graph is going (the window closed or lost its graphics): the next frame
  // makes the node again from the picture.
  stale_ = true;
}

QSGNode* SharedPictureItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  auto* node = static_cast<PictureNode*>(old);
  const QRectF area = boundingRect();
  if (area.isEmpty() || !window()) {
    delete node;
    picture_.reset();
    return nullptr;
  }
  if (stale_ || !picture_ || !node || !node->hasTexture()) {
    const QSize pixels(std::max(1, int(std::ceil(area.width()))), std::max(1, int(std::ceil(area.height()))));
    const QString key = QStringLiteral("%1 %2x%3 %4")
                            .arg(QString::fromLatin1(metaObject()->className()))
                            .arg(pixels.width())
                            .arg(pixels.height())
                            .arg(pictureKey());
    SharedPicture::Picture picture = SharedPicture::obtain(key, [this, pixels] { return paintPicture(pixels); });
    if (!node) node = new PictureNode(window()->createImageNode());
    if (picture != picture_ || !node->hasTexture()) {
      node->show(std::unique_ptr<QSGTexture>(window()->createTextureFromImage(*picture)));
    }
    picture_ = std::move(picture);
    stale_ = false;
  }
  node->image()->setFiltering(QSGTexture::Linear);
  node->image()->setRect(area);
  // The picture covers whole pixels: the part the item's bounds take.
  node->image()->setSourceRect(QRectF(0, 0, area.width(), area.height()));
  return node;
}

}  // namespace kelmar::ui
