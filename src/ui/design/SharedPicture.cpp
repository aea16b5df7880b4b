#include "ui/design/SharedPicture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <QHash>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGNode>
#include <QSGTexture>
#include <QThreadPool>

namespace kelmar::ui {
namespace SharedPicture {
namespace {
std::atomic<int> paintsSoFar{0};
std::atomic<int> askedSoFar{0};
std::atomic<int> freedOnWorkerSoFar{0};
}  // namespace

// One picture under its key: waiting for a painter, being painted, or ready.
struct Slot {
  explicit Slot(Paint what) : paint(std::move(what)) {}

  // Paints the picture unless someone has begun to already.
  void run() {
    Paint painter;
    {
      std::lock_guard lock(mutex);
      if (state != State::waiting) return;
      state = State::painting;
      painter = std::move(paint);
    }
    QImage painted = painter();
    ++paintsSoFar;
    {
      std::lock_guard lock(mutex);
      image = std::move(painted);
      state = State::ready;
    }
    ready.notify_all();
  }

  const QImage& await() {
    run();
    std::unique_lock lock(mutex);
    ready.wait(lock, [this] { return state == State::ready; });
    return image;
  }

  enum class State { waiting, painting, ready };
  std::mutex mutex;
  std::condition_variable ready;
  State state = State::waiting;
  Paint paint;
  QImage image;
};

namespace {

struct Store {
  std::mutex mutex;
  std::unordered_map<QString, std::weak_ptr<Slot>> pictures;
};

Store& store() {
  static Store* shared = new Store;  // outlives items torn down at exit
  return *shared;
}

// The slot held under `key`, or `fresh` made the one; whether `fresh` was taken.
std::pair<std::shared_ptr<Slot>, bool> slotFor(const QString& key, const std::function<std::shared_ptr<Slot>()>& fresh) {
  Store& shared = store();
  std::lock_guard lock(shared.mutex);
  std::weak_ptr<Slot>& held = shared.pictures[key];
  if (std::shared_ptr<Slot> slot = held.lock()) return {slot, false};
  std::shared_ptr<Slot> slot = fresh();
  ++askedSoFar;
  held = slot;
  std::erase_if(shared.pictures, [](const auto& entry) { return entry.second.expired(); });
  return {slot, true};
}

}  // namespace

Picture Pending::take() const {
  if (!slot_) return nullptr;
  const QImage& image = slot_->await();
  // The picture keeps its slot: the last holder of either frees both.
  return Picture(slot_, &image);
}

Pending prepare(const QString& key, Paint paint) {
  auto [slot, made] = slotFor(key, [&paint] { return std::make_shared<Slot>(std::move(paint)); });
  if (made) {
    // Nothing is painted for a picture every item has let go of before a worker came.
    QThreadPool::globalInstance()->start([weak = std::weak_ptr<Slot>(slot)] {
      if (std::shared_ptr<Slot> held = weak.lock()) held->run();
    });
  }
  return Pending(std::move(slot));
}

Pending held(const QString& key) {
  Store& shared = store();
  std::lock_guard lock(shared.mutex);
  const auto found = shared.pictures.find(key);
  return found == shared.pictures.end() ? Pending() : Pending(found->second.lock());
}

Picture obtain(const QString& key, const Paint& paint) {
  return Pending(slotFor(key, [&paint] { return std::make_shared<Slot>(paint); }).first).take();
}

int heldCount() {
  Store& shared = store();
  std::lock_guard lock(shared.mutex);
  return int(std::count_if(shared.pictures.begin(), shared.pictures.end(),
                           [](const auto& entry) { return !entry.second.expired(); }));
}

int paintCount() { return paintsSoFar.load(); }

int askedCount() { return askedSoFar.load(); }

int freedOnWorkerCount() { return freedOnWorkerSoFar.load(); }

}  // namespace SharedPicture

namespace {

// Pictures from this many bytes are unmapped from the process when freed, which stalls
// the freeing thread for about a millisecond each on some machines.
constexpr qsizetype kFreedOnWorkerBytes = 256 * 1024;

// Drops `pixels`, on a worker when this is the last reference to a large picture: the
// node that lets go of it goes in the middle of a frame, the one that replaces a screen.
void letGo(QImage pixels) {
  if (pixels.isNull() || !pixels.isDetached() || pixels.sizeInBytes() < kFreedOnWorkerBytes) return;
  QThreadPool::globalInstance()->start([pixels = std::move(pixels)]() mutable {
    const bool last = pixels.isDetached();
    pixels = QImage();
    if (last) ++SharedPicture::freedOnWorkerSoFar;
  });
}

// The image node with the texture it shows: a texture belongs to one window's scene
// graph, so each item has its own, made from the shared picture. The node holds the
// picture's pixels too (a software texture shares them), so that whichever of the
// picture and the node goes last, the pixels are freed off the frame.
class PictureNode final : public QSGNode {
 public:
  explicit PictureNode(QSGImageNode* image) : image_(image) {
    image_->setOwnsTexture(false);
    appendChildNode(image_);
  }
  ~PictureNode() override {
    removeChildNode(image_);
    delete image_;
    texture_.reset();
    letGo(std::move(pixels_));
  }
  QSGImageNode* image() const { return image_; }
  void show(std::unique_ptr<QSGTexture> texture, const QImage& pixels) {
    image_->setTexture(texture.get());
    texture_ = std::move(texture);
    letGo(std::exchange(pixels_, pixels));
  }
  bool hasTexture() const { return texture_ != nullptr; }

 private:
  QSGImageNode* image_;
  std::unique_ptr<QSGTexture> texture_;
  QImage pixels_;
};

}  // namespace

SharedPictureItem::SharedPictureItem(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

SharedPictureItem::~SharedPictureItem() = default;

void SharedPictureItem::repaint() {
  stale_ = true;
  prepare();
  update();
}

void SharedPictureItem::geometryChange(const QRectF& next, const QRectF& previous) {
  QQuickItem::geometryChange(next, previous);
  if (next.size() == previous.size()) return;
  // Layouts pass an item through sizes on their way to the one drawn: the picture for
  // the new size is asked for once the frame's polish has settled them, and the one
  // asked for the old size is let go, so a worker that has not begun it paints nothing.
  // A picture another item holds for the new size (the screen this one replaces) is
  // taken at once, before that item goes.
  stale_ = true;
  pending_ = {};
  pendingKey_.clear();
  QSize pixels;
  QString key;
  if (isComponentComplete() && isVisible() && currentKey(&pixels, &key)) {
    pending_ = SharedPicture::held(key);
    if (!pending_.isNull()) pendingKey_ = key;
  }
  if (pending_.isNull()) polish();
  update();
}

void SharedPictureItem::updatePolish() {
  QQuickItem::updatePolish();
  prepare();
}

void SharedPictureItem::componentComplete() {
  QQuickItem::componentComplete();
  prepare();
}

void SharedPictureItem::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickItem::itemChange(change, value);
  if (change == ItemVisibleHasChanged && value.boolValue) prepare();
}

void SharedPictureItem::releaseResources() {
  // The scene graph is going (the window closed or lost its graphics): the next frame
  // makes the node again from the picture.
  stale_ = true;
}

bool SharedPictureItem::currentKey(QSize* pixels, QString* key) const {
  const QRectF area = boundingRect();
  if (area.isEmpty()) return false;
  *pixels = QSize(std::max(1, int(std::ceil(area.width()))), std::max(1, int(std::ceil(area.height()))));
  *key = QStringLiteral("%1 %2x%3 %4")
             .arg(QString::fromLatin1(metaObject()->className()))
             .arg(pixels->width())
             .arg(pixels->height())
             .arg(pictureKey());
  return true;
}

void SharedPictureItem::prepare() {
  // Only what is about to be drawn: a property set while the item is made, or a hidden
  // item, asks for nothing yet.
  if (!isComponentComplete() || !isVisible()) return;
  QSize pixels;
  QString key;
  if (!currentKey(&pixels, &key)) return;
  if (!pending_.isNull() && key == pendingKey_) return;
  pending_ = SharedPicture::prepare(key, picturePainter(pixels));
  pendingKey_ = key;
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
    QSize pixels;
    QString key;
    currentKey(&pixels, &key);
    SharedPicture::Picture picture = !pending_.isNull() && key == pendingKey_
                                         ? pending_.take()
                                         : SharedPicture::obtain(key, picturePainter(pixels));
    // The picture now holds what the pending one did.
    pending_ = {};
    pendingKey_.clear();
    const bool taken = picture != picture_;
    if (taken) pictureDrawn(picture);
    if (!picture || picture->isNull()) {
      delete node;
      picture_ = std::move(picture);
      stale_ = false;
      return nullptr;
    }
    if (!node) node = new PictureNode(window()->createImageNode());
    if (taken || !node->hasTexture()) {
      node->show(std::unique_ptr<QSGTexture>(window()->createTextureFromImage(*picture)), *picture);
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
